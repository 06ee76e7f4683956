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
    std::vector<std::vector<uint8_t>> packets; // one picture each, decode order = display order
    bool Key(size_t index) const { return index % size_t(gop) == 0; }
};

// Writes and cuts a stream of `frames` pictures in `folder`; empty packets on failure.
Stream MakeStream(Codec codec, const std::string& folder, int width, int height, int frames, int gop);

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
