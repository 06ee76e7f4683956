/*
 * Plays a sound buffer by hand: StartOutput and CloseOutput switch playing_, and each pump renders
 * into a temporary vector while that flag is set. Because lock_ is held through Render,
 * CloseOutput waits for a running pump to finish.
 */
#include "platform/sound/pumped_sound_buffer.h"

PumpedSoundBuffer::~PumpedSoundBuffer() { CloseOutput(); }

bool PumpedSoundBuffer::OpenOutput() { return true; }

bool PumpedSoundBuffer::StartOutput() {
    std::lock_guard lock(lock_);
    playing_ = true;
    return true;
}

void PumpedSoundBuffer::CloseOutput() {
    std::lock_guard lock(lock_);
    playing_ = false;
}

bool PumpedSoundBuffer::IsPlaying() {
    std::lock_guard lock(lock_);
    return playing_;
}

bool PumpedSoundBuffer::Pump(size_t bytes, std::vector<uint8_t>* played) {
    std::lock_guard lock(lock_);
    return PumpLocked(bytes, played);
}

// Under lock_. The buffer's format and halves are set before StartOutput takes the lock, so they
// are visible once playing_ is seen set.
bool PumpedSoundBuffer::PumpLocked(size_t bytes, std::vector<uint8_t>* played) {
    if (!playing_)
        return false;
    const size_t frame = static_cast<size_t>(Format().FrameBytes());
    // With 4-byte frames, a request for 10 bytes renders 8.
    bytes -= bytes % frame;
    std::vector<uint8_t> out(bytes);
    Render(out.data(), bytes);
    if (played)
        played->insert(played->end(), out.begin(), out.end());
    return true;
}

// Calls PumpLocked rather than Pump, because lock_ is not recursive and is already held here.
bool PumpedSoundBuffer::PumpHalves(int halves, std::vector<uint8_t>* played) {
    std::lock_guard lock(lock_);
    if (!playing_)
        return false;
    return PumpLocked(static_cast<size_t>(HalfBytes()) * static_cast<size_t>(halves), played);
}
