// A fling asks for pictures with only the first picture of each group decoded
// (BROWSEMODE_FIRST_PICTURE, a stand-in for the whole group); when it comes to
// rest the timeline switches back to every picture and reloads its time. The
// picture shown at rest must be the one at that time, whatever the thread was
// still decoding for the fling when it came to rest.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

struct RestRow {
    const char* name;
    int lastStepPicture; // picture of group 2 the fling's last seek is for
    int restPicture;     // picture of group 2 where the fling comes to rest
};

void PrintTo(const RestRow& row, std::ostream* os) { *os << row.name; }

class FlingRest : public testing::TestWithParam<RestRow> {};

TEST_P(FlingRest, ShowsThePictureAtTheRestingTime) {
    const RestRow row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 4));
    SlowProvider provider;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto& group = manifest.cameras[0].entries.at(2);
    const auto timeOf = [&](int k) { return CTimestamp(group.pictures.at(size_t(k)).timeMs + 10); };
    TileView tile(provider);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(manifest.cameras[0].entries[0].startMs)));
    for (auto until = Clock::now() + std::chrono::seconds(60); !tile.Poll();) {
        ASSERT_LT(Clock::now(), until) << "the first picture never showed";
        TileView::Tick();
    }
    ASSERT_TRUE(provider.WaitForIdle(60000)); // the first group is in

    // Flinging: the held clock seeks the provider to the strip's time on every tick.
    provider.SetBrowseMode(BROWSEMODE_FIRST_PICTURE);
    provider.holdAfterReads = true;
    provider.ShowTime(timeOf(row.lastStepPicture));
    provider.WaitHeld(); // its group's first picture is in, standing for the group
    ASSERT_EQ(provider.GetFrameCache().GetCount(), 1);
    if (row.restPicture != row.lastStepPicture)
        provider.ShowTime(timeOf(row.restPicture)); // the last fling step: the thread is busy

    // At rest: every picture again, the resting time reloaded; the thread goes on.
    provider.SetBrowseMode(BROWSEMODE_ALL);
    provider.ReloadTime(timeOf(row.restPicture));
    provider.Release();
    const int64_t expected = group.pictures.at(size_t(row.restPicture)).frameNumber;
    for (auto until = Clock::now() + std::chrono::seconds(60);
         tile.numbers.back() != expected && Clock::now() < until;) {
        TileView::Tick();
        provider.ShowTime(timeOf(row.restPicture));
        tile.Poll();
    }
    EXPECT_EQ(tile.numbers.back(), expected) << testing::PrintToString(tile.numbers);
    for (int tick = 0; tick < 20; ++tick) { // and it stays
        TileView::Tick();
        provider.ShowTime(timeOf(row.restPicture));
        tile.Poll();
    }
    EXPECT_EQ(tile.numbers.back(), expected) << testing::PrintToString(tile.numbers);
}

INSTANTIATE_TEST_SUITE_P(WhileTheLastSeekDecodes, FlingRest,
                         testing::Values(RestRow{"rest_at_the_time_being_decoded", 13, 13},
                                         RestRow{"rest_after_a_step_the_busy_thread_dropped", 5, 13}),
                         [](const testing::TestParamInfo<RestRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
