// Outside input the plug-in must survive: damaged samples of every codec, absurd media types and a
// codec change in the middle of a stream. Nothing may crash, hang or write outside a buffer (the
// sanitizer build checks the last); after damage the next key picture decodes exactly.
#include "tests/filter/filter_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace filtertest {
namespace {

constexpr int kW = 176, kH = 144;
constexpr size_t kYuvBytes = kW * kH * 3 / 2;

class DamagedSamples : public testing::TestWithParam<Codec> {};

TEST_P(DamagedSamples, NeverCrashAndTheNextKeyPictureDecodes) {
    const Stream& stream = GetStream(GetParam());
    ASSERT_FALSE(stream.packets.empty());
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    ASSERT_FALSE(expected.empty());
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(filterhost::CodecSubtype(GetParam()), kW, kH),
                                  PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    std::mt19937 random(1234);
    for (int round = 0; round < 240; ++round) {
        const std::vector<uint8_t>& source = stream.packets[size_t(random()) % stream.packets.size()];
        std::vector<uint8_t> bytes = source;
        switch (round % 4) {
        case 0: // truncated
            bytes.resize(size_t(random()) % (source.size() + 1));
            break;
        case 1: // a few bytes changed
            for (int k = 0; k < 1 + int(random() % 8); ++k)
                bytes[size_t(random()) % bytes.size()] = uint8_t(random());
            break;
        case 2: // a run overwritten, the header included
            for (size_t k = size_t(random()) % std::min<size_t>(bytes.size(), 64);
                 k < bytes.size() && k < 400; ++k)
                bytes[k] = uint8_t(random());
            break;
        case 3: // empty or pure noise
            bytes.assign(size_t(random()) % 3 == 0 ? 0 : size_t(random()) % 2048, 0);
            for (uint8_t& b : bytes)
                b = uint8_t(random());
            break;
        }
        const HRESULT hr = chain.Push(bytes, round, random() % 2 == 0, random() % 16 == 0);
        ASSERT_TRUE(SUCCEEDED(hr)) << "round " << round;
    }
    chain.pictures().clear();
    ASSERT_EQ(S_OK, chain.Push(stream.packets[0], 1000, true, true));
    ASSERT_EQ(1u, chain.pictures().size());
    EXPECT_EQ(-1, FirstDifference(SwapChroma(chain.pictures()[0].bytes, kW, kH), expected[0]));
}

INSTANTIATE_TEST_SUITE_P(Subtypes, DamagedSamples,
                         testing::Values(Codec::H264, Codec::H263, Codec::Mxpg, Codec::Dx50, Codec::Mjpg,
                                         Codec::Hevc),
                         [](const testing::TestParamInfo<Codec>& info) {
                             return filterhost::CodecName(info.param);
                         });

// Input headers a hostile source may offer. The input is accepted (its size plays no part) unless its
// height has no magnitude; no output is proposed for an absurd picture and a complete output type
// with one is refused.
TEST(AbsurdMediaTypes, NoProposalAndNoConnectionForAbsurdPictures) {
    struct Case {
        const char* what;
        int width, height;
        bool input; // accepted as input
    } cases[] = {{"huge", 1 << 30, 1 << 30, true},
                 {"huge top-down", 100000, -100000, true},
                 {"zero", 0, 0, true},
                 {"negative width", -176, 144, true},
                 {"most negative", INT_MIN, INT_MIN, false},
                 {"widest over most negative", INT_MAX, INT_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain(Lib());
        const HRESULT input = chain.ConnectInput(filterhost::VideoType(MEDIASUBTYPE_H264, c.width, c.height));
        if (!c.input) {
            EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, input);
            ASSERT_EQ(S_OK, chain.ConnectInput(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH)));
        } else {
            ASSERT_EQ(S_OK, input);
            EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, chain.ConnectOutput(PartialType(MEDIASUBTYPE_RGB32)));
        }
        EXPECT_TRUE(FAILED(
            chain.ConnectOutput(filterhost::VideoType(MEDIASUBTYPE_RGB32, c.width, c.height, BI_RGB, 32))));
    }
    // An output whose target rectangle reaches outside its bitmap.
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.ConnectInput(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH)));
    CMediaType wide = filterhost::VideoType(MEDIASUBTYPE_RGB24, kW, kH, BI_RGB, 24);
    reinterpret_cast<VIDEOINFOHEADER*>(wide.pbFormat)->rcTarget.right = 4 * kW;
    EXPECT_TRUE(FAILED(chain.ConnectOutput(wide)));
    // A format block too short for its header: accepted as input, nothing proposed.
    Chain shortBlock(Lib());
    CMediaType cut = filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, kH);
    cut.cbFormat = 40;
    ASSERT_EQ(S_OK, shortBlock.ConnectInput(cut));
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, shortBlock.ConnectOutput(PartialType(MEDIASUBTYPE_YV12)));
    cut.cbFormat = sizeof(VIDEOINFOHEADER);
}

// A type whose height has no magnitude, carried by the first sample of a stream: the sample is
// refused before anything is decoded, and the stream goes on with its connected type.
TEST(AbsurdMediaTypes, SampleCarryingAHeightWithoutMagnitudeIsRefused) {
    const Stream& stream = GetStream(Codec::H264);
    const auto expected = filterhost::DecodeWithFfmpeg(stream, "yuv420p", kYuvBytes);
    const CMediaType absurd = filterhost::VideoType(MEDIASUBTYPE_H264, INT_MAX, INT_MIN);
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH),
                                  PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    Chain::Sample s;
    s.data = stream.packets[0].data();
    s.size = stream.packets[0].size();
    s.discontinuity = true;
    s.newType = &absurd;
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, chain.Push(s));
    EXPECT_TRUE(chain.pictures().empty());
    PushAll(chain, stream);
    ASSERT_EQ(expected.size(), chain.pictures().size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(-1, FirstDifference(SwapChroma(chain.pictures()[i].bytes, kW, kH), expected[i]))
            << "picture " << i;
}

// A stream whose media type lies about its size decodes into the size the output type names.
TEST(AbsurdMediaTypes, StreamLargerThanItsTypeIsScaledIntoTheOutput) {
    const Stream& stream = GetStream(Codec::Mjpg);
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, 16, 16),
                                  PartialType(MEDIASUBTYPE_RGB24)));
    ASSERT_EQ(S_OK, chain.Run());
    PushAll(chain, stream);
    ASSERT_EQ(stream.packets.size(), chain.pictures().size());
    for (const auto& p : chain.pictures())
        EXPECT_EQ(16u * 16 * 3, p.bytes.size());
}

// A sample carrying another codec's type keeps the decoder (it decodes garbage or nothing, and
// nothing breaks); a new connection with the other codec opens a matching decoder.
TEST(CodecChange, MidStreamTypeChangeIsSurvivedAndReconnectionDecodes) {
    const Stream& h264 = GetStream(Codec::H264);
    const Stream& mjpg = GetStream(Codec::Mjpg);
    const auto expected = filterhost::DecodeWithFfmpeg(mjpg, "yuv420p", kYuvBytes);
    Chain chain(Lib());
    ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_H264, kW, kH),
                                  PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    chain.Push(h264.packets[0], 0, true, true);
    chain.Push(h264.packets[1], 1, false);
    const CMediaType other = filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, kH);
    for (size_t i = 0; i < mjpg.packets.size(); ++i) {
        Chain::Sample s;
        s.data = mjpg.packets[i].data();
        s.size = mjpg.packets[i].size();
        s.start = REFERENCE_TIME(10 + i);
        s.newType = i == 0 ? &other : nullptr;
        EXPECT_TRUE(SUCCEEDED(chain.Push(s)));
    }
    chain.Stop();
    chain.Disconnect();
    chain.pictures().clear();
    ASSERT_EQ(S_OK, chain.Connect(other, PartialType(MEDIASUBTYPE_YV12)));
    ASSERT_EQ(S_OK, chain.Run());
    PushAll(chain, mjpg);
    ASSERT_EQ(expected.size(), chain.pictures().size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(-1, FirstDifference(SwapChroma(chain.pictures()[i].bytes, kW, kH), expected[i]))
            << "picture " << i;
}

// What the plug-in proposes for a 352 x 288 input: one row per output subtype, in table order.
TEST(Negotiation, ProposalsForEveryOutputSubtype) {
    struct Row {
        GUID subtype;
        DWORD size;
        ULONG block;
        DWORD compression;
        WORD bits;
    } rows[] = {
        {MEDIASUBTYPE_YV12, 152064, 88, MakeFourCC('Y', 'V', '1', '2'), 12},
        {MEDIASUBTYPE_YUY2, 202752, 88, MakeFourCC('Y', 'U', 'Y', '2'), 16},
        {MEDIASUBTYPE_RGB24, 304128, 88, BI_RGB, 24},
        {MEDIASUBTYPE_RGB32, 405504, 88, BI_RGB, 32},
        {MEDIASUBTYPE_RGB565, 202752, 100, BI_BITFIELDS, 16},
        {MEDIASUBTYPE_RGB555, 202752, 88, BI_RGB, 16},
        {MEDIASUBTYPE_RGB8, 101376, 88, BI_RGB, 8},
        {MEDIASUBTYPE_NV12, 152064, 88, MakeFourCC('N', 'V', '1', '2'), 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(GuidToString(row.subtype));
        Chain chain(Lib());
        ASSERT_EQ(S_OK, chain.Connect(filterhost::VideoType(MEDIASUBTYPE_AVC1, 352, 288),
                                      PartialType(row.subtype)));
        const CMediaType type = chain.OutputType();
        ASSERT_EQ(row.block, type.cbFormat);
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        EXPECT_EQ(row.size, v->bmiHeader.biSizeImage);
        EXPECT_EQ(row.size, type.lSampleSize);
        EXPECT_EQ(row.compression, v->bmiHeader.biCompression);
        EXPECT_EQ(row.bits, v->bmiHeader.biBitCount);
        EXPECT_FALSE(type.bTemporalCompression);
        if (row.block == 100) {
            const DWORD* masks = reinterpret_cast<const DWORD*>(type.pbFormat + 88);
            EXPECT_EQ(0xF800u, masks[0]);
            EXPECT_EQ(0x07E0u, masks[1]);
            EXPECT_EQ(0x001Fu, masks[2]);
        }
    }
    // A top-down input gives top-down proposals: positive sizes, rectangles with the negative height,
    // and pictures in the command line's row order.
    {
        const Stream& stream = GetStream(Codec::Mjpg);
        Chain down(Lib());
        ASSERT_EQ(S_OK, down.Connect(filterhost::VideoType(MEDIASUBTYPE_MJPG, kW, -kH),
                                     PartialType(MEDIASUBTYPE_RGB24)));
        const CMediaType type = down.OutputType();
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        EXPECT_EQ(-kH, v->bmiHeader.biHeight);
        EXPECT_EQ(DWORD(kW * kH * 3), v->bmiHeader.biSizeImage);
        EXPECT_EQ(-kH, v->rcSource.bottom);
        ASSERT_EQ(S_OK, down.Run());
        down.Push(stream.packets[0], 0, true, true);
        const auto expected = filterhost::DecodeWithFfmpeg(stream, "bgr24", size_t(kW) * kH * 3);
        ASSERT_EQ(1u, down.pictures().size());
        EXPECT_EQ(-1, FirstDifference(down.pictures()[0].bytes, expected[0]));
    }
    // VideoInfo2 input: the proposal's target is the input's source rectangle.
    Chain chain(Lib());
    CMediaType in2 = filterhost::VideoType(MEDIASUBTYPE_H264, 352, 288, 0, 0, true);
    reinterpret_cast<VIDEOINFOHEADER2*>(in2.pbFormat)->rcSource = RECT{};
    ASSERT_EQ(S_OK, chain.Connect(in2, PartialType(MEDIASUBTYPE_YV12)));
    const CMediaType out2 = chain.OutputType();
    ASSERT_EQ(112u, out2.cbFormat);
    const auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(out2.pbFormat);
    EXPECT_EQ(352, v2->rcSource.right);
    EXPECT_EQ(0, v2->rcTarget.right);
    // Unsupported inputs are refused at connection.
    Chain refused(Lib());
    CMediaType mpeg2 = filterhost::VideoType(MEDIASUBTYPE_AVC1, 352, 288);
    mpeg2.formattype = FORMAT_MPEG2Video;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, refused.ConnectInput(mpeg2));
    CMediaType audio = filterhost::VideoType(MEDIASUBTYPE_H264, 352, 288);
    audio.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, refused.ConnectInput(audio));
}

} // namespace
} // namespace filtertest
