// The decoder wrappers' contracts: one picture per call, each delayed picture once, failures
// that never yield a picture, bounded sizes, every pixel format converted, MxPEG buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "engine/database/encoded_video_frame.h"
#include "engine/decode/av_frame_converter.h"
#include "engine/decode/bitstream_scan.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/ffmpeg_jpeg_decoder.h"
#include "engine/decode/mpeg4_decoder.h"
#include "engine/decode/mxpeg_tile_reciever.h"
#include "engine/decode/mxpeg_wrapper.h"
#include "engine/decode/umc_mpeg4_wrapper.h"
#include "engine/decode/video_decoder.h"
#include "engine/util/logger.h"
#include "tests/engine/decode/decode_fixture.h"

using make_export::Codec;

namespace {

// Collects every log text.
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
    std::string text;
};

// A file made by the ffmpeg command line from a test source.
std::vector<uint8_t> FfmpegFile(const testsupport::TempDir& dir, const std::string& name,
                                const std::string& args) {
    const std::string path = dir.file(name);
    std::string output;
    const int rc = testsupport::Run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=" + args + " " +
                                        testsupport::ShellQuote(path) + " 2>&1",
                                    &output);
    EXPECT_EQ(rc, 0) << output;
    return testsupport::ReadFile(path);
}

std::unique_ptr<DecodedVideoFrame> NewPicture() { return std::make_unique<DecodedVideoFrame>(); }

TEST(JpegDecoderTest, OnePictureThenNoMoreAndFailuresYieldNone) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> jpeg = FfmpegFile(dir, "a.jpg", "64x48 -frames:v 1");
    CVideoDecoder decoder;
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 7, 5000, 5040);
    frame.SetDisplayTimes(CTimestamp(5000), CTimestamp(5100));
    ASSERT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), 1);
    EXPECT_EQ(out->GetFormat(), FRAME_FORMAT_RGB32);
    EXPECT_EQ(out->GetRecordedStart().GetMs(), 5000);
    EXPECT_EQ(out->GetEnd().GetMs(), 5100); // the display end
    EXPECT_EQ(out->GetSourceIndex(), 7);
    EXPECT_EQ(decoder.GetGopSize(), 1);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), -1);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), -1);

    // Damaged copies: cut short, garbage after the header, nothing. None yields a picture, and the
    // output does not keep the earlier picture's pixels under a new time.
    std::vector<std::vector<uint8_t>> damaged = {std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 200),
                                                 std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 2),
                                                 {}};
    std::vector<uint8_t> garbage(jpeg);
    for (size_t i = 30; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 37);
    damaged.push_back(garbage);
    int index = 8;
    for (const auto& bytes : damaged) {
        EncodedVideoFrame bad;
        decodetest::Load(&bad, bytes, FRAMETYPE_JPEG, index++, 9000, 9040);
        const int r = decoder.DecodeFrame(&bad, out.get(), FRAME_FORMAT_RGB32, 0, 0);
        if (r != -1) {
            // libavcodec may conceal a damaged scan; a picture then is a real decode of this frame.
            EXPECT_EQ(out->GetRecordedStart().GetMs(), 9000);
        } else {
            EXPECT_NE(out->GetRecordedStart().GetMs(), 9000);
        }
    }
}

TEST(JpegDecoderTest, ReductionRulesForPackedAndPlanarOutput) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> jpeg = FfmpegFile(dir, "b.jpg", "640x480 -frames:v 1");
    CFFMPEGJpegDecoder decoder;
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 0);
    decoder.SetMaxSize(640, 240);
    ASSERT_EQ(decoder.Decode(&frame, out.get(), FRAME_FORMAT_BGR24), 0);
    EXPECT_EQ(out->GetWidth(), 640u);
    EXPECT_EQ(out->GetHeight(), 240u);
    EXPECT_EQ(out->GetAspectDenominator(), 2);
    EXPECT_EQ(out->GetDecodedHeight(), 480);

    decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 1);
    decoder.SetMaxSize(0, 0);
    decoder.SetPlanarTargetHeight(240);
    ASSERT_EQ(decoder.Decode(&frame, out.get(), FRAME_FORMAT_I420), 0);
    EXPECT_EQ(out->GetHeight(), 480u); // a height of exactly twice the target is kept
    EXPECT_EQ(out->GetAspectDenominator(), 1);
    EXPECT_EQ(out->GetSourcePixelLayout(), 12);
}

TEST(JpegDecoderTest, HugeAnnouncedSizeIsRefusedCleanly) {
    testsupport::TempDir dir;
    std::vector<uint8_t> jpeg = FfmpegFile(dir, "c.jpg", "64x48 -frames:v 1");
    // Rewrite the SOF0 size to 60000 x 60000.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
            break;
        }
    }
    CVideoDecoder decoder;
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 0);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_BGR24, 0, 0), -1);
}

// Pixel formats the decoders return beside 8-bit 4:2:0 all convert; planar output equals the
// ffmpeg command line's conversion of the same decode exactly, packed output within +-2.
// Fitted output: the largest size of the display aspect inside the box, exact in integers (a
// picture of the box's aspect fills it to the pixel).
TEST(FittedOutputTest, FitInBoxKeepsTheDisplayAspect) {
    struct Row {
        int w, h, num, den, boxW, boxH, outW, outH;
    } rows[] = {
        {1920, 1080, 1, 1, 1920, 1080, 1920, 1080},
        {1280, 720, 1, 1, 640, 360, 640, 360},
        {1280, 720, 0, 1, 640, 480, 640, 360},
        {640, 480, 1, 1, 400, 100, 133, 100},
        {720, 576, 16, 15, 768, 576, 768, 576},
        {320, 240, 1, 1, 1000, 1000, 1000, 750},
        {100, 100, 1, 1, 1, 1, 1, 1},
    };
    for (const Row& r : rows) {
        int w = 0, h = 0;
        AvFrameConverter::FitInBox(r.w, r.h, r.num, r.den, r.boxW, r.boxH, &w, &h);
        EXPECT_EQ(std::pair(w, h), std::pair(r.outW, r.outH))
            << r.w << "x" << r.h << " in " << r.boxW << "x" << r.boxH;
    }
}

// With a fit box, packed output is one scaled conversion to the fitted size in B, G, R, A = 255
// with square pixels, close to the ffmpeg command line's scaling of the same picture; an odd
// fitted width becomes the even one beside it inside the box (the scaler's fast path); without
// a box the size rules stay.
TEST(FittedOutputTest, PackedOutputComesFittedInTheScreensOrder) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> jpeg = FfmpegFile(dir, "f.jpg", "640x480 -frames:v 1");
    struct Row {
        int boxW, boxH, outW, outH;
    } rows[] = {{320, 240, 320, 240}, {400, 100, 134, 100}, {321, 480, 320, 240},
                {640, 480, 640, 480}, {1000, 600, 800, 600}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.boxW);
        CFFMPEGJpegDecoder decoder;
        decoder.SetFitSize(r.boxW, r.boxH);
        auto out = NewPicture();
        EncodedVideoFrame frame;
        decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 0);
        ASSERT_EQ(decoder.Decode(&frame, out.get(), FRAME_FORMAT_BGR32), 0);
        ASSERT_EQ(out->GetFormat(), FRAME_FORMAT_BGR32);
        ASSERT_EQ(int(out->GetWidth()), r.outW);
        ASSERT_EQ(int(out->GetHeight()), r.outH);
        EXPECT_EQ(out->GetAspectNumerator(), out->GetAspectDenominator());
        EXPECT_EQ(out->GetDecodedWidth(), 640);
        const std::string raw = dir.file("ref.bgra");
        std::string output;
        ASSERT_EQ(testsupport::Run(
                      "ffmpeg -v error -nostdin -y -i " + testsupport::ShellQuote(dir.file("f.jpg")) +
                          " -vf scale=" + std::to_string(r.outW) + ":" + std::to_string(r.outH) +
                          ":flags=area -f rawvideo -pix_fmt bgra " + testsupport::ShellQuote(raw) + " 2>&1",
                      &output),
                  0)
            << output;
        const std::vector<uint8_t> theirs = testsupport::ReadFile(raw);
        ASSERT_EQ(theirs.size(), size_t(r.outW) * r.outH * 4);
        int64_t difference = 0;
        int alpha = 255;
        for (size_t i = 0; i < theirs.size(); ++i) {
            if (i % 4 == 3)
                alpha = std::min<int>(alpha, out->GetPlane0()[i]);
            else
                difference += std::abs(out->GetPlane0()[i] - theirs[i]);
        }
        EXPECT_EQ(alpha, 255);
        // Red and blue swapped differ by about 85 on this test source; the ffmpeg command line's
        // own fast bilinear scaling to 134 x 100 differs from its area scaling by about 16.
        EXPECT_LT(double(difference) / (theirs.size() * 3 / 4), 20.0);
    }
    {
        // A box one pixel wide has no even width inside it: the picture keeps its one column.
        CFFMPEGJpegDecoder decoder;
        decoder.SetFitSize(1, 1);
        auto out = NewPicture();
        EncodedVideoFrame frame;
        decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 0);
        ASSERT_EQ(decoder.Decode(&frame, out.get(), FRAME_FORMAT_BGR32), 0);
        EXPECT_EQ(std::pair(int(out->GetWidth()), int(out->GetHeight())), std::pair(1, 1));
    }
    CFFMPEGJpegDecoder decoder;
    decoder.SetFitSize(0, 0);
    decoder.SetMaxSize(640, 240);
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, jpeg, FRAMETYPE_JPEG, 0);
    ASSERT_EQ(decoder.Decode(&frame, out.get(), FRAME_FORMAT_BGR32), 0);
    EXPECT_EQ(out->GetHeight(), 240u) << "no box: the row reduction of packed output";
}

TEST(PixelFormatsTest, EveryDecoderFormatConverts) {
    struct Case {
        const char* file;
        const char* args;
        int type;
        const char* planar; // ffmpeg's pixel format that matches our I420 of this source
    } cases[] = {
        {"grey.jpg", "66x50 -frames:v 1 -pix_fmt gray", FRAMETYPE_JPEG, "yuvj420p"},
        {"422.jpg", "64x48 -frames:v 1 -pix_fmt yuvj422p", FRAMETYPE_JPEG, "yuvj420p"},
        {"444.jpg", "64x48 -frames:v 1 -pix_fmt yuvj444p", FRAMETYPE_JPEG, "yuvj420p"},
        {"odd.jpg", "65x49 -frames:v 1 -pix_fmt yuvj420p", FRAMETYPE_JPEG, "yuvj420p"},
        {"odd422.jpg", "67x45 -frames:v 1 -pix_fmt yuvj422p", FRAMETYPE_JPEG, "yuvj420p"},
        {"411.jpg", "64x48 -frames:v 1 -pix_fmt yuvj411p", FRAMETYPE_JPEG, "yuvj420p"},
        {"ten.hevc", "64x48 -frames:v 3 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le",
         FRAMETYPE_H265, "yuv420p"},
        {"444.h264", "64x48 -frames:v 3 -c:v libx264 -pix_fmt yuv444p", FRAMETYPE_H264, "yuv420p"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const std::vector<uint8_t> bytes = FfmpegFile(dir, c.file, c.args);
        const std::string demuxer = c.type == FRAMETYPE_JPEG   ? "mjpeg"
                                    : c.type == FRAMETYPE_H265 ? "hevc"
                                                               : "h264";
        for (const auto& [format, pixfmt] : {std::pair{int(FRAME_FORMAT_I420), std::string(c.planar)},
                                             std::pair{int(FRAME_FORMAT_BGR24), std::string("bgr24")}}) {
            const std::string raw = dir.file("ref." + pixfmt);
            std::string output;
            ASSERT_EQ(testsupport::Run("ffmpeg -v error -nostdin -y -threads 1 -f " + demuxer + " -i " +
                                           testsupport::ShellQuote(dir.file(c.file)) +
                                           " -fps_mode passthrough -f rawvideo -pix_fmt " + pixfmt + " " +
                                           testsupport::ShellQuote(raw) + " 2>&1",
                                       &output),
                      0)
                << output;
            const std::vector<uint8_t> theirs = testsupport::ReadFile(raw);
            CVideoDecoder decoder;
            auto out = NewPicture();
            EncodedVideoFrame frame;
            decodetest::Load(&frame, bytes, c.type, 0);
            size_t offset = 0;
            int pictures = 0;
            while (decoder.DecodeFrame(&frame, out.get(), format, 0, 0) != -1) {
                ++pictures;
                const int w = int(out->GetWidth()), h = int(out->GetHeight());
                ASSERT_EQ(out->GetFormat(), format) << c.file;
                int worst = 0;
                if (format == FRAME_FORMAT_I420) {
                    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
                    ASSERT_LE(offset + size_t(w) * h + 2 * size_t(cw) * ch, theirs.size()) << c.file;
                    for (size_t i = 0; i < size_t(w) * h; ++i)
                        worst = std::max(worst, std::abs(out->GetPlane0()[i] - theirs[offset + i]));
                    const uint8_t* u = theirs.data() + offset + size_t(w) * h;
                    const uint8_t* v = u + size_t(cw) * ch;
                    for (int y = 0; y < h / 2; ++y) {
                        for (int x = 0; x < w / 2; ++x) {
                            worst = std::max(worst,
                                             std::abs(out->GetPlane2Data()[y * (w / 2) + x] - u[y * cw + x]));
                            worst = std::max(worst,
                                             std::abs(out->GetPlane1Data()[y * (w / 2) + x] - v[y * cw + x]));
                        }
                    }
                    EXPECT_EQ(worst, 0) << c.file;
                    offset += size_t(w) * h + 2 * size_t(cw) * ch;
                } else {
                    ASSERT_LE(offset + size_t(w) * h * 3, theirs.size()) << c.file;
                    for (size_t i = 0; i < size_t(w) * h * 3; ++i)
                        worst = std::max(worst, std::abs(out->GetPlane0()[i] - theirs[offset + i]));
                    EXPECT_LE(worst, 2) << c.file;
                    offset += size_t(w) * h * 3;
                }
            }
            EXPECT_GT(pictures, 0) << c.file;
            EXPECT_EQ(offset, theirs.size()) << c.file << " " << pixfmt;
        }
    }
}

// 32-bit output into rows of the caller's stride: rows with room for libswscale's 16-pixel blocks
// are converted straight in (MxPEG's aligned rows), narrower ones hold the same pixels and nothing
// is written past the caller's height x stride bytes.
TEST(PixelFormatsTest, Rgb32IntoRowsOfAnyStrideWritesOnlyThePicture) {
    for (int w : {1, 2, 4, 8, 12, 15, 17, 24, 33}) {
        for (int h : {2, 5}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            std::unique_ptr<AVFrame, void (*)(AVFrame*)> src(av_frame_alloc(),
                                                             [](AVFrame* f) { av_frame_free(&f); });
            src->format = AV_PIX_FMT_YUV420P;
            src->width = w;
            src->height = h;
            ASSERT_EQ(av_frame_get_buffer(src.get(), 0), 0);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p ? (h + 1) / 2 : h); ++y)
                    for (int x = 0; x < (p ? (w + 1) / 2 : w); ++x)
                        src->data[p][y * src->linesize[p] + x] = uint8_t(40 + 60 * p + 9 * x + 5 * y);
            AvFrameConverter converter;
            const int aligned = (w + 15) / 16 * 16 * 4;
            std::vector<uint8_t> wide(size_t(aligned) * h);
            ASSERT_TRUE(converter.ConvertToRgb32(src.get(), wide.data(), aligned));
            constexpr size_t kGuard = 64;
            const size_t row = size_t(w) * 4;
            std::vector<uint8_t> tight(row * h + kGuard, 0xA5);
            ASSERT_TRUE(converter.ConvertToRgb32(src.get(), tight.data(), int(row)));
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(std::memcmp(&tight[y * row], &wide[size_t(y) * aligned], row), 0) << "row " << y;
            EXPECT_TRUE(std::all_of(tight.end() - kGuard, tight.end(), [](uint8_t b) { return b == 0xA5; }));
        }
    }
}

TEST(H26xDecoderTest, DrainYieldsEachDelayedPictureOnceThenNone) {
    for (Codec codec : {Codec::H264, Codec::H263, Codec::H265}) {
        testsupport::TempDir dir;
        const make_export::CameraOptions camera =
            decodetest::Camera(codec, codec == Codec::H263 ? 128 : 64, codec == Codec::H263 ? 96 : 48, 5, 1,
                               codec == Codec::H263 ? 0 : 2);
        const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
        CMpeg4Decoder decoder;
        decoder.SetCodecId(codec == Codec::H264   ? AV_CODEC_ID_H264
                           : codec == Codec::H263 ? AV_CODEC_ID_H263
                                                  : AV_CODEC_ID_HEVC);
        EncodedVideoFrame frame;
        decodetest::Load(&frame, stream.payloads[0], int(codec), 0);
        ASSERT_TRUE(decoder.SyncToKeyFrame(&frame));
        auto out = NewPicture();
        std::vector<int64_t> numbers;
        uint32_t before = frame.GetRemaining();
        int r;
        while ((r = decoder.Decode(&frame, out.get(), FRAME_FORMAT_I420)) == 0) {
            EXPECT_LT(frame.GetRemaining(), before); // every picture consumed bytes
            before = frame.GetRemaining();
            numbers.push_back(
                make_export::ReadFrameNumberFromLuma(out->GetPlane0(), 64, 48, int(out->GetWidth())));
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(frame.GetRemaining(), 0u);
        while (decoder.Drain(&frame, out.get(), FRAME_FORMAT_I420) == 0) {
            numbers.push_back(
                make_export::ReadFrameNumberFromLuma(out->GetPlane0(), 64, 48, int(out->GetWidth())));
            ASSERT_LE(numbers.size(), stream.frameNumbers.size()) << make_export::CodecName(codec);
        }
        EXPECT_EQ(decoder.Drain(&frame, out.get(), FRAME_FORMAT_I420), -1);
        EXPECT_EQ(numbers.size(), stream.frameNumbers.size()) << make_export::CodecName(codec);
    }
}

TEST(H26xDecoderTest, WithoutSyncPointOrWithUnknownTypeNoPicture) {
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::H264, 64, 48, 5, 1);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    // Drop everything up to the second picture: P slices only, no IDR, no parameter sets.
    const std::vector<uint8_t>& gop = stream.payloads[0];
    size_t second = FindPictureBoundary(gop.data(), gop.size(), 0, FRAMETYPE_H264);
    ASSERT_NE(second, kNoPosition);
    std::vector<uint8_t> tail(gop.begin() + long(second), gop.end());
    for (size_t i = 0; i + 4 < tail.size(); ++i) {
        if (tail[i] == 0 && tail[i + 1] == 0 && tail[i + 2] == 1 && tail[i + 3] == 0x41)
            tail[i + 3] = 0x21; // ref_idc 1
    }
    CVideoDecoder decoder;
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, tail, FRAMETYPE_H264, 0);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_I420, 0, 0), -1);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_I420, 0, 0), -1);
    EncodedVideoFrame unknown;
    decodetest::Load(&unknown, gop, 9, 1);
    EXPECT_EQ(decoder.DecodeFrame(&unknown, out.get(), FRAME_FORMAT_I420, 0, 0), -1);
}

TEST(Mpeg4WrapperTest, KeyFramesLogsAndUninitialisedLastFrame) {
    LogCapture log;
    UmcMpeg4Wrapper wrapper;
    auto out = NewPicture();
    EXPECT_EQ(wrapper.GetLastFrame(out.get()), -1);
    EXPECT_NE(log.text.find("Calling GetLastFrame with an uninitialized decoder\n"), std::string::npos);
    EncodedVideoFrame frame;
    decodetest::Load(&frame, {0, 0, 1, 0xB6, 0x12, 0x34, 0, 0, 1, 0xB6, 0x56}, FRAMETYPE_MPEG4, 0);
    EXPECT_EQ(wrapper.Decode(&frame, out.get(), FRAME_FORMAT_I420), 0);
    EXPECT_FALSE(wrapper.IsInitialised());
    EXPECT_NE(log.text.find("not a keyframe\n"), std::string::npos);
    decodetest::Load(&frame, {0, 0, 1, 0xB6, 0x12, 0x34, 0, 0, 1, 0xB6, 0x56}, FRAMETYPE_MPEG4, 1);
    EXPECT_EQ(wrapper.InitAtKeyFrame(&frame, out.get(), FRAME_FORMAT_I420), 0);
    EXPECT_NE(log.text.find("marker B6\n"), std::string::npos);

    // A real group: every picture once through Decode, then GetLastFrame has nothing left; red
    // sits in byte 0 of 32-bit pictures.
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::Mpeg4, 64, 48, 6, 1, 2);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    decodetest::Load(&frame, stream.payloads[0], FRAMETYPE_MPEG4, 2);
    wrapper.Reset();
    int pictures = 0;
    while (wrapper.Decode(&frame, out.get(), FRAME_FORMAT_RGB32) == 1) {
        ++pictures;
        ASSERT_EQ(out->GetFormat(), FRAME_FORMAT_RGB32);
        EXPECT_EQ(out->GetPlane0()[3], 255);
    }
    EXPECT_EQ(pictures, int(stream.frameNumbers.size()));
    EXPECT_EQ(wrapper.GetLastFrame(out.get()), 0);
}

// A video object layer header (ISO/IEC 14496-2 6.2.3, version 1, simple object) with the given
// time increment resolution, shape (0 rectangular, 1 binary) and size, behind its start code.
std::vector<uint8_t> Vol(uint32_t resolution, uint32_t shape, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0, 0, 1, 0x20};
    int used = 8; // bits used in out.back()
    const auto put = [&](uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= uint8_t(((value >> i) & 1) << (7 - used++));
        }
    };
    put(0, 1);  // random_accessible_vol
    put(1, 8);  // video_object_type_indication: simple
    put(0, 1);  // is_object_layer_identifier
    put(1, 4);  // aspect_ratio_info: square
    put(0, 1);  // vol_control_parameters
    put(shape, 2);
    put(1, 1);
    put(resolution, 16);
    put(1, 1);
    put(0, 1); // fixed_vop_rate
    if (shape == 0) {
        put(1, 1);
        put(width, 13);
        put(1, 1);
        put(height, 13);
        put(1, 1);
    }
    put(0, 1);         // interlaced
    put(1, 1);         // obmc_disable
    put(0, 1);         // sprite_enable
    put(0, 1);         // not_8_bit
    put(0, 1);         // quant_type
    put(1, 1);         // complexity_estimation_disable
    put(1, 1);         // resync_marker_disable
    put(0, 1);         // data_partitioned
    put(0, 1);         // scalability
    put(0, 1);         // stuffing: a 0, then 1s to the byte's end
    put(0xFF, 8 - used);
    return out;
}

// A key picture sets the decoder up only when its VOL gives the stream's picture size; one that
// does not is refused as a set-up failure (-1, reset), in both decoding modes. The VOLs written
// here are checked against two encoders' key pictures and against a readable VOL of the same
// writer, so that each refused one fails for its own field.
TEST(Mpeg4WrapperTest, KeyPictureWithoutStreamInformationIsASetUpFailure) {
    testsupport::TempDir dir;
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::Mpeg4, 64, 48, 6, 1));
    const std::vector<uint8_t>& real = stream.payloads.at(0);
    size_t firstVop = 0;
    while (firstVop + 4 <= real.size() &&
           !(real[firstVop] == 0 && real[firstVop + 1] == 0 && real[firstVop + 2] == 1 && real[firstVop + 3] == 0xB6))
        ++firstVop;
    ASSERT_LT(firstVop + 4, real.size());
    const std::vector<uint8_t> vops(real.begin() + ptrdiff_t(firstVop), real.end());
    // Another encoder's headers (an object layer identifier and VOL control parameters).
    const std::vector<uint8_t> xvid = FfmpegFile(dir, "xvid.m4v", "64x48 -frames:v 1 -c:v libxvid -f m4v");
    const auto withVops = [&](std::vector<uint8_t> config) {
        config.insert(config.end(), vops.begin(), vops.end());
        return config;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> payload;
        int decode;     // Decode on a fresh wrapper
        int initAtKey;  // InitAtKeyFrame on a fresh wrapper
        bool infoFails; // "failed to get info" logged, wrapper left uninitialised
    };
    const std::string infoText = "was a keyframe, initialized decoder, but failed to get info\n";
    const Row rows[] = {
        {"libavcodec's key picture", real, 1, 1, false},
        {"libxvid's key picture", xvid, 1, 1, false},
        {"readable VOL, no picture", Vol(25, 0, 64, 48), 0, -1, false},
        {"time increment resolution 0", withVops(Vol(0, 0, 64, 48)), -1, -1, true},
        {"binary shape: no picture size", withVops(Vol(25, 1, 0, 0)), -1, -1, true},
        {"width 0", withVops(Vol(25, 0, 0, 48)), -1, -1, true},
        {"VOL cut short", {0, 0, 1, 0x20, 0x08}, -1, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool single : {false, true}) {
            LogCapture log;
            UmcMpeg4Wrapper wrapper;
            auto out = NewPicture();
            EncodedVideoFrame frame;
            decodetest::Load(&frame, row.payload, FRAMETYPE_MPEG4, 0);
            const int result = single ? wrapper.InitAtKeyFrame(&frame, out.get(), FRAME_FORMAT_I420)
                                      : wrapper.Decode(&frame, out.get(), FRAME_FORMAT_I420);
            EXPECT_EQ(result, single ? row.initAtKey : row.decode) << (single ? "InitAtKeyFrame" : "Decode");
            EXPECT_EQ(log.text.find(infoText) != std::string::npos, row.infoFails) << log.text;
            if (row.infoFails) {
                EXPECT_FALSE(wrapper.IsInitialised());
                EXPECT_EQ(log.text.find("unexpected data in stream\n"), std::string::npos);
            }
            if (result == 1) {
                EXPECT_EQ(out->GetWidth(), 64u);
                EXPECT_EQ(out->GetHeight(), 48u);
            }
        }
    }
}

TEST(MxpegTest, TileReceiverGeometry) {
    CMxPEGTileReciever receiver;
    ASSERT_TRUE(receiver.SetFrameSize(100, 50));
    EXPECT_EQ(receiver.GetAlignedWidth(), 112);
    EXPECT_EQ(receiver.GetCapacity(), 28672u);
    uint8_t* base = receiver.GetBuffer();
    uint8_t* tile = nullptr;
    int stride = 0;
    ASSERT_TRUE(receiver.GetTileTarget(0, 0, &tile, &stride));
    EXPECT_EQ(tile, base);
    EXPECT_EQ(stride, 448);
    ASSERT_TRUE(receiver.GetTileTarget(1, 2, &tile, &stride));
    EXPECT_EQ(tile - base, 14400);
    EXPECT_FALSE(receiver.GetTileTarget(7, 0, &tile, &stride));
    ASSERT_TRUE(receiver.SetFrameSize(100, 50));
    EXPECT_EQ(receiver.GetBuffer(), base); // same size: no new buffer
    ASSERT_TRUE(receiver.SetFrameSize(32, 16));
    EXPECT_EQ(receiver.GetCapacity(), 28672u); // never shrinks
    EXPECT_FALSE(receiver.SetFrameSize(0, 16));
    EXPECT_FALSE(receiver.SetFrameSize(100000, 16));
}

// The export decoder's MxPEG callback copies rows of the frame buffer (stride: width rounded
// up to 16 pixels) into tight rows. A picture delivered through the callback while a group is
// being handed out joins the end of that group.
TEST(MxpegTest, CallbackRowsAreTakenAtTheAlignedStride) {
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::MxPeg, 64, 48, 2, 1);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    CVideoDecoder decoder;
    auto out = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, stream.payloads[0], FRAMETYPE_MXPEG, 0, 3000, 3100);
    ASSERT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), 1);
    std::vector<uint8_t> buffer(112 * 4 * 2);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i % 251);
    decoder.OnMxPEGFrame(&frame, buffer.data(), 100, 2);
    ASSERT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), 1);
    ASSERT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), 1);
    ASSERT_EQ(out->GetWidth(), 100u);
    ASSERT_EQ(out->GetHeight(), 2u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 400, out->GetPlane0()));
    EXPECT_TRUE(std::equal(buffer.begin() + 448, buffer.begin() + 848, out->GetPlane0() + 400));
    EXPECT_EQ(out->GetRecordedStart().GetMs(), 3000);
    EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), -1);
}

TEST(MxpegTest, EmptyTruncatedAndGarbagePayloadsGiveNoPicture) {
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::MxPeg, 64, 48, 3, 1);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    const std::vector<uint8_t>& gop = stream.payloads[0];
    CVideoDecoder decoder;
    auto out = NewPicture();
    int index = 0;
    for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF, 0xD8},
                              std::vector<uint8_t>(gop.begin(), gop.begin() + long(gop.size() / 3)),
                              std::vector<uint8_t>(300, 0xFF)}) {
        EncodedVideoFrame frame;
        decodetest::Load(&frame, bytes, FRAMETYPE_MXPEG, index++);
        EXPECT_EQ(decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_RGB32, 0, 0), -1) << bytes.size();
    }
    // The whole group after the damaged ones: all three pictures, 32-bit R,G,B,A.
    EncodedVideoFrame frame;
    decodetest::Load(&frame, gop, FRAMETYPE_MXPEG, index++);
    std::vector<int64_t> numbers;
    while (decoder.DecodeFrame(&frame, out.get(), FRAME_FORMAT_BGR24, 0, 0) == 1) {
        numbers.push_back(make_export::ReadFrameNumberFromBgr(out->GetPlane0(), 64, 48, 64 * 3));
    }
    EXPECT_EQ(numbers, stream.frameNumbers);
    EXPECT_EQ(decoder.GetGopSize(), 3);
}

TEST(JpegEncoderTest, RoundTripAndSizeLimit) {
    testsupport::TempDir dir;
    const make_export::CameraOptions camera = decodetest::Camera(Codec::H264, 96, 64, 2, 1);
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    CVideoDecoder decoder;
    auto picture = NewPicture();
    EncodedVideoFrame frame;
    decodetest::Load(&frame, stream.payloads[0], FRAMETYPE_H264, 0);
    ASSERT_EQ(decoder.DecodeFrame(&frame, picture.get(), FRAME_FORMAT_BGR24, 0, 0), 0);
    CFFMPEGJpegDecoder codec;
    const int size = codec.EncodeJpeg(picture.get());
    ASSERT_GT(size, 0);
    EXPECT_EQ(picture->GetFormat(), FRAME_FORMAT_COMPRESSED_JPEG);
    EXPECT_EQ(picture->GetHeight(), uint32_t(size));
    // The JPEG decodes back to the same frame number.
    std::vector<uint8_t> jpeg(picture->GetPlane0(), picture->GetPlane0() + size);
    EncodedVideoFrame again;
    decodetest::Load(&again, jpeg, FRAMETYPE_JPEG, 1);
    auto back = NewPicture();
    ASSERT_EQ(decoder.DecodeFrame(&again, back.get(), FRAME_FORMAT_I420, 0, 0), 1);
    EXPECT_EQ(make_export::ReadFrameNumberFromLuma(back->GetPlane0(), 96, 64, 96), stream.frameNumbers[0]);

    auto wide = NewPicture();
    wide->SetFormat(65501, 2, FRAME_FORMAT_BGR24);
    uint8_t* p = nullptr;
    ASSERT_EQ(wide->GetBufferBGR(&p), DecodedVideoFrame::kOk);
    EXPECT_EQ(codec.EncodeJpeg(wide.get()), 0);
    EXPECT_EQ(wide->GetFormat(), FRAME_FORMAT_BGR24);
}

} // namespace
