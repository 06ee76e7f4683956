// bench_playback: playback of written exports through the database provider,
// each figure printed beside a peer measured in the same run.
//
//   forward 1x   the play clock as a tile's connection drives it (ShowTime every
//                10 ms at the advancing time): pictures shown in order, cache
//                misses after the first picture, longest stall at a GOP boundary
//   reverse 1x   the same clock running backwards: misses after the first GOP,
//                largest cache memory against two GOPs of pictures
//   reverse      500 pictures backwards as fast as possible: cost per picture,
//                peer mpv --play-dir=backward --untimed (skipped without mpv)
//   step back    Prev every 40 ms after a first backward step: latency, peer
//                mpv's frame-back-step through its IPC socket
//   go to        ShowTime of an uncached time: latency, peer the ffmpeg command
//                line decoding from the key frame to the target picture
//   9 cameras    forward 1x of nine 1280x720 H.264 cameras at tile size
//   login        an index of 1,000,000 entries, plain and protected: time and
//                memory against the index size
//
// Options: --seconds N (fixture length, default 60), --play N (seconds of each
// real-time run, default 20), --codecs h264,h265,mpeg4,jpeg, --no-cameras9,
// --no-login, --keep DIR (write the fixtures there and keep them).
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/file_encrypter.h"
#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tools/make-export/make_export.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using make_export::Codec;

namespace {

struct Options {
    int seconds = 60;
    int play = 20;
    std::vector<Codec> codecs = {Codec::H264, Codec::H265, Codec::Mpeg4, Codec::Jpeg};
    bool cameras9 = true;
    bool login = true;
    std::string keep;
};

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The decoding time that `ffmpeg -benchmark` reports (rtime: the transcoding
// itself, without the process start-up), in ms; -1 when it fails.
double FfmpegRtime(const std::string& arguments) {
    FILE* pipe = popen(("ffmpeg -benchmark -nostdin " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pclose(pipe) != 0)
        return -1;
    const size_t at = out.rfind("rtime=");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 6) * 1000.0;
}

// Wall time of a shell command in ms, or -1 when it fails.
double TimeCommand(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        return -1;
    return MsSince(t0);
}

const char* RawFormat(Codec codec) {
    switch (codec) {
    case Codec::H264:
        return "h264";
    case Codec::H265:
        return "hevc";
    case Codec::Mpeg4:
        return "m4v";
    default:
        return "mjpeg";
    }
}

struct Fixture {
    make_export::Manifest manifest;
    std::string container; // the payloads remuxed for the peers (Matroska, 25 fps)
    std::vector<int64_t> pictureTimes;
};

Fixture Write(const fs::path& folder, Codec codec, int width, int height, int seconds, int cameras) {
    make_export::ExportOptions options;
    options.folder = folder;
    for (int i = 0; i < cameras; ++i) {
        make_export::CameraOptions cam;
        cam.name = "Camera " + std::to_string(i + 1);
        cam.codec = codec;
        cam.width = width;
        cam.height = height;
        cam.fps = 25;
        cam.gop = 50;
        cam.entries = codec == Codec::Jpeg ? seconds * 25 : seconds * 25 / 50;
        options.cameras.push_back(cam);
    }
    Fixture f;
    f.manifest = make_export::WriteExport(options);
    for (const auto& e : f.manifest.cameras[0].entries)
        for (const auto& p : e.pictures)
            f.pictureTimes.push_back(p.timeMs);
    std::sort(f.pictureTimes.begin(), f.pictureTimes.end());
    f.container = (folder / "peer.mkv").string();
    const std::string cmd = "ffmpeg -v error -y -f " + std::string(RawFormat(codec)) + " -r 25 -i " +
                            Quote(f.manifest.cameras[0].bin.string()) + " -c copy " + Quote(f.container);
    if (std::system(cmd.c_str()) != 0)
        f.container.clear();
    return f;
}

std::unique_ptr<CVistranaVideoDBProvider> OpenCamera(const make_export::ManifestCamera& cam,
                                                     const std::wstring& password = L"") {
    auto p = std::make_unique<CVistranaVideoDBProvider>();
    if (!p->SetURL(MakeDatabaseAddress(password, 64, Wide(cam.basePath.string()))) || !p->Login())
        return nullptr;
    return p;
}

int64_t ShownStart(VideoProvider& p) {
    DecodedFrameRef f = p.GetCurrentFrame();
    return f ? f->GetRecordedStart().GetMs() : INT64_MIN;
}

struct PlayResult {
    int shown = 0;
    int expected = 0;
    int outOfOrder = 0;
    int misses = 0;
    double longestStallMs = 0;
    uint64_t maxCacheBytes = 0;
};

// Runs the play clock of several providers for `seconds` of real time, forwards
// or backwards from `from`; ShowTime every 10 ms as the connection does.
std::vector<PlayResult> PlayClock(std::vector<CVistranaVideoDBProvider*> providers, const Fixture& f,
                                  int64_t from, bool forward, int seconds, int firstGraceMs) {
    const size_t n = providers.size();
    std::vector<PlayResult> results(n);
    std::vector<int64_t> last(n, INT64_MIN);
    std::vector<bool> started(n, false);
    std::vector<double> stallStart(n, -1);
    for (auto* p : providers) {
        p->SetPlayMode(forward ? PLAYMODE_FORWARD : PLAYMODE_REVERSE);
        p->StartBrowse(CTimestamp(from));
    }
    for (auto* p : providers)
        p->WaitForIdle(60000);
    const auto t0 = Clock::now();
    auto next = t0;
    for (;;) {
        const double elapsed = MsSince(t0);
        if (elapsed > seconds * 1000.0)
            break;
        const int64_t t =
            forward ? from + static_cast<int64_t>(elapsed) : from - static_cast<int64_t>(elapsed);
        for (size_t i = 0; i < n; ++i) {
            const bool hit = providers[i]->ShowTime(CTimestamp(t));
            PlayResult& r = results[i];
            if (hit) {
                if (stallStart[i] >= 0)
                    r.longestStallMs = std::max(r.longestStallMs, elapsed - stallStart[i]);
                stallStart[i] = -1;
                const int64_t s = ShownStart(*providers[i]);
                if (s != last[i]) {
                    if (started[i] && (forward ? s < last[i] : s > last[i]))
                        ++r.outOfOrder;
                    last[i] = s;
                    ++r.shown;
                    started[i] = true;
                }
            } else if (started[i] && elapsed > firstGraceMs) {
                if (std::getenv("BENCH_VERBOSE"))
                    std::printf("    miss at %.0f ms, t=%lld, cache %d pictures, range %lld..\n", elapsed,
                                static_cast<long long>(t - f.pictureTimes.front()),
                                providers[i]->GetFrameCache().GetCount(), static_cast<long long>([&] {
                                    CTimestamp a, b;
                                    providers[i]->GetFrameCache().GetCachedRange(a, b);
                                    return a.GetMs() - f.pictureTimes.front();
                                }()));
                ++r.misses;
                if (stallStart[i] < 0)
                    stallStart[i] = elapsed;
            }
            r.maxCacheBytes = std::max(r.maxCacheBytes, providers[i]->GetFrameCache().GetTotalBytes());
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    const int64_t lo = forward ? from : from - seconds * 1000;
    const int64_t hi = forward ? from + seconds * 1000 : from;
    for (auto& r : results)
        r.expected = static_cast<int>(std::count_if(f.pictureTimes.begin(), f.pictureTimes.end(),
                                                    [&](int64_t t) { return t >= lo && t <= hi; }));
    for (auto* p : providers) {
        p->StopBrowse();
        p->SetPlayMode(PLAYMODE_STOPPED);
    }
    return results;
}

// Our cost per reversed picture: ShowTime at each picture's time going back,
// waiting for the navigation thread on a miss.
double ReverseUntimed(CVistranaVideoDBProvider& p, const Fixture& f, size_t count, double* cpuPerPicture) {
    const size_t end = f.pictureTimes.size() - 1;
    const size_t first = end >= count ? end - count + 1 : 0;
    p.SetPlayMode(PLAYMODE_REVERSE);
    p.StartBrowse(CTimestamp(f.pictureTimes[end]));
    p.WaitForIdle(60000);
    const double cpu0 = CpuMs();
    const int frames0 = p.GetFrameCounter();
    const auto t0 = Clock::now();
    for (size_t i = end + 1; i-- > first;) {
        const CTimestamp t(f.pictureTimes[i]);
        while (!p.ShowTime(t) || ShownStart(p) > f.pictureTimes[i])
            p.WaitForIdle(60000);
    }
    const double wall = MsSince(t0);
    *cpuPerPicture = (CpuMs() - cpu0) / static_cast<double>(end - first + 1);
    if (std::getenv("BENCH_VERBOSE"))
        std::printf("    %d compressed frames decoded for %zu pictures\n", p.GetFrameCounter() - frames0,
                    end - first + 1);
    p.StopBrowse();
    p.SetPlayMode(PLAYMODE_STOPPED);
    return wall / static_cast<double>(end - first + 1);
}

// mpv decoding `count` pictures backwards (or forwards) from the end, untimed, one decoder thread.
double MpvPerPicture(const Fixture& f, size_t count, bool backward) {
    if (f.container.empty() || !HaveTool("mpv"))
        return -1;
    const double seconds = static_cast<double>(f.pictureTimes.size()) / 25.0;
    const double start = backward ? seconds : seconds - count / 25.0;
    std::ostringstream cmd;
    cmd << "mpv --no-config --really-quiet --vo=null --ao=null --untimed --vd-lavc-threads=1 --hr-seek=yes"
        << " --start=" << start << " --frames=" << count << (backward ? " --play-dir=backward" : "") << " "
        << Quote(f.container);
    const double ms = TimeCommand(cmd.str());
    return ms < 0 ? -1 : ms / static_cast<double>(count);
}

std::vector<double> StepBackLatencies(CVistranaVideoDBProvider& p, const Fixture& f, int steps) {
    std::vector<double> out;
    const size_t start = f.pictureTimes.size() / 2 + 25; // inside a GOP
    p.StartBrowse(CTimestamp(f.pictureTimes[start]));
    p.WaitForIdle(60000);
    p.Prev(); // the first backward step
    p.WaitForIdle(60000);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const int64_t before = ShownStart(p);
        const auto t0 = Clock::now();
        for (;;) {
            p.Prev();
            if (ShownStart(p) < before || MsSince(t0) > 5000)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        out.push_back(MsSince(t0));
    }
    p.StopBrowse();
    return out;
}

// mpv's frame-back-step latency through its IPC socket (each command waits for its reply).
std::vector<double> MpvStepBack(const Fixture& f, int steps) {
    std::vector<double> out;
    if (f.container.empty() || !HaveTool("mpv"))
        return out;
    const std::string sock = (fs::path(f.container).parent_path() / "mpv.sock").string();
    const double at = static_cast<double>(f.pictureTimes.size() / 2 + 25) / 25.0;
    std::ostringstream cmd;
    cmd << "mpv --no-config --really-quiet --vo=null --ao=null --vd-lavc-threads=1 --pause --idle=no"
        << " --input-ipc-server=" << Quote(sock) << " --start=" << at << " " << Quote(f.container)
        << " >/dev/null 2>&1 & echo $!";
    FILE* pipe = popen(cmd.str().c_str(), "r");
    long pid = 0;
    if (pipe) {
        if (fscanf(pipe, "%ld", &pid) != 1)
            pid = 0;
        pclose(pipe);
    }
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            fd = -1;
        }
    }
    // Sends a command and returns its reply line ("" on failure).
    auto command = [&](const std::string& text, int id) -> std::string {
        const std::string line = "{\"command\": " + text + ", \"request_id\": " + std::to_string(id) + "}\n";
        if (write(fd, line.data(), line.size()) < 0)
            return "";
        std::string reply;
        char buf[4096];
        const std::string tag = "\"request_id\":" + std::to_string(id);
        const auto t0 = Clock::now();
        while (reply.find(tag) == std::string::npos && MsSince(t0) < 10000) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return "";
            reply.append(buf, static_cast<size_t>(n));
        }
        const size_t at = reply.find(tag);
        if (at == std::string::npos)
            return "";
        const size_t begin = reply.rfind('{', at);
        return reply.substr(begin, reply.find('\n', at) - begin);
    };
    int id = 1;
    auto position = [&]() {
        const std::string reply = command("[\"get_property\", \"time-pos\"]", id++);
        const size_t at = reply.find("\"data\":");
        return at == std::string::npos ? std::string() : reply.substr(at, reply.find_first_of(",}", at) - at);
    };
    if (fd >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        command("[\"frame-back-step\"]", id++); // the first backward step
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < steps; ++i) {
            const std::string before = position();
            const auto t0 = Clock::now();
            if (command("[\"frame-back-step\"]", id++).empty())
                break;
            // The command returns at once; the step is done when the position changes.
            while (position() == before && MsSince(t0) < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            out.push_back(MsSince(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        command("[\"quit\"]", id++);
        close(fd);
    }
    if (pid > 0)
        std::system(("kill " + std::to_string(pid) + " 2>/dev/null").c_str());
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// ShowTime of uncached times in the middle of GOPs until the picture shows;
// peer: ffmpeg decoding the GOP from its key frame to the same picture.
void GotoLatency(CVistranaVideoDBProvider& p, const Fixture& f, Codec codec, const fs::path& folder) {
    const auto& entries = f.manifest.cameras[0].entries;
    std::vector<double> ours, peer;
    p.StartBrowse(CTimestamp(entries[0].startMs));
    p.WaitForIdle(60000);
    std::ifstream bin(f.manifest.cameras[0].bin, std::ios::binary);
    for (size_t k = 2; k + 2 < entries.size() && ours.size() < 8; k += entries.size() / 9 + 1) {
        const auto& e = entries[k];
        const size_t target = codec == Codec::Jpeg ? 0 : std::min<size_t>(25, e.pictures.size() - 1);
        const CTimestamp t(e.pictures[target].timeMs + 1);
        const auto t0 = Clock::now();
        while (!p.ShowTime(t))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ours.push_back(MsSince(t0));
        // The peer decodes the same compressed frame up to the target picture.
        std::vector<char> payload(e.size);
        bin.seekg(static_cast<std::streamoff>(e.position));
        bin.read(payload.data(), static_cast<std::streamsize>(payload.size()));
        const fs::path gop = folder / "gop.bin";
        std::ofstream(gop, std::ios::binary)
            .write(payload.data(), static_cast<std::streamsize>(payload.size()));
        peer.push_back(FfmpegRtime("-threads 1 -f " + std::string(RawFormat(codec)) + " -i " +
                                   Quote(gop.string()) + " -frames:v " + std::to_string(target + 1) +
                                   " -pix_fmt bgr24 -f null -"));
    }
    p.StopBrowse();
    std::printf("  go to        ours median %.1f ms (max %.1f) | ffmpeg -threads 1 key frame to target "
                "(rtime) %.1f ms"
                " -> ratio %.2f (goal <= 1.1, plus 5 ms)\n",
                Median(ours), Max(ours), Median(peer), Median(ours) / std::max(1.0, Median(peer)));
}

void RunCodec(const Options& opt, Codec codec, const fs::path& root) {
    const fs::path folder = root / make_export::CodecName(codec);
    std::printf("%s 1920x1080 25 fps GOP 50, %d s\n", make_export::CodecName(codec), opt.seconds);
    std::fflush(stdout);
    const auto tw = Clock::now();
    const Fixture f = Write(folder, codec, 1920, 1080, opt.seconds, 1);
    std::printf("  fixture written in %.0f ms\n", MsSince(tw));
    auto p = OpenCamera(f.manifest.cameras[0]);
    if (!p) {
        std::printf("  cannot open the fixture\n");
        return;
    }
    const int play = std::min(opt.play, opt.seconds - 4);

    {
        auto r = PlayClock({p.get()}, f, f.pictureTimes.front(), true, play, 0)[0];
        const double ffmpegMs =
            FfmpegRtime("-threads 1 -f " + std::string(RawFormat(codec)) + " -i " +
                        Quote(f.manifest.cameras[0].bin.string()) + " -pix_fmt bgr24 -f null -");
        std::printf(
            "  forward 1x   shown %d of %d in order (%d out of order), misses %d, longest stall %.0f ms"
            " | ffmpeg -threads 1 decodes to bgr24 at %.0f pictures/s (25 needed)\n",
            r.shown, r.expected, r.outOfOrder, r.misses, r.longestStallMs,
            ffmpegMs > 0 ? f.pictureTimes.size() * 1000.0 / ffmpegMs : -1.0);
    }
    {
        const uint64_t twoGops = 2ull * 50 * 1920 * 1080 * 3;
        auto r = PlayClock({p.get()}, f, f.pictureTimes.back(), false, play, 2000)[0];
        std::printf(
            "  reverse 1x   shown %d of %d (%d out of order), misses after the first GOP %d, longest stall"
            " %.0f ms, cache at most %.0f MB (two GOPs: %.0f MB)\n",
            r.shown, r.expected, r.outOfOrder, r.misses, r.longestStallMs, r.maxCacheBytes / 1e6,
            twoGops / 1e6);
    }
    {
        const size_t count = std::min<size_t>(500, f.pictureTimes.size());
        double cpu = 0;
        const long rss0 = ResidentKiB();
        const double ours = ReverseUntimed(*p, f, count, &cpu);
        const long rss1 = ResidentKiB();
        const double mpvBack = MpvPerPicture(f, count, true);
        const double mpvFwd = MpvPerPicture(f, count, false);
        if (mpvBack > 0)
            std::printf("  reverse      ours %.2f ms/picture (cpu %.2f), resident +%ld MB | mpv backward "
                        "%.2f ms/picture"
                        " (forward %.2f, %.2fx) -> ours/mpv %.2f\n",
                        ours, cpu, (rss1 - rss0) / 1024, mpvBack, mpvFwd, mpvBack / mpvFwd, ours / mpvBack);
        else
            std::printf("  reverse      ours %.2f ms/picture (cpu %.2f) | mpv not installed: peer skipped\n",
                        ours, cpu);
    }
    {
        auto ours = StepBackLatencies(*p, f, 60);
        auto mpv = MpvStepBack(f, 20);
        if (!mpv.empty())
            std::printf("  step back    ours median %.1f ms, worst %.1f ms | mpv frame-back-step median %.1f "
                        "ms, worst"
                        " %.1f ms\n",
                        Median(ours), Max(ours), Median(mpv), Max(mpv));
        else
            std::printf(
                "  step back    ours median %.1f ms, worst %.1f ms | mpv not available: peer skipped\n",
                Median(ours), Max(ours));
    }
    GotoLatency(*p, f, codec, folder);
    std::fflush(stdout);
}

void RunNineCameras(const Options& opt, const fs::path& root) {
    const fs::path folder = root / "nine";
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    std::printf("h264 1280x720 25 fps GOP 50, 9 cameras, %d s, tiles of 640x360, %d cores\n", opt.seconds,
                cores);
    const Fixture f = Write(folder, Codec::H264, 1280, 720, opt.seconds, 9);
    std::vector<std::unique_ptr<CVistranaVideoDBProvider>> owned;
    std::vector<CVistranaVideoDBProvider*> ps;
    for (const auto& cam : f.manifest.cameras) {
        owned.push_back(OpenCamera(cam));
        if (!owned.back())
            return;
        owned.back()->SetDecodeSize(640, 360);
        ps.push_back(owned.back().get());
    }
    const double cpu0 = CpuMs();
    const int play = std::min(opt.play, opt.seconds - 4);
    auto results = PlayClock(ps, f, f.pictureTimes.front(), true, play, 0);
    int shown = 0, expected = 0, misses = 0;
    double stall = 0;
    for (auto& r : results) {
        shown += r.shown;
        expected += r.expected;
        misses += r.misses;
        stall = std::max(stall, r.longestStallMs);
    }
    std::printf("  forward 1x   shown %d of %d, misses %d, longest stall %.0f ms, cpu %.2f cores\n", shown,
                expected, misses, stall, (CpuMs() - cpu0) / (play * 1000.0));
}

void RunLogin(const fs::path& root) {
    const fs::path folder = root / "login";
    make_export::ExportOptions options;
    options.folder = folder;
    make_export::CameraOptions cam;
    cam.codec = Codec::Jpeg;
    cam.width = 64;
    cam.height = 48;
    cam.entries = 2;
    cam.indexVersion = 5;
    options.cameras.push_back(cam);
    const auto manifest = make_export::WriteExport(options);
    const auto& c = manifest.cameras[0];
    std::ifstream in(c.idx, std::ios::binary);
    std::vector<char> idx((std::istreambuf_iterator<char>(in)), {});
    const size_t table = c.entryTableOffset;
    const int32_t last = 999999;
    std::vector<char> big(table + 36ull * (last + 1));
    std::memcpy(big.data(), idx.data(), table);
    std::memcpy(big.data() + 3090, &last, 4);
    for (int64_t i = 0; i <= last; ++i) {
        char* e = big.data() + table + 36 * i;
        std::memcpy(e, idx.data() + table, 36);
        const int64_t start = c.entries[0].startMs + 40 * i, end = start + 40;
        std::memcpy(e, &start, 8);
        std::memcpy(e + 8, &end, 8);
    }
    const fs::path plainBase = folder / "big";
    const fs::path protBase = folder / "bigprot";
    std::ofstream(plainBase.string() + ".idx", std::ios::binary)
        .write(big.data(), static_cast<std::streamsize>(big.size()));
    fs::copy_file(c.bin, plainBase.string() + ".bin", fs::copy_options::overwrite_existing);
    fs::copy_file(c.bin, protBase.string() + ".bin", fs::copy_options::overwrite_existing);
    FileEncrypter::Encrypt_File(Wide(plainBase.string() + ".idx"), Wide(protBase.string() + ".idx"),
                                L"secret", 64);
    const double mb = big.size() / 1e6;
    for (bool prot : {false, true}) {
        std::vector<double> times;
        long grown = 0;
        for (int i = 0; i < 3; ++i) {
            const long rss0 = ResidentKiB();
            CVistranaVideoDBProvider p;
            p.SetURL(MakeDatabaseAddress(prot ? L"secret" : L"", 64,
                                         Wide((prot ? protBase : plainBase).string())));
            const auto t0 = Clock::now();
            const bool ok = p.Login();
            times.push_back(ok ? MsSince(t0) : -1);
            grown = std::max(grown, ResidentKiB() - rss0);
        }
        std::printf("login        %s index of 1,000,000 entries (%.0f MB): median %.1f ms (goal < 100), "
                    "resident +%.0f MB"
                    " (goal < %.0f)\n",
                    prot ? "protected" : "plain    ", mb, Median(times), grown / 1024.0, 2 * mb);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds")
            opt.seconds = std::max(8, std::atoi(value().c_str()));
        else if (a == "--play")
            opt.play = std::max(4, std::atoi(value().c_str()));
        else if (a == "--codecs") {
            opt.codecs.clear();
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');)
                if (auto c = make_export::ParseCodec(name))
                    opt.codecs.push_back(*c);
        } else if (a == "--no-cameras9")
            opt.cameras9 = false;
        else if (a == "--no-login")
            opt.login = false;
        else if (a == "--keep")
            opt.keep = value();
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--play N] [--codecs list] [--no-cameras9] [--no-login] "
                         "[--keep DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    fs::path root = opt.keep.empty()
                        ? fs::temp_directory_path() / ("bench_playback." + std::to_string(getpid()))
                        : fs::path(opt.keep);
    fs::create_directories(root);
    if (!HaveTool("mpv"))
        std::printf("mpv is not installed: the mpv peers are skipped\n");
    try {
        if (opt.login)
            RunLogin(root);
        for (Codec codec : opt.codecs)
            RunCodec(opt, codec, root);
        if (opt.cameras9)
            RunNineCameras(opt, root);
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
    }
    if (opt.keep.empty())
        fs::remove_all(root);
    return 0;
}
