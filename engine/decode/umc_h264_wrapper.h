#pragma once
// UmcH264Wrapper: H.264 decoding (libavcodec's h264 decoder, one decoding thread) of
// EncodedVideoFrame payloads into DecodedVideoFrame pictures, with the interface and the log
// texts of the MPEG-4 wrapper (umc_mpeg4_wrapper.h).
//
// Results: 1 a picture in `out`, 0 no picture, -1 a failure (the decoder could not be set up,
// or the payload held no picture). A result other than 1 never leaves a picture in `out` that
// could pass for a new one.
//
// Key frames: the first start code of the remainder carries the type byte 0x27, 0x67 (sequence
// parameter set) or 0x68 (picture parameter set); any other first NAL unit, or no start code,
// is not a key frame. The wrapper starts without stream information (`_gotInfo` false); a key
// frame sets the decoder up and reads the stream's size from its parameter sets, and from then
// on the decoder takes the pictures of the following payloads. Decode returns the pictures of
// the remainder one per call in display order, the ones held back for reordering included once
// the payload is used up, so "while Decode returns 1" yields every picture of a group once:
// the same pictures as CMpeg4Decoder's H.264 path.
//
// Output flags as for the other wrappers: 0x10 planar (FRAME_FORMAT_I420), else 1 packed 24-bit
// (FRAME_FORMAT_BGR24), else packed 32-bit R,G,B,A (FRAME_FORMAT_RGB32). Pictures are never
// reduced. The log texts go to the process-wide logger at level 1.
#include <cstddef>
#include <cstdint>

#include "engine/decode/av_codec_wrapper.h"

class UmcH264Wrapper : private AvCodecWrapper {
public:
    UmcH264Wrapper();
    ~UmcH264Wrapper();

    // Back to no stream information; the decoder is closed.
    void Reset();
    bool HasStreamInfo() const { return _gotInfo; }
    // The stream's size from its parameter sets (0 before a key frame was set up).
    int GetStreamWidth() const { return infoWidth_; }
    int GetStreamHeight() const { return infoHeight_; }

    // The key picture of a single-picture use: 1; 0 not a key frame before any stream
    // information ("not a keyframe\n"); -1 set-up failure, no start code in a later payload, or
    // no picture in it ("unexpected data in stream\n").
    int DecodeKeyFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // Next picture of the remainder: 1, 0 (not a key frame before any stream information, or no
    // picture left: "no more data\n"), -1 set-up failure (reset). Logs "GBF ", then
    // "_gotInfo=False " with the set-up ("Found KF ", "New Decoder ", "411 "/"RGBA "/"BGR ") or
    // "not a keyframe\n", and "_gotInfo=True " before decoding.
    int Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // A picture the decoder still holds back: 1, 0 none; either way the stream information is
    // dropped, so the next payload needs a key frame. -1 without stream information ("Calling
    // GetLastFrame with an uninitialized decoder\n", reset).
    int GetLastFrame(DecodedVideoFrame* out);
    // Presentation time of the last picture in seconds (picture number over the stream's frame
    // rate), -1 when not known.
    float GetPictureTime() const { return pictureTime_; }

    // The key-frame test above over a remainder.
    static bool IsKeyFrame(const uint8_t* data, size_t length);

private:
    // Opens the decoder when there is none and reads the stream's size from the remainder:
    // 1 set up, -1 failure (logged). `reset`: Decode's set-up, which logs "New Decoder " and
    // resets after a failure.
    int SetUp(EncodedVideoFrame* in, bool reset);
    // The output format of the flags: 16, 1 or 4.
    static int FormatOf(int flags);
    // Feeds one-picture packets until a picture comes out; then the held-back pictures once the
    // remainder is used up. True when frame_ holds a picture.
    bool NextPicture(EncodedVideoFrame* in);
    bool Complete(DecodedVideoFrame* out);

    bool _gotInfo = false;
    int outputFormat_ = -1;
    int infoWidth_ = 0;
    int infoHeight_ = 0;
    int64_t packetNumber_ = 0;
    float pictureTime_ = -1.0f;
};
