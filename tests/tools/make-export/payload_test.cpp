// Every codec's payloads: each entry decodes on its own with the ffmpeg command line, its pictures
// show the frame numbers that the manifest lists for it, in order, also after scaling to BGR; groups
// start with their stream headers and keep the requested start-code length.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"

#include <gtest/gtest.h>

using namespace make_export;
using export_test::DecodedFrameNumbers;
using export_test::ManifestFrameNumbers;
using testsupport::TempDir;

namespace {

// One codec setup; the label names the test case and is printed when it fails, so it may hold only
// letters, digits and underscores.
struct CodecCase {
    const char* label;
    Codec codec;
    int width, height, gop, bFrames, startCodeBytes;
};

std::ostream& operator<<(std::ostream& out, const CodecCase& c) { return out << c.label; }

class PayloadTest : public ::testing::TestWithParam<CodecCase> {};

// Start codes of an Annex B stream: the length (3 or 4) of each.
std::vector<int> StartCodeLengths(const std::vector<uint8_t>& s) {
    // Scans for 0, 0, 1. The bound is written as i + 2 < size because size - 2 would wrap around
    // for inputs shorter than two bytes.
    std::vector<int> lengths;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero just before the match makes it the long form: in 0 0 0 1 the match is at i =
            // 1 and counts as 4.
            lengths.push_back(i > 0 && s[i - 1] == 0 ? 4 : 3);
            // Together with the loop's own step this moves past the three bytes just matched.
            i += 2;
        }
    return lengths;
}

// Cuts each entry out of the payload file and decodes it alone, so a picture that refers to an
// earlier entry would show up. The frame numbers are collected on the way and compared once more
// with a decode of the whole file.
TEST_P(PayloadTest, EveryEntryDecodesToItsManifestFrames) {
    const CodecCase& c = GetParam();
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    CameraOptions camera;
    camera.codec = c.codec;
    camera.width = c.width;
    camera.height = c.height;
    camera.gop = c.gop;
    camera.bFrames = c.bFrames;
    camera.startCodeBytes = c.startCodeBytes;
    camera.entries = 3;
    // Starting at 1000 rather than 0 shows that the numbers follow the option. With a gop of 5,
    // the three entries hold 1000 to 1004, 1005 to 1009 and 1010 to 1014.
    camera.firstFrameNumber = 1000;
    options.cameras = {camera};
    const Manifest manifest = WriteExport(options);
    const ManifestCamera& written = manifest.cameras.at(0);
    ASSERT_EQ(written.entries.size(), 3u);

    const std::vector<uint8_t> bin = testsupport::ReadFile(written.bin.string());
    std::vector<int64_t> all;
    for (const ManifestEntry& entry : written.entries) {
        SCOPED_TRACE("entry " + std::to_string(entry.index));
        const std::vector<uint8_t> payload = export_test::Slice(bin, entry.position, entry.size);
        ASSERT_FALSE(payload.empty());
        // The name has no extension to go by, so the ffprobe call names the demuxer with -f.
        const std::string path = dir.file("entry" + std::to_string(entry.index));
        ASSERT_TRUE(testsupport::WriteFile(path, payload));

        // ffprobe finds the codec and every picture of the entry.
        std::string probe;
        // With -count_frames ffprobe decodes the stream and counts what comes out, instead of
        // trusting a number in a header.
        ASSERT_EQ(
            testsupport::Run("ffprobe -v error -f " + std::string(export_test::Demuxer(c.codec)) +
                                 " -count_frames -show_entries stream=codec_name,nb_read_frames,width,height"
                                 " -of default=nw=1 " +
                                 testsupport::ShellQuote(export_test::CommandLineInput(path, c.codec)),
                             &probe),
            0);
        EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(entry.pictures.size())), std::string::npos)
            << probe;
        EXPECT_NE(probe.find("width=" + std::to_string(c.width)), std::string::npos) << probe;

        EXPECT_EQ(DecodedFrameNumbers(path, c.codec, c.width, c.height), ManifestFrameNumbers(entry));
        const std::vector<int64_t> expected = ManifestFrameNumbers(entry);
        all.insert(all.end(), expected.begin(), expected.end());

        EXPECT_TRUE(entry.key);
        ASSERT_FALSE(entry.pictures.empty());
        // Index and pictures must agree on time: an entry starts with its first picture.
        EXPECT_EQ(entry.pictures.front().timeMs, entry.startMs);
        switch (c.codec) {
        case Codec::Mpeg4: // visual object sequence start code in front
            EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 4),
                      (std::vector<uint8_t>{0, 0, 1, 0xB0}));
            break;
        case Codec::H264:
        case Codec::H265: {
            // The NAL header follows the start code directly, so the start-code length is also its
            // offset.
            const size_t nal = size_t(c.startCodeBytes);
            // H.264 keeps the type in the low five bits, H.265 in the six bits above the lowest:
            // 0x67 gives 7, and 0x40 gives 32.
            const int type = c.codec == Codec::H264 ? payload[nal] & 0x1F : (payload[nal] >> 1) & 0x3F;
            EXPECT_EQ(type, c.codec == Codec::H264 ? 7 : 32); // SPS / VPS first
            // Looks at all start codes of the entry, since a stream may mix both lengths and the
            // first one would not tell.
            for (int length : StartCodeLengths(payload))
                ASSERT_EQ(length, c.startCodeBytes);
            break;
        }
        case Codec::H263: // picture start code
            EXPECT_EQ(payload[0], 0);
            EXPECT_EQ(payload[1], 0);
            // The H.263 start code has 22 bits, so in the third byte the upper six count; the mask
            // drops the two bits that belong to the next field.
            EXPECT_EQ(payload[2] & 0xFC, 0x80);
            break;
        // Jpeg and MxPeg entries both begin with the JPEG start-of-image marker.
        default:
            EXPECT_EQ(payload[0], 0xFF);
            EXPECT_EQ(payload[1], 0xD8);
        }
    }
    // The whole payload file, scaled to another size and read from 24-bit BGR.
    const int w = c.width * 3 / 2 / 2 * 2, h = c.height * 3 / 2 / 2 * 2;
    std::vector<int64_t> scaled;
    // Reading the file in one go also shows that the groups follow each other cleanly. A BGR row
    // is w * 3 bytes without padding.
    for (const auto& picture : export_test::DecodeWithFfmpeg(written.bin.string(), c.codec, w, h, "bgr24", 3))
        scaled.push_back(ReadFrameNumberFromBgr(picture.data(), w, h, w * 3));
    EXPECT_EQ(scaled, all);
}

// The cases with B pictures use longer groups. H.263 has its own picture size because it allows
// just a few fixed ones. The two cases with 3-byte start codes cover the length that the others
// leave out.
INSTANTIATE_TEST_SUITE_P(Codecs, PayloadTest,
                         ::testing::Values(CodecCase{"jpeg", Codec::Jpeg, 64, 48, 1, 0, 4},
                                           CodecCase{"mpeg4", Codec::Mpeg4, 64, 48, 5, 0, 4},
                                           CodecCase{"mpeg4_bframes", Codec::Mpeg4, 96, 64, 8, 2, 4},
                                           CodecCase{"h264", Codec::H264, 64, 48, 5, 0, 4},
                                           CodecCase{"h264_bframes_3byte", Codec::H264, 96, 64, 8, 2, 3},
                                           CodecCase{"h263", Codec::H263, 176, 144, 4, 0, 4},
                                           CodecCase{"h265", Codec::H265, 64, 48, 5, 0, 4},
                                           CodecCase{"h265_bframes_3byte", Codec::H265, 96, 64, 8, 3, 3},
                                           CodecCase{"mxpeg", Codec::MxPeg, 64, 48, 4, 0, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

// Each attempt starts from a fresh small camera and changes what should be refused. EXPECT_THROW
// does not end the test, so one missing refusal does not hide the next.
TEST(PayloadOptions, RefusesWhatTheCodecsCannotDo) {
    TempDir dir;
    auto attempt = [&](auto change) {
        ExportOptions options;
        options.folder = dir.path();
        CameraOptions camera;
        camera.width = 64;
        camera.height = 48;
        camera.entries = 2;
        change(camera);
        options.cameras = {camera};
        EXPECT_THROW(WriteExport(options), std::runtime_error);
    };
    attempt([](CameraOptions& c) { c.codec = Codec::H263; }); // 64x48 is no H.263 size
    // JPEG pictures stand alone, so there is nothing for a B picture to refer to.
    attempt([](CameraOptions& c) {
        c.codec = Codec::Jpeg;
        c.bFrames = 1;
    });
    attempt([](CameraOptions& c) { c.startCodeBytes = 5; });
    // An odd width cannot be halved for the chroma planes.
    attempt([](CameraOptions& c) { c.width = 63; });
    attempt([](CameraOptions& c) { c.gop = 0; });
    // The picture times step by the frame interval, which a rate of 0 does not give.
    attempt([](CameraOptions& c) { c.fps = 0; });
}

} // namespace
