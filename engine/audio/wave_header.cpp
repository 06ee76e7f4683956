/*
 * Finds the format and the sample data of a RIFF WAVE file by stepping from chunk to chunk,
 * starting at byte 12, until both have been seen in either order. ParseFormat checks the format as
 * soon as it is met, and the data size is settled only after the walk, because rounding it needs
 * the frame size. All reads go through pread, which leaves the file position of the descriptor
 * alone. The caller's header is assigned only on success.
 */
#include "engine/audio/wave_header.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The remaining 14 bytes of KSDATAFORMAT_SUBTYPE_PCM after its leading format tag.
constexpr uint8_t kPcmSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A hostile file of many tiny chunks must not keep the walk going for long.
constexpr int kMaxChunks = 4096;

// pread may return fewer bytes than asked, so this repeats until n bytes are there. An error and
// the end of the file both give false.
bool ReadAt(int fd, uint64_t offset, void* dst, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(std::string* reason, const char* text) {
    if (reason)
        *reason = text;
    return false;
}

// Expects at least 16 readable bytes at f, and 40 when the size says so. The fields are stored
// before they are checked, which is harmless because h is Read's local copy.
bool ParseFormat(const uint8_t* f, uint32_t size, WaveHeader* h, std::string* reason) {
    h->formatTag = U16(f);
    h->channels = U16(f + 2);
    h->samplesPerSecond = U32(f + 4);
    h->avgBytesPerSecond = U32(f + 8);
    h->blockAlign = U16(f + 12);
    h->bitsPerSample = U16(f + 14);
    h->formatChunkBytes = size;
    if (h->formatTag == kFormatExtensible) {
        // 40 bytes are the 16 basic ones, a 2-byte extension size and the 22 bytes of extension
        // that hold the subformat compared below.
        if (size < 40 || U16(f + 16) < 22)
            return Fail(reason, "short extensible format chunk");
        if (U16(f + 24) != kFormatPcm || std::memcmp(f + 26, kPcmSubformatTail, 14) != 0) {
            return Fail(reason, "extensible format is not integer PCM");
        }
    } else if (h->formatTag != kFormatPcm) {
        return Fail(reason, "not PCM");
    }
    const uint16_t bits = h->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Fail(reason, "bits per sample");
    if (h->channels < 1 || h->channels > 8)
        return Fail(reason, "channel count");
    if (h->samplesPerSecond < 1000 || h->samplesPerSecond > 384000)
        return Fail(reason, "sample rate");
    // Samples must be packed: 2 channels of 24 bits need a block align of 6, and 8 is refused.
    // Later code relies on FrameBytes() alone.
    if (h->blockAlign != h->FrameBytes())
        return Fail(reason, "block align does not match");
    return true;
}

} // namespace

bool WaveHeader::Read(int fd, uint64_t fileSize, WaveHeader* header, std::string* reason) {
    WaveHeader h;
    uint8_t riff[12];
    if (fileSize < 12 || !ReadAt(fd, 0, riff, sizeof riff))
        return Fail(reason, "too short");
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return Fail(reason, "not a RIFF WAVE file");
    }
    bool haveFormat = false;
    bool haveData = false;
    uint64_t declaredData = 0;
    uint64_t pos = 12;
    // pos grows by at least 8 per round and is 64 bits wide, so even the largest 32-bit chunk size
    // cannot make it wrap or stand still.
    for (int count = 0; pos + 8 <= fileSize && !(haveFormat && haveData); ++count) {
        if (count == kMaxChunks)
            return Fail(reason, "too many chunks");
        uint8_t chunk[8];
        if (!ReadAt(fd, pos, chunk, sizeof chunk))
            return Fail(reason, "unreadable chunk header");
        const uint32_t size = U32(chunk + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            // The format chunk must lie wholly in the file. The data chunk need not, as its size
            // is cut to the file's end after the walk.
            if (size < 16 || body + size > fileSize)
                return Fail(reason, "bad format chunk");
            uint8_t format[40] = {};
            // At most 40 bytes are read, however long the chunk claims to be, because the buffer
            // holds no more.
            if (!ReadAt(fd, body, format, size < 40 ? size : 40))
                return Fail(reason, "unreadable format");
            if (!ParseFormat(format, size, &h, reason))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            h.dataStart = body;
            declaredData = size;
            haveData = true;
        }
        pos = body + size + (size & 1); // chunks are padded to even sizes
    }
    if (!haveFormat)
        return Fail(reason, "no format chunk");
    if (!haveData)
        return Fail(reason, "no data chunk");
    const uint64_t available = fileSize > h.dataStart ? fileSize - h.dataStart : 0;
    // With data starting at 44 in a file of 545 bytes and a declared size of 1000, 501 bytes are
    // available, and frames of 4 bytes leave 500. FrameBytes() is not 0 here, since ParseFormat
    // refused such formats.
    h.dataBytes = declaredData < available ? declaredData : available;
    h.dataBytes -= h.dataBytes % h.FrameBytes();
    *header = h;
    return true;
}
