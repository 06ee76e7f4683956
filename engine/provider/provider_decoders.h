#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The decoders a provider's decode dispatch owns: used only by the thread that
// reads the source (the database provider's navigation thread).
#include "engine/database/encoded_video_frame.h"
#include "engine/decode/ffmpeg_jpeg_decoder.h"
#include "engine/decode/mpeg4_decoder.h"
#include "engine/decode/mxpeg_wrapper.h"
#include "engine/decode/umc_h264_wrapper.h"
#include "engine/decode/umc_mpeg4_wrapper.h"

struct ProviderDecoders {
    CMpeg4Decoder h26x;                  // H.264, H.263, H.265
    CFFMPEGJpegDecoder jpeg;             // JPEG frames
    UmcMpeg4Wrapper mpeg4;               // MPEG-4 Part 2
    UmcH264Wrapper h264;                 // H.264 pictures one call at a time (h26x decodes them)
    CFFMPEGJpegDecoder encoder;          // JPEG re-encoding of stored pictures
    std::unique_ptr<MxPegWrapper> mxpeg; // made on the first MxPEG frame
    // The payload of the last H.265 group decoded (entry `keptIndex`), which leads the decoder
    // in to the next group when that one starts at a CRA picture with leading pictures.
    std::vector<uint8_t> kept;
    int32_t keptIndex = -1;
    EncodedVideoFrame before; // the group before as the decoder reads it (kept, or read from the source)
    // The pictures counted in the last streamed group (entry `countedIndex`, `countedLength`
    // bytes): counting one means reading it all, and reverse play reads a group many times.
    int32_t countedIndex = -1;
    uint32_t countedLength = 0;
    int counted = -1;
};
