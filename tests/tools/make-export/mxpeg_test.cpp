// The synthetic MxPEG stream: libavcodec's mxpeg decoder (through the ffmpeg command line) must
// reproduce every picture, key pictures from whole JPEGs and delta pictures from the changed
// macroblocks alone.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"
#include "tools/make-export/mxpeg_synthesizer.h"
#include "tools/make-export/test_picture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace make_export;
using testsupport::TempDir;

namespace {

// Peak signal-to-noise ratio in dB, from the mean squared error: an error of 65.025 gives 10 *
// log10(65025 / 65.025) = 30. Equal planes would divide by zero and get 99 instead. The planes
// must not be empty, and b must be at least as long as a.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i)
        error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    error /= double(a.size());
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

// Returns the offset of the first match at or after from, or s.size() if there is none; callers
// have to check for that before they index.
size_t Find(const std::vector<uint8_t>& s, std::initializer_list<uint8_t> what, size_t from = 0) {
    return size_t(std::search(s.begin() + ptrdiff_t(from), s.end(), what.begin(), what.end()) - s.begin());
}

// First compares each decoded picture with a freshly drawn one, then walks the JPEG markers of
// entry 0 to show that the delta pictures really are partial.
TEST(MxpegStream, DecoderReproducesEveryPicture) {
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    CameraOptions camera;
    camera.codec = Codec::MxPeg;
    camera.width = 168; // not a multiple of 16: edge macroblocks are partly outside the picture
    camera.height = 96;
    // Two groups of six give pictures 77 to 88, with key pictures at 77 and 83.
    camera.gop = 6;
    camera.entries = 2;
    camera.firstFrameNumber = 77;
    options.cameras = {camera};
    const Manifest m = WriteExport(options);
    const auto bin = testsupport::ReadFile(m.cameras[0].bin.string());

    const auto decoded = export_test::DecodeWithFfmpeg(m.cameras[0].bin.string(), Codec::MxPeg, camera.width,
                                                       camera.height, "gray", 1);
    ASSERT_EQ(decoded.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        // The chroma planes have half the width and height, hence a quarter of the size. They are
        // drawn because Draw fills all three; the comparison uses luma alone.
        std::vector<uint8_t> y(size_t(camera.width) * camera.height), u(y.size() / 4), v(y.size() / 4);
        TestPicture::Draw(77 + i, camera.width, camera.height, y.data(), camera.width, u.data(),
                          camera.width / 2, v.data(), camera.width / 2);
        // JPEG coding is lossy, so the planes can only be close. The frame number read next tells
        // neighbouring pictures apart, which may look much alike.
        EXPECT_GT(LumaPsnr(decoded[size_t(i)], y), 30.0) << "picture " << i;
        EXPECT_EQ(
            ReadFrameNumberFromLuma(decoded[size_t(i)].data(), camera.width, camera.height, camera.width),
            77 + i);
    }

    // Entry 0: a key picture with its frame header, then delta pictures without one, each carrying an
    // MXM segment for 11 x 6 macroblocks and coding fewer macroblocks than the picture has.
    const ManifestEntry& e = m.cameras[0].entries[0];
    const std::vector<uint8_t> payload(bin.begin() + ptrdiff_t(e.position),
                                       bin.begin() + ptrdiff_t(e.position + e.size));
    std::vector<std::vector<uint8_t>> markers; // per picture, the markers in order
    size_t i = 0;
    std::vector<size_t> sizes;
    // One turn per picture: start marker, segments, end marker. The index i must land exactly on
    // the next start marker, or the two ASSERTs stop the walk.
    while (i + 4 <= payload.size()) {
        ASSERT_EQ(payload[i], 0xFF);
        ASSERT_EQ(payload[i + 1], 0xD8) << "picture " << markers.size();
        const size_t start = i;
        markers.emplace_back();
        i += 2;
        while (i + 4 <= payload.size() && payload[i + 1] != 0xD9) {
            const uint8_t marker = payload[i + 1];
            markers.back().push_back(marker);
            // The big-endian length counts its own two bytes but not the marker, hence the extra
            // 2: a length of 17 moves on by 19.
            i += 2 + (size_t(payload[i + 2]) << 8 | payload[i + 3]);
            // Scan data after 0xDA has no length. A 0xFF within it is followed by a stuffed 0, so
            // the first 0xFF with another byte behind it is the next marker.
            if (marker == 0xDA)
                while (i + 1 < payload.size() && !(payload[i] == 0xFF && payload[i + 1] != 0))
                    ++i;
        }
        i += 2;
        sizes.push_back(i - start);
    }
    ASSERT_EQ(markers.size(), 6u);
    EXPECT_NE(std::find(markers[0].begin(), markers[0].end(), 0xC0), markers[0].end());
    for (size_t p = 1; p < markers.size(); ++p) {
        // 0xC0 is the frame header, which a delta picture lacks, and 0xFE the comment segment that
        // carries its MXM data.
        EXPECT_EQ(std::find(markers[p].begin(), markers[p].end(), 0xC0), markers[p].end()) << "picture " << p;
        EXPECT_NE(std::find(markers[p].begin(), markers[p].end(), 0xFE), markers[p].end()) << "picture " << p;
        EXPECT_EQ(markers[p].back(), 0xDA);
        EXPECT_LT(sizes[p], sizes[0]) << "a delta picture codes only what changed";
    }
    // Starts behind the key picture, so the match lies in a delta picture. Without a match the
    // ASSERT below stops the test before any byte is read.
    const size_t mxm = Find(payload, {'M', 'X', 'M', 0}, sizes[0]);
    ASSERT_LT(mxm + 12, payload.size());
    // The counts are little-endian, unlike the JPEG lengths above. A width of 168 needs 10.5
    // macroblocks, rounded up to 11; 96 needs 6.
    EXPECT_EQ(payload[mxm + 4] | payload[mxm + 5] << 8, 11);
    EXPECT_EQ(payload[mxm + 6] | payload[mxm + 7] << 8, 6);
    int coded = 0;
    for (size_t b = 0; b < 9; ++b) // (66 + 7) / 8 mask bytes
        coded += __builtin_popcount(payload[mxm + 12 + b]);
    EXPECT_GT(coded, 0);
    EXPECT_LT(coded, 66 / 2);
}

// Mask bits run from the highest bit down: macroblock 0 is 0x80 in the first byte, 9 is 0x40 in
// the second and 19 is 0x10 in the third. The 20 bits of 5 x 4 macroblocks take 3 bytes, so the
// segment has 19 bytes, of which the length field counts 17.
TEST(MxpegStream, MxmSegmentLayout) {
    std::vector<bool> coded(20, false);
    coded[0] = coded[9] = coded[19] = true;
    const auto s = MxpegSynthesizer::MxmSegment(5, 4, coded);
    const std::vector<uint8_t> expected = {0xFF, 0xFE, 0, 17, 'M', 'X', 'M',  0,    5,   0,
                                           4,    0,    0, 0,  0,   0,   0x80, 0x40, 0x10};
    EXPECT_EQ(s, expected);
}

} // namespace
