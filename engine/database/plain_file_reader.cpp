#include "engine/database/plain_file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PlainFileReader::~PlainFileReader() { Close(); }

bool PlainFileReader::Open(const std::string& path) {
    Close();
    // Non-blocking, so that a named pipe or device in place of a database file
    // is refused instead of hanging the open; regular files ignore the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void PlainFileReader::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

size_t PlainFileReader::ReadAt(uint64_t pos, void* dst, size_t n) {
    if (fd_ < 0 || pos >= size_)
        return 0;
    if (n > size_ - pos)
        n = static_cast<size_t>(size_ - pos);
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // error, or the file shrank
        done += static_cast<size_t>(got);
    }
    return done;
}
