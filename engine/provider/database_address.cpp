/*
 * Builds database addresses and converts their password part: MakeDatabaseAddress escapes the
 * password before joining the parts, and DecodeAddressPassword undoes that escaping.
 */
#include "engine/provider/database_address.h"

namespace {
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}
} // namespace

std::wstring EncodeAddressPassword(const std::wstring& password) {
    std::wstring out;
    out.reserve(password.size());
    for (wchar_t c : password) {
        switch (c) {
        case L'%':
            out += L"%25";
            break;
        case L':':
            out += L"%3A";
            break;
        case L'@':
            out += L"%40";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::wstring DecodeAddressPassword(const std::wstring& encoded) {
    std::wstring out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        // An escape needs two characters after the percent sign, so a "%4" at the end stays as it
        // is; "%zz" stays too, because HexValue gives -1 for it.
        if (encoded[i] == L'%' && i + 2 < encoded.size()) {
            const int hi = HexValue(encoded[i + 1]);
            const int lo = HexValue(encoded[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<wchar_t>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

std::wstring MakeDatabaseAddress(const std::wstring& password, int keyLength, const std::wstring& basePath) {
    return L"VsDBFile://" + EncodeAddressPassword(password) + L":" + std::to_wstring(keyLength) + L"@" +
           basePath;
}
