/*
 * Converts between UTF-8 bytes and wide strings, one code point at a time. Decoding fails as a
 * whole on the first bad sequence, while encoding replaces what it cannot represent and carries
 * on.
 */
#include "engine/database/utf8_text.h"

#include <cstdint>

namespace database_text {

bool DecodeUtf8(const char* bytes, size_t n, std::wstring* out) {
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    // Collected apart from out, which stays empty if a later byte turns out bad.
    std::wstring text;
    text.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint32_t c = p[i];
        size_t extra;
        uint32_t minimum;
        if (c < 0x80) {
            text.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80, c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, c &= 0x07;
        } else {
            return false;
        }
        // E2 needs two more bytes; with only 82 left at the end, 2 <= 2 stops here before anything
        // past n is read.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // E2 82 AC starts as 2, becomes 130 and then 8364, which is U+20AC.
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        text.push_back(static_cast<wchar_t>(c));
        i += extra + 1;
    }
    *out = std::move(text);
    return true;
}

std::string EncodeUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        // A negative wchar_t becomes a huge unsigned value here and so fails the range test.
        uint32_t c = static_cast<uint32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace database_text
