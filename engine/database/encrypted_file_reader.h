#pragma once
// Random access to the plain bytes of a file encrypted by FileEncrypter,
// decrypted in memory range by range: a read of bytes [pos, pos + n) decrypts
// only the cipher blocks that hold them, using the cipher block before the
// first of them as its chaining value. Nothing decrypted is written to disk.
// ReadAt may be called from several threads at once.
#include <string>

#include "engine/database/file_encrypter.h"
#include "engine/database/plain_file_reader.h"

class EncryptedFileReader : public RandomAccessFile {
public:
    EncryptedFileReader() = default;

    // Opens path (UTF-8) and derives the key. With PKCS#7 padding the last
    // block is decrypted at once to learn the plain size: a file that is not a
    // whole number of blocks, or whose padding is not valid (usually a wrong
    // password), is refused with false.
    bool Open(const std::string& path, int keyLength, const std::wstring& password);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }

    // Plain size: the cipher size less the padding.
    uint64_t Size() const override { return plainSize_; }
    size_t ReadAt(uint64_t pos, void* dst, size_t n) override;

private:
    PlainFileReader file_;
    FileEncrypter::Key key_;
    uint64_t plainSize_ = 0;
};
