#include "engine/decode/mxpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/decode/bitstream_scan.h"

CMxPEGDecoder::CMxPEGDecoder() {
    codecId_ = AV_CODEC_ID_MXPEG;
    OpenCodec(avcodec_find_decoder(AV_CODEC_ID_MXPEG));
}

CMxPEGDecoder::~CMxPEGDecoder() { CloseCodec(); }

int CMxPEGDecoder::Feed(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0 || context_ == nullptr)
        return 0;
    int completed = 0;
    size_t from = 0, start = 0, end = 0;
    while (FindJpegPicture(data, length, from, &start, &end)) {
        from = end;
        bool consumed = true;
        if (DecodePacket(data + start, end - start, &consumed) != 1)
            continue;
        if (!receiver_.SetFrameSize(unsigned(frame_->width), unsigned(frame_->height)))
            continue;
        if (fill_ &&
            !converter_.ConvertToRgb32(frame_, receiver_.GetBuffer(), receiver_.GetAlignedWidth() * 4))
            continue;
        receiver_.FrameComplete();
        ++completed;
    }
    return completed;
}

CMxPEGDecoder* CreateMxPEGDecoder() { return new CMxPEGDecoder(); }

void SetFrameCallback(CMxPEGDecoder* decoder, MxPEGFrameCallback callback, void* user) {
    if (decoder)
        decoder->TileReceiver().SetFrameCallback(callback, user);
}

int Feed(CMxPEGDecoder* decoder, const uint8_t* data, size_t length) {
    return decoder ? decoder->Feed(data, length) : 0;
}

void Destroy(CMxPEGDecoder* decoder) { delete decoder; }
