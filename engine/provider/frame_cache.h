#pragma once
// CFrameCache: a provider's decoded pictures, between its decoding (navigation
// thread) and the tile that shows them (user-interface thread).
//
// Contract:
// * Pictures are kept in recorded-start order with a cursor on the picture to
//   show. Every insertion keeps only the pictures of two compressed frames (the
//   one on screen and the new one) and those lying between them, and runs the
//   privacy-mask chain, then the optional transcoder, on the new picture: no
//   picture enters the cache unmasked.
// * The cache owns one reference on every picture in its list, pool and
//   kept-aside slot. A picture leaves for the pool only while that reference is
//   its only one; otherwise the cache just drops its reference and the other
//   holder frees the picture. So a picture handed out as a DecodedFrameRef is
//   never overwritten while it is held.
// * Raw pointers returned by the lookup and step operations are valid only
//   while the caller holds the cache lock (Lock/Unlock) or until the next cache
//   operation; a caller that keeps a picture uses GetCurrentRef.
// * Insert takes over the caller's reference on the picture (the picture may go
//   straight back to the pool as a duplicate).
// * Every operation takes the cache's recursive mutex; decode paths hold it
//   across several insertions with Lock/Unlock. Unlock looks the last requested
//   time up again (the cursor lands on the picture that holds it) before it
//   releases the lock.
// * A user's step (Step) that finds no picture in its direction waits in the
//   cache and lands on the neighbour once it is stored, unless the user moves
//   otherwise first (a lookup by time, a reset, a jump of the cursor). Steps
//   that pile up land one per hand-out (GetCurrent), so every picture stepped
//   over is handed out once. A backward step never lands on a compressed frame
//   still entering picture by picture (its newest picture is not yet the
//   predecessor).
// * Reverse play (prefetch direction 2) reads ahead of its clock: an insertion
//   then also keeps every picture older than the shown one (the groups read
//   ahead), and drops the groups newer than the shown one's (played).
// * Memory: the listed pictures stay within a budget in bytes (BudgetFor), one place for the
//   whole process: the caches holding pictures share FrameMemory's total evenly; forward play
//   needs only kPlayBudgetMs of pictures of the size and span they arrive in (at most
//   kPlayBudgetPictures; kPlayBudgetPictures when their span is not known or they are as
//   small as kPlayBudgetCheapBytes allows), standing, stepping and
//   reverse play take their whole share; never less than kMinBudgetPictures pictures. In forward
//   play the pictures newer than the last requested time that are larger than the ones arriving
//   (decoded before the decode size fell) add what they cost beyond those to the budget, and count
//   at the arriving cost towards the room ahead: they leave as the clock passes them. Beyond it,
//   in reverse play, the pictures newer than the last requested time go first (played), newest
//   first, then the oldest (a shown or cursor's picture too where it ends before that time: a go
//   to's cursor on the oldest picture stored, before its target comes); in forward play those
//   older than the last requested time go first (shown), oldest first. Otherwise the pictures
//   farthest from the last requested time
//   go, taken from either end of the list, so what stays is an unbroken run around that time:
//   the side the user moves towards (forward, unless the last move was a step back) may reach
//   three times as far as the other. Never the shown picture or the cursor's; a picture being
//   stored that is the farthest goes at once.
//   Display pictures arrive compact where that is smaller (their planes, converted when handed
//   out: VideoProvider::ForDisplay), so a budget holds two to three times as many of them.
// * Long groups: a decode that stores pictures newer than the last requested
//   time waits (WaitForRoomAhead) while those pictures hold kAheadShareEighths
//   eighths of the budget (one eighth after a step back), so it never drops
//   the pictures still to be shown; it goes on as the requested time moves
//   towards it. The wait gives up (the decode stops short and the group is read
//   again when the user reaches its end) on a reset, reverse play, a waiting
//   step that needs another read, or WakeWaitingDecode.
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/provider/decoded_frame_ref.h"
#include "engine/util/timestamp.h"

class CPrivacyMask;
class CFrameCacheTranscoder;

// The memory of decoded pictures that the process's frame caches share.
class FrameMemory {
public:
    // Bytes for all caches together: $VISTRANA_FRAME_MEMORY_MIB when set (at least 16), else a
    // twelfth of the machine's memory, from 256 MiB up to 1.5 GiB.
    static uint64_t Total();
    // Overrides the total (0: back to the automatic one); takes effect at each cache's next
    // insertion.
    static void SetTotal(uint64_t bytes);
    // One cache's share: the total over the caches holding pictures (at least one).
    static uint64_t Share();
    // Caches holding pictures now.
    static int Holding();
    static void Hold(bool on);
};

class CFrameCache {
public:
    // Recycled pictures kept for reuse: enough for a whole group of pictures
    // of 2 s at 25 fps, so steady playback of such streams allocates no
    // picture buffers (freeing and re-allocating multi-MiB buffers for every
    // group costs more than decoding them).
    // They are kept only within what the budget leaves free beside the listed pictures, and
    // kPoolSparePictures more (so that play, which stores one as it drops one, still recycles):
    // the listed and recycled pictures of all caches stay within the process's total.
    static constexpr int kPoolSlots = 64;
    static constexpr uint64_t kPoolSparePictures = 8;
    // What forward play keeps: pictures of kPlayBudgetMs, those read ahead of the clock
    // (kAheadShareEighths of them: a second, which bridges the start of the next group, its
    // payload read and the decoder's threads filled, at 4K too) and the last shown, for a step
    // back once play stops; at most kPlayBudgetPictures (streams of many pictures a second).
    // At 4K a picture costs 12 MB: 40 of them (25 a second) where a fixed 56 took 664 MiB.
    static constexpr uint64_t kPlayBudgetMs = 1600;
    static constexpr uint64_t kPlayBudgetPictures = 56;
    // Pictures up to 1080p keep kPlayBudgetPictures all the same (1.4 s read ahead at 25 a
    // second): a long group whose decode a go to cut short is read again from its key picture
    // once play starts, and a 60 s group of 1080p at 30 Mb/s takes more than a second for it
    // (its whole payload read again, then decoded up to the pictures kept).
    static constexpr uint64_t kPlayBudgetCheapBytes = 168ull << 20;
    // ... and never less than this (small pictures: a few groups of them).
    static constexpr uint64_t kMinPlayBudgetBytes = 32ull << 20;
    // The fewest pictures any budget holds.
    static constexpr uint64_t kMinBudgetPictures = 8;
    // What a listed picture costs beyond its planes (object, list node).
    static constexpr uint64_t kPictureOverheadBytes = 512;
    // Share of the budget, in eighths, that pictures newer than the last
    // requested time may take while a decode adds to them: below the three
    // quarters the eviction leaves that side, so the eviction never takes them.
    static constexpr uint64_t kAheadShareEighths = 5;

    CFrameCache();
    ~CFrameCache();
    CFrameCache(const CFrameCache&) = delete;
    CFrameCache& operator=(const CFrameCache&) = delete;

    // Pool: a recycled picture (aspect reset to 1:1) or a new one; the caller
    // holds its only reference.
    DecodedVideoFrame* TakeFrame();
    // Back to the pool (or deleted when destroy, or the pool is full); a picture
    // someone else still holds only loses the caller's reference.
    void ReturnFrame(DecodedVideoFrame* picture, bool destroy = false);

    // Stores a picture; returns the source index of the last evicted picture or -1.
    int Insert(DecodedVideoFrame* picture);
    // For a decode about to store a picture that starts at `start`: waits while the pictures
    // newer than the last requested time fill their share of the budget (see the contract).
    // True when the decode may go on; false when it gives up (a reset, reverse play, a waiting
    // step that needs another read, WakeWaitingDecode, or `giveUp` true after a wake).
    bool WaitForRoomAhead(CTimestamp start, const std::function<bool()>& giveUp);
    // Makes a decode waiting for room, or the next one to wait before the next ClearWake,
    // give up its group.
    void WakeWaitingDecode();
    void ClearWake();
    // Called on a decode's thread with true as it begins to wait for room and false as it goes
    // on (for a caller that runs the decode on a clock of its own); set before browsing starts.
    void SetWaitObserver(std::function<void(bool)> observer) { waitObserver_ = std::move(observer); }
    // While on (counted), every decode that would wait for room gives up instead.
    void HoldDecodesShort(bool on);
    // Makes a decode waiting for room look again (the cursor, the requested time, the settings
    // or its own give-up condition changed).
    void Touch();

    void Lock();
    void Unlock();

    DecodedVideoFrame* FindByTime(CTimestamp t);
    DecodedVideoFrame* StepForward();
    DecodedVideoFrame* StepBack();
    // A user's step, direction 1 newer or 2 older: the picture stepped to, or
    // null when the step waits for its picture (see the contract above). A
    // step against waiting ones cancels one of them.
    DecodedVideoFrame* Step(int direction);
    // Waiting steps: > 0 forward, < 0 backward.
    int PendingSteps();
    void CancelPendingSteps();
    // Whether a step in the direction would land now.
    bool CanStep(int direction);
    // Lands one waiting step when the picture at the cursor was handed out
    // (as the next hand-out would); true when the cursor moved.
    bool LandWaitingStep();
    // The compressed frame whose pictures are entering one by one (-1: none);
    // clearing it lets a waiting backward step land on its newest picture.
    void SetIncompleteSource(int sourceIndex);
    int GetIncompleteSource();
    // Moves the cursor, in the play direction only (1 forward, 2 reverse), to
    // the cached picture nearest to t short of it: the newest starting at or
    // before t, or the oldest starting at or after it. For play that runs
    // ahead of the decode. True when the cursor moved.
    bool ShowNearestShortOf(CTimestamp t, int direction);
    // Whether a picture's display span holds t (the cursor does not move).
    bool Holds(CTimestamp t);
    // Compressed frames with pictures beyond the cursor's frame in the direction
    // (1 newer, 2 older): how far the cache reaches ahead of play.
    int SourcesBeyondCursor(int direction);
    // Recorded start, source index (and display end) of the newest / oldest
    // picture; false when empty.
    bool NewestPicture(CTimestamp* start, int* source, CTimestamp* end = nullptr);
    bool OldestPicture(CTimestamp* start, int* source);
    // Recorded start of the picture on screen (the one last handed out or
    // stepped to, else the cursor's); false when there is none.
    bool ShownStart(CTimestamp* start);
    // Whether the cursor is on the newest / oldest picture (false when empty).
    bool CursorOnNewest();
    bool CursorOnOldest();
    // What a picture costs the budget: its planes and kPictureOverheadBytes.
    static uint64_t CostOf(const DecodedVideoFrame* p);
    // Bytes the listed pictures hold and the budget now in force.
    uint64_t GetListedBytes();
    uint64_t GetBudgetBytes();
    DecodedVideoFrame* GetCurrent();
    // GetCurrent as a counted reference, safe to keep outside the lock.
    DecodedFrameRef GetCurrentRef();
    int GetEdgeState();

    void Reset();
    void Clear();
    void KeepCursorSource();
    void MoveCursorToOldest();
    void MoveCursorToNewest();
    int NewestSourceIndex();
    int OldestSourceIndex();
    // Source index of the picture at the cursor; -1 when empty.
    int CursorSourceIndex();
    int CountAfterCursor();
    bool GetCachedRange(CTimestamp& first, CTimestamp& last);

    DecodedVideoFrame* GetNewest();
    DecodedVideoFrame* TakeLiveFrame();
    DecodedVideoFrame* TakeOldestIfNewSource();
    bool CopyShown(DecodedVideoFrame* target);
    // Runs the mask chain on a picture made for display from a deferred one (under the lock, as
    // every use of the masks is).
    void ApplyMask(DecodedVideoFrame* picture);
    DecodedVideoFrame* FindEndingAfter(CTimestamp t);
    DecodedVideoFrame* FindNearest(CTimestamp t);
    int UpdateEdgeState(int direction, int steps);
    bool IsReady();
    DecodedVideoFrame* DeleteOlderThan(CTimestamp t);
    void TrimOldest();
    void DropNewest(int n);
    void DropFrom(CTimestamp t);
    void DropOldest(int n, bool pastShown);
    void DropUpTo(CTimestamp t);
    void DropBefore(DecodedVideoFrame* p);
    // Drops the pictures of one compressed frame, but the shown and the cursor's.
    void DropSource(int sourceIndex);
    void ReleasePool();
    // Bytes of the recycled pictures kept.
    uint64_t GetPooledBytes();
    int GetCount();
    uint64_t GetTotalBytes();
    int64_t GetSpan();
    int IndexOf(DecodedVideoFrame* p);
    int CursorIndex();
    int ListTimes(std::vector<std::pair<CTimestamp, int>>* out, int max);

    // Settings of the owning provider.
    void SetPrefetchDirection(int direction);
    int GetPrefetchDirection();
    void SetAppendMode(bool append);
    void SetMask(CPrivacyMask* mask);
    CPrivacyMask* GetMask();
    void SetTranscoder(CFrameCacheTranscoder* transcoder);
    CFrameCacheTranscoder* GetTranscoder();
    CTimestamp GetLastRequestedTime();

private:
    using List = std::list<DecodedVideoFrame*>;

    int Purge(DecodedVideoFrame* incoming);
    DecodedVideoFrame* FindLocked(CTimestamp t);
    // The budget in force for pictures of `cost` bytes (see the contract).
    uint64_t BudgetFor(uint64_t cost) const;
    // Counts this cache among those holding pictures while its list is not empty.
    void UpdateHolding();
    // What the pictures newer than the last requested time cost beyond `cost` each.
    uint64_t LargerAhead(uint64_t cost) const;
    // Evicts the oldest pictures while the listed bytes exceed the budget.
    void KeepWithinBudget(const DecodedVideoFrame* incoming);
    // What the pool may hold beside the listed pictures, for pictures of `cost`; TrimPool
    // releases recycled pictures beyond it (the budget shrank).
    uint64_t PoolRoom(uint64_t cost) const;
    void TrimPool(uint64_t cost);
    // The neighbour a step in the direction lands on, or end.
    std::list<DecodedVideoFrame*>::iterator Neighbour(int direction);
    // Moves the cursor to it as a step would.
    DecodedVideoFrame* StepTo(std::list<DecodedVideoFrame*>::iterator it, int direction);
    // Lands one waiting step once the cursor's picture was handed out.
    void LandPendingStep();
    void Link(DecodedVideoFrame* p) {
        listedBytes_ += CostOf(p);
        UpdateHolding();
    }
    // Whether a picture of `cost` bytes starting at `start` must wait for room (see the contract).
    bool AheadFull(CTimestamp start, uint64_t cost);
    // Whether a waiting decode gives up now.
    bool DecodeMustYield(uint64_t resets);
    void SetShown(DecodedVideoFrame* p) { shown_ = p; }
    // Unlinks the picture at it; a cursor on it goes to the end position and a
    // shown picture is forgotten. Returns the next position.
    List::iterator Unlink(List::iterator it);
    bool Listed(const DecodedVideoFrame* p) const;
    void FixCursor();

    std::recursive_mutex lock_;
    List pictures_;
    List::iterator cursor_;
    DecodedVideoFrame* shown_ = nullptr;
    DecodedVideoFrame* keptAside_ = nullptr;
    std::array<DecodedVideoFrame*, kPoolSlots> pool_{};
    int edgeState_ = 0;
    CTimestamp lastRequested_;
    int prefetchDirection_ = 0;
    bool appendMode_ = false;
    CPrivacyMask* mask_ = nullptr;
    CFrameCacheTranscoder* transcoder_ = nullptr;
    int insertCounter_ = 0;
    bool ready_ = false;
    int pendingSteps_ = 0;
    bool cursorHandedOut_ = false;
    int incompleteSource_ = -1;
    uint64_t listedBytes_ = 0;
    uint64_t budgetBytes_ = 0;
    uint64_t pooledBytes_ = 0; // CostOf the pictures in pool_
    uint64_t arrivingBudgetBytes_ = 0; // BudgetFor the last picture stored
    bool holding_ = false; // counted in FrameMemory::Holding
    int budgetLoggedSource_ = -1;
    uint64_t lastCost_ = 0;   // of the last picture stored
    uint64_t lastSpanMs_ = 0; // its span; 0 when not known (an open end)
    int travel_ = 1;          // the user's direction: 2 after a step back, else 1
    uint64_t resets_ = 0;     // Reset and Clear calls
    bool wakeAsked_ = false;  // WakeWaitingDecode since ClearWake
    int holdsShort_ = 0;      // HoldDecodesShort(true) not yet undone
    // A decode waiting for room waits here; touches_ counts the changes it looks again after.
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;
    uint64_t touches_ = 0;
    std::function<void(bool)> waitObserver_;
};
