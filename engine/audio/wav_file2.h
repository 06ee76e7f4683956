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
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/audio/wave_header.h"
#include "engine/util/timestamp.h"

class WavFile2 {
public:
    WavFile2() = default;
    ~WavFile2(); // stops a cut, abandons an unfinished write, closes a reader
    WavFile2(const WavFile2&) = delete;
    WavFile2& operator=(const WavFile2&) = delete;

    // The format of the file to be written; the tag is always PCM (1), the mask is not stored.
    void SetFormat(int formatTag, int samplesPerSecond, int bitsPerSample, int channels, int channelMask = 0);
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

    // Reading: opens an existing regular file (never blocking on a FIFO or device) and reads its
    // header (see WaveHeader); false with a reason otherwise.
    bool OpenRead(const std::string& path, std::string* reason = nullptr);
    bool IsReading() const { return fd_ >= 0 && !writing_; }
    const WaveHeader& Header() const { return header_; }
    // Reads up to n sample bytes from `offset` within the data; returns the count (0 at the end;
    // short when the file shrank). Safe to call from several threads at once.
    size_t ReadData(uint64_t offset, void* dst, size_t n) const;
    void CloseRead();

    // Range cutting: copies the samples of `source` that lie between cutStart and cutEnd into a new
    // file `target` (same format), taking the recording to run evenly from fileStart to fileEnd.
    // The two byte positions are (t - fileStart) x data bytes / (fileEnd - fileStart), clamped to
    // the data and rounded down to whole frames. False when a file cannot be opened or created,
    // when the span is empty (equal positions, or fileEnd not after fileStart), or when StopCut
    // interrupted the copy; then no target is left.
    bool CutRange(const std::string& source, const std::string& target, CTimestamp fileStart,
                  CTimestamp cutStart, CTimestamp cutEnd, CTimestamp fileEnd);
    // Runs CutRange on a worker thread; CutResult() tells the outcome once it has ended. The
    // object is the worker's writer meanwhile: use nothing else of it until then.
    void StartCut(const std::string& source, const std::string& target, CTimestamp fileStart,
                  CTimestamp cutStart, CTimestamp cutEnd, CTimestamp fileEnd);
    // Interrupts a running cut and waits for its worker (the copy checks the stop flag between
    // blocks of 64 KiB, so the wait is short).
    void StopCut();
    // Joins the worker when it has been started and returns its result.
    bool CutResult();

    // Renames from -> to when `to` does not exist; never replaces a file. True on success.
    static bool RenameFile(const std::string& from, const std::string& to);
    static bool FileExists(const std::string& path);

private:
    // Copies data bytes [from, to) of `reader` to this writer; false on a failure or a stop.
    bool CopyRange(const WavFile2& reader, uint64_t from, uint64_t to);

    std::atomic<bool> stopCut_{false};
    std::thread cutWorker_;
    bool cutResult_ = false;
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
