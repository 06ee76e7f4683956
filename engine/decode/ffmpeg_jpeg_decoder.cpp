/*
 * Finds a libavcodec decoder by id and opens it through the inherited OpenCodec.
 */
#include "engine/decode/ffmpeg_jpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CFFMPEGJpegDecoder::CFFMPEGJpegDecoder() {
    codecId_ = AV_CODEC_ID_MJPEG;
    Reopen();
}

CFFMPEGJpegDecoder::~CFFMPEGJpegDecoder() { CloseCodec(); }

void CFFMPEGJpegDecoder::SetCodecId(int id) {
    if (id == codecId_)
        return;
    // Stored first because Reopen reads it.
    codecId_ = id;
    Reopen();
}

// An id without a decoder passes null to OpenCodec.
void CFFMPEGJpegDecoder::Reopen() { OpenCodec(avcodec_find_decoder(static_cast<AVCodecID>(codecId_))); }
