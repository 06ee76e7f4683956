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
    return std::string(make_export::CodecName(info.param.codec)) + "_picture_" +
           std::to_string(info.param.target);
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
    for (auto until = Clock::now() + std::chrono::seconds(60); tile.numbers.empty();) {
        ASSERT_LT(Clock::now(), until) << "the go to showed nothing";
        TileView::Tick();
        tile.Poll();
    }
    ASSERT_EQ(tile.numbers, (std::vector<int64_t>{pictures[at].second}));
    ASSERT_TRUE(p.WaitForIdle(60000));
    // Back to the start of the group and into the one before, as a user presses: the pictures of
    // the group up to the target and of the group before it need no further read.
    for (size_t i = at; i-- > 0 && i + 15 > at;) {
        ASSERT_TRUE(p.Prev());
        if (i + 1 == at) {
            EXPECT_TRUE(tile.Poll()) << "the first step back waited for a read";
        }
        for (auto until = Clock::now() + std::chrono::seconds(60); tile.numbers.size() < at - i + 1;) {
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
    ASSERT_TRUE(p.WaitForIdle(60000));
    p.SetPlayMode(PLAYMODE_STOPPED);
    CTimestamp oldest, newestEnd;
    ASSERT_TRUE(p.GetFrameCache().GetCachedRange(oldest, newestEnd));
    EXPECT_EQ(oldest.GetMs(), pictures[at - 1].first)
        << "the fill left pictures before the one the go to kept before its target";
    TileView tile(p);
    ASSERT_TRUE(p.ShowTime(CTimestamp(pictures[at].first + 1)));
    ASSERT_TRUE(tile.Poll());
    for (size_t i = at; i-- > 20;) {
        ASSERT_TRUE(p.Prev());
        for (auto until = Clock::now() + std::chrono::seconds(60); !tile.Poll();) {
            ASSERT_LT(Clock::now(), until) << "the step to " << i << " showed nothing";
            TileView::Tick();
        }
        ASSERT_EQ(tile.numbers.back(), pictures[i].second) << testing::PrintToString(tile.numbers);
    }
    p.StopBrowse();
}

// The go to's reading of the pictures before its target, on a driven clock: each stored picture
// costs that much clock time, the pictures before the target in the go to's own read none.
struct Filling {
    explicit Filling(int targetInGroup, int pictureMs) : at(25 + size_t(targetInGroup)), ms(pictureMs) {
        options.cameras.push_back(Camera(Codec::H264, 25, 3)); // three groups of 1 s
        p.clock = &clock;
        manifest = OpenSlow(dir, options, p);
        pictures = Pictures(manifest);
        p.delayMs = ms;
    }
    // Starts the go to and drives the clock until it shows its target and then has stored the
    // first picture before it; false (with a failure) when it never does.
    bool GoToAndFillUnderWay() {
        EXPECT_TRUE(p.StartBrowse(CTimestamp(Target())));
        for (int tick = 0; tile.starts.empty(); ++tick) {
            if (tick >= 1000 || !p.Advance(10)) {
                ADD_FAILURE() << "the go to showed nothing";
                return false;
            }
            tile.Poll();
        }
        EXPECT_EQ(tile.numbers, (std::vector<int64_t>{pictures[at].second})) << "the target first";
        for (int tick = 0; OldestCached() >= Kept(); ++tick) {
            if (tick >= 1000 || !p.Advance(10) || p.WaitForIdle(0)) {
                ADD_FAILURE() << "no picture before the target came";
                return false;
            }
        }
        return true;
    }
    int64_t Target() const { return pictures[at].first + 1; }
    // The oldest picture the go to itself stores: the one just before its target inside its
    // group, else the target.
    int64_t Kept() const { return pictures[at % 25 > 0 ? at - 1 : at].first; }
    int64_t OldestCached() {
        CTimestamp oldest, newestEnd;
        return p.GetFrameCache().GetCachedRange(oldest, newestEnd) ? oldest.GetMs() : INT64_MAX;
    }
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    TestClock clock;
    SlowProvider p;
    make_export::Manifest manifest;
    std::vector<std::pair<int64_t, int64_t>> pictures;
    TileView tile{p};
    size_t at;
    int ms;
};

// The go to stored the picture just before its target: the first step back, pressed while it
// reads the others, shows that one at once. Those come oldest first, so the one before it comes
// last: a second step back waits for that one, never landing on an earlier one, and the steps
// after it show at once down to the start of the group.
TEST(GoToFill, StepsBackPressedWhileItReadsShowEachPictureBeforeTheTarget) {
    Filling f(12, 20);
    ASSERT_TRUE(f.GoToAndFillUnderWay());
    ASSERT_TRUE(f.p.Prev());
    ASSERT_TRUE(f.tile.Poll()) << "the first step back waited";
    ASSERT_EQ(f.tile.numbers.back(), f.pictures[f.at - 1].second) << testing::PrintToString(f.tile.numbers);
    ASSERT_TRUE(f.p.Prev());
    EXPECT_FALSE(f.tile.Poll()) << "the step landed before its picture came";
    for (int tick = 0; !f.tile.Poll(); ++tick) {
        ASSERT_LT(tick, 1000) << "the second step back showed nothing";
        ASSERT_TRUE(f.p.Advance(10));
    }
    ASSERT_EQ(f.tile.numbers.back(), f.pictures[f.at - 2].second) << testing::PrintToString(f.tile.numbers);
    const int reads = f.p.GetFrameCounter();
    for (size_t i = f.at - 2; i-- > 25;) {
        ASSERT_TRUE(f.p.Prev());
        ASSERT_TRUE(f.tile.Poll()) << "the step to " << i << " waited";
        ASSERT_EQ(f.tile.numbers.back(), f.pictures[i].second) << testing::PrintToString(f.tile.numbers);
    }
    EXPECT_EQ(f.p.GetFrameCounter(), reads) << "the group was read again";
}

// A step forward pressed just as the go to begins that reading, after it found the target and
// no move since: the target ends its group, so the step needs the next group's first picture,
// and the reading gives way to it at once, as to a step pressed while it reads.
TEST(GoToFill, AStepForwardPressedAsItBeginsIsServedAtOnce) {
    Filling f(24, 30);
    std::atomic<bool> pressed{false};
    f.p.atFillBehind = [&] {
        if (!pressed.exchange(true)) {
            EXPECT_TRUE(f.p.Next());
        }
    };
    ASSERT_TRUE(f.p.StartBrowse(CTimestamp(f.Target())));
    for (int tick = 0; !pressed.load(); ++tick) {
        ASSERT_LT(tick, 1000) << "the reading never began";
        ASSERT_TRUE(f.p.Advance(10));
        f.tile.Poll();
    }
    for (int spent = 0; f.tile.numbers.empty() || f.tile.numbers.back() != f.pictures[f.at + 1].second;
         spent += 10) {
        ASSERT_LE(spent, 2 * f.ms + 10)
            << "the step waited; shown " << testing::PrintToString(f.tile.numbers);
        ASSERT_TRUE(f.p.Advance(10));
        f.tile.Poll();
    }
    EXPECT_EQ(f.tile.numbers, (std::vector<int64_t>{f.pictures[f.at].second, f.pictures[f.at + 1].second}));
    for (int tick = 0; !f.p.WaitForIdle(0); ++tick) {
        ASSERT_LT(tick, 1000) << "the thread never went idle";
        ASSERT_TRUE(f.p.Advance(10));
    }
    EXPECT_GE(f.OldestCached(), f.Kept()) << "the reading left pictures before the target";
}

enum class Press { Play, Jump };

std::string PressName(const testing::TestParamInfo<Press>& info) {
    switch (info.param) {
    case Press::Play:
        return "play";
    default:
        return "jump_to_the_end";
    }
}

class GoToFillGivesWay : public testing::TestWithParam<Press> {};

// Play or a jump is served at once: the reading stops within the picture it is decoding and
// keeps the pictures from the target on.
TEST_P(GoToFillGivesWay, ToTheUsersNextPressWithinOnePicture) {
    Filling f(20, 35); // the fill alone would take 700 ms of a clock that has 160 ms cached ahead
    ASSERT_TRUE(f.GoToAndFillUnderWay());
    switch (GetParam()) {
    case Press::Play:
        f.p.SetPlayMode(PLAYMODE_FORWARD);
        break;
    case Press::Jump:
        EXPECT_FALSE(f.p.GotoEnd()) << "a busy thread took the jump";
        break;
    }
    ASSERT_TRUE(f.p.Advance(f.ms));
    ASSERT_TRUE(f.p.WaitForIdle(0)) << "the reading went on";
    switch (GetParam()) {
    case Press::Play: {
        // A clock from the target on: every picture it passes shows, in order.
        std::vector<int64_t> due;
        for (int64_t elapsed = 0; elapsed <= 1200; elapsed += 10) {
            const int64_t t = f.Target() + elapsed;
            for (const auto& [start, number] : f.pictures)
                if (start <= t && start >= f.pictures[f.at].first && (due.empty() || due.back() < start))
                    due.push_back(start);
            f.p.ShowTime(CTimestamp(t));
            f.tile.Poll();
            ASSERT_TRUE(f.p.Advance(10));
        }
        f.p.SetPlayMode(PLAYMODE_STOPPED);
        EXPECT_EQ(f.tile.starts, due) << testing::PrintToString(f.tile.numbers);
        break;
    }
    case Press::Jump:
        ASSERT_TRUE(f.p.GotoEnd()) << "the jump pressed again was refused";
        for (int tick = 0; f.tile.numbers.back() != f.pictures.back().second; ++tick) {
            ASSERT_LT(tick, 1000) << "the jump showed nothing";
            ASSERT_TRUE(f.p.Advance(10));
            f.tile.Poll();
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Presses, GoToFillGivesWay, testing::Values(Press::Play, Press::Jump), PressName);

// Steps forward pressed while the go to reads the pictures before its target, its target inside
// its group, at the end of it or at its start: each shows within the picture the reading is
// decoding and the one it needs (the next group's first when it is not cached), and the reading
// leaves none of its pictures behind.
class GoToFillStepsForward : public testing::TestWithParam<int> {};

TEST_P(GoToFillStepsForward, ShowEachAtOnceAndTheReadingLeavesNothing) {
    Filling f(GetParam(), 30);
    ASSERT_TRUE(f.GoToAndFillUnderWay());
    for (size_t i = f.at + 1; i <= f.at + 6 && i < f.pictures.size(); ++i) {
        ASSERT_TRUE(f.p.Next()) << "press for " << i;
        // The clock the press may take: the picture under way and the one stepped to.
        for (int spent = 0; !f.tile.Poll(); spent += 10) {
            ASSERT_LE(spent, 2 * f.ms + 10)
                << "the step to " << i << " waited; shown " << testing::PrintToString(f.tile.numbers);
            ASSERT_TRUE(f.p.Advance(10));
        }
        ASSERT_EQ(f.tile.numbers.back(), f.pictures[i].second) << testing::PrintToString(f.tile.numbers);
    }
    for (int tick = 0; !f.p.WaitForIdle(0); ++tick) {
        ASSERT_LT(tick, 1000) << "the thread never went idle";
        ASSERT_TRUE(f.p.Advance(10));
    }
    EXPECT_GE(f.OldestCached(), f.Kept()) << "the reading left pictures before the target";
}

INSTANTIATE_TEST_SUITE_P(Targets, GoToFillStepsForward, testing::Values(12, 24, 0),
                         [](const testing::TestParamInfo<int>& info) {
                             return "picture_" + std::to_string(info.param) + "_of_its_group";
                         });

} // namespace

// Records the entries its navigation thread reads.
class ReadRecorder : public SlowProvider {
public:
    ~ReadRecorder() override { Stop(); }
    std::vector<uint32_t> Reads() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reads_;
    }

protected:
    void OnReadEntry(uint32_t k) override {
        std::lock_guard<std::mutex> guard(mutex_);
        reads_.push_back(k);
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> reads_;
};

// Where the decoder keeps its pictures compact (32-bit display pictures of 8-bit 4:2:0
// streams), a standing go to keeps the pictures before its target as they come: its group is
// decoded once, the reading after it is the group before, and every step back down into that
// group shows at once.
TEST(GoToCompact, DecodesTheTargetsGroupOnceAndReadsTheGroupBeforeNext) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 3));
    ReadRecorder p;
    const make_export::Manifest manifest = OpenSlow(dir, options, p);
    const auto pictures = Pictures(manifest);
    p.SetOutputFormat(FRAME_FORMAT_BGR32);
    const size_t at = 25 + 12;
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    TileView tile(p);
    for (auto until = Clock::now() + std::chrono::seconds(60); tile.starts.empty();) {
        ASSERT_LT(Clock::now(), until) << "the go to showed nothing";
        TileView::Tick();
        tile.Poll();
    }
    ASSERT_EQ(tile.starts, (std::vector<int64_t>{pictures[at].first})) << "the target first";
    ASSERT_TRUE(p.WaitForIdle(60000));
    EXPECT_EQ(p.Reads(), (std::vector<uint32_t>{1, 0}));
    for (size_t i = at; i-- > 20;) {
        ASSERT_TRUE(p.Prev());
        ASSERT_TRUE(tile.Poll()) << "the step to " << i << " waited";
        ASSERT_EQ(tile.starts.back(), pictures[i].first) << testing::PrintToString(tile.starts);
    }
    EXPECT_EQ(p.Reads(), (std::vector<uint32_t>{1, 0})) << "a step back read again";
}

// A step back pressed while those pictures go into the cache after the target (the user's key,
// not waiting for the navigation thread): it shows the picture just before the target, never an
// older one with the pictures between still to come.
TEST(GoToCompact, AStepBackWhileThePicturesBeforeTheTargetGoInShowsTheOneJustBefore) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 3));
    SlowProvider p;
    const make_export::Manifest manifest = OpenSlow(dir, options, p);
    const auto pictures = Pictures(manifest);
    p.SetOutputFormat(FRAME_FORMAT_BGR32);
    const size_t at = 25 + 12;
    p.holdAfterStoring = pictures[at - 5].first; // four of the eleven before it stored, or seven
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    p.WaitHeld();
    TileView tile(p);
    ASSERT_TRUE(tile.Poll());
    ASSERT_EQ(tile.starts, (std::vector<int64_t>{pictures[at].first})) << "the target first";
    ASSERT_TRUE(p.Prev());
    ASSERT_TRUE(tile.Poll()) << "the step back waited";
    EXPECT_EQ(tile.starts.back(), pictures[at - 1].first) << testing::PrintToString(tile.starts);
    p.Release();
    for (size_t i = at - 1; i-- > 25;) {
        ASSERT_TRUE(p.Prev());
        for (auto until = Clock::now() + std::chrono::seconds(60); tile.starts.size() < at - i + 1;) {
            ASSERT_LT(Clock::now(), until) << "the step to " << i << " showed nothing";
            TileView::Tick();
            tile.Poll();
        }
        ASSERT_EQ(tile.starts.back(), pictures[i].first) << testing::PrintToString(tile.starts);
    }
    p.StopBrowse();
}

// A step back pressed as a standing go to's target is stored: the rest of the target's group
// (the pictures after the target) is not decoded first; the pictures before the target are
// read at once, and each step back down to the group's start shows the next one in order.
TEST(GoToFill, AStepBackAsTheTargetComesStopsTheDecodeAfterIt) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 3));
    SlowProvider p;
    const make_export::Manifest manifest = OpenSlow(dir, options, p);
    const auto pictures = Pictures(manifest);
    const size_t at = 25 + 12;
    p.holdAfterStoring = pictures[at].first;
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    p.WaitHeld();
    TileView tile(p);
    ASSERT_TRUE(tile.Poll());
    ASSERT_TRUE(p.Prev());
    p.Release();
    ASSERT_TRUE(p.WaitForIdle(60000));
    CTimestamp oldest, newestEnd, newest;
    int source = -1;
    ASSERT_TRUE(p.GetFrameCache().GetCachedRange(oldest, newestEnd));
    ASSERT_TRUE(p.GetFrameCache().NewestPicture(&newest, &source));
    EXPECT_EQ(newest.GetMs(), pictures[at].first) << "the go to decoded on past its target";
    EXPECT_EQ(oldest.GetMs(), pictures[25].first) << "the pictures before the target were not read";
    for (size_t i = at; i-- > 25;) {
        if (i + 1 != at) {
            ASSERT_TRUE(p.Prev());
        }
        ASSERT_TRUE(tile.Poll()) << "the step to " << i << " waited";
        ASSERT_EQ(tile.numbers.back(), pictures[i].second) << testing::PrintToString(tile.numbers);
    }
}
