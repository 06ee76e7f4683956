#include "engine/provider/frame_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/decode/decoded_video_frame.h"

namespace {

DecodedVideoFrame* Pic(CFrameCache& cache, int64_t start, int64_t end, int source) {
    DecodedVideoFrame* p = cache.TakeFrame();
    p->SetTimes(CTimestamp(start), CTimestamp(end), source);
    return p;
}

std::vector<int64_t> Starts(CFrameCache& cache) {
    std::vector<std::pair<CTimestamp, int>> times;
    cache.ListTimes(&times, 100);
    std::vector<int64_t> out;
    for (auto& t : times)
        out.push_back(t.first.GetMs());
    return out;
}

// A go to in reverse play decodes its target's group oldest first, as the decode stores it (each
// picture under the lock, the requested time looked up again as it is released). Where the group
// is longer than the budget, what stays is the run just before the target, which reverse play
// shows first, and the target itself.
TEST(FrameCache, AGoToInReversePlayKeepsTheRunBeforeItsTarget) {
    CFrameCache cache;
    auto sized = [&](int64_t start) {
        DecodedVideoFrame* p = Pic(cache, start, start + 40, 1);
        p->SetFormat(64, 64, FRAME_FORMAT_I420);
        return p;
    };
    DecodedVideoFrame* probe = sized(0);
    const uint64_t cost = CFrameCache::CostOf(probe);
    cache.ReturnFrame(probe, true);
    struct RestoreTotal {
        ~RestoreTotal() { FrameMemory::SetTotal(0); }
    } restore;
    constexpr int kKept = 16, kGroup = 60;
    FrameMemory::SetTotal(kKept * cost);
    cache.SetPrefetchDirection(2);
    const int64_t target = (kGroup - 1) * 40;
    cache.Reset();
    cache.FindByTime(CTimestamp(target)); // as a go to posts it: the cursor lands once it is stored
    for (int i = 0; i < kGroup; ++i) {
        cache.Lock();
        cache.Insert(sized(i * 40));
        cache.Unlock();
    }
    // An unbroken run up to the target: a read of the pictures before the oldest one cached
    // fills what the budget dropped.
    const std::vector<int64_t> kept = Starts(cache);
    ASSERT_GE(kept.size(), size_t(kKept - 2));
    EXPECT_LE(kept.size(), size_t(kKept));
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ(kept[kept.size() - 1 - k], target - 40 * int64_t(k)) << k;
    ASSERT_NE(cache.GetCurrent(), nullptr);
    EXPECT_EQ(cache.GetCurrent()->GetRecordedStart().GetMs(), target);
}

// Those between the shown and the new one stay: the user steps through them to the new ones.
TEST(FrameCache, KeepsTheShownAndTheNewCompressedFrameAndThoseBetweenThem) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 40, 7));
    cache.Insert(Pic(cache, 40, 80, 7));
    cache.Insert(Pic(cache, 80, 120, 7));
    ASSERT_NE(cache.GetCurrent(), nullptr);
    EXPECT_EQ(cache.Insert(Pic(cache, 120, 160, 8)), -1);
    EXPECT_EQ(cache.GetCount(), 4);
    EXPECT_EQ(cache.Insert(Pic(cache, 160, 200, 9)), -1);
    EXPECT_EQ(Starts(cache), (std::vector<int64_t>{0, 40, 80, 120, 160}));
    ASSERT_NE(cache.FindByTime(CTimestamp(160)), nullptr);
    ASSERT_NE(cache.GetCurrent(), nullptr);
    EXPECT_EQ(cache.Insert(Pic(cache, 200, 240, 10)), 8);
    EXPECT_EQ(Starts(cache), (std::vector<int64_t>{160, 200}));
}

TEST(FrameCache, PicturesWithin5msOfACachedOneAreDuplicates) {
    for (int64_t offset : {3, 5}) {
        CFrameCache cache;
        cache.Insert(Pic(cache, 0, 40, 1));
        cache.Insert(Pic(cache, 100, 140, 1));
        cache.Insert(Pic(cache, 100 + offset, 140, 1));
        EXPECT_EQ(cache.GetCount(), offset < 5 ? 2 : 3) << offset;
    }
}

TEST(FrameCache, LookupUsesHalfOpenSpansTheNewestsToo) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 100, 1));
    cache.Insert(Pic(cache, 100, 200, 1));
    struct Row {
        int64_t t;
        int64_t expectStart;
    };
    for (Row row : {Row{0, 0}, Row{99, 0}, Row{100, 100}, Row{199, 100}}) {
        DecodedVideoFrame* p = cache.FindByTime(CTimestamp(row.t));
        ASSERT_NE(p, nullptr) << row.t;
        EXPECT_EQ(p->GetRecordedStart().GetMs(), row.expectStart) << row.t;
    }
    // The newest picture's end is the next picture's start (another tile seeking to the
    // picture after it): a miss, so that picture is fetched rather than the newest shown.
    cache.FindByTime(CTimestamp(0));
    EXPECT_EQ(cache.FindByTime(CTimestamp(200)), nullptr);
    EXPECT_FALSE(cache.Holds(CTimestamp(200)));
    EXPECT_EQ(cache.FindByTime(CTimestamp(250)), nullptr);
    EXPECT_EQ(cache.CursorIndex(), 0); // a miss leaves the cursor
}

TEST(FrameCache, StepsReportTheEdgeStates) {
    CFrameCache cache;
    for (int i = 0; i < 5; ++i)
        cache.Insert(Pic(cache, i * 40, i * 40 + 40, 1));
    cache.MoveCursorToOldest();
    ASSERT_NE(cache.StepForward(), nullptr);
    EXPECT_EQ(cache.CursorIndex(), 1);
    EXPECT_EQ(cache.GetEdgeState(), 0);
    cache.StepForward();
    EXPECT_EQ(cache.GetEdgeState(), 1); // on the third of five
    cache.StepForward();
    cache.StepForward();
    EXPECT_EQ(cache.StepForward(), nullptr); // beyond the newest
    EXPECT_EQ(cache.CursorIndex(), 4);

    ASSERT_NE(cache.StepBack(), nullptr);
    EXPECT_EQ(cache.CursorIndex(), 3);
    EXPECT_EQ(cache.GetEdgeState(), 2); // within the four oldest
    for (int i = 0; i < 3; ++i)
        cache.StepBack();
    DecodedVideoFrame* oldest = cache.StepBack();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->GetRecordedStart().GetMs(), 0);
    EXPECT_EQ(cache.GetLastRequestedTime().GetMs(), 0);

    CFrameCache empty;
    EXPECT_EQ(empty.StepForward(), nullptr);
    EXPECT_EQ(empty.GetEdgeState(), 1);
    EXPECT_EQ(empty.StepBack(), nullptr);
    EXPECT_EQ(empty.GetEdgeState(), 2);
}

TEST(FrameCache, OrderedInsertionClipsOverlappingSpans) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 100, 1));
    cache.Insert(Pic(cache, 200, 300, 1));
    cache.Insert(Pic(cache, 50, 250, 1)); // between the two, overlapping both
    EXPECT_EQ(Starts(cache), (std::vector<int64_t>{0, 50, 200}));
    cache.MoveCursorToOldest();
    EXPECT_EQ(cache.GetCurrent()->GetEnd().GetMs(), 50);
    cache.StepForward();
    EXPECT_EQ(cache.GetCurrent()->GetEnd().GetMs(), 200);
}

// A picture handed out as a reference is never recycled while it is held, even
// after a reset and further insertions (the tile may still be painting it).
TEST(FrameCache, AHeldPictureIsNeverReusedByThePool) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 40, 1));
    DecodedFrameRef held = cache.GetCurrentRef();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->GetRefCount(), 2u);
    cache.Reset();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(held->GetRecordedStart().GetMs(), 0);
    for (int i = 1; i < 40; ++i) {
        cache.Insert(Pic(cache, i * 1000, i * 1000 + 40, i));
        cache.GetCurrent();
    }
    EXPECT_EQ(held->GetRefCount(), 1u); // the cache let go, the holder keeps it
    for (int i = 0; i < 40; ++i) {
        DecodedVideoFrame* p = cache.TakeFrame();
        EXPECT_NE(p, held.get());
        cache.ReturnFrame(p, true);
    }
    EXPECT_EQ(held->GetRecordedStart().GetMs(), 0);
}

TEST(FrameCache, AResetKeepsTheShownPictureUntilTheNextInsertion) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 40, 1));
    DecodedVideoFrame* shown = cache.GetCurrent();
    cache.Reset();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(cache.FindByTime(CTimestamp(10)), nullptr); // kept aside, not findable
    EXPECT_EQ(shown->GetRefCount(), 1u);
    cache.Insert(Pic(cache, 1000, 1040, 2));
    // Back in the pool: the next TakeFrame hands it out again.
    DecodedVideoFrame* reused = cache.TakeFrame();
    EXPECT_EQ(reused, shown);
    cache.ReturnFrame(reused);
}

TEST(FrameCache, AFullPoolDeletesWhatIsGivenBack) {
    CFrameCache cache;
    std::vector<DecodedVideoFrame*> pictures;
    for (int i = 0; i < CFrameCache::kPoolSlots + 1; ++i)
        pictures.push_back(new DecodedVideoFrame);
    DecodedVideoFrame* last = pictures.back();
    last->AddRef(); // observe it after the cache lets go
    for (int i = 0; i < CFrameCache::kPoolSlots; ++i)
        cache.ReturnFrame(pictures[i]);
    cache.ReturnFrame(last);
    EXPECT_EQ(last->GetRefCount(), 1u); // not pooled: the cache's reference was dropped
    last->Release();
}

TEST(FrameCache, UnlockReseeksTheLastRequestedTime) {
    CFrameCache cache;
    cache.Insert(Pic(cache, 0, 40, 1));
    EXPECT_EQ(cache.FindByTime(CTimestamp(130)), nullptr);
    cache.Lock();
    cache.Insert(Pic(cache, 40, 80, 2));
    cache.Insert(Pic(cache, 80, 120, 2));
    cache.Insert(Pic(cache, 120, 160, 2));
    cache.Unlock();
    EXPECT_EQ(cache.GetCurrent()->GetRecordedStart().GetMs(), 120);
}

// A user's step that finds no picture waits and lands when the picture is
// stored; steps that pile up land one per hand-out, so every picture stepped
// over is handed out; a step back never lands on a compressed frame still
// entering (its newest picture is not yet the predecessor); a lookup by time
// drops waiting steps.
TEST(FrameCache, WaitingStepsLandAsPicturesArrive) {
    auto stored = [](CFrameCache& cache, int64_t start, int source) {
        cache.Lock();
        cache.Insert(Pic(cache, start, start + 40, source));
        cache.Unlock();
    };
    auto shown = [](CFrameCache& cache) { return cache.GetCurrent()->GetRecordedStart().GetMs(); };

    CFrameCache forward;
    stored(forward, 0, 1);
    ASSERT_EQ(shown(forward), 0);
    EXPECT_EQ(forward.Step(1), nullptr); // nothing newer yet: waits
    EXPECT_EQ(forward.Step(1), nullptr); // a second press piles up
    EXPECT_EQ(forward.PendingSteps(), 2);
    forward.SetIncompleteSource(2);
    stored(forward, 40, 2);
    stored(forward, 80, 2);
    stored(forward, 120, 2);
    EXPECT_EQ(shown(forward), 40); // the first lands on arrival
    EXPECT_EQ(shown(forward), 80); // the second at the next hand-out
    EXPECT_EQ(shown(forward), 80);
    EXPECT_EQ(forward.PendingSteps(), 0);

    CFrameCache backward;
    stored(backward, 1000, 5);
    ASSERT_EQ(shown(backward), 1000);
    EXPECT_EQ(backward.Step(2), nullptr);
    backward.SetIncompleteSource(4); // the frame before arrives picture by picture
    stored(backward, 900, 4);
    stored(backward, 940, 4);
    EXPECT_EQ(shown(backward), 1000); // 940 is not yet the predecessor
    stored(backward, 960, 4);
    backward.SetIncompleteSource(-1);
    EXPECT_EQ(shown(backward), 960);
    ASSERT_NE(backward.Step(2), nullptr); // cached now: lands at once
    EXPECT_EQ(shown(backward), 940);

    CFrameCache moved;
    stored(moved, 0, 1);
    moved.GetCurrent();
    EXPECT_EQ(moved.Step(1), nullptr);
    moved.FindByTime(CTimestamp(10)); // the user shows a time instead
    stored(moved, 40, 2);
    EXPECT_EQ(shown(moved), 0);
    ASSERT_NE(moved.Step(1), nullptr);
    EXPECT_EQ(moved.Step(1), nullptr); // nothing newer: waits
    EXPECT_EQ(moved.Step(2), nullptr); // a step against a waiting one cancels it
    EXPECT_EQ(moved.PendingSteps(), 0);
    EXPECT_EQ(shown(moved), 40);
}

// Play that starts on pictures decoded at a larger size than the ones it asks for (a tile
// standing at full size, playing at a quarter of its pixels): the group read while standing lies
// ahead of the clock at its own size. The decode goes on into the next groups at once (those
// larger pictures leave as they are shown, and what the budget holds after them is the new size),
// no picture the clock has still to reach is dropped, and once the larger ones are gone the
// budget is the one for the new size alone.
TEST(FrameCache, ForwardPlayReadsOnPastLargerPicturesAheadOfItsClock) {
    struct Memory {
        Memory() { FrameMemory::SetTotal(96ull << 20); }
        ~Memory() { FrameMemory::SetTotal(0); }
    } memory;
    constexpr int kGroup = 50; // pictures of 40 ms a group
    CFrameCache cache;
    auto picture = [&](int i, int width, int height) {
        DecodedVideoFrame* p = cache.TakeFrame();
        p->SetFormat(width, height, FRAME_FORMAT_BGR24);
        uint8_t* planes = nullptr;
        p->GetBufferBGR(&planes);
        p->SetTimes(CTimestamp(int64_t(i) * 40), CTimestamp(int64_t(i + 1) * 40), i / kGroup);
        return p;
    };
    // As the provider's decode stores a picture; false where that decode would wait for room.
    auto store = [&](int i, int width, int height) {
        if (!cache.WaitForRoomAhead(CTimestamp(int64_t(i) * 40), [] { return true; }))
            return false;
        cache.Lock();
        cache.Insert(picture(i, width, height));
        cache.Unlock();
        return true;
    };
    auto show = [&](int i) { // the tile's clock reaching picture i
        cache.Lock();
        cache.FindByTime(CTimestamp(int64_t(i) * 40));
        DecodedVideoFrame* p = cache.GetCurrent();
        const int64_t start = p != nullptr ? p->GetRecordedStart().GetMs() : -1;
        cache.Unlock();
        return start;
    };
    for (int i = 0; i < kGroup; ++i)
        ASSERT_TRUE(store(i, 640, 360)) << i;
    ASSERT_EQ(show(0), 0);
    const uint64_t standing = cache.GetListedBytes();
    cache.SetPrefetchDirection(1);
    int next = kGroup;
    while (next < 2 * kGroup && store(next, 320, 180))
        ++next;
    EXPECT_EQ(next, 2 * kGroup) << "the next group waited for the larger pictures to be shown";
    EXPECT_EQ(cache.GetCount(), 2 * kGroup);
    uint64_t most = 0;
    for (int i = 0; i < 6 * kGroup; ++i) {
        ASSERT_EQ(show(i), int64_t(i) * 40) << "picture " << i << " left before the clock reached it";
        while (next < 8 * kGroup && store(next, 320, 180))
            ++next;
        ASSERT_GT(next, i + 1) << "the decode stood still at " << i;
        ASSERT_LE(cache.GetListedBytes(), cache.GetBudgetBytes()) << "at " << i;
        most = std::max(most, cache.GetListedBytes());
    }
    // What the pictures ahead may take at the new size, beside the larger ones.
    EXPECT_LE(most, standing + (32ull << 20) / 8 * CFrameCache::kAheadShareEighths);
    EXPECT_EQ(cache.GetBudgetBytes(), 32ull << 20);
}

} // namespace

namespace {

// A picture of `bytes` bytes of planes at [start, start + 40).
DecodedVideoFrame* Sized(CFrameCache& cache, int64_t start, uint64_t bytes) {
    DecodedVideoFrame* p = Pic(cache, start, start + 40, 1);
    p->AllocBuffer(bytes - 64);
    return p;
}

// Recycled pictures are kept within what the budget leaves free beside the listed ones, and a
// few more: the caches' pictures, listed and recycled, stay within the process's total however
// many caches there are (a cache of 64 recycled pictures each grew with the tiles).
TEST(FrameCache, RecycledPicturesStayWithinWhatTheBudgetLeavesFree) {
    constexpr uint64_t kPicture = 1ull << 20;
    FrameMemory::SetTotal(32 * kPicture);
    const uint64_t spare = CFrameCache::kPoolSparePictures * (kPicture + CFrameCache::kPictureOverheadBytes);
    {
        CFrameCache cache;
        for (int i = 0; i < 48; ++i) {
            cache.Insert(Sized(cache, i * 40, kPicture));
            cache.GetCurrent();
        }
        const uint64_t budget = cache.GetBudgetBytes();
        EXPECT_LE(cache.GetPooledBytes() + cache.GetListedBytes(), budget + spare);
        cache.Clear(); // a go to: every listed picture comes back
        EXPECT_GT(cache.GetPooledBytes(), 16 * kPicture) << "pictures the budget has room for are recycled";
        EXPECT_LE(cache.GetPooledBytes(), budget + spare);

        // A second cache now holds pictures: the share halves, and so does what is recycled.
        CFrameCache other;
        other.Insert(Sized(other, 0, kPicture));
        cache.Insert(Sized(cache, 10000, kPicture));
        EXPECT_LE(cache.GetPooledBytes() + cache.GetListedBytes(), cache.GetBudgetBytes() + spare);
        EXPECT_LE(cache.GetBudgetBytes(), 16 * kPicture + 16 * CFrameCache::kPictureOverheadBytes);
    }
    FrameMemory::SetTotal(0);
}

} // namespace
