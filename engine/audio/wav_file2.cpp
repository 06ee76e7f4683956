#include "engine/audio/wav_file2.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The RIFF size field counts 36 header bytes plus the data; both must fit 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

bool WriteAll(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

WavFile2::~WavFile2() {
  Abandon();
  CloseRead();
}

void WavFile2::SetFormat(int /*formatTag*/, int samplesPerSecond, int bitsPerSample, int channels,
                         int /*channelMask*/) {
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
  if (FileExists(path)) return error_ = EEXIST;
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);  // created exclusively
  if (fd < 0) return error_ = errno;
  fchmod(fd, 0644);
  fd_ = fd;
  writing_ = true;
  target_ = path;
  temp_ = name.data();
  static const uint8_t kPlaceholder[44] = {};
  if (!WriteAll(fd_, kPlaceholder, sizeof kPlaceholder)) {
    const int e = errno ? errno : EIO;
    Abandon();
    return error_ = e;
  }
  return 0;
}

bool WavFile2::Write(const void* data, size_t bytes) {
  if (!IsOpen() || error_ != 0) return false;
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
  if (!IsOpen()) return false;
  if (error_ == 0) {
    const uint32_t blockAlign = static_cast<uint32_t>(channels_) * (bitsPerSample_ / 8);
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
    if (pwrite(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) error_ = errno ? errno : EIO;
  }
  if (error_ == 0 && fsync(fd_) != 0) error_ = errno;
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  writing_ = false;
  if (error_ == 0 && !RenameFile(temp_, target_)) error_ = errno ? errno : EEXIST;
  if (error_ != 0) unlink(temp_.c_str());
  temp_.clear();
  return error_ == 0;
}

void WavFile2::Abandon() {
  if (!writing_) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  writing_ = false;
  unlink(temp_.c_str());
  temp_.clear();
}

bool WavFile2::OpenRead(const std::string& path, std::string* reason) {
  Abandon();
  CloseRead();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  WaveHeader header;
  if (fstat(fd, &st) != 0 || !WaveHeader::Read(fd, static_cast<uint64_t>(st.st_size), &header, reason)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  header_ = header;
  return true;
}

size_t WavFile2::ReadData(uint64_t offset, void* dst, size_t n) const {
  if (fd_ < 0 || writing_ || offset >= header_.dataBytes) return 0;
  if (n > header_.dataBytes - offset) n = static_cast<size_t>(header_.dataBytes - offset);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, static_cast<uint8_t*>(dst) + done, n - done,
                              static_cast<off_t>(header_.dataStart + offset + done));
    if (got <= 0) break;  // the file shrank: a short read
    done += static_cast<size_t>(got);
  }
  return done;
}

void WavFile2::CloseRead() {
  if (writing_ || fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  header_ = WaveHeader();
}

bool WavFile2::RenameFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: a hard link also refuses an existing target.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

bool WavFile2::FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}
