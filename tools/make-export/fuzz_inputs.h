#pragma once
// The byte layouts of the fuzz targets' inputs (tests/fuzz), and the seed corpora that
// make-export --fuzz-seeds writes from real exports. One input is one file of a target's corpus.
//
// - vqx: the bytes of a database index file.
// - camera: one camera database: byte 0 flags (bit 0: protected with kFuzzPassword and
//   kFuzzKeyLength), bytes 1-4 the .idx length, bytes 5-8 the .bin length (little-endian), then
//   the .idx, the .bin and, as the rest, the .str. Lengths beyond the input are cut to it.
// - wave: the bytes of a camera's .wav file.
// - decode: byte 0 the frame type, byte 1 the output format (0 planar, 1 24-bit, 2 32-bit, other
//   values wrap), then one compressed frame's payload.
// - filter: byte 0 the input codec (kFilterCodecs, wrapping), bytes 1-2 width and 3-4 height
//   (little-endian), then samples: a flag byte (bit 0 key picture, bit 1 discontinuity, bit 2 the
//   host seeks before it, bit 3 the sink asks for another output format before it), a 4-byte
//   little-endian length and the sample's bytes (cut to the input).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace make_export {

inline constexpr const char* kFuzzPassword = "fuzz";
inline constexpr int kFuzzKeyLength = 64;

struct CameraFiles {
    bool isProtected = false;
    std::vector<uint8_t> idx, bin, str;
};
std::vector<uint8_t> PackCamera(const CameraFiles& files);
CameraFiles UnpackCamera(const uint8_t* data, size_t size);

// Four-character codes of the plug-in's input subtypes, by the filter input's codec byte.
inline constexpr const char* kFilterCodecs[] = {"H264", "h263", "MXPG", "DX50", "MJPG", "HEVC"};
inline constexpr size_t kFilterCodecCount = sizeof(kFilterCodecs) / sizeof(kFilterCodecs[0]);

struct FilterSample {
    bool key = true;
    bool discontinuity = false;
    bool seekBefore = false;
    bool formatChangeBefore = false;
    std::vector<uint8_t> bytes;
};
struct FilterInput {
    size_t codec = 0;
    int width = 0, height = 0;
    std::vector<FilterSample> samples;
};
std::vector<uint8_t> PackFilter(const FilterInput& input);
FilterInput UnpackFilter(const uint8_t* data, size_t size);

// Writes the seed corpora into folder/<target>/ (vqx, camera, wave, decode, filter): small
// exports of every codec, plain and protected, and what each target reads of them.
// Throws std::runtime_error on failure.
void WriteFuzzSeeds(const std::filesystem::path& folder);

} // namespace make_export
