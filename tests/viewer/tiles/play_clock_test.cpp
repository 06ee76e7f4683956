// The play clock as the tile's timer drives it: forward and reverse play at
// 1x, gaps between recorded sequences, and the ends of a database.
#include "tests/viewer/tiles/tile_fixture.h"

namespace {

using make_export::Codec;
using namespace tiletest;

// Steps between the reported times. The tile's real timer ticks between the
// test's ticks too and reports the time unchanged (no time passed on the
// test's clock): those repeats are left out.
std::vector<int64_t> Steps(const std::vector<int64_t>& times) {
    std::vector<int64_t> steps;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] != times[i - 1])
            steps.push_back(times[i] - times[i - 1]);
    return steps;
}

// Forward and reverse: 100 ticks of 10 ms move the timeline by exactly 1 s,
// each reported step by 10 ms; the screen never goes back against the play
// direction, and once the user holds the timeline the tile shows the picture
// of the time the clock reached.
TEST_F(TileTest, PlaysForwardAndInReverseAtOneTimesSpeed) {
    Open({Camera(Codec::H264, 4)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    struct Row {
        int32_t command;
        int64_t sign;
    };
    for (const Row row : {Row{PLAY, +1}, Row{REVERSE, -1}}) {
        SCOPED_TRACE(row.command);
        if (row.sign < 0) { // start reverse play from the middle of the export
            tile->SeekTo(CTimestamp(FrameTime(25)));
            ASSERT_EQ(TickUntil([](int64_t f) { return f == 25; }), 25);
        }
        const int64_t start = Timeline().GetCurrentTime().GetMs();
        reported = {start};
        tile->SendTimelineCommand(row.command);
        int64_t last = Shown();
        for (int i = 0; i < 100; ++i) {
            Tick();
            const int64_t f = Shown();
            EXPECT_GE((f - last) * row.sign, 0) << "picture " << f << " after " << last;
            last = f;
        }
        const int64_t reached = Timeline().GetCurrentTime().GetMs();
        EXPECT_EQ(reached, start + row.sign * 1000);
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), reached);
        const std::vector<int64_t> steps = Steps(reported);
        EXPECT_EQ(steps.size(), 100u);
        for (int64_t step : steps)
            EXPECT_EQ(step, row.sign * 10);
        tile->SendTimelineCommand(STOP);
        const int64_t expected = FrameAt(reached);
        EXPECT_EQ(TickUntil([&](int64_t f) { return f == expected; }), expected);
        EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), reached) << "held where the clock stopped";
    }
}

// A gap of more than 2 s between two sequences is crossed in one tick, in
// either direction; a shorter one is played through at 1x. Across the gap
// the screen goes on picture by picture (the clock paced by the decode, as on
// a machine fast enough for every picture).
TEST_F(TileTest, PlayCrossesLongGapsAtOnceAndCreepsThroughShortOnes) {
    struct Row {
        int64_t gapMs;
        int32_t command;
        bool jumps;
    };
    for (const Row row : {Row{5000, PLAY, true}, Row{1500, PLAY, false}, Row{5000, REVERSE, true}}) {
        SCOPED_TRACE(testing::Message() << row.gapMs << " ms, command " << row.command);
        auto cam = Camera(Codec::H264, 2);
        cam.gapsMs = {row.gapMs};
        tile.reset();
        Open({cam});
        ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
        const bool forward = row.command == PLAY;
        if (!forward) {
            tile->SeekTo(CTimestamp(FrameTime(10) + 50));
            ASSERT_EQ(TickUntil([](int64_t f) { return f == 10; }), 10);
        }
        const int64_t farSide = forward ? Cam().sequences.at(1).startMs : Cam().sequences.at(0).endMs;
        const auto crossed = [&] {
            const int64_t t = Timeline().GetCurrentTime().GetMs();
            return forward ? t >= farSide : t < farSide;
        };
        reported = {Timeline().GetCurrentTime().GetMs()};
        tile->SendTimelineCommand(row.command);
        std::vector<int64_t> shown{Shown()};
        const auto tickAndWatch = [&] {
            PacedTick();
            if (const int64_t f = Shown(); f != shown.back())
                shown.push_back(f);
        };
        int ticks = 0;
        while (!crossed() && ticks < 1000) {
            tickAndWatch();
            ++ticks;
        }
        const std::vector<int64_t> steps = Steps(reported);
        const auto longSteps =
            std::count_if(steps.begin(), steps.end(), [](int64_t s) { return std::llabs(s) > 2000; });
        if (row.jumps) {
            EXPECT_EQ(longSteps, 1);
            // The jump lands inside the picture nearest the gap on its far
            // side, at the edge the play meets first, so it shows for its
            // whole 100 ms.
            const auto jump = std::adjacent_find(reported.begin(), reported.end(),
                                                 [](int64_t a, int64_t b) { return std::llabs(b - a) > 2000; });
            ASSERT_NE(jump, reported.end());
            EXPECT_EQ(*(jump + 1), forward ? FrameTime(10) : FrameTime(9) + 99);
            EXPECT_LT(ticks, (1000 + row.gapMs) / 10 / 2) << "the gap was not crossed at once";
        } else {
            EXPECT_EQ(longSteps, 0);
            EXPECT_EQ(std::count(steps.begin(), steps.end(), 10), static_cast<long>(steps.size()));
        }
        for (int i = 0; i < 30; ++i)
            tickAndWatch();
        // Picture by picture, the far side's nearest one included.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i] - shown[i - 1], forward ? 1 : -1) << "picture " << shown[i] << " after " << shown[i - 1];
        EXPECT_NE(std::find(shown.begin(), shown.end(), forward ? 10 : 9), shown.end());
    }
}

// Playing on from the last picture: the clock never jumps to the database's
// open end (which the timeline would show as today's date).
TEST_F(TileTest, PlayAtTheLastPictureNeverJumpsToTheOpenEnd) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    tile->SendTimelineCommand(DBEND);
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 19; }), 19);
    const int64_t last = FrameTime(19);
    tile->SendTimelineCommand(PLAY);
    for (int i = 0; i < 50; ++i)
        Tick();
    EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), last + 500);
    EXPECT_EQ(Shown(), 19);
}

} // namespace
