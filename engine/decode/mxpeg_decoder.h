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
#include <cstddef>
#include <cstdint>

#include "engine/decode/av_codec_wrapper.h"
#include "engine/decode/mxpeg_tile_reciever.h"

class CMxPEGDecoder : private AvCodecWrapper {
public:
    CMxPEGDecoder();
    virtual ~CMxPEGDecoder();

    // Decodes every whole picture of [data, data + length); returns the pictures completed.
    int Feed(const uint8_t* data, size_t length);
    CMxPEGTileReciever& TileReceiver() { return receiver_; }
    // Whether completed pictures are written into the frame buffer (default true). An owner that
    // converts LastPicture() itself switches it off and saves one conversion per picture; the
    // frame callback then still runs once per picture, but the buffer is not updated.
    void SetFillFrameBuffer(bool fill) { fill_ = fill; }
    // The picture libavcodec completed last, valid during the frame callback.
    const AVFrame* LastPicture() const { return frame_; }

private:
    CMxPEGTileReciever receiver_;
    bool fill_ = true;
};

// The free operations around the decoder.
CMxPEGDecoder* CreateMxPEGDecoder();
void SetFrameCallback(CMxPEGDecoder* decoder, MxPEGFrameCallback callback, void* user);
int Feed(CMxPEGDecoder* decoder, const uint8_t* data, size_t length);
void Destroy(CMxPEGDecoder* decoder);
