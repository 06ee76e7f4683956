#pragma once
// The segment file (.str) of a camera: its recorded sequences.
// Layout (little-endian): M (int32, record count) at 0, 16 unread bytes, then
// M records of 24 bytes from byte 20: start (int64 ms), end (int64 ms), an
// unread uint32 and a flag (uint32; not 0 marks a flagged recording). Start and
// end are saturated with CTimestamp::FileTimeMs as they are read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/camera_index.h"

struct SegmentRecord {
    static constexpr size_t kSize = 24;
    int64_t start = 0;
    int64_t end = 0;
    uint32_t reserved = 0;
    uint32_t flag = 0;
};

class SegmentFile {
public:
    static constexpr size_t kRecordsOffset = 20;
    // Most records a segment file may hold: every recorded sequence holds at
    // least one index entry, so more records than the largest accepted index
    // has entries do not describe a camera (and a sparse file claiming them
    // would cost gigabytes to read).
    static constexpr uint32_t kMaxRecords =
        static_cast<uint32_t>(CameraIndex::kMaxIndexBytes / IndexEntry::kSize);

    // Reads every record of the segment file at path (UTF-8). False, with out
    // emptied, when the file is missing or unreadable, M is below 1, or the M
    // records do not fit in the file or are more than kMaxRecords (a damaged
    // file yields no segments).
    static bool Read(const std::string& path, std::vector<SegmentRecord>* out);
    // The same over the file's bytes.
    static bool Parse(const uint8_t* bytes, size_t size, std::vector<SegmentRecord>* out);
};
