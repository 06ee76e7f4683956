#pragma once
// Addressing of payload files of 4 GiB and more. Entries store only the low
// 32 bits of a payload's position; the file size's high word H is the number
// of 4 GiB boundaries, and a boundary lies before every entry whose offset is
// smaller than the one before it. The table keeps, per boundary, the number
// of the entry just before it; an entry's segment (the high 32 bits of its
// position) is the number of table values below its number.
//
// Entries without payload (size 0) address nothing and are not examined. An
// index whose offsets fall back more often than H does not describe its
// payload file: only H values are stored, and every entry from the first
// surplus fall-back on is marked unaddressable (its payload reads as empty)
// rather than being read from a wrong position.
#include <cstdint>
#include <vector>

#include "engine/database/camera_index.h"

class PayloadWrapTable {
public:
    // Builds the table for index over a payload file of payloadSize bytes.
    void Build(const CameraIndex& index, uint64_t payloadSize);
    void Clear();

    // Segment of entry k (0 when the file is below 4 GiB).
    uint32_t SegmentOf(uint32_t k) const;
    // False for entries whose position the table cannot tell.
    bool IsAddressable(uint32_t k) const { return k < firstUnaddressable_; }
    // Byte position of entry k's payload: segment x 2^32 + offset.
    uint64_t PositionOf(uint32_t k, uint32_t offset) const;
    const std::vector<uint32_t>& Values() const { return values_; }

private:
    std::vector<uint32_t> values_;
    uint32_t firstUnaddressable_ = UINT32_MAX;
};
