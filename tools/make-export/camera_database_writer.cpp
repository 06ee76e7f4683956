/*
 * Writes one camera of a test export as a group of files sharing a base path: an index, its
 * payload, and optionally a segment list and a WAV sound file. Write first works out times and
 * payload positions in a manifest, then serializes the index and segments from that manifest, so
 * the files and the returned description agree. Requested damage is applied at set stages:
 * garbling and misplaced entries before writing, truncation afterwards on the finished file.
 * Invalid options and failed writes throw std::runtime_error, which can leave files already
 * written in the folder.
 */
#include "tools/make-export/camera_database_writer.h"

#include "tools/make-export/export_cipher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>

namespace make_export {

namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;

// Stores the value low byte first whatever the host's byte order. Widening to 64 bits keeps the
// sign bits, so an int32_t of -1 becomes four 0xFF bytes. The buffer must already reach at +
// sizeof(T); nothing here grows it.
template <typename T> void Put(std::vector<uint8_t>& buffer, size_t at, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        buffer[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// Grows the buffer by the width of T, so the explicit template argument at each call decides the
// field size in the file.
template <typename T> void Append(std::vector<uint8_t>& buffer, T value) {
    buffer.resize(buffer.size() + sizeof(T));
    Put(buffer, buffer.size() - sizeof(T), value);
}

// A UTF-8 text in a fixed field: NUL-terminated when shorter than the field, filling it otherwise.
void PutText(std::vector<uint8_t>& buffer, size_t at, size_t field, const std::string& text,
             const char* what) {
    // A text of exactly the field's size is accepted and leaves no NUL. For shorter texts no
    // terminator is written: it comes from the buffer being zero-filled beforehand. The size
    // counts UTF-8 bytes, not characters.
    if (text.size() > field)
        throw std::runtime_error(std::string(what) + " is longer than its " + std::to_string(field) +
                                 "-byte field");
    std::memcpy(buffer.data() + at, text.data(), text.size());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failure of the final flush show up in the stream state too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A negative size means the file stays as written; 0 empties it.
void Truncate(const std::filesystem::path& path, int64_t size) {
    if (size < 0)
        return;
    std::error_code ec;
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size), ec);
    if (ec)
        throw std::runtime_error("cannot truncate " + path.string() + ": " + ec.message());
}

// Builds a complete WAV file in memory: a 44-byte header, then bytes generated by SoundDataByte
// from their position. The data size also goes out through dataBytes, for the manifest.
std::vector<uint8_t> SoundFile(const SoundOptions& sound, int64_t durationMs, uint64_t& dataBytes) {
    if ((sound.bits != 8 && sound.bits != 16) || (sound.channels != 1 && sound.channels != 2) ||
        sound.rate < 1000 || sound.rate > 192000)
        throw std::runtime_error("sound must be 8 or 16 bits, 1 or 2 channels, 1000 to 192000 Hz");
    const uint32_t blockAlign = uint32_t(sound.channels * sound.bits / 8);
    // Whole sample frames only, rounded down: 1500 ms at 8000 Hz gives 12000 frames, which as
    // 16-bit mono (blockAlign 2) is 24000 bytes.
    const uint64_t frames = uint64_t(durationMs) * uint64_t(sound.rate) / 1000;
    dataBytes = frames * blockAlign;
    if (dataBytes > 0x7FFFFFFFu)
        throw std::runtime_error("sound too long");
    std::vector<uint8_t> w;
    w.reserve(44 + dataBytes);
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 leading bytes: 44 header bytes - 8 = 36, plus the data.
    Append<uint32_t>(w, uint32_t(dataBytes + 36));
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Append<uint32_t>(w, 16);
    Append<uint16_t>(w, 1);
    Append<uint16_t>(w, uint16_t(sound.channels));
    Append<uint32_t>(w, uint32_t(sound.rate));
    Append<uint32_t>(w, uint32_t(sound.rate) * blockAlign);
    Append<uint16_t>(w, uint16_t(blockAlign));
    Append<uint16_t>(w, uint16_t(sound.bits));
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    Append<uint32_t>(w, uint32_t(dataBytes));
    for (uint64_t i = 0; i < dataBytes; ++i)
        w.push_back(SoundDataByte(sound, i));
    return w;
}

} // namespace

uint32_t IndexLayout::TableOffset(int version) {
    static constexpr uint32_t kOffsets[] = {3094, 19486, 20284, 20288, 20800};
    if (version < 1 || version > 5)
        throw std::runtime_error("index version must be 1 to 5");
    return kOffsets[version - 1];
}

const char* IndexLayout::Magic(int version) {
    static const char* const kMagics[] = {"Vistrana", "Vistran2", "Vistran3", "Vistran4", "Vistran5"};
    // Called only for its range check, which throws before the array is indexed with a bad
    // version.
    TableOffset(version);
    return kMagics[version - 1];
}

// Splits the entries into one more sequence than there are gaps, using the explicit counts if
// given and an even split otherwise. Both ways pass the same checks, so a caller can rely on at
// least one entry per sequence and on the sum matching camera.entries.
std::vector<int> CameraDatabaseWriter::SequenceLengths(const CameraOptions& camera) {
    const int sequences = static_cast<int>(camera.gapsMs.size()) + 1;
    std::vector<int> lengths;
    if (!camera.sequenceEntries.empty()) {
        if (static_cast<int>(camera.sequenceEntries.size()) != sequences)
            throw std::runtime_error("sequenceEntries needs one count per sequence (gaps + 1)");
        lengths = camera.sequenceEntries;
    } else {
        // The remainder goes to the first sequences, one entry each: 10 entries with 2 gaps give
        // 4, 3, 3. With fewer entries than sequences some get 0, which the check below rejects.
        for (int s = 0; s < sequences; ++s)
            lengths.push_back(camera.entries / sequences + (s < camera.entries % sequences ? 1 : 0));
    }
    for (int n : lengths)
        if (n < 1)
            throw std::runtime_error("every sequence needs at least one entry");
    if (std::accumulate(lengths.begin(), lengths.end(), 0) != camera.entries)
        throw std::runtime_error("sequence entry counts must add up to the entry count");
    for (int64_t gap : camera.gapsMs)
        if (gap < 0)
            throw std::runtime_error("gaps cannot be negative");
    return lengths;
}

// Groups must hold one encoded group per entry, in entry order. The manifest lists the entries as
// laid out; an overridden entry count or a truncation changes only the files.
ManifestCamera CameraDatabaseWriter::Write(const ExportOptions& options, int index,
                                           const std::vector<EncodedGroup>& groups) {
    const CameraOptions& camera = options.cameras[size_t(index)];
    const bool damaged = options.damage.camera == index;
    // Damage belongs to a single camera; the others run through the same code with
    // default-constructed options.
    const DamageOptions none;
    const DamageOptions& damage = damaged ? options.damage : none;
    const bool protect = !options.password.empty();
    const bool encryptPayload = protect && options.encryptPayload;
    // Encryption works on the payload held in memory, but the sparse path writes the groups
    // straight to the file and leaves that buffer empty.
    if (damage.sparseOver4GiB && encryptPayload)
        throw std::runtime_error("a sparse payload over 4 GiB cannot be encrypted");

    ManifestCamera m;
    m.name = camera.name;
    m.codec = camera.codec;
    m.width = camera.width;
    m.height = camera.height;
    m.fps = camera.fps;
    m.indexVersion = camera.indexVersion;
    m.entryTableOffset = IndexLayout::TableOffset(camera.indexVersion);
    const std::string fileName =
        camera.fileName.empty() ? "camera" + std::to_string(index + 1) : camera.fileName;
    m.basePath = options.folder / fileName;
    m.idx = m.basePath.string() + ".idx";
    m.bin = m.basePath.string() + ".bin";
    m.str = m.basePath.string() + ".str";

    // Masks.
    if (camera.indexVersion >= 2) {
        // A polygon mask takes precedence: kind 1 if there is one, 2 if there is only a grid, 0
        // for neither.
        m.maskKind = !camera.polygonMask.empty() ? 1 : !camera.gridMask.empty() ? 2 : 0;
        m.polygonMask = camera.polygonMask;
        m.gridMask = camera.gridMask;
    } else if (!camera.polygonMask.empty() || !camera.gridMask.empty()) {
        throw std::runtime_error("a version 1 index holds no privacy masks");
    }

    // Times: pictures follow each other at the frame rate inside a sequence; gaps separate sequences.
    const std::vector<int> lengths = SequenceLengths(camera);
    if (static_cast<int>(groups.size()) != camera.entries)
        throw std::runtime_error("payload count does not match the entry count");
    auto at = [&](int64_t sequenceStart, int64_t picture) {
        // Each time is computed from the sequence start instead of by adding a rounded frame
        // duration, so rounding never accumulates: at 30 fps pictures start at 0, 33, 66 and 100
        // ms.
        return sequenceStart + picture * 1000 / camera.fps;
    };
    // Entry k of a sequence starts at the sequence's picture count before it (a stream of another
    // encoder has groups of any length; encoded ones hold `gop` pictures each).
    int64_t sequenceStart = camera.startTimeMs;
    int entry = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
        ManifestSequence seq;
        seq.startMs = sequenceStart;
        seq.firstEntry = entry;
        int64_t before = 0; // pictures of the sequence before this entry
        for (int k = 0; k < lengths[s]; ++k, ++entry) {
            // The real picture count sets the entry's length. At 25 fps, groups of 10 and 5
            // pictures cover 0 to 400 ms and 400 to 600 ms.
            const int64_t count = static_cast<int64_t>(groups[size_t(entry)].pictures.size());
            ManifestEntry e;
            e.index = entry;
            e.key = true;
            e.startMs = at(sequenceStart, before);
            e.endMs = at(sequenceStart, before + count);
            for (size_t p = 0; p < groups[size_t(entry)].pictures.size(); ++p) {
                const int picture = groups[size_t(entry)].pictures[p];
                e.pictures.push_back({camera.firstFrameNumber + picture,
                                      at(sequenceStart, before + int64_t(p)), p == 0});
            }
            before += count;
            m.entries.push_back(e);
        }
        seq.lastEntry = entry - 1;
        seq.endMs = m.entries.back().endMs;
        m.sequences.push_back(seq);
        // The next sequence starts a gap after the end of the last picture, not after its start.
        // There is one gap fewer than sequences, hence the bounds check.
        if (s < camera.gapsMs.size())
            sequenceStart = seq.endMs + camera.gapsMs[s];
    }

    // Payload positions.
    std::vector<uint8_t> bin;
    uint64_t binSize = 0;
    // A negative wrapEntry selects the middle entry. A single-entry camera then gets 0, which the
    // sparse branch rejects because an entry is needed on each side of the wrap.
    const int wrapEntry = damage.wrapEntry >= 0 ? damage.wrapEntry : camera.entries / 2;
    if (damage.sparseOver4GiB) {
        if (wrapEntry < 1 || wrapEntry >= camera.entries)
            throw std::runtime_error("the wrap entry must lie inside the entries (1 .. entries - 1)");
        uint64_t before = 0;
        for (int k = 0; k < wrapEntry; ++k)
            before += groups[size_t(k)].bytes.size();
        // If the entries before the wrap total 3000 bytes, the first starts at 4294967296 - 3000 -
        // 4096 = 4294960200 and the last of them ends 4096 bytes short of 4 GiB.
        uint64_t position = k4GiB - before - 4096; // the entries before the wrap end just below 4 GiB
        for (int k = 0; k < camera.entries; ++k) {
            if (k == wrapEntry)
                position = k4GiB + 16; // the rest lies past 4 GiB, where the 32-bit offsets start again
            m.entries[size_t(k)].position = position;
            position += groups[size_t(k)].bytes.size();
        }
        binSize = position;
    } else {
        for (int k = 0; k < camera.entries; ++k) {
            m.entries[size_t(k)].position = bin.size();
            bin.insert(bin.end(), groups[size_t(k)].bytes.begin(), groups[size_t(k)].bytes.end());
        }
        binSize = bin.size();
    }
    // Runs before the payload is encrypted and written, so a reader meets the garbled bytes after
    // decrypting. Sparse payloads are refused because bin is empty there.
    for (int k : damage.garbledEntries) {
        if (k < 0 || k >= camera.entries || damage.sparseOver4GiB)
            throw std::runtime_error("garbledEntries names an entry without payload in the file");
        const uint64_t at = m.entries[size_t(k)].position, size = groups[size_t(k)].bytes.size();
        // A length of 0 garbles to the end of the group, and a longer one is cut there: from 100
        // for 50 bytes in a 120-byte group changes bytes 100 to 119, never the next entry.
        const uint64_t end = damage.garbleLength > 0
                                 ? std::min<uint64_t>(size, uint64_t(damage.garbleFrom) + damage.garbleLength)
                                 : size;
        for (uint64_t i = damage.garbleFrom; i < end; ++i)
            bin[at + i] = static_cast<uint8_t>(0x55 + (i % 7) * 0x11); // 0x55..0xBB: never 0x00 or 0xFF
    }
    for (int k = 0; k < camera.entries; ++k) {
        m.entries[size_t(k)].size = static_cast<uint32_t>(groups[size_t(k)].bytes.size());
        // The index has room for the low 32 bits only, while the manifest keeps the full position:
        // 4 GiB + 16 is stored as offset 16.
        m.entries[size_t(k)].offset = static_cast<uint32_t>(m.entries[size_t(k)].position);
    }
    // Added after the sequences were closed, so the last sequence's end and lastEntry exclude it,
    // while the index table and the sound duration include it.
    if (camera.finalEntryWithoutPayload) {
        ManifestEntry e;
        e.index = camera.entries;
        e.startMs = m.entries.back().endMs;
        e.endMs = e.startMs + 1000 / camera.fps;
        e.position = binSize;
        e.offset = static_cast<uint32_t>(binSize);
        e.size = 0;
        m.entries.push_back(e);
    }
    for (int k : damage.entriesPastPayload) {
        if (k < 0 || k >= static_cast<int>(m.entries.size()))
            throw std::runtime_error("entriesPastPayload names an entry that does not exist");
        // Moves the entry 4096 bytes beyond the payload's end: with 10000 payload bytes it points
        // to 14096. The mask keeps position and the 32-bit offset equal.
        m.entries[size_t(k)].position = (binSize + 4096) & 0xFFFFFFFFu;
        m.entries[size_t(k)].offset = static_cast<uint32_t>(m.entries[size_t(k)].position);
    }

    // Index.
    const uint32_t table = IndexLayout::TableOffset(camera.indexVersion);
    // Zero-filling matters: it terminates the short texts and leaves a defined value in every
    // header byte not set below.
    std::vector<uint8_t> idx(table + m.entries.size() * IndexLayout::kEntrySize, 0);
    std::memcpy(idx.data(), IndexLayout::Magic(camera.indexVersion), 8);
    PutText(idx, IndexLayout::kNameOffset, IndexLayout::kNameSize, camera.name, "the camera name");
    idx[IndexLayout::kPayloadEncryptedOffset] = encryptPayload ? 1 : 0;
    // The header holds the index of the last entry, not the count: 6 entries store 5. An override
    // is written as it is, without subtracting 1.
    const int32_t lastEntry = damage.overrideEntryCount >= 0 ? damage.overrideEntryCount
                                                             : static_cast<int32_t>(m.entries.size()) - 1;
    Put<int32_t>(idx, IndexLayout::kLastEntryOffset, lastEntry);
    if (camera.indexVersion >= 2) {
        Put<int32_t>(idx, IndexLayout::kMaskKindOffset, m.maskKind);
        // The second slot is used only when both masks exist: the polygon fills the first and the
        // grid the second. A grid alone goes into the first slot.
        Put<int32_t>(idx, IndexLayout::kSecondMaskFlagOffset,
                     m.maskKind == 1 && !camera.gridMask.empty() ? 2 : 0);
        const std::string& first = m.maskKind == 1 ? camera.polygonMask : camera.gridMask;
        PutText(idx, IndexLayout::kFirstMaskOffset, IndexLayout::kMaskSize, m.maskKind ? first : "",
                "a mask text");
        PutText(idx, IndexLayout::kSecondMaskOffset, IndexLayout::kMaskSize,
                m.maskKind == 1 ? camera.gridMask : "", "a mask text");
    }
    if (camera.indexVersion >= 3)
        PutText(idx, IndexLayout::kDatabaseNameOffset, IndexLayout::kDatabaseNameSize, camera.databaseName,
                "the database name");
    for (size_t k = 0; k < m.entries.size(); ++k) {
        const ManifestEntry& e = m.entries[k];
        const size_t o = table + k * IndexLayout::kEntrySize;
        Put<int64_t>(idx, o, e.startMs);
        Put<int64_t>(idx, o + 8, e.endMs);
        Put<uint32_t>(idx, o + 16, static_cast<uint32_t>(camera.codec));
        Put<int32_t>(idx, o + 20, camera.motionLevel);
        Put<int32_t>(idx, o + 24, camera.isPrebuffer);
        Put<uint32_t>(idx, o + 28, e.offset);
        Put<uint32_t>(idx, o + 32, e.size);
    }

    const ExportCipher cipher(options.password, options.keyLength, options.keyFillByte, options.iv);
    // The whole index, magic included, is encrypted whenever a password is set, even if the
    // payload stays plain. Truncating afterwards cuts the bytes on disk, so the encryption itself
    // still sees a full index.
    WriteFile(m.idx, protect ? cipher.Encrypt(idx) : idx);
    Truncate(m.idx, damage.truncateIndexTo);

    if (!damage.omitPayload) {
        if (damage.sparseOver4GiB) {
            const int fd = ::open(m.bin.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot write " + m.bin.string());
            // Sets the full length first, then writes only the groups at their positions. The
            // unwritten ranges read as zeros and, where the file system supports holes, take no
            // disk space.
            bool ok = ::ftruncate(fd, static_cast<off_t>(binSize)) == 0;
            for (int k = 0; ok && k < camera.entries; ++k) {
                const auto& bytes = groups[size_t(k)].bytes;
                ok = ::pwrite(fd, bytes.data(), bytes.size(),
                              static_cast<off_t>(m.entries[size_t(k)].position)) ==
                     static_cast<ssize_t>(bytes.size());
            }
            // close comes first in the expression so that the descriptor is released even after a
            // failed or short write.
            ok = ::close(fd) == 0 && ok;
            if (!ok)
                throw std::runtime_error("cannot write the sparse payload file " + m.bin.string());
        } else {
            WriteFile(m.bin, encryptPayload ? cipher.Encrypt(bin) : bin);
        }
        Truncate(m.bin, damage.truncatePayloadTo);
    }

    // Each sequence becomes a 24-byte record after the header: start, end, number and flag.
    if (camera.writeSegments && !damage.omitSegments) {
        std::vector<uint8_t> str(IndexLayout::kSegmentHeaderSize, 0);
        Put<int32_t>(str, 0, static_cast<int32_t>(m.sequences.size()));
        for (size_t s = 0; s < m.sequences.size(); ++s) {
            Append<int64_t>(str, m.sequences[s].startMs);
            Append<int64_t>(str, m.sequences[s].endMs);
            Append<uint32_t>(str, static_cast<uint32_t>(s));
            Append<uint32_t>(str, camera.flaggedSequences ? 1 : 0);
        }
        WriteFile(m.str, str);
        Truncate(m.str, damage.truncateSegmentsTo);
    } else {
        // An empty path in the manifest tells its user that this file was not written; the payload
        // path is cleared likewise at the end.
        m.str.clear();
    }

    if (camera.sound.enabled) {
        m.wav = m.basePath.string() + ".wav";
        m.sound.present = true;
        m.sound.rate = camera.sound.rate;
        m.sound.channels = camera.sound.channels;
        m.sound.bits = camera.sound.bits;
        m.sound.rampStep = camera.sound.rampStep;
        m.sound.startMs = camera.startTimeMs;
        m.sound.dataOffset = 44;
        // The sound runs from the camera's start to the end of the last entry, so it also spans
        // the gaps between sequences.
        WriteFile(m.wav,
                  SoundFile(camera.sound, m.entries.back().endMs - camera.startTimeMs, m.sound.dataBytes));
        Truncate(m.wav, damage.truncateSoundTo);
    }
    if (damage.omitPayload)
        m.bin.clear();
    return m;
}

} // namespace make_export
