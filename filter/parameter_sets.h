#pragma once
// The parameter sets an H.264 or H.265 stream has sent (SPS and PPS, and H.265's VPS), so that a
// fresh decoding context can be given them: many sources send them once, ahead of the first key
// picture, and a key picture after a discontinuity or a seek needs them all the same.
//
// Each set is kept by its kind and id, the last one sent winning, as in the decoder itself; units
// whose id cannot be read (damage) are not kept, so they cannot push out a good set.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class ParameterSets {
public:
    // Keeps nothing for codecs without parameter sets.
    explicit ParameterSets(int codecId);

    bool Kept() const { return !sets_.empty(); }
    // Takes every parameter set among the Annex B units of `data`.
    void Scan(const uint8_t* data, size_t size);
    // Every set kept, as Annex B units in the order a decoder needs them (VPS, SPS, PPS).
    std::vector<uint8_t> Units() const;

private:
    // Kind (0 VPS, 1 SPS, 2 PPS) and id of the unit of `size` bytes after its start code; false
    // when it is no parameter set or its id cannot be read.
    bool Identify(const uint8_t* unit, size_t size, int* kind, int* id) const;

    bool hevc_ = false, h264_ = false;
    std::map<std::pair<int, int>, std::vector<uint8_t>> sets_; // the unit without its start code
};
