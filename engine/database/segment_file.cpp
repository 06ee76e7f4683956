#include "engine/database/segment_file.h"

#include <cstring>

#include "engine/database/plain_file_reader.h"

namespace {

template <typename T> T ReadLe(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<T>(v);
}

} // namespace

bool SegmentFile::Parse(const uint8_t* bytes, size_t size, std::vector<SegmentRecord>* out) {
    out->clear();
    if (!bytes || size < 4)
        return false;
    int32_t count = ReadLe<int32_t>(bytes);
    if (count < 1)
        return false;
    // Every announced record must lie in the file.
    uint64_t need = kRecordsOffset + static_cast<uint64_t>(count) * SegmentRecord::kSize;
    if (need > size)
        return false;
    out->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + kRecordsOffset + SegmentRecord::kSize * static_cast<size_t>(i);
        SegmentRecord r;
        r.start = ReadLe<int64_t>(p);
        r.end = ReadLe<int64_t>(p + 8);
        r.reserved = ReadLe<uint32_t>(p + 16);
        r.flag = ReadLe<uint32_t>(p + 20);
        out->push_back(r);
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
    if (count < 1)
        return false;
    uint64_t need = kRecordsOffset + static_cast<uint64_t>(count) * SegmentRecord::kSize;
    if (need > file.Size())
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(need));
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size())
        return false;
    return Parse(bytes.data(), bytes.size(), out);
}
