#pragma once
// CVSMxPEGCallback: receives the pictures an MxPEG decoder completes while it consumes one
// payload, then the end of that payload. Implemented by the export decoder (CVideoDecoder)
// and by the playback provider. The calls arrive synchronously on the thread that feeds the
// decoder, inside MxPegWrapper::Decode.
#include <cstdint>

class EncodedVideoFrame;

class CVSMxPEGCallback {
public:
    virtual ~CVSMxPEGCallback() = default;
    // One decoded picture: `pixels` holds height rows of R, G, B, A (A = 255) pixels, rows
    // (width rounded up to a multiple of 16) x 4 bytes apart; valid only during the call.
    virtual void OnMxPEGFrame(EncodedVideoFrame* source, const uint8_t* pixels, int width, int height) = 0;
    // The decoder has consumed the whole payload of `source`.
    virtual void OnMxPEGBufferDone(EncodedVideoFrame* source) = 0;
};
