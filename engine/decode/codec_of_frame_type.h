#pragma once
// The libavcodec decoder of each stored frame type, for callers outside engine/decode that
// configure a decoder wrapper without including libavcodec themselves.
#include <cstdint>

// libavcodec's codec id (an AVCodecID value) of `frameType`; 0 (AV_CODEC_ID_NONE) for a type
// without one.
int CodecIdOfFrameType(int32_t frameType);
