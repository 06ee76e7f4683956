/*
 * Reads and skips advance one shared bit position under one sticky failure flag, which ReadUE
 * tests after each ReadBits call because a returned 0 may be genuine data.
 */
#include "engine/decode/bit_reader.h"

uint32_t BitReader::ReadBits(int n) {
    if (n <= 0)
        return 0;
    if (failed_ || n > 32 || static_cast<size_t>(n) > length_ * 8 - bitPos_) {
        failed_ = true;
        return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t byte = data_[bitPos_ >> 3];
        value = (value << 1) | ((byte >> (7 - (bitPos_ & 7))) & 1u);
        ++bitPos_;
    }
    return value;
}

void BitReader::SkipBits(size_t n) {
    // Comparing n with the bits left avoids the wrap that bitPos_ + n could suffer for a huge n.
    if (failed_ || n > length_ * 8 - bitPos_) {
        failed_ = true;
        return;
    }
    bitPos_ += n;
}

uint32_t BitReader::ReadUE() {
    int zeros = 0;
    for (;;) {
        const uint32_t bit = ReadBits(1);
        if (failed_)
            return 0;
        if (bit)
            break;
        if (++zeros > 31) {
            failed_ = true;
            return 0;
        }
    }
    if (zeros == 0)
        return 0;
    // For bits 00101, zeros is 2 and tail is 1, giving 3 + 1 = 4.
    const uint32_t tail = ReadBits(zeros);
    if (failed_)
        return 0;
    // zeros <= 31, so 2^zeros - 1 + tail fits in 32 bits.
    return ((1u << zeros) - 1u) + tail;
}
