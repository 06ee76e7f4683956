#pragma once
// Writes one camera database of an export: the index (.idx), the payload file (.bin), the segment file
// (.str) and the sound (.wav), laid out as the installation's exports are (little-endian, packed):
//
//   .idx header: magic "Vistrana" (version 1) or "Vistran2".."Vistran5" at 0 and a 0 at 8; camera name
//   (1024 bytes, UTF-8, NUL-terminated within the field) at 2057; payload-encrypted byte at 3081; N, the
//   number of the last entry, int32 at 3090. Versions 2-5: mask kind int32 at 3094, second-mask flag int32
//   at 3098, two 8192-byte mask texts at 3102 and 11294. Versions 3-5: database name (256 bytes) at 20028.
//   The entry table starts at 3094 / 19486 / 20284 / 20288 / 20800 for versions 1 to 5.
//   Entry (36 bytes): start int64, end int64, frame type uint32, motion level int32, prebuffer int32,
//   payload offset uint32 (low 32 bits of the position), payload size uint32.
//   .str: record count int32 at 0, 16 unused bytes, then 24-byte records: start int64, end int64,
//   uint32 unused, flag uint32.
//   .wav: canonical 44-byte PCM header, then the samples.
#include "tools/make-export/make_export.h"
#include "tools/make-export/payload_encoder.h"

#include <cstdint>
#include <vector>

namespace make_export {

struct IndexLayout {
    static constexpr int kNameOffset = 2057;
    static constexpr int kNameSize = 1024;
    static constexpr int kPayloadEncryptedOffset = 3081;
    static constexpr int kLastEntryOffset = 3090;
    static constexpr int kMaskKindOffset = 3094;
    static constexpr int kSecondMaskFlagOffset = 3098;
    static constexpr int kFirstMaskOffset = 3102;
    static constexpr int kSecondMaskOffset = 11294;
    static constexpr int kMaskSize = 8192;
    static constexpr int kDatabaseNameOffset = 20028;
    static constexpr int kDatabaseNameSize = 256;
    static constexpr int kEntrySize = 36;
    static constexpr int kSegmentHeaderSize = 20;
    static constexpr int kSegmentRecordSize = 24;
    // Entry table offset (= header size) of index versions 1 to 5.
    static uint32_t TableOffset(int version);
    static const char* Magic(int version);
};

class CameraDatabaseWriter {
public:
    // Writes camera `index` of `options` (its payloads already encoded) and describes what it wrote.
    static ManifestCamera Write(const ExportOptions& options, int index,
                                const std::vector<EncodedGroup>& groups);

    // The entry counts of the camera's sequences (see CameraOptions::gapsMs); throws on bad options.
    static std::vector<int> SequenceLengths(const CameraOptions& camera);
};

} // namespace make_export
