#pragma once
// Turns a camera's synthetic pictures into the payloads of its index entries with libavcodec's
// encoders (MxPEG through MxpegSynthesizer).
#include "tools/make-export/make_export.h"

#include <cstdint>
#include <vector>

namespace make_export {

// One entry's payload: a single JPEG picture, or a closed group of pictures in decode order that starts
// with an intra picture (and, for MPEG-4 Part 2, H.264 and H.265, the stream headers).
struct EncodedGroup {
    std::vector<uint8_t> bytes;
    std::vector<int> pictures; // indexes of the pictures it holds (0 = camera's first), display order
};

class PayloadEncoder {
public:
    // Encodes pictures 0 .. pictureCount - 1 of `camera` (frame number firstFrameNumber + index) and cuts
    // the stream into groups of `camera.gop` pictures (one for JPEG). Throws std::runtime_error when the
    // encoder cannot be opened or does not produce closed groups.
    static std::vector<EncodedGroup> Encode(const CameraOptions& camera, int pictureCount);

    // Cuts `camera.stream` (an H.264 or H.265 elementary stream) into one group per key access unit
    // (IDR; for H.265 any IRAP picture), each with parameter sets in front: its own, or the stream's
    // latest when it carries none. A group's pictures are counted as libavcodec's parser cuts the
    // stream into access units and numbered in decode order from 0 across the groups; every group's
    // pictures are taken to follow the previous group's in display order. Anything before the
    // first key picture is left out.
    // An MPEG-4 Part 2 stream (VOPs as the encoder wrote them, "not coded" placeholders and packed
    // B-VOPs included) is cut into one group per intra VOP, beginning with the headers in front of
    // it (the stream's latest configuration headers when it has none of its own); its pictures are
    // the ones libavcodec's decoder gives for the group on its own, numbered on across the groups.
    static std::vector<EncodedGroup> CutStream(const CameraOptions& camera);

    // Rewrites every Annex B start code of `stream` to `bytes` (3 or 4) bytes.
    static std::vector<uint8_t> RewriteStartCodes(const std::vector<uint8_t>& stream, int bytes);

    // Pictures per entry for `camera`.
    static int PicturesPerEntry(const CameraOptions& camera);
};

} // namespace make_export
