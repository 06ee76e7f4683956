// The audio provider's state machine: export paths, GotoAndPlay and Pause in each state, the
// rule that the source stops before the ring is cleared, and the format order of StartFeed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/audio_provider.h"
#include "tests/engine/audio/audio_fixtures.h"

namespace {

// A source that records what the base asks of it.
class ScriptedSource : public CAudioProvider {
public:
    bool SetURL(const std::wstring&) override { return true; }
    // Each format getter logs its name, so a test can compare the exact order in which StartFeed
    // asks. The values agree with each other: 8000 frames a second of 2 bytes make 16000 bytes a
    // second, so a chunk of 1600 bytes lasts 100 ms.
    int32_t GetBitsPerSample() override {
        calls.push_back("bits");
        return 16;
    }
    int32_t GetSampleRate() override {
        calls.push_back("rate");
        return 8000;
    }
    int32_t GetChunkBytes() override {
        calls.push_back("chunk");
        return 1600;
    }
    int32_t GetChannels() override {
        calls.push_back("channels");
        return 1;
    }
    // Records how many packets the ring holds at the moment of the stop. Had the base cleared the
    // ring first, this would read 0 instead of the number queued.
    void StopSource() override {
        ++stops;
        queuedAtStop = player_.GetQueuedCount();
    }
    bool StartSource(CTimestamp from) override {
        startedFrom = from;
        return true;
    }
    bool StartLiveSource() override { return liveWorks; }
    bool StartBrowseSource() override { return true; }
    void SetCredentials(Credentials) override {}
    bool OpenSource() override { return true; }
    void CloseSource() override {}

    // Publishes n full chunks without starting the player, so tests can fill the ring in any
    // state. The packets get no times, as these tests only count them.
    void QueuePackets(int n) {
        for (int i = 0; i < n; ++i) {
            NextWritePacket().Resize(1600);
            PublishWritePacket();
        }
    }

    std::vector<std::string> calls;
    int stops = 0;
    // -1 means that no stop has happened yet, which differs from 0, a stop with an empty ring. A
    // later stop overwrites the value.
    int queuedAtStop = -1;
    CTimestamp startedFrom{-1};
    bool liveWorks = true;
};

// The extension is matched without regard to case and only at the very end, dot included, so a
// folder named my.avi.d and a bare "avi" stay as they are. The rest of the path keeps its case.
TEST(AudioProvider, InitExportReplacesOnlyATrailingAvi) {
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"/x/clip.avi", L"/x/clip.wav"},
        {L"/x/CLIP.AVI", L"/x/CLIP.wav"},
        {L"/x/my.avi.d/clip.Avi", L"/x/my.avi.d/clip.wav"},
        {L"/x/clip.avi.bak", L"/x/clip.avi.bak"},
        {L"/x/clip.wav", L"/x/clip.wav"},
        {L"/x/clip", L"/x/clip"},
        {L"avi", L"avi"},
    };
    for (const auto& [target, expected] : rows) {
        ScriptedSource source;
        EXPECT_TRUE(source.InitExport(target, L"", CTimestamp(1), CTimestamp(2)));
        EXPECT_EQ(source.GetAudioFilePath(), expected);
        EXPECT_TRUE(source.IsExportMode());
        // The play time is 0 even though the exported range starts at 1.
        EXPECT_EQ(source.GetPlayTime(), CTimestamp(0));
    }
}

TEST(AudioProvider, GotoAndPlayStopsTheSourceBeforeClearingAndUnmutes) {
    audiotest::ScopedCaptureLogger log;
    audiotest::PumpedOutputs outputs;
    ScriptedSource source;
    source.GetPlayer().SetSoundBufferFactory(outputs.Factory());
    // Takes the new source to the not-streaming state, which the last check expects to find
    // unchanged.
    source.SetOwnerWindow(nullptr);
    ASSERT_TRUE(source.StartFeed());
    EXPECT_EQ(source.calls, (std::vector<std::string>{"channels", "chunk", "rate", "bits"}));
    source.Mute();
    // Proves that the mute reached the output; without it, the volume of 0 checked after
    // GotoAndPlay could simply be the initial one.
    EXPECT_EQ(outputs.Wait()->GetVolume(), -5000);
    source.QueuePackets(2);
    log->Clear();
    EXPECT_TRUE(source.GotoAndPlay(CTimestamp(123456)));
    EXPECT_EQ(source.queuedAtStop, 2) << "the ring was cleared before the source stopped";
    EXPECT_EQ(source.GetPlayer().GetQueuedCount(), 0);
    EXPECT_EQ(outputs.Wait()->GetVolume(), 0);
    EXPECT_EQ(source.startedFrom, CTimestamp(123456));
    EXPECT_FALSE(source.IsPaused());
    const std::vector<std::string> entries = log->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "Goto and Play from ");
    // The expected text is computed with the same call instead of being written out. Copying it
    // character by character works as long as each one fits in a char.
    const std::wstring local = CTimestamp(123456).ToLocalString();
    EXPECT_EQ(entries[1], std::string(local.begin(), local.end()));
    EXPECT_EQ(entries[2], "\n");
    EXPECT_EQ(source.GetState(), CAudioProvider::kNotStreaming) << "GotoAndPlay leaves the state";
}

TEST(AudioProvider, GotoAndPlayInExportModeLeavesThePlayerAlone) {
    audiotest::PumpedOutputs outputs;
    ScriptedSource source;
    source.GetPlayer().SetSoundBufferFactory(outputs.Factory());
    ASSERT_TRUE(source.StartFeed());
    // -2500 is neither full volume (0) nor mute (-5000), so either an unmute or a mute by
    // GotoAndPlay would show.
    source.GetPlayer().SetVolume(-2500);
    source.QueuePackets(3);
    source.InitExport(L"/x/a.avi", L"", CTimestamp(0), CTimestamp(1000));
    EXPECT_TRUE(source.GotoAndPlay(CTimestamp(0)));
    EXPECT_EQ(source.GetPlayer().GetQueuedCount(), 3);
    EXPECT_EQ(outputs.Wait()->GetVolume(), -2500);
}

TEST(AudioProvider, PauseInEachState) {
    struct Row {
        const char* name;
        // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
        void (*prepare)(ScriptedSource&);
        std::vector<std::string> log;
        bool pausedAfter;
        // Whether the Pause under test stops the source; stops made by prepare do not count.
        bool sourceStopped;
    };
    const std::vector<Row> rows = {
        {"new",
         [](ScriptedSource&) {},
         {"CAudioProvider::Pause\n", "CAudioProvider::_Pause Audio\n"},
         true,
         true},
        {"not streaming",
         [](ScriptedSource& s) { s.SetOwnerWindow(nullptr); },
         {"CAudioProvider::Pause\n", "attempting to pause non-streaming audio\n"},
         false,
         false},
        {"live",
         [](ScriptedSource& s) { s.StartLive(); },
         {"CAudioProvider::Pause\n",
          "attempting to pause live stream. Playback can be paused, but live audio cannot. Use "
          "Mute() for live audio\n"},
         false,
         false},
        {"browsing (starts paused)",
         [](ScriptedSource& s) { s.StartBrowse(); },
         {"CAudioProvider::Pause\n"},
         true,
         false},
        {"paused already", [](ScriptedSource& s) { s.Pause(); }, {"CAudioProvider::Pause\n"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        audiotest::ScopedCaptureLogger log;
        ScriptedSource source;
        row.prepare(source);
        // In the "paused already" row prepare itself stops the source once, so the test looks for
        // stops beyond this count: 1 > 1 is false, as the row expects.
        const int stopsBefore = source.stops;
        // Queued after prepare, because StartLive and a first Pause clear the ring and would take
        // these packets with them.
        source.QueuePackets(2);
        log->Clear();
        source.Pause();
        EXPECT_EQ(log->Entries(), row.log);
        EXPECT_EQ(source.IsPaused(), row.pausedAfter);
        EXPECT_EQ(source.stops > stopsBefore, row.sourceStopped);
        if (row.sourceStopped) {
            EXPECT_EQ(source.queuedAtStop, 2) << "stop the source, then clear";
            EXPECT_EQ(source.GetPlayer().GetQueuedCount(), 0);
            EXPECT_TRUE(source.GetPlayer().IsPaused());
        } else {
            EXPECT_EQ(source.GetPlayer().GetQueuedCount(), 2) << "the ring is left alone";
        }
    }
}

TEST(AudioProvider, StartLiveAndBrowseSetTheState) {
    ScriptedSource source;
    // A source that refuses to go live must leave the state at not streaming.
    source.liveWorks = false;
    EXPECT_FALSE(source.StartLive());
    EXPECT_EQ(source.GetState(), CAudioProvider::kNotStreaming);
    source.liveWorks = true;
    // Queued after the failed attempt, so a count of 2 at the stop can only come from the second
    // StartLive.
    source.QueuePackets(2);
    EXPECT_TRUE(source.StartLive());
    EXPECT_EQ(source.GetState(), CAudioProvider::kLive);
    EXPECT_EQ(source.queuedAtStop, 2) << "stop the source, then clear";
    EXPECT_EQ(source.GetPlayer().GetQueuedCount(), 0);
    EXPECT_TRUE(source.StartBrowse());
    EXPECT_EQ(source.GetState(), CAudioProvider::kBrowsing);
    EXPECT_TRUE(source.IsPaused());
}

} // namespace
