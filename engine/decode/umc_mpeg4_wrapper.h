#pragma once
// UmcMpeg4Wrapper: MPEG-4 Part 2 decoding (libavcodec's mpeg4 decoder) of EncodedVideoFrame
// payloads into DecodedVideoFrame pictures.
//
// Results: 1 a picture in `out`, 0 no picture, -1 a failure (the decoder could not be set
// up, or a stream error in InitAtKeyFrame). A result other than 1 never leaves a picture in
// `out` that could pass for a new one.
//
// The wrapper starts uninitialised; a configuration start code (VOS 0xB0 or VOL 0x20/0x21)
// in the remainder sets the decoder up from there, provided that its headers give the stream's
// picture size (a VOL that libavcodec's header parser reads, with a rectangular picture). Users reset it at the start of every
// compressed frame, so every group of pictures needs its own configuration. Decode returns
// the pictures of the remainder one per call in display order, including the ones the
// decoder holds back for B-VOP reordering (they come out once the payload is used up), so
// "while Decode returns 1" yields every picture of a group exactly once.
//
// Threads: Decode (a group of pictures) sets the decoder up with the threads chosen for the
// group's pictures (AvCodecWrapper::SetThreadCount, decode_threads.h); InitAtKeyFrame (one
// picture per call) always decodes on one thread.
//
// Output flags as for the FFmpeg wrappers (0x10 planar, 1 BGR24, 4 RGB32, first set wins);
// pictures are never reduced. Log texts go to the process-wide logger at level 1.
#include "engine/decode/av_codec_wrapper.h"

class UmcMpeg4Wrapper : private AvCodecWrapper {
public:
    UmcMpeg4Wrapper();
    ~UmcMpeg4Wrapper();

    // Back to uninitialised; the decoder is closed.
    void Reset();
    bool IsInitialised() const { return initialised_; }
    using AvCodecWrapper::GetThreads;
    using AvCodecWrapper::PictureConcealed;
    using AvCodecWrapper::SetThreadCount;
    // Packed output fitted into the box (AvCodecWrapper::SetFitSize); full size without one.
    using AvCodecWrapper::SetFitSize;
    using AvCodecWrapper::SetCompactDisplay;

    // Next picture of the remainder: 1, or 0 (not a key frame: "not a keyframe\n"; or no picture
    // left), -1 (the decoder could not be set up: "was a keyframe, but unable to init decoder\n",
    // or its VOL gives no picture size: "was a keyframe, initialized decoder, but failed to get
    // info\n"; reset either way).
    int Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // One picture for single-picture use (the decoder stays set up across frames): 1; 0 not a
    // key frame ("marker %.2X\n" with byte 3 of the remainder, then "not a keyframe\n"); -1 set-up
    // failure or no picture in the payload ("unexpected data in stream\n", reset).
    int InitAtKeyFrame(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // A picture the decoder still holds back: 1 (each once), 0 none, -1 not initialised
    // ("Calling GetLastFrame with an uninitialized decoder\n", reset).
    int GetLastFrame(DecodedVideoFrame* out);
    // Presentation time of the last picture in seconds (picture number over the stream's frame
    // rate), -1 when not known.
    float GetPictureTime() const { return pictureTime_; }

private:
    // `group`: the remainder is a group of pictures decoded one call at a time.
    bool SetUp(EncodedVideoFrame* in, int flags, bool group);
    // Feeds one-VOP packets until a picture comes out: 1 picture, 0 payload used up.
    int DecodeNext(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    bool Complete(DecodedVideoFrame* out, int outputFormat);

    bool initialised_ = false;
    int outputFormat_ = -1;
    int outputFlags_ = 0;
    int64_t packetNumber_ = 0;
    float pictureTime_ = -1.0f;
};
