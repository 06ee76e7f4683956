#pragma once
// Codec code of a stored frame. The numbers are part of the camera index file
// format (the FrameType field of every index entry) and of every decoder
// dispatch, so they must never change.
#include <cstdint>

enum FrameType : int32_t {
    FRAMETYPE_UNKNOWN = 0, // not set; EncodedVideoFrame::DetectType may fill it
    FRAMETYPE_JPEG = 1,    // one baseline JPEG picture
    FRAMETYPE_MPEG4 = 2,   // MPEG-4 Part 2 (ISO/IEC 14496-2)
    FRAMETYPE_H264 = 3,    // H.264, Annex B byte stream
    FRAMETYPE_H263 = 4,    // H.263
    FRAMETYPE_MXPEG = 5,   // MxPEG
    FRAMETYPE_H265 = 6,    // H.265, Annex B byte stream
};

// True for the six codes above that name a codec.
constexpr bool IsKnownFrameType(int32_t type) { return type >= FRAMETYPE_JPEG && type <= FRAMETYPE_H265; }
