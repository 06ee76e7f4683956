// make-export: writes exports for tests and the sample, and describes what an export holds.
#include "tools/make-export/fuzz_inputs.h"
#include "tools/make-export/make_export.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace make_export;

namespace {

// Describes the keys handled by ParseCamera, ParseDamage and the argument loop in main, which do
// not read this text; a new option has to be added in both places.
const char* const kUsage = R"(usage:
  make-export --sample DIR            write the sample export (DIR/sample.vqx, DIR/manifest.json)
  make-export --describe DIR          print the cameras, codecs and time spans of DIR/manifest.json
  make-export --fuzz-seeds DIR        write the fuzz targets' seed corpora into DIR/<target>/
  make-export --out DIR [options] --camera SPEC [--camera SPEC ...]
options:
  --name BASE          base name of the .vqx (default: export)
  --password TEXT      protect the export (the index is encrypted; the payload too unless --plain-payload)
  --key-length N       key-length parameter written to the .vqx (default 64)
  --plain-payload      protected export whose .bin stays plain (header byte 3081 = 0)
  --no-audio-address   leave the audio addresses out of the .vqx
  --damage SPEC        damage one camera's files (see below)
camera SPEC: comma-separated key=value items:
  codec=h264|h265|jpeg|mpeg4|h263|mxpeg  size=WxH  fps=N  gop=N  bframes=N  startcode=3|4
  entries=N  gaps=MS:MS:...  sequences=N:N:...  final-empty  flagged  version=1..5  start=MS
  first-frame=N  name=TEXT  file=NAME  dbname=TEXT  polygon=@FILE  grid=@FILE  sound=RATE:CHANNELS:BITS
  motion=N  prebuffer=N  no-segments
  stream=FILE (codec=h264|h265|mpeg4: another encoder's elementary stream, one entry per key access
              unit or intra VOP)
  grain=SIGMA (temporal grain)  rate=KBPS (H.264/H.265 constant rate)  threads=N (encoder)
  (a camera's stream: grain=6,rate=4000 / 8000 / 30000 at 1920x1080, grain=6,rate=16000 at 3840x2160)
damage SPEC: camera=N  idx=BYTES  bin=BYTES  str=BYTES  wav=BYTES (truncate to)  past-payload=K:K:...
  last-entry=N  no-bin  no-str  sparse4g  wrap=K
  garble=K:K:... (payload bytes overwritten from byte garble-from=BYTES, garble-length=BYTES of them)
)";

// Ends the process at once with status 2 and does not unwind the stack, so destructors of the
// callers' local objects do not run. Being noreturn, it lets functions with a result end in a call
// to it.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "make-export: %s\n", message.c_str());
    std::exit(2);
}

// Follows std::getline: empty text gives no parts, an empty part in the middle is kept, and a
// separator at the very end adds nothing. So a::b gives three parts and a: gives one.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// Accepts a text only if it is a decimal integer as a whole. Empty or out-of-range text makes
// stoll throw, and that ends in the same message as trailing characters.
int64_t Number(const std::string& text, const std::string& what) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        // For 10x stoll returns 10 with used = 2, which differs from the length 3. Throwing here
        // leads to the common handler below.
        if (used != text.size())
            throw std::invalid_argument(text);
        return value;
    } catch (const std::exception&) {
        Fail("not a number for " + what + ": " + text);
    }
}

// A value such as @mask.txt is replaced by the content of mask.txt, anything else is returned
// unchanged. The file form matters for masks that contain commas, since ParseCamera has already
// split its spec at commas.
std::string FileText(const std::string& value) {
    if (value.empty() || value[0] != '@')
        return value;
    std::ifstream in(value.substr(1), std::ios::binary);
    if (!in)
        Fail("cannot read " + value.substr(1));
    // The content is taken over byte for byte, including a final newline.
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Applies the items from left to right onto the defaults, so a later item overrides an earlier one
// with the same key, except for the lists, which grow. The number only forms the default name,
// which name=TEXT replaces. An empty item, as between two commas, is rejected as unknown.
CameraOptions ParseCamera(const std::string& spec, int number) {
    CameraOptions c;
    c.name = "Camera " + std::to_string(number);
    for (const std::string& item : Split(spec, ',')) {
        // Only the first equals sign separates, so a value may contain more of them. Without one,
        // substr(0, npos) yields the whole item as the key, which is how bare flags such as
        // final-empty are recognised.
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq),
                          value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "codec") {
            const auto codec = ParseCodec(value);
            if (!codec)
                Fail("unknown codec " + value);
            c.codec = *codec;
            // Baseline H.263 knows only a few fixed picture sizes, so choosing it also sets one of
            // them. Because items apply in order, size has to come after codec:
            // size=128x96,codec=h263 ends up as 352x288.
            if (c.codec == Codec::H263) {
                c.width = 352;
                c.height = 288;
            }
        } else if (key == "size") {
            const auto wh = Split(value, 'x');
            // Also catches a missing height, because Split returns a single part for 352x.
            if (wh.size() != 2)
                Fail("size is WxH");
            c.width = static_cast<int>(Number(wh[0], "width"));
            c.height = static_cast<int>(Number(wh[1], "height"));
        } else if (key == "fps")
            c.fps = static_cast<int>(Number(value, key));
        else if (key == "gop")
            c.gop = static_cast<int>(Number(value, key));
        else if (key == "grain")
            c.grain = static_cast<int>(Number(value, key));
        else if (key == "rate")
            c.bitRateKbps = static_cast<int>(Number(value, key));
        else if (key == "threads")
            c.encoderThreads = static_cast<int>(Number(value, key));
        else if (key == "bframes")
            c.bFrames = static_cast<int>(Number(value, key));
        else if (key == "startcode")
            c.startCodeBytes = static_cast<int>(Number(value, key));
        else if (key == "entries")
            c.entries = static_cast<int>(Number(value, key));
        else if (key == "gaps") {
            // Adds to the list, so gaps=2000:500 and two separate gaps items give the same result.
            for (const auto& g : Split(value, ':'))
                c.gapsMs.push_back(Number(g, key));
        } else if (key == "sequences") {
            for (const auto& n : Split(value, ':'))
                c.sequenceEntries.push_back(static_cast<int>(Number(n, key)));
        } else if (key == "final-empty")
            c.finalEntryWithoutPayload = true;
        else if (key == "flagged")
            c.flaggedSequences = true;
        else if (key == "version")
            c.indexVersion = static_cast<int>(Number(value, key));
        else if (key == "start")
            c.startTimeMs = Number(value, key);
        else if (key == "first-frame")
            c.firstFrameNumber = Number(value, key);
        else if (key == "name")
            c.name = value;
        else if (key == "file")
            c.fileName = value;
        else if (key == "dbname")
            c.databaseName = value;
        else if (key == "polygon")
            c.polygonMask = FileText(value);
        else if (key == "grid")
            c.gridMask = FileText(value);
        else if (key == "motion")
            c.motionLevel = static_cast<int>(Number(value, key));
        else if (key == "prebuffer")
            c.isPrebuffer = static_cast<int>(Number(value, key));
        else if (key == "stream")
            c.stream = value;
        else if (key == "no-segments")
            c.writeSegments = false;
        else if (key == "sound") {
            // All three parts are required and their order is fixed: 8000:1:16 means 8000 Hz, one
            // channel, 16 bits. Naming the item at all is what enables sound.
            const auto parts = Split(value, ':');
            if (parts.size() != 3)
                Fail("sound is RATE:CHANNELS:BITS");
            c.sound.enabled = true;
            c.sound.rate = static_cast<int>(Number(parts[0], "rate"));
            c.sound.channels = static_cast<int>(Number(parts[1], "channels"));
            c.sound.bits = static_cast<int>(Number(parts[2], "bits"));
        } else
            Fail("unknown camera item " + key);
    }
    return c;
}

// Uses the same item syntax as ParseCamera; whatever the spec leaves out keeps its default from
// DamageOptions.
DamageOptions ParseDamage(const std::string& spec) {
    DamageOptions d;
    for (const std::string& item : Split(spec, ',')) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq),
                          value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "camera")
            d.camera = static_cast<int>(Number(value, key));
        else if (key == "idx")
            d.truncateIndexTo = Number(value, key);
        else if (key == "bin")
            d.truncatePayloadTo = Number(value, key);
        else if (key == "str")
            d.truncateSegmentsTo = Number(value, key);
        else if (key == "wav")
            d.truncateSoundTo = Number(value, key);
        else if (key == "past-payload") {
            // Colons separate the entries because commas already separate the items.
            for (const auto& k : Split(value, ':'))
                d.entriesPastPayload.push_back(static_cast<int>(Number(k, key)));
        } else if (key == "garble") {
            // Lists the entries to garble, while garble-from and garble-length are stored once and
            // so hold for the whole list.
            for (const auto& k : Split(value, ':'))
                d.garbledEntries.push_back(static_cast<int>(Number(k, key)));
        } else if (key == "garble-from")
            d.garbleFrom = static_cast<uint32_t>(Number(value, key));
        else if (key == "garble-length")
            d.garbleLength = static_cast<uint32_t>(Number(value, key));
        else if (key == "last-entry")
            d.overrideEntryCount = static_cast<int32_t>(Number(value, key));
        else if (key == "no-bin")
            d.omitPayload = true;
        else if (key == "no-str")
            d.omitSegments = true;
        else if (key == "sparse4g")
            d.sparseOver4GiB = true;
        else if (key == "wrap")
            d.wrapEntry = static_cast<int>(Number(value, key));
        else
            Fail("unknown damage item " + key);
    }
    return d;
}

// Expects a time of zero or more milliseconds. The value 1500 splits into second 1 and remainder
// 500 and prints as 1970-01-01 00:00:01.500 UTC.
std::string UtcText(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    // Converts to UTC, so the output does not depend on the time zone of the machine, and fills
    // the caller's own buffer instead of a shared static one.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    // Adding 1000 and dropping the first digit pads the milliseconds to three digits: 7 becomes
    // 1007 and then 007.
    return std::string(text) + "." + std::to_string(1000 + ms % 1000).substr(1) + " UTC";
}

// Returns the exit status for main. Exceptions from reading the manifest are not caught here but
// pass to the handler in main.
int Describe(const std::string& folder) {
    const Manifest m = ReadManifest(std::filesystem::path(folder) / "manifest.json");
    // Whether the payload is encrypted is looked at only for a protected export.
    std::printf("%s: %zu camera(s), %s\n", m.vqx.string().c_str(), m.cameras.size(),
                m.isProtected ? (m.payloadEncrypted ? "protected (index and payload)" : "protected (index)")
                              : "not protected");
    for (const ManifestCamera& c : m.cameras) {
        size_t pictures = 0;
        // An entry can hold several pictures, so the total has to be summed.
        for (const ManifestEntry& e : c.entries)
            pictures += e.pictures.size();
        std::printf("  %-12s %-6s %dx%d @ %d fps, %zu entries, %zu pictures, %zu sequence(s)%s%s\n",
                    c.name.c_str(), CodecName(c.codec), c.width, c.height, c.fps, c.entries.size(), pictures,
                    c.sequences.size(), c.sound.present ? ", sound" : "", c.maskKind ? ", privacy mask" : "");
        // front() and back() need at least one entry. The printed span runs from the start of the
        // first entry to the end of the last, which relies on the entries being in time order.
        if (!c.entries.empty())
            std::printf("               %s .. %s\n", UtcText(c.entries.front().startMs).c_str(),
                        UtcText(c.entries.back().endMs).c_str());
    }
    return 0;
}

} // namespace

// The first argument selects help, describing or seed writing; anything else is read as options
// for one export. Success returns 0, and errors that are caught or reported through Fail give
// status 2.
int main(int argc, char** argv) {
    // Limits the log of the FFmpeg libraries to errors, so their informational messages do not mix
    // with this tool's output.
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Asking for help is a success and prints to stdout; running without arguments is a usage
    // error, so the same text goes to stderr with status 2. The test for empty must come first
    // because args[0] is read right after it.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    try {
        // Recognised only as the first argument. In a later position it reaches the option loop
        // and is rejected as unknown.
        if (args[0] == "--describe") {
            if (args.size() != 2)
                Fail("--describe takes one folder");
            return Describe(args[1]);
        }
        if (args[0] == "--fuzz-seeds") {
            if (args.size() != 2)
                Fail("--fuzz-seeds takes one folder");
            WriteFuzzSeeds(args[1]);
            return 0;
        }
        ExportOptions options;
        bool sample = false;
        // Options take effect in the order given. Each --camera appends, and its default name
        // counts on from the cameras already present, so the first one after --out is Camera 1. A
        // second --damage replaces the first.
        for (size_t i = 0; i < args.size(); ++i) {
            // The reference stays bound to the option's name when value() moves i on, so messages
            // still name the option. This holds because args is not resized during the loop.
            const std::string& a = args[i];
            // Returns the following argument and advances i, so the loop does not read that
            // argument as an option. Call it once per expected value. It takes whatever comes
            // next, even text that starts with dashes.
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size())
                    Fail(a + " needs a value");
                return args[++i];
            };
            if (a == "--sample") {
                // Replaces the whole options object: settings given before --sample are lost,
                // while those after it modify the sample.
                options = SampleExport(value());
                sample = true;
            } else if (a == "--out")
                options.folder = value();
            else if (a == "--name")
                options.baseName = value();
            else if (a == "--password")
                options.password = value();
            else if (a == "--key-length")
                options.keyLength = static_cast<int>(Number(value(), a));
            else if (a == "--plain-payload")
                options.encryptPayload = false;
            else if (a == "--no-audio-address")
                options.soundAddressInVqx = false;
            else if (a == "--camera")
                options.cameras.push_back(ParseCamera(value(), int(options.cameras.size()) + 1));
            else if (a == "--damage")
                options.damage = ParseDamage(value());
            else
                Fail("unknown argument " + a + " (see --help)");
        }
        // Runs after the loop, so --out may stand anywhere among the options.
        if (!sample && options.folder.empty())
            Fail("--out DIR is needed");
        // With --out alone the export gets a single camera with default settings.
        if (!sample && options.cameras.empty())
            options.cameras.push_back(CameraOptions());
        // Writing starts only after the arguments have been parsed and checked, so an error in a
        // late one is reported before this call.
        const Manifest m = WriteExport(options);
        std::printf("wrote %s\n", m.vqx.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        // Turns an exception into a one-line message and status 2. Calls to Fail inside the try
        // block do not arrive here, since they exit instead of throwing.
        Fail(e.what());
    }
}

// libx265 keeps a few blocks of its encoder set-up until the process ends; under the leak checker of
// sanitizer builds they would turn every H.265 export into a failed run. Everything else stays checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
