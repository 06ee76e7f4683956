#pragma once
// CVistranaVideoDBProvider: the VideoProvider of one exported camera database
// (base path + ".idx", ".bin", ".str").
//
// Login reads and validates the index into memory and opens the payload file.
// A protected export is never decrypted to disk: the index is decrypted into
// memory and payload ranges are decrypted on demand as they are read.
//
// Navigation runs on one background thread per provider, driven by an idle
// and a command event: a command posted while the thread is busy is dropped
// and the poster learns it from `false` (it simply tries again on its next
// tick). The UI thread (or an export worker) only looks in the frame cache and
// posts; the thread alone moves the index cursor and reads payloads, so the
// cache fills ahead of playback.
//
// Lifetime: StopBrowse ends and joins the thread (idempotent); the destructor
// does the same, so the provider is never freed while its thread runs.
//
// Stepping and showing a time never lose the user's place:
// * A step whose picture is not cached yet waits in the cache and lands on the
//   picture when it arrives (unless the user moves otherwise first); the
//   thread fetches it after whatever command it is busy with. Next and Prev
//   return false only at the ends of the database or without a thread.
// * A ShowTime that misses while the thread is busy is not lost: the thread
//   seeks to the last such time after its command, unless the user has moved
//   on (another step, jump or a time that was cached) or the picture came.
// * A command's own closing lookup never moves the cursor once the user has
//   stepped or shown another time since the command began.
// * While playing, a ShowTime miss for a time inside the entry being decoded,
//   or next to it, keeps that decode: the cursor moves on to the nearest
//   decoded picture short of the time and the following entry is fetched,
//   instead of seeking anew (which would restart from the key picture on every
//   tick once the decode falls behind). When the decode lags so far that the
//   clock would leave the entry before the decode catches up, the rest of the
//   entry is abandoned and the next one decoded from its key picture, so play
//   catches up within a group.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/database/camera_index.h"
#include "engine/database/index_cursor.h"
#include "engine/database/random_access_file.h"
#include "engine/privacy/grid_privacy_mask.h"
#include "engine/privacy/vs_privacy_mask.h"
#include "engine/provider/navigation_command.h"
#include "engine/provider/video_provider.h"
#include "platform/sync/auto_reset_event.h"

class CVistranaVideoDBProvider : public VideoProvider {
public:
    CVistranaVideoDBProvider();
    ~CVistranaVideoDBProvider() override;

    // Parses "(VsDBFile|VsDBNetwork|vsdbfile|vsdbnetwork)://" password ":" key
    // length "@" base path (the password part percent-decoded). False when the
    // address does not match.
    bool SetURL(const std::wstring& address) override;
    // Opens and validates the index (retrying a protected one once with key
    // length 64) and the payload file, and loads the header's privacy masks.
    // A second login first closes what the first opened.
    bool Login() override;
    CTimelineProvider* CreateTimelineProvider() override;
    std::wstring GetCameraName() override;
    bool IsAtEnd() override;
    // Before each hand-out: lands a waiting step, and fetches the next picture
    // when steps still wait for one (each piled-up step needs its own); a step
    // landed there reads ahead as one that lands at once does.
    void PrepareCurrentFrame(int hint) override;
    bool HasTimeline() override;

    bool StartBrowse(CTimestamp from) override;
    void StopBrowse() override;
    bool ShowTime(CTimestamp t) override;
    // Empties the cache and decodes t anew, also when a GOTO for t is under way.
    bool ReloadTime(CTimestamp t) override;
    bool Next() override;
    bool Prev() override;
    bool GotoEnd() override;
    bool GotoBegin() override;
    bool NextSequence() override;
    bool PrevSequence() override;

    // Whether the password (with key length keyLength; 56 when left out) opens
    // the index file at indexPath (UTF-8 path). Nothing is written to disk.
    static bool CheckPassword(const std::wstring& password, int keyLength, const std::wstring& indexPath);
    static bool CheckPassword(const std::wstring& password, const std::wstring& indexPath);

    std::wstring GetDatabaseName();
    CTimestamp GetFirstTime();
    CTimestamp GetLastTime();

    // Posts a command (GOTO with its target); false when the thread is busy
    // or not running.
    bool PostCommand(NavigationCommand command, CTimestamp t = CTimestamp());
    // Waits until the navigation thread is idle (up to timeoutMs); for callers
    // that must see a command's effect, such as tests and benchmarks. A long
    // group's decode waiting for the user to move on stops short meanwhile.
    bool WaitForIdle(int64_t timeoutMs);

    bool OpenIndexFile(int keyLength);
    void LoadPrivacyMasks();
    void CloseFiles();
    // Reads the cursor's entry into a read buffer and decodes (or queues) it;
    // true when a decoded picture was added. Navigation thread only.
    virtual bool ReadCurrentEntry();
    // Entry `index`'s payload from the payload file (navigation thread).
    bool ReadEntryPayload(int32_t index, std::vector<uint8_t>* out) override;
    // One caller at a time (the navigation thread's decode, or an export's decoder while the
    // provider queues): a frame it streams reads on from streamedBefore_ until the next call.
    bool ReadEntryFrame(int32_t index, EncodedVideoFrame* out) override;
    // Sets the payload a cursor read put in frame's buffer: whole, or (fewer bytes held than
    // `length`) its start, streamed on from `rest`.
    static void SetReadPayload(EncodedVideoFrame* frame, uint32_t length, PayloadSource* rest, int type,
                               CTimestamp start, CTimestamp end);
    // A go to's fill of the pictures before its target gives way to play, a seek, a jump or a
    // move of the user's other than a step back.
    bool FillGivesWay() override;
    bool SteppedBack() override;
    // After a go to: reads the pictures before the cached ones (Goto); `moves` is userMoves_ as
    // the go to began.
    void FillBehind(uint64_t moves);

    const std::wstring& GetBasePath() const { return basePath_; }
    int GetKeyLength() const { return keyLength_; }
    // Entry number the navigation cursor is on.
    uint32_t GetCursorIndex() const { return cursor_.GetIndex(); }
    int GetFrameCounter() const { return frameCounter_.load(); }

protected:
    // Called on the navigation thread before each command is carried out.
    virtual void OnCommand(NavigationCommand) {}
    // Called on the navigation thread when it has nothing left to do and waits for a command.
    virtual void OnIdle() {}
    // Called on the navigation thread with the entry the cursor stands on, before it is read.
    virtual void OnReadEntry(uint32_t) {}
    // Called on the navigation thread as a go to begins reading the pictures before its target.
    virtual void OnFillBehind() {}

private:
    void NavigationThread();
    // Reads the entry beyond the cached pictures in the direction (the next
    // one after the newest, or the one before the oldest; the cursor's
    // neighbour when nothing is cached), passing over entries that yield no
    // picture. False when no entry in the direction yields one.
    bool FetchBeyondCache(bool forward);
    // After a command: fetches what waiting steps need, or drops them at the
    // ends of the database.
    void ServePendingSteps();
    bool PendingStepsNeedFetch();
    // Whether the cached pictures stop short of entry k's end in the direction,
    // though the cache holds its picture at that edge.
    bool EdgeEntryCut(bool forward, uint32_t k);
    // Whether a posted NEXT (forward) or PREV reads: not when it was posted for a waiting step
    // whose picture has come meanwhile, unless the cursor is on the last compressed frame cached
    // in the direction (then it is the read ahead of the steps landing one by one).
    bool ReadAheadWanted(bool forward);
    // Whether a step in the direction that has just landed reads the next compressed frame ahead:
    // near the end of the cache that way, or on the last compressed frame cached there.
    bool StepReadsAhead(bool forward);
    // Whether the cursor's picture belongs to the newest (forward) or oldest compressed frame cached.
    bool CursorOnLastSource(bool forward);
    bool PendingWork();
    // Whether play reads entry k later than its pictures need (it then decodes
    // on more threads).
    bool PlayReadLags(uint32_t k);
    // Play clock ahead of the decode (see above): true when the miss is
    // handled without a seek.
    bool PlayCatchUp(CTimestamp t, int mode);
    // Whether the cursor is on the first or last picture of the database.
    bool AtDatabaseEdge(bool forward);
    // The entry that holds t (the last one starting at or before it; 0 before the first).
    uint32_t EntryOf(CTimestamp t) const;
    // Reads the entry of t; true when the cache then holds a picture for t.
    bool Goto(CTimestamp t);
    // Goto(t) after a cache reset (a jump of the reading position).
    void Jump(CTimestamp t);
    // Jump(t) with t recorded as the last shown time.
    void GotoShown(CTimestamp t);
    bool Step(bool forward);
    // END, BEGIN, NEXTSEQ and PREVSEQ: the thread finds where to and empties the cache.
    static bool IsJump(NavigationCommand command);
    // Empties the cache for a jump to target, then makes the steps pressed
    // since the jump was posted from there.
    void ResetForJump(CTimestamp target);
    // The steps pressed since a jump was posted, made on the emptied cache (they
    // land as the pictures come); nothing when no jump is under way.
    void LandDeferredSteps();
    // Where a sequence search starts: the time last asked for, or after
    // steps the picture on screen.
    CTimestamp SearchFrom();
    void NextSequenceSearch();
    void PrevSequenceSearch();
    CTimestamp EntryStart(uint32_t k) const;
    // The display end ReadCurrentEntry gives entry k (and its last picture).
    CTimestamp DisplayEndOf(uint32_t k) const;

    std::atomic<int> lastCommand_{NAV_PAUSE};
    std::atomic<int> frameCounter_{0};
    // Navigation thread only: the source index the entry being read stores its pictures under
    // (-1: a new one, the read's count). An entry read again for the pictures after its cached
    // ones takes theirs, so the cache, which keeps the pictures of the shown source and the
    // incoming one, treats the entry as the one compressed frame it is: the next entry's read
    // would otherwise drop the pictures of the second read while the user still stands on the
    // first's.
    int readAsSource_ = -1;
    CameraIndex index_;
    std::unique_ptr<RandomAccessFile> payload_;
    IndexCursor cursor_;
    // Where a group read in part (ReadCurrentEntry) reads on while it is decoded.
    IndexCursor::EntryPayload streamedPayload_;
    IndexCursor::EntryPayload streamedBefore_; // the same for the group before (ReadEntryFrame)
    std::wstring basePath_;
    std::wstring password_;
    int keyLength_ = 56;
    std::atomic<int64_t> lastSegmentStart_{0};
    std::atomic<int64_t> gotoTarget_{0};
    // Whether the last GOTO found a picture for its target.
    std::atomic<bool> gotoLanded_{false};
    // Set before the navigation thread starts; cleared when it ends.
    std::atomic<bool> running_{false};
    std::atomic<int64_t> lastShown_{0};
    // Whether lastShown_ is a time ShowTime was asked for (false after a step).
    std::atomic<bool> lastShownAsked_{true};
    // Counts the user's steps and ShowTime calls for other times than the
    // GOTO target: a command's closing lookup runs only while it is unchanged.
    std::atomic<uint64_t> userMoves_{0};
    std::atomic<bool> lastStepBack_{false}; // the user's last step was one back
    // userMoves_ when the last command was posted, and when the command (or a
    // seek the thread makes for a missed time) began; the latter thread only.
    std::atomic<uint64_t> postedMoves_{0};
    uint64_t commandMoves_ = 0;
    uint64_t fillMoves_ = 0; // userMoves_ when the go to whose fill runs began (thread only)
    // A jump or go to was refused since the thread took its current work.
    std::atomic<bool> jumpRefused_{false};
    // From the post of a jump until the thread has emptied the cache for it;
    // steps pressed meanwhile are counted (> 0 forward) and then made, both
    // under stepMutex_ (taken before the cache's lock, never after it).
    std::atomic<bool> jumpPosted_{false};
    int deferredSteps_ = 0;
    std::mutex stepMutex_;
    // The entry last read (or being read); -1 before any.
    std::atomic<int64_t> readEntry_{-1};
    // A time ShowTime missed while the thread was busy (kNoSeek: none).
    static constexpr int64_t kNoSeek = INT64_MIN;
    std::atomic<int64_t> pendingSeek_{kNoSeek};
    // Set by ReloadTime until a GOTO is posted or a seek is made for it: the
    // time shown next is decoded anew whatever is cached or under way.
    std::atomic<bool> reloadSeek_{false};
    // The entry whose decode play abandoned (-1: none).
    std::atomic<int64_t> abandonedEntry_{-1};
    // Set while the thread carries out a command.
    std::atomic<bool> busy_{false};
    // The last entry that has a payload.
    uint32_t lastPayloadEntry_ = 0;
    // The first and last entries known to yield a picture: the payload's ends,
    // narrowed when the reads beyond them found none (damaged entries).
    std::atomic<int64_t> firstShowableEntry_{0};
    std::atomic<int64_t> lastShowableEntry_{0};
    std::thread thread_;
    platform::AutoResetEvent idleEvent_;
    platform::AutoResetEvent commandEvent_;
    std::unique_ptr<CVSPrivacyMask> polygonMask_;
    std::unique_ptr<CGridPrivacyMask> gridMask_;
    std::wstring databaseName_;
};
