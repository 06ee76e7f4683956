/*
 * Encrypts and decrypts files and memory buffers with AES-CBC through OpenSSL's EVP interface.
 * MakeKey joins one snapshot of the settings with the password into a Key, and the file, buffer
 * and block operations run with that. Each operation builds a cipher context of its own, so calls
 * share no cipher state. File and buffer operations finish with the EVP final step, which settles
 * the padding; DecryptBlocks leaves it out and can therefore start at any block.
 */
#include "engine/database/file_encrypter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "engine/database/plain_file_reader.h"
#include "engine/util/text_utils.h"

namespace {

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const EVP_CIPHER* CipherOf(const FileEncrypter::Key& key) {
    switch (key.keyBits) {
    case 192:
        return EVP_aes_192_cbc();
    case 256:
        return EVP_aes_256_cbc();
    default:
        return EVP_aes_128_cbc();
    }
}

// A cipher context ready to run in one direction with the key's padding, or
// with padding off when `padding` is false.
CipherCtx MakeContext(const FileEncrypter::Key& key, const uint8_t* iv, bool encrypt, bool padding) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return nullptr;
    if (EVP_CipherInit_ex(ctx.get(), CipherOf(key), nullptr, key.key, iv, encrypt ? 1 : 0) != 1)
        return nullptr;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    return ctx;
}

bool UsesPadding(const FileEncrypter::Key& key) { return key.padding == FileCipherSettings::Padding::Pkcs7; }

// Runs the whole of `n` bytes through ctx, appending to out.
bool RunAll(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
    size_t base = out->size();
    // EVP can emit up to one block more than it takes in, and padding adds 1 to 16 bytes, so one
    // spare block is enough. 20 bytes get 36 bytes of room and encrypt to 32; the surplus is cut
    // off at the end.
    out->resize(base + n + FileEncrypter::kBlockSize);
    size_t done = 0;
    size_t written = 0;
    constexpr size_t kStep = 1u << 30; // EVP takes int lengths
    while (done < n) {
        int step = static_cast<int>(std::min(kStep, n - done));
        int got = 0;
        if (EVP_CipherUpdate(ctx, out->data() + base + written, &got, in + done, step) != 1)
            return false;
        done += static_cast<size_t>(step);
        written += static_cast<size_t>(got);
    }
    // With padding on, decryption fails here when the padding is malformed or the input is empty
    // or not whole blocks. With padding off, either direction fails on a leftover partial block.
    int got = 0;
    if (EVP_CipherFinal_ex(ctx, out->data() + base + written, &got) != 1)
        return false;
    written += static_cast<size_t>(got);
    out->resize(base + written);
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Streams the input file through the cipher into a new file beside the output
// and renames it over the output only when everything succeeded.
bool TransformFile(const FileEncrypter::Key& key, bool encrypt, const std::wstring& inputPath,
                   const std::wstring& outputPath) {
    std::string input = Utf8FromWide(inputPath);
    std::string output = Utf8FromWide(outputPath);
    if (input.empty() || output.empty())
        return false;
    PlainFileReader in;
    if (!in.Open(input))
        return false;
    struct stat inStat {
    }, outStat{};
    // Compared by device and inode, not by name, so a link to the input is recognised too. If the
    // output does not exist yet, its stat fails and the check passes.
    if (::stat(input.c_str(), &inStat) == 0 && ::stat(output.c_str(), &outStat) == 0 &&
        inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)
        return false; // would destroy its own input
    CipherCtx ctx = MakeContext(key, key.iv, encrypt, UsesPadding(key));
    if (!ctx)
        return false;

    // The temporary file lies in the output's directory, so the rename stays within one file
    // system and replaces the output in one step.
    std::string temp = output + ".XXXXXX";
    int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    bool ok = true;
    constexpr size_t kChunk = 1u << 20;
    std::vector<uint8_t> plain(kChunk);
    std::vector<uint8_t> out(kChunk + FileEncrypter::kBlockSize);
    uint64_t pos = 0;
    while (ok && pos < in.Size()) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, in.Size() - pos));
        size_t got = in.ReadAt(pos, plain.data(), want);
        if (got != want) {
            ok = false;
            break;
        }
        int produced = 0;
        // When decrypting with padding, EVP holds back the last block, as it may be the padding:
        // the first full chunk gives 1048560 bytes and the held block follows with the next call.
        ok = EVP_CipherUpdate(ctx.get(), out.data(), &produced, plain.data(), static_cast<int>(got)) == 1 &&
             WriteAll(fd, out.data(), static_cast<size_t>(produced));
        pos += got;
    }
    if (ok) {
        int produced = 0;
        ok = EVP_CipherFinal_ex(ctx.get(), out.data(), &produced) == 1 &&
             WriteAll(fd, out.data(), static_cast<size_t>(produced));
    }
    // fsync and close stand left of && so that they run even after a failure, while their own
    // errors still count. Syncing before the rename keeps the final name from pointing at data not
    // yet written out.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), output.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool TransformBytes(const FileEncrypter::Key& key, bool encrypt, const uint8_t* in, size_t n,
                    std::vector<uint8_t>* out) {
    out->clear();
    CipherCtx ctx = MakeContext(key, key.iv, encrypt, UsesPadding(key));
    // RunAll can leave partial output behind when it fails, so out is emptied again.
    if (!ctx || (n > 0 && !in) || !RunAll(ctx.get(), in, n, out)) {
        out->clear();
        return false;
    }
    return true;
}

} // namespace

FileEncrypter::Key FileEncrypter::MakeKey(int keyLength, const std::wstring& password) {
    FileCipherSettings settings = FileCipherSettings::Get();
    Key key;
    key.keyBits = keyLength <= 128 ? 128 : keyLength <= 192 ? 192 : 256;
    // The order matters: zeros over all 32 bytes, the fill byte over the first 16, then the
    // password on top. A 3-byte password gives 3 password bytes, 13 fill bytes and 16 zeros.
    std::memset(key.key, 0, sizeof key.key);
    std::memset(key.key, settings.keyFillByte, 16);
    std::string utf8 = Utf8FromWide(password);
    std::memcpy(key.key, utf8.data(), std::min<size_t>(16, utf8.size()));
    std::memcpy(key.iv, settings.iv.data(), std::min<size_t>(kBlockSize, settings.iv.size()));
    key.padding = settings.padding;
    return key;
}

bool FileEncrypter::Decrypt_File(int keyLength, const std::wstring& inputPath, const std::wstring& outputPath,
                                 const std::wstring& password) {
    return TransformFile(MakeKey(keyLength, password), false, inputPath, outputPath);
}

bool FileEncrypter::Encrypt_File(const std::wstring& inputPath, const std::wstring& outputPath,
                                 const std::wstring& password, int keyLength) {
    return TransformFile(MakeKey(keyLength, password), true, inputPath, outputPath);
}

bool FileEncrypter::DecryptBytes(const Key& key, const uint8_t* cipher, size_t n,
                                 std::vector<uint8_t>* plain) {
    return TransformBytes(key, false, cipher, n, plain);
}

bool FileEncrypter::EncryptBytes(const Key& key, const uint8_t* plain, size_t n,
                                 std::vector<uint8_t>* cipher) {
    return TransformBytes(key, true, plain, n, cipher);
}

bool FileEncrypter::DecryptBlocks(const Key& key, const uint8_t* previousBlock, const uint8_t* cipher,
                                  size_t n, uint8_t* plain) {
    if (n % kBlockSize != 0 || (n > 0 && (!cipher || !plain)))
        return false;
    // In CBC each deciphered block is XORed with the cipher block before it, so that block serves
    // as the IV. To get file bytes 40 to 50, a caller passes cipher bytes 32 to 63 and, as
    // previousBlock, bytes 16 to 31.
    CipherCtx ctx = MakeContext(key, previousBlock ? previousBlock : key.iv, false, false);
    if (!ctx)
        return false;
    size_t done = 0;
    constexpr size_t kStep = 1u << 30;
    while (done < n) {
        int step = static_cast<int>(std::min(kStep, n - done));
        int got = 0;
        // With padding off and whole blocks in, EVP returns as many bytes as it takes. The 1 GiB
        // step is a multiple of 16, so no step splits a block.
        if (EVP_CipherUpdate(ctx.get(), plain + done, &got, cipher + done, step) != 1 || got != step)
            return false;
        done += static_cast<size_t>(step);
    }
    return true;
}
