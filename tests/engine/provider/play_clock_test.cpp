// Play as a tile's clock drives it: ShowTime every 10 ms at the advancing
// time (forwards or backwards), the tile taking the current picture on each
// tick, against a decode slowed to twice real time (every picture must show)
// and to 0.8 of real time (the clock runs ahead of the decode: pictures keep
// coming in order, playback keeps its time, and no entry is read again from
// its key picture on every tick).
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

struct Row {
    bool forward;
    int slowMs; // per stored picture of 40 ms
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << (r.forward ? "forward" : "reverse") << " +" << r.slowMs << " ms per picture";
}

std::string Name(const testing::TestParamInfo<Row>& info) {
    return std::string(info.param.forward ? "forward" : "reverse") + "_decode_" +
           (info.param.slowMs <= 20 ? "at_2x" : "behind_the_clock");
}

class PlayClock : public testing::TestWithParam<Row> {};

TEST_P(PlayClock, KeepsShowingPicturesWithoutRestartingTheGroup) {
    const Row row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 4)); // four groups of 1 s
    SlowProvider provider;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto pictures = Pictures(manifest);
    const int64_t from = row.forward ? pictures.front().first : pictures.back().first;

    provider.delayMs = row.slowMs;
    provider.SetPlayMode(row.forward ? PLAYMODE_FORWARD : PLAYMODE_REVERSE);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(from)));
    TileView tile(provider);
    for (auto until = Clock::now() + std::chrono::seconds(10); tile.starts.empty() || tile.starts.back() != from;) {
        ASSERT_LT(Clock::now(), until) << "the start picture never showed";
        TileView::Tick();
        tile.Poll();
    }
    tile.starts = {from};
    tile.numbers = {tile.numbers.back()};
    const int gotos = provider.Count(NAV_GOTO);
    const int decoded = provider.GetFrameCounter();

    const int64_t playMs = 2600;
    const auto t0 = Clock::now();
    auto next = t0;
    int64_t t = from;
    int misses = 0;
    for (;;) {
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        if (elapsed > playMs)
            break;
        t = row.forward ? from + elapsed : from - elapsed;
        misses += !provider.ShowTime(CTimestamp(t));
        tile.Poll();
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    provider.SetPlayMode(PLAYMODE_STOPPED);

    // Pictures whose display span meets the time the clock went through.
    const int64_t lo = std::min(from, t), hi = std::max(from, t);
    size_t due = 0;
    for (size_t i = 0; i < pictures.size(); ++i)
        due += pictures[i].first <= hi && (i + 1 == pictures.size() || pictures[i + 1].first > lo);
    for (size_t i = 1; i < tile.starts.size(); ++i)
        ASSERT_TRUE(row.forward ? tile.starts[i] > tile.starts[i - 1] : tile.starts[i] < tile.starts[i - 1])
            << "picture " << i << " of " << testing::PrintToString(tile.numbers);
    EXPECT_EQ(provider.Count(NAV_GOTO), gotos) << "the play clock seeks again";
    // Each entry the clock crossed is read once (and the one after it ahead).
    EXPECT_LE(provider.GetFrameCounter() - decoded, int(playMs / 1000) + 2);
    if (row.slowMs <= 20) {
        // Every picture, in time (misses only where the machine delayed a tick
        // or the thread: the decode itself is hidden).
        EXPECT_EQ(tile.starts.size(), due) << testing::PrintToString(tile.numbers) << ", " << misses << " misses";
    } else {
        EXPECT_GE(tile.starts.size(), due * 6 / 10) << testing::PrintToString(tile.numbers);
        // Playback keeps its time: the picture on screen trails the clock by
        // less than a group.
        EXPECT_LT(std::abs(tile.starts.back() - t), 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(SlowedDecode, PlayClock,
                         testing::Values(Row{true, 20}, Row{false, 20}, Row{true, 50}, Row{false, 50}), Name);

} // namespace
