// The plug-in's pictures against the ffmpeg command line's decode of the same bytes, for every
// input subtype and every output format, as a host's graph drives it.
#include "tests/filter/filter_test_util.h"

#include <gtest/gtest.h>

namespace filtertest {
namespace {

class DecodeTest : public testing::TestWithParam<Codec> {};

TEST_P(DecodeTest, EveryOutputFormatEqualsTheCommandLineDecode) {
    const Stream& stream = GetStream(GetParam());
    ASSERT_FALSE(stream.packets.empty()) << "fixture for " << filterhost::CodecName(GetParam());
    const int w = stream.width, h = stream.height;
    std::vector<filterhost::RawOutput> raw;
    for (const OutputFormat& format : OutputFormats())
        raw.push_back({format.pixfmt, size_t(w) * h * format.bitsPerPixel / 8, format.rgb ? "vflip" : ""});
    const auto decodes = filterhost::DecodeWithFfmpeg(stream, raw);
    for (size_t k = 0; k < raw.size(); ++k) {
        const OutputFormat& format = OutputFormats()[k];
        SCOPED_TRACE(format.name);
        Chain chain(Lib());
        ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(filterhost::CodecSubtype(GetParam()), w, h),
                                      PartialType(format.subtype)));
        // The proposal keeps the input's positive height: packed RGB is a bottom-up bitmap.
        const CMediaType outputType = chain.OutputType();
        const BITMAPINFOHEADER& out = reinterpret_cast<const VIDEOINFOHEADER*>(outputType.pbFormat)->bmiHeader;
        ASSERT_EQ(h, out.biHeight);
        ASSERT_EQ(S_OK, chain.Run());
        PushAll(chain, stream);
        chain.Stop();
        const auto& expected = decodes[k];
        ASSERT_EQ(stream.packets.size(), expected.size());
        ASSERT_EQ(expected.size(), chain.pictures().size());
        for (size_t i = 0; i < expected.size(); ++i) {
            std::vector<uint8_t> got = chain.pictures()[i].bytes;
            if (format.yv12)
                got = SwapChroma(got, w, h);
            EXPECT_EQ(-1, FirstDifference(got, expected[i])) << "picture " << i << " " << DescribeDifference(got, expected[i]);
            EXPECT_EQ(REFERENCE_TIME(i) * 1000000, chain.pictures()[i].start);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, DecodeTest,
                         testing::Values(Codec::H264, Codec::Avc1, Codec::H263, Codec::Mxpg, Codec::Dx50, Codec::Mjpg,
                                         Codec::Hevc),
                         [](const testing::TestParamInfo<Codec>& info) { return filterhost::CodecName(info.param); });

// Top-down and bottom-up RGB of a width whose rows need padding to 4 bytes: 90 x 3 = 270 bytes of
// pixels in rows of 272. A biSizeImage of 0 is computed from the header.
TEST(DecodeLayout, RgbRowsArePaddedAndOnlyBottomUpIsFlipped) {
    const Stream& stream = GetStream(Codec::Mjpg, 90, 64, 3);
    ASSERT_FALSE(stream.packets.empty());
    struct Case {
        GUID subtype;
        int bits;
        const char* pixfmt;
        int height;
    } cases[] = {{MEDIASUBTYPE_RGB24, 24, "bgr24", -64}, {MEDIASUBTYPE_RGB24, 24, "bgr24", 64},
                 {MEDIASUBTYPE_RGB32, 32, "bgra", -64}, {MEDIASUBTYPE_RGB565, 16, "rgb565le", -64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pixfmt) + " height " + std::to_string(c.height));
        Chain chain(Lib());
        CMediaType output = filterhost::VideoType(c.subtype, 90, c.height, c.subtype == MEDIASUBTYPE_RGB565 ? BI_BITFIELDS : BI_RGB,
                                                  WORD(c.bits));
        ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, 90, 64), output));
        ASSERT_EQ(S_OK, chain.Run());
        PushAll(chain, stream);
        chain.Stop();
        const size_t row = size_t(90) * c.bits / 8, stride = (row + 3) & ~size_t(3);
        const auto expected = filterhost::DecodeWithFfmpeg(stream, c.pixfmt, row * 64, c.height > 0 ? "vflip" : "");
        ASSERT_EQ(expected.size(), chain.pictures().size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::vector<uint8_t>& got = chain.pictures()[i].bytes;
            ASSERT_EQ(stride * 64, got.size());
            for (size_t y = 0; y < 64; ++y)
                ASSERT_TRUE(std::equal(expected[i].begin() + ptrdiff_t(y * row), expected[i].begin() + ptrdiff_t((y + 1) * row),
                                       got.begin() + ptrdiff_t(y * stride)))
                    << "picture " << i << " row " << y;
        }
    }
}

// Forced deinterlacing: each picture out is yadif's (mode 0, bottom field first, every picture)
// picture one input earlier, since yadif needs the next picture; the first picture out comes at
// once, from the first picture alone.
TEST(DecodeDeinterlace, ForcedDeinterlacingEqualsYadifOnePictureLater) {
    const Stream& stream = GetStream(Codec::H264);
    Chain chain(Lib());
    chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetForceDeinterlaceMode(true);
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, 176, 144), PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    PushAll(chain, stream);
    chain.Stop();
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", 176 * 144 * 3 / 2, "yadif=0:1:0");
    ASSERT_EQ(stream.packets.size(), expected.size());
    ASSERT_EQ(stream.packets.size(), chain.pictures().size());
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(-1, FirstDifference(SwapChroma(chain.pictures()[i + 1].bytes, 176, 144), expected[i])) << "picture " << i;
}

// Half-height H.263 4CIF handling delivers the upper half of every picture.
TEST(DecodeHalfHeight, UpperHalfOfEachPicture) {
    const Stream& stream = GetStream(Codec::H263, 704, 576, 2);
    ASSERT_FALSE(stream.packets.empty());
    Chain chain(Lib());
    chain.Query<IQuadecCodecInterface>(IID_IQuadecCodecInterface)->SetH2634CIFHandling(true);
    // The output bitmap is the half picture.
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H263, 704, 576),
                                  filterhost::VideoType(MEDIASUBTYPE_YV12, 704, 288, 0, 12)));
    ASSERT_EQ(S_OK, chain.Run());
    PushAll(chain, stream);
    chain.Stop();
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", 704 * 288 * 3 / 2, "crop=704:288:0:0");
    ASSERT_EQ(expected.size(), chain.pictures().size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(-1, FirstDifference(SwapChroma(chain.pictures()[i].bytes, 704, 288), expected[i])) << "picture " << i;
}

} // namespace
} // namespace filtertest
