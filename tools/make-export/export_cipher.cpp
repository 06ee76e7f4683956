/*
 * Derives an AES key and IV once, in the constructor, then encrypts or decrypts whole buffers
 * through OpenSSL's EVP interface. Both directions share Run, which picks the cipher from the
 * key's length, feeds the input in pieces and closes with the padding step. Encrypt turns a
 * failure into an exception, while Decrypt hands it back as false. Each call makes its own
 * context, so calls share only the key and IV, which they leave unchanged.
 */
#include "tools/make-export/export_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace make_export {

namespace {

const EVP_CIPHER* CipherFor(size_t keyBytes) {
    switch (keyBytes) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}

bool Run(bool encrypt, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
         const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), CipherFor(key.size()), nullptr, key.data(), iv.data(),
                                  encrypt ? 1 : 0) != 1)
        return false;
    // Room for the padding, which adds 1 to 16 bytes: 20 bytes encrypt to 32, and 16 also to 32.
    // The final resize cuts the surplus.
    out.assign(in.size() + 32, 0);
    int written = 0, tail = 0;
    size_t done = 0;
    // EVP takes int lengths: feed large files in pieces.
    while (done < in.size()) {
        const int piece = static_cast<int>(std::min<size_t>(in.size() - done, 1 << 30));
        if (EVP_CipherUpdate(ctx.get(), out.data() + written, &tail, in.data() + done, piece) != 1)
            return false;
        written += tail;
        done += static_cast<size_t>(piece);
    }
    // Encrypting, this emits the padded last block; decrypting, it checks and strips the padding,
    // so input that is not a multiple of 16 bytes fails here.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
        return false;
    out.resize(static_cast<size_t>(written + tail));
    return true;
}

} // namespace

ExportCipher::ExportCipher(const std::string& password, int keyLength, uint8_t fillByte,
                           const std::string& iv) {
    if (iv.size() != 16)
        throw std::runtime_error("the IV must be 16 characters");
    // Fill first, then overlay: "abc" leaves 13 fill bytes. Only the later resize appends zeros, 8
    // of them for a keyLength of 192.
    key_.assign(16, fillByte);
    std::copy_n(password.begin(), std::min<size_t>(16, password.size()), key_.begin());
    if (keyLength > 128)
        key_.resize(keyLength <= 192 ? 24 : 32, 0);
    iv_.assign(iv.begin(), iv.end());
}

std::vector<uint8_t> ExportCipher::Encrypt(const std::vector<uint8_t>& plain) const {
    std::vector<uint8_t> out;
    if (!Run(true, key_, iv_, plain, out))
        throw std::runtime_error("encryption failed");
    return out;
}

bool ExportCipher::Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const {
    return Run(false, key_, iv_, cipher, plain);
}

} // namespace make_export
