// CVideoDecoder against an independent decode: for every codec, the pictures of make-export
// payloads decoded one DecodeFrame call at a time must equal the ffmpeg command line's decode
// of the same bytes (planar exactly, packed within +-2), be as many as ffprobe counts, and show
// the frame numbers of the manifest in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/video_decoder.h"
#include "tests/engine/decode/decode_fixture.h"

using make_export::Codec;

namespace {

struct Row {
    Codec codec;
    int width, height, gop, bFrames, startCodeBytes;
};

// Builds names such as 64x48_b0_sc4 after the codec name. The gop is not part of it, so two rows
// differing only in gop would clash; GoogleTest needs unique names.
std::string Name(const testing::TestParamInfo<Row>& info) {
    const Row& r = info.param;
    return std::string(make_export::CodecName(r.codec)) + "_" + std::to_string(r.width) + "x" +
           std::to_string(r.height) + "_b" + std::to_string(r.bFrames) + "_sc" +
           std::to_string(r.startCodeBytes);
}

// Every picture of every payload through one CVideoDecoder, in call order.
struct Decoded {
    std::vector<std::vector<uint8_t>> pictures; // tightly packed bytes per picture
    std::vector<int64_t> frameNumbers;
    int width = 0, height = 0;
};

// One decoder serves all payloads, so its state carries over from one to the next. Each payload is
// loaded once and then passed to DecodeFrame repeatedly, each successful call yielding one
// picture, until -1 says it has no more to give.
Decoded DecodeAll(const decodetest::Stream& stream, int outputFormat) {
    Decoded result;
    CVideoDecoder decoder;
    auto out = std::make_unique<DecodedVideoFrame>();
    const int type = int(stream.camera().codec);
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        EncodedVideoFrame frame;
        decodetest::Load(&frame, stream.payloads[i], type, int(i));
        // The bound ends the loop even if -1 never comes; the surplus pictures then fail the
        // callers' count checks.
        for (int guard = 0; guard < 1000; ++guard) {
            if (decoder.DecodeFrame(&frame, out.get(), outputFormat, 0, 0) == -1)
                break;
            const int w = int(out->GetWidth()), h = int(out->GetHeight());
            // The size of the last picture wins. Without any picture both stay 0, which fails the
            // caller's size check.
            result.width = w;
            result.height = h;
            std::vector<uint8_t> bytes;
            if (out->GetFormat() == FRAME_FORMAT_I420) {
                const uint8_t* y = out->GetPlane0();
                bytes.assign(y, y + size_t(w) * h);
                // ffmpeg's order: Cb then Cr
                bytes.insert(bytes.end(), out->GetPlane2Data(),
                             out->GetPlane2Data() + size_t(w / 2) * (h / 2));
                // Plane 1 is Cr, hence it follows plane 2 here.
                bytes.insert(bytes.end(), out->GetPlane1Data(),
                             out->GetPlane1Data() + size_t(w / 2) * (h / 2));
                result.frameNumbers.push_back(make_export::ReadFrameNumberFromLuma(y, w, h, w));
            } else {
                const size_t bpp = out->GetFormat() == FRAME_FORMAT_BGR24 ? 3 : 4;
                bytes.assign(out->GetPlane0(), out->GetPlane0() + size_t(w) * h * bpp);
                // Numbers are read from planar and 24-bit output only; for 32-bit output
                // frameNumbers stays empty.
                if (bpp == 3)
                    result.frameNumbers.push_back(
                        make_export::ReadFrameNumberFromBgr(bytes.data(), w, h, w * 3));
            }
            result.pictures.push_back(std::move(bytes));
        }
    }
    return result;
}

// ffmpeg's I420 frame laid out as our planes: Y, then the (w/2)x(h/2) top-left part of U and V.
std::vector<uint8_t> CropChroma(const uint8_t* frame, int w, int h) {
    // ffmpeg rounds chroma sizes up and our planes round down. For w = 5 its rows are 3 samples
    // wide and the first 2 are kept; for even sizes nothing is dropped.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> bytes(frame, frame + size_t(w) * h);
    for (int plane = 0; plane < 2; ++plane) {
        // Skips the luma plane and, for the second pass, one full rounded-up chroma plane.
        const uint8_t* p = frame + size_t(w) * h + size_t(plane) * cw * ch;
        for (int r = 0; r < h / 2; ++r)
            bytes.insert(bytes.end(), p + size_t(r) * cw, p + size_t(r) * cw + w / 2);
    }
    return bytes;
}

// Each test gets a freshly written stream. The directory is a member because the ffmpeg and
// ffprobe helpers are given its path again after SetUp.
class VideoDecoderCheck : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        const Row& r = GetParam();
        const make_export::CameraOptions camera =
            decodetest::Camera(r.codec, r.width, r.height, r.gop, 4, r.bFrames, r.startCodeBytes);
        stream_ = decodetest::WriteStream(dir_.path(), camera);
    }

    testsupport::TempDir dir_;
    decodetest::Stream stream_;
};

TEST_P(VideoDecoderCheck, PlanarEqualsFfmpegAndShowsManifestFrames) {
    const Row& r = GetParam();
    const Decoded ours = DecodeAll(stream_, FRAME_FORMAT_I420);
    // Comparing the whole list catches lost, repeated and reordered pictures at once, which
    // matters for rows with B-frames, where decoding order differs from display order.
    EXPECT_EQ(ours.frameNumbers, stream_.frameNumbers);
    EXPECT_EQ(int(ours.pictures.size()), decodetest::FfprobeCount(dir_.path(), stream_));
    ASSERT_EQ(ours.width, r.width);
    ASSERT_EQ(ours.height, r.height);
    // JPEG and MxPEG pictures are full range; planar output keeps them so (source layout 12).
    const bool full = r.codec == Codec::Jpeg || r.codec == Codec::MxPeg;
    std::string error;
    // The pixel format has to match the source range, since a conversion between full and limited
    // range would change sample values and break the exact comparison.
    const std::vector<uint8_t> theirs =
        decodetest::FfmpegDecode(dir_.path(), stream_, full ? "yuvj420p" : "yuv420p", &error);
    ASSERT_FALSE(theirs.empty()) << error;
    // Size of ffmpeg's frame, before cropping: 98x54 gives 5292 + 2 * 49 * 27 = 7938 bytes.
    const size_t frameBytes =
        size_t(r.width) * r.height + 2 * size_t((r.width + 1) / 2) * ((r.height + 1) / 2);
    // Fatal, because the loop below indexes theirs by our picture count.
    ASSERT_EQ(theirs.size(), frameBytes * ours.pictures.size());
    for (size_t i = 0; i < ours.pictures.size(); ++i) {
        // Comparing inside EXPECT_TRUE reports just the picture index on failure, not two full
        // byte dumps.
        EXPECT_TRUE(ours.pictures[i] == CropChroma(theirs.data() + i * frameBytes, r.width, r.height))
            << "picture " << i;
    }
}

// Packed output goes through a YUV to RGB conversion whose rounding may differ between
// implementations, so a small difference per byte is accepted here, unlike in the planar test.
TEST_P(VideoDecoderCheck, PackedWithinTwoOfFfmpeg) {
    const Row& r = GetParam();
    for (const auto& [format, pixfmt] :
         {std::pair{int(FRAME_FORMAT_BGR24), "bgr24"}, std::pair{int(FRAME_FORMAT_RGB32), "rgba"}}) {
        // The stream is decoded anew for each format, with a new decoder, so no state passes
        // between the two runs.
        const Decoded ours = DecodeAll(stream_, format);
        if (format == FRAME_FORMAT_BGR24) {
            EXPECT_EQ(ours.frameNumbers, stream_.frameNumbers);
        }
        std::string error;
        const std::vector<uint8_t> theirs = decodetest::FfmpegDecode(dir_.path(), stream_, pixfmt, &error);
        ASSERT_FALSE(theirs.empty()) << error;
        const size_t frameBytes = size_t(r.width) * r.height * (format == FRAME_FORMAT_BGR24 ? 3 : 4);
        ASSERT_EQ(theirs.size(), frameBytes * ours.pictures.size()) << pixfmt;
        // Keeps the largest difference over all bytes of all pictures, so a single bad byte fails
        // the test and the report shows how far off it was. In the RGBA run this includes the
        // alpha byte.
        int worst = 0;
        for (size_t i = 0; i < ours.pictures.size(); ++i) {
            for (size_t b = 0; b < frameBytes; ++b) {
                worst = std::max(worst, std::abs(int(ours.pictures[i][b]) - int(theirs[i * frameBytes + b])));
            }
        }
        EXPECT_LE(worst, 2) << pixfmt;
    }
}

// The rows mix sizes, B-frame counts and three- and four-byte start codes. All sizes are even,
// though 98x54 and 90x70 are not multiples of 16, so their coded blocks extend past the visible
// picture and the decoder has to crop.
INSTANTIATE_TEST_SUITE_P(
    AllCodecs, VideoDecoderCheck,
    testing::Values(Row{Codec::H264, 64, 48, 8, 0, 4}, Row{Codec::H264, 176, 144, 8, 2, 3},
                    Row{Codec::H264, 98, 54, 6, 2, 4}, Row{Codec::H265, 64, 48, 8, 0, 4},
                    Row{Codec::H265, 96, 72, 8, 2, 3}, Row{Codec::Mpeg4, 64, 48, 6, 0, 4},
                    Row{Codec::Mpeg4, 176, 144, 8, 2, 4}, Row{Codec::H263, 128, 96, 6, 0, 4},
                    Row{Codec::H263, 176, 144, 8, 0, 4}, Row{Codec::Jpeg, 64, 48, 1, 0, 4},
                    Row{Codec::Jpeg, 90, 70, 1, 0, 4}, Row{Codec::MxPeg, 64, 48, 1, 0, 4},
                    Row{Codec::MxPeg, 176, 144, 6, 0, 4}),
    Name);

} // namespace
