#pragma once
// Synthetic MxPEG streams. No MxPEG encoder exists, so the stream is built from Motion JPEG pieces:
// a key picture is a baseline JPEG of the whole picture; a delta picture is a JPEG without frame header
// whose single scan codes only the 16x16 macroblocks that changed since the previous picture, listed in
// an "MXM" comment segment (macroblock columns and rows, then one bit per macroblock in raster order,
// most significant bit first). Decoders copy the other macroblocks from the previous picture.
#include "tools/make-export/payload_encoder.h"

#include <cstdint>
#include <vector>

namespace make_export {

class MxpegSynthesizer {
public:
    // Groups of `camera.gop` pictures: a key picture followed by gop - 1 delta pictures.
    static std::vector<EncodedGroup> Encode(const CameraOptions& camera, int pictureCount);

    // The "MXM" comment segment (marker included) for a picture of mbColumns x mbRows macroblocks.
    static std::vector<uint8_t> MxmSegment(int mbColumns, int mbRows, const std::vector<bool>& coded);
};

} // namespace make_export
