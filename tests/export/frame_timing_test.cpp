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

std::vector<std::pair<int64_t, int>> Runs(const std::vector<int64_t>& numbers) {
    std::vector<std::pair<int64_t, int>> runs;
    for (int64_t n : numbers) {
        if (!runs.empty() && runs.back().first == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    return runs;
}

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
    job.StartAvi(kMjpg, MakeProvider(m), Wide(avi).c_str(), CTimestamp(first + row.t0), CTimestamp(first + row.t1),
                 nullptr, false, false);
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
        TimingRow{"group_of_ten_pictures_per_second", Codec::H264, 10, 10, 3, {}, 0, 1999, false,
                  {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3},
                   {10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 1}}},
        // One JPEG picture per second fills 30 slots.
        TimingRow{"jpeg_one_per_second", Codec::Jpeg, 1, 1, 4, {}, 0, 2999, false, {{0, 30}, {1, 30}, {2, 1}}},
        // A 5 s recording gap: without audio the picture before it is written once and the
        // clock jumps over the gap; with audio the gap is filled with it.
        TimingRow{"gap_skipped_without_audio", Codec::Jpeg, 10, 1, 4, {5000}, 0, 5399, false,
                  {{0, 3}, {1, 1}, {2, 3}, {3, 1}}},
        TimingRow{"gap_filled_with_audio", Codec::Jpeg, 10, 1, 4, {5000}, 0, 5399, true,
                  {{0, 3}, {1, 153}, {2, 3}, {3, 1}}},
        // The first picture 3 s after the export start: one second of it without audio; with
        // audio it fills the 3 s before it and its own 100 ms.
        TimingRow{"late_first_picture_without_audio", Codec::Jpeg, 10, 1, 3, {}, -3000, 299, false,
                  {{0, 30}, {1, 3}, {2, 1}}},
        TimingRow{"late_first_picture_with_audio", Codec::Jpeg, 10, 1, 3, {}, -3000, 299, true,
                  {{0, 93}, {1, 3}, {2, 1}}},
        // Pictures that end before the export start are dropped; the group goes on from there.
        TimingRow{"start_inside_a_group", Codec::H264, 10, 10, 3, {}, 1400, 1999, false,
                  {{14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 1}}}),
    [](const testing::TestParamInfo<TimingRow>& info) { return std::string(info.param.name); });

} // namespace
