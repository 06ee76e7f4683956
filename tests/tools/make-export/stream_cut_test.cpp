// Another encoder's MPEG-4 Part 2 stream cut into entries as a camera stores it: each entry starts
// at an intra VOP with the stream's configuration headers in front, decodes on its own with the
// ffmpeg command line to the pictures the manifest lists for it, and the entries together hold
// the pictures that ffprobe finds in the whole stream, timed one after another.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace make_export;
using testsupport::TempDir;

namespace {

struct StreamCase {
    const char* label;
    const char* encode; // output options of the ffmpeg command line
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.label; }

class Mpeg4StreamCutTest : public ::testing::TestWithParam<StreamCase> {};

int FramesOf(const std::string& path) {
    std::string out;
    if (testsupport::Run(
            "ffprobe -v error -f m4v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                testsupport::ShellQuote(path),
            &out) != 0)
        return -1;
    return std::atoi(out.c_str());
}

TEST_P(Mpeg4StreamCutTest, EntriesStartAtIntraVopsAndHoldThePicturesFfmpegShows) {
    TempDir dir;
    const std::string stream = dir.file("stream.m4v");
    std::string out;
    ASSERT_EQ(testsupport::Run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=176x144:rate=25 -t 3 " +
                                   std::string(GetParam().encode) + " -f rawvideo -y " +
                                   testsupport::ShellQuote(stream) + " 2>&1",
                               &out),
              0)
        << out;
    ExportOptions options;
    options.folder = dir.file("db");
    CameraOptions camera;
    camera.codec = Codec::Mpeg4;
    camera.fps = 25;
    camera.stream = stream;
    options.cameras = {camera};
    const Manifest manifest = WriteExport(options);
    const ManifestCamera& written = manifest.cameras.at(0);
    ASSERT_GE(written.entries.size(), 3u);

    const std::vector<uint8_t> bin = testsupport::ReadFile(written.bin.string());
    int pictures = 0;
    int64_t next = written.entries.front().startMs;
    for (const ManifestEntry& entry : written.entries) {
        SCOPED_TRACE("entry " + std::to_string(entry.index));
        const std::vector<uint8_t> payload = export_test::Slice(bin, entry.position, entry.size);
        ASSERT_FALSE(payload.empty());
        // A video object layer header before the first VOP, which is the entry's only intra VOP.
        bool layer = false;
        int vops = 0, intra = 0;
        for (size_t i = 0; i + 4 < payload.size(); ++i) {
            if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1)
                continue;
            const uint8_t type = payload[i + 3];
            if (type >= 0x20 && type <= 0x2F && vops == 0)
                layer = true;
            if (type == 0xB6) {
                const bool isIntra = (payload[i + 4] >> 6) == 0;
                EXPECT_TRUE(vops > 0 || isIntra) << "the first VOP is not intra";
                intra += isIntra;
                ++vops;
            }
        }
        EXPECT_TRUE(layer);
        EXPECT_EQ(intra, 1);
        const std::string path = dir.file("entry" + std::to_string(entry.index) + ".m4v");
        ASSERT_TRUE(testsupport::WriteFile(path, payload));
        EXPECT_EQ(FramesOf(path), static_cast<int>(entry.pictures.size()));
        // Pictures one picture time apart, each entry going on from the one before.
        EXPECT_EQ(entry.startMs, next);
        for (size_t k = 0; k < entry.pictures.size(); ++k)
            EXPECT_EQ(entry.pictures[k].timeMs, entry.startMs + int64_t(k) * 40) << k;
        next = entry.endMs;
        EXPECT_EQ(entry.endMs, entry.startMs + int64_t(entry.pictures.size()) * 40);
        pictures += static_cast<int>(entry.pictures.size());
    }
    EXPECT_EQ(pictures, FramesOf(stream));
}

INSTANTIATE_TEST_SUITE_P(Encoders, Mpeg4StreamCutTest,
                         ::testing::Values(StreamCase{"libxvid, packed B-VOPs with not-coded placeholders",
                                                      "-c:v libxvid -bf 2 -g 25"},
                                           StreamCase{"layer header only in front of the first group",
                                                      "-c:v mpeg4 -g 10 -strict very"}));

} // namespace
