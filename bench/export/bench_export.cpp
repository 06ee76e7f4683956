// Export speed and memory of an AVI job against the ffmpeg command line doing the same work.
//
// A 60 s 1920x1080 H.264 camera at 30 pictures per second (one-second groups) is written with
// make-export once (kept in the fixture folder for later runs). It is exported through a
// CAviCreator job over the whole range with a zoom rectangle of (0.1, 0.1, 0.9, 0.9), no
// overlay, at the default quality ("High", 10000), as MJPG and as H264 intra; in the same run
// ffmpeg decodes the camera's payload file, crops the same rectangle and encodes intra at the
// same quality (MJPG: -q:v 2; H264: libx264 veryfast, CRF 12, -g 1, no B-frames), with one
// decoding thread (ours decodes on one) and the same number of encoder threads. Each side runs
// in a child process, so the wall time and the peak resident memory (wait4) are measured the
// same way. Printed: frames per second of wall time and of CPU time (the job's worker runs at
// the lowest priority, so on a busy machine its wall time also counts the others' work),
// ours / ffmpeg's (goal: at least 1.2), and both peaks.
//
// Usage: bench_export [--threads N] [--fixture FOLDER] [--keep]  (--keep: leave the AVI files in
// FOLDER/out)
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
#include "export/avi_creator.h"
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

Measure RunCommand(const std::vector<std::string>& args) {
    return InChild([&] {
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

int main(int argc, char** argv) {
    int threads = 1;
    bool keep = false;
    std::string fixture = (fs::temp_directory_path() / "vistrana-bench-export").string();
    for (int i = 1; i < argc; ++i)
        keep |= std::strcmp(argv[i], "--keep") == 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--fixture") == 0)
            fixture = argv[++i];
    }
    constexpr int kWidth = 1920, kHeight = 1080, kFps = 30, kSeconds = 60;
    make_export::Manifest manifest;
    const fs::path manifestFile = fs::path(fixture) / "db" / "manifest.json";
    try {
        if (fs::exists(manifestFile)) {
            manifest = make_export::ReadManifest(manifestFile);
        } else {
            std::printf("writing the %d s %dx%d H.264 fixture into %s ...\n", kSeconds, kWidth, kHeight,
                        fixture.c_str());
            make_export::ExportOptions options;
            options.folder = fs::path(fixture) / "db";
            make_export::CameraOptions cam;
            cam.codec = make_export::Codec::H264;
            cam.width = kWidth;
            cam.height = kHeight;
            cam.fps = kFps;
            cam.gop = kFps;
            cam.entries = kSeconds;
            options.cameras.push_back(cam);
            manifest = make_export::WriteExport(options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fixture: %s\n", e.what());
        return 1;
    }
    const auto& camera = manifest.cameras.at(0);
    const int64_t first = camera.entries.front().startMs;
    const int64_t last = first + int64_t(kSeconds) * 1000 - 1;
    const std::string out = (fs::path(fixture) / "out").string();
    fs::create_directories(out);
    const int frames = kSeconds * kFps;
    // (0.1, 0.1, 0.9, 0.9) of 1920x1080: x 192..1728, y 104..968 (multiples of 8): 1536x864.
    const char* crop = "crop=1536:864:192:104";

    struct Codec {
        const char* fourcc;
        std::vector<std::string> ffmpegEncoder;
    };
    const std::string t = std::to_string(threads);
    const std::vector<Codec> codecs = {
        {"MJPG", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"}},
        {"H264", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "1", "-bf", "0", "-pix_fmt", "yuv420p"}},
    };
    std::printf("export of %d frames (%dx%d H.264 -> 1536x864 crop), %d encoder thread(s)\n", frames, kWidth,
                kHeight, threads);
    std::printf("%-5s %10s %10s %7s | %12s %12s %7s | %12s %12s\n", "codec", "ours fps", "ffmpeg fps", "ratio",
                "ours fps/cpu", "ffmpeg", "ratio", "ours peak", "ffmpeg peak");
    for (const Codec& c : codecs) {
        const std::string ours = out + "/ours-" + c.fourcc + ".avi";
        const Measure m1 = InChild([&] {
            auto* provider = new CVistranaVideoDBProvider;
            provider->SetURL(MakeDatabaseAddress(L"", 64, Wide(camera.basePath.string())));
            CAviCreator job;
            job.SetQuality(10000);
            job.SetEncoderThreads(threads);
            const FrameRect zoom{100, 100, 900, 900};
            job.SetZoomRect(&zoom);
            job.StartAvi(Fourcc(c.fourcc), provider, Wide(ours).c_str(), CTimestamp(first), CTimestamp(last),
                         nullptr, false, false, true);
            return job.GetStatusText() == L"Done!" ? 0 : 1;
        });
        const std::string theirs = out + "/ffmpeg-" + c.fourcc + ".avi";
        std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                         "-threads", "1", "-f", "h264", "-framerate", std::to_string(kFps),
                                         "-i", camera.bin.string(), "-filter_threads", "1", "-vf", crop};
        args.insert(args.end(), c.ffmpegEncoder.begin(), c.ffmpegEncoder.end());
        args.insert(args.end(), {"-threads", t, theirs});
        const Measure m2 = RunCommand(args);
        const long ourFrames = Packets(ours), theirFrames = Packets(theirs);
        if (m1.exitCode != 0 || m2.exitCode != 0 || ourFrames <= 0 || theirFrames <= 0) {
            std::printf("%-5s failed (ours exit %d, %ld frames; ffmpeg exit %d, %ld frames)\n", c.fourcc, m1.exitCode,
                        ourFrames, m2.exitCode, theirFrames);
            continue;
        }
        const double ourFps = ourFrames / m1.seconds, theirFps = theirFrames / m2.seconds;
        const double ourCpu = ourFrames / m1.cpuSeconds, theirCpu = theirFrames / m2.cpuSeconds;
        std::printf("%-5s %10.1f %10.1f %6.2fx | %12.1f %12.1f %6.2fx | %8ld MiB %8ld MiB   (%ld / %ld frames)\n",
                    c.fourcc, ourFps, theirFps, ourFps / theirFps, ourCpu, theirCpu, ourCpu / theirCpu,
                    m1.peakKiB / 1024, m2.peakKiB / 1024, ourFrames, theirFrames);
        if (!keep) {
            fs::remove(ours);
            fs::remove(theirs);
        }
    }
    return 0;
}
