// Stepping as a user does: the tile takes the current picture every 10 ms and
// the user presses Next or Prev without waiting for the navigation thread,
// either as soon as the previous press shows its picture or every 50 ms,
// while the first group may still be decoding. The pictures shown must be
// every picture of the export, each once, in order: no repeat, no jump back,
// no press that returns true and changes nothing. An entry that yields no
// picture (its payload lies past the end of the .bin) is stepped over at once.
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

enum class Pace { AsShown, Every50ms };

struct Row {
    Codec codec;
    bool forward;
    Pace pace;
    int slowMs;   // extra time per stored picture
    bool damaged; // the second entry's payload lies past the end of the .bin
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << make_export::CodecName(r.codec) << (r.forward ? " next" : " prev")
        << (r.pace == Pace::AsShown ? " as shown" : " every 50 ms") << " +" << r.slowMs << " ms per picture"
        << (r.damaged ? ", second entry damaged" : "");
}

std::string Name(const testing::TestParamInfo<Row>& info) {
    const Row& r = info.param;
    return std::string(make_export::CodecName(r.codec)) + (r.forward ? "_next" : "_prev") +
           (r.pace == Pace::AsShown ? "_as_shown" : "_every_50ms") + (r.slowMs > 0 ? "_slow_decode" : "") +
           (r.damaged ? "_over_a_damaged_entry" : "");
}

class SteppingWithoutWaiting : public testing::TestWithParam<Row> {};

TEST_P(SteppingWithoutWaiting, ShowsEveryPictureOnceInOrder) {
    const Row row = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    const bool single = row.codec == Codec::Jpeg;
    if (row.damaged) {
        options.cameras.push_back(Camera(row.codec, 25, 4));
        options.damage.entriesPastPayload = {1};
    } else {
        options.cameras.push_back(Camera(row.codec, single ? 1 : 12, single ? 36 : 3));
    }
    SlowProvider provider;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    std::vector<std::pair<int64_t, int64_t>> pictures;
    for (const auto& entry : manifest.cameras.at(0).entries)
        if (!row.damaged || entry.index != 1)
            for (const auto& picture : entry.pictures)
                pictures.emplace_back(picture.timeMs, picture.frameNumber);
    std::sort(pictures.begin(), pictures.end());
    std::vector<int64_t> expected;
    for (const auto& p : pictures)
        expected.push_back(p.second);
    if (!row.forward)
        std::reverse(expected.begin(), expected.end());

    provider.delayMs = row.slowMs;
    TileView tile(provider);
    ASSERT_TRUE(
        provider.StartBrowse(CTimestamp(row.forward ? pictures.front().first : pictures.back().first)));
    // Opening: the tile polls until the picture of the start time is on screen.
    const auto deadline = [] { return Clock::now() + std::chrono::seconds(60); };
    for (auto until = deadline(); tile.numbers.empty() || tile.numbers.back() != expected.front();) {
        ASSERT_LT(Clock::now(), until) << "the start picture never showed";
        TileView::Tick();
        tile.Poll();
    }
    tile.numbers = {expected.front()};

    auto press = [&] { return row.forward ? provider.Next() : provider.Prev(); };
    if (row.pace == Pace::AsShown) {
        for (size_t i = 1; i < expected.size(); ++i) {
            ASSERT_TRUE(press()) << "press " << i;
            for (auto until = deadline(); !tile.Poll();) {
                ASSERT_LT(Clock::now(), until) << "press " << i << " showed nothing; shown so far "
                                               << testing::PrintToString(tile.numbers);
                TileView::Tick();
            }
        }
    } else {
        for (size_t i = 1; i < expected.size(); ++i) {
            ASSERT_TRUE(press()) << "press " << i;
            for (int tick = 0; tick < 5; ++tick) {
                TileView::Tick();
                tile.Poll();
            }
        }
        for (auto until = deadline(); tile.numbers.size() < expected.size() && Clock::now() < until;) {
            TileView::Tick();
            tile.Poll();
        }
    }
    EXPECT_EQ(tile.numbers, expected);

    // At the end of the database a press is refused and changes nothing.
    EXPECT_FALSE(press());
    for (int tick = 0; tick < 5; ++tick) {
        TileView::Tick();
        EXPECT_FALSE(tile.Poll());
    }
}

// The last picture of the database is on screen while its group's decode has
// not yet finished (the thread starved right after storing it): a press
// beyond it is refused, as once the decode has finished.
TEST(SteppingAtTheEnd, APressBeyondTheLastPictureIsRefusedWhileItsGroupIsBeingStored) {
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(Codec::H264, 12, 3));
    SlowProvider provider;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto pictures = Pictures(manifest);
    provider.holdAfterStoring = pictures.back().first;
    TileView tile(provider);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(pictures.back().first)));
    provider.WaitHeld();
    for (auto until = Clock::now() + std::chrono::seconds(60);
         tile.numbers.empty() || tile.numbers.back() != pictures.back().second;) {
        ASSERT_LT(Clock::now(), until) << "the last picture never showed";
        TileView::Tick();
        tile.Poll();
    }
    EXPECT_FALSE(provider.Next());
    provider.Release();
    for (int tick = 0; tick < 5; ++tick) {
        TileView::Tick();
        EXPECT_FALSE(tile.Poll());
    }
    EXPECT_FALSE(provider.Next());
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Codec codec : {Codec::H264, Codec::H265, Codec::Mpeg4, Codec::H263, Codec::Jpeg, Codec::MxPeg})
        for (bool forward : {true, false}) {
            rows.push_back({codec, forward, Pace::AsShown, 0, false});
            rows.push_back({codec, forward, Pace::AsShown, 6, false});
            rows.push_back({codec, forward, Pace::Every50ms, 6, false});
        }
    for (bool forward : {true, false}) {
        rows.push_back({Codec::H264, forward, Pace::AsShown, 0, true});
        rows.push_back({Codec::H264, forward, Pace::Every50ms, 0, true});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, SteppingWithoutWaiting, testing::ValuesIn(Rows()), Name);

// A group whose pictures before a go to's target are read after it (a step back from the
// target) holds two reads' pictures. Steps back and forth by its start, each pressed once the
// thread has done all it does for the one before (a user who pauses): the read of the group
// before, asked for while the picture on screen is one of the later read's, keeps the earlier
// read's pictures between them, and a step forward from the earlier read's last picture once
// the later read's are gone reads them again, the last group's too (it is no end of the
// database): every step shows its neighbour.
struct Walk {
    const char* name;
    Codec codec;
    int groups;
    int target;          // position in the second group
    const char* presses; // '<' back, '>' forward
};

void PrintTo(const Walk& w, std::ostream* os) {
    *os << make_export::CodecName(w.codec) << ", " << w.groups << " groups, picture " << w.target
        << " of the second, " << w.presses;
}

class AGroupReadInTwo : public testing::TestWithParam<Walk> {};

TEST_P(AGroupReadInTwo, EveryStepShowsItsNeighbour) {
    const Walk walk = GetParam();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(walk.codec, 25, walk.groups));
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    CVistranaVideoDBProvider& p = *opened.provider;
    const auto pictures = Pictures(opened.manifest);
    size_t at = 25 + size_t(walk.target);
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    TileView tile(p);
    for (auto until = Clock::now() + std::chrono::seconds(60); tile.numbers.empty();) {
        ASSERT_LT(Clock::now(), until) << "the go to showed nothing";
        TileView::Tick();
        tile.Poll();
    }
    ASSERT_EQ(tile.numbers.back(), pictures[at].second);
    ASSERT_TRUE(p.WaitForIdle(60000));
    for (const char* c = walk.presses; *c != '\0'; ++c) {
        const bool forward = *c == '>';
        at += forward ? 1 : -1;
        ASSERT_TRUE(forward ? p.Next() : p.Prev()) << "press " << c - walk.presses;
        for (auto until = Clock::now() + std::chrono::seconds(60); !tile.Poll();) {
            ASSERT_LT(Clock::now(), until) << "press " << c - walk.presses << " showed nothing";
            TileView::Tick();
        }
        ASSERT_EQ(tile.numbers.back(), pictures[at].second)
            << "press " << c - walk.presses << "; shown " << testing::PrintToString(tile.numbers);
        ASSERT_TRUE(p.WaitForIdle(60000));
    }
    p.StopBrowse();
}

INSTANTIATE_TEST_SUITE_P(Stepping, AGroupReadInTwo,
                         testing::Values(Walk{"h264_last_group", Codec::H264, 2, 2, "<>><<<<"},
                                         Walk{"h265_last_group", Codec::H265, 2, 2, "<>><<<<"},
                                         Walk{"h264_group_with_one_after", Codec::H264, 3, 2, "<>><<<<"},
                                         Walk{"h264_deeper_into_the_group", Codec::H264, 2, 3, "<<>>><<<<<"}),
                         [](const testing::TestParamInfo<Walk>& info) {
                             return std::string(info.param.name);
                         });

// A held step key that repeats faster than the tile takes pictures (two presses per tile tick of
// 40 ms, on a driven clock): the presses pile up in the cache and each tick lands one of them, so
// every step but the first lands from the pile. Landing on the last group cached in the direction
// reads the group beyond it, as a step that lands at once does; that read costs less clock than
// stepping through the group, so every tick shows the next picture, across two group boundaries.
// Going back this matters most: a group's newest picture, the one a step back needs first, comes
// out of its decode last. The go to starts inside a group and is done before the key is pressed.
struct HeldKey {
    Codec codec;
    bool forward;
};

void PrintTo(const HeldKey& k, std::ostream* os) {
    *os << make_export::CodecName(k.codec) << (k.forward ? " next" : " prev");
}

class AHeldStepKey : public testing::TestWithParam<HeldKey> {};

TEST_P(AHeldStepKey, ShowsThePictureNextToTheLastOnEveryTick) {
    const HeldKey key = GetParam();
    constexpr int kGroup = 12;
    constexpr int kTickMs = 40;
    constexpr int kPictureMs = 10; // a group's read: 120 ms of the clock, three ticks
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.cameras.push_back(Camera(key.codec, kGroup, 4));
    TestClock clock;
    SlowProvider p;
    p.clock = &clock;
    const make_export::Manifest manifest = OpenSlow(dir, options, p);
    const auto pictures = Pictures(manifest);
    ASSERT_EQ(pictures.size(), size_t(4 * kGroup));
    p.delayMs = kPictureMs;
    // Inside the second group going forward, the third going back: two boundaries ahead.
    size_t at = size_t(key.forward ? kGroup + 6 : 2 * kGroup + 6);
    const size_t last = key.forward ? 3 * kGroup + 4 : 4; // where the walk ends
    TileView tile(p);
    ASSERT_TRUE(p.StartBrowse(CTimestamp(pictures[at].first + 1)));
    for (int tick = 0; !p.WaitForIdle(0) || tile.numbers.empty(); ++tick) {
        ASSERT_LT(tick, 1000) << "the go to never finished";
        ASSERT_TRUE(p.Advance(10));
        tile.Poll();
    }
    ASSERT_EQ(tile.numbers, (std::vector<int64_t>{pictures[at].second}));
    auto press = [&] { return key.forward ? p.Next() : p.Prev(); };
    while (at != last) {
        ASSERT_TRUE(press());
        ASSERT_TRUE(press());
        for (int spent = 0; spent < kTickMs; spent += kPictureMs) // the decode's time until the tick
            ASSERT_TRUE(p.Advance(kPictureMs));
        at += key.forward ? 1 : -1;
        ASSERT_TRUE(tile.Poll()) << "the tick for " << at << " showed nothing; shown "
                                 << testing::PrintToString(tile.numbers);
        ASSERT_EQ(tile.numbers.back(), pictures[at].second) << testing::PrintToString(tile.numbers);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, AHeldStepKey,
                         testing::Values(HeldKey{Codec::H264, true}, HeldKey{Codec::H264, false},
                                         HeldKey{Codec::H265, true}, HeldKey{Codec::H265, false}),
                         [](const testing::TestParamInfo<HeldKey>& info) {
                             return std::string(make_export::CodecName(info.param.codec)) +
                                    (info.param.forward ? "_next" : "_prev");
                         });

} // namespace
