#pragma once
// One record of a camera index's entry table: 36 packed little-endian bytes.
#include <cstddef>
#include <cstdint>

struct IndexEntry {
    static constexpr size_t kSize = 36;

    // Recorded start and end, ms since 1970 UTC; Parse saturates them with CTimestamp::FileTimeMs.
    int64_t start = 0;
    int64_t end = 0;
    uint32_t frameType = 0;     // FrameType of the payload
    int32_t motionLevel = 0;    // handed on as frame metadata "MotionLevel"
    int32_t isPrebuffer = 0;    // handed on as frame metadata "IsPrebuffer"
    uint32_t payloadOffset = 0; // low 32 bits of the payload's position in the .bin file
    uint32_t payloadSize = 0;   // bytes; 0: the entry has no payload

    // Decodes the 36 bytes at p.
    static IndexEntry Parse(const uint8_t* p);
    // Encodes into the 36 bytes at p.
    void Serialize(uint8_t* p) const;
};
