// The navigation thread of CVistranaVideoDBProvider and the operations that
// post to it.
//
// Protocol: the idle event is the lock on the last-command and GOTO-target
// fields. A poster takes it with a zero-time-out wait (so only one poster wins
// while the thread is idle), writes the fields and signals the command event;
// the thread signals the idle event again when it is ready for the next one.
#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "engine/provider/vistrana_video_db_provider.h"
#include "engine/util/logger.h"
#include "platform/sync/thread_priority.h"

namespace {
// The least lag of a decode behind the play clock for which the rest of an
// entry is given up (about five pictures at 25 per second).
constexpr int64_t kAbandonLagMs = 200;
// Groups that reverse play keeps cached beyond the one on screen.
constexpr int kReverseReadAheadGroups = 2;
} // namespace

bool CVistranaVideoDBProvider::StartBrowse(CTimestamp from) {
    if (thread_.joinable() && !running_.load())
        StopBrowse(); // ended by a posted EXIT: join it before starting anew
    if (!thread_.joinable()) {
        // No signal of an earlier thread's last command may reach the new one.
        idleEvent_.Reset();
        commandEvent_.Reset();
        running_.store(true);
        try {
            thread_ = std::thread([this] { NavigationThread(); });
        } catch (const std::system_error&) {
            running_.store(false);
            return false;
        }
        // The thread signals the idle event when it reaches its loop.
        idleEvent_.Wait();
        idleEvent_.Set();
    }
    ForgetQueuedEntry();
    PostCommand(NAV_GOTO, from);
    return true;
}

void CVistranaVideoDBProvider::StopBrowse() {
    if (!thread_.joinable())
        return;
    cache_.HoldDecodesShort(true); // a long group's decode waiting for room stops short
    idleEvent_.Wait();             // the current command finishes
    lastCommand_.store(NAV_EXIT);
    commandEvent_.Set();
    thread_.join();
    cache_.HoldDecodesShort(false);
}

bool CVistranaVideoDBProvider::WaitForIdle(int64_t timeoutMs) {
    if (!thread_.joinable())
        return true;
    // A long group's decode waiting for room stops short while this waits (a look without
    // waiting changes nothing).
    if (timeoutMs != 0)
        cache_.HoldDecodesShort(true);
    const bool idle = idleEvent_.Wait(timeoutMs);
    if (timeoutMs != 0)
        cache_.HoldDecodesShort(false);
    if (!idle)
        return false;
    idleEvent_.Set();
    return true;
}

bool CVistranaVideoDBProvider::PostCommand(NavigationCommand command, CTimestamp t) {
    if (!thread_.joinable())
        return false;
    if (!idleEvent_.TryWait()) {
        // A long group's decode waiting for the user to move on gives its group up, so the
        // thread takes the next command; play's own read ahead is what it is doing already.
        if (command != NAV_NEXT && command != NAV_PAUSE)
            cache_.WakeWaitingDecode();
        // A go to's reading of the pictures before its target gives way to a jump, which the
        // caller posts again on its next tick.
        if (IsJump(command) || command == NAV_GOTO)
            jumpRefused_.store(true);
        return false;
    }
    if (!running_.load()) {
        // The thread has ended (it signals idle once more on its way out, so
        // StopBrowse never waits for ever): keep that signal for StopBrowse.
        idleEvent_.Set();
        return false;
    }
    if (command != NAV_NEXT && command != NAV_PREV && command != NAV_PAUSE) {
        pendingSeek_.store(kNoSeek); // a newer jump replaces a seek still waiting
        reloadSeek_.store(false);    // and decodes under the settings now in force
    }
    if (IsJump(command))
        jumpPosted_.store(true); // steps pressed from now on are made from where it lands
    // (A GOTO resets the cache here and now, so steps act on what it brings.)
    // The user's moves so far: the command's closing placement of the cursor
    // stands only while no further move has been made.
    postedMoves_.store(userMoves_.load());
    if (command == NAV_GOTO) {
        gotoTarget_.store(t.GetMs());
        gotoLanded_.store(false);
        cache_.Reset();
        cache_.FindByTime(t); // the cursor lands on the target as soon as it is stored
    }
    jumpRefused_.store(false); // refused from now on: while this command runs
    lastCommand_.store(command);
    commandEvent_.Set();
    return true;
}

void CVistranaVideoDBProvider::NavigationThread() {
    // A tile's decode keeps time with its play clock, so its thread keeps the priority of the
    // thread that started browsing (the user interface's, normal): at the lowest priority any
    // work at normal priority on the machine leaves it a tenth of a core, a go to takes seconds
    // and reverse play stops outright beside a build. The user interface keeps its share beside
    // it: the decoders' own threads are bounded by the cores shared among the decoders at work
    // (decode_threads.h), so however many tiles play, their threads stay about as many as the
    // cores. An export's reader yields to everything else.
    if (!GetDecodeOnRead())
        platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    for (;;) {
        busy_.store(false);
        idleEvent_.Set();
        // A step that found the thread busy waits for its picture: fetch it
        // now unless a poster has taken the idle state first.
        if (PendingWork() && idleEvent_.TryWait()) {
            busy_.store(true);
            jumpRefused_.store(false);
            cache_.ClearWake();
            ServePendingSteps();
            continue;
        }
        OnIdle();
        if (!commandEvent_.Wait())
            continue;
        idleEvent_.Reset();
        busy_.store(true);
        cache_.ClearWake(); // wakes asked for before this command were for earlier ones
        const uint64_t moves = postedMoves_.load();
        commandMoves_ = moves;
        const int command = lastCommand_.load();
        if (command < NAV_END || command > NAV_PAUSE || command == NAV_EXIT) {
            running_.store(false);
            idleEvent_.Set();
            return;
        }
        OnCommand(static_cast<NavigationCommand>(command));
        const uint32_t n = static_cast<uint32_t>(index_.IsLoaded() ? index_.GetLastEntry() : 0);
        switch (command) {
        case NAV_END: {
            if (!index_.IsLoaded())
                break;
            cursor_.Last();
            if (n > 0 && index_.GetEntry(n).payloadSize == 0)
                cursor_.SetIndex(n - 1);
            // Inside the span of the entry's last picture only.
            ResetForJump(DisplayEndOf(cursor_.GetIndex()) - 1);
            lastShown_.store(EntryStart(cursor_.GetIndex()).GetMs());
            ReadCurrentEntry();
            if (userMoves_.load() == moves) // never over a step made meanwhile
                cache_.MoveCursorToNewest();
            NotifyNewFrame();
            break;
        }
        case NAV_BEGIN:
            if (!index_.IsLoaded())
                break;
            ResetForJump(EntryStart(0));
            cursor_.First();
            if (!ReadCurrentEntry())
                ReadCurrentEntry();
            lastShown_.store(EntryStart(0).GetMs());
            if (userMoves_.load() == moves)
                cache_.MoveCursorToOldest();
            NotifyNewFrame();
            break;
        case NAV_NEXT:
            Logger::Log(1, std::string("->"));
            if (n == 0 || !ReadAheadWanted(true))
                break;
            FetchBeyondCache(true);
            break;
        case NAV_PREV:
            if (ReadAheadWanted(false))
                FetchBeyondCache(false);
            break;
        case NAV_NEXTSEQ:
            NextSequenceSearch();
            break;
        case NAV_PREVSEQ:
            PrevSequenceSearch();
            break;
        case NAV_GOTO:
            Logger::Log(1, std::string("CVistranaVideoDBProvider::GOTO"));
            gotoLanded_.store(Goto(CTimestamp(gotoTarget_.load())));
            break;
        default: // NAV_PAUSE
            break;
        }
        LandDeferredSteps(); // a jump that found nowhere to go
        ServePendingSteps();
    }
}

bool CVistranaVideoDBProvider::IsJump(NavigationCommand command) {
    return command == NAV_END || command == NAV_BEGIN || command == NAV_NEXTSEQ || command == NAV_PREVSEQ;
}

void CVistranaVideoDBProvider::ResetForJump(CTimestamp target) {
    cache_.Reset();
    cache_.FindByTime(target); // the cursor lands on the target as soon as it is stored
    LandDeferredSteps();
}

void CVistranaVideoDBProvider::LandDeferredSteps() {
    std::lock_guard<std::mutex> guard(stepMutex_);
    if (!jumpPosted_.exchange(false))
        return;
    const int steps = std::exchange(deferredSteps_, 0);
    lastShownAsked_.store(steps == 0); // where the jump lands, unless steps follow
    if (steps == 0)
        return;
    // As the steps would have been made on the picture the jump shows: each
    // waits in the cache and lands once the neighbour of the target is stored.
    for (int i = 0; i < std::abs(steps); ++i)
        cache_.Step(steps > 0 ? 1 : 2);
    userMoves_.fetch_add(1);
}

uint32_t CVistranaVideoDBProvider::EntryOf(CTimestamp t) const {
    if (!index_.IsLoaded())
        return 0;
    uint32_t lo = 0, hi = index_.GetEntryCount();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (index_.GetStart(mid) <= t.GetMs())
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? 0 : lo - 1;
}

bool CVistranaVideoDBProvider::FetchBeyondCache(bool forward) {
    if (!index_.IsLoaded())
        return false;
    // Read from the edge of what is cached, so the entry read is always a new
    // neighbour (the cursor may be elsewhere after reads in the other direction).
    CTimestamp edge;
    int source = -1;
    const bool fromCache = GetDecodeOnRead() && (forward ? cache_.NewestPicture(&edge, &source)
                                                         : cache_.OldestPicture(&edge, &source));
    if (fromCache) {
        const uint32_t k = EntryOf(edge);
        cursor_.SetIndex(k);
        // The memory budget may have dropped the edge entry's pictures beyond the edge (those
        // reverse play had shown, or those forward play had): that entry is read again, else
        // the step would pass over them.
        // Read again, it gives only the pictures beyond the cached ones: going forward those after
        // the newest (the ones before it only lead the decoder in), going back those before the
        // oldest.
        if (EdgeEntryCut(forward, k)) {
            SetDecodeTarget(forward ? edge.GetMs() : kNoTarget);
            SetDecodeStop(forward ? kNoTarget : edge.GetMs());
            // Forward, the pictures read again follow the cached ones in order, so they join
            // their source; backward they come oldest first before the cached ones, and as a
            // source of their own a step back waits until the last of them is in.
            readAsSource_ = forward ? source : -1;
            const bool read = ReadCurrentEntry();
            readAsSource_ = -1;
            SetDecodeTarget(kNoTarget);
            SetDecodeStop(kNoTarget);
            if (read) {
                NotifyNewFrame();
                return true;
            }
        }
    }
    const uint32_t from = cursor_.GetIndex();
    // An entry that yields no picture (no payload, or one past the end of the
    // payload file or undecodable) is passed over: the read goes on to the next
    // entry in the direction, so a step never waits for a picture that cannot come.
    while (forward ? cursor_.Next() : cursor_.Prev()) {
        lastShown_.store(EntryStart(cursor_.GetIndex()).GetMs());
        if (ReadCurrentEntry()) {
            NotifyNewFrame();
            return true;
        }
        if (!GetDecodeOnRead())
            return true; // queued for the export, which decodes it itself
    }
    if (fromCache) {
        // No entry beyond the cached pictures yields one: the pictures there
        // are the first or last that can be shown, and a step beyond is refused.
        if (forward)
            lastShowableEntry_.store(std::min<int64_t>(lastShowableEntry_.load(), from));
        else
            firstShowableEntry_.store(std::max<int64_t>(firstShowableEntry_.load(), from));
    }
    return false;
}

bool CVistranaVideoDBProvider::EdgeEntryCut(bool forward, uint32_t k) {
    CTimestamp oldest, newestEnd;
    if (!cache_.GetCachedRange(oldest, newestEnd))
        return false;
    if (!forward)
        return oldest > EntryStart(k);
    // A group whose decode forward play gave up ends short on purpose while it plays on; a step
    // (or reverse play, whose abandoned group lacks its newest pictures) reads it again. The last
    // entry too: its cached pictures may be a read of those before a go to's target alone.
    return newestEnd < DisplayEndOf(k) &&
           (int64_t(k) != abandonedEntry_.load() || GetPlayMode() != PLAYMODE_FORWARD);
}

bool CVistranaVideoDBProvider::PendingWork() {
    return pendingSeek_.load() != kNoSeek || PendingStepsNeedFetch();
}

bool CVistranaVideoDBProvider::ReadAheadWanted(bool forward) {
    // Posted for a step whose picture has come meanwhile: a further read would only run ahead
    // of the user, unless the cursor stands on the last compressed frame cached that way (steps
    // landing one by one from a pile are reading ahead there).
    const int pending = cache_.PendingSteps();
    const bool served = (forward ? pending > 0 : pending < 0) && cache_.CanStep(forward ? 1 : 2);
    return !served || CursorOnLastSource(forward);
}

bool CVistranaVideoDBProvider::PendingStepsNeedFetch() {
    const int pending = cache_.PendingSteps();
    return pending != 0 && !cache_.CanStep(pending > 0 ? 1 : 2);
}

void CVistranaVideoDBProvider::ServePendingSteps() {
    if (!GetDecodeOnRead())
        return;
    const int64_t seek = pendingSeek_.exchange(kNoSeek);
    if (seek != kNoSeek && (reloadSeek_.exchange(false) || !cache_.Holds(CTimestamp(seek)))) {
        // As a GOTO posted for it would (this thread holds the idle state).
        lastCommand_.store(NAV_GOTO);
        commandMoves_ = userMoves_.load();
        gotoTarget_.store(seek);
        gotoLanded_.store(false);
        cache_.Reset();
        cache_.FindByTime(CTimestamp(seek));
        gotoLanded_.store(Goto(CTimestamp(seek)));
    }
    // A few entries at most: one without a payload or a picture is skipped.
    uint64_t moves = userMoves_.load();
    for (int round = 0; round < 3 && PendingStepsNeedFetch(); ++round) {
        moves = userMoves_.load();
        if (!FetchBeyondCache(cache_.PendingSteps() > 0)) {
            if (PendingStepsNeedFetch())
                cache_.CancelPendingSteps(); // nothing more in that direction
            return;
        }
    }
    // Steps still waiting after those reads are given up, unless one was pressed since the last
    // read began: that read landed the step before it, and the loop serves this one next. Under
    // the cache's lock, as a press counts itself (Step), so none slips between check and cancel.
    cache_.Lock();
    if (PendingStepsNeedFetch() && userMoves_.load() == moves)
        cache_.CancelPendingSteps();
    cache_.Unlock();
}

void CVistranaVideoDBProvider::GotoShown(CTimestamp t) {
    lastShown_.store(t.GetMs());
    Jump(t);
}

void CVistranaVideoDBProvider::Jump(CTimestamp t) {
    // The reading position jumps: pictures cached around the old one would
    // otherwise be stepped into as if they were the neighbours of the new one.
    ResetForJump(t);
    Goto(t);
}

bool CVistranaVideoDBProvider::Goto(CTimestamp t) {
    const uint64_t moves = commandMoves_;
    if (!cursor_.SeekToTime(t))
        return false;
    // The target shows first: the pictures before it in its group are decoded but neither
    // converted nor stored, but the last of them, stored right after the target so the first
    // step back shows it at once (FillBehind reads the others next), except in reverse play,
    // which shows them next. Standing, where the decoder keeps its pictures compact, those
    // before the target are kept as they come (up to three quarters of the cache's share) and stored
    // right after it; and a step back once the target is in ends the decode there (the user
    // wants the pictures before it, not those after). A group that ends before the target
    // gives nothing that way and is read again whole.
    SetDecodeTarget(GetPlayMode() == PLAYMODE_REVERSE ? kNoTarget : t.GetMs(), true);
    SetDecodeStanding(GetPlayMode() == PLAYMODE_STOPPED);
    const bool read = ReadCurrentEntry();
    const bool yielded = DecodeYielded();
    SetDecodeStanding(false);
    SetDecodeTarget(kNoTarget);
    if (!read && GetDecodeOnRead())
        ReadCurrentEntry();
    // The closing lookup puts the cursor on the target, but never over a step
    // or another time shown while the entry was decoded: the user has moved
    // on, and the target no longer matters. A step counts its move under the
    // cache's lock, so the check and the lookup hold it too: a press between
    // them would be wiped by the lookup.
    cache_.Lock();
    const bool found = userMoves_.load() == moves ? cache_.FindByTime(t) != nullptr : true;
    cache_.Unlock();
    NotifyNewFrame();
    if (found && GetDecodeOnRead() && GetPlayMode() == PLAYMODE_STOPPED && userMoves_.load() == moves)
        FillBehind(moves);
    else if (yielded && GetPlayMode() == PLAYMODE_STOPPED)
        FillBehind(userMoves_.load()); // the user steps back: those before the target come next
    return found;
}

void CVistranaVideoDBProvider::FillBehind(uint64_t moves) {
    // The pictures before the target (its group's, or the group before when the target begins
    // its group) are read in the same command, so the first step back shows its picture at
    // once. It gives way to whatever the user does next but a step back (FillGivesWay).
    OnFillBehind();
    CTimestamp oldest;
    int source = -1;
    if (!index_.IsLoaded() || !cache_.OldestPicture(&oldest, &source))
        return;
    const uint32_t k = EntryOf(oldest);
    const bool inside = EntryStart(k) < oldest;
    if (!inside && k == 0)
        return;
    // The moves the command began with: one made since (even as this reading begins) is the
    // user's next press, which it gives way to.
    fillMoves_ = moves;
    cursor_.SetIndex(inside ? k : k - 1);
    SetDecodeGivesWay(true);
    SetDecodeStop(inside ? oldest.GetMs() : kNoTarget);
    if (ReadCurrentEntry())
        NotifyNewFrame();
    SetDecodeStop(kNoTarget);
    SetDecodeGivesWay(false);
}

bool CVistranaVideoDBProvider::SteppedBack() {
    return userMoves_.load() != commandMoves_ && lastStepBack_.load();
}

bool CVistranaVideoDBProvider::FillGivesWay() {
    // A user stepping back (steps landing on the pictures cached, or waiting for those to come)
    // is what the reading is for.
    return GetPlayMode() != PLAYMODE_STOPPED || pendingSeek_.load() != kNoSeek || jumpRefused_.load() ||
           (userMoves_.load() != fillMoves_ && cache_.PendingSteps() >= 0 && !lastStepBack_.load());
}

CTimestamp CVistranaVideoDBProvider::SearchFrom() {
    // After steps the user stands on the picture on screen; the entry the
    // thread read last may lie ahead of it (read ahead for the next step).
    CTimestamp shown;
    if (!lastShownAsked_.load() && cache_.ShownStart(&shown))
        return shown;
    return CTimestamp(lastShown_.load());
}

void CVistranaVideoDBProvider::NextSequenceSearch() {
    if (!index_.IsLoaded())
        return;
    // The last entry that holds a recording (entry N may be an empty closing one).
    const uint32_t n = lastPayloadEntry_ + 1;
    CTimestamp last = SearchFrom();
    if (last < EntryStart(0)) {
        GotoShown(EntryStart(0));
        return;
    }
    std::unique_ptr<CTimelineProvider> timeline(CreateTimelineProvider());
    if (!timeline)
        return;
    std::vector<CTimeSegment*> segments;
    timeline->GetSegments(last, CTimestamp(lastSegmentStart_.load()), &segments);
    bool found = false;
    for (CTimeSegment* segment : segments) {
        for (TimeSegmentPart* part : segment->parts) {
            if (part->start > last) {
                last = part->start;
                lastShown_.store(last.GetMs());
                Jump(part->start + 1); // lands just inside the sequence
                found = true;
                break;
            }
        }
    }
    if (!found)
        GotoShown(EntryStart(n - 1));
    timeline->ReleaseSegments();
}

void CVistranaVideoDBProvider::PrevSequenceSearch() {
    if (!index_.IsLoaded())
        return;
    const uint32_t n = lastPayloadEntry_ + 1; // as for the next sequence
    CTimestamp last = SearchFrom();
    if (last > EntryStart(n - 1)) {
        GotoShown(EntryStart(n - 1));
        return;
    }
    std::unique_ptr<CTimelineProvider> timeline(CreateTimelineProvider());
    if (!timeline)
        return;
    std::vector<CTimeSegment*> segments;
    timeline->GetSegments(EntryStart(0), last, &segments);
    bool found = false;
    for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
        for (auto p = (*s)->parts.rbegin(); p != (*s)->parts.rend(); ++p) {
            if ((*p)->end < last) {
                last = (*p)->start;
                GotoShown(last);
                found = true;
                break;
            }
        }
    }
    if (!found)
        GotoShown(EntryStart(0));
    timeline->ReleaseSegments();
}

bool CVistranaVideoDBProvider::ReloadTime(CTimestamp t) {
    // What is cached, and what the thread may still be decoding, was asked for
    // under other settings (decode size, browse mode): t is decoded anew even
    // when a GOTO for it is under way or a picture for it comes meanwhile.
    reloadSeek_.store(true);
    cache_.Reset();
    return ShowTime(t);
}

bool CVistranaVideoDBProvider::ShowTime(CTimestamp t) {
    lastShown_.store(t.GetMs());
    lastShownAsked_.store(true);
    if (t.GetMs() != gotoTarget_.load())
        userMoves_.fetch_add(1);
    if (reloadSeek_.load()) {
        // Stored before the post: a thread that is busy now seeks there after
        // its command (a successful post clears it and the reload).
        pendingSeek_.store(t.GetMs());
        PostCommand(NAV_GOTO, t);
        return false;
    }
    CFrameCache& cache = cache_;
    cache.Lock();
    DecodedVideoFrame* found = cache.FindByTime(t);
    const int foundSource = found != nullptr ? found->GetSourceIndex() : -1;
    const int newest = cache.NewestSourceIndex();
    const int readAhead = found != nullptr ? cache.SourcesBeyondCursor(2) : 0;
    const bool foundIncomplete = found != nullptr && foundSource == cache.GetIncompleteSource();
    cache.Unlock();
    if (found == nullptr) {
        const int playMode = GetPlayMode();
        if ((playMode == PLAYMODE_FORWARD || playMode == PLAYMODE_REVERSE) && PlayCatchUp(t, playMode)) {
            pendingSeek_.store(kNoSeek);
            return false;
        }
        // A GOTO for the same target is under way, or found no picture for it:
        // not repeated. Once it landed, a miss means the picture has gone since.
        if (t.GetMs() != gotoTarget_.load() || gotoLanded_.load()) {
            // Stored before the post, so a thread that is busy now sees it
            // after its command (a successful post clears it).
            pendingSeek_.store(t.GetMs());
            PostCommand(NAV_GOTO, t);
        }
        return false;
    }
    pendingSeek_.store(kNoSeek);
    NotifyNewFrame();
    // Prefetch as soon as the shown compressed frame is the last one cached in
    // the play direction, so the next one is decoded while this one plays.
    // Reverse play shows a group's newest picture first, which comes out of
    // the decoder last: the group before has to be decoded whole before the
    // clock reaches it, so reverse reads two groups ahead (one decoded, one
    // decoding) and a group's decode may take up to two groups' time.
    const int mode = GetPlayMode();
    if (mode == PLAYMODE_REVERSE && foundIncomplete) {
        // The clock has come down to the pictures that the decode of its group has brought so
        // far: the group's pictures still to come are newer than the clock, which has passed
        // them. Their decode would only delay the group before, which is read at once instead,
        // so a decode that cannot keep up shows as large a share of the pictures as forward
        // play does rather than falling further behind with every group.
        const int64_t reading = readEntry_.load();
        if (reading >= 0 && static_cast<int64_t>(EntryOf(t)) == reading) {
            AbandonFrame(reading);
            abandonedEntry_.store(reading);
        }
    }
    if (mode == PLAYMODE_FORWARD && foundSource == newest)
        PostCommand(NAV_NEXT);
    else if (mode == PLAYMODE_REVERSE && readAhead < kReverseReadAheadGroups)
        PostCommand(NAV_PREV);
    return true;
}

bool CVistranaVideoDBProvider::PlayCatchUp(CTimestamp t, int mode) {
    const int64_t reading = readEntry_.load();
    if (reading < 0 || !index_.IsLoaded())
        return false;
    const bool forward = mode == PLAYMODE_FORWARD;
    const int64_t k = EntryOf(t);
    const int64_t beyond = forward ? reading + 1 : reading - 1; // the clock has passed the entry read
    const int64_t behind = forward ? reading - 1 : reading + 1; // the entry read lies ahead of the clock
    const bool busy = busy_.load();
    CTimestamp edge;
    int edgeSource = -1;
    const bool cached =
        forward ? cache_.NewestPicture(&edge, &edgeSource) : cache_.OldestPicture(&edge, &edgeSource);
    const bool aheadCached = cached && (forward ? edge > t : edge < t);
    bool fetch = false;
    if (busy && (k == reading || k == beyond || k == behind)) {
        // The entry being decoded brings t, or lies just ahead of the clock.
        const bool decoding = cached && edgeSource == cache_.GetIncompleteSource();
        if (decoding && k == beyond) {
            AbandonFrame(reading); // the clock has left it: its remaining pictures are late
            abandonedEntry_.store(reading);
        } else if (decoding && k == reading && forward) {
            // Lagging by more than the clock has left in the entry: the rest
            // would only be shown late, and the next entry would start as late;
            // decode that one in time instead. A short lag catches up by itself.
            const int64_t lag = t.GetMs() - edge.GetMs();
            const int64_t left = index_.GetEnd(static_cast<uint32_t>(reading)) - t.GetMs();
            if (lag >= left && lag >= kAbandonLagMs) {
                AbandonFrame(reading);
                abandonedEntry_.store(reading);
            }
        }
    } else if (!busy && (k == beyond || (k == reading && reading == abandonedEntry_.load()))) {
        fetch = true; // the next entry in the play direction
    } else if (!busy && k == behind && aheadCached) {
        // The entry ahead is cached; the clock reaches it shortly.
    } else {
        return false; // t is not coming: seek
    }
    if (cache_.ShowNearestShortOf(t, forward ? 1 : 2))
        NotifyNewFrame();
    if (fetch)
        PostCommand(forward ? NAV_NEXT : NAV_PREV);
    return true;
}

bool CVistranaVideoDBProvider::AtDatabaseEdge(bool forward) {
    CTimestamp start, end;
    int source = -1;
    if (forward) {
        const uint32_t last = static_cast<uint32_t>(lastShowableEntry_.load());
        if (!cache_.CursorOnNewest() || !cache_.NewestPicture(&start, &source, &end) || EntryOf(start) < last)
            return false;
        // The last picture of the last entry shows until the entry's display end, even while that
        // entry's decode has not yet marked it complete; a read that stopped short of it (the
        // pictures before a go to's target, read after it) ends earlier.
        return end == DisplayEndOf(last);
    }
    const uint32_t first = static_cast<uint32_t>(firstShowableEntry_.load());
    return cache_.CursorOnOldest() && cache_.OldestPicture(&start, &source) && !(start > EntryStart(first));
}

CTimestamp CVistranaVideoDBProvider::DisplayEndOf(uint32_t k) const {
    // As ReadCurrentEntry stamps the entry's pictures.
    if (k >= static_cast<uint32_t>(index_.GetLastEntry()))
        return std::max(CTimestamp::OpenEnd(), EntryStart(k) + 1);
    return EntryStart(k + 1);
}

bool CVistranaVideoDBProvider::Step(bool forward) {
    const NavigationCommand fetch = forward ? NAV_NEXT : NAV_PREV;
    if (!GetDecodeOnRead()) {
        // Export: nothing is cached; each step reads the next compressed frame.
        if ((forward ? cache_.StepForward() : cache_.StepBack()) == nullptr)
            return PostCommand(fetch);
        return true;
    }
    pendingSeek_.store(kNoSeek);
    lastShownAsked_.store(false);
    const int direction = forward ? 1 : 2;
    // Held across the step, so steps deferred over a jump are made before it.
    std::lock_guard<std::mutex> stepGuard(stepMutex_);
    if (jumpPosted_.load() && running_.load()) {
        // A jump posted before this press has not been carried out yet: the
        // step is made from where it lands (a step against one made so cancels it).
        deferredSteps_ += forward ? 1 : -1;
        return true;
    }
    cache_.Lock();
    lastStepBack_.store(!forward);
    userMoves_.fetch_add(1);
    const int before = cache_.PendingSteps();
    DecodedVideoFrame* stepped = cache_.Step(direction);
    const bool cancelled = stepped == nullptr && before != 0 && (before > 0) != forward;
    const bool atEdge = stepped == nullptr && !cancelled && before == 0 && AtDatabaseEdge(forward);
    if (atEdge)
        cache_.CancelPendingSteps();
    const bool nearEdge = StepReadsAhead(forward);
    // A waiting step whose picture is already cached needs no read of its own.
    const bool needFetch = stepped == nullptr && PendingStepsNeedFetch();
    cache_.Unlock();
    if (cancelled)
        return true;
    if (atEdge || !running_.load()) {
        cache_.CancelPendingSteps();
        return false;
    }
    if (stepped != nullptr)
        NotifyNewFrame();
    // A step that waits for its picture, or one near the end of the cache in
    // its direction (or on the last compressed frame cached there): fetch the
    // next compressed frame. A busy thread fetches it after its command.
    // A step that joins others waiting for pictures already cached reads ahead
    // too once they have brought the cursor onto the last compressed frame
    // cached (they land one by one as pictures are handed out, here or in the
    // hand-out); a busy thread is asked again by the next step.
    const bool pileReadsAhead = stepped == nullptr && !needFetch && CursorOnLastSource(forward);
    if (needFetch || (stepped != nullptr && nearEdge) || pileReadsAhead)
        PostCommand(fetch);
    return true;
}

void CVistranaVideoDBProvider::PrepareCurrentFrame(int) {
    if (cache_.PendingSteps() == 0)
        return;
    cache_.Lock();
    const bool forward = cache_.PendingSteps() > 0;
    // A step that lands from the pile reads ahead as one that lands at once does (Step): once the
    // steps reach the end of the cache in their direction, the next compressed frame is read while
    // they go on through the cached pictures, rather than only when one finds no picture (going
    // back, the whole group would then be decoded while the user waits: its newest picture, the
    // one a step back needs, comes out of the decoder last).
    const bool landed = cache_.LandWaitingStep();
    const bool fetch = PendingStepsNeedFetch() || (landed && StepReadsAhead(forward));
    cache_.Unlock();
    // A busy thread fetches for a waiting step after its command; a read ahead is asked for again
    // by the next step.
    if (fetch)
        PostCommand(forward ? NAV_NEXT : NAV_PREV);
}

bool CVistranaVideoDBProvider::StepReadsAhead(bool forward) {
    if (cache_.GetEdgeState() == (forward ? 1 : 2) || CursorOnLastSource(forward))
        return true;
    // Going back through a group longer than the run kept, the part before the run comes out of
    // the decoder last, after every picture from the group's key picture: its read begins while
    // half the run still lies behind the cursor, so it is in before the steps reach it.
    return !forward && cache_.CursorIndex() <= cache_.GetCount() / 2;
}

bool CVistranaVideoDBProvider::CursorOnLastSource(bool forward) {
    const int lastSource = forward ? cache_.NewestSourceIndex() : cache_.OldestSourceIndex();
    return lastSource >= 0 && cache_.CursorSourceIndex() == lastSource;
}

bool CVistranaVideoDBProvider::Next() { return Step(true); }

bool CVistranaVideoDBProvider::Prev() { return Step(false); }

bool CVistranaVideoDBProvider::GotoEnd() { return PostCommand(NAV_END); }

bool CVistranaVideoDBProvider::GotoBegin() { return PostCommand(NAV_BEGIN); }

bool CVistranaVideoDBProvider::NextSequence() { return PostCommand(NAV_NEXTSEQ); }

bool CVistranaVideoDBProvider::PrevSequence() { return PostCommand(NAV_PREVSEQ); }
