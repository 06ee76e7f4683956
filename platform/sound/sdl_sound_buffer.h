#pragma once
// The looping two-half sound buffer on SDL2's default audio output device.
//
// SDL's audio thread pulls the played bytes from the buffer; the half notifications run on that
// thread. The device is opened in the buffer's own format (24-bit samples are widened to 32-bit
// for SDL, which has no 24-bit format), so what the device plays is exactly the buffer's samples
// with the volume applied. With no usable device (no driver, SDL_AUDIODRIVER naming one that is
// missing) Create() returns false.
#include <cstdint>
#include <vector>

#include "platform/sound/looping_sound_buffer.h"

class SdlSoundBuffer final : public LoopingSoundBuffer {
public:
    SdlSoundBuffer() = default;
    ~SdlSoundBuffer() override;

protected:
    bool OpenOutput() override;
    bool StartOutput() override;
    void CloseOutput() override;

private:
    static void Callback(void* self, uint8_t* stream, int len);
    void Pull(uint8_t* stream, int len);

    uint32_t device_ = 0;
    bool subsystem_ = false;
    std::vector<uint8_t> scratch_; // 24-bit samples before widening
};
