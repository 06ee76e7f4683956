#pragma once
// The file cipher of protected exports: AES in CBC mode over a whole file with PKCS#7 padding. The key
// is 16 bytes, the fill byte repeated, with the password's first (up to) 16 UTF-8 bytes copied over its
// start; a key-length setting up to 128 selects AES-128, up to 192 AES-192 and above that AES-256, the
// longer keys being the 16 bytes followed by zero bytes. The IV is a 16-character text.
#include <cstdint>
#include <string>
#include <vector>

namespace make_export {

class ExportCipher {
public:
    ExportCipher(const std::string& password, int keyLength, uint8_t fillByte, const std::string& iv);

    std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) const;
    // Empty on a padding or key failure.
    bool Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const;

    // The AES key as handed to the cipher (16, 24 or 32 bytes) and the IV.
    const std::vector<uint8_t>& Key() const { return key_; }
    const std::vector<uint8_t>& Iv() const { return iv_; }

private:
    std::vector<uint8_t> key_, iv_;
};

} // namespace make_export
