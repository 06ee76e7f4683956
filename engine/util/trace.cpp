/*
 * Formats a trace into a fixed stack buffer and passes it to the Logger, in a narrow and a wide
 * variant that detect cut output differently.
 */
#include "engine/util/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "engine/util/logger.h"

void TracePrintf(bool enabled, const char* format, ...) {
    if (!enabled || format == nullptr)
        return;
    char buffer[kTraceMaxChars + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the untruncated length: for 1500 characters n is 1500 while the buffer
    // holds 1024, hence the clamp.
    Logger::Log(1, std::string(buffer, static_cast<size_t>(n < kTraceMaxChars ? n : kTraceMaxChars)));
    Logger::Log(1, std::string("\n"));
}

void TracePrintfW(bool enabled, const wchar_t* format, ...) {
    if (!enabled || format == nullptr)
        return;
    wchar_t buffer[kTraceMaxChars + 1];
    // Keeps the later wcsnlen valid if formatting fails before writing anything.
    buffer[0] = L'\0';
    va_list args;
    va_start(args, format);
    // A result that does not fit makes vswprintf return -1; the buffer then holds the cut text.
    vswprintf(buffer, kTraceMaxChars + 1, format, args);
    va_end(args);
    buffer[kTraceMaxChars] = L'\0';
    Logger::Log(1, std::wstring(buffer, wcsnlen(buffer, kTraceMaxChars)));
    Logger::Log(1, std::wstring(L"\n"));
}
