#pragma once
// One slot of the sound player's packet ring: a run of PCM bytes with the times it covers.
#include <cstdint>
#include <memory>

#include "engine/util/timestamp.h"

class AudioPacket {
public:
    AudioPacket() = default;
    AudioPacket(const AudioPacket&) = delete;
    AudioPacket& operator=(const AudioPacket&) = delete;

    // Gives the PCM buffer n zeroed bytes (reallocated only when n differs from the size).
    void Resize(uint32_t n);
    // Gives the raw buffer n bytes (reallocated only when n differs; contents not zeroed).
    void ResizeRaw(uint32_t n);
    // Swaps the two 4-bit halves of every raw byte (0x1F becomes 0xF1).
    void SwapRawNibbles();
    // Copies min(size, n) PCM bytes to dst and returns the count; with no PCM buffer writes n zero
    // bytes and returns n.
    uint32_t Read(uint8_t* dst, uint32_t n) const;
    // Frees both buffers; both sizes 0.
    void Clear();

    uint8_t* Pcm() { return pcm_.get(); }
    const uint8_t* Pcm() const { return pcm_.get(); }
    uint8_t* Raw() { return raw_.get(); }
    uint32_t Size() const { return size_; }
    uint32_t RawCapacity() const { return rawCapacity_; }

    CTimestamp start; // time of the first sample
    CTimestamp end;   // time just after the last sample

private:
    uint32_t rawCapacity_ = 0;
    uint32_t size_ = 0;
    std::unique_ptr<uint8_t[]> raw_; // not-yet-decoded audio; no producer here fills it
    std::unique_ptr<uint8_t[]> pcm_;
};
