#pragma once
// Writes a new PCM .wav file with the canonical 44-byte header, and reads one back.
//
// Writing never touches an existing file: Open() refuses a target that exists and writes into a
// fresh sibling file created exclusively; Close() completes its header and renames it to the
// target without replacing anything (when the target appeared meanwhile, Close fails and the
// written file is removed). A failed or abandoned write leaves no file behind.
// Header: "RIFF", data size + 36, "WAVE", "fmt ", 16, PCM (1), channels, samples per second,
// samples per second x block align, block align = channels x bits / 8, bits, "data", data size;
// the data size is the bytes written rounded down to whole frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/audio/wave_header.h"

class WavFile2 {
public:
  WavFile2() = default;
  ~WavFile2();  // abandons an unfinished write, closes a reader
  WavFile2(const WavFile2&) = delete;
  WavFile2& operator=(const WavFile2&) = delete;

  // The format of the file to be written; the tag is always PCM (1), the mask is not stored.
  void SetFormat(int formatTag, int samplesPerSecond, int bitsPerSample, int channels,
                 int channelMask = 0);
  // 0 on success, else an errno value (EEXIST when the target exists, EINVAL for no format).
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0 && writing_; }
  // Appends; false (and the write is spoiled) on a short write or past the RIFF size limit.
  bool Write(const void* data, size_t bytes);
  // Writes the header and renames into place; false when any step failed (nothing is left).
  bool Close();
  // Drops an unfinished write: the partial file is removed.
  void Abandon();
  uint64_t BytesWritten() const { return written_; }
  // errno of the first failure, 0 when none.
  int Error() const { return error_; }

  // Reading: opens an existing file and reads its header (see WaveHeader).
  bool OpenRead(const std::string& path, std::string* reason = nullptr);
  const WaveHeader& Header() const { return header_; }
  // Reads up to n sample bytes from `offset` within the data; returns the count (0 at the end).
  size_t ReadData(uint64_t offset, void* dst, size_t n) const;
  void CloseRead();

  // Renames from -> to when `to` does not exist; never replaces a file. True on success.
  static bool RenameFile(const std::string& from, const std::string& to);
  static bool FileExists(const std::string& path);

private:
  int fd_ = -1;
  bool writing_ = false;
  int error_ = 0;
  uint64_t written_ = 0;
  std::string target_;
  std::string temp_;
  uint16_t channels_ = 0;
  uint32_t samplesPerSecond_ = 0;
  uint16_t bitsPerSample_ = 0;
  WaveHeader header_;
};
