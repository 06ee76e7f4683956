// The navigation thread of CVistranaVideoDBProvider and the operations that
// post to it.
//
// Protocol: the idle event is the lock on the last-command and GOTO-target
// fields. A poster takes it with a zero-time-out wait (so only one poster wins
// while the thread is idle), writes the fields and signals the command event;
// the thread signals the idle event again when it is ready for the next one.
#include <system_error>

#include "engine/provider/vistrana_video_db_provider.h"
#include "engine/util/logger.h"
#include "platform/sync/thread_priority.h"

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
    PostCommand(NAV_GOTO, from);
    return true;
}

void CVistranaVideoDBProvider::StopBrowse() {
    if (!thread_.joinable())
        return;
    idleEvent_.Wait(); // the current command finishes
    lastCommand_.store(NAV_EXIT);
    commandEvent_.Set();
    thread_.join();
}

bool CVistranaVideoDBProvider::WaitForIdle(int64_t timeoutMs) {
    if (!thread_.joinable())
        return true;
    if (!idleEvent_.Wait(timeoutMs))
        return false;
    idleEvent_.Set();
    return true;
}

bool CVistranaVideoDBProvider::PostCommand(NavigationCommand command, CTimestamp t) {
    if (!thread_.joinable() || !idleEvent_.TryWait())
        return false;
    if (!running_.load()) {
        // The thread has ended (it signals idle once more on its way out, so
        // StopBrowse never waits for ever): keep that signal for StopBrowse.
        idleEvent_.Set();
        return false;
    }
    if (command == NAV_GOTO) {
        gotoTarget_.store(t.GetMs());
        gotoLanded_.store(false);
        cache_.Reset();
    }
    lastCommand_.store(command);
    commandEvent_.Set();
    return true;
}

void CVistranaVideoDBProvider::NavigationThread() {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Lowest);
    for (;;) {
        idleEvent_.Set();
        if (!commandEvent_.Wait())
            continue;
        idleEvent_.Reset();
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
            cache_.Reset();
            cursor_.Last();
            if (n > 0 && index_.GetEntry(n).payloadSize == 0)
                cursor_.SetIndex(n - 1);
            lastShown_.store(EntryStart(cursor_.GetIndex()).GetMs());
            ReadCurrentEntry();
            cache_.MoveCursorToNewest();
            NotifyNewFrame();
            break;
        }
        case NAV_BEGIN:
            if (!index_.IsLoaded())
                break;
            cache_.Reset();
            cursor_.First();
            if (!ReadCurrentEntry())
                ReadCurrentEntry();
            lastShown_.store(EntryStart(0).GetMs());
            cache_.MoveCursorToOldest();
            NotifyNewFrame();
            break;
        case NAV_NEXT:
            Logger::Log(1, std::string("->"));
            if (n == 0 || cursor_.AtEnd())
                break;
            cursor_.Next();
            lastShown_.store(EntryStart(cursor_.GetIndex()).GetMs());
            if (ReadCurrentEntry())
                NotifyNewFrame();
            break;
        case NAV_PREV:
            if (cursor_.GetIndex() == 0)
                break;
            cursor_.Prev();
            lastShown_.store(EntryStart(cursor_.GetIndex()).GetMs());
            if (ReadCurrentEntry())
                NotifyNewFrame();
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
    }
}

void CVistranaVideoDBProvider::GotoShown(CTimestamp t) {
    lastShown_.store(t.GetMs());
    Jump(t);
}

void CVistranaVideoDBProvider::Jump(CTimestamp t) {
    // The reading position jumps: pictures cached around the old one would
    // otherwise be stepped into as if they were the neighbours of the new one.
    cache_.Reset();
    Goto(t);
}

bool CVistranaVideoDBProvider::Goto(CTimestamp t) {
    if (!cursor_.SeekToTime(t))
        return false;
    ReadCurrentEntry();
    const bool found = cache_.FindByTime(t) != nullptr;
    NotifyNewFrame();
    return found;
}

void CVistranaVideoDBProvider::NextSequenceSearch() {
    if (!index_.IsLoaded())
        return;
    const uint32_t n = static_cast<uint32_t>(index_.GetLastEntry());
    CTimestamp last(lastShown_.load());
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
    const uint32_t n = static_cast<uint32_t>(index_.GetLastEntry());
    CTimestamp last(lastShown_.load());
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

bool CVistranaVideoDBProvider::ShowTime(CTimestamp t) {
    lastShown_.store(t.GetMs());
    CFrameCache& cache = cache_;
    cache.Lock();
    DecodedVideoFrame* found = cache.FindByTime(t);
    const int foundSource = found != nullptr ? found->GetSourceIndex() : -1;
    const int newest = cache.NewestSourceIndex();
    const int oldest = cache.OldestSourceIndex();
    cache.Unlock();
    if (found == nullptr) {
        // A GOTO for the same target is under way, or found no picture for it:
        // not repeated. Once it landed, a miss means the picture has gone since.
        if (t.GetMs() != gotoTarget_.load() || gotoLanded_.load())
            PostCommand(NAV_GOTO, t);
        return false;
    }
    NotifyNewFrame();
    // Prefetch as soon as the shown compressed frame is the last one cached in
    // the play direction, so the next one is decoded while this one plays.
    const int mode = GetPlayMode();
    if (mode == PLAYMODE_FORWARD && foundSource == newest)
        PostCommand(NAV_NEXT);
    else if (mode == PLAYMODE_REVERSE && foundSource == oldest)
        PostCommand(NAV_PREV);
    return true;
}

bool CVistranaVideoDBProvider::Step(bool forward) {
    const NavigationCommand fetch = forward ? NAV_NEXT : NAV_PREV;
    if ((forward ? cache_.StepForward() : cache_.StepBack()) == nullptr)
        return PostCommand(fetch); // a cache miss: fetch and report whether the post was taken
    NotifyNewFrame();
    // Near the end of the cache in the step direction, or on the last
    // compressed frame cached there: fetch the next one while this one is
    // stepped through.
    const int edge = forward ? 1 : 2;
    const int lastSource = forward ? cache_.NewestSourceIndex() : cache_.OldestSourceIndex();
    if (cache_.GetEdgeState() == edge || cache_.CursorSourceIndex() == lastSource)
        PostCommand(fetch);
    return true;
}

bool CVistranaVideoDBProvider::Next() { return Step(true); }

bool CVistranaVideoDBProvider::Prev() { return Step(false); }

bool CVistranaVideoDBProvider::GotoEnd() { return PostCommand(NAV_END); }

bool CVistranaVideoDBProvider::GotoBegin() { return PostCommand(NAV_BEGIN); }

bool CVistranaVideoDBProvider::NextSequence() { return PostCommand(NAV_NEXTSEQ); }

bool CVistranaVideoDBProvider::PrevSequence() { return PostCommand(NAV_PREVSEQ); }
