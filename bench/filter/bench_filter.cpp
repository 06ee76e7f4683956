// The decoder plug-in's throughput: 1080p streams of every codec through source -> plug-in -> null
// sink, RGB32 and YV12 out, against the ffmpeg command line decoding the same bytes single-threaded
// into BGRA in the same run. Prints pictures per second and the ratio (goal: at least 0.9).
#include "tests/filter/host/filter_host.h"
#include "tests/filter/host/streams.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace filterhost;

namespace {

// A partial media type as DirectShow uses it: major type and subtype are fixed, while GUID_NULL as
// the format type leaves the format, and with it the picture size, open.
CMediaType Partial(const GUID& subtype) {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = GUID_NULL;
    return type;
}

// Builds a new chain for each call and starts the clock only once it is connected and running. On
// failure it returns 0 and leaves the delivered count untouched.
double PluginPicturesPerSecond(Library& library, const Stream& stream, const GUID& output, size_t* delivered) {
    Chain chain(library);
    if (FAILED(chain.Connect(VideoType(CodecSubtype(stream.codec), stream.width, stream.height), Partial(output))) ||
        FAILED(chain.Run()))
        return 0;
    // Set before the first packet, so that it holds for the whole timed run.
    chain.SetKeepPictures(false);
    const auto start = std::chrono::steady_clock::now();
    // The time stamp is just the packet's number, in units of 100 ns, so it rises steadily but
    // does not follow the real frame rate. The last argument is true for the first packet only.
    for (size_t i = 0; i < stream.packets.size(); ++i)
        chain.Push(stream.packets[i], REFERENCE_TIME(i), stream.Key(i), i == 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *delivered = chain.Received();
    // The rate counts packets pushed; the caller compares the delivered count with them
    // separately.
    return seconds > 0 ? double(stream.packets.size()) / seconds : 0;
}

// ffmpeg's own real time for the decode and conversion (its -benchmark figure, without start-up).
double FfmpegPicturesPerSecond(const Stream& stream) {
    // Only ffmpeg reads the padded copy. The plug-in is fed from the packets in memory, and the
    // stream's own file stays as it was.
    std::string input = stream.path;
    if (stream.codec == Codec::Mxpg) {
        std::vector<uint8_t> padded = testsupport::ReadFile(stream.path);
        padded.resize(padded.size() + 8192, 0);
        input += ".padded";
        testsupport::WriteFile(input, padded);
    }
    // The first -threads 1 applies to the decoder, the second, after the input, to the output
    // side. The report is on standard error, hence 2>&1.
    const std::string command = "ffmpeg -nostdin -benchmark -threads 1 -f " + stream.demuxer + " -i " +
                                testsupport::ShellQuote(input) +
                                " -threads 1 -fps_mode passthrough -sws_flags neighbor -pix_fmt bgra -f rawvideo -y /dev/null 2>&1";
    std::string log;
    testsupport::Run(command, &log);
    const size_t at = log.rfind("rtime=");
    if (at == std::string::npos)
        return 0;
    // The offset 6 skips "rtime=" and atof stops at the unit: "rtime=0.500s" gives 0.5, which for
    // 60 packets is 120 per second.
    const double seconds = std::atof(log.c_str() + at + 6);
    return seconds > 0 ? double(stream.packets.size()) / seconds : 0;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    testsupport::TempDir dir;
    // Has to come before the library is loaded, so that the plug-in finds this folder in its
    // environment from the start.
    setenv("TEMP", dir.path().c_str(), 1);
    Library library;
    if (!library.ok()) {
        std::fprintf(stderr, "cannot load %s: %s\n", PluginPath().c_str(), library.error().c_str());
        return 1;
    }
    struct Row {
        Codec codec;
        int width, height;
    } rows[] = {{Codec::H264, 1920, 1080}, {Codec::Hevc, 1920, 1080}, {Codec::Dx50, 1920, 1080},
                {Codec::Mjpg, 1920, 1080}, {Codec::Mxpg, 1920, 1080},
                // H.263 has no 1080p picture size; its largest standard one stands in.
                {Codec::H263, 1408, 1152}};
    std::printf("%-5s %-10s %12s %12s %12s %10s %10s\n", "codec", "size", "plugin RGB32", "plugin YV12", "ffmpeg bgra",
                "RGB32/ff", "YV12/ff");
    for (const Row& row : rows) {
        const Stream stream = MakeStream(row.codec, dir.path(), row.width, row.height, frames, 30);
        // A stream that could not be made costs only its own row; the other codecs still run.
        if (stream.packets.empty()) {
            std::printf("%-5s fixture failed\n", CodecName(row.codec));
            continue;
        }
        size_t n = 0;
        const double rgb = PluginPicturesPerSecond(library, stream, MEDIASUBTYPE_RGB32, &n);
        const double yv12 = PluginPicturesPerSecond(library, stream, MEDIASUBTYPE_YV12, &n);
        const double ff = FfmpegPicturesPerSecond(stream);
        if (n != stream.packets.size())
            std::printf("%-5s only %zu of %zu pictures delivered\n", CodecName(row.codec), n, stream.packets.size());
        // Without a figure from ffmpeg the ratios print as 0 instead of dividing by zero.
        std::printf("%-5s %4dx%-5d %12.1f %12.1f %12.1f %10.2f %10.2f\n", CodecName(row.codec), row.width, row.height,
                    rgb, yv12, ff, ff > 0 ? rgb / ff : 0, ff > 0 ? yv12 / ff : 0);
        std::fflush(stdout);
    }
    return 0;
}
