/*
 * Loads a camera's index file into memory and decodes its fixed-size entries on request. Both Load
 * overloads reset the object first, so a failed load does not keep the former index. CheckHeader
 * then derives from the version and the last entry number how many bytes are needed, only those
 * are copied into bytes_, and Parse picks the header fields out of them. GetEntry later reads
 * straight from that buffer.
 */
#include "engine/database/camera_index.h"

#include <algorithm>
#include <cstring>

#include "engine/util/text_utils.h"

namespace {

struct MagicVersion {
    const char* magic;
    int version;
    size_t tableOffset;
};

// Each version has its own header length, and the entry table starts right after it. The largest
// offset here must not exceed kLargestHeader in Load, which sizes the header buffer.
constexpr MagicVersion kVersions[] = {
    {"Vistrana", 1, 3094},  {"Vistran2", 2, 19486}, {"Vistran3", 3, 20284},
    {"Vistran4", 4, 20288}, {"Vistran5", 5, 20800},
};

// Puts the value together from little-endian bytes, so neither the alignment of p nor the byte
// order of the host matters.
int32_t ReadInt32(const uint8_t* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

// Checks the header at bytes (n of the file's size bytes available, n at
// least min(size, largest table offset)) and works out how many bytes of the
// file the index occupies.
CameraIndex::LoadResult CheckHeader(const uint8_t* bytes, size_t n, uint64_t size, int* version,
                                    uint64_t* need) {
    *version = CameraIndex::VersionOfMagic(bytes, n);
    if (*version == 0)
        return CameraIndex::LoadResult::NotAnIndex;
    uint64_t tableOffset = CameraIndex::TableOffset(*version);
    // The header of the version, with N, must lie in the file.
    if (size < tableOffset || n < CameraIndex::kLastEntryOffset + 4)
        return CameraIndex::LoadResult::Damaged;
    // This is the number of the last entry, not a count: with 9, version 1 needs 3094 bytes plus
    // 10 entries.
    int32_t last = ReadInt32(bytes + CameraIndex::kLastEntryOffset);
    if (last == 0)
        return CameraIndex::LoadResult::Empty;
    // Must precede the sum below: -1 would wrap to 0 entries there and pass as a valid index.
    if (last < 0)
        return CameraIndex::LoadResult::Damaged;
    *need = tableOffset + IndexEntry::kSize * (static_cast<uint64_t>(last) + 1);
    // Bounds the allocation in Load by the real file size and by a fixed limit, whatever entry
    // number the header claims.
    if (*need > size || *need > CameraIndex::kMaxIndexBytes)
        return CameraIndex::LoadResult::Damaged;
    return CameraIndex::LoadResult::Ok;
}

} // namespace

int CameraIndex::VersionOfMagic(const uint8_t* bytes, size_t n) {
    // The byte after the magic must be 0, so a longer text that merely begins with a known magic
    // is not accepted.
    if (!bytes || n < kMagicSize + 1 || bytes[kMagicSize] != 0)
        return 0;
    for (const auto& v : kVersions) {
        if (std::memcmp(bytes, v.magic, kMagicSize) == 0)
            return v.version;
    }
    return 0;
}

size_t CameraIndex::TableOffset(int version) {
    for (const auto& v : kVersions) {
        if (v.version == version)
            return v.tableOffset;
    }
    return 0;
}

CameraIndex::LoadResult CameraIndex::Load(RandomAccessFile& file) {
    *this = CameraIndex();
    uint64_t size = file.Size();
    constexpr size_t kLargestHeader = 20800;
    uint8_t header[kLargestHeader];
    // A file shorter than the largest header is read only to its end. CheckHeader then decides
    // whether that is enough for its version.
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, kLargestHeader));
    if (file.ReadAt(0, header, want) != want)
        return LoadResult::ReadError;
    int version = 0;
    uint64_t need = 0;
    LoadResult result = CheckHeader(header, want, size, &version, &need);
    if (result != LoadResult::Ok)
        return result;
    // Filled locally and moved into bytes_ only when complete, so a read error midway leaves the
    // object reset.
    PageBuffer bytes;
    if (!bytes.Allocate(static_cast<size_t>(need)))
        return LoadResult::ReadError;
    // Read in steps, so that a damaged or slow device is not asked for one
    // request of many MiB.
    constexpr size_t kStep = 4u << 20;
    for (size_t done = 0; done < bytes.size();) {
        // 10 MiB are read as 4, 4 and 2 MiB.
        size_t step = std::min(kStep, bytes.size() - done);
        if (file.ReadAt(done, bytes.data() + done, step) != step)
            return LoadResult::ReadError;
        done += step;
    }
    bytes_ = std::move(bytes);
    return Parse();
}

CameraIndex::LoadResult CameraIndex::Load(const std::vector<uint8_t>& bytes) {
    *this = CameraIndex();
    int version = 0;
    uint64_t need = 0;
    // The whole file is already in memory here, so the available bytes and the file size are the
    // same number.
    LoadResult result = CheckHeader(bytes.data(), bytes.size(), bytes.size(), &version, &need);
    if (result != LoadResult::Ok)
        return result;
    if (!bytes_.Allocate(static_cast<size_t>(need)))
        return LoadResult::ReadError;
    std::memcpy(bytes_.data(), bytes.data(), bytes_.size());
    return Parse();
}

// Checks nothing itself: it relies on CheckHeader having accepted the version and on bytes_
// holding the full header and table.
CameraIndex::LoadResult CameraIndex::Parse() {
    const uint8_t* h = bytes_.data();
    version_ = VersionOfMagic(h, bytes_.size());
    tableOffset_ = TableOffset(version_);
    lastEntry_ = ReadInt32(h + kLastEntryOffset);
    cameraName_ = FieldText(h + kCameraNameOffset, kCameraNameSize);
    payloadEncrypted_ = h[kPayloadEncryptedOffset] != 0;
    // For version 1 the mask members keep their defaults.
    if (version_ >= 2) {
        maskKind_ = ReadInt32(h + kMaskKindOffset);
        secondMaskFlag_ = ReadInt32(h + kSecondMaskFlagOffset);
        firstMaskText_ = FieldText(h + kFirstMaskTextOffset, kMaskTextSize);
        secondMaskText_ = FieldText(h + kSecondMaskTextOffset, kMaskTextSize);
    }
    // Read for version 3 alone. The later versions leave the name at its default too.
    if (version_ == 3)
        databaseName_ = FieldText(h + kDatabaseNameOffset, kDatabaseNameSize);
    return LoadResult::Ok;
}

IndexEntry CameraIndex::GetEntry(uint32_t k) const {
    // lastEntry_ is itself a valid number, hence ">" and not ">=". Anything beyond it yields a
    // default entry, so GetStart and GetEnd return that entry's values and report no error.
    if (!IsLoaded() || k > static_cast<uint32_t>(lastEntry_))
        return IndexEntry();
    return IndexEntry::Parse(bytes_.data() + tableOffset_ + IndexEntry::kSize * static_cast<size_t>(k));
}

int64_t CameraIndex::GetStart(uint32_t k) const { return GetEntry(k).start; }

int64_t CameraIndex::GetEnd(uint32_t k) const { return GetEntry(k).end; }

std::wstring CameraIndex::FieldText(const uint8_t* field, size_t size) {
    // A text may fill its field with no terminating 0, so the search stops at the field's size and
    // then takes all of it.
    const void* nul = std::memchr(field, 0, size);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
    return WideFromUtf8(std::string(reinterpret_cast<const char*>(field), length));
}
