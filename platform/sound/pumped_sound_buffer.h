#pragma once
// A looping two-half sound buffer without a device: the caller plays it by hand with Pump(), on
// its own thread, so that what a player writes, and when, can be checked without timing.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sound/looping_sound_buffer.h"

class PumpedSoundBuffer final : public LoopingSoundBuffer {
public:
    PumpedSoundBuffer() = default;
    ~PumpedSoundBuffer() override;

    // Plays `bytes` bytes (rounded down to whole frames) as the device would, running the half
    // notifications on the calling thread, and appends them to *played when given. False (and
    // nothing played) when the buffer is not playing.
    bool Pump(size_t bytes, std::vector<uint8_t>* played = nullptr);
    // Plays `halves` whole halves from the cursor on (the cursor should stand on a half's start).
    bool PumpHalves(int halves, std::vector<uint8_t>* played = nullptr);
    bool IsPlaying();

protected:
    bool OpenOutput() override;
    bool StartOutput() override;
    void CloseOutput() override;

private:
    bool PumpLocked(size_t bytes, std::vector<uint8_t>* played);

    std::mutex lock_; // Pump against CloseOutput: after CloseOutput no pump runs
    bool playing_ = false;
};
