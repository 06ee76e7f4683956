/*
 * Converts an index entry between its 36-byte record and the struct, with each field at a fixed
 * offset. ReadLe and WriteLe handle numbers byte by byte, so the result does not depend on the
 * machine's byte order.
 */
#include "engine/database/index_entry.h"

#include "engine/util/timestamp.h"

namespace {

// Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
uint64_t ReadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void WriteLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

} // namespace

IndexEntry IndexEntry::Parse(const uint8_t* p) {
    IndexEntry e;
    e.start = CTimestamp::FileTimeMs(static_cast<int64_t>(ReadLe(p, 8)));
    e.end = CTimestamp::FileTimeMs(static_cast<int64_t>(ReadLe(p + 8, 8)));
    e.frameType = static_cast<uint32_t>(ReadLe(p + 16, 4));
    // Cut to 32 bits first, then made signed, so FF FF FF FF reads as -1.
    e.motionLevel = static_cast<int32_t>(static_cast<uint32_t>(ReadLe(p + 20, 4)));
    e.isPrebuffer = static_cast<int32_t>(static_cast<uint32_t>(ReadLe(p + 24, 4)));
    e.payloadOffset = static_cast<uint32_t>(ReadLe(p + 28, 4));
    e.payloadSize = static_cast<uint32_t>(ReadLe(p + 32, 4));
    return e;
}

void IndexEntry::Serialize(uint8_t* p) const {
    WriteLe(p, static_cast<uint64_t>(start), 8);
    WriteLe(p + 8, static_cast<uint64_t>(end), 8);
    WriteLe(p + 16, frameType, 4);
    WriteLe(p + 20, static_cast<uint32_t>(motionLevel), 4);
    WriteLe(p + 24, static_cast<uint32_t>(isPrebuffer), 4);
    WriteLe(p + 28, payloadOffset, 4);
    WriteLe(p + 32, payloadSize, 4);
}
