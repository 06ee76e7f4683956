/*
 * Turns the bytes of a segment file into SegmentRecord values, from memory in Parse and from disk
 * in Read. Both check the announced count against kMaxRecords and the real size before they
 * reserve memory, then pass each 24-byte record through RecordAt. Read fills its output in blocks
 * and empties it again on a short read.
 */
#include "engine/database/segment_file.h"

#include <algorithm>
#include <cstring>

#include "engine/database/plain_file_reader.h"
#include "engine/util/timestamp.h"

namespace {

// Builds the value from the highest byte down, so neither the host's byte order nor the alignment
// of p matters: 2C 01 00 00 gives 300.
template <typename T> T ReadLe(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<T>(v);
}

SegmentRecord RecordAt(const uint8_t* p) {
    SegmentRecord r;
    r.start = CTimestamp::FileTimeMs(ReadLe<int64_t>(p));
    r.end = CTimestamp::FileTimeMs(ReadLe<int64_t>(p + 8));
    r.reserved = ReadLe<uint32_t>(p + 16);
    r.flag = ReadLe<uint32_t>(p + 20);
    return r;
}

} // namespace

bool SegmentFile::Parse(const uint8_t* bytes, size_t size, std::vector<SegmentRecord>* out) {
    out->clear();
    if (!bytes || size < 4)
        return false;
    int32_t count = ReadLe<int32_t>(bytes);
    if (count < 1 || static_cast<uint32_t>(count) > kMaxRecords)
        return false;
    // Every announced record must lie in the file.
    uint64_t need = kRecordsOffset + static_cast<uint64_t>(count) * SegmentRecord::kSize;
    // Three records need 20 + 3 x 24 = 92 bytes; the sum is 64-bit, so no int32 count can overflow
    // it.
    if (need > size)
        return false;
    out->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        out->push_back(RecordAt(bytes + kRecordsOffset + SegmentRecord::kSize * static_cast<size_t>(i)));
    }
    return true;
}

bool SegmentFile::Read(const std::string& path, std::vector<SegmentRecord>* out) {
    out->clear();
    PlainFileReader file;
    if (!file.Open(path) || file.Size() < 4)
        return false;
    uint8_t head[4];
    if (file.ReadAt(0, head, 4) != 4)
        return false;
    int32_t count = ReadLe<int32_t>(head);
    if (count < 1 || static_cast<uint32_t>(count) > kMaxRecords)
        return false;
    uint64_t need = kRecordsOffset + static_cast<uint64_t>(count) * SegmentRecord::kSize;
    if (need > file.Size())
        return false;
    // Records are read in steps straight into out, so the file's bytes are
    // never held in memory beside the records.
    constexpr size_t kStepRecords = 64 * 1024;
    std::vector<uint8_t> step(kStepRecords * SegmentRecord::kSize);
    out->reserve(static_cast<size_t>(count));
    for (uint64_t done = 0; done < static_cast<uint64_t>(count);) {
        // 100000 records take two steps, of 65536 and then 34464.
        size_t n = static_cast<size_t>(std::min<uint64_t>(kStepRecords, static_cast<uint64_t>(count) - done));
        size_t bytes = n * SegmentRecord::kSize;
        // The size was checked at opening, but the file can shrink afterwards; a partial list is
        // dropped, not returned.
        if (file.ReadAt(kRecordsOffset + done * SegmentRecord::kSize, step.data(), bytes) != bytes) {
            out->clear();
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            out->push_back(RecordAt(step.data() + SegmentRecord::kSize * i));
        done += n;
    }
    return true;
}
