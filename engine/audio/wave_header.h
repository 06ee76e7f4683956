#pragma once
// The header of a RIFF WAVE file of PCM samples, found by walking the file's chunks.
//
// Read() accepts "RIFF" ... "WAVE" files whose "fmt " chunk (16, 18 or 40 bytes or longer)
// describes integer PCM (format tag 1, or EXTENSIBLE 0xFFFE with the PCM subformat) with 1 to 8
// channels, 8, 16, 24 or 32 bits per sample, 1000 to 384000 samples per second and a block align
// of channels x bits / 8, and a "data" chunk. Other chunks (LIST, fact, ...) before or after them
// are skipped. The samples run from the data chunk's first byte for its declared size, cut at the
// end of the file and rounded down to whole frames. Anything else is refused with a reason.
#include <cstdint>
#include <string>

struct WaveHeader {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t avgBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t formatChunkBytes = 0;
    uint64_t dataStart = 0; // file offset of the first sample byte
    uint64_t dataBytes = 0; // whole frames only

    uint32_t FrameBytes() const { return static_cast<uint32_t>(channels) * (bitsPerSample / 8); }
    uint64_t DataEnd() const { return dataStart + dataBytes; }

    // Reads the header of the open file `fd` of `fileSize` bytes; false (with a reason) when the
    // file is not a WAVE file of playable PCM.
    static bool Read(int fd, uint64_t fileSize, WaveHeader* header, std::string* reason);
};
