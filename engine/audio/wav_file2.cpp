/*
 * Writes PCM WAV files under a temporary name, reads the data of existing ones, and cuts a time
 * range out of one into another. Writing runs SetFormat, Open, Write, Close: Open reserves 44
 * bytes that Close fills in once the data size is known. An error kept in error_ blocks further
 * writes and makes Close delete the temporary. One descriptor serves both directions, told apart
 * by writing_, and a cut started with StartCut uses this same object from a worker thread.
 */
#include "engine/audio/wav_file2.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The RIFF size field counts 36 header bytes plus the data; both must fit 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

bool WriteAll(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // write may accept only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; a result of 0 counts as failure, or the loop might not
        // end.
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void Put16(uint8_t* p, uint32_t v) {
    // Low byte first, as RIFF requires, whatever the host's byte order: Put32 stores 0x01020304 as
    // 04 03 02 01.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace

WavFile2::~WavFile2() {
    // The worker is joined first because it may still be using the descriptor and the temporary
    // file.
    StopCut();
    Abandon();
    CloseRead();
}

void WavFile2::SetFormat(int /*formatTag*/, int samplesPerSecond, int bitsPerSample, int channels,
                         int /*channelMask*/) {
    // The format tag and channel mask are ignored, since Close writes a plain PCM header.
    samplesPerSecond_ = static_cast<uint32_t>(samplesPerSecond);
    bitsPerSample_ = static_cast<uint16_t>(bitsPerSample);
    channels_ = static_cast<uint16_t>(channels);
}

int WavFile2::Open(const std::string& path) {
    Abandon();
    CloseRead();
    error_ = 0;
    written_ = 0;
    if (channels_ == 0 || bitsPerSample_ < 8 || samplesPerSecond_ == 0 || path.empty()) {
        return error_ = EINVAL;
    }
    // An early refusal only; a target that appears later is caught by RenameFile in Close.
    if (FileExists(path))
        return error_ = EEXIST;
    // Placed beside the target so that the final rename stays within one directory. mkostemp
    // replaces the X characters in place, hence the writable, null-terminated copy.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC); // created exclusively
    if (fd < 0)
        return error_ = errno;
    // mkostemp creates the file for its owner only; this lets others read the finished file.
    fchmod(fd, 0644);
    fd_ = fd;
    writing_ = true;
    target_ = path;
    temp_ = name.data();
    static const uint8_t kPlaceholder[44] = {};
    if (!WriteAll(fd_, kPlaceholder, sizeof kPlaceholder)) {
        // Saved first, because the close and unlink in Abandon may change errno.
        const int e = errno ? errno : EIO;
        Abandon();
        return error_ = e;
    }
    return 0;
}

bool WavFile2::Write(const void* data, size_t bytes) {
    if (!IsOpen() || error_ != 0)
        return false;
    // Checked before writing, so that the sizes in the header cannot overflow: at most 4294967259
    // data bytes are accepted.
    if (written_ + bytes > kMaxDataBytes) {
        error_ = EFBIG;
        return false;
    }
    if (!WriteAll(fd_, data, bytes)) {
        error_ = errno ? errno : EIO;
        return false;
    }
    written_ += bytes;
    return true;
}

bool WavFile2::Close() {
    if (!IsOpen())
        return false;
    if (error_ == 0) {
        const uint32_t blockAlign = static_cast<uint32_t>(channels_) * (bitsPerSample_ / 8);
        // Only whole frames are counted: 10 bytes of 16-bit stereo, with 4-byte frames, give a
        // data size of 8.
        const uint32_t dataSize =
            static_cast<uint32_t>(blockAlign ? written_ - written_ % blockAlign : written_);
        uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        Put32(h + 4, dataSize + 36);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        Put32(h + 16, 16);
        Put16(h + 20, 1);
        Put16(h + 22, channels_);
        Put32(h + 24, samplesPerSecond_);
        Put32(h + 28, samplesPerSecond_ * blockAlign);
        Put16(h + 32, blockAlign);
        Put16(h + 34, bitsPerSample_);
        std::memcpy(h + 36, "data", 4);
        Put32(h + 40, dataSize);
        if (pwrite(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
            error_ = errno ? errno : EIO;
    }
    // The data is flushed before the rename, so the final name is not given to contents that
    // failed to reach the disk.
    if (error_ == 0 && fsync(fd_) != 0)
        error_ = errno;
    // Closed even after an error, and an earlier error code is kept over one from close.
    if (close(fd_) != 0 && error_ == 0)
        error_ = errno;
    fd_ = -1;
    writing_ = false;
    if (error_ == 0 && !RenameFile(temp_, target_))
        error_ = errno ? errno : EEXIST;
    if (error_ != 0)
        unlink(temp_.c_str());
    temp_.clear();
    return error_ == 0;
}

void WavFile2::Abandon() {
    // Does nothing for a descriptor opened for reading, which CloseRead handles.
    if (!writing_)
        return;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    writing_ = false;
    unlink(temp_.c_str());
    temp_.clear();
}

bool WavFile2::OpenRead(const std::string& path, std::string* reason) {
    Abandon();
    CloseRead();
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the regular-file check
    // below then rejects it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    WaveHeader header;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = "not a regular file";
        close(fd);
        return false;
    }
    if (!WaveHeader::Read(fd, static_cast<uint64_t>(st.st_size), &header, reason)) {
        close(fd);
        return false;
    }
    // Assigned only after the header was accepted, so a failed open leaves the object closed.
    fd_ = fd;
    header_ = header;
    return true;
}

size_t WavFile2::ReadData(uint64_t offset, void* dst, size_t n) const {
    if (fd_ < 0 || writing_ || offset >= header_.dataBytes)
        return 0;
    // Comparing with the remainder avoids adding offset and n, a sum that could overflow.
    if (n > header_.dataBytes - offset)
        n = static_cast<size_t>(header_.dataBytes - offset);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd_, static_cast<uint8_t*>(dst) + done, n - done,
                                  static_cast<off_t>(header_.dataStart + offset + done));
        if (got <= 0)
            break; // the file shrank: a short read
        done += static_cast<size_t>(got);
    }
    return done;
}

void WavFile2::CloseRead() {
    if (writing_ || fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
    header_ = WaveHeader();
}

bool WavFile2::RenameFile(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Other errors, such as an existing target, are final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link also refuses an existing target.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // Both names now refer to the same file, so only the temporary name is removed.
    unlink(from.c_str());
    return true;
}

bool WavFile2::FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool WavFile2::CutRange(const std::string& source, const std::string& target, CTimestamp fileStart,
                        CTimestamp cutStart, CTimestamp cutEnd, CTimestamp fileEnd) {
    WavFile2 reader;
    if (!reader.OpenRead(source))
        return false;
    const WaveHeader& h = reader.Header();
    const int64_t span = fileEnd - fileStart;
    if (span <= 0)
        return false;
    const uint64_t frame = h.FrameBytes();
    auto position = [&](CTimestamp t) -> uint64_t {
        // Maps time linearly to bytes, clamped to the file: a quarter of the span in 160000 data
        // bytes gives 40000. The product is formed in 128 bits so it cannot overflow, and the
        // result is rounded down to a whole frame.
        const int64_t offset = std::clamp<int64_t>(t - fileStart, 0, span);
        const unsigned __int128 bytes =
            static_cast<unsigned __int128>(offset) * h.dataBytes / static_cast<uint64_t>(span);
        const uint64_t p = static_cast<uint64_t>(bytes);
        return p - p % frame;
    };
    const uint64_t a = position(cutStart);
    const uint64_t b = position(cutEnd);
    const uint64_t from = std::min(a, b);
    const uint64_t to = std::max(a, b);
    // Swapped cut times are accepted, but an empty range fails before any target is created.
    if (from == to)
        return false;
    SetFormat(1, static_cast<int>(h.samplesPerSecond), h.bitsPerSample, h.channels);
    if (Open(target) != 0)
        return false;
    if (!CopyRange(reader, from, to)) {
        Abandon();
        return false;
    }
    return Close();
}

bool WavFile2::CopyRange(const WavFile2& reader, uint64_t from, uint64_t to) {
    std::vector<uint8_t> block(64 * 1024);
    for (uint64_t at = from; at < to;) {
        // Checked before each block, so a stop waits for at most 64 KiB of copying.
        if (stopCut_)
            return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), to - at));
        const size_t got = reader.ReadData(at, block.data(), want);
        // No data before `to` means the source became shorter, so the cut fails instead of
        // yielding a short file.
        if (got == 0 || !Write(block.data(), got))
            return false;
        at += got;
    }
    return true;
}

void WavFile2::StartCut(const std::string& source, const std::string& target, CTimestamp fileStart,
                        CTimestamp cutStart, CTimestamp cutEnd, CTimestamp fileEnd) {
    // Joins an earlier worker, since assigning to a joinable std::thread would terminate the
    // program.
    StopCut();
    stopCut_ = false;
    cutResult_ = false;
    // The paths and times are captured by value because the caller's strings may be gone before
    // the worker reads them.
    cutWorker_ = std::thread(
        [=, this] { cutResult_ = CutRange(source, target, fileStart, cutStart, cutEnd, fileEnd); });
}

void WavFile2::StopCut() {
    if (!cutWorker_.joinable())
        return;
    stopCut_ = true;
    cutWorker_.join();
    // Cleared again so that a later direct call of CutRange is not cancelled.
    stopCut_ = false;
}

bool WavFile2::CutResult() {
    // Waits for a running cut, so the result is final; further calls return the same value.
    if (cutWorker_.joinable())
        cutWorker_.join();
    return cutResult_;
}
