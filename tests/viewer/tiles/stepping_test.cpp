// Stepping and jumping a tile as a user does: press, watch the picture change,
// press again, never waiting for the navigation thread to go idle.
#include "tests/viewer/tiles/tile_fixture.h"

namespace {

using make_export::Codec;
using namespace tiletest;

class StepTest : public TileTest, public ::testing::WithParamInterface<Codec> {};

// Forwards through the first group of 25 into the second and back again: every
// press shows the next (previous) picture, none repeats or goes back, and the
// timeline follows the shown picture.
TEST_P(StepTest, EachPressShowsTheNeighbouringPicture) {
    auto cam = Camera(GetParam(), 2);
    cam.gop = 25; // a GOTO decoding a long group picture by picture while the steps come
    if (GetParam() == Codec::Jpeg)
        cam.entries = 50;
    Open({cam});
    int64_t shown = TickUntil([](int64_t f) { return f == 0; });
    ASSERT_EQ(shown, 0) << "the first picture after opening";
    std::vector<int64_t> seen{shown};
    const auto press = [&](int32_t command) {
        const int64_t before = seen.back();
        tile->SendTimelineCommand(command);
        seen.push_back(TickUntil([&](int64_t f) { return f != before && f >= 0; }));
    };
    std::vector<int64_t> expected{0};
    for (int i = 0; i < 28; ++i) {
        press(NEXT);
        expected.push_back(expected.back() + 1);
    }
    for (int i = 0; i < 5; ++i) {
        press(PREV);
        expected.push_back(expected.back() - 1);
    }
    EXPECT_EQ(seen, expected);
    Tick();
    EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), PictureTime(23)) << "the timeline follows the picture";
    EXPECT_EQ(Timeline().GetDirection(), 0);
    EXPECT_TRUE(Timeline().GetClockFlag());
}

INSTANTIATE_TEST_SUITE_P(Codecs, StepTest,
                         ::testing::Values(Codec::H264, Codec::Jpeg, Codec::Mpeg4, Codec::H263, Codec::H265,
                                           Codec::MxPeg),
                         [](const auto& info) { return std::string(make_export::CodecName(info.param)); });

// Pressing at a steady 50 ms rhythm (a held key), whatever the screen shows,
// forwards and then backwards: the pictures shown never go against the
// presses, and the last press's picture arrives.
TEST_F(TileTest, StepsPressedEvery50MsNeverGoBack) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    struct Row {
        int32_t command;
        int64_t sign, last;
    };
    for (const Row row : {Row{NEXT, +1, 12}, Row{PREV, -1, 0}}) {
        SCOPED_TRACE(row.command);
        std::vector<int64_t> seen{Shown()};
        for (int press = 0; press < 12; ++press) {
            tile->SendTimelineCommand(row.command);
            for (int t = 0; t < 5; ++t) {
                Tick();
                if (const int64_t f = Shown(); f != seen.back())
                    seen.push_back(f);
            }
        }
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_GT((seen[i] - seen[i - 1]) * row.sign, 0) << "picture " << seen[i] << " after " << seen[i - 1];
        EXPECT_EQ(TickUntil([&](int64_t f) { return f == row.last; }, 2000), row.last);
    }
}

// The ends of the database and the recorded sequences: each jump lands on
// the picture the user asked for, and the timeline takes its time.
TEST_F(TileTest, JumpsLandOnTheirPictures) {
    auto cam = Camera(Codec::H264, 6);
    cam.gapsMs = {5000, 5000}; // three sequences of two groups each
    Open({cam});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    const auto& seqs = Cam().sequences;
    ASSERT_EQ(seqs.size(), 3u);
    struct Row {
        int32_t command;
        int64_t frame; // the picture the jump shows
    };
    const Row rows[] = {
        {DBEND, 59},        // the last picture
        {DBBEGIN, 0},       // the first
        {NEXTSEQUENCE, 20}, // first picture of the second sequence
        {NEXTSEQUENCE, 40}, // of the third
        {PREVSEQUENCE, 20}, // back to the second
        {PREVSEQUENCE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        tile->SendTimelineCommand(row.command);
        EXPECT_EQ(TickUntil([&](int64_t f) { return f == row.frame; }), row.frame);
        Tick();
        EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), FrameTime(row.frame));
    }
}

} // namespace
