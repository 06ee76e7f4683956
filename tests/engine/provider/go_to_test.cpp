// A go to shows its target first: the pictures of its group before the target serve the
// decoder only until the target is stored. In the same command it then reads the pictures
// before the target (its group's, or the group before when the target begins its group), so
// the first step back shows its picture at once; that reading gives way to play, leaving no
// picture of it behind.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

struct Row {
    Codec codec;
    int target; // position of the target in the second group
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << make_export::CodecName(r.codec) << ", picture " << r.target << " of its group";
}

std::string Name(const testing::TestParamInfo<Row>& info) {
    return std::string(make_export::CodecName(info.param.codec)) + "_picture_" + std::to_string(info.param.target);
}

class GoTo : public testing::TestWithParam<Row> {};

TEST_P(GoTo, ShowsItsTargetFirstAndTheStepsBackFromItAtOnceInOrder) {
    const Row row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(row.codec, 25, 3));
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    CVistranaVideoDBProvider& p = *opened.provider;
    const auto pictures = Pictures(opened.manifest);
    const size_t at = 25 + size_t(row.target);
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    TileView tile(p);
    for (auto until = Clock::now() + std::chrono::seconds(10); tile.numbers.empty();) {
        ASSERT_LT(Clock::now(), until) << "the go to showed nothing";
        TileView::Tick();
        tile.Poll();
    }
    ASSERT_EQ(tile.numbers, (std::vector<int64_t>{pictures[at].second}));
    ASSERT_TRUE(p.WaitForIdle(10000));
    // Back to the start of the group and into the one before, as a user presses: the pictures of
    // the group up to the target and of the group before it need no further read.
    for (size_t i = at; i-- > 0 && i + 15 > at;) {
        ASSERT_TRUE(p.Prev());
        if (i + 1 == at) {
            EXPECT_TRUE(tile.Poll()) << "the first step back waited for a read";
        }
        for (auto until = Clock::now() + std::chrono::seconds(10); tile.numbers.size() < at - i + 1;) {
            ASSERT_LT(Clock::now(), until) << "the step to " << i << " showed nothing";
            TileView::Tick();
            tile.Poll();
        }
        ASSERT_EQ(tile.numbers.back(), pictures[i].second) << testing::PrintToString(tile.numbers);
    }
    p.StopBrowse();
}

INSTANTIATE_TEST_SUITE_P(Groups, GoTo,
                         testing::Values(Row{Codec::H264, 12}, Row{Codec::H265, 12}, Row{Codec::H264, 0},
                                         Row{Codec::H265, 0}),
                         Name);

// Play pressed while the go to reads the pictures before its target: that reading stops and
// takes its pictures away (they would lie apart from the target's), so stepping back from the
// target later reads them again and shows each in order.
TEST(GoToFill, GivesWayToPlayAndLeavesNoPictureApartFromTheTarget) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 3));
    SlowProvider p;
    const make_export::Manifest manifest = OpenSlow(dir, options, p);
    const auto pictures = Pictures(manifest);
    const size_t at = 25 + 12;
    p.holdAfterStoring = pictures[25 + 5].first; // inside the fill: the go to stores none before its target
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    p.WaitHeld();
    p.SetPlayMode(PLAYMODE_FORWARD);
    p.Release();
    ASSERT_TRUE(p.WaitForIdle(10000));
    p.SetPlayMode(PLAYMODE_STOPPED);
    CTimestamp oldest, newestEnd;
    ASSERT_TRUE(p.GetFrameCache().GetCachedRange(oldest, newestEnd));
    EXPECT_EQ(oldest.GetMs(), pictures[at].first) << "the fill left pictures before the target";
    TileView tile(p);
    ASSERT_TRUE(p.ShowTime(CTimestamp(pictures[at].first + 1)));
    ASSERT_TRUE(tile.Poll());
    for (size_t i = at; i-- > 20;) {
        ASSERT_TRUE(p.Prev());
        for (auto until = Clock::now() + std::chrono::seconds(10); !tile.Poll();) {
            ASSERT_LT(Clock::now(), until) << "the step to " << i << " showed nothing";
            TileView::Tick();
        }
        ASSERT_EQ(tile.numbers.back(), pictures[i].second) << testing::PrintToString(tile.numbers);
    }
    p.StopBrowse();
}

} // namespace
