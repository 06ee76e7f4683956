#pragma once
// Hex texts of byte strings, as the openssl command line takes and prints them.
#include <cstdint>
#include <string>
#include <vector>

namespace hextext {

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The file cipher's key for a password as openssl's -K wants it: the first 16
// password bytes over `fill` bytes, then zero bytes up to keyBytes.
inline std::string KeyHex(const std::string& password, size_t keyBytes, uint8_t fill = 0) {
    std::vector<uint8_t> key(keyBytes, 0);
    std::fill(key.begin(), key.begin() + 16, fill);
    std::copy_n(password.begin(), std::min<size_t>(16, password.size()), key.begin());
    return ToHex(key.data(), key.size());
}

} // namespace hextext
