#pragma once
// Plays PCM audio that one producer thread hands over in packets.
//
// The player keeps a ring of 2000 AudioPacket slots and streams them through a looping sound
// buffer of two halves (one packet's worth, "chunk bytes", each). Each time the play cursor enters
// a half, the other half is refilled from the ring, or with silence, on the output's thread.
// When the ring runs dry (an underrun) the output is muted and the player waits until a growing
// number of packets (4, then 8, then 16) is queued again before it unmutes: an underrun plays
// silence, never stale or foreign bytes. It also measures the level of what it plays.
//
// Producer contract: take a slot with NextWritePacket(), size it with AudioPacket::Resize, fill
// its PCM bytes and times, then PublishWritePacket(). Until published the slot belongs to the
// producer and the output never reads it. Only one producer at a time.
//
// Threads: the producer calls NextWritePacket, PublishWritePacket, GetQueuedCount and Start; the
// output's thread fills halves; the controlling thread calls Resume, SetVolume, PauseAndMute,
// Rewind, ClearRing and Stop. Clearing the ring (Resume, PauseAndMute, ClearRing) must happen
// while no producer is filling a slot; it never overlaps the output copying from a slot, because
// the output holds the ring lock for the whole fill of a half.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_packet.h"
#include "engine/util/timestamp.h"
#include "platform/sound/looping_sound_buffer.h"
#include "platform/sync/critical_section.h"

class CDirectSoundPlayer {
public:
    static constexpr int kRingSlots = 2000;
    static constexpr int kMinCarryBytes = 88200;
    static constexpr int kMuteVolume = -5000;
    static constexpr int kInitialPrebuffer = 4;
    static constexpr int kMaxPrebuffer = 16;

    CDirectSoundPlayer();
    ~CDirectSoundPlayer(); // stops
    CDirectSoundPlayer(const CDirectSoundPlayer&) = delete;
    CDirectSoundPlayer& operator=(const CDirectSoundPlayer&) = delete;

    // The output that Start opens (default: the SDL device). Set before Start.
    void SetSoundBufferFactory(SoundBufferFactory factory);

    // Opens the output for chunkBytes-byte halves of the given PCM format and starts playing.
    // Packets queued before the start keep their count and play first. False when the format is
    // not playable (chunkBytes not a positive whole number of frames) or there is no output device;
    // then nothing stays open. `window` is not used.
    bool Start(void* window, int bitsPerSample, int samplesPerSecond, int chunkBytes, int channels);
    // Stops the output and waits until no fill runs; the ring is kept (a later Start plays what is
    // still queued). A player that never started only sets its stop flag.
    void Stop();

    AudioPacket& NextWritePacket();
    void PublishWritePacket();

    // When started: muted = (value <= -5000); the output gets max(value, -5000).
    void SetVolume(int hundredthsOfDb);
    // Paused: the halves are refilled with silence and the output is muted; the ring is cleared.
    void PauseAndMute();
    // Ends the pause and clears the ring; the volume is left as it is.
    void Resume();
    // Write and read positions 0, count 0, carry emptied, play time 0, every slot freed.
    void ClearRing();
    // Prebuffer target 4, queued 2, read position = write position - 2: the last two packets
    // play again.
    void Rewind();

    float GetFillRatio(); // queued / 2000
    int GetQueuedCount() const { return queued_.load(std::memory_order_relaxed); }
    int GetReadIndex() const { return readPos_.load(std::memory_order_relaxed); }
    int GetWriteIndex() const { return writePos_.load(std::memory_order_relaxed); }
    bool IsRefilling() const { return refilling_.load(std::memory_order_relaxed); }
    bool IsMuted() const { return muted_.load(std::memory_order_relaxed); }
    bool IsPaused() const { return paused_.load(std::memory_order_relaxed); }
    bool IsStarted() const { return started_.load(std::memory_order_relaxed); }
    int GetPrebufferTarget() const { return prebuffer_.load(std::memory_order_relaxed); }
    // The start time of the packet taken last; 0 after a clear and while refilling.
    CTimestamp GetPlayTime() const { return CTimestamp(playTimeMs_.load(std::memory_order_relaxed)); }
    // Peak-to-peak amplitude of the last half filled from packets, samples read as signed 16-bit.
    float GetLevel() const { return level_.load(std::memory_order_relaxed); }

    // The consumer's step (see the .cpp); null for none.
    AudioPacket* NextReadPacket();
    // Fills `length` bytes from the carry and the ring, silence after them.
    void Fill(uint8_t* dst, int length);
    // Takes up to `length` bytes from the front of the carry; returns the count.
    int ReadCarry(uint8_t* dst, int length);

    // (largest - smallest) / 65536 of `bytes` bytes read as signed 16-bit samples.
    static float MeasureLevel(const uint8_t* data, int bytes);

private:
    void OnHalfEntered(LoopingSoundBuffer& buffer, int half);
    AudioPacket* NextReadPacketLocked(LoopingSoundBuffer* output);
    void FillLocked(uint8_t* dst, int length, LoopingSoundBuffer* output);
    int ReadCarryLocked(uint8_t* dst, int length);
    void ClearRingLocked();
    void StopLocked();

    // Lock order: deviceLock_ before ringLock_. The output's thread takes only ringLock_.
    std::mutex deviceLock_; // guards output_ against Start/Stop/SetVolume
    std::unique_ptr<LoopingSoundBuffer> output_;
    SoundBufferFactory factory_;

    int chunkBytes_ = 0;
    uint8_t silence_ = 0;
    std::atomic<bool> stop_{false}, paused_{false}, muted_{false}, refilling_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> queued_{0}, writePos_{0}, readPos_{0}, prebuffer_{kInitialPrebuffer};
    std::vector<AudioPacket> ring_;
    std::vector<uint8_t> carry_;
    int carryLength_ = 0;
    std::atomic<int64_t> playTimeMs_{0};
    platform::CriticalSection ringLock_{4000};
    std::atomic<float> level_{0.0f};
};
