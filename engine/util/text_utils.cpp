/*
 * Converts text between UTF-8, UTF-16 and wide strings, and offers helpers for splitting text,
 * cleaning file names, testing paths and creating temporary files. The Unicode conversions treat a
 * wide element as one whole code point. Those to and from UTF-8 are all-or-nothing: invalid input
 * yields an empty string, the same result as empty input. The UTF-16 conversion replaces bad units
 * instead. The path functions rely on these conversions because the system calls take narrow
 * strings.
 */
#include "engine/util/text_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::string Utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Surrogates are not characters of their own and have no valid UTF-8 form, so one of
            // them rejects the whole text.
            if (c >= 0xD800 && c <= 0xDFFF)
                return {};
            // For example, 0x20AC becomes the bytes E2 82 AC: the top 4 bits, the middle 6 and the
            // low 6.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            return {};
        }
    }
    return out;
}

std::wstring WideFromUtf16(const char16_t* text, size_t length) {
    std::wstring out;
    if (text == nullptr)
        return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // A high surrogate counts only when a low one follows within length. The pair D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i skips its second half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // An unpaired surrogate becomes the replacement character, and the rest of the text is
            // still converted.
            c = 0xFFFD;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::wstring WideFromUtf16(const char16_t* zeroTerminated) {
    size_t length = 0;
    if (zeroTerminated != nullptr)
        while (zeroTerminated[length] != 0)
            ++length;
    // A null pointer arrives with length 0, and the other overload returns an empty string for it.
    return WideFromUtf16(zeroTerminated, length);
}

std::wstring WideFromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        uint32_t c;
        size_t len;
        uint32_t min;
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // The lead byte supplies the top bits and the sequence length; min is the smallest
            // code point that needs this length.
            c = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, len = 4, min = 0x10000;
        } else {
            return {};
        }
        // Checked before the loop so that a sequence cut off at the end of the text is never read
        // past it.
        if (n - i < len)
            return {};
        for (size_t k = 1; k < len; ++k) {
            const uint8_t cont = static_cast<uint8_t>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                return {};
            c = (c << 6) | (cont & 0x3F);
        }
        // Rejects overlong forms as well as surrogates and values beyond Unicode: C0 80 decodes to
        // 0, which is below the two-byte minimum of 0x80.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return {};
        out.push_back(static_cast<wchar_t>(c));
        i += len;
    }
    return out;
}

bool FileExists(const std::wstring& path) {
    if (path.empty())
        return false;
    const std::string narrow = Utf8FromWide(path);
    struct stat st;
    // An empty narrow string here means the path could not be converted. Otherwise success of stat
    // decides, so a directory counts as existing too.
    return !narrow.empty() && stat(narrow.c_str(), &st) == 0;
}

// Widens byte by byte without decoding UTF-8. Bytes from 0x80 up are sign-extended on every
// platform: 0xE9 becomes 0xFFFFFFE9 in a 32-bit wchar_t, not 0xE9.
std::wstring WidenBytes(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
    return out;
}

namespace {

// Before and After both cut at the first separator and return the whole text when there is none:
// "a=b=c" gives "a" and "b=c".
template <typename String> String Before(const String& text, const String& separator) {
    const size_t pos = text.find(separator);
    return pos == String::npos ? text : text.substr(0, pos);
}

template <typename String> String After(const String& text, typename String::value_type separator) {
    const size_t pos = text.find(separator);
    return pos == String::npos ? text : text.substr(pos + 1);
}

} // namespace

std::wstring TextBefore(const std::wstring& text, const std::wstring& separator) {
    return Before(text, separator);
}

std::string TextBefore(const std::string& text, const std::string& separator) {
    return Before(text, separator);
}

std::wstring TextAfter(const std::wstring& text, wchar_t separator) { return After(text, separator); }

std::string TextAfter(const std::string& text, char separator) { return After(text, separator); }

// Yields one piece more than there are separators, keeping empty ones: "a,,b" gives "a", "" and
// "b", and an empty text gives a single empty piece.
std::vector<std::wstring> SplitText(const std::string& text, char separator) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            pieces.push_back(WidenBytes(text.substr(start)));
            return pieces;
        }
        pieces.push_back(WidenBytes(text.substr(start, pos - start)));
        start = pos + 1;
    }
}

void SplitAtLastSlash(const std::wstring& path, std::wstring* folder, std::wstring* name) {
    const size_t pos = path.find_last_of(L"/\\");
    // Either kind of slash counts, and the slash itself goes to neither part: "/a/b.txt" gives
    // "/a" and "b.txt". Without a slash, both outputs receive the whole path.
    if (pos == std::wstring::npos) {
        if (folder)
            *folder = path;
        if (name)
            *name = path;
        return;
    }
    // Copies first: folder or name may alias path.
    std::wstring before = path.substr(0, pos);
    std::wstring after = path.substr(pos + 1);
    if (folder)
        *folder = std::move(before);
    if (name)
        *name = std::move(after);
}

std::wstring IntToWide(int value) { return std::to_wstring(value); }

// Replaces in place, one character for one, so the length stays the same: "a:b?" becomes "a_b_".
void SanitizeFileName(std::wstring& name) {
    for (wchar_t& c : name) {
        switch (c) {
        case L'\\':
        case L'/':
        case L':':
        case L'?':
        case L'*':
        case L'"':
        case L'<':
        case L'>':
        case L'|':
            c = L'_';
            break;
        default:
            break;
        }
    }
}

std::wstring MakeTempFilePath() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir && *dir) ? dir : "/tmp";
    if (pattern.back() != '/')
        pattern.push_back('/');
    // mkstemp requires the six X characters at the very end and overwrites them in pattern with
    // the name it chose.
    pattern += "TilXXXXXX";
    // mkstemp creates the file exclusively with mode 0600, so no other user can read or replace
    // the decrypted evidence that callers put there.
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return {};
    // Only the descriptor is closed. The empty file stays on disk to hold the name, and removing
    // it is up to the caller.
    close(fd);
    std::wstring path = WideFromUtf8(pattern);
    if (path.empty())
        unlink(pattern.c_str()); // a folder name that is not UTF-8: no usable path
    return path;
}
