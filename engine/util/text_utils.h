#pragma once

#include <string>
#include <vector>

// Text and file helpers of the engine. "Wide text" is std::wstring holding Unicode code points;
// narrow text at file and library boundaries is UTF-8.

// UTF-8 encoding; empty when the text holds a value that is no Unicode scalar value
// (a surrogate or beyond U+10FFFF).
std::string Utf8FromWide(const std::wstring& text);
// UTF-8 decoding; empty when the text is not valid UTF-8 (overlong forms, surrogates, values
// beyond U+10FFFF, cut sequences).
std::wstring WideFromUtf8(const std::string& text);
// UTF-16 decoding (library and interface texts); an unpaired surrogate becomes U+FFFD.
std::wstring WideFromUtf16(const char16_t* text, size_t length);
std::wstring WideFromUtf16(const char16_t* zeroTerminated);
// Whether the file system reports the path (a file or a folder).
bool FileExists(const std::wstring& path);
// Each byte becomes one wide character, sign-extended; meant for ASCII texts.
std::wstring WidenBytes(const std::string& text);
// The text before the first separator; the whole text when there is none.
std::wstring TextBefore(const std::wstring& text, const std::wstring& separator);
std::string TextBefore(const std::string& text, const std::string& separator);
// The text after the first separator character; the whole text when there is none.
std::wstring TextAfter(const std::wstring& text, wchar_t separator);
std::string TextAfter(const std::string& text, char separator);
// All pieces between separators, empty pieces included, each widened with WidenBytes.
std::vector<std::wstring> SplitText(const std::string& text, char separator);
// folder = text before the last '/' or '\', name = text after it; without one both are the text.
void SplitAtLastSlash(const std::wstring& path, std::wstring* folder, std::wstring* name);
std::wstring IntToWide(int value);
// Every \ / : ? * " < > | becomes '_'.
void SanitizeFileName(std::wstring& name);
// Creates an empty file, readable and writable by its owner only (0600), with a unique name
// beginning "Til" in the temporary folder ($TMPDIR, else /tmp) and returns its full path; empty
// when no file could be made. The caller deletes it.
std::wstring MakeTempFilePath();
