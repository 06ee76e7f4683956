#pragma once
// The export writer: writes complete exports (the .vqx database index file and, per camera, the
// .idx/.bin/.str/.wav database files) with real compressed payloads, for tests and for the sample.
//
// Every picture shows its own frame number as a grid of black and white cells (see FrameCode below),
// which survives lossy coding and scaling, beside moving content. WriteExport returns a Manifest of
// everything it wrote (entries, sequences, pictures with frame number and time, file paths) and also
// stores it as manifest.json in the export folder.
//
// The file layouts are written from the format tables on their own, without the engine's readers,
// so that the readers' constants are checked against an independent writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace make_export {

// Codec code stored in every index entry (the engine's FrameType values).
enum class Codec : uint32_t {
    Jpeg = 1,  // Motion JPEG, one picture per entry
    Mpeg4 = 2, // MPEG-4 Part 2, one GOP per entry with the VOS/VOL headers in front
    H264 = 3,  // H.264 Annex B, one GOP per entry starting with SPS/PPS
    H263 = 4,  // H.263, one GOP per entry; standard picture sizes only (352x288 by default)
    MxPeg = 5, // synthetic MxPEG: key pictures are baseline JPEGs, delta pictures JPEG scans of tiles
    H265 = 6,  // H.265 Annex B, closed GOPs, parameter sets before every key picture
};

// "jpeg", "mpeg4", "h264", "h263", "mxpeg", "h265"; ParseCodec also accepts "mjpeg", "hevc", "x264".
const char* CodecName(Codec codec);
std::optional<Codec> ParseCodec(const std::string& name);

// Recorded sound of a camera (.wav, PCM). The data bytes follow a fixed ramp (SoundDataByte), so a
// test can check every played byte exactly. The sound starts at the camera's start time and lasts
// until the end of its last entry.
struct SoundOptions {
    bool enabled = false;
    int rate = 8000;    // samples per second
    int channels = 1;   // 1 or 2
    int bits = 16;      // 8 or 16
    int rampStep = 331; // increment per sample frame (wraps at 2^bits): an audible saw tooth
};

// The data byte at `dataOffset` (from the first byte after the "data" chunk header) of the sound that
// `sound` describes. Sample frame n, channel c has the value (n * rampStep + c * 0x1041) mod 2^bits, stored
// little-endian (8-bit samples unsigned, 16-bit signed two's complement).
uint8_t SoundDataByte(const SoundOptions& sound, uint64_t dataOffset);

// One camera database.
struct CameraOptions {
    std::string name = "Camera 1"; // camera name in the index header (UTF-8)
    std::string fileName;          // base file name; empty: "camera<N>" (N from 1)
    Codec codec = Codec::H264;
    int width = 320; // even; H.263 needs a standard size (128x96, 176x144, 352x288, ...)
    int height = 240;
    int fps = 10;           // pictures per second
    int gop = 10;           // pictures per entry (all codecs but JPEG, which has one per entry);
                            // an MxPEG entry is a key picture and gop - 1 delta pictures
    int bFrames = 0;        // B-frames (mpeg4, h264, h265); pictures are stored in decode order
    int startCodeBytes = 4; // 4 or 3: length of the start codes in H.264/H.265 payloads

    // Realistic payloads. A camera sensor's temporal grain defeats motion compensation, so the
    // encoders spend the bit rates of real cameras and decoding costs what it costs in the field;
    // the frame code stays readable (its cells are large and far apart in brightness).
    int grain = 0;          // standard deviation of the grain in luma steps (chroma: half); 0: none
    int bitRateKbps = 0;    // H.264/H.265: constant rate with a one-second buffer, as cameras
                            // stream; 0: the fixed quality of the codec (small payloads)
    int encoderThreads = 1; // H.264/H.265 encoder threads, for big fixtures (1: libx264 on one
                            // thread, libx265 with its own default pool)

    // An elementary stream (H.264 or H.265 Annex B, or MPEG-4 Part 2 VOPs as the encoder wrote
    // them) of some other encoder to store instead of encoded test pictures: one entry per key
    // access unit (MPEG-4: intra VOP), parameter sets (configuration headers) in front of each entry,
    // pictures timed at `fps` in display order (picture k of the stream at start + k * 1000 / fps).
    // `entries` and `gop` are then taken from the stream; its pictures carry no frame code (their
    // frame numbers are their display positions from firstFrameNumber on).
    std::filesystem::path stream;

    int entries = 6; // number of entries with payload
    // Gaps between recorded sequences, in ms from the end of one sequence's last entry to the start of
    // the next one's first entry. The entries are split into gapsMs.size() + 1 sequences, the earlier
    // sequences taking one more entry each when they do not divide evenly; sequenceEntries, when not
    // empty, gives the entry count of each sequence instead (its size must be gapsMs.size() + 1).
    // Picture k of a sequence (counted from its first) shows at the sequence start + k * 1000 / fps ms
    // (integer division); an entry ends where the picture after its last one would start.
    std::vector<int64_t> gapsMs;
    std::vector<int> sequenceEntries;
    bool finalEntryWithoutPayload = false; // append entry N with size 0 (not counted in `entries`)
    bool flaggedSequences = false;         // segment records carry the "flagged recording" flag

    // Privacy masks: a polygon text alone gives mask kind 1, a grid text alone kind 2, both kind 1 with
    // the second-mask flag 2. Versions 2-5 only.
    std::string polygonMask;
    std::string gridMask;

    int indexVersion = 5;                   // 1 to 5
    std::string databaseName = "Export DB"; // header field read for version 3
    int64_t startTimeMs = 1700000000000;    // ms since 1970 UTC of the first picture
    int64_t firstFrameNumber = 0;           // frame number of the camera's first picture; numbers run on
                                            // across sequences and stay below 2^24
    int motionLevel = 0;                    // stored in every entry
    int isPrebuffer = 0;
    SoundOptions sound;
    bool writeSegments = true; // write the .str file
};

// Damaged variants of one camera's files (applied after encryption, as a damaged copy would be).
struct DamageOptions {
    int camera = 0;                      // which camera is damaged
    int64_t truncateIndexTo = -1;        // cut the .idx to this many bytes (-1: leave)
    int64_t truncatePayloadTo = -1;      // cut the .bin
    int64_t truncateSegmentsTo = -1;     // cut the .str
    int64_t truncateSoundTo = -1;        // cut the .wav
    std::vector<int> entriesPastPayload; // entries whose payload offset points past the .bin's end
    // Entries whose payload bytes garbleFrom .. garbleFrom + garbleLength - 1 (0: to the payload's
    // end) are overwritten with bytes that hold no marker or start code (size and position kept):
    // data that is there but does not decode.
    std::vector<int> garbledEntries;
    uint32_t garbleFrom = 0;
    uint32_t garbleLength = 0;
    int32_t overrideEntryCount = -1; // store this N in the header instead of the real one
    bool omitPayload = false;        // do not write the .bin
    bool omitSegments = false;       // do not write the .str
    // A sparse .bin over 4 GiB: the entries from wrapEntry on (default: the middle one) are stored
    // after a hole that ends just past 4 GiB, so their 32-bit offsets wrap below the ones before.
    // Not combinable with payload encryption.
    bool sparseOver4GiB = false;
    int wrapEntry = -1;
};

struct ExportOptions {
    std::filesystem::path folder;    // created when missing
    std::string baseName = "export"; // the database index file is <folder>/<baseName>.vqx
    std::vector<CameraOptions> cameras;
    std::string password;          // empty: not protected
    int keyLength = 64;            // the .vqx key-length parameter (bits; <=128 AES-128, <=192 AES-192)
    bool encryptPayload = true;    // protected exports: encrypt the .bin and set header byte 3081
    bool soundAddressInVqx = true; // write each camera's audio address into the .vqx
    DamageOptions damage;
    // File cipher key material (the defaults are the installation's): key fill byte and IV.
    uint8_t keyFillByte = 0x00;
    std::string iv = "7305916482739150";
};

// What was written.
struct ManifestPicture {
    int64_t frameNumber = 0;
    int64_t timeMs = 0; // presentation time, ms since 1970 UTC
    bool key = false;   // an intra picture
};

struct ManifestEntry {
    int index = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;                     // start of the next picture after the entry's last one
    uint64_t position = 0;                 // byte position in the .bin (the index stores its low 32 bits)
    uint32_t offset = 0;                   // the offset field as stored
    uint32_t size = 0;                     // 0: no payload
    bool key = false;                      // the payload starts with an intra picture
    std::vector<ManifestPicture> pictures; // in presentation order
};

struct ManifestSequence {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int firstEntry = 0;
    int lastEntry = 0;
};

struct ManifestSound {
    bool present = false;
    int rate = 0, channels = 0, bits = 0, rampStep = 0;
    int64_t startMs = 0;
    uint64_t dataBytes = 0;
    uint64_t dataOffset = 0; // file offset of the first data byte
};

struct ManifestCamera {
    std::string name;
    Codec codec = Codec::H264;
    int width = 0, height = 0, fps = 0, indexVersion = 0;
    std::filesystem::path basePath; // folder/fileName without extension
    std::filesystem::path idx, bin, str, wav;
    uint64_t entryTableOffset = 0;
    int maskKind = 0;
    std::string polygonMask, gridMask;
    std::vector<ManifestEntry> entries; // every entry, including a final one without payload
    std::vector<ManifestSequence> sequences;
    ManifestSound sound;
};

struct Manifest {
    std::filesystem::path folder;
    std::filesystem::path vqx;
    bool isProtected = false;
    std::string password; // as given; not stored in manifest.json (ReadManifest leaves it empty)
    int keyLength = 0;
    bool payloadEncrypted = false;
    std::vector<ManifestCamera> cameras;
};

// Writes the export and <folder>/manifest.json; throws std::runtime_error with a reason on failure
// (bad options, an encoder that cannot be opened, a file that cannot be written).
Manifest WriteExport(const ExportOptions& options);

// manifest.json text and its reader (ReadManifest throws std::runtime_error on a bad file).
std::string ManifestToJson(const Manifest& manifest);
Manifest ReadManifest(const std::filesystem::path& manifestJson);

// The four-camera sample that run.sh opens (H.264 with sound, H.265, JPEG with a privacy mask,
// MPEG-4 Part 2; several sequences with gaps; not protected).
ExportOptions SampleExport(const std::filesystem::path& folder);

// Frame-number readers for decoded pictures of any size (scaled, lossy). They return the frame number
// that the picture shows, or -1 when no valid code is found (the code carries a check field).
int64_t ReadFrameNumberFromLuma(const uint8_t* luma, int width, int height, int stride);
int64_t ReadFrameNumberFromBgr(const uint8_t* bgr, int width, int height, int stride);

// The frame code drawn into every picture: a band across the top kBandPercent of the picture, cut into
// kColumns x kRows cells (cell edges at c * width / kColumns and r * band / kRows), each black (luma 16)
// or white (luma 235) with neutral chroma. Cell i in row-major order holds bit 31 - i of the word
// (frame number << 8) | check, check = CRC-8 (polynomial 0x07) of the number's three bytes, high byte
// first, XOR 0xA5. Frame numbers run from 0 to 2^24 - 1. Below the band the picture moves.
struct FrameCode {
    static constexpr int kColumns = 8;
    static constexpr int kRows = 4;
    static constexpr int kBandPercent = 40;
};

} // namespace make_export
