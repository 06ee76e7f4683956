#pragma once
// AvCodecWrapper: the FFmpeg state shared by the JPEG and the H.26x decoder wrappers.
//
// Results of the decode operations: 0 a picture (written into `out`), -1 more input is
// needed (nothing written), -2 an error. A result other than 0 never leaves a picture that
// could pass for a new one: when a conversion fails, `out` is emptied (format 0).
//
// Output-format flags: 0x10 planar (FRAME_FORMAT_I420), 1 packed 24-bit (FRAME_FORMAT_BGR24),
// 4 packed 32-bit R,G,B,A (FRAME_FORMAT_RGB32), 8 packed 32-bit B,G,R,A (FRAME_FORMAT_BGR32); the
// first set flag in that order wins.
//
// Fitted output: with a fit box set, packed output is scaled and converted in one pass to the
// largest size of the picture's display aspect inside the box (AvFrameConverter::ConvertFitted),
// in place of the size reduction below; planar output ignores the box.
//
// Size reduction by a power of two f: packed output with a positive max height halves while
// the halved height stays at or above it; planar output with a planar target height t halves
// while t is below the halved height. Reduced pictures keep every f-th row and the full width;
// their aspect denominator is multiplied by f.
//
// Threads: a wrapper that decodes groups of pictures chooses its decoding threads per group
// (decode_threads.h) unless SetThreadCount fixed them; pictures come out in the same order and
// with the same pixels on any thread count.
//
// Each wrapper is used by one thread at a time; the context is opened and closed under
// FFmpegCodecLock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/decode/av_frame_converter.h"

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class DecodedVideoFrame;
class EncodedVideoFrame;

class AvCodecWrapper {
public:
    AvCodecWrapper();
    ~AvCodecWrapper(); // also leaves the record of decoders at work
    AvCodecWrapper(const AvCodecWrapper&) = delete;
    AvCodecWrapper& operator=(const AvCodecWrapper&) = delete;

    // The whole remainder of `in` as one packet: 0 picture (the remainder is consumed), -1 no
    // picture (consumed), -2 error or no payload.
    int Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // Ends the stream once and returns the next delayed picture: 0 a picture, -1 none (every
    // further call: -1 until new input arrives).
    int Flush(DecodedVideoFrame* out, int outputFormat);
    // Converts the last decoded picture into `out` (false: nothing to convert or it failed,
    // `out` emptied).
    bool ConvertFrame(DecodedVideoFrame* out, int outputFormat);

    // Packed-output limits and the planar target height (0 = none).
    void SetMaxSize(int maxWidth, int maxHeight) {
        maxWidth_ = maxWidth;
        maxHeight_ = maxHeight;
    }
    void SetPlanarTargetHeight(int height) { planarTargetHeight_ = height; }
    // The fit box of packed output; 0 x 0 (or any side not positive) for none.
    void SetFitSize(int width, int height) {
        fitWidth_ = width;
        fitHeight_ = height;
    }
    // Packed 32-bit display output kept compact where that saves memory
    // (AvFrameConverter::ConvertForDisplay): for a store that converts the pictures it hands out.
    void SetCompactDisplay(bool compact) { compactDisplay_ = compact; }
    int GetMaxWidth() const { return maxWidth_; }
    int GetMaxHeight() const { return maxHeight_; }
    float GetScaleFactor() const { return scaleFactor_; }

    // Integer divisors for fitting the decoded size into the max size: outW, outH := the decoded
    // size; s := the larger of maxH/h and maxW/w when both sizes reach the limits (else 1), kept
    // as the scale factor; m := max width (times s when 0 < s < 1; width x s when max width is
    // -1). False when m is -1, m >= width, or d = int(width / m + 0.5) <= 1; else divX = divY = d,
    // outW = width / d + 1 rounded up to a multiple of 4, outH = height / d + 1.
    bool ComputeScaleDivisors(int* divX, int* divY, int* outW, int* outH);

    // Converts a picture (format 1, 4, 8, 16 or 128) in place to planar full-range 4:2:0
    // (format 16, source layout 12) through libswscale. False (picture unchanged) when it cannot.
    bool ConvertToYUVJ420P(DecodedVideoFrame* picture);
    // Re-encodes a picture as one JPEG (FFmpeg's MJPEG encoder): on success plane 0 holds the
    // JPEG bytes, the picture becomes (width 1, height = byte count, 0x8001) and the byte count
    // is returned. 0 (picture left planar or unchanged) when a side lies outside 1..65500 or the
    // encoder fails.
    int EncodeJpeg(DecodedVideoFrame* picture);

    // The context's GOP size, 1 without a context.
    int GetCodecGopSize() const;

    // Decoding threads for payloads of several pictures: 0 (the default) chooses them per group
    // by the machine's cores, the decoders at work and the stream (decode_threads.h); n >= 1
    // uses n. A payload of one picture always decodes on one thread.
    void SetThreadCount(int threads) { threadCount_ = threads < 0 ? 0 : threads; }
    // Threads of the open context (1 without one).
    int GetThreads() const { return threads_; }
    // Whether the next groups' pictures are due before the decode can deliver them at its
    // share of the cores (decode_threads.h); chosen threads only.
    void SetLagging(bool lagging) { lagging_ = lagging; }
    // Whether the next group's first picture is wanted at once (a go to, a step, play that
    // lags): a frame-threaded group then also decodes it on one thread of its own, which
    // delivers it sooner than the threads do, at the cost of decoding it twice. Play reading a
    // group ahead of its clock (and reverse play, which shows a group's newest picture first)
    // has time for the threads' own delay and leaves that second decode out.
    void SetFirstPictureDue(bool due) { firstPictureDue_ = due; }
    // The last decoded picture came out of damaged data: the decoder filled what it could not
    // decode with pixels of earlier pictures (error concealment) or marked it corrupt.
    bool PictureConcealed() const;

protected:
    // Under the lock: closes the context and opens a new one for `codec` (null: none) with
    // `threads` decoding threads.
    void OpenCodec(const AVCodec* codec, int threads = 1);
    // The threads to decode a payload of `pictures` pictures with (SetThreadCount's rule).
    int ThreadsFor(int pictures) const;
    // Closes the context and the standby.
    void CloseCodec();
    // A fresh state for the next group without waiting for pictures still in flight: a
    // frame-threaded context whose threads still decode pictures sent before (a group given up
    // half way, a go to during a decode) would keep the caller waiting in its flush until they
    // are all decoded, a group's worth of time on a loaded machine. Such a context is handed to a
    // thread of its own to flush and becomes the standby; the standby (flushed, same codec,
    // threads and reorder depth, else a new context) takes its place. False when the context
    // is not swapped (nothing in flight, one thread, or no standby could be opened): the caller
    // flushes it itself.
    bool SwapForStandby();
    // Closes the standby once its flush is done, at a group that came out whole or at the first
    // picture the context delivers after the swap: its threads and picture buffers (a group's
    // worth of pictures at the stream's size) are held only while a given-up group is flushed,
    // not through the whole of the group read next.
    void ReleaseStandby();
    // Sends one packet (null: end of stream, sent once) and takes at most one picture into
    // frame_. 1 a picture, 0 none, -1 error. *consumed is false when the decoder refused the
    // packet because a picture was waiting (the caller sends it again).
    int DecodePacket(const uint8_t* data, size_t size, bool* consumed);
    // The output format of `flags` when a decoded picture is there to convert; otherwise 0 and
    // `out` is emptied.
    int ConversionFormat(DecodedVideoFrame* out, int flags) const;
    int PackedReduction() const;
    int PlanarReduction() const;
    // Packed output of frame_: fitted into the fit box when one is set, else reduced.
    bool ConvertPacked(DecodedVideoFrame* out, int format);

    // Time stamp of the packets that only bring the decoder to a group's start (a lead-in): the
    // pictures they give out are never handed out.
    static constexpr int64_t kLeadInPts = INT64_MIN + 1;

    AVCodecContext* context_ = nullptr;
    const AVCodec* codec_ = nullptr;
    // Pictures were sent to the context that have not all come out (no end of stream since).
    bool inFlight_ = false;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int codecId_ = 0;
    bool flushed_ = false;
    AvFrameConverter converter_;
    bool compactDisplay_ = false;
    float scaleFactor_ = 1.0f;
    int planarTargetHeight_ = 0;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    int fitWidth_ = 0;
    int fitHeight_ = 0;
    int threadCount_ = 0; // SetThreadCount
    int threads_ = 1;     // of the open context
    bool lagging_ = false;
    bool firstPictureDue_ = true;
    // Pictures the stream holds back for reordering, as far as known; every context is opened
    // with it, so that no picture is output before a reordered one that precedes it.
    int reorderDepth_ = 0;
    int streamWidth_ = 0; // size of the last decoded picture, for the thread choice
    int streamHeight_ = 0;

private:
    // Waits for the standby's flush to end.
    void JoinStandbyFlush();

    AVCodecContext* standby_ = nullptr;
    std::thread standbyFlush_; // flushing standby_
    std::atomic<bool> standbyFlushing_{false};
    const AVCodec* jpegEncoder_ = nullptr;
    std::unique_ptr<DecodedVideoFrame> workPicture_;
    AvFrameConverter encodeConverter_;
};
