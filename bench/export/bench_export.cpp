// Export speed and memory of an AVI job against the ffmpeg command line doing the same work.
//
// Three 1920x1080 H.264 cameras at 30 pictures per second are written with make-export once
// (kept in the fixture folder for later runs): an easy one of 60 s (flat synthetic pictures,
// small payloads) and a camera-like one of 30 s with sensor grain at a real camera's constant
// 8 Mb/s, whose decoding and encoding cost what they cost in the field, both in one-second
// groups; and one of 120 s like the second in two groups of 60 s (a camera that saves storage:
// 60 MB a group, where the peak memory shows how many copies of a group the export holds). Each
// is exported through a CAviCreator job over the whole range with a zoom rectangle of
// (0.1, 0.1, 0.9, 0.9), no overlay, at the default quality ("High", 10000), as MJPG and as H264
// intra; in the same run ffmpeg decodes the camera's payload file, crops the same rectangle and
// encodes intra at the same quality (MJPG: -q:v 2; H264: libx264 veryfast, CRF 12, -g 1, no
// B-frames), with one decoding thread (ours decodes on one) and the same number of encoder
// threads, at the job worker's priority (nice 10), so that beside other work both sides get
// the same share of the machine. Each side runs in a child process, so the wall time and the peak resident memory
// (wait4) are measured the same way. Printed: the load average before and after each pair,
// frames per second of wall time and of CPU time (on a busy machine the wall time also counts
// the others' work), ours / ffmpeg's (goals: at least 1.2 per wall second, at least 0.95 per
// CPU second), both peaks and both file sizes.
// After the easy camera's MJPG export, adding 60 s of 16 kHz sound to it (AddAudioToAvi) is
// timed beside ffmpeg remuxing its own AVI with the same .wav (-c copy; goal: at most the
// peer's time).
//
// Usage: bench_export [--threads N] [--fixture FOLDER] [--camera easy|grain|long] [--codec MJPG|H264]
//                     [--seconds S] [--keep]
// (--keep: leave the AVI files in FOLDER/out; --camera, --codec: that camera, that codec only;
// --seconds: the first S seconds of each camera only, e.g. to count instructions under a tool)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "export/audio_export.h"
#include "export/avi_creator.h"
#include "platform/sync/thread_priority.h"
#include "tools/make-export/make_export.h"

namespace fs = std::filesystem;

namespace {

struct Measure {
    double seconds = -1;
    double cpuSeconds = -1; // user + system time of the process and its threads
    long peakKiB = 0;
    int exitCode = -1;
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs fn in a child process; its wall time, peak resident set and exit code.
template <typename Fn> Measure InChild(Fn fn) {
    Measure m;
    std::fflush(stdout); // the child must not print the parent's pending text again
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
        _exit(fn());
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// niceness: the command runs at that nice value (0: the bench's own).
Measure RunCommand(const std::vector<std::string>& args, int niceness = 0) {
    return InChild([&] {
        if (niceness != 0)
            setpriority(PRIO_PROCESS, 0, niceness);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        return 127;
    });
}

uint32_t Fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// A canonical 44-byte header and `seconds` of 16-bit mono samples at `rate`.
bool WriteWave(const std::string& path, int rate, int seconds) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const uint32_t data = static_cast<uint32_t>(rate) * 2 * seconds;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
    };
    std::fputs("RIFF", f);
    le(36 + data, 4);
    std::fputs("WAVEfmt ", f);
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(static_cast<uint32_t>(rate), 4);
    le(static_cast<uint32_t>(rate) * 2, 4);
    le(2, 2);
    le(16, 2);
    std::fputs("data", f);
    le(data, 4);
    for (uint32_t i = 0; i < data; ++i)
        std::fputc(static_cast<int>((i * 7) & 0xFF), f);
    return std::fclose(f) == 0;
}

// The one-minute load average.
double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

long Packets(const std::string& file) {
    std::string out;
    if (FILE* p = popen(("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                         "stream=nb_read_packets -of csv=p=0 '" +
                         file + "'")
                            .c_str(),
                        "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return std::atol(out.c_str());
}

} // namespace

namespace {

struct Fixture {
    const char* name;
    const char* folder;
    int seconds;
    int grain;       // make-export's grain (0: none)
    int bitRateKbps; // 0: the codec's fixed quality
    int gop = 30;    // pictures per group (30: one-second groups)
};

// The camera of a fixture, written when it is not there yet.
bool LoadFixture(const fs::path& root, const Fixture& f, make_export::Manifest* manifest) {
    const fs::path manifestFile = root / f.folder / "manifest.json";
    try {
        if (fs::exists(manifestFile)) {
            *manifest = make_export::ReadManifest(manifestFile);
            return true;
        }
        std::printf("writing the %s fixture (%d s 1920x1080 H.264, groups of %d pictures) into %s ...\n", f.name,
                    f.seconds, f.gop, (root / f.folder).c_str());
        std::fflush(stdout);
        make_export::ExportOptions options;
        options.folder = root / f.folder;
        make_export::CameraOptions cam;
        cam.codec = make_export::Codec::H264;
        cam.width = 1920;
        cam.height = 1080;
        cam.fps = 30;
        cam.gop = f.gop;
        cam.entries = f.seconds * cam.fps / f.gop;
        cam.grain = f.grain;
        cam.bitRateKbps = f.bitRateKbps;
        cam.encoderThreads = f.bitRateKbps > 0 ? 4 : 1;
        options.cameras.push_back(cam);
        *manifest = make_export::WriteExport(options);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture %s: %s\n", f.name, e.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    int threads = 1;
    bool keep = false;
    std::string only, onlyCodec;
    int seconds = 0; // 0: the whole camera
    std::string fixture = (fs::temp_directory_path() / "vistrana-bench-export").string();
    for (int i = 1; i < argc; ++i)
        keep |= std::strcmp(argv[i], "--keep") == 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--fixture") == 0)
            fixture = argv[++i];
        else if (std::strcmp(argv[i], "--camera") == 0)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--codec") == 0)
            onlyCodec = argv[++i];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[++i]));
    }
    constexpr int kFps = 30;
    const std::string out = (fs::path(fixture) / "out").string();
    fs::create_directories(out);
    // (0.1, 0.1, 0.9, 0.9) of 1920x1080: x 192..1728, y 104..968 (multiples of 8): 1536x864.
    const char* crop = "crop=1536:864:192:104";

    struct Codec {
        const char* fourcc;
        std::vector<std::string> ffmpegEncoder;
    };
    const std::string t = std::to_string(threads);
    const std::vector<Codec> codecs = {
        {"MJPG", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"}},
        {"H264",
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "1", "-bf", "0", "-pix_fmt",
          "yuv420p"}},
    };
    const Fixture fixtures[] = {{"easy", "db", 60, 0, 0},
                                {"grain", "grain", 30, 6, 8000},
                                {"long", "long", 120, 6, 8000, 1800}};
    std::printf(
        "export of 1920x1080 H.264 -> 1536x864 crop at High, %d encoder thread(s); ratios ours / ffmpeg "
        "(goals: wall at least 1.2, cpu at least 0.95)\n",
        threads);
    std::printf("%-12s %10s %10s %7s | %12s %12s %7s | %12s %12s\n", "camera codec", "ours fps", "ffmpeg fps",
                "ratio", "ours fps/cpu", "ffmpeg", "ratio", "ours peak", "ffmpeg peak");
    for (const Fixture& fx : fixtures) {
        if (!only.empty() && only != fx.name)
            continue;
        make_export::Manifest manifest;
        if (!LoadFixture(fixture, fx, &manifest))
            return 1;
        const auto& camera = manifest.cameras.at(0);
        const int64_t first = camera.entries.front().startMs;
        const int span = seconds > 0 ? std::min(seconds, fx.seconds) : fx.seconds;
        const int64_t last = first + int64_t(span) * 1000 - 1;
        for (const Codec& c : codecs) {
            if (!onlyCodec.empty() && onlyCodec != c.fourcc)
                continue;
            const std::string label = std::string(fx.name) + " " + c.fourcc;
            const std::string ours = out + "/ours-" + fx.name + "-" + c.fourcc + ".avi";
            const double loadBefore = LoadAverage();
            const Measure m1 = InChild([&] {
                auto* provider = new CVistranaVideoDBProvider;
                provider->SetURL(MakeDatabaseAddress(L"", 64, Wide(camera.basePath.string())));
                CAviCreator job;
                job.SetQuality(10000);
                job.SetEncoderThreads(threads);
                const FrameRect zoom{100, 100, 900, 900};
                job.SetZoomRect(&zoom);
                job.StartAvi(Fourcc(c.fourcc), provider, Wide(ours).c_str(), CTimestamp(first),
                             CTimestamp(last), nullptr, false, false, true);
                return job.GetStatusText() == L"Done!" ? 0 : 1;
            });
            const std::string theirs = out + "/ffmpeg-" + fx.name + "-" + c.fourcc + ".avi";
            std::vector<std::string> args = {"ffmpeg",
                                             "-hide_banner",
                                             "-nostdin",
                                             "-loglevel",
                                             "error",
                                             "-y",
                                             "-threads",
                                             "1",
                                             "-f",
                                             "h264",
                                             "-framerate",
                                             std::to_string(kFps),
                                             "-i",
                                             camera.bin.string(),
                                             "-frames:v",
                                             std::to_string(span * kFps),
                                             "-filter_threads",
                                             "1",
                                             "-vf",
                                             crop};
            args.insert(args.end(), c.ffmpegEncoder.begin(), c.ffmpegEncoder.end());
            args.insert(args.end(), {"-threads", t, theirs});
            // At the job's priority: on a busy machine both sides get the same share of it.
            const Measure m2 = RunCommand(args, platform::NiceValueOf(platform::ThreadPriority::Lowest));
            const long ourFrames = Packets(ours), theirFrames = Packets(theirs);
            if (m1.exitCode != 0 || m2.exitCode != 0 || ourFrames <= 0 || theirFrames <= 0) {
                std::printf("%-12s failed (ours exit %d, %ld frames; ffmpeg exit %d, %ld frames)\n",
                            label.c_str(), m1.exitCode, ourFrames, m2.exitCode, theirFrames);
                continue;
            }
            const double ourFps = ourFrames / m1.seconds, theirFps = theirFrames / m2.seconds;
            const double ourCpu = ourFrames / m1.cpuSeconds, theirCpu = theirFrames / m2.cpuSeconds;
            std::error_code ec;
            const auto ourBytes = fs::file_size(ours, ec), theirBytes = fs::file_size(theirs, ec);
            std::printf("%-12s %10.1f %10.1f %6.2fx | %12.1f %12.1f %6.2fx | %8ld MiB %8ld MiB   (%ld / %ld "
                        "frames, %.0f / %.0f MB, load %.1f -> %.1f)\n",
                        label.c_str(), ourFps, theirFps, ourFps / theirFps, ourCpu, theirCpu,
                        ourCpu / theirCpu, m1.peakKiB / 1024, m2.peakKiB / 1024, ourFrames, theirFrames,
                        ourBytes / 1e6, theirBytes / 1e6, loadBefore, LoadAverage());
            if (std::strcmp(c.fourcc, "MJPG") == 0 && fx.grain == 0) {
                // Adding the sound to the finished AVI, against ffmpeg remuxing the same two files.
                const std::string wav = out + "/sound.wav", merged = out + "/ffmpeg-merged.avi";
                const Measure mergeOurs = InChild([&] {
                    if (!WriteWave(wav, 16000, span))
                        return 1;
                    AudioExportParams params;
                    params.aviPath = Wide(ours);
                    params.wavPath = Wide(wav);
                    params.frameRate = 30;
                    const auto start = std::chrono::steady_clock::now();
                    AddAudioToAvi(&params);
                    std::printf(
                        "  merge: ours %.2f s",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                    std::fflush(stdout);
                    return params.succeeded ? 0 : 1;
                });
                WriteWave(wav, 16000, span);
                const auto start = std::chrono::steady_clock::now();
                const Measure mergeTheirs =
                    RunCommand({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                                theirs, "-i", wav, "-map", "0:v", "-map", "1:a", "-c", "copy", merged});
                const double theirSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf(", ffmpeg remux %.2f s (exit %d / %d; peaks %ld / %ld MiB)\n", theirSeconds,
                            mergeOurs.exitCode, mergeTheirs.exitCode, mergeOurs.peakKiB / 1024,
                            mergeTheirs.peakKiB / 1024);
                fs::remove(wav);
                fs::remove(merged);
            }
            if (!keep) {
                fs::remove(ours);
                fs::remove(theirs);
            }
        }
    }
    return 0;
}
