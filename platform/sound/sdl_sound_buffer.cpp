#include "platform/sound/sdl_sound_buffer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// SDL's subsystem and device set-up calls are not thread-safe; every one of them runs under
// this lock. The audio callback never takes it.
std::mutex& SdlLock() {
    static std::mutex lock;
    return lock;
}

// SDL keeps per-thread data (its error text) for every thread that calls it; threads of ours
// that call SDL are not SDL's own, so that data is released after each call here.
struct ThreadDataRelease {
    ~ThreadDataRelease() { SDL_TLSCleanup(); }
};

// Device buffer: the largest power of two of sample frames not above a quarter of a half, so that
// the device asks for several pieces per half and the latency stays well below one half.
Uint16 DeviceSamples(int framesPerHalf) {
    int samples = 64;
    while (samples * 2 <= framesPerHalf / 4 && samples < 4096)
        samples *= 2;
    return static_cast<Uint16>(samples);
}

} // namespace

SdlSoundBuffer::~SdlSoundBuffer() { CloseOutput(); }

bool SdlSoundBuffer::OpenOutput() {
    std::lock_guard lock(SdlLock());
    ThreadDataRelease release;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    subsystem_ = true;

    const SoundFormat& format = Format();
    SDL_AudioSpec want{};
    want.freq = format.samplesPerSecond;
    want.channels = static_cast<Uint8>(format.channels);
    switch (format.bitsPerSample) {
    case 8:
        want.format = AUDIO_U8;
        break;
    case 16:
        want.format = AUDIO_S16LSB;
        break;
    default:
        want.format = AUDIO_S32LSB;
        break; // 24 (widened) and 32
    }
    want.samples = DeviceSamples(HalfBytes() / format.FrameBytes());
    want.callback = &SdlSoundBuffer::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0)
        return false;
    if (format.bitsPerSample == 24) {
        scratch_.resize(static_cast<size_t>(have.samples) * format.channels * 3);
    }
    return true;
}

bool SdlSoundBuffer::StartOutput() {
    std::lock_guard lock(SdlLock());
    ThreadDataRelease release;
    if (device_ == 0)
        return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSoundBuffer::CloseOutput() {
    std::lock_guard lock(SdlLock());
    ThreadDataRelease release;
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_); // waits for the audio thread to leave the callback
        device_ = 0;
    }
    if (subsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
    }
}

void SdlSoundBuffer::Callback(void* self, uint8_t* stream, int len) {
    static_cast<SdlSoundBuffer*>(self)->Pull(stream, len);
}

void SdlSoundBuffer::Pull(uint8_t* stream, int len) {
    const SoundFormat& format = Format();
    if (format.bitsPerSample != 24) {
        // The device's frame equals the buffer's frame; SDL asks for whole frames.
        Render(stream, static_cast<size_t>(len) - static_cast<size_t>(len) % format.FrameBytes());
        return;
    }
    // Widen 24-bit samples to the top of 32-bit ones, piece by piece through the scratch buffer.
    const size_t outFrame = static_cast<size_t>(format.channels) * 4;
    size_t frames = static_cast<size_t>(len) / outFrame;
    const size_t maxFrames = scratch_.size() / (static_cast<size_t>(format.channels) * 3);
    while (frames > 0 && maxFrames > 0) {
        const size_t n = std::min(frames, maxFrames);
        const size_t samples = n * static_cast<size_t>(format.channels);
        Render(scratch_.data(), samples * 3);
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t* s = scratch_.data() + i * 3;
            const uint32_t v = (static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16) |
                               (static_cast<uint32_t>(s[2]) << 24);
            std::memcpy(stream, &v, 4);
            stream += 4;
        }
        frames -= n;
    }
}
