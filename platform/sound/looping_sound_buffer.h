#pragma once
// A looping PCM sound buffer of two equal halves with a notification per half, a play cursor and
// a volume in hundredths of a decibel: the output that the sound player streams through.
//
// Contract:
// - Create() allocates the two halves (filled with silence) and opens the output; Play() first
//   notifies half 0 on the caller's thread (the cursor stands in half 0, so half 1 may be
//   written), then starts the output, which plays the halves in a loop: 0, 1, 0, 1, ...
// - Each time the play cursor enters a half, the notification runs on the output's thread with
//   that half's number; until the cursor reaches the other half, that other half is free to be
//   written through Half(). Notifications never overlap.
// - Stop() ends the output: when it returns, no notification runs and none will. Destruction
//   stops. Stop() must not be called from inside a notification.
// - SetVolume() is lock-free and may be called from any thread, also from a notification: values
//   at or below -5000 mute (silence), values above 0 count as 0, others scale every sample by
//   10^(v/2000). The halves keep the unscaled samples; the volume applies as they are played.
// - Silence is the format's zero level: 0x80 for 8-bit (unsigned) samples, 0 otherwise.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct SoundFormat {
    int channels = 0;
    int samplesPerSecond = 0;
    int bitsPerSample = 0; // 8 (unsigned), 16, 24 or 32 (signed, little-endian)

    int FrameBytes() const { return channels * (bitsPerSample / 8); }
    bool IsValid() const;
    uint8_t SilenceByte() const { return bitsPerSample == 8 ? 0x80 : 0x00; }
};

class LoopingSoundBuffer {
public:
    static constexpr int kMuteVolume = -5000;

    // Called with the buffer and the number of the half the play cursor has just entered.
    using HalfNotification = std::function<void(LoopingSoundBuffer& buffer, int half)>;

    virtual ~LoopingSoundBuffer();
    LoopingSoundBuffer(const LoopingSoundBuffer&) = delete;
    LoopingSoundBuffer& operator=(const LoopingSoundBuffer&) = delete;

    // False for an invalid format, a half that is not a positive whole number of frames, or an
    // output that cannot be opened (no sound device). On false nothing stays open.
    bool Create(const SoundFormat& format, int halfBytes, HalfNotification notify);
    // False when not created or when the output cannot start.
    bool Play();
    void Stop();

    // The bytes of half 0 or 1 (HalfBytes() long), in the buffer's format.
    uint8_t* Half(int half) { return data_.data() + static_cast<size_t>(half) * halfBytes_; }
    int HalfBytes() const { return halfBytes_; }
    const SoundFormat& Format() const { return format_; }
    // Byte offset of the next byte to be played, 0 to 2 x HalfBytes() - 1.
    int GetPlayCursor() const { return cursor_.load(std::memory_order_acquire); }
    // Bytes handed to the device since Play (in the buffer's format).
    uint64_t GetPlayedBytes() const { return played_.load(std::memory_order_relaxed); }

    void SetVolume(int hundredthsOfDb) { volume_.store(hundredthsOfDb, std::memory_order_relaxed); }
    int GetVolume() const { return volume_.load(std::memory_order_relaxed); }

    // Scales `bytes` bytes of samples of `format` in place by the gain of `volume` (see above).
    static void ApplyVolume(const SoundFormat& format, int volume, uint8_t* samples, size_t bytes);

protected:
    LoopingSoundBuffer() = default;

    virtual bool OpenOutput() = 0;  // called by Create once the halves exist
    virtual bool StartOutput() = 0; // called by Play after the first notification
    virtual void CloseOutput() = 0; // stops the output thread, waits for it; idempotent

    // Takes `bytes` bytes (whole frames) of played sound from the cursor on, in the buffer's
    // format with the volume applied, and runs the notification for every half entered.
    // Called by the output only (one thread at a time).
    void Render(uint8_t* out, size_t bytes);

private:
    SoundFormat format_;
    int halfBytes_ = 0;
    std::vector<uint8_t> data_;
    HalfNotification notify_;
    std::atomic<int> cursor_{0};
    std::atomic<int> volume_{0};
    std::atomic<uint64_t> played_{0};
    bool created_ = false;
    bool playing_ = false;
};

// Makes the output the player uses; the default makes an SdlSoundBuffer.
using SoundBufferFactory = std::function<std::unique_ptr<LoopingSoundBuffer>()>;
SoundBufferFactory DefaultSoundBufferFactory();
