// Conversions of DecodedVideoFrame checked against the ffmpeg command line's conversion of the
// same planes, odd sizes included, and the geometric operations against their definitions.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decode/decoded_video_frame.h"
#include "tests/engine/decode/picture_test_util.h"
#include "tests/support/test_support.h"

using picturetest::MakePicture;
using testsupport::Run;
using testsupport::ShellQuote;

namespace {

// The ffmpeg command line's conversion of `raw` (pixFmt, w x h) to `outFmt` with its default
// flags, or in its accurate mode (as NV12 pictures are converted).
std::vector<uint8_t> FfmpegConvert(const std::vector<uint8_t>& raw, const std::string& pixFmt, uint32_t w,
                                   uint32_t h, const std::string& outFmt, bool accurate = false) {
    testsupport::TempDir dir;
    const std::string in = dir.file("in.raw"), out = dir.file("out.raw");
    EXPECT_TRUE(testsupport::WriteFile(in, raw));
    const std::string cmd = "ffmpeg -v error -nostdin -f rawvideo -pix_fmt " + pixFmt + " -s " +
                            std::to_string(w) + "x" + std::to_string(h) + " -i " + ShellQuote(in) +
                            (accurate ? " -sws_flags bicubic+accurate_rnd+full_chroma_int" : "") +
                            " -f rawvideo -pix_fmt " + outFmt + " -y " + ShellQuote(out);
    EXPECT_EQ(Run(cmd), 0) << cmd;
    return testsupport::ReadFile(out);
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// A buffer of exactly n bytes, followed by `guard` bytes of a known value and then an
// inaccessible page: a write past the n bytes shows in the guard bytes, and one past them (or a
// read past the n bytes when there are none) faults, also from code the sanitizers do not
// instrument (libswscale's assembly).
class GuardedBuffer {
public:
    static constexpr uint8_t kFill = 0xA5;
    explicit GuardedBuffer(size_t n, size_t guard = 0) : n_(n), guard_(guard) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        span_ = (n + guard + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page_, page_, PROT_NONE);
        std::memset(data(), kFill, n + guard);
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    uint8_t* data() const { return base_ + span_ - page_ - guard_ - n_; }
    std::vector<uint8_t> bytes() const { return {data(), data() + n_}; }
    // How far past the n bytes something was written (0: nothing).
    size_t WrittenPast() const {
        for (size_t i = guard_; i > 0; --i)
            if (data()[n_ + i - 1] != kFill)
                return i;
        return 0;
    }
    bool Untouched() const {
        return WrittenPast() == 0 && std::all_of(data(), data() + n_, [](uint8_t b) { return b == kFill; });
    }

private:
    size_t n_, guard_, page_, span_;
    uint8_t* base_;
};

struct ConvertCase {
    uint32_t w, h;
    int format;
    int layout;
};

std::string CaseName(const testing::TestParamInfo<ConvertCase>& info) {
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) + "_f" +
           std::to_string(info.param.format) + "_l" + std::to_string(info.param.layout);
}

class ToBgrVsFfmpeg : public testing::TestWithParam<ConvertCase> {};

TEST_P(ToBgrVsFfmpeg, WholePictureMatchesWithinTwo) {
    const ConvertCase c = GetParam();
    auto f = MakePicture(c.w, c.h, c.format, c.layout);
    std::string pixFmt;
    const auto expected = FfmpegConvert(picturetest::RawForFfmpeg(*f, &pixFmt), pixFmt, c.w, c.h, "bgr24",
                                        c.format == FRAME_FORMAT_NV12);
    GuardedBuffer out(size_t(c.w) * c.h * 3);
    ASSERT_TRUE(f->ToBGR(out.data()));
    EXPECT_LE(MaxDiff(out.bytes(), expected), 2);

    if (c.format == FRAME_FORMAT_I420 || c.format == FRAME_FORMAT_NV12) {
        const auto rgba = FfmpegConvert(picturetest::RawForFfmpeg(*f, &pixFmt), pixFmt, c.w, c.h, "rgba",
                                        c.format == FRAME_FORMAT_NV12);
        GuardedBuffer out32(size_t(c.w) * c.h * 4);
        ASSERT_TRUE(f->ToRGB32(out32.data()));
        EXPECT_LE(MaxDiff(out32.bytes(), rgba), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ToBgrVsFfmpeg,
    testing::Values(ConvertCase{64, 48, FRAME_FORMAT_I420, 0}, ConvertCase{64, 48, FRAME_FORMAT_I420, 12},
                    ConvertCase{63, 47, FRAME_FORMAT_I420, 0}, ConvertCase{5, 3, FRAME_FORMAT_I420, 12},
                    ConvertCase{64, 48, FRAME_FORMAT_NV12, 0}, ConvertCase{35, 17, FRAME_FORMAT_NV12, 0},
                    ConvertCase{33, 17, FRAME_FORMAT_RGB32, 0}, ConvertCase{33, 17, FRAME_FORMAT_BGR32, 0},
                    ConvertCase{31, 9, FRAME_FORMAT_BGR24, 0}),
    CaseName);

// The ffmpeg command line's conversions of several pictures of one pixel format and height in
// one run: result[i][o] is picture i (raws[i], widths[i] x h) converted to outFmts[o].
std::vector<std::vector<std::vector<uint8_t>>>
FfmpegConvertEach(const std::vector<std::vector<uint8_t>>& raws, const std::string& pixFmt,
                  const std::vector<uint32_t>& widths, uint32_t h, const std::vector<std::string>& outFmts,
                  bool accurate) {
    testsupport::TempDir dir;
    auto out = [&](size_t i, size_t o) {
        return dir.file("out" + std::to_string(i) + "_" + std::to_string(o));
    };
    // One thread per stream: threads for tens of tiny streams cost more than the conversions.
    std::string cmd = "ffmpeg -v error -nostdin -filter_threads 1";
    for (size_t i = 0; i < raws.size(); ++i) {
        const std::string in = dir.file("in" + std::to_string(i) + ".raw");
        EXPECT_TRUE(testsupport::WriteFile(in, raws[i]));
        cmd += " -threads 1 -f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(widths[i]) + "x" +
               std::to_string(h) + " -i " + ShellQuote(in);
    }
    for (size_t i = 0; i < raws.size(); ++i)
        for (size_t o = 0; o < outFmts.size(); ++o)
            cmd += std::string(accurate ? " -sws_flags bicubic+accurate_rnd+full_chroma_int" : "") +
                   " -threads 1 -map " + std::to_string(i) + ":v -f rawvideo -pix_fmt " + outFmts[o] +
                   " -y " + ShellQuote(out(i, o));
    EXPECT_EQ(Run(cmd), 0) << cmd;
    std::vector<std::vector<std::vector<uint8_t>>> result(raws.size());
    for (size_t i = 0; i < raws.size(); ++i)
        for (size_t o = 0; o < outFmts.size(); ++o)
            result[i].push_back(testsupport::ReadFile(out(i, o)));
    return result;
}

// A w x h picture of 3-byte pixels with region r magnified to the whole picture: output (x, y)
// shows (r.left + x * r.Width() / w, r.top + y * r.Height() / h).
std::vector<uint8_t> Magnified(const std::vector<uint8_t>& whole, uint32_t w, uint32_t h,
                               const FrameRect& r) {
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t sx = r.left + size_t(x) * r.Width() / w, sy = r.top + size_t(y) * r.Height() / h;
            std::memcpy(&out[(size_t(y) * w + x) * 3], &whole[(sy * w + sx) * 3], 3);
        }
    return out;
}

struct NarrowCase {
    int format;
    int layout;
    uint32_t h;
};

std::string NarrowName(const testing::TestParamInfo<NarrowCase>& info) {
    return "f" + std::to_string(info.param.format) + "_l" + std::to_string(info.param.layout) + "_h" +
           std::to_string(info.param.h);
}

class NarrowPictureConvert : public testing::TestWithParam<NarrowCase> {};

// Every conversion into a caller's buffer at widths of 1 to 17 pixels (and at wider ones that are
// not, or are, whole blocks of 16 pixels: libswscale's vectorised writers fill such blocks)
// writes the picture into exactly the caller's width x height pixels: nothing past them, and every
// pixel as the ffmpeg command line converts it.
TEST_P(NarrowPictureConvert, EveryEntryPointWritesThePictureAndNothingPastIt) {
    const NarrowCase c = GetParam();
    const bool planar = c.format == FRAME_FORMAT_I420 || c.format == FRAME_FORMAT_NV12;
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 17; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {24, 33, 48});
    std::vector<picturetest::Frame> pictures;
    std::vector<std::vector<uint8_t>> raws;
    std::string pixFmt;
    for (uint32_t w : widths) {
        pictures.push_back(MakePicture(w, c.h, c.format, c.layout));
        raws.push_back(picturetest::RawForFfmpeg(*pictures.back(), &pixFmt));
    }
    // ffmpeg's pictures: 24-bit, 32-bit (planar sources) and I420 (32-bit sources).
    enum { kBgr, kRgba, kYuv };
    const auto refs = FfmpegConvertEach(raws, pixFmt, widths, c.h, {"bgr24", "rgba", "yuv420p"},
                                        c.format == FRAME_FORMAT_NV12);

    constexpr size_t kGuard = 64; // more than a block of 16 pixels of 3 bytes
    for (size_t i = 0; i < widths.size(); ++i) {
        const uint32_t w = widths[i], h = c.h;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const DecodedVideoFrame& f = *pictures[i];
        const std::vector<uint8_t>& bgr = refs[i][kBgr];
        ASSERT_EQ(bgr.size(), size_t(w) * h * 3);
        {
            GuardedBuffer out(size_t(w) * h * 3, kGuard);
            ASSERT_TRUE(f.ToBGR(out.data()));
            EXPECT_EQ(out.WrittenPast(), 0u);
            EXPECT_LE(MaxDiff(out.bytes(), bgr), 2);
        }
        // Regions: the whole picture, and the lower right quarter magnified. 24-bit and NV12
        // pictures show the whole picture in ToBGR; ToBGRRegionScaled magnifies 24-bit ones only.
        const FrameRect regions[] = {{0, 0, int(w), int(h)}, {int(w / 2), int(h / 2), int(w), int(h)}};
        for (const FrameRect& r : regions) {
            SCOPED_TRACE("region " + std::to_string(r.left) + "," + std::to_string(r.top));
            const bool ignored = c.format == FRAME_FORMAT_BGR24 || c.format == FRAME_FORMAT_NV12;
            GuardedBuffer out(size_t(w) * h * 3, kGuard);
            ASSERT_TRUE(f.ToBGR(out.data(), r));
            EXPECT_EQ(out.WrittenPast(), 0u);
            EXPECT_LE(MaxDiff(out.bytes(), ignored ? bgr : Magnified(bgr, w, h, r)), 2);
            GuardedBuffer scaled(size_t(w) * h * 3, kGuard);
            if (c.format == FRAME_FORMAT_BGR24) {
                ASSERT_TRUE(f.ToBGRRegionScaled(scaled.data(), r));
                EXPECT_EQ(scaled.WrittenPast(), 0u);
                EXPECT_EQ(scaled.bytes(), Magnified(bgr, w, h, r));
            } else {
                EXPECT_FALSE(f.ToBGRRegionScaled(scaled.data(), r));
                EXPECT_TRUE(scaled.Untouched());
            }
        }
        GuardedBuffer rgba(size_t(w) * h * 4, kGuard);
        if (planar) {
            ASSERT_TRUE(f.ToRGB32(rgba.data()));
            EXPECT_EQ(rgba.WrittenPast(), 0u);
            EXPECT_LE(MaxDiff(rgba.bytes(), refs[i][kRgba]), 2);
        } else {
            EXPECT_FALSE(f.ToRGB32(rgba.data()));
            EXPECT_TRUE(rgba.Untouched());
        }
        if (c.format == FRAME_FORMAT_RGB32) {
            // In place to I420: luma whole, chroma (w/2) x (h/2) against the top left of ffmpeg's
            // rounded-up planes.
            auto copy = MakePicture(w, h, c.format, c.layout);
            ASSERT_EQ(copy->ConvertRGB32ToI420(), DecodedVideoFrame::kOk);
            const std::vector<uint8_t>& yuv = refs[i][kYuv];
            const uint32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
            ASSERT_EQ(yuv.size(), size_t(w) * h + 2 * size_t(pw) * ph);
            EXPECT_LE(MaxDiff({copy->GetPlane0(), copy->GetPlane0() + size_t(w) * h},
                              {yuv.begin(), yuv.begin() + ptrdiff_t(w) * h}),
                      2);
            int worst = 0;
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w / 2; ++x) {
                    const int u = yuv[size_t(w) * h + y * pw + x],
                              v = yuv[size_t(w) * h + pw * ph + y * pw + x];
                    worst = std::max({worst, std::abs(copy->GetPlane2Data()[y * (w / 2) + x] - u),
                                      std::abs(copy->GetPlane1Data()[y * (w / 2) + x] - v)});
                }
            EXPECT_LE(worst, 2);
        }
    }
}

// Every source kind at heights of one row, an even and an odd number of rows (libswscale takes
// different paths for even and odd heights).
INSTANTIATE_TEST_SUITE_P(Sources, NarrowPictureConvert, testing::ValuesIn([] {
                             std::vector<NarrowCase> cases;
                             for (auto [format, layout] : {std::pair{int(FRAME_FORMAT_I420), 0},
                                                           {int(FRAME_FORMAT_I420), 12},
                                                           {int(FRAME_FORMAT_NV12), 0},
                                                           {int(FRAME_FORMAT_RGB32), 0},
                                                           {int(FRAME_FORMAT_BGR32), 0},
                                                           {int(FRAME_FORMAT_BGR24), 0}})
                                 for (uint32_t h : {1u, 2u, 5u, 8u})
                                     cases.push_back({format, layout, h});
                             return cases;
                         }()),
                         NarrowName);

TEST(PictureConvert, Rgb32ToI420MatchesFfmpegAndRoundTrips) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 48}, {33, 17}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto f = MakePicture(w, h, FRAME_FORMAT_RGB32);
        std::string pixFmt;
        const auto expected = FfmpegConvert(picturetest::RawForFfmpeg(*f, &pixFmt), pixFmt, w, h, "yuv420p");
        ASSERT_EQ(f->ConvertRGB32ToI420(), DecodedVideoFrame::kOk);
        ASSERT_EQ(f->GetFormat(), FRAME_FORMAT_I420);
        ASSERT_EQ(f->GetPlane1Size(), (w / 2) * (h / 2));
        // Luma whole; chroma planes (w/2) x (h/2) against the top-left of ffmpeg's ceil-sized ones.
        std::vector<uint8_t> y(f->GetPlane0(), f->GetPlane0() + w * h);
        EXPECT_LE(MaxDiff(y, {expected.begin(), expected.begin() + w * h}), 2);
        const uint32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
        int worst = 0;
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t c = 0; c < w / 2; ++c) {
                const int u = expected[w * h + r * pw + c], v = expected[w * h + pw * ph + r * pw + c];
                worst = std::max({worst, std::abs(f->GetPlane2Data()[r * (w / 2) + c] - u),
                                  std::abs(f->GetPlane1Data()[r * (w / 2) + c] - v)});
            }
        EXPECT_LE(worst, 2);
    }
    // Pure red in BT.601 limited range.
    auto red = picturetest::Own(new DecodedVideoFrame());
    red->SetFormat(4, 2, FRAME_FORMAT_RGB32);
    uint8_t* p = nullptr;
    red->GetBuffer32(&p);
    for (int i = 0; i < 8; ++i)
        std::memcpy(p + 4 * i, "\xff\x00\x00\xff", 4);
    ASSERT_EQ(red->ConvertRGB32ToI420(), DecodedVideoFrame::kOk);
    EXPECT_NEAR(red->GetPlane0()[0], 81, 1);
    EXPECT_NEAR(red->GetPlane2Data()[0], 90, 1);  // Cb
    EXPECT_NEAR(red->GetPlane1Data()[0], 240, 1); // Cr
    uint8_t bgr[4 * 2 * 3];
    ASSERT_TRUE(red->ToBGR(bgr));
    EXPECT_NEAR(bgr[0], 0, 2);
    EXPECT_NEAR(bgr[1], 0, 2);
    EXPECT_NEAR(bgr[2], 255, 2);
}

TEST(PictureConvert, RefusesWhatItCannotConvert) {
    uint8_t out[64 * 48 * 4];
    std::memset(out, 0xAB, sizeof out);
    // Formats without a converter, an empty picture, and planes smaller than the size claims.
    auto f16 = MakePicture(8, 8, FRAME_FORMAT_BGR24);
    f16->SetFormat(8, 8, FRAME_FORMAT_16BPP);
    EXPECT_FALSE(f16->ToBGR(out));
    f16->SetFormat(8, 8, FRAME_FORMAT_YUV_FULL);
    EXPECT_FALSE(f16->ToBGR(out));
    auto empty = picturetest::Own(new DecodedVideoFrame());
    EXPECT_FALSE(empty->ToBGR(out));
    auto small = MakePicture(8, 8, FRAME_FORMAT_I420);
    small->SetFormat(64, 48, FRAME_FORMAT_I420); // planes still 8x8
    EXPECT_FALSE(small->ToBGR(out));
    EXPECT_FALSE(small->ToRGB32(out));
    auto bgr = MakePicture(8, 8, FRAME_FORMAT_BGR24);
    EXPECT_FALSE(bgr->ToRGB32(out));
    EXPECT_FALSE(bgr->ToBGR(out, FrameRect{3, 3, 3, 5})); // empty region
    EXPECT_EQ(small->ConvertRGB32ToI420(), DecodedVideoFrame::kInvalidArg);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xAB);
}

TEST(PictureConvert, RegionMagnifiesNearestAndClamps) {
    for (int format : {FRAME_FORMAT_RGB32, FRAME_FORMAT_BGR32, FRAME_FORMAT_I420}) {
        SCOPED_TRACE(format);
        const uint32_t w = 64, h = 48;
        auto f = MakePicture(w, h, format);
        std::vector<uint8_t> whole(w * h * 3), zoomed(w * h * 3), clamped(w * h * 3);
        ASSERT_TRUE(f->ToBGR(whole.data()));
        // Whole-picture region maps 1:1.
        ASSERT_TRUE(f->ToBGR(zoomed.data(), FrameRect{0, 0, int(w), int(h)}));
        EXPECT_EQ(zoomed, whole);
        // The bottom-right quarter doubled: output (x, y) shows source (32 + x/2, 24 + y/2).
        ASSERT_TRUE(f->ToBGR(zoomed.data(), FrameRect{32, 24, 64, 48}));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(
                    std::memcmp(&zoomed[(y * w + x) * 3], &whole[((24 + y / 2) * w + 32 + x / 2) * 3], 3), 0)
                    << x << "," << y;
        // A region reaching past the picture is clamped to it.
        ASSERT_TRUE(f->ToBGR(clamped.data(), FrameRect{32, 24, 500, 900}));
        EXPECT_EQ(clamped, zoomed);
    }
    // 24-bit pictures ignore the region in ToBGR, ToBGRRegionScaled magnifies them.
    auto bgr = MakePicture(64, 48, FRAME_FORMAT_BGR24);
    std::vector<uint8_t> a(64 * 48 * 3), b(64 * 48 * 3), c(64 * 48 * 3);
    ASSERT_TRUE(bgr->ToBGR(a.data(), FrameRect{32, 24, 64, 48}));
    EXPECT_EQ(std::memcmp(a.data(), bgr->GetPlane0(), a.size()), 0);
    ASSERT_TRUE(bgr->ToBGRRegionScaled(b.data(), FrameRect{0, 0, 64, 48}));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(bgr->ToBGRRegionScaled(c.data(), FrameRect{32, 24, 64, 48}));
    EXPECT_EQ(std::memcmp(&c[(47 * 64 + 63) * 3], bgr->GetPlane0() + (47 * 64 + 63) * 3, 3), 0);
    EXPECT_EQ(std::memcmp(&c[0], bgr->GetPlane0() + (24 * 64 + 32) * 3, 3), 0);
}

// The planes of a picture as one byte string per plane, each as samples of `bytes` bytes.
struct Samples {
    std::vector<std::vector<uint8_t>> planes; // packed pixels / luma / chroma samples
    std::vector<uint32_t> sampleBytes;
};

Samples SamplesOf(const DecodedVideoFrame& f) {
    const uint32_t w = f.GetWidth(), h = f.GetHeight();
    Samples s;
    auto add = [&](const uint8_t* p, size_t n, uint32_t bytes) {
        s.planes.emplace_back(p, p + n);
        s.sampleBytes.push_back(bytes);
    };
    switch (f.GetFormat()) {
    case FRAME_FORMAT_BGR24:
        add(f.GetPlane0(), size_t(w) * h * 3, 3);
        break;
    case FRAME_FORMAT_RGB32:
    case FRAME_FORMAT_BGR32:
        add(f.GetPlane0(), size_t(w) * h * 4, 4);
        break;
    case FRAME_FORMAT_I420:
        add(f.GetPlane0(), size_t(w) * h, 1);
        add(f.GetPlane1Data(), size_t(w / 2) * (h / 2), 1);
        add(f.GetPlane2Data(), size_t(w / 2) * (h / 2), 1);
        break;
    case FRAME_FORMAT_NV12: {
        add(f.GetPlane0(), size_t(w) * h, 1);
        std::vector<uint8_t> pairs; // the U,V pairs without the spare byte of odd widths
        for (uint32_t r = 0; r < h / 2; ++r)
            pairs.insert(pairs.end(), f.GetPlane1Data() + r * w, f.GetPlane1Data() + r * w + (w / 2) * 2);
        add(pairs.data(), pairs.size(), 2);
        break;
    }
    }
    return s;
}

TEST(PictureGeometry, Rotate180ReversesEveryPlane) {
    for (int format :
         {FRAME_FORMAT_BGR24, FRAME_FORMAT_RGB32, FRAME_FORMAT_BGR32, FRAME_FORMAT_I420, FRAME_FORMAT_NV12}) {
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{16, 8}, {15, 7}}) {
            SCOPED_TRACE(std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h));
            auto f = MakePicture(w, h, format);
            const Samples before = SamplesOf(*f);
            f->Rotate180();
            const Samples after = SamplesOf(*f);
            ASSERT_EQ(after.planes.size(), before.planes.size());
            // Turning by 180 degrees reverses the order of the samples of every plane (rows
            // reversed and each row mirrored).
            for (size_t p = 0; p < before.planes.size(); ++p) {
                const uint32_t b = before.sampleBytes[p];
                const size_t n = before.planes[p].size() / b;
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(std::memcmp(&after.planes[p][i * b], &before.planes[p][(n - 1 - i) * b], b), 0)
                        << "plane " << p << " sample " << i;
            }
            f->Rotate180();
            EXPECT_EQ(SamplesOf(*f).planes, before.planes);
        }
    }
}

TEST(PictureGeometry, WeaveFieldsInterleavesStackedFields) {
    const uint32_t w = 8, h = 6;
    auto f = MakePicture(w, h, FRAME_FORMAT_I420);
    std::vector<uint8_t> y0(f->GetPlane0(), f->GetPlane0() + w * h);
    std::vector<uint8_t> cr(f->GetPlane1Data(), f->GetPlane1Data() + (w / 2) * (h / 2));
    f->WeaveFields();
    const uint32_t from[6] = {0, 3, 1, 4, 2, 5};
    for (uint32_t r = 0; r < h; ++r)
        EXPECT_EQ(std::memcmp(f->GetPlane0() + r * w, &y0[from[r] * w], w), 0) << r;
    // 3 chroma rows: the first field holds the even lines (rows 0 and 1), the second the odd one.
    const uint32_t cfrom[3] = {0, 2, 1};
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(f->GetPlane1Data() + r * 4, &cr[cfrom[r] * 4], 4), 0) << r;

    // Odd heights: every row is kept once, none is repeated.
    auto odd = MakePicture(7, 5, FRAME_FORMAT_BGR24);
    std::vector<uint8_t> rows(odd->GetPlane0(), odd->GetPlane0() + 7 * 5 * 3);
    odd->WeaveFields();
    const uint32_t ofrom[5] = {0, 3, 1, 4, 2};
    for (uint32_t r = 0; r < 5; ++r)
        EXPECT_EQ(std::memcmp(odd->GetPlane0() + r * 21, &rows[ofrom[r] * 21], 21), 0) << r;
}

TEST(PictureGeometry, LumaPairFilterOnceAndKeepsLastColumn) {
    const uint32_t w = 7, h = 3;
    auto f = MakePicture(w, h, FRAME_FORMAT_I420);
    std::vector<uint8_t> y(f->GetPlane0(), f->GetPlane0() + w * h);
    f->LumaPairFilter();
    EXPECT_TRUE(f->IsProcessed());
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            const int expect = x + 1 < w ? std::min(255, y[r * w + x] + y[r * w + x + 1]) : y[r * w + x];
            ASSERT_EQ(f->GetPlane0()[r * w + x], expect) << x << "," << r;
        }
    std::vector<uint8_t> once(f->GetPlane0(), f->GetPlane0() + w * h);
    f->LumaPairFilter();
    EXPECT_EQ(std::memcmp(f->GetPlane0(), once.data(), w * h), 0);
    f->SetTimes(CTimestamp(1), CTimestamp(2), 0);
    EXPECT_FALSE(f->IsProcessed());
}

TEST(PictureGeometry, SmoothAveragesOverTheOriginalSquare) {
    const uint32_t w = 21, h = 21;
    auto f = MakePicture(w, h, FRAME_FORMAT_BGR24);
    std::vector<uint8_t> buf(w * h * 3, 0);
    buf[(10 * w + 10) * 3] = 250; // one bright blue sample in the middle
    auto copy = buf;
    f->Smooth(copy.data(), 0.5f); // no change at scale 0.5
    EXPECT_EQ(copy, buf);
    f->Smooth(buf.data(), 0.4f); // radius 2: 25-pixel square, 250 / 25 = 10
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool near = std::abs(int(x) - 10) <= 2 && std::abs(int(y) - 10) <= 2;
            ASSERT_EQ(buf[(y * w + x) * 3], near ? 10 : 0) << x << "," << y;
        }
}

} // namespace
