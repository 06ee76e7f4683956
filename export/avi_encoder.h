#pragma once
// CAVIEncoder: writes one video stream of pictures into an AVI file, every frame a key frame,
// through libavformat's AVI muxer and a libavcodec encoder.
//
// Compressors: a fixed list, in this order, of which EnumCodecs keeps the entries whose
// encoder opens at 64x64 ("installed"): MJPG, H264 (intra only), XVID, MP42, HFYU, FFV1, ULRG
// and 'DIB ' ("Full frames (uncompressed)", 24-bit rows stored bottom-up). Every entry runs
// with a GOP of 1 and no B-frames. The quality (0..10000, 0 meaning unset = best) maps onto
// each encoder's own scale: MJPG, XVID and MP42 a fixed quantiser 2 (10000) to 31 (0+),
// linear; H264 a constant rate factor 12 (10000) to 42; the lossless entries ignore it.
//
// Pictures arrive upright (top row first); the writer converts each in one libswscale pass to
// the encoder's pixel format (for 'DIB ' turning the rows bottom-up on the way).
//
// Files: Open creates a temporary file in the target folder; Close drains the encoder, writes
// the index and trailer and renames the temporary file onto the path (replacing a file of that
// name only then). Any failure on the way removes the temporary file and leaves the path as it
// was; Discard does the same on purpose (a cancelled export). Sizes are 64-bit; the muxer
// writes the OpenDML extension, so files beyond 2 GiB are complete.
//
// One thread at a time calls a writer; several writers may live at once (codec opens take the
// process-wide FFmpeg lock). Inside, an open writer encodes and muxes on a thread of its own:
// a handed-over frame is encoded while the caller fills the next one (two frames, one in
// flight), so rendering and encoding overlap. A failure of a frame in flight is reported by the
// next write and by Close.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

extern "C" {
struct AVBufferPool;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
}

// One entry of the compressor list.
struct AviCodecInfo {
    uint32_t fourcc = 0;      // handler code, first character in the low byte
    std::wstring description; // "Motion JPEG", ...
    std::string encoderName;  // the libavcodec encoder that serves it
};

// Rewrites fields of the first video stream header of an AVI file (and, with a rate, the main
// header's frame period): handler 0 and rate 0 leave theirs. False when the file cannot be
// written or holds no video stream header in its first 4 KiB.
bool PatchAviStreamHeader(const std::string& file, uint32_t handler, int rate);

class CAVIEncoder {
public:
    // Why the last Open failed.
    enum class OpenError {
        None,
        CodecRefused,      // the encoder does not take the size (or the entry does not exist)
        FolderNotWritable, // the target folder is missing or cannot be written
        NameTooLong,       // the file name or path is longer than the file system allows
        FileError,         // any other failure to create or start the file
    };

    CAVIEncoder();
    virtual ~CAVIEncoder();
    CAVIEncoder(const CAVIEncoder&) = delete;
    CAVIEncoder& operator=(const CAVIEncoder&) = delete;

    // Fills the compressor list with the installed entries and returns their count. The probe
    // runs once per process.
    int EnumCodecs();
    std::wstring GetCodecDescription(int index) const;
    uint32_t GetCodecFourcc(int index) const;

    // Quality for the next Open (0..10000).
    void SetQuality(int quality) { quality_ = quality; }
    int GetQuality() const { return quality_; }
    // Encoder threads for the next Open (at least 1).
    void SetThreadCount(int threads) { threads_ = threads < 1 ? 1 : threads; }
    int GetThreadCount() const { return threads_; }

    // Starts a new file at path (a temporary file until Close) with the entry codecIndex at
    // fps frames per second and width x height pixels. `create` is kept for the callers'
    // sake: every Open starts a new file. False (with GetOpenError) on failure, nothing left.
    bool Open(int codecIndex, const wchar_t* path, int fps, int width, int height, bool create = true);
    // One picture of 24-bit B, G, R rows, top row first, width * 3 bytes apart.
    bool WriteFrame(const uint8_t* pixels);
    // One picture of 32-bit B, G, R, x pixels (QImage::Format_RGB32), top row first, `stride`
    // bytes apart, written `repeat` times (encoded once: every frame is a key frame).
    bool WriteImage(const uint8_t* pixels, int stride, int repeat = 1);
    // The next frame's pixels in the encoder's own pixel format (an AVPixelFormat), top row
    // first (for the raw entry a view with a negative stride onto its bottom-up rows), valid
    // until EncodeFrame. A caller that renders straight into them saves a conversion.
    bool PrepareFrame(uint8_t* data[4], int stride[4], int* format);
    // The next frame as a view onto `source`'s planes from pixel (x, y) on, not a copy (a crop
    // by pointer): for a source of the encoder's pixel format that holds the frame's width x
    // height from there (x and y even for subsampled chroma), not for the raw entry. The
    // source's buffers are referenced until the frame is encoded, so the caller may let go of
    // it at once. False (nothing prepared) when the source does not qualify.
    bool PrepareFrameView(const AVFrame* source, int x, int y);
    // Encodes the prepared frame, written `repeat` times.
    bool EncodeFrame(int repeat = 1);
    // Finishes the file and renames it into place; false when anything failed (the temporary
    // file is then removed and the path untouched). Closing a closed writer returns the result
    // of the last close.
    bool Close();
    // Closes without finishing and removes the temporary file.
    void Discard();
    bool IsOpen() const { return format_ != nullptr; }

    int GetFrameRate() const { return fps_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    OpenError GetOpenError() const { return openError_; }
    // Frames written (repeats counted) and bytes written by the muxer for the current or last file.
    int64_t GetFramesWritten() const { return framesWritten_; }
    int64_t GetBytesWritten() const { return bytesWritten_; }
    const std::wstring& GetPath() const { return path_; }

    // Stores rate as the frame rate of the closed file's video stream (its stream header's
    // rate, the main header's frame period). False, with the file as the close left it, when
    // the close fails, rate is below 1, or the file cannot be opened or holds no video stream
    // header.
    bool PatchFrameRate(int rate);

private:
    // Hands frame_ over to the encoding thread (waiting until the frame before it is done) and
    // takes the other frame for the next picture.
    bool Encode(int repeat);
    // On the encoding thread (or the caller's, once that thread has stopped).
    bool EncodeNow(AVFrame* frame, int repeat);
    void EncodingThread();
    void StartEncoding();
    // Waits for the frame in flight and ends the encoding thread.
    void StopEncoding();
    bool WritePackets();
    bool Finish();
    void Release();
    bool Convert(const uint8_t* pixels, int stride, int sourceFormat);
    // frame_ with buffers of its own, writable (a view before is let go).
    bool OwnFrame();

    std::map<int, AviCodecInfo> codecs_;
    int codecCount_ = 0;
    int codecIndex_ = -1;
    int quality_ = 0;
    int threads_ = 1;
    int fps_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::wstring path_;
    std::string finalPath_;
    std::string tempPath_;
    OpenError openError_ = OpenError::None;
    bool lastCloseOk_ = true;
    std::atomic<bool> failed_{false}; // a write failed: Close must not put the file in place
    bool bottomUp_ = false;

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr; // the caller's: the next picture is converted or rendered into it
    bool frameIsView_ = false; // frame_ references a source's planes (PrepareFrameView)
    // Buffers of the own frames: a frame given back still shared takes a fresh one instead of a
    // copy, and each goes back to the pool when the encoder lets go of it.
    AVBufferPool* pool_ = nullptr;
    int poolLinesize_[4] = {0, 0, 0, 0};
    size_t poolOffset_[4] = {0, 0, 0, 0};
    AVFrame* spare_ = nullptr; // the other one, back from the encoding thread
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int swsSourceFormat_ = -1;
    int64_t nextSlot_ = 0;                      // AVI position of the next written frame
    std::deque<std::pair<int64_t, int>> slots_; // per frame in the encoder: first slot, repeats
    std::atomic<int64_t> framesWritten_{0};
    int64_t bytesWritten_ = 0;

    // The encoding thread and its hand-over.
    std::thread encoder_;
    std::mutex handLock_;
    std::condition_variable handCv_;
    AVFrame* inFlight_ = nullptr; // handed over, not yet encoded
    int inFlightRepeat_ = 0;
    bool inFlightView_ = false; // let go of once encoded
    bool stopEncoding_ = false;
};
