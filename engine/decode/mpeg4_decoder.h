#pragma once
// CMpeg4Decoder: FFmpeg decoding of H.264, H.263 and H.265 frames, one picture per call.
//
// A compressed frame holds one picture or a group of pictures. Decode cuts the remainder of
// the payload into one-picture packets (bitstream_scan.h) and feeds them until the decoder
// returns a picture; pictures the decoder holds back (reordering) come out of Drain once the
// payload is used up. Results: 0 a picture in `out`, -1 no picture (the payload is used up;
// Drain: nothing is delayed any more), -2 an error (no payload, no decoder). A result other
// than 0 never leaves a picture in `out` that could pass for a new one.
//
// Threads: the first Decode after Reopen chooses the decoding threads for the payload's
// pictures (AvCodecWrapper::SetThreadCount, decode_threads.h); with frame threads Decode sends
// further packets of the payload before a picture comes out, and Drain returns the pictures
// still in the threads. Frame threads hand out a group's first picture only once every thread
// has a picture to work on, so a one-thread context decodes the group's first packets beside
// them and returns the first picture as soon as one thread would (a step into a group, a go to
// its start); the threads' copy of it is dropped. Pictures, their order and the results are the
// same as on one thread.
//
// Codec ids are libavcodec's: AV_CODEC_ID_H264, AV_CODEC_ID_H263, AV_CODEC_ID_HEVC.
// Users reopen the decoder at the start of every compressed frame in ordered decoding, which
// also clears the synced flag, so every group of pictures waits for its own sync point.
#include <string>
#include <vector>

#include "engine/decode/av_codec_wrapper.h"

class CMpeg4Decoder : public AvCodecWrapper {
public:
    CMpeg4Decoder();
    virtual ~CMpeg4Decoder();

    // Stores id and reopens when it differs from the current one.
    void SetCodecId(int id);
    int GetCodecId() const { return codecId_; }
    // Starts a fresh decoding state for the current id (a reopened context, or a flushed one
    // when the same decoder stays: its output is the same) and clears the synced flag.
    void Reopen();
    // H.264 only: decoder names tried before the one found by id.
    void SetDecoderNames(const std::string& preferred, const std::string& fallback);
    // Whether planar output reduced by a factor above 1 is scaled (true) or row-decimated.
    void SetUseScaler(bool useScaler) { useScaler_ = useScaler; }

    // Trims the payload's tail and decides whether decoding may proceed: H.264/H.265 once a
    // sync point was seen (the synced flag persists until Reopen); MPEG-4 Part 2 moves the
    // payload start to its configuration (or the read position to the next VOP once synced);
    // H.263 detects stacked fields (woven by the conversion); other types: true.
    bool SyncToKeyFrame(EncodedVideoFrame* frame);
    bool IsSynced() const { return synced_; }
    bool HasStackedFields() const { return stackedFields_; }

    // With convert off, Decode and Drain pass over pictures: 0 means a picture was decoded
    // (it still serves as a reference) but `out` is left untouched.
    void SetConvert(bool convert) { convert_ = convert; }
    // With views on, a picture of planar output that would be copied unchanged (8-bit 4:2:0,
    // even sizes, not reduced, not woven) is not copied: Decode and Drain give `out` its facts
    // only (AvFrameConverter::DescribePlanar) and the pixels stay in the decoder's picture, which
    // TakeView references. Other pictures are converted as without views.
    void SetViewOutput(bool on) { viewOutput_ = on; }
    // The last picture given out is a view, to be taken before the next Decode or Drain.
    bool HasView() const;
    // Makes `view` reference the planes of that picture (their buffers, pointers, strides,
    // pixel format and size; no other property of the decoder's picture): the buffers stay
    // valid while `view` holds them, whatever the decoder does next. False (view emptied)
    // without such a picture or without memory.
    bool TakeView(AVFrame* view) const;
    int Decode(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    // Returns each picture the decoder still holds back once, then -1. `in` is not read.
    int Drain(EncodedVideoFrame* in, DecodedVideoFrame* out, int outputFormat);
    bool ConvertFrame(DecodedVideoFrame* out, int outputFormat);
    // Frame rate of the stream when the decoder knows it.
    bool GetStreamFrameRate(double* fps) const;

    // Readies the decode of the next compressed frame `in` (after Reopen, before Decode): an
    // H.265 group that starts at a CRA picture has leading pictures that refer to the group
    // before; given that group as a frame (`before`, whole or streamed, or null: none), the
    // decoder is led in with it on one thread, its pictures not handed out, and the leading
    // pictures decode. `before` is read (consumed) by the first Decode and must stay alive until
    // then. Returns how many pictures of the payload will not come out (leading pictures without
    // the group before, or after a BLA picture), which come first in display order; 0 for other
    // codecs and groups.
    int PrepareGroup(const EncodedVideoFrame* in, EncodedVideoFrame* before);
    // Whether `in` has leading pictures that the group before would let decode.
    static bool WantsGroupBefore(const EncodedVideoFrame* in);

    // Pictures of the frame's payload (bitstream_scan.h).
    static int CountPictures(const EncodedVideoFrame* frame);

private:
    // A streamed payload is read on whenever less than this lies ahead of the packets cut.
    static constexpr uint32_t kStreamAhead = 1u * 1024 * 1024;

    size_t PacketLength(const uint8_t* data, size_t remaining) const;
    // The length of the next packet from the read position (0 once the payload is used up); a
    // streamed payload is read on first, so that the packet lies whole in the bytes held, and its
    // tail is trimmed once it is held unless *tailTrimmed (given, set then).
    size_t NextPacket(EncodedVideoFrame* in, bool* tailTrimmed);
    // Learns the stream's reorder depth from the payload before its first picture is decoded
    // (H.264 groups with B slices, once per stream).
    void ProbeReorderDepth(EncodedVideoFrame* in);
    // Sends the lead-in to the context; its pictures are dropped.
    void FeedLeadIn();
    // Readies the one-thread lead for a frame-threaded group.
    void StartLead();
    // Sends the group's next pictures to the threads while the lead decodes its first, so that
    // the second and those after it come out close behind the first rather than a picture's
    // decode time after it (play pressed as the first picture shows would miss the second).
    // 1 when a picture came out of the threads meanwhile (in frame_; the first, decoded by the
    // threads themselves), else 0.
    int SendAhead(EncodedVideoFrame* in);
    // Sends a packet to the lead; true when its first picture came out (now in frame_).
    bool LeadPicture(const uint8_t* data, size_t size);

    bool stackedFields_ = false;
    std::string preferredName_;
    std::string fallbackName_;
    bool synced_ = false;
    bool useScaler_ = true;
    bool fresh_ = false;             // Reopen ran and nothing was sent since
    bool tailTrimmed_ = false;       // the payload's tail was trimmed (SyncToKeyFrame, NextPacket)
    std::vector<uint8_t> leadPacket_; // a streamed group's first packet, while the lead decodes it
    bool depthProbed_ = false;       // ProbeReorderDepth has looked at a group of this stream
    EncodedVideoFrame* leadInFrame_ = nullptr; // PrepareGroup: the group before, for the next Decode
    AVCodecContext* lead_ = nullptr; // one thread, for a frame-threaded group's first picture
    const AVCodec* leadCodec_ = nullptr;
    AVFrame* leadFrame_ = nullptr;
    // Converts the picture just decoded for Decode and Drain (SetConvert): 0, or `failed`.
    int Deliver(DecodedVideoFrame* out, int outputFormat, int failed);

    bool convert_ = true;
    bool viewOutput_ = false;
    bool viewReady_ = false; // the last picture given out is a view of frame_
    bool leading_ = false; // the group's first picture is still to come (from the lead)
    int dropLeading_ = 0;  // pictures of the threads already returned by the lead
};
