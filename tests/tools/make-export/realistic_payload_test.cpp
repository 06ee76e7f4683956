// Realistic payloads: temporal grain and a camera's constant bit rate. The streams keep their
// frame numbers readable for the ffmpeg command line's decode and come out near the rate asked
// for; the grain has the asked strength and a new pattern in every picture.
#include "tests/tools/make-export/export_test_util.h"
#include "tools/make-export/make_export.h"
#include "tools/make-export/test_picture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace make_export;
using testsupport::TempDir;

namespace {

struct RateCase {
    const char* label;
    Codec codec;
    int kbps;
};

class RealisticPayloadTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RealisticPayloadTest, NearTheRateWithReadableFrameNumbers) {
    const RateCase& c = GetParam();
    TempDir dir;
    ExportOptions options;
    options.folder = dir.path();
    CameraOptions camera;
    camera.codec = c.codec;
    camera.width = 640;
    camera.height = 360;
    camera.fps = 25;
    camera.gop = 25;
    camera.entries = 3;
    camera.grain = 6;
    camera.bitRateKbps = c.kbps;
    camera.encoderThreads = 2;
    options.cameras = {camera};
    const Manifest manifest = WriteExport(options);
    const ManifestCamera& written = manifest.cameras.at(0);

    uint64_t bytes = 0;
    std::vector<int64_t> expected;
    for (const ManifestEntry& entry : written.entries) {
        bytes += entry.size;
        for (const ManifestPicture& p : entry.pictures)
            expected.push_back(p.frameNumber);
    }
    const double kbps = bytes * 8.0 / 3.0 / 1000.0;
    EXPECT_GT(kbps, c.kbps * 0.75) << kbps;
    EXPECT_LT(kbps, c.kbps * 1.25) << kbps;
    EXPECT_EQ(export_test::DecodedFrameNumbers(written.bin.string(), c.codec, 640, 360), expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, RealisticPayloadTest,
                         ::testing::Values(RateCase{"h264_1500", Codec::H264, 1500},
                                           RateCase{"h264_4000", Codec::H264, 4000},
                                           RateCase{"h265_1500", Codec::H265, 1500}),
                         [](const auto& info) { return std::string(info.param.label); });

// Grain of picture `frame` on a mid-grey 256x64 luma plane, as differences from the grey.
std::vector<int> Grain(int64_t frame, int sigma) {
    const int w = 256, h = 64;
    std::vector<uint8_t> y(size_t(w) * h, 128), u(size_t(w / 2) * (h / 2), 128), v = u;
    TestPicture::AddGrain(frame, sigma, w, h, y.data(), w, u.data(), w / 2, v.data(), w / 2);
    std::vector<int> d;
    for (uint8_t s : y)
        d.push_back(int(s) - 128);
    return d;
}

double Correlation(const std::vector<int>& a, const std::vector<int>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(GrainTest, StrengthAsAskedAndNewInEveryPictureAndRow) {
    for (int sigma : {3, 6, 12}) {
        const std::vector<int> g = Grain(7, sigma);
        double sum = 0;
        for (int d : g)
            sum += double(d) * d;
        EXPECT_NEAR(std::sqrt(sum / g.size()), sigma, sigma * 0.15) << sigma;
    }
    const std::vector<int> a = Grain(7, 6), b = Grain(8, 6);
    EXPECT_LT(std::fabs(Correlation(a, b)), 0.05); // the next picture: a new pattern
    // Rows of one picture: no row repeats its neighbour, shifted or not.
    const std::vector<int> row0(a.begin(), a.begin() + 256), row1(a.begin() + 256, a.begin() + 512);
    EXPECT_LT(std::fabs(Correlation(row0, row1)), 0.2);
    EXPECT_EQ(Grain(7, 0), std::vector<int>(a.size(), 0));
}

TEST(GrainTest, RefusesRatesItCannotKeepAndAbsurdSettings) {
    TempDir dir;
    auto attempt = [&](auto change) {
        ExportOptions options;
        options.folder = dir.path();
        CameraOptions camera;
        camera.width = 64;
        camera.height = 48;
        camera.entries = 1;
        change(camera);
        options.cameras = {camera};
        EXPECT_THROW(WriteExport(options), std::runtime_error);
    };
    attempt([](CameraOptions& c) {
        c.codec = Codec::Mpeg4;
        c.bitRateKbps = 1000;
    });
    attempt([](CameraOptions& c) { c.bitRateKbps = -1; });
    attempt([](CameraOptions& c) { c.grain = 65; });
    attempt([](CameraOptions& c) { c.encoderThreads = 0; });
}

} // namespace
