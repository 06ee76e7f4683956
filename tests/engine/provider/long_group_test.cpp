// Groups of pictures far longer than the frame cache's budget holds (cameras with "smart"
// encoding send groups of 4 s to 60 s), stepped as a user does: every picture shows once going
// forward and once going back, a step never skips one, a go to lands on its picture and the
// steps from it reach every picture of its group on both sides, and the pictures the cache
// holds stay within its budget throughout (those it let go are decoded again when reached).
#include <gtest/gtest.h>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;
using Clock = std::chrono::steady_clock;

struct Row {
    const char* name;
    Codec codec;
    int gop; // pictures per entry
    int entries;
    double start;           // where the walk starts, as a share of the pictures (a go to there)
    bool backFirst = false; // to the first picture before the last
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << ": " << make_export::CodecName(r.codec) << ", " << r.entries << " groups of " << r.gop;
}

std::string Name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

class LongGroups : public testing::TestWithParam<Row> {};

// From the start picture, steps forward to the last picture, back to the first and forward
// to the start again (or back to the first, forward to the last and back to the start), each
// press as soon as the one before it shows its picture.
TEST_P(LongGroups, StepsShowEveryPictureOnceEachWayWithinTheBudget) {
    const Row row = GetParam();
    testsupport::TempDir dir;
    const ScopedFrameMemory memory(32ull << 20); // 145 pictures of 320 x 240 at 24 bits
    make_export::ExportOptions options;
    auto cam = Camera(row.codec, row.gop, row.entries);
    cam.width = 320;
    cam.height = 240;
    options.cameras.push_back(cam);
    SlowProvider provider;
    const make_export::Manifest manifest = OpenSlow(dir, options, provider);
    const auto pictures = Pictures(manifest);
    const int64_t n = static_cast<int64_t>(pictures.size());
    ASSERT_EQ(n, int64_t(row.gop) * row.entries);
    int64_t from = std::min<int64_t>(n - 1, static_cast<int64_t>(row.start * double(n)));

    TileView tile(provider);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(pictures[size_t(from)].first)));
    for (auto until = Clock::now() + std::chrono::seconds(30);
         tile.numbers.empty() || tile.numbers.back() != pictures[size_t(from)].second;) {
        ASSERT_LT(Clock::now(), until) << "the start picture never showed";
        TileView::Tick();
        tile.Poll();
    }
    CFrameCache& cache = provider.GetFrameCache();
    uint64_t mostHeld = 0;
    std::vector<int64_t> shown{pictures[size_t(from)].second};
    std::vector<int64_t> expected{pictures[size_t(from)].second};
    auto walk = [&](int64_t to) {
        const bool forward = to > from;
        for (int64_t i = from; i != to;) {
            i += forward ? 1 : -1;
            expected.push_back(pictures[size_t(i)].second);
            ASSERT_TRUE(forward ? provider.Next() : provider.Prev()) << "press for " << i;
            for (auto until = Clock::now() + std::chrono::seconds(30); !tile.Poll();) {
                ASSERT_LT(Clock::now(), until) << "the press for " << i << " showed nothing";
                TileView::Tick();
            }
            shown.push_back(tile.numbers.back());
            ASSERT_EQ(shown.back(), expected.back()) << "press for " << i;
            const uint64_t held = cache.GetListedBytes();
            mostHeld = std::max(mostHeld, held);
            ASSERT_LE(held, cache.GetBudgetBytes()) << "at " << i;
        }
    };
    const int64_t start = from;
    const std::vector<int64_t> ends =
        row.backFirst ? std::vector<int64_t>{0, n - 1, start} : std::vector<int64_t>{n - 1, 0, start};
    for (int64_t to : ends) {
        walk(to);
        if (HasFatalFailure())
            return;
        from = to;
    }
    EXPECT_EQ(shown, expected);
    // The groups are longer than the budget holds: the cache let pictures go.
    EXPECT_LT(mostHeld / (320 * 240 * 3), static_cast<uint64_t>(row.gop));
}

INSTANTIATE_TEST_SUITE_P(Stepping, LongGroups,
                         testing::Values(Row{"from_the_first_picture_h264", Codec::H264, 360, 2, 0.0},
                                         Row{"from_a_go_to_inside_a_group_h264", Codec::H264, 360, 2, 0.3},
                                         Row{"from_a_go_to_inside_a_group_h265", Codec::H265, 300, 2, 0.75},
                                         Row{"back_first_from_a_go_to_inside_a_group_h264", Codec::H264, 360,
                                             2, 0.8, true}),
                         Name);

// A user's hand going back through groups several times longer than the run the cache keeps:
// it presses again as soon as each picture shows and never waits for the navigation thread,
// while the part of the group before the run is decoded again from its key picture. Every
// picture shows once, in order, whatever the decode's pace beside the hand. The hand looks again
// at each of the provider's new-picture notices (as a tile repaints), never after a set time.
TEST(LongGroupsInRealTime, AHandGoingBackSeesEveryPicture) {
    testsupport::TempDir dir;
    const ScopedFrameMemory memory(12ull << 20); // 54 pictures of 320 x 240 at 24 bits
    make_export::ExportOptions options;
    auto cam = Camera(Codec::H264, 400, 2);
    cam.width = 320;
    cam.height = 240;
    options.cameras.push_back(cam);
    OpenedExport opened = Open(dir, options);
    ASSERT_TRUE(opened.provider);
    CVistranaVideoDBProvider& p = *opened.provider;
    std::mutex noticeLock;
    std::condition_variable noticed;
    uint64_t notices = 0;
    p.SetNotifyWindow([&](int, int) {
        std::lock_guard<std::mutex> guard(noticeLock);
        ++notices;
        noticed.notify_all();
    });
    std::vector<int64_t> numbers;
    for (const auto& entry : opened.manifest.cameras[0].entries)
        for (const auto& picture : entry.pictures)
            numbers.push_back(picture.frameNumber);
    // The picture shown once it differs from `before`; `before` itself when none came by `until`.
    auto nextShown = [&](int64_t before, Clock::time_point until) {
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> guard(noticeLock);
                seen = notices;
            }
            const int64_t now = FrameNumber(p.GetCurrentFrame());
            if (now != before)
                return now;
            std::unique_lock<std::mutex> lock(noticeLock);
            if (!noticed.wait_until(lock, until, [&] { return notices != seen; }))
                return before;
        }
    };
    const auto& last = opened.manifest.cameras[0].entries.back().pictures.back();
    ASSERT_TRUE(p.StartBrowse(CTimestamp(last.timeMs)));
    ASSERT_EQ(nextShown(-1, Clock::now() + std::chrono::seconds(30)), numbers.back())
        << "the last picture never showed";
    std::vector<int64_t> shown{numbers.back()};
    for (size_t i = numbers.size() - 1; i-- > 0;) {
        ASSERT_TRUE(p.Prev()) << "the press for " << i;
        const int64_t now = nextShown(shown.back(), Clock::now() + std::chrono::seconds(30));
        ASSERT_NE(now, shown.back()) << "the press for " << i << " showed nothing";
        shown.push_back(now);
        ASSERT_EQ(now, numbers[i]) << "the press for picture " << i << " after " << shown[shown.size() - 2];
    }
    p.SetNotifyWindow(nullptr);
    EXPECT_LE(p.GetFrameCache().GetListedBytes(), 12ull << 20);
}

} // namespace
