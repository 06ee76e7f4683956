#pragma once
// A plain file opened read-only for positioned reads (pread), so that a file
// truncated by someone else while it is open gives short reads, never SIGBUS.
// Only regular files open. ReadAt may be called from several threads at once.
#include <string>

#include "engine/database/random_access_file.h"

class PlainFileReader : public RandomAccessFile {
public:
    PlainFileReader() = default;
    ~PlainFileReader() override;
    PlainFileReader(const PlainFileReader&) = delete;
    PlainFileReader& operator=(const PlainFileReader&) = delete;

    // Opens path (UTF-8) read-only with a random-access hint and takes its
    // size; false when it cannot be opened or is not a regular file (a folder,
    // a named pipe or a device is refused without blocking).
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t pos, void* dst, size_t n) override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};
