/*
 * Manages the two byte buffers of a ring slot, replacing each allocation together with its
 * recorded size so that copies and loops stay inside it.
 */
#include "engine/audio/audio_packet.h"

#include <algorithm>
#include <cstring>

void AudioPacket::Resize(uint32_t n) {
    if (n != size_ || !pcm_) {
        // A request for 0 leaves a null buffer, so Read then delivers n zero bytes instead of a
        // count of 0.
        pcm_.reset(n ? new uint8_t[n] : nullptr);
        size_ = n;
    }
    if (pcm_)
        std::memset(pcm_.get(), 0, size_);
}

void AudioPacket::ResizeRaw(uint32_t n) {
    if (n != rawCapacity_ || !raw_) {
        raw_.reset(n ? new uint8_t[n] : nullptr);
        rawCapacity_ = n;
    }
}

void AudioPacket::SwapRawNibbles() {
    for (uint32_t i = 0; raw_ && i < rawCapacity_; ++i) {
        raw_[i] = static_cast<uint8_t>((raw_[i] << 4) | (raw_[i] >> 4));
    }
}

uint32_t AudioPacket::Read(uint8_t* dst, uint32_t n) const {
    if (!pcm_) {
        std::memset(dst, 0, n);
        return n;
    }
    const uint32_t count = std::min(size_, n);
    std::memcpy(dst, pcm_.get(), count);
    return count;
}

void AudioPacket::Clear() {
    pcm_.reset();
    raw_.reset();
    size_ = 0;
    rawCapacity_ = 0;
}
