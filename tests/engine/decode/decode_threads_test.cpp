// Decoding on frame threads, driven as the provider's decode dispatch drives the decoders (a
// fresh decoding state per group of pictures, one picture per call, the held-back pictures
// drained at the end of the payload): every picture equals the ffmpeg command line's decode of
// the same bytes, in order; a group left unfinished leaves nothing behind for the next one; a
// one-picture payload comes out at once. And the thread choice itself.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/decode/av_frame_converter.h"
#include "engine/decode/decode_threads.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/mpeg4_decoder.h"
#include "engine/decode/umc_mpeg4_wrapper.h"
#include "tests/engine/decode/decode_fixture.h"
#include "tools/make-export/test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

using make_export::Codec;

namespace {

// Y, then Cb, then Cr: the command line's yuv420p layout.
std::vector<uint8_t> Planes(const DecodedVideoFrame& p) {
    const size_t w = p.GetWidth(), h = p.GetHeight();
    std::vector<uint8_t> bytes(p.GetPlane0(), p.GetPlane0() + w * h);
    bytes.insert(bytes.end(), p.GetPlane2Data(), p.GetPlane2Data() + (w / 2) * (h / 2));
    bytes.insert(bytes.end(), p.GetPlane1Data(), p.GetPlane1Data() + (w / 2) * (h / 2));
    return bytes;
}

struct Decoded {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int> threads; // of the decoder, per group
};

int CodecId(Codec codec) { return codec == Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264; }

// The groups of `stream` in order; of the groups in `cuts` only the first picture is taken (a fling
// that shows one picture per group, play that gives a group up), the rest stays in the decoder.
// firstDue false: as play reads a group ahead of its clock (no second decode of the first picture).
Decoded DecodeGroups(const decodetest::Stream& stream, int threads, const std::vector<int>& cuts = {},
                     bool firstDue = true) {
    Decoded d;
    const Codec codec = stream.camera().codec;
    auto out = std::make_unique<DecodedVideoFrame>();
    CMpeg4Decoder h26x;
    UmcMpeg4Wrapper mpeg4;
    h26x.SetThreadCount(threads);
    h26x.SetFirstPictureDue(firstDue);
    mpeg4.SetThreadCount(threads);
    if (codec != Codec::Mpeg4)
        h26x.SetCodecId(CodecId(codec));
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        EncodedVideoFrame frame;
        decodetest::Load(&frame, stream.payloads[i], int(codec), int(i));
        const bool firstOnly = std::find(cuts.begin(), cuts.end(), int(i)) != cuts.end();
        if (codec == Codec::Mpeg4) {
            mpeg4.Reset();
            while (mpeg4.Decode(&frame, out.get(), 0x10) == 1) {
                d.pictures.push_back(Planes(*out));
                if (firstOnly)
                    break;
            }
            if (!firstOnly && mpeg4.GetLastFrame(out.get()) == 1)
                d.pictures.push_back(Planes(*out));
            d.threads.push_back(mpeg4.GetThreads());
            continue;
        }
        h26x.Reopen();
        if (!h26x.SyncToKeyFrame(&frame))
            break;
        // The next picture of the payload, then the held-back ones: false once there is none.
        bool draining = false;
        auto next = [&] {
            while (!draining) {
                const uint32_t before = frame.GetRemaining();
                const int r = h26x.Decode(&frame, out.get(), 0x10);
                if (r == 0)
                    return true;
                if (r == -2 || frame.GetRemaining() == 0 || frame.GetRemaining() == before)
                    draining = true;
            }
            return h26x.Drain(&frame, out.get(), 0x10) == 0;
        };
        while (next()) {
            d.pictures.push_back(Planes(*out));
            if (firstOnly)
                break;
        }
        d.threads.push_back(h26x.GetThreads());
    }
    return d;
}

struct Row {
    const char* label;
    Codec codec;
    int gop, bFrames, threads;
    bool firstDue = true; // the group's first picture wanted at once (a go to, a step)
};

class FrameThreadsTest : public testing::TestWithParam<Row> {};

TEST_P(FrameThreadsTest, EveryPictureEqualsTheCommandLineAndAnUnfinishedGroupLeavesNothing) {
    const Row& r = GetParam();
    testsupport::TempDir dir;
    make_export::CameraOptions camera = decodetest::Camera(r.codec, 320, 240, r.gop, 4, r.bFrames);
    camera.grain = 6; // every picture differs everywhere: a wrong reference shows
    const decodetest::Stream stream = decodetest::WriteStream(dir.path(), camera);
    std::string error;
    const std::vector<uint8_t> theirs = decodetest::FfmpegDecode(dir.path(), stream, "yuv420p", &error);
    ASSERT_FALSE(theirs.empty()) << error;
    const size_t frameBytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(theirs.size(), frameBytes * stream.frameNumbers.size());
    auto expected = [&](size_t i) {
        return std::vector<uint8_t>(theirs.begin() + long(i * frameBytes),
                                    theirs.begin() + long((i + 1) * frameBytes));
    };

    const Decoded all = DecodeGroups(stream, r.threads, {}, r.firstDue);
    ASSERT_EQ(all.pictures.size(), stream.frameNumbers.size());
    for (size_t i = 0; i < all.pictures.size(); ++i)
        EXPECT_TRUE(all.pictures[i] == expected(i)) << "picture " << i;
    for (int t : all.threads)
        EXPECT_EQ(t, r.threads);

    // Groups stop after their first picture with the others still in the threads (one, two in a
    // row, as reverse play gives groups up, or two with a whole one between); the group after
    // must come out whole and exact, nothing of a group given up among its pictures.
    const size_t g = size_t(r.gop);
    for (const std::vector<int>& cuts : {std::vector<int>{1}, std::vector<int>{0, 1}, std::vector<int>{0, 2}}) {
        const Decoded cut = DecodeGroups(stream, r.threads, cuts, r.firstDue);
        std::vector<size_t> shown; // indices into the stream's pictures
        for (size_t group = 0; group < stream.payloads.size(); ++group)
            for (size_t k = 0; k < (std::count(cuts.begin(), cuts.end(), int(group)) ? 1 : g); ++k)
                shown.push_back(group * g + k);
        ASSERT_EQ(cut.pictures.size(), shown.size()) << "groups cut " << cuts.size();
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(cut.pictures[i] == expected(shown[i]))
                << "groups cut " << cuts.size() << ", picture " << shown[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameThreadsTest,
                         testing::Values(Row{"h264", Codec::H264, 12, 0, 4},
                                         Row{"h264_bframes", Codec::H264, 12, 2, 3},
                                         Row{"h264_read_ahead", Codec::H264, 12, 0, 4, false},
                                         Row{"h264_bframes_read_ahead", Codec::H264, 12, 2, 3, false},
                                         Row{"h265_read_ahead", Codec::H265, 12, 2, 4, false},
                                         Row{"h264_group_shorter_than_threads", Codec::H264, 3, 0, 6},
                                         Row{"h265_bframes", Codec::H265, 12, 2, 4},
                                         Row{"mpeg4_bframes", Codec::Mpeg4, 12, 2, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

// A payload of one picture (a live source, or groups of one) is not held back for pictures that
// never come: Decode returns it at once, on one thread.
TEST(FrameThreadsTest, OnePicturePayloadComesOutAtOnce) {
    for (Codec codec : {Codec::H264, Codec::H265}) {
        testsupport::TempDir dir;
        const decodetest::Stream stream =
            decodetest::WriteStream(dir.path(), decodetest::Camera(codec, 320, 240, 1, 3));
        CMpeg4Decoder decoder;
        decoder.SetThreadCount(4);
        decoder.SetCodecId(CodecId(codec));
        auto out = std::make_unique<DecodedVideoFrame>();
        for (size_t i = 0; i < stream.payloads.size(); ++i) {
            EncodedVideoFrame frame;
            decodetest::Load(&frame, stream.payloads[i], int(codec), int(i));
            decoder.Reopen();
            ASSERT_TRUE(decoder.SyncToKeyFrame(&frame));
            ASSERT_EQ(decoder.Decode(&frame, out.get(), 0x10), 0)
                << make_export::CodecName(codec) << " " << i;
            EXPECT_EQ(make_export::ReadFrameNumberFromLuma(out->GetPlane0(), 320, 240, 320),
                      stream.frameNumbers[i]);
            EXPECT_EQ(decoder.GetThreads(), 1);
        }
    }
}

// Nice values of this process's threads.
std::vector<int> ThreadNiceValues() {
    std::vector<int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                values.push_back(std::stoi(field));
    }
    return values;
}

// A navigation thread that decodes at the lowest priority (an export's): the decoding threads it
// starts work at the priority the decoder was made at, or a busy neighbour leaves them a ninth of
// a core each.
TEST(FrameThreadsTest, WorkersKeepThePriorityTheDecoderWasMadeAt) {
    testsupport::TempDir dir;
    const decodetest::Stream stream =
        decodetest::WriteStream(dir.path(), decodetest::Camera(Codec::H264, 320, 240, 12, 1));
    CMpeg4Decoder decoder; // made here, at this thread's priority
    decoder.SetThreadCount(4);
    decoder.SetCodecId(AV_CODEC_ID_H264);
    const int mine = getpriority(PRIO_PROCESS, 0);
    if (mine > 9)
        GTEST_SKIP() << "this process already runs at nice " << mine
                     << ": no lower priority to give a thread";
    const size_t before = ThreadNiceValues().size();
    std::vector<int> during;
    std::thread navigation([&] {
        setpriority(PRIO_PROCESS, 0, mine + 10);
        EncodedVideoFrame frame;
        decodetest::Load(&frame, stream.payloads[0], int(Codec::H264), 0);
        decoder.Reopen();
        ASSERT_TRUE(decoder.SyncToKeyFrame(&frame));
        auto out = std::make_unique<DecodedVideoFrame>();
        ASSERT_EQ(decoder.Decode(&frame, out.get(), 0x10), 0);
        during = ThreadNiceValues(); // the context and its workers are alive
    });
    navigation.join();
    ASSERT_EQ(decoder.GetThreads(), 4);
    ASSERT_GE(during.size(), before + 4); // the navigation thread and at least three workers
    EXPECT_EQ(std::count(during.begin(), during.end(), mine), long(during.size()) - 1)
        << "only the navigation thread runs at the lower priority";
}

TEST(DecodeThreadChoiceTest, SharesTheCoresAmongDecodersAtWork) {
    struct Case {
        int cores, busy, width, height, pictures, threads;
        bool lagging = false;
        int kept = 0;
    };
    const Case cases[] = {
        {8, 1, 1920, 1080, 50, 8},        // one tile: every core
        {8, 1, 0, 0, 50, 8},              // size not known yet (the first group)
        {16, 1, 3840, 2160, 50, 8},       // at most kMaxDecodeThreads
        {2, 1, 1920, 1080, 50, 2},        // a two-core machine
        {8, 4, 1920, 1080, 50, 2},        // four tiles share the cores
        {8, 9, 1280, 720, 50, 1},         // nine tiles: one thread each
        {8, 1, 640, 480, 50, 1},          // small stream: one core is many times real time
        {8, 1, 1920, 1080, 3, 3},         // no more threads than pictures
        {8, 1, 1920, 1080, 1, 1},         // one picture: nothing to overlap
        {8, 1, 3840, 2160, 50, 8, true}, // lagging: the threads of a decode on time, no reopening
        {8, 4, 1920, 1080, 50, 2, true}, // a lagging tile among four
        {8, 1, 1920, 1080, 10, 8, true}, // still no more threads than pictures
        {8, 1, 640, 480, 50, 1, true},   // small streams stay on one thread
        {32, 1, 3840, 2160, 50, 8, true},
        {8, 2, 1920, 1080, 50, 8, false, 8}, // at work since it chose 8 alone: a follower came later
        {8, 16, 1920, 1080, 50, 4, false, 4}, // still no fewer among sixteen
        {8, 1, 1920, 1080, 50, 8, false, 4},  // the decoder it shared with stopped: its share grows
        {8, 1, 1920, 1080, 50, 4, true, 4},   // unless it lags
        {8, 2, 1920, 1080, 5, 4, false, 8},   // a payload of fewer pictures than it kept: chosen
        {8, 2, 640, 480, 50, 1, false, 8},    // a small stream: one thread
    };
    for (const Case& c : cases) {
        DecodeThreadDemand d;
        d.cores = c.cores;
        d.busyDecoders = c.busy;
        d.width = c.width;
        d.height = c.height;
        d.pictures = c.pictures;
        d.lagging = c.lagging;
        d.kept = c.kept;
        EXPECT_EQ(ChooseDecodeThreads(d), c.threads) << c.cores << " cores, " << c.busy << " busy, "
                                                     << c.width << "x" << c.height << ", " << c.pictures
                                                     << ", kept " << c.kept;
    }
}

TEST(DecodeThreadChoiceTest, DecodersCountAsBusyWhileTheyDecodeAndUntilTheyAreGone) {
    int a = 0, b = 0;
    const int before = DecoderActivity::Busy(&a);
    DecoderActivity::Touch(&a);
    DecoderActivity::Touch(&b);
    EXPECT_EQ(DecoderActivity::Busy(&a), before + 1); // b, and a once
    DecoderActivity::Forget(&b);
    EXPECT_EQ(DecoderActivity::Busy(&a), before);
    DecoderActivity::Forget(&a);
}

} // namespace

namespace {

// Big pictures convert to packed output in bands on the helper threads: byte for byte what one
// conversion of the whole picture gives, for every size, row step and packed format.
TEST(BandedConversionTest, SameBytesAsOneConversionOfTheWholePicture) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1280, 720}, Size{1000, 722}, Size{1920, 1080}}) {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = size.width;
        frame->height = size.height;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        make_export::TestPicture::Draw(17, size.width, size.height, frame->data[0], frame->linesize[0],
                                       frame->data[1], frame->linesize[1], frame->data[2],
                                       frame->linesize[2]);
        make_export::TestPicture::AddGrain(17, 8, size.width, size.height, frame->data[0], frame->linesize[0],
                                           frame->data[1], frame->linesize[1], frame->data[2],
                                           frame->linesize[2]);
        for (int format : {int(FRAME_FORMAT_BGR24), int(FRAME_FORMAT_RGB32)}) {
            for (int rowStep : {1, 2}) {
                AvFrameConverter whole, banded, automatic;
                whole.SetBands(1);
                banded.SetBands(3);
                DecodedVideoFrame a, b, c;
                ASSERT_TRUE(whole.Convert(frame, &a, format, rowStep));
                ASSERT_TRUE(banded.Convert(frame, &b, format, rowStep));
                ASSERT_TRUE(automatic.Convert(frame, &c, format, rowStep));
                const size_t bytes = size_t(a.GetStride()) * a.GetHeight();
                ASSERT_EQ(b.GetHeight(), a.GetHeight());
                EXPECT_EQ(std::memcmp(a.GetPlane0(), b.GetPlane0(), bytes), 0)
                    << size.width << "x" << size.height << " format " << format << " step " << rowStep;
                EXPECT_EQ(std::memcmp(a.GetPlane0(), c.GetPlane0(), bytes), 0)
                    << size.width << "x" << size.height << " format " << format << " step " << rowStep;
            }
        }
        av_frame_free(&frame);
    }
}

} // namespace
