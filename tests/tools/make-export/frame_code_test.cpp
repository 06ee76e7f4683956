// The frame code: every picture's number must read back exactly from its luma and from BGR pixels, and
// pictures without a valid code must read as -1 rather than as some other number.
#include "tools/make-export/make_export.h"
#include "tools/make-export/test_picture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using make_export::ReadFrameNumberFromBgr;
using make_export::ReadFrameNumberFromLuma;
using make_export::TestPicture;

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Picture(int w, int h, int64_t number)
        : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {
        TestPicture::Draw(number, w, h, y.data(), w, u.data(), w / 2, v.data(), w / 2);
    }
    // Gray BGR with the luma in all three channels, in rows padded to a larger stride.
    std::vector<uint8_t> Bgr(int stride) const {
        std::vector<uint8_t> bgr(size_t(stride) * height, 0x55);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    bgr[size_t(r) * stride + size_t(x) * 3 + c] = y[size_t(r) * width + x];
        return bgr;
    }
};

TEST(FrameCode, ReadsBackEveryNumberAtEverySize) {
    const int sizes[][2] = {{64, 48}, {128, 96}, {176, 144}, {320, 240}, {352, 288}, {640, 360}, {1280, 720}};
    const int64_t numbers[] = {0, 1, 2, 255, 256, 0x5A5A5A, 0xABCDEF, 300000, (1 << 24) - 1};
    for (const auto& size : sizes)
        for (int64_t number : numbers) {
            const Picture p(size[0], size[1], number);
            EXPECT_EQ(ReadFrameNumberFromLuma(p.y.data(), p.width, p.height, p.width), number)
                << size[0] << "x" << size[1];
            const int stride = p.width * 3 + 13;
            const std::vector<uint8_t> bgr = p.Bgr(stride);
            EXPECT_EQ(ReadFrameNumberFromBgr(bgr.data(), p.width, p.height, stride), number)
                << size[0] << "x" << size[1];
        }
}

TEST(FrameCode, ConsecutivePicturesDifferBelowTheBand) {
    // The content moves, so that encoders see video and a stuck decoder shows.
    const Picture a(320, 240, 10), b(320, 240, 11);
    const size_t band = size_t(320) * (240 * make_export::FrameCode::kBandPercent / 100);
    EXPECT_FALSE(std::equal(a.y.begin() + static_cast<ptrdiff_t>(band), a.y.end(),
                            b.y.begin() + static_cast<ptrdiff_t>(band)));
}

TEST(FrameCode, PicturesWithoutACodeReadAsMinusOne) {
    const int w = 160, h = 120;
    std::vector<uint8_t> black(size_t(w) * h, 16), white(size_t(w) * h, 235), gray(size_t(w) * h, 128);
    EXPECT_EQ(ReadFrameNumberFromLuma(black.data(), w, h, w), -1);
    EXPECT_EQ(ReadFrameNumberFromLuma(white.data(), w, h, w), -1);
    std::mt19937 random(7);
    int falseReads = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> noise(size_t(w) * h);
        for (auto& b : noise)
            b = static_cast<uint8_t>(random());
        falseReads += ReadFrameNumberFromLuma(noise.data(), w, h, w) != -1;
    }
    EXPECT_LE(falseReads, 3); // an 8-bit check lets about 1 in 256 through
    // A picture whose code has one cell flipped.
    Picture p(160, 120, 4242);
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 20; ++x)
            p.y[size_t(r) * w + x] = p.y[size_t(r) * w + x] > 128 ? 16 : 235;
    EXPECT_EQ(ReadFrameNumberFromLuma(p.y.data(), w, h, w), -1);
}

TEST(FrameCode, RefusesBadArguments) {
    const Picture p(64, 48, 3);
    EXPECT_EQ(ReadFrameNumberFromLuma(nullptr, 64, 48, 64), -1);
    EXPECT_EQ(ReadFrameNumberFromLuma(p.y.data(), 64, 48, 32), -1);
    EXPECT_EQ(ReadFrameNumberFromLuma(p.y.data(), 4, 4, 64), -1);
    EXPECT_EQ(ReadFrameNumberFromLuma(p.y.data(), 0, 48, 64), -1);
    EXPECT_EQ(ReadFrameNumberFromBgr(p.y.data(), 64, 16, 64), -1); // stride below width x 3
}

} // namespace
