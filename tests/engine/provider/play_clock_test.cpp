// Play as a tile's clock drives it: ShowTime every 10 ms at the advancing
// time (forwards or backwards), the tile taking the current picture on each
// tick, against a decode that takes half a picture's time (every picture must
// show) and 1.25 times a picture's time (the clock runs ahead of the decode:
// pictures keep coming in order, playback keeps its time, no entry is read
// again from its key picture on every tick, and either direction shows about
// the share of the pictures that the decode can deliver). The test drives the clock: the
// decode's time is spent on that clock, so the outcome is the same on a machine
// of any speed and load.
#include <gtest/gtest.h>

#include <set>

#include "engine/decode/decode_threads.h"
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
    options.cameras.push_back(Camera(Codec::H264, 25, 10)); // ten groups of 1 s
    TestClock clock;
    SlowProvider provider;
    provider.clock = &clock;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto pictures = Pictures(manifest);
    const int64_t from = row.forward ? pictures.front().first : pictures.back().first;

    provider.delayMs = row.slowMs;
    provider.SetPlayMode(row.forward ? PLAYMODE_FORWARD : PLAYMODE_REVERSE);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(from)));
    TileView tile(provider);
    for (int tick = 0; tile.starts.empty() || tile.starts.back() != from; ++tick) {
        ASSERT_LT(tick, 1000) << "the start picture never showed";
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
        tile.Poll();
    }
    tile.starts = {from};
    tile.numbers = {tile.numbers.back()};
    const int gotos = provider.Count(NAV_GOTO);
    const int decoded = provider.GetFrameCounter();

    const int64_t playMs = 8500;
    int64_t t = from;
    int misses = 0;
    std::vector<int64_t> asked;
    for (int64_t elapsed = 0; elapsed <= playMs; elapsed += 10) {
        t = row.forward ? from + elapsed : from - elapsed;
        asked.push_back(t);
        misses += !provider.ShowTime(CTimestamp(t));
        tile.Poll();
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
    }
    provider.SetPlayMode(PLAYMODE_STOPPED);

    // Pictures whose display span holds a time the clock asked for.
    size_t due = 0;
    for (size_t i = 0; i < pictures.size(); ++i)
        due += std::any_of(asked.begin(), asked.end(), [&](int64_t a) {
            return pictures[i].first <= a && (i + 1 == pictures.size() || pictures[i + 1].first > a);
        });
    for (size_t i = 1; i < tile.starts.size(); ++i)
        ASSERT_TRUE(row.forward ? tile.starts[i] > tile.starts[i - 1] : tile.starts[i] < tile.starts[i - 1])
            << "picture " << i << " of " << testing::PrintToString(tile.numbers);
    EXPECT_EQ(provider.Count(NAV_GOTO), gotos) << "the play clock seeks again";
    // Each entry the clock crossed is read once (and the one after it ahead).
    EXPECT_LE(provider.GetFrameCounter() - decoded, int(playMs / 1000) + 2);
    if (row.slowMs <= 20) {
        // Every picture, in time: the decode is hidden.
        EXPECT_EQ(tile.starts.size(), due)
            << testing::PrintToString(tile.numbers) << ", " << misses << " misses";
    } else {
        // A group takes 1.25 times its own time to decode, so at most four fifths of the
        // pictures can show. Reverse play gets them only once the group is decoded up to the
        // clock: a decode that went on with the pictures the clock has passed would start the
        // group before later each time, and fall further behind with every group.
        EXPECT_GE(tile.starts.size(), due * 3 / 4)
            << "of " << due << ": " << testing::PrintToString(tile.numbers);
        // Playback keeps its time: the picture on screen trails the clock by
        // less than a group.
        EXPECT_LT(std::abs(tile.starts.back() - t), 1000);
    }
}

// A provider whose decode of one entry is slow (longer than the entry lasts: a
// heavy group, a busy moment of the machine) and of the others fast.
class OneSlowEntryProvider : public SlowProvider {
public:
    ~OneSlowEntryProvider() override { Stop(); }
    int AddFrameLocked(DecodedVideoFrame* picture) override {
        clock->Spend(GetCursorIndex() == slowEntry ? slowMs : 2);
        {
            std::lock_guard<std::mutex> guard(threadsLock_);
            threads_.insert(GetDecodeThreads());
        }
        return SlowProvider::AddFrameLocked(picture);
    }
    // The decoding thread counts its pictures were decoded on.
    std::set<int> DecodeThreads() {
        std::lock_guard<std::mutex> guard(threadsLock_);
        return threads_;
    }
    uint32_t slowEntry = 0;
    int slowMs = 0;

private:
    std::mutex threadsLock_;
    std::set<int> threads_;
};

// Reverse play shows a group's newest picture first, which the decoder gives
// last, so the group has to be decoded whole before the clock reaches it. Read
// ahead by two groups, a group whose decode takes longer than it lasts is still
// ready when the clock comes to it.
TEST(ReversePlay, ReadsAheadSoThatASlowGroupIsReadyWhenTheClockReachesIt) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 6)); // six groups of 1 s
    TestClock clock;
    OneSlowEntryProvider provider;
    provider.clock = &clock;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    provider.slowEntry = 2;
    provider.slowMs = 50; // 25 pictures: 1.25 s
    const int64_t from = Pictures(manifest).back().first;
    provider.SetPlayMode(PLAYMODE_REVERSE);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(from)));
    TileView tile(provider);
    for (int tick = 0; tile.starts.empty() || tile.starts.back() != from; ++tick) {
        ASSERT_LT(tick, 1000) << "the start picture never showed";
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
        tile.Poll();
    }
    tile.starts = {from};
    tile.numbers = {tile.numbers.back()};
    // Through entries 5, 4, 3 and 2, into 1.
    std::vector<int64_t> missed;
    for (int64_t elapsed = 0; elapsed <= 4300; elapsed += 10) {
        const int64_t t = from - elapsed;
        if (!provider.ShowTime(CTimestamp(t)))
            missed.push_back(t - manifest.cameras[0].entries[0].startMs);
        tile.Poll();
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
    }
    provider.SetPlayMode(PLAYMODE_STOPPED);
    EXPECT_TRUE(missed.empty()) << missed.size() << " misses, the first at " << missed.front()
                                << " ms into the recording";
    for (size_t i = 1; i < tile.starts.size(); ++i)
        ASSERT_LT(tile.starts[i], tile.starts[i - 1]) << testing::PrintToString(tile.numbers);
}

// Groups too big for the cache's budget (three groups of 100 pictures of
// 320x240 read ahead): reverse play drops the pictures it has shown first.
// Stepping forward after it passes over none of them: the group they came
// from is read again.
TEST(ReversePlay, StepsForwardAfterwardsShowThePicturesItDroppedAgain) {
    testsupport::TempDir dir;
    const ScopedFrameMemory memory(32ull << 20);
    make_export::ExportOptions options;
    auto cam = Camera(Codec::H264, 100, 4);
    cam.width = 320;
    cam.height = 240;
    options.cameras.push_back(cam);
    TestClock clock;
    SlowProvider provider;
    provider.clock = &clock;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto& entries = manifest.cameras[0].entries;
    const int64_t from = entries[2].pictures.back().timeMs;
    provider.SetPlayMode(PLAYMODE_REVERSE);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(from)));
    TileView tile(provider);
    for (int tick = 0; tile.starts.empty() || tile.starts.back() != from; ++tick) {
        ASSERT_LT(tick, 1000) << "the start picture never showed";
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
        tile.Poll();
    }
    // 1.2 s of reverse play.
    for (int64_t elapsed = 0; elapsed < 1200; elapsed += 10) {
        provider.ShowTime(CTimestamp(from - elapsed));
        tile.Poll();
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
    }
    provider.SetPlayMode(PLAYMODE_STOPPED);
    CFrameCache& cache = provider.GetFrameCache();
    CTimestamp oldest, newestEnd;
    ASSERT_TRUE(cache.GetCachedRange(oldest, newestEnd));
    ASSERT_LT(newestEnd.GetMs(), entries[3].startMs) << "reverse play kept every picture it showed";

    const int64_t shown = FrameNumber(provider.GetCurrentFrame());
    ASSERT_GT(shown, 200);
    tile.numbers.clear();
    for (int64_t expected = shown + 1; expected <= 305; ++expected) {
        ASSERT_TRUE(provider.Next()) << "press for " << expected;
        for (auto until = Clock::now() + std::chrono::seconds(60); !tile.Poll();) {
            ASSERT_LT(Clock::now(), until) << "the press for " << expected << " showed nothing";
            TileView::Tick();
        }
        ASSERT_EQ(tile.numbers.back(), expected) << testing::PrintToString(tile.numbers);
    }
}

// Play pressed as soon as a freshly opened camera shows its first picture: the rest of the first
// group is still being decoded, slower than its pictures are due (nothing read ahead, nothing
// warmed up), while the groups after it decode in time. A second tile of the same camera
// follows the first from the same moment, as the tiles of a wall do; each decodes on its own
// core (a clock of its own). From one group's time after the start both show every picture the
// clock asks for, in order, and neither seeks or reads the group it is decoding again. Each keeps
// the decoding threads it chose for its first group (a smaller share, once the other has started
// too, would reopen its decoder at the second group).
TEST(ColdStart, PlayAndItsFollowerReachEveryPictureWithinOneGroup) {
    // The decode runs on the test's clocks: neither decoder stops counting as at work while the
    // test's own thread is slow.
    DecoderActivity::SetBusyWindow(std::chrono::hours(1));
    struct Restore {
        ~Restore() { DecoderActivity::SetBusyWindow(std::chrono::seconds(1)); }
    } restore;
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    // Five groups of 1 s, big enough to be decoded on frame threads.
    make_export::CameraOptions camera = Camera(Codec::H264, 25, 5);
    camera.width = 1280;
    camera.height = 720;
    options.cameras.push_back(camera);
    TestClock leaderClock, followerClock;
    OneSlowEntryProvider leader, follower;
    leader.clock = &leaderClock;
    follower.clock = &followerClock;
    const make_export::Manifest manifest = OpenSlow(dir, options, leader);
    ASSERT_TRUE(follower.SetURL(MakeDatabaseAddress(L"", 64, Wide(manifest.cameras[0].basePath.string()))));
    ASSERT_TRUE(follower.Login());
    const auto pictures = Pictures(manifest);
    const int64_t from = pictures.front().first;
    const std::vector<OneSlowEntryProvider*> providers = {&leader, &follower};
    auto advance = [&] {
        for (OneSlowEntryProvider* p : providers)
            if (!p->Advance(10))
                return false;
        return true;
    };
    for (OneSlowEntryProvider* p : providers) {
        p->slowEntry = 0;
        p->slowMs = 60; // the first group takes 1.5 s for its 1 s
        p->SetPlayMode(PLAYMODE_STOPPED);
        ASSERT_TRUE(p->StartBrowse(CTimestamp(from)));
    }
    TileView leaderTile(leader), followerTile(follower);
    for (int tick = 0; leaderTile.starts.empty(); ++tick) {
        ASSERT_LT(tick, 1000) << "the first picture never showed";
        ASSERT_TRUE(advance()) << "a navigation thread never settled";
        leaderTile.Poll();
    }
    ASSERT_EQ(leaderTile.starts.front(), from);
    for (OneSlowEntryProvider* p : providers)
        p->SetPlayMode(PLAYMODE_FORWARD);

    const int64_t playMs = 3300;
    std::vector<int64_t> asked;
    for (int64_t elapsed = 0; elapsed <= playMs; elapsed += 10) {
        const int64_t t = from + elapsed;
        asked.push_back(t);
        // The selected tile's clock, then the follower moved to the same time.
        leader.ShowTime(CTimestamp(t));
        follower.ShowTime(CTimestamp(t));
        leaderTile.Poll();
        followerTile.Poll();
        ASSERT_TRUE(advance()) << "a navigation thread never settled";
    }
    for (OneSlowEntryProvider* p : providers)
        p->SetPlayMode(PLAYMODE_STOPPED);

    const int64_t settled = manifest.cameras[0].entries[1].startMs; // one group after the start
    for (const TileView* tile : {&leaderTile, &followerTile}) {
        const char* who = tile == &leaderTile ? "leader" : "follower";
        for (size_t i = 1; i < tile->starts.size(); ++i)
            ASSERT_GT(tile->starts[i], tile->starts[i - 1]) << who << ": " << testing::PrintToString(tile->numbers);
        std::vector<int64_t> missed;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const int64_t start = pictures[i].first;
            const int64_t end = i + 1 < pictures.size() ? pictures[i + 1].first : INT64_MAX;
            const bool due = start >= settled && std::any_of(asked.begin(), asked.end(), [&](int64_t a) {
                                 return start <= a && a < end;
                             });
            if (due && std::find(tile->starts.begin(), tile->starts.end(), start) == tile->starts.end())
                missed.push_back(pictures[i].second);
        }
        EXPECT_TRUE(missed.empty()) << who << " missed frames " << testing::PrintToString(missed) << " of "
                                    << testing::PrintToString(tile->numbers);
    }
    for (OneSlowEntryProvider* p : providers) {
        EXPECT_EQ(p->Count(NAV_GOTO), 1) << "play sought again";
        // Each group is read once: the opening's, then one per group the clock reached or
        // reads ahead of.
        EXPECT_LE(p->GetFrameCounter(), 5);
        EXPECT_EQ(p->DecodeThreads().size(), 1u)
            << (p == &leader ? "leader" : "follower") << " decoded on " << testing::PrintToString(p->DecodeThreads())
            << " threads";
    }
}

// Reverse play behind its clock gives up the newest pictures of the group the clock has come
// down into (here the first group, with nothing to read before it). Stepping forward once it
// stops passes over none of them: that group is read again, a second read of one entry whose
// pictures no later read may drop while the user stands before them. The user presses faster
// than the group is read again (each press as soon as the last picture shows) or slower (the
// reading thread has done what it can before the next press).
class StepsAfterReverse : public testing::TestWithParam<bool> {};

TEST_P(StepsAfterReverse, StepForwardShowsEveryPicture) {
    const bool userWaits = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 25, 3)); // three groups of 1 s
    TestClock clock;
    SlowProvider provider;
    provider.clock = &clock;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto& entries = manifest.cameras[0].entries;
    const int64_t from = entries[1].pictures.back().timeMs;
    provider.delayMs = 50; // a group takes 1.25 s
    provider.SetPlayMode(PLAYMODE_REVERSE);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(from)));
    TileView tile(provider);
    for (int tick = 0; tile.starts.empty() || tile.starts.back() != from; ++tick) {
        ASSERT_LT(tick, 1000) << "the start picture never showed";
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
        tile.Poll();
    }
    for (int64_t elapsed = 0; elapsed <= 1500; elapsed += 10) {
        provider.ShowTime(CTimestamp(from - elapsed));
        tile.Poll();
        ASSERT_TRUE(provider.Advance(10)) << "the navigation thread never settled";
    }
    provider.SetPlayMode(PLAYMODE_STOPPED);
    provider.delayMs = 0;
    const int64_t shown = FrameNumber(provider.GetCurrentFrame());
    ASSERT_GE(shown, 0);
    ASSERT_LT(shown, entries[0].pictures.back().frameNumber - 5);
    tile.numbers.clear();
    for (int64_t expected = shown + 1; expected <= entries[1].pictures.front().frameNumber + 5; ++expected) {
        ASSERT_TRUE(provider.Next()) << "press for " << expected;
        for (int tick = 0; !tile.Poll(); ++tick) {
            ASSERT_LT(tick, 1000) << "the press for " << expected << " showed nothing";
            ASSERT_TRUE(provider.Advance(10));
        }
        ASSERT_EQ(tile.numbers.back(), expected) << testing::PrintToString(tile.numbers);
        if (userWaits) {
            ASSERT_TRUE(provider.Advance(10));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReversePlay, StepsAfterReverse, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "user_slower_than_the_read" : "user_faster_than_the_read");
                         });

INSTANTIATE_TEST_SUITE_P(SlowedDecode, PlayClock,
                         testing::Values(Row{true, 20}, Row{false, 20}, Row{true, 50}, Row{false, 50}), Name);

} // namespace

