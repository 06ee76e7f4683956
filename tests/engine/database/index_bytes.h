/*
 * Lays out a camera index file in memory: header fields at literal offsets, then a table of
 * 36-byte entries whose start depends on the version. Build sizes the buffer once and zero-fills
 * it, so Put and PutText only overwrite bytes in place and anything not written stays zero.
 * Contiguous supplies a simple entry list to pass to Build.
 */
#pragma once
// Byte-level camera index files for the reader tests, laid out from the file
// format's tables with literal offsets (not the reader's constants).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace indexbytes {

struct RawEntry {
    int64_t start = 0, end = 0;
    uint32_t type = 3;
    int32_t motion = 0, prebuffer = 0;
    uint32_t offset = 0, size = 0;
};

struct Header {
    int version = 5;
    std::string cameraName = "Cam";
    uint8_t payloadEncrypted = 0;
    int32_t maskKind = 0, secondMaskFlag = 0;
    std::string mask1, mask2, databaseName;
    bool overrideN = false;
    int32_t n = 0;
};

inline size_t TableOffsetOf(int version) {
    switch (version) {
    case 1:
        return 3094;
    case 2:
        return 19486;
    case 3:
        return 20284;
    case 4:
        return 20288;
    default:
        return 20800;
    }
}

// Stores the low byte first: 0x0102 over 4 bytes becomes 02 01 00 00. The range must already lie
// inside b.
inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        b[at + i] = static_cast<uint8_t>(v);
}

// Text longer than the field is cut, and text that fills it gets no terminating zero.
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t field) {
    std::memcpy(b.data() + at, s.data(), std::min(s.size(), field));
}

// The version must be 1 to 5, because it indexes the magic strings directly.
inline std::vector<uint8_t> Build(const Header& h, const std::vector<RawEntry>& entries) {
    size_t table = TableOffsetOf(h.version);
    std::vector<uint8_t> b(table + 36 * entries.size(), 0);
    const char* magic[] = {"", "Vistrana", "Vistran2", "Vistran3", "Vistran4", "Vistran5"};
    std::memcpy(b.data(), magic[h.version], 8);
    PutText(b, 2057, h.cameraName, 1024);
    b[3081] = h.payloadEncrypted;
    // The stored number is the last entry's index, so 3 entries give 2 and an empty list gives -1.
    // With overrideN it can disagree with the table.
    Put(b, 3090, static_cast<uint32_t>(h.overrideN ? h.n : static_cast<int32_t>(entries.size()) - 1), 4);
    // In version 1 the table itself starts at 3094, so these fields would overlap it.
    if (h.version >= 2) {
        Put(b, 3094, static_cast<uint32_t>(h.maskKind), 4);
        Put(b, 3098, static_cast<uint32_t>(h.secondMaskFlag), 4);
        PutText(b, 3102, h.mask1, 8192);
        PutText(b, 11294, h.mask2, 8192);
    }
    if (h.version >= 3)
        PutText(b, 20028, h.databaseName, 256);
    for (size_t k = 0; k < entries.size(); ++k) {
        size_t at = table + 36 * k;
        const RawEntry& e = entries[k];
        Put(b, at, static_cast<uint64_t>(e.start), 8);
        Put(b, at + 8, static_cast<uint64_t>(e.end), 8);
        Put(b, at + 16, e.type, 4);
        Put(b, at + 20, static_cast<uint32_t>(e.motion), 4);
        Put(b, at + 24, static_cast<uint32_t>(e.prebuffer), 4);
        Put(b, at + 28, e.offset, 4);
        Put(b, at + 32, e.size, 4);
    }
    return b;
}

// Entries of `count` pictures of `span` ms each, back to back from `start`,
// payloads of `size` bytes back to back from offset 0.
inline std::vector<RawEntry> Contiguous(int count, int64_t start = 1000, int64_t span = 100,
                                        uint32_t size = 10) {
    std::vector<RawEntry> v;
    for (int i = 0; i < count; ++i) {
        RawEntry e;
        e.start = start + span * i;
        e.end = e.start + span;
        e.offset = size * static_cast<uint32_t>(i);
        e.size = size;
        v.push_back(e);
    }
    return v;
}

} // namespace indexbytes
