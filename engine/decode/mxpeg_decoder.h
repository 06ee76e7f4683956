#pragma once
// CMxPEGDecoder: an MxPEG byte stream decoder (libavcodec's mxpeg decoder) writing whole
// pictures into a CMxPEGTileReciever frame buffer.
//
// Feed walks the bytes picture by picture (each SOI..EOI pair found by walking the marker
// segments, bitstream_scan.h) and hands libavcodec one picture per packet. Delta pictures
// update only some tiles; the decoder composes them with the previous picture, and every
// completed picture is written whole into the frame buffer, then the frame callback runs once
// for it. An empty, truncated or corrupt payload completes no picture; a delta picture before
// any key picture completes none either. Nothing here ends the process.
//
// The bytes are read through the decoder's CMxPEGStream, which points at the caller's payload
// only during Feed and Prefetch. The prefetch path copies a payload into a buffer of the decoder
// first (Prefetch) and decodes it a picture per call later (ParsePrefetched), so the caller's
// bytes need not outlive Prefetch.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/decode/av_codec_wrapper.h"
#include "engine/decode/mxpeg_stream.h"
#include "engine/decode/mxpeg_tile_reciever.h"

class CMxPEGDecoder : private AvCodecWrapper {
public:
    CMxPEGDecoder();
    virtual ~CMxPEGDecoder();

    // Decodes every whole picture of [data, data + length); returns the pictures completed.
    int Feed(const uint8_t* data, size_t length);
    // Copies the payload into the prefetch buffer, which grows to int(length x 1.2) bytes when it
    // holds fewer than length (it never shrinks); min(length, capacity) bytes are read into it
    // through the stream. Earlier prefetched bytes not parsed yet are dropped. Returns the bytes
    // prefetched (0 for an empty payload, or when memory is short).
    int Prefetch(const uint8_t* data, size_t length);
    // Decodes the next whole picture of the prefetched bytes (the frame callback runs once when
    // it completes) and returns the bytes parsed, through that picture's end; 0 when exactly 2
    // bytes are prefetched or no whole picture is left.
    int ParsePrefetched();
    int GetPrefetchedCount() const { return prefetched_; }
    int GetParsedCount() const { return parsed_; }
    size_t GetPrefetchCapacity() const { return prefetch_.size(); }
    CMxPEGStream& Stream() { return stream_; }
    CMxPEGTileReciever& TileReceiver() { return receiver_; }
    // Whether completed pictures are written into the frame buffer (default true). An owner that
    // converts LastPicture() itself switches it off and saves one conversion per picture; the
    // frame callback then still runs once per picture, but the buffer is not updated.
    void SetFillFrameBuffer(bool fill) { fill_ = fill; }
    // The picture libavcodec completed last, valid during the frame callback.
    const AVFrame* LastPicture() const { return frame_; }

private:
    // One whole picture: decoded, written into the frame buffer, reported. True when completed.
    bool DecodePicture(const uint8_t* data, size_t length);

    CMxPEGStream stream_;
    CMxPEGTileReciever receiver_;
    bool fill_ = true;
    std::vector<uint8_t> prefetch_;
    int prefetched_ = 0;
    int parsed_ = 0;
};

// The free operations around the decoder.
CMxPEGDecoder* CreateMxPEGDecoder();
void SetFrameCallback(CMxPEGDecoder* decoder, MxPEGFrameCallback callback, void* user);
int Feed(CMxPEGDecoder* decoder, const uint8_t* data, size_t length);
int Prefetch(CMxPEGDecoder* decoder, const uint8_t* data, size_t length);
int ParsePrefetched(CMxPEGDecoder* decoder);
void Destroy(CMxPEGDecoder* decoder);
