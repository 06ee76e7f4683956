#pragma once
// One FFmpeg video decoder of the plug-in: every compressed buffer is sent once and gives at most
// one picture (low delay, single-threaded slice decoding). A stream with B-pictures gives its
// pictures in display order, so the decoder holds a few back (HeldPictures) and the first buffers
// give none; Drain hands out the held ones at the end of the stream. Pictures are
// optionally deinterlaced by a yadif graph or cut to its upper half (H.263 4CIF streams recorded
// at half height). MxPEG decoding is primed with a black Motion JPEG key picture so that delta
// pictures at the start of a stream decode over black.
#include "filter/parameter_sets.h"
#include "filter/utilities/filter_logger.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVPacket;

class ffVideoDecoder {
public:
    explicit ffVideoDecoder(FilterLogger* logger);
    ffVideoDecoder(const ffVideoDecoder&) = delete;
    ffVideoDecoder& operator=(const ffVideoDecoder&) = delete;
    virtual ~ffVideoDecoder();

    bool Init(int codecId, int width, int height);
    // The picture of `data` or null. The data stays the caller's; the picture belongs to the
    // decoder and is valid until the next call.
    AVFrame* Decode(const uint8_t* data, int length, int bufferSize, bool keyFrame);
    // After the last buffer of a stream: the next picture the decoder still holds, or null when
    // none is left (the decoder then takes input again).
    AVFrame* Drain();
    // Pictures given in but not yet handed out: the decoder's reorder depth and any it returned at
    // once.
    int HeldPictures() const;
    // Drops every picture in the decoder and starts a fresh decoding context of the same codec
    // and size, so nothing of the stream before the break changes what follows but the stream's
    // parameter sets (H.264, H.265): the fresh context gets those sent so far with its first buffer.
    void Flush();
    // Parameter sets the source gave outside the stream (its format block), as Annex B units; they
    // go ahead of the first buffer. Called before Init.
    void SetStreamHeader(const uint8_t* data, size_t size);
    void EnableH2634CIFHandling();
    void EnableForceDeinterlaceMode();
    // Bytes of one picture of the decoder's pixel format at the opened size.
    int32_t GetPictureSize() const { return pictureSize_; }
    // The number of Decode calls so far: the packet number of the last buffer, which its picture
    // carries as its pts.
    int32_t GetFrameCounter() const { return frameCounter_; }
    int GetCodecId() const { return codecId_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

    void DumpFrame(const uint8_t* data, int length, bool complete);
    std::u16string GetTempFolder();
    void Log(int level, const std::u16string& text);

private:
    AVFrame* DecodePacket(AVPacket* packet);
    // Sends once (taking the waiting pictures out first when the decoder's output is full) and
    // takes out every picture ready; FFmpeg's result of the send.
    int SendPacket(AVPacket* packet);
    void ReceiveAll();
    void ClearPending();
    // Moves the oldest waiting picture into decodeFrame_; false when none waits.
    bool TakePending();
    // decodeFrame_ after the deinterlacing or half-height step.
    AVFrame* Finish();
    int InitDeinterlaceGraph(const AVFrame* picture);
    void FreeDeinterlaceGraph();
    void PrimeMxpeg();
    bool CreateBlackYUVFrame();

    AVCodecContext* context_ = nullptr;
    AVFrame* decodeFrame_ = nullptr;
    AVFrame* filterFrame_ = nullptr;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int graphWidth_ = 0, graphHeight_ = 0, graphFormat_ = -1;
    AVFrame* halfFrame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::deque<AVFrame*> pending_; // pictures out of FFmpeg, in display order, not yet handed out
    bool draining_ = false;        // the end of the stream was sent
    std::vector<uint8_t> input_;   // the caller's bytes with FFmpeg's zeroed padding behind them
    std::vector<uint8_t> streamHeader_;
    ParameterSets parameterSets_{0};
    bool resendParameterSets_ = false; // the context has not had the kept parameter sets yet
    int32_t frameCounter_ = 0;
    int32_t pictureSize_ = 0;
    bool h2634CIF_ = false;
    bool forceDeinterlace_ = false;
    AVFrame* blackFrame_ = nullptr;
    bool primed_ = false; // MxPEG: this context has had its black key picture
    std::u16string tempFolder_;
    bool tempFolderKnown_ = false;
    FilterLogger* logger_;
    int codecId_ = 0, width_ = 0, height_ = 0;
};

class ffVideoEncoder {
public:
    explicit ffVideoEncoder(FilterLogger* logger);
    ffVideoEncoder(const ffVideoEncoder&) = delete;
    ffVideoEncoder& operator=(const ffVideoEncoder&) = delete;
    virtual ~ffVideoEncoder();
    virtual bool Init(int codecId, int width, int height);
    virtual bool Encode(AVFrame* frame, AVPacket* packet);
    void Log(int level, const std::u16string& text);

private:
    AVCodecContext* context_ = nullptr;
    FilterLogger* logger_;
};

class AVHelper {
public:
    // Creates or truncates `path` (a link in its place is refused; a new file gets mode 0600) and
    // writes the packet's bytes.
    static bool WritePacketToFile(const std::string& path, const AVPacket* packet);
    // Into the folder named by TEMP; false when TEMP is unset or empty.
    static bool WritePacketToTempFile(const std::string& name, const AVPacket* packet);
};
