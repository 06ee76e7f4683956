/*
 * Splits Annex B data into units and keeps the parameter sets among them for later replay. Scan
 * finds the start codes and passes each unit to Identify, which reads just far enough into the
 * payload, through a BitReader, to learn its kind and id; the unit is then stored under that pair.
 * Units joins what is stored into one buffer. Nothing is carried from one Scan call to the next,
 * so a unit has to lie whole within one buffer.
 */
#include "filter/parameter_sets.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// A real parameter set is a few hundred bytes; larger units are damage and are not kept.
constexpr size_t kMaxUnit = 64 * 1024;

// Reads the bits of a unit's payload, skipping the emulation prevention bytes (0x03 after two
// zero bytes). Reading past the end fails.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Gives the bits most significant first and writes `value` only on success. A count of 0
    // succeeds with 0, which Ue needs for the one-bit code; 32 is the most that fits.
    bool Bits(int count, uint32_t* value) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ == 0 && !NextByte())
                return false;
            --bit_;
            v = (v << 1) | ((current_ >> bit_) & 1u);
        }
        *value = v;
        return true;
    }
    // Goes through Bits instead of moving the position, because emulation prevention bytes inside
    // the skipped range must not be counted as payload.
    bool Skip(int count) {
        uint32_t ignored = 0;
        for (; count > 0; count -= 16)
            if (!Bits(count < 16 ? count : 16, &ignored))
                return false;
        return true;
    }
    // Unsigned Exp-Golomb code.
    bool Ue(uint32_t* value) {
        // The bits 00101 have two leading zeros, then the marker, then 01: (1 << 2) - 1 + 1 = 4. A
        // lone 1 gives 0.
        int zeros = 0;
        uint32_t bit = 0;
        for (;;) {
            if (!Bits(1, &bit))
                return false;
            if (bit)
                break;
            // With 31 zeros the largest result is 2^32 - 2, which still fits; a longer run fails.
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!Bits(zeros, &rest))
            return false;
        *value = uint32_t((uint64_t(1) << zeros) - 1 + rest);
        return true;
    }

private:
    bool NextByte() {
        if (at_ >= size_)
            return false;
        uint8_t byte = data_[at_++];
        // The bytes 00 00 03 01 are read as 00 00 01. The zero count restarts at the dropped byte,
        // so the byte after it is taken as payload whatever its value.
        if (zeros_ >= 2 && byte == 3) {
            zeros_ = 0;
            if (at_ >= size_)
                return false;
            byte = data_[at_++];
        }
        zeros_ = byte == 0 ? zeros_ + 1 : 0;
        current_ = byte;
        bit_ = 8;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int zeros_ = 0;
    uint8_t current_ = 0;
    // Unread bits left in current_; at 0 the next read fetches a byte, so the first read does so
    // too.
    int bit_ = 0;
};

// H.265's profile_tier_level with its profile present, for `subLayers` sub-layers beyond the first.
bool SkipProfileTierLevel(BitReader& bits, uint32_t subLayers) {
    if (!bits.Skip(88 + 8)) // general profile, then general_level_idc
        return false;
    uint32_t profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i)
        if (!bits.Bits(1, &profilePresent[i]) || !bits.Bits(1, &levelPresent[i]))
            return false;
    // The flags are padded to eight pairs once there is a sub-layer: with two, 4 flag bits were
    // read and 12 are skipped, 16 in all.
    if (subLayers > 0 && !bits.Skip(int(2 * (8 - subLayers))))
        return false;
    for (uint32_t i = 0; i < subLayers; ++i)
        if ((profilePresent[i] && !bits.Skip(88)) || (levelPresent[i] && !bits.Skip(8)))
            return false;
    return true;
}

} // namespace

ParameterSets::ParameterSets(int codecId)
    : hevc_(codecId == AV_CODEC_ID_HEVC), h264_(codecId == AV_CODEC_ID_H264) {}

// `kind` may already be written when the id turns out unreadable, so both outputs count only when
// the result is true.
bool ParameterSets::Identify(const uint8_t* unit, size_t size, int* kind, int* id) const {
    uint32_t value = 0;
    if (h264_) {
        if (size < 2)
            return false;
        const int type = unit[0] & 0x1F;
        BitReader bits(unit + 1, size - 1);
        if (type == 7) { // profile_idc, constraint flags, level_idc, seq_parameter_set_id
            *kind = 1;
            if (!bits.Skip(24) || !bits.Ue(&value) || value > 31)
                return false;
        } else if (type == 8) { // pic_parameter_set_id
            *kind = 2;
            if (!bits.Ue(&value) || value > 255)
                return false;
        } else {
            return false;
        }
        *id = int(value);
        return true;
    }
    // The H.265 unit header takes two bytes, against one for H.264, and at least one payload byte
    // must follow.
    if (!hevc_ || size < 3)
        return false;
    const int type = (unit[0] >> 1) & 0x3F;
    BitReader bits(unit + 2, size - 2);
    if (type == 32) { // vps_video_parameter_set_id
        *kind = 0;
        if (!bits.Bits(4, &value))
            return false;
    } else if (type == 33) { // vps id, max_sub_layers_minus1, temporal_id_nesting, profile, sps id
        *kind = 1;
        uint32_t subLayers = 0;
        if (!bits.Skip(4) || !bits.Bits(3, &subLayers) || subLayers > 6 || !bits.Skip(1) ||
            !SkipProfileTierLevel(bits, subLayers) || !bits.Ue(&value) || value > 15)
            return false;
    } else if (type == 34) { // pps_pic_parameter_set_id
        *kind = 2;
        if (!bits.Ue(&value) || value > 63)
            return false;
    } else {
        return false;
    }
    *id = int(value);
    return true;
}

void ParameterSets::Scan(const uint8_t* data, size_t size) {
    if ((!h264_ && !hevc_) || !data)
        return;
    // Each unit runs from the byte after its start code (00 00 01) to the next start code, whose
    // leading zero bytes (trailing zeros of the unit) are not the unit's.
    size_t unit = SIZE_MAX;
    for (size_t i = 0; i + 2 < size;) {
        // The search starts two bytes on, so both bytes before a found 01 exist. In 00 00 00 01 67
        // it is found at 3, and the unit starts at 4.
        const void* one = std::memchr(data + i + 2, 1, size - i - 2);
        if (!one)
            break;
        const size_t at = size_t(static_cast<const uint8_t*>(one) - data);
        if (data[at - 1] != 0 || data[at - 2] != 0) {
            // Resumes the search at the byte right after this 01.
            i = at - 1;
            continue;
        }
        if (unit != SIZE_MAX) {
            size_t end = at - 2;
            while (end > unit && data[end - 1] == 0)
                --end;
            int kind = 0, id = 0;
            if (end - unit <= kMaxUnit && Identify(data + unit, end - unit, &kind, &id))
                sets_[{kind, id}].assign(data + unit, data + end);
        }
        unit = at + 1;
        i = at + 1;
    }
    // The last unit has no start code behind it and runs to the end of the data.
    if (unit != SIZE_MAX && unit < size) {
        int kind = 0, id = 0;
        if (size - unit <= kMaxUnit && Identify(data + unit, size - unit, &kind, &id))
            sets_[{kind, id}].assign(data + unit, data + size);
    }
}

std::vector<uint8_t> ParameterSets::Units() const {
    std::vector<uint8_t> out;
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    for (const auto& [key, unit] : sets_) { // ordered by kind, then id
        out.insert(out.end(), kStartCode, kStartCode + sizeof kStartCode);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}
