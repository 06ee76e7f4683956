/*
 * Keeps decoded pictures in a list, normally in time order, recycles them through a pool and
 * steers both by a byte budget shared between the filled caches of the process. Insert takes a
 * picture over, purges other sources, places it and evicts; lookups and steps move cursor_ and
 * shown_, which eviction mostly spares. A step without a stored neighbour waits in pendingSteps_
 * until Unlock or GetCurrent can land it. The recursive lock_ guards the cache, while waitMutex_
 * guards only the counter WaitForRoomAhead sleeps on, so a change that could end that wait must be
 * followed by Touch.
 */
#include "engine/provider/frame_cache.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "engine/privacy/privacy_mask.h"
#include "engine/provider/frame_cache_transcoder.h"
#include "engine/util/logger.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

int64_t Ms(CTimestamp t) { return t.GetMs(); }

// Number of caches in the process that hold at least one listed picture; FrameMemory::Share
// divides the total by it.
std::atomic<int> holdingCaches{0};

// Takes the total from the environment variable when it is a whole positive number of MiB, held
// between 16 and 2^20: "8" gives 16 MiB, and "64k" is ignored because of its trailing letter.
// Otherwise it is a twelfth of the physical memory, between 256 MiB and 1.5 GiB, so a machine with
// 6 GiB gives 512 MiB.
uint64_t TotalFrameMemory() {
    if (const char* mib = std::getenv("VISTRANA_FRAME_MEMORY_MIB")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(mib, &end, 10);
        if (end != mib && *end == '\0' && v > 0)
            return std::max<uint64_t>(16, std::min<uint64_t>(v, 1ull << 20)) << 20;
    }
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, in which case the machine is taken to have 4 GiB.
    const uint64_t machine = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 4ull << 30;
    return std::clamp<uint64_t>(machine / 12, 256ull << 20, 3ull << 29);
}
} // namespace

// Zero means that no total was set, so SetTotal(0) brings the automatic value back.
std::atomic<uint64_t> setTotal{0};

uint64_t FrameMemory::Total() {
    // Worked out once, at the first call; a later change of the environment variable has no
    // effect.
    static const uint64_t automatic = TotalFrameMemory();
    const uint64_t set = setTotal.load(std::memory_order_relaxed);
    return set != 0 ? set : automatic;
}

void FrameMemory::SetTotal(uint64_t bytes) { setTotal.store(bytes, std::memory_order_relaxed); }

// With a total of 600 MiB and three filled caches each may use 200 MiB. The max covers the time
// when no cache holds a picture yet and avoids a division by zero.
uint64_t FrameMemory::Share() { return Total() / uint64_t(std::max(1, Holding())); }

int FrameMemory::Holding() { return holdingCaches.load(std::memory_order_relaxed); }

void FrameMemory::Hold(bool on) { holdingCaches.fetch_add(on ? 1 : -1, std::memory_order_relaxed); }

// Reports only the change between empty and filled, so a cache counts once however many pictures
// it holds. It has to run after changes to pictures_, or the shares of the other caches would be
// worked out from a wrong count.
void CFrameCache::UpdateHolding() {
    const bool holding = !pictures_.empty();
    if (holding != holding_) {
        holding_ = holding;
        FrameMemory::Hold(holding);
    }
}

CFrameCache::CFrameCache() : cursor_(pictures_.end()) {}

CFrameCache::~CFrameCache() {
    DecodedVideoFrame* kept = nullptr;
    {
        Guard guard(lock_);
        // keptAside_ may also be in the list or the pool. It is skipped in both loops and released
        // once at the end, so that its reference is not dropped twice.
        for (DecodedVideoFrame* p : pictures_)
            if (p != keptAside_)
                p->Release();
        pictures_.clear();
        UpdateHolding();
        cursor_ = pictures_.end();
        shown_ = nullptr;
        for (DecodedVideoFrame*& slot : pool_) {
            if (slot != nullptr && slot != keptAside_)
                slot->Release();
            slot = nullptr;
        }
        kept = std::exchange(keptAside_, nullptr);
    }
    if (kept != nullptr)
        kept->Release();
}

// Hands out a pooled picture if there is one, else a new one. The caller owns its reference until
// it passes the picture to Insert or ReturnFrame; planes and times of a pooled picture may still
// be those of its last use, as only the aspect is set back here.
DecodedVideoFrame* CFrameCache::TakeFrame() {
    Guard guard(lock_);
    for (DecodedVideoFrame*& slot : pool_) {
        if (slot == nullptr)
            continue;
        DecodedVideoFrame* p = std::exchange(slot, nullptr);
        // The subtraction is capped because the counter is unsigned: a picture whose planes grew
        // while pooled would otherwise wrap it to a huge value.
        pooledBytes_ -= std::min(pooledBytes_, CostOf(p));
        if (!p->IsExclusive()) { // defensive: never reuse a picture someone holds
            p->Release();
            continue;
        }
        p->SetAspect(1, 1);
        return p;
    }
    auto* p = new DecodedVideoFrame;
    p->SetAspect(1, 1);
    return p;
}

// Takes back the cache's reference, into the pool or by releasing it. A listed picture must go
// through Unlink first, since this method does not touch the list and would leave a dangling entry
// there.
void CFrameCache::ReturnFrame(DecodedVideoFrame* picture, bool destroy) {
    if (picture == nullptr)
        return;
    Guard guard(lock_);
    // These two pointers hold no reference of their own, so they must be cleared before the
    // picture is released or reused for other content.
    if (picture == shown_)
        shown_ = nullptr;
    if (picture == keptAside_)
        keptAside_ = nullptr;
    const uint64_t cost = CostOf(picture);
    // A picture that someone else still references cannot be reused, because decoding into it
    // would change what that holder sees. Releasing it leaves it to the last holder.
    if (destroy || !picture->IsExclusive() || pooledBytes_ + cost > PoolRoom(cost)) {
        picture->Release();
        return;
    }
    for (DecodedVideoFrame*& slot : pool_) {
        if (slot == nullptr) {
            slot = picture;
            pooledBytes_ += cost;
            return;
        }
    }
    // Every slot of the pool is taken.
    picture->Release();
}

// The pool may use what the listed pictures leave free of the budget, plus a few spares. With a
// budget of 100 MiB, 90 MiB listed and pictures of 4 MiB, that is 10 MiB plus kPoolSparePictures
// times 4 MiB; a list over its budget leaves just the spares.
uint64_t CFrameCache::PoolRoom(uint64_t cost) const {
    const uint64_t budget = std::max(budgetBytes_, kMinBudgetPictures * cost);
    return (budget > listedBytes_ ? budget - listedBytes_ : 0) + kPoolSparePictures * cost;
}

void CFrameCache::TrimPool(uint64_t cost) {
    for (DecodedVideoFrame*& slot : pool_) {
        if (pooledBytes_ <= PoolRoom(cost))
            return;
        if (slot == nullptr || slot == keptAside_)
            continue;
        pooledBytes_ -= std::min(pooledBytes_, CostOf(slot));
        std::exchange(slot, nullptr)->Release();
    }
}

// Compares addresses only and never reads through p, so it can also be asked about a picture that
// has already left the cache.
bool CFrameCache::Listed(const DecodedVideoFrame* p) const {
    for (const DecodedVideoFrame* q : pictures_)
        if (q == p)
            return true;
    return false;
}

// Takes an entry out of the list and returns the one after it, so loops can go on from there. The
// picture is not released: the caller reads the pointer before the call and passes it to
// ReturnFrame afterwards. Cursor and shown picture are cleared if they stood on the entry, and the
// byte count falls before ReturnFrame works out the pool's room.
CFrameCache::List::iterator CFrameCache::Unlink(List::iterator it) {
    if (it == cursor_)
        cursor_ = pictures_.end();
    if (*it == shown_)
        shown_ = nullptr;
    listedBytes_ -= std::min(listedBytes_, CostOf(*it));
    const auto next = pictures_.erase(it);
    UpdateHolding();
    return next;
}

// Counts all three planes and a fixed overhead. Insert masks and transcodes before a picture's
// cost is first used for the list, so the cost counts the planes as they are stored.
uint64_t CFrameCache::CostOf(const DecodedVideoFrame* p) {
    return uint64_t(p->GetPlane0Size()) + p->GetPlane1Size() + p->GetPlane2Size() + kPictureOverheadBytes;
}

// Insert calls this once the new picture is placed. It works out the budget from that picture's
// cost and duration, shrinks the pool first, and then evicts listed pictures in an order that
// depends on the play direction.
void CFrameCache::KeepWithinBudget(const DecodedVideoFrame* incoming) {
    const bool reverse = prefetchDirection_ == 2;
    lastCost_ = CostOf(incoming);
    const int64_t span = Ms(incoming->GetEnd()) - Ms(incoming->GetRecordedStart());
    // A span of zero or less is stored as 0, which BudgetFor reads as an unknown duration.
    lastSpanMs_ = span > 0 ? uint64_t(span) : 0;
    arrivingBudgetBytes_ = BudgetFor(lastCost_);
    // Forward play's pictures still to be shown that are larger than the ones arriving (decoded
    // before the decode size fell, as play started) count at their own size: they leave as the
    // clock passes them, and what the budget holds after them is pictures of the new size.
    budgetBytes_ = arrivingBudgetBytes_ + (prefetchDirection_ == 1 ? LargerAhead(lastCost_) : 0);
    TrimPool(lastCost_);
    if (listedBytes_ <= budgetBytes_)
        return;
    // Logged once for a run of pictures from the same source, as this point is reached again with
    // nearly every insertion while the cache is full.
    if (budgetLoggedSource_ != incoming->GetSourceIndex()) {
        budgetLoggedSource_ = incoming->GetSourceIndex();
        Logger::Log(1, "Frame cache over its memory budget of " + std::to_string(budgetBytes_ >> 20) +
                           " MiB: dropping the pictures farthest from the one asked for\n");
    }
    const DecodedVideoFrame* keep = shown_ != nullptr            ? shown_
                                    : cursor_ != pictures_.end() ? *cursor_
                                                                 : nullptr;
    // The picture on screen and the one under the cursor normally stay, even if the list then
    // remains over its budget.
    auto evictable = [&](List::iterator it) { return *it != shown_ && it != cursor_; };
    if (reverse) {
        // Reverse play's clock has passed the pictures newer than the time it asked for last:
        // they go first, newest first, before any picture it has still to reach. That time, not
        // the picture on screen: before a go to's target comes (a group decoded oldest first),
        // the cursor stands on the oldest picture stored, and those newer than it are the very
        // ones reverse play shows first. Nor is that picture kept then: it ends before the
        // clock's time, which reverse play has yet to come down to, and kept it would leave a
        // hole between it and the run before the target, which a read of the pictures before the
        // run (FetchBeyondCache) would never fill.
        auto stale = [&](const DecodedVideoFrame* p) {
            return p->GetEnd() > p->GetRecordedStart() && !(p->GetEnd() > lastRequested_);
        };
        auto reverseEvictable = [&](List::iterator it) { return evictable(it) || stale(*it); };
        for (auto it = pictures_.end(); it != pictures_.begin() && listedBytes_ > budgetBytes_;) {
            --it;
            DecodedVideoFrame* p = *it;
            // In a time-ordered list the remaining pictures are no newer than this one, so none of
            // them has been passed by the clock either.
            if (!(p->GetRecordedStart() > lastRequested_))
                break;
            if (p == incoming || !evictable(it))
                continue;
            it = Unlink(it);
            ReturnFrame(p);
        }
        const int keepSource = keep != nullptr ? keep->GetSourceIndex() : incoming->GetSourceIndex();
        // The first round takes the oldest pictures of other sources, which reverse play reaches
        // last. Only if that is not enough does the second round also break into the source of the
        // picture to keep.
        for (bool outsideOnly : {true, false}) {
            for (auto it = pictures_.begin(); it != pictures_.end() && listedBytes_ > budgetBytes_;) {
                DecodedVideoFrame* p = *it;
                if (!reverseEvictable(it) || p == incoming || (outsideOnly && p->GetSourceIndex() == keepSource)) {
                    ++it;
                    continue;
                }
                it = Unlink(it);
                ReturnFrame(p);
            }
        }
        return;
    }
    // The farther end goes, the side the user moves towards counting a third of its distance:
    // only ends go, so the pictures left are an unbroken run around the requested time.
    const int64_t ref = Ms(lastRequested_);
    // Forward play has shown the pictures before the requested time: they go before any the
    // clock has still to reach (after a change of size, those behind it may be few but large).
    const bool playing = prefetchDirection_ == 1 && travel_ != 2;
    while (listedBytes_ > budgetBytes_ && !pictures_.empty()) {
        const auto front = pictures_.begin();
        const auto back = std::prev(pictures_.end());
        // With a single picture left, front and back are the same entry; it is then judged as the
        // front only.
        const bool frontOk = evictable(front), backOk = front != back && evictable(back);
        if (!frontOk && !backOk)
            break;
        const int64_t behind = std::max<int64_t>(0, ref - Ms((*front)->GetRecordedStart()));
        const int64_t ahead = std::max<int64_t>(0, Ms((*back)->GetRecordedStart()) - ref);
        // Example with the requested time at 10000 ms, the oldest picture at 9000 and the newest
        // at 12000, so behind is 1000 and ahead 2000. Moving forward, 2000 is not more than 3 *
        // 1000 and the oldest goes; with the newest at 13500 the newest would go. Moving back,
        // 1000 is not more than 3 * 2000, so the newest goes. The picture just inserted is not
        // exempt: Insert's caller must not count on finding it listed.
        const bool dropBack = !frontOk || (backOk && !(playing && behind > 0) &&
                                            (travel_ == 2 ? !(behind > 3 * ahead) : ahead > 3 * behind));
        const auto it = dropBack ? back : front;
        DecodedVideoFrame* p = *it;
        Unlink(it);
        ReturnFrame(p);
    }
}

// Gives the bytes allowed for pictures of this cost: the cache's share, reduced in forward play to
// what play needs. kMinBudgetPictures pictures are allowed even when the share is smaller, since a
// few large pictures must fit for play and steps to work at all.
uint64_t CFrameCache::BudgetFor(uint64_t cost) const {
    const uint64_t share = FrameMemory::Share();
    // Forward play shows each picture once: what it keeps beyond the pictures read ahead is for
    // a step back once it stops. Standing, stepping and reverse play keep what their share allows:
    // the longer the run kept, the less a group longer than it is decoded again.
    // Forward play counts its pictures in time (what its read ahead has to bridge is the start
    // of the next group, a time), at most kPlayBudgetPictures of them; as many as that where
    // they cost at most kPlayBudgetCheapBytes together.
    const uint64_t playPictures =
        lastSpanMs_ > 0
            ? std::clamp<uint64_t>((kPlayBudgetMs + lastSpanMs_ - 1) / lastSpanMs_, kMinBudgetPictures, kPlayBudgetPictures)
            : kPlayBudgetPictures;
    const uint64_t play = std::max({kMinPlayBudgetBytes, playPictures * cost,
                                    std::min(kPlayBudgetPictures * cost, kPlayBudgetCheapBytes)});
    const uint64_t need = prefetchDirection_ == 1 ? play : share;
    return std::max(kMinBudgetPictures * cost, std::min(share, need));
}

// Sums only the excess over the given cost, for pictures starting after the requested time. With a
// cost of 3 MiB, pictures of 8 and 2 MiB add 5 and 0. Walking from the newest end lets it stop at
// the first picture the clock has reached.
uint64_t CFrameCache::LargerAhead(uint64_t cost) const {
    uint64_t larger = 0;
    for (auto it = pictures_.end(); it != pictures_.begin();) {
        --it;
        if (!((*it)->GetRecordedStart() > lastRequested_))
            break;
        larger += CostOf(*it) - std::min(CostOf(*it), cost);
    }
    return larger;
}

// Tells whether a picture starting at this time would take the pictures ahead over their part of
// the budget. Reverse play, append mode, an empty list and a picture at or before the requested
// time are never held back.
bool CFrameCache::AheadFull(CTimestamp start, uint64_t cost) {
    if (prefetchDirection_ == 2 || appendMode_ || pictures_.empty() || !(start > lastRequested_))
        return false;
    // In forward play the pictures ahead count at most the cost of those arriving, against the
    // budget for those alone: the larger ones have room of their own in the budget (LargerAhead).
    const bool play = prefetchDirection_ == 1;
    uint64_t ahead = 0;
    for (auto it = pictures_.end(); it != pictures_.begin();) {
        --it;
        if (!((*it)->GetRecordedStart() > lastRequested_))
            break;
        ahead += play ? std::min(CostOf(*it), cost) : CostOf(*it);
    }
    // After a step back the side ahead gets one eighth. With a budget of 80 MiB that is 10 MiB:
    // for pictures of 3 MiB, two stored ahead leave room for a third (9 MiB), but three do not
    // leave room for a fourth (12 MiB).
    const uint64_t share = travel_ == 2 ? 1 : kAheadShareEighths;
    return ahead + cost > (play ? arrivingBudgetBytes_ : budgetBytes_) / 8 * share;
}

// Needs lock_ held. A waiting decode must give way when the cache was cleared since it began to
// wait, when it was asked to, in reverse play, or when a step waits for a picture that is not
// stored: that picture may never come while the decode sleeps.
bool CFrameCache::DecodeMustYield(uint64_t resets) {
    if (resets != resets_ || wakeAsked_ || holdsShort_ > 0 || prefetchDirection_ == 2)
        return true;
    return pendingSteps_ != 0 && Neighbour(pendingSteps_ > 0 ? 1 : 2) == pictures_.end();
}

// Sleeps until the picture has room ahead (true) or the decode has to stop (false). The calling
// thread must not hold lock_: it is recursive, so an outer hold would last through the sleep and
// keep others from making room. giveUp runs under lock_ and is asked again only after a Touch.
bool CFrameCache::WaitForRoomAhead(CTimestamp start, const std::function<bool()>& giveUp) {
    uint64_t resets = 0;
    {
        Guard guard(lock_);
        // Remembered at the start, so that a Clear during any later round is noticed.
        resets = resets_;
    }
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> wait(waitMutex_);
            // The counter is read before the conditions are checked. A Touch that falls between
            // the check and the sleep then makes the counter differ from seen, and the wait
            // returns at once instead of missing the change.
            seen = touches_;
        }
        {
            Guard guard(lock_);
            if (!AheadFull(start, lastCost_))
                return true;
            if (DecodeMustYield(resets) || giveUp())
                return false;
        }
        if (waitObserver_)
            waitObserver_(true);
        {
            std::unique_lock<std::mutex> wait(waitMutex_);
            waitChanged_.wait(wait, [&] { return touches_ != seen; });
        }
        if (waitObserver_)
            waitObserver_(false);
    }
}

// Often called with lock_ held, so the order is lock_ before waitMutex_; taking lock_ while
// holding waitMutex_ could deadlock. A decode woken early simply blocks on lock_ until the caller
// is done.
void CFrameCache::Touch() {
    {
        std::lock_guard<std::mutex> wait(waitMutex_);
        ++touches_;
    }
    waitChanged_.notify_all();
}

void CFrameCache::WakeWaitingDecode() {
    {
        Guard guard(lock_);
        // The flag stays set until ClearWake, so later waits that find no room also return false
        // at once.
        wakeAsked_ = true;
    }
    Touch();
}

void CFrameCache::HoldDecodesShort(bool on) {
    {
        Guard guard(lock_);
        // A count, not a flag: holds can overlap, and each call with true needs one with false, or
        // decodes would keep giving way.
        holdsShort_ += on ? 1 : -1;
    }
    Touch();
}

void CFrameCache::ClearWake() {
    Guard guard(lock_);
    wakeAsked_ = false;
}

// Puts a lost cursor on the oldest picture. Afterwards cursor_ can be dereferenced whenever the
// list is not empty, which the step methods rely on.
void CFrameCache::FixCursor() {
    if (cursor_ == pictures_.end() && !pictures_.empty())
        cursor_ = pictures_.begin();
}

// Runs before the incoming picture is listed and removes pictures of sources other than the shown
// one's and the incoming one's, with exceptions for each direction. Returns the source index of
// the last picture removed, or -1 if none was.
int CFrameCache::Purge(DecodedVideoFrame* incoming) {
    // The picture kept over a Reset was only needed until new ones arrive; this insertion ends its
    // use, unless it has become the shown one again.
    if (keptAside_ != nullptr && keptAside_ != shown_) {
        DecodedVideoFrame* kept = std::exchange(keptAside_, nullptr);
        ReturnFrame(kept);
        if (pictures_.empty())
            return -1;
    }
    // With nothing shown, the picture under the cursor takes that role, as the rules below need a
    // picture to measure from.
    if (shown_ == nullptr) {
        if (cursor_ == pictures_.end())
            return -1;
        shown_ = *cursor_;
    }
    const int keepA = shown_->GetSourceIndex();
    const int keepB = incoming->GetSourceIndex();
    int result = -1;
    auto evict = [&](DecodedVideoFrame* p) {
        result = p->GetSourceIndex();
        ReturnFrame(p);
    };
    if (prefetchDirection_ == 2) {
        // Reverse play reads ahead of the clock: every picture older than the shown one is
        // still to come (the groups read ahead); the groups newer than the shown one's have
        // been played.
        const CTimestamp shownStart = shown_->GetRecordedStart();
        for (auto it = pictures_.end(); it != pictures_.begin();) {
            --it;
            DecodedVideoFrame* p = *it;
            if (p->GetSourceIndex() != keepA && p->GetSourceIndex() != keepB &&
                !(p->GetRecordedStart() < shownStart)) {
                it = Unlink(it);
                evict(p);
            }
        }
    } else {
        // The pictures between the shown one and the new one stay too: the user steps through
        // them to reach the new ones. A group read again for its pictures before the cached ones
        // holds two sources (the second read is one of its own until it reaches the first's), and
        // a read beyond it while the later part is on screen would otherwise take the earlier part
        // away, so a step from the later part would skip it.
        const CTimestamp shownStart = shown_->GetRecordedStart();
        const CTimestamp newStart = incoming->GetRecordedStart();
        const CTimestamp low = newStart < shownStart ? newStart : shownStart;
        const CTimestamp high = newStart < shownStart ? shownStart : newStart;
        // With the shown picture at 5000 ms and the new one at 9000, a picture of a third source
        // at 7000 stays and one at 4000 goes.
        auto between = [&](const DecodedVideoFrame* p) {
            return p->GetRecordedStart() > low && p->GetRecordedStart() < high;
        };
        for (auto it = pictures_.begin(); it != pictures_.end();) {
            DecodedVideoFrame* p = *it;
            if (p->GetSourceIndex() != keepA && p->GetSourceIndex() != keepB && !between(p)) {
                it = Unlink(it);
                evict(p);
            } else {
                ++it;
            }
        }
    }
    // The cursor returns to the shown picture. If that one is not in the list, the cursor stays at
    // the end, and Insert's FixCursor moves it to the oldest.
    cursor_ = pictures_.end();
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
        if (*it == shown_)
            cursor_ = it;
    return result;
}

// Takes over the caller's reference; no reference is added. The picture may be gone on return, as
// a duplicate or through the budget, so the caller must not use the pointer without a reference of
// its own. The result is Purge's: the source index of a purged picture, or -1.
int CFrameCache::Insert(DecodedVideoFrame* picture) {
    if (picture == nullptr)
        return -1;
    Guard guard(lock_);
    picture->SetCacheSequence(insertCounter_++);
    // A deferred picture is masked once converted for display (ApplyMask): masking its planes
    // would blur the zones' edges through the later scaling.
    if (mask_ != nullptr && picture->GetDeferredFormat() == 0)
        mask_->Apply(picture);
    if (transcoder_ != nullptr)
        transcoder_->Transcode(picture);

    int result = -1;
    if (!pictures_.empty() || keptAside_ != nullptr)
        result = Purge(picture);

    // Append mode stores pictures in order of arrival and compares no times.
    if (appendMode_ || pictures_.empty()) {
        pictures_.push_back(picture);
    } else if (pictures_.front()->GetRecordedStart() > picture->GetRecordedStart()) {
        // Example: with the newest at 1000 ms, a picture at 1005 is appended here, while one at
        // 1004 goes to the walk below and is dropped there as a duplicate.
        pictures_.push_front(picture);
    } else if (Ms(picture->GetRecordedStart()) - Ms(pictures_.back()->GetRecordedStart()) >= 5) {
        // After the newest, farther than a duplicate from it: the common case
        // of pictures arriving in order needs no walk.
        pictures_.back()->ClampEndTo(*picture);
        pictures_.push_back(picture);
    } else {
        bool stored = false;
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
            DecodedVideoFrame* c = *it;
            if (std::llabs(Ms(c->GetRecordedStart()) - Ms(picture->GetRecordedStart())) < 5) {
                ReturnFrame(picture); // a duplicate of a cached picture
                FixCursor();
                return result;
            }
            if (c->GetRecordedStart() > picture->GetRecordedStart()) {
                // With pictures at 0, 40 and 120 ms, one at 80 stops at 120: its end is clamped to
                // the picture at 120, the end of the one at 40 is clamped to it, and it goes
                // between the two, so that spans do not overlap.
                picture->ClampEndTo(*c);
                if (it != pictures_.begin())
                    (*std::prev(it))->ClampEndTo(*picture);
                pictures_.insert(it, picture);
                stored = true;
                break;
            }
        }
        if (!stored) {
            pictures_.back()->ClampEndTo(*picture);
            pictures_.push_back(picture);
        }
    }
    Link(picture);
    // Eviction comes after placing, so the new picture is weighed with the others. It can remove
    // the picture under the cursor in reverse play, which is why FixCursor runs last.
    KeepWithinBudget(picture);
    FixCursor();
    return result;
}

void CFrameCache::Lock() { lock_.lock(); }

// Ends a section begun with Lock. Pictures stored in between may cover the requested time or serve
// a waiting step, so both are tried before other threads get in. Touch follows the unlocking, so
// that a woken decode does not run straight into the held lock.
void CFrameCache::Unlock() {
    FindLocked(lastRequested_);
    LandPendingStep();
    lock_.unlock();
    Touch();
}

// Needs lock_ held. Puts the cursor on the first picture whose span contains the time. A miss
// leaves cursor and shown picture where they are and only clears ready_; a hit changes the shown
// picture only while a play direction is set.
DecodedVideoFrame* CFrameCache::FindLocked(CTimestamp t) {
    if (pictures_.empty())
        return nullptr;
    DecodedVideoFrame* found = nullptr;
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        if ((*it)->ContainsTime(t)) {
            cursor_ = it;
            found = *it;
            break;
        }
    }
    // Spans are half-open for the newest picture too: its end is where the next
    // recorded picture starts (the next of its group, or the next group's first),
    // which may not be cached yet, so a time there is a miss that fetches it. At
    // the end of a recording the fetch lands on the last picture again.
    if (found == nullptr) {
        ready_ = false;
        return nullptr;
    }
    if (prefetchDirection_ != 0)
        shown_ = found;
    return found;
}

DecodedVideoFrame* CFrameCache::FindByTime(CTimestamp t) {
    Guard guard(lock_);
    lastRequested_ = t;
    travel_ = 1;
    // Asking for a time replaces steps that still wait; landing them later would move away from
    // that time.
    pendingSteps_ = 0;
    Touch();
    return FindLocked(t);
}

// Unlike FindByTime this moves neither the cursor nor the requested time, so it can be asked
// without changing what is shown or evicted.
bool CFrameCache::Holds(CTimestamp t) {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    for (const DecodedVideoFrame* p : pictures_)
        if (p->ContainsTime(t))
            return true;
    return false;
}

// Finds the picture next to the cursor, newer for direction 1 and older for 2, without moving to
// it; the end iterator means there is none. Needs lock_ held.
CFrameCache::List::iterator CFrameCache::Neighbour(int direction) {
    if (pictures_.empty())
        return pictures_.end();
    FixCursor();
    if (direction == 1)
        return std::next(cursor_);
    if (direction != 2 || cursor_ == pictures_.begin())
        return pictures_.end();
    auto it = std::prev(cursor_);
    const int source = (*it)->GetSourceIndex();
    if (source != (*cursor_)->GetSourceIndex() && source == incompleteSource_)
        return pictures_.end(); // its newest picture is not the predecessor yet
    return it;
}

// Expects an iterator to a stored picture. Moving the requested time along keeps eviction centred
// on the picture stepped to, and Touch lets a waiting decode look again, since fewer pictures may
// now be ahead.
DecodedVideoFrame* CFrameCache::StepTo(List::iterator it, int direction) {
    cursor_ = it;
    shown_ = *it;
    lastRequested_ = shown_->GetRecordedStart();
    travel_ = direction;
    Touch();
    // Until GetCurrent hands this picture out, further steps wait, so quick steps do not skip
    // pictures.
    cursorHandedOut_ = false;
    // The distance to the end counts the cursor's own picture: forward the edge is reported with
    // at most two newer pictures left, backward with at most three older ones.
    if (direction == 1)
        edgeState_ = std::distance(cursor_, pictures_.end()) <= 3 ? 1 : 0;
    else
        edgeState_ = std::distance(pictures_.begin(), cursor_) <= 3 ? 2 : 0;
    return shown_;
}

// Moves at once if the last picture was handed out and a neighbour is stored. Otherwise the step
// is added to pendingSteps_, positive for forward and negative for back, and null is returned.
DecodedVideoFrame* CFrameCache::Step(int direction) {
    Guard guard(lock_);
    if (direction != 1 && direction != 2)
        return nullptr;
    const int sign = direction == 1 ? 1 : -1;
    if (pendingSteps_ != 0 && (pendingSteps_ > 0) != (sign > 0)) {
        // Example: with two forward steps waiting, a step back leaves one, and the cursor does not
        // move.
        pendingSteps_ += sign; // against a waiting step: the two cancel
        return nullptr;
    }
    if (pendingSteps_ == 0 && (cursorHandedOut_ || pictures_.empty())) {
        auto it = Neighbour(direction);
        if (it != pictures_.end())
            return StepTo(it, direction);
        cursorHandedOut_ = true; // the user stepped from the picture on screen
    }
    edgeState_ = direction;
    pendingSteps_ += sign;
    travel_ = direction;
    Touch();
    return nullptr;
}

// Lands at most one step per call. StepTo clears cursorHandedOut_, so with three steps waiting the
// next of the remaining two lands only after GetCurrent has handed out this one.
void CFrameCache::LandPendingStep() {
    if (pendingSteps_ == 0 || !cursorHandedOut_)
        return;
    const int direction = pendingSteps_ > 0 ? 1 : 2;
    auto it = Neighbour(direction);
    if (it == pictures_.end())
        return;
    pendingSteps_ -= pendingSteps_ > 0 ? 1 : -1;
    StepTo(it, direction);
}

int CFrameCache::PendingSteps() {
    Guard guard(lock_);
    return pendingSteps_;
}

void CFrameCache::CancelPendingSteps() {
    Guard guard(lock_);
    pendingSteps_ = 0;
    Touch();
}

bool CFrameCache::LandWaitingStep() {
    Guard guard(lock_);
    const auto before = cursor_;
    LandPendingStep();
    return cursor_ != before;
}

bool CFrameCache::CanStep(int direction) {
    Guard guard(lock_);
    return Neighbour(direction) != pictures_.end();
}

void CFrameCache::SetIncompleteSource(int sourceIndex) {
    Guard guard(lock_);
    incompleteSource_ = sourceIndex;
    // Neighbour refuses to step back into an incomplete source; a step waiting for that reason may
    // be possible now.
    LandPendingStep();
}

int CFrameCache::GetIncompleteSource() {
    Guard guard(lock_);
    return incompleteSource_;
}

// Moves as near to a time as the stored pictures allow without passing it, and only if that is
// progress from the cursor. With pictures every 100 ms from 1000 to 1400, going forward from 1000
// to 1250 lands on 1200, and going back from 1400 to 1050 lands on 1100. The requested time is
// left alone.
bool CFrameCache::ShowNearestShortOf(CTimestamp t, int direction) {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    FixCursor();
    const CTimestamp from = (*cursor_)->GetRecordedStart();
    List::iterator found = pictures_.end();
    if (direction == 1) {
        for (auto it = pictures_.end(); it != pictures_.begin();) {
            --it;
            if (!((*it)->GetStart() > t)) {
                found = it;
                break;
            }
        }
        if (found == pictures_.end() || !((*found)->GetRecordedStart() > from))
            return false;
    } else if (direction == 2) {
        for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
            if ((*it)->GetStart() > t) {
                found = it;
                break;
            }
        }
        if (found == pictures_.end() || !((*found)->GetRecordedStart() < from))
            return false;
    } else {
        return false;
    }
    cursor_ = found;
    shown_ = *found;
    travel_ = direction;
    Touch();
    return true;
}

// Counts changes of source on the way from the cursor to the end of the list. From a cursor on
// source 1, pictures of sources 1, 2, 2 and 3 give 2; a source met in two separate stretches
// counts twice.
int CFrameCache::SourcesBeyondCursor(int direction) {
    Guard guard(lock_);
    if (pictures_.empty() || (direction != 1 && direction != 2))
        return 0;
    FixCursor();
    int count = 0;
    int last = (*cursor_)->GetSourceIndex();
    auto visit = [&](const DecodedVideoFrame* p) {
        if (p->GetSourceIndex() != last) {
            last = p->GetSourceIndex();
            ++count;
        }
    };
    if (direction == 1)
        for (auto it = std::next(cursor_); it != pictures_.end(); ++it)
            visit(*it);
    else
        for (auto it = cursor_; it != pictures_.begin();)
            visit(*--it);
    return count;
}

// Start and source must not be null, end may be; on false none of them is written.
bool CFrameCache::NewestPicture(CTimestamp* start, int* source, CTimestamp* end) {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    *start = pictures_.back()->GetRecordedStart();
    *source = pictures_.back()->GetSourceIndex();
    if (end != nullptr)
        *end = pictures_.back()->GetEnd();
    return true;
}

bool CFrameCache::OldestPicture(CTimestamp* start, int* source) {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    *start = pictures_.front()->GetRecordedStart();
    *source = pictures_.front()->GetSourceIndex();
    return true;
}

bool CFrameCache::ShownStart(CTimestamp* start) {
    Guard guard(lock_);
    // After a Reset the picture still on screen is the one kept aside, so it is preferred to the
    // cursor's.
    const DecodedVideoFrame* p = shown_ != nullptr ? shown_ : keptAside_;
    if (p == nullptr) {
        FixCursor();
        if (cursor_ == pictures_.end())
            return false;
        p = *cursor_;
    }
    *start = p->GetRecordedStart();
    return true;
}

bool CFrameCache::CursorOnNewest() {
    Guard guard(lock_);
    FixCursor();
    return !pictures_.empty() && std::next(cursor_) == pictures_.end();
}

bool CFrameCache::CursorOnOldest() {
    Guard guard(lock_);
    FixCursor();
    return !pictures_.empty() && cursor_ == pictures_.begin();
}

uint64_t CFrameCache::GetListedBytes() {
    Guard guard(lock_);
    return listedBytes_;
}

uint64_t CFrameCache::GetBudgetBytes() {
    Guard guard(lock_);
    return budgetBytes_;
}

// Steps without queueing: at the newest picture the cursor stays and null is returned, so the
// caller can tell that nothing newer is stored.
DecodedVideoFrame* CFrameCache::StepForward() {
    Guard guard(lock_);
    if (pictures_.empty()) {
        edgeState_ = 1;
        return nullptr;
    }
    FixCursor();
    DecodedVideoFrame* result = nullptr;
    ++cursor_;
    if (cursor_ == pictures_.end())
        --cursor_;
    else
        result = *cursor_;
    edgeState_ = std::distance(cursor_, pictures_.end()) <= 3 ? 1 : 0;
    if (result != nullptr) {
        shown_ = result;
        lastRequested_ = result->GetRecordedStart();
        travel_ = 1;
        Touch();
    }
    return result;
}

DecodedVideoFrame* CFrameCache::StepBack() {
    Guard guard(lock_);
    if (pictures_.empty()) {
        edgeState_ = 2;
        return nullptr;
    }
    FixCursor();
    // Unlike StepForward, a step at the oldest picture returns that same picture again, not null.
    if (cursor_ != pictures_.begin())
        --cursor_;
    DecodedVideoFrame* result = *cursor_;
    edgeState_ = std::distance(pictures_.begin(), cursor_) <= 3 ? 2 : 0;
    shown_ = result;
    lastRequested_ = result->GetRecordedStart();
    travel_ = 2;
    Touch();
    return result;
}

// Lands one waiting step, then marks the picture as handed out, which allows the next step to
// move. The pointer carries no reference; a thread that uses it outside the lock needs
// GetCurrentRef.
DecodedVideoFrame* CFrameCache::GetCurrent() {
    Guard guard(lock_);
    if (pictures_.empty())
        return nullptr;
    FixCursor();
    LandPendingStep();
    shown_ = *cursor_;
    cursorHandedOut_ = true;
    return shown_;
}

DecodedFrameRef CFrameCache::GetCurrentRef() {
    Guard guard(lock_);
    // The reference is taken under the same lock as the lookup. Between two separate calls another
    // thread could evict the picture and reuse it.
    return DecodedFrameRef(GetCurrent());
}

int CFrameCache::GetEdgeState() {
    Guard guard(lock_);
    return edgeState_;
}

// Empties the cache but keeps the shown picture alive as keptAside_, so that the screen has
// something until the next insertion, where Purge returns it.
void CFrameCache::Reset() {
    Guard guard(lock_);
    ready_ = false;
    if (shown_ != nullptr) {
        // A second reset before any insertion: the earlier kept-aside picture
        // is no longer on screen (it is not in the list).
        if (keptAside_ != nullptr && keptAside_ != shown_)
            ReturnFrame(std::exchange(keptAside_, nullptr));
        keptAside_ = std::exchange(shown_, nullptr);
    }
    Clear();
}

// Drops all pictures except one kept aside, and cancels waiting steps. The raised resets_ makes a
// decode waiting for room stop, as its pictures belong to the old content.
void CFrameCache::Clear() {
    Guard guard(lock_);
    ++resets_;
    Touch();
    List old;
    old.swap(pictures_);
    cursor_ = pictures_.end();
    edgeState_ = 0;
    // Set to zero before the pictures are returned, so that PoolRoom counts the freed budget and
    // more of them can be pooled.
    listedBytes_ = 0;
    pendingSteps_ = 0;
    UpdateHolding();
    for (DecodedVideoFrame* p : old) {
        if (p == shown_)
            shown_ = nullptr;
        if (p != keptAside_)
            ReturnFrame(p);
    }
}

// Drops the pictures of other sources than the cursor's, but spares the shown picture whatever its
// source. Without a cursor nothing is dropped.
void CFrameCache::KeepCursorSource() {
    Guard guard(lock_);
    if (cursor_ == pictures_.end())
        return;
    DecodedVideoFrame* keep = *cursor_;
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        DecodedVideoFrame* p = *it;
        if (p->GetSourceIndex() != keep->GetSourceIndex() && p != shown_) {
            it = Unlink(it);
            ReturnFrame(p);
        } else {
            ++it;
        }
    }
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it)
        if (*it == keep)
            cursor_ = it;
}

// Moves the cursor only; the shown picture changes when a later call such as GetCurrent hands the
// new one out. Waiting steps were counted from the old place and are cancelled.
void CFrameCache::MoveCursorToOldest() {
    Guard guard(lock_);
    cursor_ = pictures_.begin();
    pendingSteps_ = 0;
}

void CFrameCache::MoveCursorToNewest() {
    Guard guard(lock_);
    cursor_ = pictures_.empty() ? pictures_.end() : std::prev(pictures_.end());
    pendingSteps_ = 0;
}

int CFrameCache::NewestSourceIndex() {
    Guard guard(lock_);
    return pictures_.empty() ? -1 : pictures_.back()->GetSourceIndex();
}

int CFrameCache::OldestSourceIndex() {
    Guard guard(lock_);
    return pictures_.empty() ? -1 : pictures_.front()->GetSourceIndex();
}

int CFrameCache::CursorSourceIndex() {
    Guard guard(lock_);
    FixCursor();
    return cursor_ == pictures_.end() ? -1 : (*cursor_)->GetSourceIndex();
}

int CFrameCache::CountAfterCursor() {
    Guard guard(lock_);
    if (cursor_ == pictures_.end())
        return 0;
    // The distance includes the picture under the cursor, hence the -1.
    return static_cast<int>(std::distance(cursor_, pictures_.end())) - 1;
}

bool CFrameCache::GetCachedRange(CTimestamp& first, CTimestamp& last) {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    first = pictures_.front()->GetRecordedStart();
    last = pictures_.back()->GetEnd();
    return true;
}

DecodedVideoFrame* CFrameCache::GetNewest() {
    Guard guard(lock_);
    if (pictures_.empty()) {
        edgeState_ = 1;
        return nullptr;
    }
    cursor_ = std::prev(pictures_.end());
    shown_ = *cursor_;
    return shown_;
}

// Drops everything but the newest picture, as live view has no use for older ones. The newest
// stays listed and owned by the cache, in spite of the method's name.
DecodedVideoFrame* CFrameCache::TakeLiveFrame() {
    Guard guard(lock_);
    if (pictures_.empty())
        return nullptr;
    DecodedVideoFrame* newest = pictures_.back();
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        DecodedVideoFrame* p = *it;
        if (p != newest) {
            it = Unlink(it);
            ReturnFrame(p);
        } else {
            ++it;
        }
    }
    cursor_ = pictures_.begin();
    shown_ = newest;
    return newest;
}

// Returns null if the oldest picture has the same source as the one kept aside by Reset. The
// cursor has moved to the oldest picture even then.
DecodedVideoFrame* CFrameCache::TakeOldestIfNewSource() {
    Guard guard(lock_);
    cursor_ = pictures_.begin();
    if (pictures_.empty())
        return nullptr;
    DecodedVideoFrame* oldest = pictures_.front();
    if (keptAside_ != nullptr && keptAside_->GetSourceIndex() == oldest->GetSourceIndex())
        return nullptr;
    shown_ = oldest;
    return oldest;
}

// For pictures that Insert left unmasked because their conversion was deferred; to be called once
// they are converted. Null is ignored.
void CFrameCache::ApplyMask(DecodedVideoFrame* picture) {
    Guard guard(lock_);
    if (mask_ != nullptr && picture != nullptr)
        mask_->Apply(picture);
}

bool CFrameCache::CopyShown(DecodedVideoFrame* target) {
    Guard guard(lock_);
    if (shown_ == nullptr || target == nullptr)
        return false;
    // Copying under the lock keeps the shown picture from being recycled halfway through.
    return target->CopyFrom(*shown_) == DecodedVideoFrame::kOk;
}

DecodedVideoFrame* CFrameCache::FindEndingAfter(CTimestamp t) {
    Guard guard(lock_);
    // With fewer than two pictures the time is not compared: the cursor's picture is returned, or
    // null.
    if (pictures_.size() < 2)
        return cursor_ == pictures_.end() ? nullptr : *cursor_;
    for (DecodedVideoFrame* p : pictures_)
        if (p->GetEnd() >= t)
            return p;
    return nullptr;
}

DecodedVideoFrame* CFrameCache::FindNearest(CTimestamp t) {
    Guard guard(lock_);
    lastRequested_ = t;
    travel_ = 1;
    Touch();
    if (pictures_.size() < 2)
        return cursor_ == pictures_.end() ? nullptr : *cursor_;
    auto best = pictures_.begin();
    int64_t bestDiff = std::llabs(Ms((*best)->GetRecordedStart()) - Ms(t));
    for (auto it = std::next(best); it != pictures_.end(); ++it) {
        const int64_t d = std::llabs(Ms((*it)->GetRecordedStart()) - Ms(t));
        // Starts rise along the list, so once the difference stops falling it cannot improve. On a
        // tie the earlier picture wins: with pictures at 0 and 40 ms, 20 gives the one at 0 and 25
        // the one at 40.
        if (d >= bestDiff)
            break;
        best = it;
        bestDiff = d;
    }
    cursor_ = best;
    if (prefetchDirection_ != 0) {
        shown_ = *best;
        // Four steps here mean the same as the "<= 3" in StepTo.
        UpdateEdgeState(prefetchDirection_, 4);
    }
    return *best;
}

int CFrameCache::UpdateEdgeState(int direction, int steps) {
    Guard guard(lock_);
    if (pictures_.empty()) {
        edgeState_ = direction;
        return edgeState_;
    }
    FixCursor();
    if (direction == 1)
        edgeState_ = std::distance(cursor_, pictures_.end()) < steps ? 1 : 0;
    else if (direction == 2)
        edgeState_ = std::distance(pictures_.begin(), cursor_) < steps ? 2 : 0;
    else
        edgeState_ = 0;
    return edgeState_;
}

// Ready means two pictures, or a single one lasting more than 1000 ms. For a single picture the
// flag then stays set until a Reset or a failed lookup clears it.
bool CFrameCache::IsReady() {
    Guard guard(lock_);
    if (pictures_.empty())
        return false;
    if (pictures_.size() > 1)
        return true;
    const DecodedVideoFrame* p = pictures_.front();
    if (Ms(p->GetEnd()) - Ms(p->GetRecordedStart()) > 1000)
        ready_ = true;
    return ready_;
}

// Drops even the shown picture, as Unlink clears shown_, and releases the pictures without pooling
// them. Returns the oldest one left, or null.
DecodedVideoFrame* CFrameCache::DeleteOlderThan(CTimestamp t) {
    Guard guard(lock_);
    while (!pictures_.empty() && pictures_.front()->GetRecordedStart() < t) {
        DecodedVideoFrame* p = pictures_.front();
        Unlink(pictures_.begin());
        ReturnFrame(p, true);
    }
    return pictures_.empty() ? nullptr : pictures_.front();
}

void CFrameCache::TrimOldest() {
    Guard guard(lock_);
    // Aims at five pictures: with eight stored, up to three go.
    const int surplus = static_cast<int>(pictures_.size()) - 5;
    for (int i = 0; i < surplus && !pictures_.empty(); ++i) {
        DecodedVideoFrame* p = pictures_.front();
        // A protected oldest picture stays in front, so the remaining rounds meet it again and
        // drop nothing; more than five pictures can then be left.
        if (p == keptAside_ || p == shown_ || (cursor_ != pictures_.end() && *cursor_ == p))
            continue;
        Unlink(pictures_.begin());
        ReturnFrame(p, true);
    }
}

void CFrameCache::DropNewest(int n) {
    Guard guard(lock_);
    for (int i = 0; i < n && !pictures_.empty() && pictures_.back() != shown_; ++i) {
        DecodedVideoFrame* p = pictures_.back();
        Unlink(std::prev(pictures_.end()));
        ReturnFrame(p);
    }
}

// Drops from the newest end the pictures starting at or after the time, and stops at the shown
// picture even if others before it would qualify.
void CFrameCache::DropFrom(CTimestamp t) {
    Guard guard(lock_);
    while (!pictures_.empty() && pictures_.back() != shown_ && !(pictures_.back()->GetRecordedStart() < t)) {
        DecodedVideoFrame* p = pictures_.back();
        Unlink(std::prev(pictures_.end()));
        ReturnFrame(p);
    }
}

// Drops up to n pictures from the oldest end. The shown picture ends the walk, or with pastShown
// is skipped without being counted.
void CFrameCache::DropOldest(int n, bool pastShown) {
    Guard guard(lock_);
    int dropped = 0;
    for (auto it = pictures_.begin(); it != pictures_.end() && dropped < n;) {
        DecodedVideoFrame* p = *it;
        if (p == shown_) {
            if (!pastShown)
                break;
            ++it;
            continue;
        }
        it = Unlink(it);
        ReturnFrame(p);
        ++dropped;
    }
}

void CFrameCache::DropUpTo(CTimestamp t) {
    Guard guard(lock_);
    while (!pictures_.empty() && pictures_.front() != shown_ &&
           !(pictures_.front()->GetRecordedStart() > t)) {
        DecodedVideoFrame* p = pictures_.front();
        Unlink(pictures_.begin());
        ReturnFrame(p);
    }
}

void CFrameCache::DropBefore(DecodedVideoFrame* target) {
    Guard guard(lock_);
    // Without this check an unlisted target would never be met, and the loop would drop everything
    // up to the shown picture.
    if (!Listed(target))
        return;
    while (!pictures_.empty() && pictures_.front() != target) {
        DecodedVideoFrame* p = pictures_.front();
        if (p == shown_)
            break;
        Unlink(pictures_.begin());
        ReturnFrame(p);
    }
}

void CFrameCache::DropSource(int sourceIndex) {
    Guard guard(lock_);
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        DecodedVideoFrame* p = *it;
        // The shown picture and the cursor's stay even if they are of this source, so the source
        // can still be present afterwards.
        if (p->GetSourceIndex() != sourceIndex || p == shown_ || it == cursor_) {
            ++it;
            continue;
        }
        it = Unlink(it);
        ReturnFrame(p);
    }
    FixCursor();
}

void CFrameCache::ReleasePool() {
    Guard guard(lock_);
    for (DecodedVideoFrame*& slot : pool_) {
        if (slot != nullptr && slot != keptAside_) {
            pooledBytes_ -= std::min(pooledBytes_, CostOf(slot));
            slot->Release();
            slot = nullptr;
        }
    }
}

uint64_t CFrameCache::GetPooledBytes() {
    Guard guard(lock_);
    return pooledBytes_;
}

int CFrameCache::GetCount() {
    Guard guard(lock_);
    return static_cast<int>(pictures_.size());
}

// Adds up the first plane only, so it is lower than GetListedBytes, which the budget is measured
// with.
uint64_t CFrameCache::GetTotalBytes() {
    Guard guard(lock_);
    uint64_t total = 0;
    for (const DecodedVideoFrame* p : pictures_)
        total += p->GetPlane0Size();
    return total;
}

// Runs from the first start to the last start; the duration of the newest picture is not included.
int64_t CFrameCache::GetSpan() {
    Guard guard(lock_);
    if (pictures_.empty())
        return 0;
    return Ms(pictures_.back()->GetRecordedStart()) - Ms(pictures_.front()->GetRecordedStart());
}

int CFrameCache::IndexOf(DecodedVideoFrame* p) {
    Guard guard(lock_);
    int i = 0;
    for (const DecodedVideoFrame* q : pictures_) {
        if (q == p)
            return i;
        ++i;
    }
    // A picture that is not listed gives the number of pictures, one past the last valid index,
    // not -1.
    return i;
}

int CFrameCache::CursorIndex() {
    Guard guard(lock_);
    if (cursor_ == pictures_.end())
        return -1;
    return static_cast<int>(std::distance(pictures_.begin(), cursor_));
}

// Without an output vector it only counts, up to max. With one, entries are appended to what it
// already holds.
int CFrameCache::ListTimes(std::vector<std::pair<CTimestamp, int>>* out, int max) {
    Guard guard(lock_);
    int n = 0;
    for (const DecodedVideoFrame* p : pictures_) {
        if (n >= max)
            break;
        if (out != nullptr)
            out->emplace_back(p->GetRecordedStart(), p->GetSourceIndex());
        ++n;
    }
    return n;
}

// 1 is forward play, 2 reverse play and 0 neither. The budget follows at the next insertion, while
// Touch makes a waiting decode check the new direction now.
void CFrameCache::SetPrefetchDirection(int direction) {
    Guard guard(lock_);
    prefetchDirection_ = direction;
    Touch();
}

int CFrameCache::GetPrefetchDirection() {
    Guard guard(lock_);
    return prefetchDirection_;
}

void CFrameCache::SetAppendMode(bool append) {
    Guard guard(lock_);
    appendMode_ = append;
}

// The cache does not own the mask, so it must stay alive until it is replaced or set to null.
// Pictures already stored are not masked again.
void CFrameCache::SetMask(CPrivacyMask* mask) {
    Guard guard(lock_);
    mask_ = mask;
}

CPrivacyMask* CFrameCache::GetMask() {
    Guard guard(lock_);
    return mask_;
}

// Not owned either; it applies to pictures inserted from now on.
void CFrameCache::SetTranscoder(CFrameCacheTranscoder* transcoder) {
    Guard guard(lock_);
    transcoder_ = transcoder;
}

CFrameCacheTranscoder* CFrameCache::GetTranscoder() {
    Guard guard(lock_);
    return transcoder_;
}

CTimestamp CFrameCache::GetLastRequestedTime() {
    Guard guard(lock_);
    return lastRequested_;
}
