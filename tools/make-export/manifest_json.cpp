// manifest.json: what an export holds, for tests and for `make-export --describe`. The password of a
// protected export is not stored: the file lies beside the export it would unlock.
#include "tools/make-export/make_export.h"

#include "tools/make-export/json_value.h"

#include <fstream>
#include <sstream>

namespace make_export {

namespace {

// Q sends names and paths through JsonValue::Quote, which turns them into string values for the
// output.
std::string Q(const std::string& s) { return JsonValue::Quote(s); }
// Without this a stream would print a bool as 1 or 0, which JSON reads as a number.
std::string B(bool b) { return b ? "true" : "false"; }
std::string N(int64_t n) { return std::to_string(n); }
std::string U(uint64_t n) { return std::to_string(n); }

} // namespace

// Builds the text by hand in one pass over cameras, sequences, entries and pictures. The key names
// are a contract with ReadManifest, which looks up the same strings, so a field that is renamed or
// added here needs the matching change there.
std::string ManifestToJson(const Manifest& m) {
    std::ostringstream o;
    o << "{\n  \"folder\": " << Q(m.folder.string()) << ",\n  \"vqx\": " << Q(m.vqx.string())
      << ",\n  \"protected\": " << B(m.isProtected) << ",\n  \"keyLength\": " << m.keyLength
      << ",\n  \"payloadEncrypted\": " << B(m.payloadEncrypted) << ",\n  \"cameras\": [";
    // In every list the comma goes in front of each element but the first, so an empty list comes
    // out as [] and no list ends in a comma.
    for (size_t c = 0; c < m.cameras.size(); ++c) {
        const ManifestCamera& k = m.cameras[c];
        // The codec is written twice, as a name and as its number (H264 gives 3 as frameType).
        // ReadManifest uses only the name.
        o << (c ? "," : "") << "\n    {\"name\": " << Q(k.name) << ", \"codec\": " << Q(CodecName(k.codec))
          << ", \"frameType\": " << static_cast<uint32_t>(k.codec) << ", \"width\": " << k.width
          << ", \"height\": " << k.height << ", \"fps\": " << k.fps
          << ", \"indexVersion\": " << k.indexVersion << ",\n     \"basePath\": " << Q(k.basePath.string())
          << ", \"idx\": " << Q(k.idx.string()) << ", \"bin\": " << Q(k.bin.string())
          << ", \"str\": " << Q(k.str.string()) << ", \"wav\": " << Q(k.wav.string())
          << ",\n     \"entryTableOffset\": " << k.entryTableOffset << ", \"maskKind\": " << k.maskKind
          << ", \"polygonMask\": " << Q(k.polygonMask) << ", \"gridMask\": " << Q(k.gridMask)
          << ",\n     \"sound\": {\"present\": " << B(k.sound.present) << ", \"rate\": " << k.sound.rate
          << ", \"channels\": " << k.sound.channels << ", \"bits\": " << k.sound.bits
          << ", \"rampStep\": " << k.sound.rampStep << ", \"startMs\": " << N(k.sound.startMs)
          << ", \"dataBytes\": " << U(k.sound.dataBytes) << ", \"dataOffset\": " << U(k.sound.dataOffset)
          << "},\n     \"sequences\": [";
        for (size_t s = 0; s < k.sequences.size(); ++s) {
            const ManifestSequence& q = k.sequences[s];
            o << (s ? ", " : "") << "{\"startMs\": " << N(q.startMs) << ", \"endMs\": " << N(q.endMs)
              << ", \"firstEntry\": " << q.firstEntry << ", \"lastEntry\": " << q.lastEntry << "}";
        }
        o << "],\n     \"entries\": [";
        for (size_t e = 0; e < k.entries.size(); ++e) {
            const ManifestEntry& x = k.entries[e];
            // position is the full 64-bit place in the .bin, offset the 32-bit index field. They
            // part above 4 GiB: position 4294967396 (2^32 + 100) has 100 as its low 32 bits.
            o << (e ? "," : "") << "\n      {\"index\": " << x.index << ", \"startMs\": " << N(x.startMs)
              << ", \"endMs\": " << N(x.endMs) << ", \"position\": " << U(x.position)
              << ", \"offset\": " << x.offset << ", \"size\": " << x.size << ", \"key\": " << B(x.key)
              << ", \"pictures\": [";
            for (size_t p = 0; p < x.pictures.size(); ++p) {
                const ManifestPicture& y = x.pictures[p];
                o << (p ? ", " : "") << "{\"frame\": " << N(y.frameNumber) << ", \"timeMs\": " << N(y.timeMs)
                  << ", \"key\": " << B(y.key) << "}";
            }
            o << "]}";
        }
        o << "]}";
    }
    o << "\n  ]\n}\n";
    return o.str();
}

// Reads the whole file into memory, parses it and copies the values field by field. Paths are
// taken as they were stored and not adjusted to where the manifest lies now, so a moved export
// still yields its old paths.
Manifest ReadManifest(const std::filesystem::path& manifestJson) {
    // Binary mode hands the bytes to the parser unchanged, with no newline translation on Windows.
    std::ifstream in(manifestJson, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + manifestJson.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const JsonValue root = JsonValue::Parse(buffer.str());
    Manifest m;
    m.folder = root.String("folder");
    m.vqx = root.String("vqx");
    m.isProtected = root.Bool("protected");
    m.keyLength = static_cast<int>(root.Int("keyLength"));
    m.payloadEncrypted = root.Bool("payloadEncrypted");
    for (const JsonValue& c : root.Array("cameras")) {
        ManifestCamera k;
        k.name = c.String("name");
        // An unknown name gives an empty optional, which must be caught before the dereference
        // below.
        const auto codec = ParseCodec(c.String("codec"));
        if (!codec)
            throw std::runtime_error("manifest.json: unknown codec " + c.String("codec"));
        k.codec = *codec;
        k.width = static_cast<int>(c.Int("width"));
        k.height = static_cast<int>(c.Int("height"));
        k.fps = static_cast<int>(c.Int("fps"));
        k.indexVersion = static_cast<int>(c.Int("indexVersion"));
        k.basePath = c.String("basePath");
        k.idx = c.String("idx");
        k.bin = c.String("bin");
        k.str = c.String("str");
        k.wav = c.String("wav");
        k.entryTableOffset = static_cast<uint64_t>(c.Int("entryTableOffset"));
        k.maskKind = static_cast<int>(c.Int("maskKind"));
        k.polygonMask = c.String("polygonMask");
        k.gridMask = c.String("gridMask");
        // ManifestToJson writes the sound object for every camera, with present set to false when
        // there is no sound, so it is looked up without a condition.
        const JsonValue& s = c.At("sound");
        k.sound.present = s.Bool("present");
        k.sound.rate = static_cast<int>(s.Int("rate"));
        k.sound.channels = static_cast<int>(s.Int("channels"));
        k.sound.bits = static_cast<int>(s.Int("bits"));
        k.sound.rampStep = static_cast<int>(s.Int("rampStep"));
        k.sound.startMs = s.Int("startMs");
        k.sound.dataBytes = static_cast<uint64_t>(s.Int("dataBytes"));
        k.sound.dataOffset = static_cast<uint64_t>(s.Int("dataOffset"));
        // The values are matched to the members of ManifestSequence by position, not by name.
        // Swapping two members of the same type in the struct would still compile and mix up the
        // values.
        for (const JsonValue& q : c.Array("sequences"))
            k.sequences.push_back({q.Int("startMs"), q.Int("endMs"), static_cast<int>(q.Int("firstEntry")),
                                   static_cast<int>(q.Int("lastEntry"))});
        for (const JsonValue& x : c.Array("entries")) {
            ManifestEntry e;
            e.index = static_cast<int>(x.Int("index"));
            e.startMs = x.Int("startMs");
            e.endMs = x.Int("endMs");
            e.position = static_cast<uint64_t>(x.Int("position"));
            e.offset = static_cast<uint32_t>(x.Int("offset"));
            e.size = static_cast<uint32_t>(x.Int("size"));
            e.key = x.Bool("key");
            // This too depends on member order: frameNumber, timeMs, key. The JSON name of the
            // frame number is the shorter "frame".
            for (const JsonValue& y : x.Array("pictures"))
                e.pictures.push_back({y.Int("frame"), y.Int("timeMs"), y.Bool("key")});
            k.entries.push_back(e);
        }
        // k is not used again, so moving it saves a copy of all its entries and pictures.
        m.cameras.push_back(std::move(k));
    }
    return m;
}

} // namespace make_export
