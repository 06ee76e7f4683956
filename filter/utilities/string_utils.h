#pragma once
// Text helpers of the plug-in: its wide text is UTF-16 (std::u16string), the form its interfaces
// pass to hosts.
#include <cstdint>
#include <string>

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::u16string& text);
// Decimal text of a number.
std::u16string WideNumber(int64_t value);
// The value of the environment variable TEMP, empty when it is not set.
std::u16string GetTempEnvironmentFolder();
