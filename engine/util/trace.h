#pragma once

// printf-style traces to the process-wide Logger (engine/util/logger.h).
//
// When enabled and the format is not null, the text is formatted into at most 1024 characters
// (longer output is cut) and logged at level 1, followed by a second level-1 call with a line
// feed ("\n").
//
// The format must be a literal written here: never pass outside text (a path, a camera name, a
// translated message) as the format. Log such text with "%s" (TracePrintf) or "%ls"
// (TracePrintfW). Including this header makes a non-literal format without arguments an error.
//
// TracePrintfW follows the C standard's wide printf: "%ls" takes a wchar_t text, "%s" a narrow
// (char) text.

#pragma GCC diagnostic error "-Wformat-security"

void TracePrintf(bool enabled, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TracePrintfW(bool enabled, const wchar_t* format, ...);

// At most this many characters are logged per trace.
constexpr int kTraceMaxChars = 1024;
