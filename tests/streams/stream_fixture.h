#pragma once
// Real encoders' elementary streams wrapped into one-camera exports (one entry per key access
// unit, parameter sets in front, pictures at 25 per second), and the ffmpeg command line's
// decode of the same stream as the reference picture by picture.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

namespace streamtest {

constexpr int kFps = 25;
constexpr int64_t kPictureMs = 1000 / kFps;
constexpr int64_t kStartMs = 1700000000000;

// The folder of the streams: $VISTRANA_STREAMS_DIR, else the build's setting (beside the
// checkout), else /work/shared/streams. Empty when none of them exists; *tried names them.
std::string StreamsDir(std::string* tried);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes; // planar 4:2:0 (Y, Cb, Cr) or packed B, G, R
};

// Every picture of the stream in display order as the ffmpeg command line decodes it (each at
// its own size, none dropped or repeated; pixFmt "yuv420p", "bgr24" or "bgra"). With scaleWidth > 0 every
// picture is cut to whole multiples of 8 from its top left corner and scaled to scaleWidth x
// scaleHeight, as the AVI export draws it. Empty with *error on failure.
std::vector<Picture> FfmpegPictures(const std::string& stream, const std::string& pixFmt, std::string* error,
                                    int scaleWidth = 0, int scaleHeight = 0);

// Writes dir/<name> with the ffmpeg command line: four seconds of its test source at 320x240 and 25
// pictures per second, encoded with `outputOptions` (encoder and muxer). Empty with *error on
// failure.
std::string EncodeStream(const testsupport::TempDir& dir, const std::string& name,
                         const std::string& outputOptions, std::string* error);

// Writes the one-camera export of the stream into dir/db.
make_export::Manifest WrapStream(const testsupport::TempDir& dir, const std::string& stream,
                                 make_export::Codec codec);

// Display position of a picture that starts at `startMs`; -1 when it is not on the 25/s grid.
inline int64_t PositionOf(int64_t startMs) {
    const int64_t d = startMs - kStartMs;
    return d >= 0 && d % kPictureMs == 0 ? d / kPictureMs : -1;
}

// Mean absolute difference of two equally sized pictures (a large value when the sizes differ).
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace streamtest
