// The navigation thread's protocol and commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "tests/engine/provider/provider_fixture.h"

namespace {

using make_export::Codec;
using namespace providertest;

// A provider whose navigation thread can be held at the start of a command,
// and whose reads can be counted and made to fail once.
class ProbeProvider : public CVistranaVideoDBProvider {
public:
    ~ProbeProvider() override {
        Hold(false);
        StopBrowse();
    }
    void Hold(bool hold) {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = hold;
        cv_.notify_all();
    }
    // Waits until the thread is held inside a command.
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return held_; });
    }
    std::vector<int> Commands() {
        std::lock_guard<std::mutex> guard(mutex_);
        return commands_;
    }
    bool ReadCurrentEntry() override {
        ++reads;
        if (failNextRead) {
            failNextRead = false;
            return false;
        }
        return CVistranaVideoDBProvider::ReadCurrentEntry();
    }
    std::atomic<int> reads{0};
    std::atomic<bool> failNextRead{false};

protected:
    void OnCommand(NavigationCommand command) override {
        std::unique_lock<std::mutex> lock(mutex_);
        commands_.push_back(command);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !hold_; });
        held_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool hold_ = false;
    bool held_ = false;
    std::vector<int> commands_;
};

// Three recorded sequences of three JPEG entries each, 5 s apart.
struct SequenceExport {
    SequenceExport(bool finalEntryWithoutPayload = false) {
        make_export::ExportOptions options;
        options.folder = dir.path();
        auto cam = Camera(Codec::Jpeg, 1, 9);
        cam.gapsMs = {5000, 5000};
        cam.finalEntryWithoutPayload = finalEntryWithoutPayload;
        options.cameras.push_back(cam);
        manifest = make_export::WriteExport(options);
        EXPECT_TRUE(
            provider.SetURL(MakeDatabaseAddress(L"", 64, Wide(manifest.cameras[0].basePath.string()))));
        EXPECT_TRUE(provider.Login());
        EXPECT_TRUE(provider.StartBrowse(CTimestamp(Entry(0).startMs)));
        EXPECT_TRUE(provider.WaitForIdle(60000));
    }
    const make_export::ManifestEntry& Entry(size_t k) const { return manifest.cameras[0].entries.at(k); }
    const make_export::ManifestSequence& Sequence(size_t s) const {
        return manifest.cameras[0].sequences.at(s);
    }
    int64_t ShownStart() {
        DecodedFrameRef p = provider.GetCurrentFrame();
        return p ? p->GetRecordedStart().GetMs() : -1;
    }
    testsupport::TempDir dir;
    make_export::Manifest manifest;
    ProbeProvider provider;
};

TEST(Navigation, APostWhileTheThreadIsBusyIsDropped) {
    SequenceExport ex;
    ex.provider.Hold(true);
    EXPECT_TRUE(ex.provider.PostCommand(NAV_NEXT));
    ex.provider.WaitHeld();
    EXPECT_FALSE(ex.provider.PostCommand(NAV_NEXT));
    EXPECT_FALSE(ex.provider.GotoEnd());
    ex.provider.Hold(false);
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    EXPECT_EQ(ex.provider.Commands(), (std::vector<int>{NAV_GOTO, NAV_NEXT}));
    EXPECT_EQ(ex.ShownStart(), ex.Entry(0).startMs); // NEXT read entry 1; the cursor stays
    EXPECT_EQ(ex.provider.GetCursorIndex(), 1u);
}

TEST(Navigation, ARepeatedShowTimeOfAMissingTimePostsOneGoto) {
    SequenceExport ex;
    const CTimestamp t(ex.Entry(4).startMs + 10);
    ex.provider.Hold(true);
    EXPECT_FALSE(ex.provider.ShowTime(t)); // miss: GOTO posted
    ex.provider.WaitHeld();
    EXPECT_FALSE(ex.provider.ShowTime(t)); // the same target while it runs: not repeated
    ex.provider.Hold(false);
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    EXPECT_TRUE(ex.provider.ShowTime(t));
    EXPECT_EQ(ex.provider.Commands(), (std::vector<int>{NAV_GOTO, NAV_GOTO}));
    EXPECT_FALSE(ex.provider.ShowTime(t + 40)); // another time: a new GOTO
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    EXPECT_EQ(ex.provider.Commands().size(), 3u);
}

// Once the GOTO for a time has shown its picture, a later miss of that time
// (the view reloaded, or the picture evicted by steps elsewhere) fetches it
// again instead of waiting for a GOTO that is no longer under way.
TEST(Navigation, AMissAfterTheGotoLandedFetchesThePictureAgain) {
    SequenceExport ex;
    const CTimestamp t(ex.Entry(4).startMs + 10);
    EXPECT_FALSE(ex.provider.ShowTime(t));
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    ASSERT_TRUE(ex.provider.ShowTime(t));

    EXPECT_FALSE(ex.provider.ReloadTime(t)); // the cache is emptied: a miss
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    EXPECT_TRUE(ex.provider.ShowTime(t));
    EXPECT_EQ(ex.ShownStart(), ex.Entry(4).startMs);

    for (int i = 0; i < 4; ++i) { // step away until entry 4's picture is gone
        ex.provider.Next();
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    }
    EXPECT_FALSE(ex.provider.ShowTime(t));
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    EXPECT_TRUE(ex.provider.ShowTime(t));
}

// A ShowTime that misses while the thread is busy (its GOTO is dropped) is
// not lost: with no further call the thread seeks there after its command,
// unless the user steps meanwhile, which wins.
TEST(Navigation, AShowTimeMissedWhileBusyIsSoughtAfterTheCommand) {
    for (bool stepAfter : {false, true}) {
        SequenceExport ex;
        ex.provider.Hold(true);
        ASSERT_TRUE(ex.provider.PostCommand(NAV_NEXT));
        ex.provider.WaitHeld();
        EXPECT_FALSE(ex.provider.ShowTime(CTimestamp(ex.Entry(7).startMs + 5)));
        if (stepAfter) {
            EXPECT_TRUE(ex.provider.Next());
        }
        ex.provider.Hold(false);
        const int64_t expected = ex.Entry(stepAfter ? 1 : 7).startMs;
        int64_t shown = -1;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             shown != expected && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the tile's tick
            shown = ex.ShownStart();
        }
        EXPECT_EQ(shown, expected) << stepAfter;
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        EXPECT_EQ(ex.ShownStart(), expected) << stepAfter;
    }
}

// Presses that pile up faster than single pictures arrive (one JPEG per
// entry, so the cache never holds more than one picture ahead) each show their
// own picture as the tile keeps taking pictures, with no further press.
TEST(Navigation, PiledUpStepsEachShowTheirPicture) {
    SequenceExport ex;
    ASSERT_EQ(ex.ShownStart(), ex.Entry(0).startMs);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ex.provider.Next());
    std::vector<int64_t> shown;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         shown.size() < 3 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the tile's tick
        const int64_t start = ex.ShownStart();
        if (start != (shown.empty() ? ex.Entry(0).startMs : shown.back()))
            shown.push_back(start);
    }
    EXPECT_EQ(shown, (std::vector<int64_t>{ex.Entry(1).startMs, ex.Entry(2).startMs, ex.Entry(3).startMs}));
}

// A sequence step is a jump: stepping back from where it landed shows the
// entry just before it, not a picture left over from before the jump.
TEST(Navigation, StepsAfterASequenceJumpFollowTheIndex) {
    for (bool next : {true, false}) {
        SequenceExport ex;
        const size_t from = next ? 1 : 6;
        ex.provider.ShowTime(CTimestamp(ex.Entry(from).startMs + 5));
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        ASSERT_TRUE(next ? ex.provider.NextSequence() : ex.provider.PrevSequence());
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        const size_t landed = 3; // sequence 1 starts at entry 3
        ASSERT_EQ(ex.ShownStart(), ex.Entry(landed).startMs) << next;
        const int64_t expected = ex.Entry(next ? landed - 1 : landed + 1).startMs;
        int64_t shown = ex.ShownStart();
        for (int i = 0; i < 5 && shown == ex.Entry(landed).startMs; ++i) {
            next ? ex.provider.Prev() : ex.provider.Next();
            ASSERT_TRUE(ex.provider.WaitForIdle(60000));
            shown = ex.ShownStart();
        }
        EXPECT_EQ(shown, expected) << next;
    }
}

// A user presses a jump and at once a step, before the thread has even taken
// the jump up (on a loaded machine it may not run for a while): the step is
// made from where the jump lands, never from the picture before the jump, and
// the jump never lands over it.
TEST(Navigation, AStepPressedBeforeAJumpIsCarriedOutStepsFromWhereItLands) {
    struct Row {
        const char* name;
        size_t from;
        bool (*jump)(ProbeProvider&, const SequenceExport&);
        bool forward;
        size_t expected;
    };
    const Row rows[] = {
        {"begin, then next", 7, [](ProbeProvider& p, const SequenceExport&) { return p.GotoBegin(); }, true,
         1},
        {"begin from the start, then next", 0,
         [](ProbeProvider& p, const SequenceExport&) { return p.GotoBegin(); }, true, 1},
        {"end, then prev", 1, [](ProbeProvider& p, const SequenceExport&) { return p.GotoEnd(); }, false, 7},
        {"next sequence, then next", 1,
         [](ProbeProvider& p, const SequenceExport&) { return p.NextSequence(); }, true, 4},
        {"previous sequence, then prev", 7,
         [](ProbeProvider& p, const SequenceExport&) { return p.PrevSequence(); }, false, 2},
        {"a time shown, then next", 1,
         [](ProbeProvider& p, const SequenceExport& ex) {
             p.ShowTime(CTimestamp(ex.Entry(5).startMs + 5));
             return true;
         },
         true, 6},
    };
    for (const Row& row : rows) {
        SequenceExport ex;
        ex.provider.ShowTime(CTimestamp(ex.Entry(row.from).startMs + 5));
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        ASSERT_EQ(ex.ShownStart(), ex.Entry(row.from).startMs) << row.name;
        ex.provider.Hold(true);
        ASSERT_TRUE(row.jump(ex.provider, ex)) << row.name;
        EXPECT_TRUE(row.forward ? ex.provider.Next() : ex.provider.Prev()) << row.name;
        ex.provider.Hold(false);
        const int64_t expected = ex.Entry(row.expected).startMs;
        int64_t shown = -1;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             shown != expected && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the tile's tick
            shown = ex.ShownStart();
        }
        EXPECT_EQ(shown, expected) << row.name;
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        EXPECT_EQ(ex.ShownStart(), expected) << row.name << ": the step did not hold";
    }
}

// A thread ended by a posted EXIT (or any unknown code) leaves the provider
// stoppable and destructible; later posts are refused.
TEST(Navigation, AThreadEndedByAPostedExitStillStops) {
    for (int code : {int(NAV_EXIT), 42}) {
        SequenceExport ex;
        ASSERT_TRUE(ex.provider.PostCommand(static_cast<NavigationCommand>(code)));
        auto stopped = std::async(std::launch::async, [&] {
            for (int i = 0; i < 3; ++i)
                ex.provider.PostCommand(NAV_NEXT);
            ex.provider.StopBrowse();
            ex.provider.StopBrowse();
        });
        if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "StopBrowse hangs after code " << code;
            std::_Exit(1); // the provider cannot be destroyed while its thread is waited for
        }
        EXPECT_FALSE(ex.provider.PostCommand(NAV_NEXT));
        ASSERT_TRUE(ex.provider.StartBrowse(CTimestamp(ex.Entry(2).startMs))); // and it starts again
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        EXPECT_EQ(ex.ShownStart(), ex.Entry(2).startMs);
    }
}

TEST(Navigation, EndSkipsAFinalEntryWithoutPayload) {
    for (bool empty : {false, true}) {
        SequenceExport ex(empty);
        ASSERT_TRUE(ex.provider.GotoEnd());
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        const size_t last = ex.manifest.cameras[0].entries.size() - 1;
        EXPECT_EQ(ex.ShownStart(), ex.Entry(empty ? last - 1 : last).startMs) << empty;
    }
}

TEST(Navigation, BeginReadsEntryZeroAgainWhenTheFirstReadGivesNoPicture) {
    for (bool fail : {false, true}) {
        SequenceExport ex;
        ex.provider.GotoEnd();
        ex.provider.WaitForIdle(60000);
        ex.provider.reads = 0;
        ex.provider.failNextRead = fail;
        ASSERT_TRUE(ex.provider.GotoBegin());
        ASSERT_TRUE(ex.provider.WaitForIdle(60000));
        EXPECT_EQ(ex.provider.reads.load(), fail ? 2 : 1);
        EXPECT_EQ(ex.ShownStart(), ex.Entry(0).startMs);
    }
}

TEST(Navigation, GotoBeforeTheFirstEntryShowsItFromTimeZero) {
    SequenceExport ex;
    EXPECT_FALSE(ex.provider.ShowTime(CTimestamp(ex.Entry(0).startMs - 60000)));
    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
    DecodedFrameRef p = ex.provider.GetCurrentFrame();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetRecordedStart().GetMs(), ex.Entry(0).startMs);
    EXPECT_EQ(p->GetStart().GetMs(), 0);
}

// Where NEXTSEQ and PREVSEQ land from a shown time or a stepped-to picture,
// at and beyond both ends; the same whether or not the index ends in an empty
// closing entry (the ends are the last entry that holds a recording).
TEST(Navigation, SequenceStepsAtAndBeyondBothEnds) {
    for (bool closing : {false, true}) {
        SequenceExport probe(closing);
        ASSERT_EQ(probe.manifest.cameras[0].sequences.size(), 3u);
        const int64_t first = probe.Entry(0).startMs;
        const int64_t lastStart = probe.Entry(8).startMs; // the last picture
        struct Row {
            const char* name;
            int64_t from;
            bool stepBackAndForth; // a step back and one forward first
            bool next;
            int64_t expectStart;
        };
        const Row rows[] = {
            {"next from before the first entry", first - 60000, false, true, first},
            {"next from inside sequence 0", probe.Entry(1).startMs + 5, false, true,
             probe.Sequence(1).startMs},
            {"next from inside the last sequence", probe.Entry(7).startMs + 5, false, true, lastStart},
            {"prev from beyond the last entry", lastStart + 60000, false, false, lastStart},
            {"prev from the last entry", lastStart + 5, false, false, lastStart},
            {"prev from inside sequence 2", probe.Entry(6).startMs + 5, false, false,
             probe.Sequence(1).startMs},
            {"prev from inside the first sequence", probe.Entry(1).startMs + 5, false, false, first},
            // The step back onto entry 7 reads entry 8 ahead: the search starts
            // from the picture on screen, not from the entry read ahead.
            {"prev after steps onto the second-to-last entry", probe.Entry(7).startMs + 5, true, false,
             probe.Sequence(1).startMs},
        };
        for (const Row& row : rows) {
            SequenceExport ex(closing);
            ex.provider.ShowTime(CTimestamp(row.from));
            ASSERT_TRUE(ex.provider.WaitForIdle(60000));
            ex.ShownStart();
            if (row.stepBackAndForth) {
                for (bool forward : {false, true}) {
                    ASSERT_TRUE(forward ? ex.provider.Next() : ex.provider.Prev());
                    ASSERT_TRUE(ex.provider.WaitForIdle(60000));
                    ASSERT_EQ(ex.ShownStart(), ex.Entry(forward ? 7 : 6).startMs) << row.name;
                }
            }
            ASSERT_TRUE(row.next ? ex.provider.NextSequence() : ex.provider.PrevSequence()) << row.name;
            ASSERT_TRUE(ex.provider.WaitForIdle(60000));
            EXPECT_EQ(ex.ShownStart(), row.expectStart) << row.name << (closing ? ", closing entry" : "");
        }
    }
}

TEST(Navigation, ExportModeQueuesEveryReadInOrder) {
    SequenceExport ex;
    ex.provider.StopBrowse();
    CVistranaVideoDBProvider provider;
    ASSERT_TRUE(provider.SetURL(ex.provider.GetSourceAddress()));
    provider.SetDecodeOnRead(false);
    provider.SetPlayMode(PLAYMODE_FORWARD);
    provider.SetExportMode(true);
    ASSERT_TRUE(provider.Login());
    auto semaphore = SharedHandle::HandleWrapper::MakeSemaphore(0, 1000);
    provider.SetFrameSemaphore(semaphore);
    ASSERT_TRUE(provider.StartBrowse(CTimestamp(ex.Entry(0).startMs)));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(semaphore->Wait(60000));
        ASSERT_TRUE(provider.WaitForIdle(60000));
        EXPECT_TRUE(provider.Next()); // the cache is empty: NEXT is posted
    }
    ASSERT_TRUE(provider.WaitForIdle(60000));
    EXPECT_EQ(provider.GetFrameCache().GetCount(), 0);
    EXPECT_EQ(provider.GetQueueLength(), 4);
    for (int i = 0; i < 4; ++i) {
        EncodedVideoFrame frame;
        provider.PopEncodedFrame(frame);
        EXPECT_EQ(frame.GetStart().GetMs(), ex.Entry(i).startMs);
        EXPECT_GT(frame.GetLength(), 0u);
        EXPECT_EQ(provider.GetLastPoppedTime().GetMs(), ex.Entry(i).startMs);
    }
    provider.StopBrowse();
}

} // namespace
