#pragma once
// Strict UTF-8 <-> wide text for the database files' header texts, passwords
// and paths. Wide text holds Unicode code points (wchar_t is 32 bits here).
#include <cstddef>
#include <string>

namespace database_text {

// Decodes UTF-8; false (out emptied) on any invalid sequence: bad lead or
// continuation bytes, overlong forms, surrogates, values above U+10FFFF.
bool DecodeUtf8(const char* bytes, size_t n, std::wstring* out);
// Encodes wide text as UTF-8; code points that are not valid become U+FFFD.
std::string EncodeUtf8(const std::wstring& text);

} // namespace database_text
