#pragma once
// The viewer's stand-in for the debugger output: printf-style lines on standard error, which a
// developer sees in the terminal that started the viewer. Never pass outside text as the format.
void DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
