// The H.264 wrapper with the MPEG-4 wrapper's interface: every picture of make-export payloads,
// one Decode call at a time across the payloads, equals the ffmpeg command line's decode of the
// same bytes; its log texts, key-frame test and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/umc_h264_wrapper.h"
#include "engine/util/logger.h"
#include "tests/engine/decode/decode_fixture.h"

using make_export::Codec;

namespace {

class RecordingLogger : public Logger::Logger {
public:
    explicit RecordingLogger(std::string* sink) : sink_(sink) {}
    void Log(uint32_t, const std::wstring& text) override { sink_->append(text.begin(), text.end()); }
    void Log(uint32_t, const std::string& text) override { sink_->append(text); }

private:
    std::string* sink_;
};

class LogCapture {
public:
    LogCapture() { Logger::SetLogger(new RecordingLogger(&text)); }
    ~LogCapture() { Logger::SetLogger(nullptr); }
    std::string Take() {
        std::string t;
        t.swap(text);
        return t;
    }
    std::string text;
};

// A picture's bytes as the ffmpeg command line writes them: planar Y, Cb, Cr, or packed rows.
std::vector<uint8_t> Bytes(const DecodedVideoFrame& f) {
    const size_t w = f.GetWidth(), h = f.GetHeight();
    if (f.GetFormat() == FRAME_FORMAT_I420) {
        std::vector<uint8_t> b(f.GetPlane0(), f.GetPlane0() + w * h);
        b.insert(b.end(), f.GetPlane2Data(), f.GetPlane2Data() + (w / 2) * (h / 2));
        b.insert(b.end(), f.GetPlane1Data(), f.GetPlane1Data() + (w / 2) * (h / 2));
        return b;
    }
    const size_t bpp = f.GetFormat() == FRAME_FORMAT_BGR24 ? 3 : 4;
    return std::vector<uint8_t>(f.GetPlane0(), f.GetPlane0() + w * h * bpp);
}

struct Row {
    int width, height, gop, bFrames, startCodeBytes;
};

class UmcH264VsFfmpeg : public testing::TestWithParam<Row> {};

TEST_P(UmcH264VsFfmpeg, EveryPictureOfEveryPayloadAsFfmpegDecodesIt) {
    const Row& r = GetParam();
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::H264, r.width, r.height, r.gop, 3,
                                                               r.bFrames, r.startCodeBytes));
    for (const auto& [flags, pixfmt] :
         {std::pair{0x10, "yuv420p"}, std::pair{1, "bgr24"}, std::pair{4, "rgba"}}) {
        LogCapture log;
        UmcH264Wrapper wrapper;
        auto out = std::make_unique<DecodedVideoFrame>();
        std::vector<std::vector<uint8_t>> ours;
        std::vector<int64_t> numbers;
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            EncodedVideoFrame frame;
            decodetest::Load(&frame, stream.payloads[i], FRAMETYPE_H264, int(i));
            while (wrapper.Decode(&frame, out.get(), flags) == 1) {
                ASSERT_EQ(int(out->GetWidth()), r.width);
                ASSERT_EQ(int(out->GetHeight()), r.height);
                ours.push_back(Bytes(*out));
                if (flags == 0x10)
                    numbers.push_back(
                        make_export::ReadFrameNumberFromLuma(out->GetPlane0(), r.width, r.height, r.width));
                ASSERT_LE(ours.size(), stream.frameNumbers.size());
            }
            EXPECT_EQ(frame.GetRemaining(), 0u);
            EXPECT_EQ(out->GetFormat(), FRAME_FORMAT_NONE); // "no more data" leaves no picture
        }
        EXPECT_EQ(wrapper.GetStreamWidth(), r.width);
        EXPECT_EQ(wrapper.GetStreamHeight(), r.height);
        ASSERT_EQ(ours.size(), stream.frameNumbers.size()) << pixfmt;
        if (flags == 0x10) {
            EXPECT_EQ(numbers, stream.frameNumbers);
        }

        std::string error;
        const std::vector<uint8_t> theirs = decodetest::FfmpegDecode(dir.path(), stream, pixfmt, &error);
        ASSERT_FALSE(theirs.empty()) << error;
        const size_t frameBytes = ours[0].size();
        ASSERT_EQ(theirs.size(), frameBytes * ours.size()) << pixfmt;
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            for (size_t b = 0; b < frameBytes; ++b)
                worst = std::max(worst, std::abs(int(ours[i][b]) - int(theirs[i * frameBytes + b])));
        // Planar pictures are the decoder's own bytes; packed ones pass one colour conversion.
        EXPECT_LE(worst, flags == 0x10 ? 0 : 2) << pixfmt;

        // The log: the set-up once, then every call; each payload ends with "no more data".
        const std::string text = log.Take();
        const std::string format = flags == 0x10 ? "411 " : flags == 1 ? "BGR " : "RGBA ";
        EXPECT_EQ(text.rfind("GBF _gotInfo=False Found KF New Decoder " + format + "_gotInfo=True ", 0), 0u)
            << text.substr(0, 80);
        size_t ends = 0;
        for (size_t p = text.find("no more data\n"); p != std::string::npos;
             p = text.find("no more data\n", p + 1))
            ++ends;
        EXPECT_EQ(ends, stream.payloads.size());
        EXPECT_EQ(text.find("_gotInfo=False", 5), std::string::npos); // set up once only
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, UmcH264VsFfmpeg,
                         testing::Values(Row{64, 48, 8, 0, 4}, Row{176, 144, 8, 2, 3}, Row{98, 54, 6, 2, 4}),
                         [](const testing::TestParamInfo<Row>& info) {
                             const Row& r = info.param;
                             return std::to_string(r.width) + "x" + std::to_string(r.height) + "_b" +
                                    std::to_string(r.bFrames) + "_sc" + std::to_string(r.startCodeBytes);
                         });

TEST(UmcH264Wrapper, KeyFramesFailuresAndTheLastFrame) {
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::H264, 64, 48, 5, 2, 2));
    const std::vector<uint8_t>& gop = stream.payloads[0];
    ASSERT_TRUE(UmcH264Wrapper::IsKeyFrame(gop.data(), gop.size()));
    LogCapture log;
    UmcH264Wrapper wrapper;
    auto out = std::make_unique<DecodedVideoFrame>();
    EXPECT_EQ(wrapper.GetLastFrame(out.get()), -1);
    EXPECT_EQ(log.Take(), "Calling GetLastFrame with an uninitialized decoder\n");

    // Not key frames: a group's second picture on (no parameter sets), a first NAL unit that is
    // an access-unit delimiter, nothing at all.
    const size_t second = FindPictureBoundary(gop.data(), gop.size(), 0, FRAMETYPE_H264);
    ASSERT_NE(second, kNoPosition);
    std::vector<uint8_t> delimited(gop.size() + 6, 0);
    delimited[3] = 1;
    delimited[4] = 0x09;
    delimited[5] = 0x10;
    std::copy(gop.begin(), gop.end(), delimited.begin() + 6);
    for (const auto& bytes : {std::vector<uint8_t>(gop.begin() + long(second), gop.end()), delimited,
                              std::vector<uint8_t>{0, 0, 1}}) {
        EncodedVideoFrame frame;
        decodetest::Load(&frame, bytes, FRAMETYPE_H264, 0);
        EXPECT_EQ(wrapper.Decode(&frame, out.get(), 0x10), 0);
        EXPECT_EQ(log.Take(), "GBF _gotInfo=False not a keyframe\n");
        EXPECT_FALSE(wrapper.HasStreamInfo());
        EXPECT_EQ(wrapper.DecodeKeyFrame(&frame, out.get(), 0x10), 0);
        EXPECT_EQ(log.Take(), "not a keyframe\n");
    }

    // Parameter sets without a picture after them: the size cannot be read.
    const size_t slice = [&] {
        for (size_t p = FindStartCodeFrom(gop.data(), gop.size(), 0); p != kNoPosition;
             p = FindStartCodeFrom(gop.data(), gop.size(), p + 3))
            if ((gop[p + 3] & 0x1F) == 5)
                return p;
        return kNoPosition;
    }();
    ASSERT_NE(slice, kNoPosition);
    EncodedVideoFrame headers;
    decodetest::Load(&headers, std::vector<uint8_t>(gop.begin(), gop.begin() + long(slice)), FRAMETYPE_H264,
                     0);
    EXPECT_EQ(wrapper.Decode(&headers, out.get(), 0x10), -1);
    EXPECT_EQ(log.Take(), "GBF _gotInfo=False Found KF New Decoder "
                          "was a keyframe, initialized decoder, but failed to get info\n");
    EXPECT_FALSE(wrapper.HasStreamInfo());

    // DecodeKeyFrame gives the group's key picture (the stream's first), with the stream's size.
    EncodedVideoFrame frame;
    decodetest::Load(&frame, gop, FRAMETYPE_H264, 1);
    ASSERT_EQ(wrapper.DecodeKeyFrame(&frame, out.get(), 4), 1);
    EXPECT_TRUE(out->IsKeyPicture());
    EXPECT_EQ(out->GetFormat(), FRAME_FORMAT_RGB32);
    EXPECT_EQ(out->GetDecodedWidth(), 64);
    EXPECT_EQ(out->GetDecodedHeight(), 48);
    EXPECT_EQ(out->GetPlane0()[3], 255);
    std::string error;
    const std::vector<uint8_t> rgba = decodetest::FfmpegDecode(dir.path(), stream, "rgba", &error);
    ASSERT_GE(rgba.size(), size_t(64 * 48 * 4)) << error;
    int worst = 0;
    for (size_t b = 0; b < size_t(64 * 48 * 4); ++b)
        worst = std::max(worst, std::abs(int(out->GetPlane0()[b]) - int(rgba[b]))); // red in byte 0
    EXPECT_LE(worst, 2);
    // A later payload without any start code cannot be decoded.
    EncodedVideoFrame junk;
    decodetest::Load(&junk, std::vector<uint8_t>(64, 0x55), FRAMETYPE_H264, 2);
    EXPECT_EQ(wrapper.DecodeKeyFrame(&junk, out.get(), 4), -1);
    EXPECT_EQ(out->GetFormat(), FRAME_FORMAT_NONE);

    // After a whole group, GetLastFrame has nothing left and drops the stream information: the
    // next payload needs its key frame again.
    wrapper.Reset();
    decodetest::Load(&frame, gop, FRAMETYPE_H264, 3);
    int pictures = 0;
    while (wrapper.Decode(&frame, out.get(), 1) == 1)
        ++pictures;
    EXPECT_EQ(pictures, 5);
    log.Take();
    EXPECT_EQ(wrapper.GetLastFrame(out.get()), 0);
    EXPECT_FALSE(wrapper.HasStreamInfo());
    EXPECT_EQ(wrapper.GetLastFrame(out.get()), -1);
    decodetest::Load(&frame, std::vector<uint8_t>(gop.begin() + long(second), gop.end()), FRAMETYPE_H264, 4);
    EXPECT_EQ(wrapper.Decode(&frame, out.get(), 1), 0);
    EXPECT_NE(log.Take().find("not a keyframe\n"), std::string::npos);
}

} // namespace
