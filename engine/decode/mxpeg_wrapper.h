#pragma once
// MxPegWrapper: connects EncodedVideoFrame payloads to an MxPEG decoder and a
// CVSMxPEGCallback owner.
//
// Decode feeds the whole remainder of a frame; the owner receives OnMxPEGFrame once per
// completed picture (synchronously, on the caller's thread), then OnMxPEGBufferDone once.
// The decoder and its frame buffer persist across payloads, so delta pictures build on the
// pictures of earlier payloads.
#include <cstddef>
#include <cstdint>

extern "C" {
struct AVFrame;
}

class CMxPEGDecoder;
class CVSMxPEGCallback;
class EncodedVideoFrame;

class MxPegWrapper {
public:
    // fillFrameBuffer: see CMxPEGDecoder::SetFillFrameBuffer; an owner that passes false takes
    // each picture from CurrentPicture() during OnMxPEGFrame.
    explicit MxPegWrapper(CVSMxPEGCallback* owner, bool fillFrameBuffer = true);
    ~MxPegWrapper();
    MxPegWrapper(const MxPegWrapper&) = delete;
    MxPegWrapper& operator=(const MxPegWrapper&) = delete;

    // Always true; the remainder of `in` is consumed.
    bool Decode(EncodedVideoFrame* in);
    // Always true: copies the remainder of `in` into the decoder's prefetch buffer (consuming
    // it) for ParsePrefetched. The pictures parsed later are reported to the owner against `in`,
    // which must stay alive until the next Decode or DecodePrefetched; no OnMxPEGBufferDone
    // follows them.
    bool DecodePrefetched(EncodedVideoFrame* in);
    // Decodes the next prefetched picture (OnMxPEGFrame once when it completes); the bytes
    // parsed, 0 when nothing whole is left.
    int ParsePrefetched();
    // Whole JPEG pictures in the bytes (bitstream_scan.h).
    static int CountJpegSoi(const uint8_t* data, size_t length);
    // The decoder's picture behind the current OnMxPEGFrame call (null outside it).
    const AVFrame* CurrentPicture() const;

private:
    static int OnFrame(const uint8_t* pixels, int width, int height, void* user);

    CVSMxPEGCallback* owner_;
    CMxPEGDecoder* decoder_;
    EncodedVideoFrame* current_ = nullptr;
    bool inCallback_ = false;
};
