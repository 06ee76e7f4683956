/*
 * Presents an encrypted file as its plain bytes by decrypting just the blocks a read touches. Open
 * must succeed first: it derives the key and sets plainSize_, the limit to which ReadAt clamps
 * each request. ReadAt widens the range to whole blocks, decrypts it in chunks and copies out the
 * part asked for. Each decryption gets the cipher block before its first one, or null at the start
 * of the file.
 */
#include "engine/database/encrypted_file_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr uint64_t kBlock = FileEncrypter::kBlockSize;
// Cipher bytes decrypted per step of a long read.
constexpr size_t kChunk = 256 * 1024;
} // namespace

bool EncryptedFileReader::Open(const std::string& path, int keyLength, const std::wstring& password) {
    Close();
    if (!file_.Open(path))
        return false;
    key_ = FileEncrypter::MakeKey(keyLength, password);
    uint64_t size = file_.Size();
    if (size % kBlock != 0) {
        Close();
        return false;
    }
    if (key_.padding == FileCipherSettings::Padding::None) {
        plainSize_ = size;
        return true;
    }
    // PKCS#7: at least one block, whose last byte tells the padding length.
    if (size < kBlock) {
        Close();
        return false;
    }
    uint8_t cipher[2 * kBlock];
    uint8_t plain[kBlock];
    // A file of a single block has no cipher block before its last one, so only that block is read
    // and null is passed.
    bool hasPrevious = size >= 2 * kBlock;
    uint64_t from = size - (hasPrevious ? 2 * kBlock : kBlock);
    size_t want = hasPrevious ? 2 * kBlock : kBlock;
    if (file_.ReadAt(from, cipher, want) != want ||
        !FileEncrypter::DecryptBlocks(key_, hasPrevious ? cipher : nullptr, cipher + want - kBlock, kBlock,
                                      plain)) {
        Close();
        return false;
    }
    uint8_t pad = plain[kBlock - 1];
    bool valid = pad >= 1 && pad <= kBlock;
    // Each padding byte must equal the padding length. With 16-byte blocks, a 48-byte file ending
    // in five bytes of 5 has a plain size of 43.
    for (size_t i = kBlock - (valid ? pad : 0); valid && i < kBlock; ++i)
        valid = plain[i] == pad;
    if (!valid) {
        Close();
        return false;
    }
    plainSize_ = size - pad;
    return true;
}

void EncryptedFileReader::Close() {
    file_.Close();
    plainSize_ = 0;
}

size_t EncryptedFileReader::ReadAt(uint64_t pos, void* dst, size_t n) {
    if (!file_.IsOpen() || pos >= plainSize_ || n == 0)
        return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, plainSize_ - pos));
    auto* out = static_cast<uint8_t*>(dst);
    // With 16-byte blocks, pos = 20 and n = 30 give end 50, so cipher bytes 16 to 64 are decrypted
    // and the block at 0 serves for chaining.
    uint64_t blockStart = pos / kBlock * kBlock;
    uint64_t end = pos + n;
    uint64_t cipherEnd = (end + kBlock - 1) / kBlock * kBlock;

    uint8_t previous[kBlock];
    bool hasPrevious = blockStart >= kBlock;
    if (hasPrevious && file_.ReadAt(blockStart - kBlock, previous, kBlock) != kBlock)
        return 0;

    std::vector<uint8_t> cipher(std::min<uint64_t>(kChunk, cipherEnd - blockStart));
    std::vector<uint8_t> plain(cipher.size());
    size_t copied = 0;
    uint64_t at = blockStart;
    while (at < cipherEnd) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(cipher.size(), cipherEnd - at));
        // Rounded down to whole blocks, since a partial block cannot be decrypted.
        size_t got = file_.ReadAt(at, cipher.data(), want) / kBlock * kBlock;
        if (got == 0 || !FileEncrypter::DecryptBlocks(key_, hasPrevious ? previous : nullptr, cipher.data(),
                                                      got, plain.data()))
            break;
        // Copy the part of these blocks that lies in [pos, end).
        uint64_t from = std::max(at, pos);
        uint64_t to = std::min<uint64_t>(at + got, end);
        std::memcpy(out + (from - pos), plain.data() + (from - at), static_cast<size_t>(to - from));
        // Counts from pos, so after an early stop the result is the length of the unbroken run
        // already copied.
        copied = static_cast<size_t>(to - pos);
        // The next chunk chains on this chunk's last cipher block, which has to be saved before
        // the buffer is overwritten.
        std::memcpy(previous, cipher.data() + got - kBlock, kBlock);
        hasPrevious = true;
        at += got;
        if (got < want)
            break; // the file shrank
    }
    return copied;
}
