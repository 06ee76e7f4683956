// The sound player's ring, carry, refill, volume and level rules, on a hand-pumped output: every
// played byte is checked, without threads or timing.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/audio/direct_sound_player.h"
#include "tests/engine/audio/audio_fixtures.h"

namespace {

constexpr int kChunk = 160; // 10 ms of 16-bit mono at 8000 Hz

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { player.SetSoundBufferFactory(outputs.Factory()); }

    bool Start(int chunk = kChunk, int rate = 8000, int channels = 1, int bits = 16) {
        if (!player.Start(nullptr, bits, rate, chunk, channels))
            return false;
        output = outputs.Wait();
        return output != nullptr;
    }

    // Queues a packet of `bytes` bytes, each the packet's number (from 1), 100 ms apart.
    void Queue(int bytes = kChunk) {
        ++queuedPackets;
        AudioPacket& p = player.NextWritePacket();
        p.Resize(static_cast<uint32_t>(bytes));
        for (int i = 0; i < bytes; ++i)
            p.Pcm()[i] = static_cast<uint8_t>(queuedPackets);
        p.start = CTimestamp(queuedPackets * 100);
        p.end = p.start + 100;
        player.PublishWritePacket();
    }
    void Queue(int count, int bytes) {
        for (int i = 0; i < count; ++i)
            Queue(bytes);
    }

    // Plays `halves` halves and returns what the device played.
    std::vector<uint8_t> Play(int halves) {
        std::vector<uint8_t> played;
        EXPECT_TRUE(output->PumpHalves(halves, &played));
        return played;
    }

    static std::vector<uint8_t> Bytes(std::initializer_list<std::pair<int, int>> runs) {
        std::vector<uint8_t> out;
        for (auto [value, count] : runs)
            out.insert(out.end(), static_cast<size_t>(count), static_cast<uint8_t>(value));
        return out;
    }

    audiotest::PumpedOutputs outputs;
    CDirectSoundPlayer player;
    PumpedSoundBuffer* output = nullptr;
    int queuedPackets = 0;
};

TEST_F(PlayerTest, PacketsQueuedBeforeStartKeepTheirCountAndPlayFirst) {
    Queue(3, kChunk);
    ASSERT_TRUE(Start());
    // Half 0 starts silent; half 1 got packet 1 at the start; each entered half refills the other.
    EXPECT_EQ(Play(5), Bytes({{0, kChunk}, {1, kChunk}, {2, kChunk}, {3, kChunk}, {0, kChunk}}));
    EXPECT_EQ(player.GetQueuedCount(), 0);
    EXPECT_EQ(player.GetPlayTime(), CTimestamp(300));
    EXPECT_FALSE(player.IsRefilling()) << "an empty ring between whole packets is not an underrun";
}

TEST_F(PlayerTest, CarryKeepsPacketTailsSoTheStreamIsContinuous) {
    struct Row {
        int chunk;
        std::vector<int> packetBytes;
    };
    // The last row's chunk (8 channels of 32-bit at 192 kHz) leaves tails far beyond 88200 bytes.
    const std::vector<Row> rows = {
        {kChunk, {240, 240, 240, 240}},
        {kChunk, {80, 80, 80, 80, 160, 40, 280}},
        {614400, {307200, 614400, 614400}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chunk);
        CDirectSoundPlayer p;
        audiotest::PumpedOutputs o;
        p.SetSoundBufferFactory(o.Factory());
        std::vector<uint8_t> expected;
        int n = 0;
        for (int bytes : row.packetBytes) {
            ++n;
            AudioPacket& slot = p.NextWritePacket();
            slot.Resize(static_cast<uint32_t>(bytes));
            for (int i = 0; i < bytes; ++i)
                slot.Pcm()[i] = static_cast<uint8_t>(n * 16 + i % 13);
            expected.insert(expected.end(), slot.Pcm(), slot.Pcm() + bytes);
            p.PublishWritePacket();
        }
        // One more packet, so that the ring is not empty when the last tail is due (an empty ring
        // plays silence and keeps the carry).
        p.NextWritePacket().Resize(static_cast<uint32_t>(row.chunk));
        p.PublishWritePacket();
        const bool big = row.chunk > kChunk;
        ASSERT_TRUE(p.Start(nullptr, big ? 32 : 16, big ? 192000 : 8000, row.chunk, big ? 8 : 1));
        PumpedSoundBuffer* out = o.Wait();
        const int total = std::accumulate(row.packetBytes.begin(), row.packetBytes.end(), 0);
        std::vector<uint8_t> played;
        ASSERT_TRUE(out->PumpHalves(1 + (total + row.chunk - 1) / row.chunk, &played));
        played.erase(played.begin(), played.begin() + row.chunk); // the initial silent half
        ASSERT_GE(played.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()))
            << "the played stream is not the packets back to back";
    }
}

TEST_F(PlayerTest, UnderrunMutesReplaysLastPacketAndWaitsForGrowingTargets) {
    ASSERT_TRUE(Start());
    // Rows: underrun number -> target after it (4 doubles to 8, then 16, then stays 16).
    const int targets[] = {8, 16, 16};
    int round = 0;
    int prebuffer = 0;
    for (int target : targets) {
        SCOPED_TRACE(++round);
        // An odd number of half packets: the last fill takes one, finds the ring empty and replays it.
        const int n = prebuffer + 1;
        Queue(n, kChunk / 2);
        Play(1);
        if (round > 1) {
            // Leaving the refill state: volume back to 0.
            EXPECT_FALSE(player.IsRefilling());
            EXPECT_FALSE(player.IsMuted());
            EXPECT_EQ(output->GetVolume(), 0);
            Play((n + 1) / 2 - 1);
        }
        EXPECT_TRUE(player.IsRefilling());
        EXPECT_TRUE(player.IsMuted());
        EXPECT_EQ(output->GetVolume(), -5000);
        EXPECT_EQ(player.GetPrebufferTarget(), target);
        // Below the target nothing is taken: silence, play time 0.
        Queue(target - 1, kChunk / 2);
        Play(2);
        EXPECT_EQ(player.GetQueuedCount(), target - 1);
        EXPECT_EQ(player.GetPlayTime(), CTimestamp(0));
        EXPECT_TRUE(player.IsRefilling());
        player.ClearRing(); // the next round starts from an empty ring, still refilling
        prebuffer = target;
    }
}

TEST_F(PlayerTest, UnderrunPlaysSilenceNeverStaleBytes) {
    Queue(3, kChunk / 2);
    ASSERT_TRUE(Start()); // half 1 takes packets 1 and 2
    Play(1);              // entering half 1 refills half 0 with 3 and its replay: mute at once
    EXPECT_TRUE(player.IsMuted());
    const std::vector<uint8_t> played = Play(4);
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "byte " << i << " played while muted or refilling";
    }
    // Recovery: 8 packets unmute while silence plays; the sound comes back with packet 4.
    Queue(8, kChunk / 2);
    const std::vector<uint8_t> back = Play(3);
    EXPECT_FALSE(player.IsMuted());
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 2 * kChunk), Bytes({{0, 2 * kChunk}}));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 2 * kChunk, back.end()),
              Bytes({{4, kChunk / 2}, {5, kChunk / 2}}));
}

TEST_F(PlayerTest, MuteIsUndoneWhenAnUnderrunRecovers) {
    ASSERT_TRUE(Start());
    Queue(1, kChunk / 2);
    player.SetVolume(-5000);
    Play(2);
    EXPECT_TRUE(player.IsRefilling());
    Queue(8, kChunk / 2);
    Play(2);
    EXPECT_FALSE(player.IsRefilling());
    EXPECT_EQ(output->GetVolume(), 0);
}

TEST_F(PlayerTest, RewindPlaysTheLastTwoPacketsAgain) {
    Queue(10, kChunk);
    ASSERT_TRUE(Start());
    Play(11);
    EXPECT_EQ(player.GetQueuedCount(), 0);
    player.Rewind();
    EXPECT_EQ(player.GetQueuedCount(), 2);
    EXPECT_EQ(player.GetReadIndex(), (player.GetWriteIndex() - 2 + 2000) % 2000);
    EXPECT_EQ(player.GetPrebufferTarget(), 4);
    // The half that plays next and the one after it were filled with silence before the rewind.
    const std::vector<uint8_t> played = Play(4);
    EXPECT_EQ(std::vector<uint8_t>(played.begin() + 2 * kChunk, played.end()),
              Bytes({{9, kChunk}, {10, kChunk}}));
}

TEST_F(PlayerTest, VolumeEdges) {
    player.SetVolume(-6000); // not started: nothing happens
    EXPECT_FALSE(player.IsMuted());
    ASSERT_TRUE(Start());
    struct Row {
        int set, applied;
        bool muted;
    };
    for (Row row :
         {Row{-6000, -5000, true}, Row{-5000, -5000, true}, Row{-4999, -4999, false}, Row{0, 0, false}}) {
        player.SetVolume(row.set);
        EXPECT_EQ(output->GetVolume(), row.applied) << row.set;
        EXPECT_EQ(player.IsMuted(), row.muted) << row.set;
    }
}

TEST_F(PlayerTest, LevelOfZerosAndOfFullScaleSquareWave) {
    std::vector<uint8_t> zeros(kChunk, 0);
    EXPECT_FLOAT_EQ(CDirectSoundPlayer::MeasureLevel(zeros.data(), kChunk), 0.0f);
    std::vector<uint8_t> square(kChunk);
    for (int i = 0; i < kChunk; i += 2) {
        const int16_t v = (i / 2) % 2 ? int16_t{-32768} : int16_t{32767};
        std::memcpy(square.data() + i, &v, 2);
    }
    EXPECT_FLOAT_EQ(CDirectSoundPlayer::MeasureLevel(square.data(), kChunk), 65535.0f / 65536.0f);

    // Through the feed: the level follows halves filled from packets, not silent ones.
    ASSERT_TRUE(Start());
    AudioPacket& p = player.NextWritePacket();
    p.Resize(kChunk);
    std::memcpy(p.Pcm(), square.data(), kChunk);
    player.PublishWritePacket();
    Play(1);
    EXPECT_FLOAT_EQ(player.GetLevel(), 65535.0f / 65536.0f);
    Play(2); // ring empty: silence, level unchanged
    EXPECT_FLOAT_EQ(player.GetLevel(), 65535.0f / 65536.0f);
}

TEST_F(PlayerTest, PauseSilencesAndClearsResumeClearsAndKeepsVolume) {
    Queue(4, kChunk);
    ASSERT_TRUE(Start());
    player.PauseAndMute();
    EXPECT_TRUE(player.IsPaused());
    EXPECT_EQ(player.GetQueuedCount(), 0);
    EXPECT_EQ(output->GetVolume(), -5000);
    Queue(2, kChunk);
    output->SetVolume(0); // make what the halves hold audible in the capture
    const std::vector<uint8_t> played = Play(4);
    EXPECT_EQ(std::vector<uint8_t>(played.begin() + 2 * kChunk, played.end()), Bytes({{0, 2 * kChunk}}))
        << "paused halves are refilled with silence";
    EXPECT_EQ(player.GetQueuedCount(), 2) << "nothing is taken while paused";
    player.SetVolume(-3000);
    player.Resume();
    EXPECT_FALSE(player.IsPaused());
    EXPECT_EQ(player.GetQueuedCount(), 0);
    EXPECT_EQ(output->GetVolume(), -3000);
}

TEST(Player, StopWithoutStartAndRefusedStarts) {
    CDirectSoundPlayer player;
    player.Stop();
    EXPECT_FALSE(player.IsStarted());
    audiotest::PumpedOutputs outputs;
    player.SetSoundBufferFactory(outputs.Factory());
    EXPECT_FALSE(player.Start(nullptr, 16, 8000, 161, 1)) << "chunk not whole frames";
    EXPECT_FALSE(player.Start(nullptr, 16, 8000, 160, 0));
    EXPECT_FALSE(player.Start(nullptr, 12, 8000, 160, 1));
    player.SetSoundBufferFactory([] { return std::unique_ptr<LoopingSoundBuffer>(); });
    EXPECT_FALSE(player.Start(nullptr, 16, 8000, 160, 1)) << "no output";
    // The producer may go on queueing; nothing plays it.
    AudioPacket& p = player.NextWritePacket();
    p.Resize(160);
    player.PublishWritePacket();
    EXPECT_EQ(player.GetQueuedCount(), 1);
    EXPECT_EQ(outputs.Created(), 0);
}

TEST(AudioPacket, ResizeReadRawAndClear) {
    AudioPacket p;
    uint8_t dst[8];
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(p.Read(dst, 8), 8u) << "no buffer: n zero bytes";
    EXPECT_EQ(dst[7], 0);
    p.Resize(4);
    std::memset(p.Pcm(), 5, 4);
    p.Resize(4);
    EXPECT_EQ(p.Pcm()[3], 0) << "Resize zeroes";
    EXPECT_EQ(p.Read(dst, 8), 4u);
    p.ResizeRaw(2);
    p.Raw()[0] = 0x1F;
    p.Raw()[1] = 0xA0;
    p.SwapRawNibbles();
    EXPECT_EQ(p.Raw()[0], 0xF1);
    EXPECT_EQ(p.Raw()[1], 0x0A);
    p.Clear();
    EXPECT_EQ(p.Size(), 0u);
    EXPECT_EQ(p.RawCapacity(), 0u);
    EXPECT_EQ(p.Pcm(), nullptr);
}

} // namespace
