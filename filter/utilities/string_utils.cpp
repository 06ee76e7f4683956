/*
 * Converts between UTF-8 and UTF-16 by way of whole code points, and builds wide text from numbers
 * and the environment. Sequences the converters find bad are replaced by U+FFFD and conversion
 * goes on, so neither reports an error.
 */
#include "filter/utilities/string_utils.h"

#include <cstdlib>

std::u16string Utf8ToWide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint32_t lead = s[i];
        // The lead byte's top bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a sequence.
        const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        // A sequence cut off by the end of the text is bad, which also keeps the loop below inside
        // the buffer.
        bool bad = extra < 0 || i + size_t(extra) >= n;
        for (int k = 1; !bad && k <= extra; ++k) {
            const unsigned char next = s[i + size_t(k)];
            if ((next & 0xC0) != 0x80)
                bad = true;
            else
                c = c << 6 | (next & 0x3F);
        }
        // Only one byte is skipped, so the bytes after it are examined afresh: E2 82 41 gives
        // U+FFFD twice and then "A".
        if (bad || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give D83D and
            // lower ten bits DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string WideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a pair into one code point, D83D DE00 into U+1F600; the extra step of i passes
            // over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string WideNumber(int64_t value) {
    const std::string text = std::to_string(value);
    // Digits and the minus sign are ASCII, so widening each char gives its UTF-16 unit.
    return std::u16string(text.begin(), text.end());
}

std::u16string GetTempEnvironmentFolder() {
    const char* temp = std::getenv("TEMP");
    return temp ? Utf8ToWide(temp) : std::u16string();
}
