#pragma once
// Small compressed streams of every input subtype, written by the ffmpeg command line (MxPEG by the
// project's export writer), cut into one-picture samples, and the command line's own decode of the
// same bytes to compare against.
#include "platform/dshow/dshow.h"

#include <string>
#include <vector>

namespace filterhost {

enum class Codec { H264, Avc1, H263, Mxpg, Dx50, Mjpg, Hevc };

const char* CodecName(Codec codec);
GUID CodecSubtype(Codec codec);

struct Stream {
    Codec codec;
    std::string path;    // the elementary stream file
    std::string demuxer; // the command line's raw demuxer for it
    int width = 0, height = 0, gop = 1;
    int bframes = 0; // B-pictures between references; above 0 decode order differs from display order
    std::vector<std::vector<uint8_t>> packets; // one picture each, in decode order
    std::vector<bool> keys;                    // the demuxer's key flag of each packet, when it gave them
    bool Key(size_t index) const { return index < keys.size() ? keys[index] : index % size_t(gop) == 0; }
};

// Writes and cuts a stream of `frames` pictures in `folder`; empty packets on failure. `bframes`
// only for H264/avc1 and DX50.
Stream MakeStream(Codec codec, const std::string& folder, int width, int height, int frames, int gop,
                  int bframes = 0);

// The H.264 or H.265 stream with its parameter sets (SPS and PPS, and H.265's VPS) only in its first
// packet, as many sources send them: once, ahead of the first key picture. Its file is written beside
// the original's for the command line. With `everywhere` they go from every packet, and `sets` gets
// the first packet's, start codes kept (what a source puts into its format block instead).
Stream ParameterSetsOnlyAtStart(const Stream& stream, bool everywhere = false,
                                std::vector<uint8_t>* sets = nullptr);

// The command line's decode of the stream into `pixfmt` pictures of `frameBytes` bytes each,
// after the filters `vf` (may be empty).
std::vector<std::vector<uint8_t>> DecodeWithFfmpeg(const Stream& stream, const std::string& pixfmt,
                                                   size_t frameBytes, const std::string& vf = "");

struct RawOutput {
    std::string pixfmt;
    size_t frameBytes;
    std::string vf;
};
// Several decodes in one run of the command line (each run costs far more than the decode).
std::vector<std::vector<std::vector<uint8_t>>> DecodeWithFfmpeg(const Stream& stream,
                                                                const std::vector<RawOutput>& outputs);

} // namespace filterhost
