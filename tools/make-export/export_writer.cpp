// WriteExport: encodes every camera, writes its database files, the .vqx database index file and the
// manifest.
#include "tools/make-export/make_export.h"

#include "tools/make-export/camera_database_writer.h"
#include "tools/make-export/payload_encoder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace make_export {

namespace {

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged. Each character is
// replaced once, so the ampersand of an inserted entity is not escaped again.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// UTC text in the form the audio address carries: "YYYY-MM-DDTHH:MM:SS:mmmZ".
std::string AudioTimeText(int64_t ms) {
    // Rounds down rather than towards zero, so that times before 1970 keep a millisecond part of 0
    // to 999: -1 ms gives second -1 and 999 ms, that is 1969-12-31T23:59:59:999Z.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d:%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is still reported.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string VqxText(const ExportOptions& options, const Manifest& manifest) {
    // The viewer reads the root's attributes by position: the protection flag first, the key-length
    // parameter second.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<export protected=\"" + std::string(manifest.isProtected ? "True" : "False") + "\" keylength=\"" +
         std::to_string(options.keyLength) + "\">\n";
    for (const ManifestCamera& camera : manifest.cameras) {
        const std::string base = camera.basePath.filename().string();
        x += "  <database>" + XmlEscape(base) + "</database>\n";
        // The sound element comes directly after its camera's database element and reuses the same
        // base name, so the order of manifest.cameras decides the order of both.
        if (camera.sound.present && options.soundAddressInVqx)
            x += "  <audiodatabase time=\"" + AudioTimeText(camera.sound.startMs) + "\">" + XmlEscape(base) +
                 ".wav</audiodatabase>\n";
    }
    x += "</export>\n";
    return x;
}

} // namespace

// Every name returned for a listed codec is also a key in ParseCodec, so a name written out can be
// read back; keep the two in step when adding a codec.
const char* CodecName(Codec codec) {
    switch (codec) {
    case Codec::Jpeg:
        return "jpeg";
    case Codec::Mpeg4:
        return "mpeg4";
    case Codec::H264:
        return "h264";
    case Codec::H263:
        return "h263";
    case Codec::MxPeg:
        return "mxpeg";
    case Codec::H265:
        return "h265";
    }
    return "?";
}

// The match is exact and case-sensitive. Several spellings may lead to one codec, and an unknown
// name gives an empty optional instead of an exception.
std::optional<Codec> ParseCodec(const std::string& name) {
    static const std::map<std::string, Codec> kNames = {
        {"jpeg", Codec::Jpeg}, {"mjpeg", Codec::Jpeg}, {"mpeg4", Codec::Mpeg4}, {"h264", Codec::H264},
        {"x264", Codec::H264}, {"h263", Codec::H263},  {"mxpeg", Codec::MxPeg}, {"h265", Codec::H265},
        {"hevc", Codec::H265}, {"x265", Codec::H265}};
    const auto it = kNames.find(name);
    if (it == kNames.end())
        return std::nullopt;
    return it->second;
}

// Computes any byte of the sound data from its offset alone, so a reader can check samples without
// the file. Samples are interleaved and little-endian. With 16 bits, 2 channels and rampStep 1,
// offset 6 is frame 1, channel 1, low byte: the value is 1 + 0x1041 = 0x1042, giving 0x42, and
// offset 7 gives 0x10.
uint8_t SoundDataByte(const SoundOptions& sound, uint64_t dataOffset) {
    if ((sound.bits != 8 && sound.bits != 16) || sound.channels < 1)
        return 0; // no such sound is written
    const int bytesPerSample = sound.bits / 8;
    const uint64_t frameBytes = uint64_t(bytesPerSample) * uint64_t(sound.channels);
    const uint64_t frame = dataOffset / frameBytes;
    const uint64_t within = dataOffset % frameBytes;
    const uint64_t channel = within / uint64_t(bytesPerSample);
    // Wraps the ramp to the sample width, so 8-bit sound keeps only the low byte of the sum.
    const uint64_t mask = (uint64_t(1) << sound.bits) - 1;
    const uint64_t value = (frame * uint64_t(sound.rampStep) + channel * 0x1041) & mask;
    return static_cast<uint8_t>(value >> (8 * (within % uint64_t(bytesPerSample))));
}

Manifest WriteExport(const ExportOptions& given) {
    // Cameras that store another encoder's stream take their entries from its key pictures.
    ExportOptions options = given;
    // Parallel to options.cameras; an empty optional marks a camera that still has to be encoded.
    std::vector<std::optional<std::vector<EncodedGroup>>> cut(options.cameras.size());
    for (size_t i = 0; i < options.cameras.size(); ++i) {
        CameraOptions& c = options.cameras[i];
        if (c.stream.empty())
            continue;
        // Cutting comes before the checks below because they need the entry count and gop it sets.
        // Groups of 5, 3 and 8 pictures give 3 entries and a gop of 8, the largest group. The
        // changes go to the local copy, not to the caller's options.
        cut[i] = PayloadEncoder::CutStream(c);
        c.entries = static_cast<int>(cut[i]->size());
        c.gop = 1;
        for (const EncodedGroup& group : *cut[i])
            c.gop = std::max(c.gop, static_cast<int>(group.pictures.size()));
    }
    if (options.cameras.empty())
        throw std::runtime_error("an export needs at least one camera");
    if (options.baseName.empty() || options.baseName.find('/') != std::string::npos)
        throw std::runtime_error("the base name must be a plain file name");
    std::set<std::string> names;
    for (size_t i = 0; i < options.cameras.size(); ++i) {
        const CameraOptions& c = options.cameras[i];
        const std::string file = c.fileName.empty() ? "camera" + std::to_string(i + 1) : c.fileName;
        // Default names take part in the check too: a first camera named "camera2" collides with
        // an unnamed second one.
        if (file.find('/') != std::string::npos || !names.insert(file).second)
            throw std::runtime_error("camera file names must be plain and distinct: " + file);
        if (c.entries < 1)
            throw std::runtime_error("a camera needs at least one entry");
        // Widened to 64 bits before multiplying, so a huge entry count cannot overflow and slip
        // under the limit. A single picture numbered 16777215 still fits, as the sum is then
        // exactly 2^24.
        const int64_t pictures = int64_t(c.entries) * PayloadEncoder::PicturesPerEntry(c);
        if (c.firstFrameNumber < 0 || c.firstFrameNumber + pictures > (int64_t(1) << 24))
            throw std::runtime_error("frame numbers must stay within 0 .. 2^24 - 1");
        // Called only for its exception, so that bad sequence options stop the export before the
        // folder is created; the result is not needed here.
        CameraDatabaseWriter::SequenceLengths(c);
        if (c.indexVersion < 1 || c.indexVersion > 5)
            throw std::runtime_error("index version must be 1 to 5");
    }
    std::error_code ec;
    // A folder that already exists is no error.
    std::filesystem::create_directories(options.folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + options.folder.string() + ": " + ec.message());

    // Cameras are encoded side by side; every encoder runs single-threaded.
    std::vector<std::future<std::vector<EncodedGroup>>> encodings;
    for (size_t i = 0; i < options.cameras.size(); ++i) {
        const CameraOptions& camera = options.cameras[i];
        if (cut[i]) {
            std::promise<std::vector<EncodedGroup>> given;
            // An already cut stream becomes a ready future, which keeps encodings in camera order
            // and lets the loop below treat both kinds alike.
            given.set_value(std::move(*cut[i]));
            encodings.push_back(given.get_future());
            continue;
        }
        // The task holds a reference into options.cameras, so that vector must not be resized or
        // changed until the future has finished.
        encodings.push_back(std::async(std::launch::async, [&camera] {
            return PayloadEncoder::Encode(camera, camera.entries * PayloadEncoder::PicturesPerEntry(camera));
        }));
    }
    std::vector<std::vector<EncodedGroup>> groups;
    std::exception_ptr failure;
    // Waits for every camera even after one fails. The failure kept is the first in camera order,
    // not in time, and the empty group list holds the failed camera's place.
    for (auto& encoding : encodings) {
        try {
            groups.push_back(encoding.get());
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
            groups.emplace_back();
        }
    }
    // Thrown before any database file is written, so a failed encoding leaves at most the created
    // folder.
    if (failure)
        std::rethrow_exception(failure);

    Manifest manifest;
    manifest.folder = options.folder;
    manifest.vqx = options.folder / (options.baseName + ".vqx");
    manifest.isProtected = !options.password.empty();
    manifest.password = options.password;
    manifest.keyLength = options.keyLength;
    // Payload encryption takes effect only together with a password; without one the option is
    // ignored.
    manifest.payloadEncrypted = manifest.isProtected && options.encryptPayload;
    // Databases are written one after another, and groups[i] belongs to camera i.
    for (size_t i = 0; i < options.cameras.size(); ++i)
        manifest.cameras.push_back(CameraDatabaseWriter::Write(options, static_cast<int>(i), groups[i]));
    // Must follow the loop above, since the text is built from the camera entries that Write
    // returned.
    WriteText(manifest.vqx, VqxText(options, manifest));
    WriteText(options.folder / "manifest.json", ManifestToJson(manifest));
    return manifest;
}

} // namespace make_export
