#pragma once
// BitReader: most-significant-bit-first reader over a byte buffer, used by the bitstream
// scanners to look at slice and picture headers.
//
// Contract: every read is bounded by the buffer's length. A read that would pass the end
// marks the reader as failed (Failed() stays true from then on) and yields 0; it never
// touches a byte at or beyond data + length. No emulation-prevention bytes are removed
// (the scanners only read the first few header fields, before any 00 00 03 can occur in
// practice).
#include <cstddef>
#include <cstdint>

class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    // Reads n bits (0..32) as an unsigned number; 0 and Failed() when fewer bits remain.
    uint32_t ReadBits(int n);
    // Skips n bits; fails like ReadBits when fewer remain.
    void SkipBits(size_t n);
    // Exp-Golomb ue(v): n leading zero bits, a 1 bit, then n bits; value 2^n - 1 + those bits.
    // More than 31 leading zeros, or the end of the buffer, fail (result 0, Failed()).
    uint32_t ReadUE();

    bool Failed() const { return failed_; }
    // Bits consumed so far.
    size_t BitPosition() const { return bitPos_; }
    size_t BitsLeft() const { return failed_ ? 0 : length_ * 8 - bitPos_; }

private:
    const uint8_t* data_;
    size_t length_;
    size_t bitPos_ = 0;
    bool failed_ = false;
};

// The free forms the scanners use.
inline uint32_t ReadBits(BitReader& reader, int n) { return reader.ReadBits(n); }
inline uint32_t ReadUE(BitReader& reader) { return reader.ReadUE(); }
