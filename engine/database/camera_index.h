#pragma once
// The index file (.idx) of one exported camera, held in memory: the header
// and the entry table, validated against the file before anything is used.
//
// Layout (little-endian, packed): magic of 8 characters and a 0 byte at 0;
// camera name (UTF-8, 1024 bytes) at 2057; payload-encrypted byte at 3081;
// N (int32, the number of the last entry; N + 1 entries) at 3090; from
// version 2 on the mask kind (3094), second-mask flag (3098) and two mask
// texts of 8192 bytes (3102, 11294); version 3 the database name (256 bytes)
// at 20028. The magic selects the version and where the entry table begins:
//   "Vistrana" 1: 3094   "Vistran2" 2: 19486   "Vistran3" 3: 20284
//   "Vistran4" 4: 20288  "Vistran5" 5: 20800
// Entry k (IndexEntry, 36 bytes) lies at table offset + 36 x k.
//
// Only the header and the N + 1 entries are read and kept; a file shorter
// than that, or an N below 1, is refused. Texts that are not valid UTF-8 read
// as empty. Immutable after Load; may then be read from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/index_entry.h"
#include "engine/database/page_buffer.h"
#include "engine/database/random_access_file.h"

class CameraIndex {
public:
    static constexpr size_t kMagicSize = 8;
    static constexpr size_t kCameraNameOffset = 2057;
    static constexpr size_t kCameraNameSize = 1024;
    static constexpr size_t kPayloadEncryptedOffset = 3081;
    static constexpr size_t kLastEntryOffset = 3090;
    static constexpr size_t kMaskKindOffset = 3094;
    static constexpr size_t kSecondMaskFlagOffset = 3098;
    static constexpr size_t kFirstMaskTextOffset = 3102;
    static constexpr size_t kSecondMaskTextOffset = 11294;
    static constexpr size_t kMaskTextSize = 8192;
    static constexpr size_t kDatabaseNameOffset = 20028;
    static constexpr size_t kDatabaseNameSize = 256;
    // Largest index accepted (header and table): about 59 million entries.
    static constexpr uint64_t kMaxIndexBytes = 2ull * 1024 * 1024 * 1024;

    enum class LoadResult {
        Ok,
        NotAnIndex, // no valid magic (or shorter than one): not an index, or a wrong password
        Empty,      // N = 0: the index is unusable
        Damaged,    // N negative, or the header or entry table does not fit in the file
        ReadError,  // the file could not be read
    };

    // Version 1 to 5 for a valid magic at bytes[0..8] with bytes[8] = 0; 0 otherwise.
    static int VersionOfMagic(const uint8_t* bytes, size_t n);
    // Byte offset of the entry table of a version; 0 for an unknown version.
    static size_t TableOffset(int version);

    // Reads and validates the index from file (plain, or decrypted on the fly).
    LoadResult Load(RandomAccessFile& file);
    // The same over bytes already in memory (the whole file).
    LoadResult Load(const std::vector<uint8_t>& bytes);
    bool IsLoaded() const { return version_ != 0; }

    int GetVersion() const { return version_; }
    // N: number of the last entry (at least 1 once loaded).
    int32_t GetLastEntry() const { return lastEntry_; }
    uint32_t GetEntryCount() const { return static_cast<uint32_t>(lastEntry_) + 1; }
    // Entry k, 0 <= k <= N; a zero entry for any other k.
    IndexEntry GetEntry(uint32_t k) const;
    int64_t GetStart(uint32_t k) const;
    int64_t GetEnd(uint32_t k) const;

    const std::wstring& GetCameraName() const { return cameraName_; }
    bool IsPayloadEncrypted() const { return payloadEncrypted_; }
    // Privacy masks (versions 2 to 5; kind 0 and empty texts for version 1).
    int32_t GetMaskKind() const { return maskKind_; }
    int32_t GetSecondMaskFlag() const { return secondMaskFlag_; }
    const std::wstring& GetFirstMaskText() const { return firstMaskText_; }
    const std::wstring& GetSecondMaskText() const { return secondMaskText_; }
    // The database name of a version 3 header; empty for other versions.
    const std::wstring& GetDatabaseName() const { return databaseName_; }

    // The raw header and table bytes kept in memory.
    const uint8_t* GetData() const { return bytes_.data(); }
    size_t GetSize() const { return bytes_.size(); }

    // UTF-8 text of a fixed field, NUL-terminated within it (or ending at the
    // field's end); empty when not valid UTF-8.
    static std::wstring FieldText(const uint8_t* field, size_t size);

private:
    LoadResult Parse();

    PageBuffer bytes_;
    int version_ = 0;
    int32_t lastEntry_ = 0;
    size_t tableOffset_ = 0;
    std::wstring cameraName_;
    bool payloadEncrypted_ = false;
    int32_t maskKind_ = 0;
    int32_t secondMaskFlag_ = 0;
    std::wstring firstMaskText_;
    std::wstring secondMaskText_;
    std::wstring databaseName_;
};
