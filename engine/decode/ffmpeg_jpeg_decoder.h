#pragma once
// CFFMPEGJpegDecoder: FFmpeg's MJPEG decoder for JPEG frames (one picture per payload), and
// through AvCodecWrapper::EncodeJpeg the JPEG re-encoder of the provider's transcoder.
//
// The context is opened by the constructor and reopened only when the codec id changes.
// Codec ids are libavcodec's (AV_CODEC_ID_MJPEG by default).
#include "engine/decode/av_codec_wrapper.h"

class CFFMPEGJpegDecoder : public AvCodecWrapper {
public:
    CFFMPEGJpegDecoder();
    virtual ~CFFMPEGJpegDecoder();

    // Nothing when id is the current id; else the context is reopened for id.
    void SetCodecId(int id);
    // Closes and reopens the context for the current id.
    void Reopen();
    int GetCodecId() const { return codecId_; }
};
