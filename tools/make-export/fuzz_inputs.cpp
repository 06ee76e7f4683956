/*
 * Converts fuzz inputs to and from flat byte layouts, and builds starting inputs from real
 * exports. The Pack functions store lengths through PutLe, and the Unpack functions read them back
 * through GetLe and Take, so both sides must change together. Unpacking accepts arbitrary bytes:
 * input shorter than the header gives a default object, and lengths that reach past the input are
 * cut. WriteFuzzSeeds runs the exporter over combinations of codec, variant and protection, reads
 * the produced files back and stores pieces of them in the folder of the matching target.
 */
#include "tools/make-export/fuzz_inputs.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/make-export/make_export.h"

namespace make_export {

namespace {

// Appends the low bytes of value, least significant first, and silently drops anything above them.
// The value 300 in two bytes becomes 0x2C, 0x01.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8)
        out.push_back(static_cast<uint8_t>(value));
}

// Walks from the last byte down, so p[0] ends up lowest: 0x2C, 0x01 gives (1 << 8) | 0x2C = 300.
// The caller must make sure that many bytes are readable.
uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Takes up to n bytes from [*p, end) and moves *p past them.
std::vector<uint8_t> Take(const uint8_t** p, const uint8_t* end, uint64_t n) {
    // Comparing n with the count of bytes left, instead of computing *p + n first, keeps the
    // pointer inside the buffer even for a length near 4 GiB.
    const uint64_t have = static_cast<uint64_t>(end - *p);
    const uint8_t* from = *p;
    *p += std::min(n, have);
    return std::vector<uint8_t>(from, *p);
}

// A file that cannot be opened gives the same empty vector as an empty file, so a camera lacking
// one of its files is still packed, with that part empty.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a fail state that the write does not clear, so it is
    // reported here too.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Variant 1 switches several settings away from the baseline at once; any other number gives the
// baseline.
CameraOptions SeedCamera(Codec codec, bool sound, int variant) {
    CameraOptions c;
    c.codec = codec;
    c.width = 128; // a standard H.263 size, small enough for every codec
    c.height = 96;
    c.fps = 10;
    c.gop = 4;
    c.entries = 3;
    c.gapsMs = {2000};
    c.finalEntryWithoutPayload = variant == 1;
    // The conditional covers the whole && chain: one B-frame for variant 1 of H.264 or H.265,
    // otherwise none.
    c.bFrames = variant == 1 && (codec == Codec::H264 || codec == Codec::H265) ? 1 : 0;
    c.startCodeBytes = variant == 1 ? 3 : 4;
    c.indexVersion = variant == 1 ? 2 : 5;
    c.polygonMask = variant == 1 ? "0.1,0.1;0.5,0.1;0.3,0.6" : "";
    if (sound) {
        c.sound.enabled = true;
        c.sound.rate = variant == 1 ? 11025 : 8000;
        c.sound.channels = variant == 1 ? 2 : 1;
        c.sound.bits = variant == 1 ? 8 : 16;
    }
    return c;
}

} // namespace

// The .str needs no length because it comes last. With a 10-byte .idx and a 20-byte .bin it starts
// at byte 9 + 10 + 20 = 39.
std::vector<uint8_t> PackCamera(const CameraFiles& files) {
    std::vector<uint8_t> out;
    out.push_back(files.isProtected ? 1 : 0);
    PutLe(out, files.idx.size(), 4);
    PutLe(out, files.bin.size(), 4);
    out.insert(out.end(), files.idx.begin(), files.idx.end());
    out.insert(out.end(), files.bin.begin(), files.bin.end());
    out.insert(out.end(), files.str.begin(), files.str.end());
    return out;
}

CameraFiles UnpackCamera(const uint8_t* data, size_t size) {
    CameraFiles files;
    // Nine bytes are the flag byte plus two 4-byte lengths; with fewer, the fields below could not
    // be read.
    if (size < 9)
        return files;
    const uint8_t* p = data + 9;
    const uint8_t* end = data + size;
    files.isProtected = (data[0] & 1) != 0;
    // Take advances p, so these three calls must keep the order used by PackCamera. In a 20-byte
    // input with an .idx length of 15, the .idx gets the 11 bytes left and the other two stay
    // empty.
    files.idx = Take(&p, end, GetLe(data + 1, 4));
    files.bin = Take(&p, end, GetLe(data + 5, 4));
    files.str = Take(&p, end, static_cast<uint64_t>(end - p));
    return files;
}

std::vector<uint8_t> PackFilter(const FilterInput& input) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(input.codec));
    PutLe(out, static_cast<uint64_t>(input.width), 2);
    PutLe(out, static_cast<uint64_t>(input.height), 2);
    for (const FilterSample& s : input.samples) {
        // UnpackFilter tests the same bit values, so a flag added here needs its counterpart
        // there.
        out.push_back(static_cast<uint8_t>((s.key ? 1 : 0) | (s.discontinuity ? 2 : 0) | (s.seekBefore ? 4 : 0) |
                                           (s.formatChangeBefore ? 8 : 0)));
        PutLe(out, s.bytes.size(), 4);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

FilterInput UnpackFilter(const uint8_t* data, size_t size) {
    FilterInput input;
    if (size < 5)
        return input;
    // The modulo turns any byte into a valid index into kFilterCodecs: with six codecs, byte 7
    // selects index 1.
    input.codec = data[0] % kFilterCodecCount;
    input.width = static_cast<int>(GetLe(data + 1, 2));
    input.height = static_cast<int>(GetLe(data + 3, 2));
    const uint8_t* p = data + 5;
    const uint8_t* end = data + size;
    // A sample needs its flag byte and 4-byte length, so one to four trailing bytes are ignored.
    // At least five bytes are consumed per pass, which ends the loop even when lengths are zero.
    while (end - p >= 5) {
        FilterSample s;
        s.key = (p[0] & 1) != 0;
        s.discontinuity = (p[0] & 2) != 0;
        s.seekBefore = (p[0] & 4) != 0;
        s.formatChangeBefore = (p[0] & 8) != 0;
        const uint64_t length = GetLe(p + 1, 4);
        p += 5;
        s.bytes = Take(&p, end, length);
        input.samples.push_back(std::move(s));
    }
    return input;
}

void WriteFuzzSeeds(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    for (const char* target : {"vqx", "camera", "wave", "decode", "filter"})
        fs::create_directories(folder / target);
    const fs::path work = folder / "exports";
    const Codec codecs[] = {Codec::Jpeg, Codec::Mpeg4, Codec::H264, Codec::H263, Codec::MxPeg, Codec::H265};
    // Indexed by the numeric value of Codec, so the order must follow that enum and not the codecs
    // list above.
    const char* const filterCodec[] = {"", "MJPG", "DX50", "H264", "h263", "MXPG", "HEVC"};
    for (const Codec codec : codecs) {
        for (int variant = 0; variant < 2; ++variant) {
            for (const bool isProtected : {false, true}) {
                const std::string name = std::string(CodecName(codec)) + "-" + std::to_string(variant) +
                                         (isProtected ? "-protected" : "-plain");
                ExportOptions options;
                options.folder = work / name;
                // Clears what an earlier run may have left under the same name.
                fs::remove_all(options.folder);
                options.cameras.push_back(SeedCamera(codec, !isProtected, variant));
                if (isProtected) {
                    options.password = kFuzzPassword;
                    options.keyLength = kFuzzKeyLength;
                    // Variant 0 encrypts index and payload, variant 1 only the index.
                    options.encryptPayload = variant == 0;
                }
                const Manifest manifest = WriteExport(options);
                const ManifestCamera& camera = manifest.cameras.at(0);

                if (codec == Codec::H264 || codec == Codec::Jpeg)
                    Write(folder / "vqx" / (name + ".vqx"), ReadAll(manifest.vqx));

                CameraFiles files;
                files.isProtected = isProtected;
                files.idx = ReadAll(camera.idx);
                files.bin = ReadAll(camera.bin);
                files.str = ReadAll(camera.str);
                Write(folder / "camera" / name, PackCamera(files));

                if (!isProtected && fs::exists(camera.wav) &&
                    (codec == Codec::Jpeg || codec == Codec::H264))
                    Write(folder / "wave" / (name + ".wav"), ReadAll(camera.wav));
                // The decode and filter seeds cut frames straight out of the .bin, so they are
                // taken from plain exports only.
                if (isProtected)
                    continue;

                FilterInput filter;
                // Looks the code up by text because kFilterCodecs has its own order; "HEVC", for
                // example, gives index 5.
                filter.codec = static_cast<size_t>(
                    std::find_if(std::begin(kFilterCodecs), std::end(kFilterCodecs),
                                 [&](const char* c) { return std::string(c) == filterCodec[int(codec)]; }) -
                    std::begin(kFilterCodecs));
                filter.width = camera.width;
                filter.height = camera.height;
                // Counts up per decode seed: variant 0 starts at format 0 and variant 1 at 1, so
                // two seeds from each cover formats 0 to 2.
                int format = variant;
                for (const ManifestEntry& entry : camera.entries) {
                    // Skips entries without payload and keeps the iterators below within
                    // files.bin.
                    if (entry.size == 0 || entry.position + entry.size > files.bin.size())
                        continue;
                    const std::vector<uint8_t> payload(files.bin.begin() + static_cast<ptrdiff_t>(entry.position),
                                                       files.bin.begin() +
                                                           static_cast<ptrdiff_t>(entry.position + entry.size));
                    if (entry.index < 2) {
                        std::vector<uint8_t> decode = {static_cast<uint8_t>(codec), static_cast<uint8_t>(format++)};
                        decode.insert(decode.end(), payload.begin(), payload.end());
                        Write(folder / "decode" / (name + "-" + std::to_string(entry.index)), decode);
                    }
                    FilterSample sample;
                    sample.key = entry.key;
                    sample.seekBefore = variant == 1 && entry.index == 2;
                    sample.formatChangeBefore = variant == 1 && entry.index == 1;
                    sample.bytes = payload;
                    filter.samples.push_back(std::move(sample));
                }
                Write(folder / "filter" / name, PackFilter(filter));
            }
        }
    }
    fs::remove_all(work);
}

} // namespace make_export
