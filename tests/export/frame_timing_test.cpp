// The constant-rate clock of an AVI export, read back through the frame-number cells of the
// written pictures: each AVI frame decoded by ffmpeg shows the source picture the timing
// rules choose for its slot.
#include <gtest/gtest.h>

#include <utility>

#include "tests/export/export_fixture.h"

namespace {

using make_export::Codec;
using namespace exporttest;

constexpr uint32_t kMjpg = 'M' | 'J' << 8 | 'P' << 16 | 'G' << 24;

struct TimingRow {
    const char* name;
    Codec codec;
    int fps;
    int gop;
    int entries;
    std::vector<int64_t> gapsMs;
    int64_t t0; // export range, ms from the first picture
    int64_t t1;
    bool withAudio;
    std::vector<std::pair<int64_t, int>> frames; // source frame number, AVI frames in a row
};

void PrintTo(const TimingRow& row, std::ostream* os) { *os << row.name; }

class FrameTiming : public testing::TestWithParam<TimingRow> {};

TEST_P(FrameTiming, EachSlotShowsThePictureOfItsTime) {
    TestApplication();
    const TimingRow& row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.folder = dir.file("db");
    options.cameras.push_back(Camera(row.codec, row.fps, row.gop, row.entries));
    options.cameras[0].gapsMs = row.gapsMs;
    const make_export::Manifest m = make_export::WriteExport(options);
    const int64_t first = m.cameras[0].entries[0].startMs;

    CAviCreator job;
    JobWatch watch;
    job.SetStatusCallback(&JobWatch::Callback, &watch);
    job.SetQuality(10000);
    job.SetWithAudio(row.withAudio);
    const std::string avi = dir.file("out.avi");
    job.StartAvi(kMjpg, MakeProvider(m), Wide(avi).c_str(), CTimestamp(first + row.t0),
                 CTimestamp(first + row.t1), nullptr, false, false);
    ASSERT_TRUE(watch.WaitEnded());
    job.Stop();
    ASSERT_EQ(job.GetStatusText(), L"Done!");
    EXPECT_FALSE(job.HasError());
    EXPECT_EQ(job.GetProgress(), 100.f);

    int total = 0;
    for (const auto& f : row.frames)
        total += f.second;
    auto probe = ProbeStream(avi);
    EXPECT_EQ(probe["nb_frames"], std::to_string(total));
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(total));
    EXPECT_EQ(probe["r_frame_rate"], "30/1");
    EXPECT_EQ(probe["codec_tag_string"], "MJPG");
    EXPECT_EQ(NonKeyPackets(avi), 0);

    std::vector<int64_t> numbers;
    for (const auto& frame : DecodeBgr(avi, 160, 120))
        numbers.push_back(FrameNumber(frame, 160, 120));
    EXPECT_EQ(Runs(numbers), row.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FrameTiming,
    testing::Values(
        // A 10-picture group over 1000 ms: pictures at +0, 100, ... 900 ms, each in 3 slots;
        // a picture that ends after the export end is written once.
        TimingRow{"group_of_ten_pictures_per_second",
                  Codec::H264,
                  10,
                  10,
                  3,
                  {},
                  0,
                  1999,
                  false,
                  {{0, 3},  {1, 3},  {2, 3},  {3, 3},  {4, 3},  {5, 3},  {6, 3},  {7, 3},  {8, 3},  {9, 3},
                   {10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 1}}},
        // One JPEG picture per second fills 30 slots.
        TimingRow{
            "jpeg_one_per_second", Codec::Jpeg, 1, 1, 4, {}, 0, 2999, false, {{0, 30}, {1, 30}, {2, 1}}},
        // A 5 s recording gap: without audio the picture before it is written once and the
        // clock jumps over the gap; with audio the gap is filled with it.
        TimingRow{"gap_skipped_without_audio",
                  Codec::Jpeg,
                  10,
                  1,
                  4,
                  {5000},
                  0,
                  5399,
                  false,
                  {{0, 3}, {1, 1}, {2, 3}, {3, 1}}},
        TimingRow{"gap_filled_with_audio",
                  Codec::Jpeg,
                  10,
                  1,
                  4,
                  {5000},
                  0,
                  5399,
                  true,
                  {{0, 3}, {1, 153}, {2, 3}, {3, 1}}},
        // The first picture 3 s after the export start: one second of it without audio; with
        // audio it fills the 3 s before it and its own 100 ms.
        TimingRow{"late_first_picture_without_audio",
                  Codec::Jpeg,
                  10,
                  1,
                  3,
                  {},
                  -3000,
                  299,
                  false,
                  {{0, 30}, {1, 3}, {2, 1}}},
        TimingRow{"late_first_picture_with_audio",
                  Codec::Jpeg,
                  10,
                  1,
                  3,
                  {},
                  -3000,
                  299,
                  true,
                  {{0, 93}, {1, 3}, {2, 1}}},
        // Pictures that end before the export start are dropped; the group goes on from there.
        TimingRow{"start_inside_a_group",
                  Codec::H264,
                  10,
                  10,
                  3,
                  {},
                  1400,
                  1999,
                  false,
                  {{14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 1}}}),
    [](const testing::TestParamInfo<TimingRow>& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct SourceRow {
    const char* name;
    make_export::Codec codec;
    int width, height, bFrames;
    int outHeight; // the output keeps the display aspect (H.263's 12:11 pixels make it shorter)
};

void PrintTo(const SourceRow& row, std::ostream* os) { *os << row.name; }

class EverySource : public testing::TestWithParam<SourceRow> {};

// Every stored codec exports: a group of 10 pictures per second becomes 3 slots per picture,
// in display order (B-frames included), read back through the frame-number cells.
TEST_P(EverySource, ExportsEachPictureInOrder) {
    TestApplication();
    const SourceRow& row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.folder = dir.file("db");
    make_export::CameraOptions cam =
        Camera(row.codec, 10, row.codec == Codec::Jpeg ? 1 : 10, row.codec == Codec::Jpeg ? 20 : 2);
    cam.width = row.width;
    cam.height = row.height;
    cam.bFrames = row.bFrames;
    options.cameras.push_back(cam);
    const make_export::Manifest m = make_export::WriteExport(options);
    const int64_t first = m.cameras[0].entries[0].startMs;
    AviJob job;
    ASSERT_TRUE(job.Run("HFYU", MakeProvider(m), dir.file("out.avi"), first, first + 1999));
    ASSERT_EQ(job.job.GetStatusText(), L"Done!");
    auto probe = ProbeStream(job.path);
    ASSERT_EQ(probe["width"] + "x" + probe["height"],
              std::to_string(row.width) + "x" + std::to_string(row.outHeight));
    std::vector<int64_t> numbers;
    for (const auto& frame : DecodeBgr(job.path, row.width, row.outHeight))
        numbers.push_back(FrameNumber(frame, row.width, row.outHeight));
    std::vector<std::pair<int64_t, int>> expected;
    for (int k = 0; k < 20; ++k)
        expected.emplace_back(k, k == 19 ? 1 : 3);
    EXPECT_EQ(Runs(numbers), expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EverySource,
                         testing::Values(SourceRow{"jpeg", Codec::Jpeg, 160, 120, 0, 120},
                                         SourceRow{"mpeg4", Codec::Mpeg4, 160, 120, 0, 120},
                                         SourceRow{"h264", Codec::H264, 160, 120, 0, 120},
                                         SourceRow{"h264_b_frames", Codec::H264, 160, 120, 2, 120},
                                         SourceRow{"h263", Codec::H263, 176, 144, 0, 128},
                                         SourceRow{"mxpeg", Codec::MxPeg, 160, 120, 0, 120},
                                         SourceRow{"h265", Codec::H265, 160, 120, 0, 120}),
                         [](const testing::TestParamInfo<SourceRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
