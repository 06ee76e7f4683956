/*
 * Maps a stored frame type to libavcodec's codec id through one switch; an unlisted value yields
 * AV_CODEC_ID_NONE, so a newly added type has no codec until it gets a case.
 */
#include "engine/decode/codec_of_frame_type.h"

#include "engine/database/frame_type.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

int CodecIdOfFrameType(int32_t frameType) {
    switch (frameType) {
    case FRAMETYPE_JPEG:
        return AV_CODEC_ID_MJPEG;
    case FRAMETYPE_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case FRAMETYPE_H264:
        return AV_CODEC_ID_H264;
    case FRAMETYPE_H263:
        return AV_CODEC_ID_H263;
    case FRAMETYPE_MXPEG:
        return AV_CODEC_ID_MXPEG;
    case FRAMETYPE_H265:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_NONE;
    }
}
