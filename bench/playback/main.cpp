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
//                mpv's frame-back-step through its IPC socket; the first step back
//                after a go to, pressed once it is idle and as soon as it shows
//   go to        ShowTime of an uncached time: latency, peer the ffmpeg command
//                line decoding from the key frame to the target picture
//   9 cameras    forward 1x of nine 1280x720 H.264 cameras at tile size
//   login        an index of 1,000,000 entries, plain and protected: time and
//                memory against the index size
//   long groups  (--long-groups) two groups of 1500 pictures at 1080p: forward 1x,
//                steps across them both ways, the memory held beside one group's
//                pictures, the slowest steps beside ffmpeg decoding up to them
//
//   walks        (--walks) long groups of pictures (a key picture every 2, 4, 10 or 60 s at
//                1080p, every 10 s at 4K; H.264 with grain at camera bit rates): a key held
//                forward and back with a 50 ms hand across group boundaries (pictures shown,
//                skipped, wrong way, refused posts, the first step and the slowest after it, 99th
//                percentile); forward and reverse 1x; the peak resident memory of each, in a
//                process of its own, and the cache's listed bytes and budget | mpv walked over the
//                same pictures with the same hand (frame-step, frame-back-step) and playing the same
//                bytes forward and backward at 1x, its peak resident memory; reverse 1x from standing:
//                go to the last picture, play pressed once it shows | mpv paused there, then
//                played backward
//
//   grain        realistic streams (temporal grain at camera bit rates: 1080p H.264
//                and H.265 at 8 and 30 Mb/s, 4K H.265 at 16 Mb/s and H.264 at 22 Mb/s):
//                forward and reverse 1x beside mpv playing the same bytes (one decoder
//                thread and its default threads): pictures shown of those due, misses, largest stall,
//                cores used; play pressed as soon as a freshly opened camera shows its
//                first picture (cold start), alone and with a second tile following it,
//                beside the same tiles pressed warm in the same run; step back and go to; on a quiet machine and with a busy
//                neighbour (the ffmpeg command line decoding another stream on every
//                core at normal priority) running through the measurement
//
// Options: --seconds N (fixture length, default 60), --play N (seconds of each
// real-time run, default 20), --codecs h264,h265,mpeg4,jpeg|none, --no-cameras9,
// --no-login, --keep DIR (write the fixtures there and keep them), --grain
// h264-8,h264-30,h265-8,h265-30,h265-4k-16,h264-4k-22|none, --grain-play N (seconds, default
// 12), --cold-only (of the grain streams only the cold starts), --play-only (of the grain streams
// only warm forward and reverse 1x; of the walks only the play runs), --steps-only (of the grain
// streams only the step back, the first step back after a go to and the go to), --decoder-only
// (of the grain streams only the decoder's latencies), --load quiet|busy|both, --fixtures DIR
// (where the grain fixtures are kept; default: fixtures/ beside the program), --long-groups (also two groups of 1500 pictures at 1080p:
// play, steps across them, the memory held), --walks (long groups: walks, play and memory),
// --walks-groups 2,4,10,60,4k10 (which of them; default all), --walks-only (of the walks only ours:
// no mpv walks, no play runs).
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/database/encoded_video_frame.h"
#include "engine/util/logger.h"
#include "engine/database/file_encrypter.h"
#include "engine/decode/codec_of_frame_type.h"
#include "engine/decode/decode_threads.h"
#include "engine/decode/decoded_video_frame.h"
#include "engine/decode/mpeg4_decoder.h"
#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tools/make-export/make_export.h"

extern "C" {
#include <libavutil/log.h>
}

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
    bool longGroups = false;
    bool walks = false;
    std::vector<std::string> walkGroups = {"2", "4", "10", "60", "4k10"};
    std::string keep;
    std::vector<std::string> grain = {"h264-8", "h264-30", "h265-8", "h265-30", "h265-4k-16", "h264-4k-22"};
    int grainPlay = 12;
    bool coldOnly = false; // grain streams: the cold starts only
    bool playOnly = false; // grain streams: warm forward and reverse 1x only; walks: play runs only
    bool walksOnly = false; // walks: our walks only (no mpv walks, no play runs)
    bool stepsOnly = false; // grain streams: step back, the first step back after a go to, go to
    bool decoderOnly = false; // grain streams: the decoder's latencies only
    std::string load = "both"; // quiet, busy or both
    std::string fixtures;      // where the grain fixtures are kept between runs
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

// The peak resident set (VmHWM) of this process or of process `pid`, in KiB; -1 when unreadable.
long PeakResidentKiB(pid_t pid = 0) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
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

// The picture times of a written export and its first camera's payloads remuxed for the peers
// (kept when the remux is already there).
Fixture Describe(make_export::Manifest manifest, const fs::path& folder, Codec codec) {
    Fixture f;
    f.manifest = std::move(manifest);
    for (const auto& e : f.manifest.cameras[0].entries)
        for (const auto& p : e.pictures)
            f.pictureTimes.push_back(p.timeMs);
    std::sort(f.pictureTimes.begin(), f.pictureTimes.end());
    f.container = (folder / "peer.mkv").string();
    if (fs::exists(f.container))
        return f;
    const std::string cmd = "ffmpeg -v error -y -f " + std::string(RawFormat(codec)) + " -r 25 -i " +
                            Quote(f.manifest.cameras[0].bin.string()) + " -c copy " + Quote(f.container);
    if (std::system(cmd.c_str()) != 0)
        f.container.clear();
    return f;
}

make_export::CameraOptions BenchCamera(Codec codec, int width, int height, int seconds) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    cam.width = width;
    cam.height = height;
    cam.fps = 25;
    cam.gop = 50;
    cam.entries = codec == Codec::Jpeg ? seconds * 25 : seconds * 25 / 50;
    return cam;
}

Fixture Write(const fs::path& folder, Codec codec, int width, int height, int seconds, int cameras) {
    make_export::ExportOptions options;
    options.folder = folder;
    for (int i = 0; i < cameras; ++i) {
        make_export::CameraOptions cam = BenchCamera(codec, width, height, seconds);
        cam.name = "Camera " + std::to_string(i + 1);
        options.cameras.push_back(cam);
    }
    return Describe(make_export::WriteExport(options), folder, codec);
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
    double cores = 0; // CPU time of the whole process over the run's wall time
    double standMs = -1; // PlayStart::Standing: from the go to until its picture showed (-1: it never did)
};

// How a run of the play clock begins.
//   Idle      the provider goes to the start in the play mode and the clock starts once its
//             navigation thread is idle: the pictures the mode wants are already decoded
//   Cold      the user opens the camera (stopped) and presses play as soon as a first picture
//             shows, while the rest of its group is still being decoded
//   Standing  the user goes to the start with the camera stopped, waits until that very picture
//             shows and presses play then: what the play mode wants beyond it is asked for only
//             from then on, and the navigation thread may still be busy
enum class PlayStart { Idle, Cold, Standing };

// Runs the play clock of several providers for `seconds` of real time, forwards
// or backwards from `from`; ShowTime every 10 ms as the connection does. A standing start wants
// `from` to be a picture's time.
std::vector<PlayResult> PlayClock(std::vector<CVistranaVideoDBProvider*> providers, const Fixture& f,
                                  int64_t from, bool forward, int seconds, int firstGraceMs,
                                  PlayStart start = PlayStart::Idle) {
    const size_t n = providers.size();
    std::vector<PlayResult> results(n);
    std::vector<int64_t> last(n, INT64_MIN);
    std::vector<bool> started(n, false);
    std::vector<double> stallStart(n, -1);
    const auto went = Clock::now();
    for (auto* p : providers) {
        p->SetPlayMode(start != PlayStart::Idle ? PLAYMODE_STOPPED
                       : forward                ? PLAYMODE_FORWARD
                                                : PLAYMODE_REVERSE);
        p->StartBrowse(CTimestamp(from));
    }
    if (start == PlayStart::Cold) {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!providers[0]->GetCurrentFrame() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto* p : providers)
            p->SetPlayMode(forward ? PLAYMODE_FORWARD : PLAYMODE_REVERSE);
    } else if (start == PlayStart::Standing) {
        // What is shown is looked at every millisecond, as a tile paints; play is pressed on each
        // tile once all of them show the picture at `from`.
        for (size_t i = 0; i < n; ++i) {
            while (ShownStart(*providers[i]) != from && MsSince(went) < 60000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (ShownStart(*providers[i]) == from)
                results[i].standMs = MsSince(went);
        }
        for (auto* p : providers)
            p->SetPlayMode(forward ? PLAYMODE_FORWARD : PLAYMODE_REVERSE);
    } else {
        for (auto* p : providers)
            p->WaitForIdle(60000);
    }
    const auto t0 = Clock::now();
    const double cpu0 = CpuMs();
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
    const double wall = MsSince(t0);
    const double cores = (CpuMs() - cpu0) / wall;
    for (size_t i = 0; i < n; ++i) // a stall still going at the end counts too
        if (stallStart[i] >= 0)
            results[i].longestStallMs = std::max(results[i].longestStallMs, wall - stallStart[i]);
    for (auto& r : results) {
        r.expected = static_cast<int>(std::count_if(f.pictureTimes.begin(), f.pictureTimes.end(),
                                                    [&](int64_t t) { return t >= lo && t <= hi; }));
        r.cores = cores;
    }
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
        // One press per step, as a held key repeats: pressing again while the step waits
        // would pile up steps no user makes.
        while (!p.Prev() && MsSince(t0) < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        while (ShownStart(p) >= before && MsSince(t0) < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        out.push_back(MsSince(t0));
    }
    p.StopBrowse();
    return out;
}

// The first step back after a go to into a group: pressed once the go to has gone idle, and
// pressed as soon as its target shows (while the thread may still be reading); each the time
// from the press to the picture before the target, and the go to's own time to its target.
struct FirstStepBack {
    double afterIdleMs = -1, atOnceMs = -1, gotoMs = -1;
    int64_t target = 0; // of the go to stepped back from as its target shows
};

FirstStepBack FirstStepsBack(CVistranaVideoDBProvider& p, const Fixture& f) {
    FirstStepBack out;
    auto stepBack = [&](int64_t target) {
        const auto t0 = Clock::now();
        while (!p.Prev() && MsSince(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        while (ShownStart(p) >= target && MsSince(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        return MsSince(t0);
    };
    const int64_t first = f.pictureTimes[f.pictureTimes.size() / 2 + 25];
    p.StartBrowse(CTimestamp(first));
    p.WaitForIdle(60000);
    out.afterIdleMs = stepBack(first);
    p.StopBrowse();
    const int64_t second = f.pictureTimes[f.pictureTimes.size() / 2 + 125];
    out.target = second;
    const auto t0 = Clock::now();
    p.StartBrowse(CTimestamp(second));
    while (ShownStart(p) != second && MsSince(t0) < 60000)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    out.gotoMs = MsSince(t0);
    out.atOnceMs = stepBack(second);
    p.StopBrowse();
    return out;
}

// CPU time (user + system) a process has used so far, in ms; -1 when it is gone.
double ProcessCpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A child process started from an argument list (no shell), ended by its own id; it also ends
// when the benchmark does, so an interrupted run leaves no neighbour decoding forever.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// mpv driven through its IPC socket: each command waits for its reply.
class Mpv {
public:
    // Starts mpv paused or playing on `file` with the given extra options.
    Mpv(const std::string& file, const std::vector<std::string>& options)
        : socket_((fs::temp_directory_path() / ("bench_playback.mpv." + std::to_string(getpid()) + ".sock"))
                      .string()),
          child_([&] {
              std::vector<std::string> args = {"mpv",
                                               "--no-config",
                                               "--really-quiet",
                                               "--vo=null",
                                               "--ao=null",
                                               "--idle=no",
                                               "--input-ipc-server=" + socket_};
              args.insert(args.end(), options.begin(), options.end());
              args.push_back(file);
              return args;
          }()) {
        for (int i = 0; i < 200 && fd_ < 0 && child_.pid() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~Mpv() {
        if (fd_ >= 0) {
            Command("[\"quit\"]");
            close(fd_);
        }
        child_.Stop();
        unlink(socket_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    pid_t pid() const { return child_.pid(); }

    // Sends a command and returns its reply line ("" on failure).
    std::string Command(const std::string& text) {
        const int id = nextId_++;
        const std::string line = "{\"command\": " + text + ", \"request_id\": " + std::to_string(id) + "}\n";
        if (fd_ < 0 || write(fd_, line.data(), line.size()) < 0)
            return "";
        const std::string tag = "\"request_id\":" + std::to_string(id);
        const auto t0 = Clock::now();
        while (pending_.find(tag) == std::string::npos && MsSince(t0) < 10000) {
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return "";
            pending_.append(buf, static_cast<size_t>(n));
        }
        const size_t at = pending_.find(tag);
        if (at == std::string::npos)
            return "";
        const size_t begin = pending_.rfind('{', at);
        const size_t end = pending_.find('\n', at);
        std::string reply = pending_.substr(begin, end - begin);
        pending_.erase(0, end == std::string::npos ? pending_.size() : end + 1);
        return reply;
    }
    // The "data" of a property as text ("" when unavailable).
    std::string Property(const std::string& name) {
        const std::string reply = Command("[\"get_property\", \"" + name + "\"]");
        const size_t at = reply.find("\"data\":");
        if (at == std::string::npos)
            return "";
        return reply.substr(at + 7, reply.find_first_of(",}", at) - at - 7);
    }
    double Number(const std::string& name) {
        const std::string v = Property(name);
        return v.empty() || v == "null" ? -1 : std::atof(v.c_str());
    }

private:
    std::string socket_;
    Child child_;
    int fd_ = -1;
    int nextId_ = 1;
    std::string pending_;
};

// mpv's frame-back-step latency through its IPC socket.
std::vector<double> MpvStepBack(const Fixture& f, int steps) {
    std::vector<double> out;
    if (f.container.empty() || !HaveTool("mpv"))
        return out;
    const double at = static_cast<double>(f.pictureTimes.size() / 2 + 25) / 25.0;
    std::ostringstream start;
    start << "--start=" << at;
    Mpv mpv(f.container, {"--vd-lavc-threads=1", "--pause", start.str()});
    if (!mpv.ok())
        return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mpv.Command("[\"frame-back-step\"]"); // the first backward step
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < steps; ++i) {
        const std::string before = mpv.Property("time-pos");
        const auto t0 = Clock::now();
        if (mpv.Command("[\"frame-back-step\"]").empty())
            break;
        // The command returns at once; the step is done when the position changes.
        while (mpv.Property("time-pos") == before && MsSince(t0) < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        out.push_back(MsSince(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return out;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// The ffmpeg command line decoding entry `k` of the fixture from its key frame up to its picture
// `picture` (rtime, ms): on one thread, or on its default threads.
double FfmpegKeyTo(const Fixture& f, Codec codec, const fs::path& folder, size_t k, size_t picture,
                   bool oneThread) {
    const auto& e = f.manifest.cameras[0].entries[k];
    std::ifstream bin(f.manifest.cameras[0].bin, std::ios::binary);
    std::vector<char> payload(e.size);
    bin.seekg(static_cast<std::streamoff>(e.position));
    bin.read(payload.data(), static_cast<std::streamsize>(payload.size()));
    const fs::path gop = folder / "gop.bin";
    std::ofstream(gop, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    const std::string decode = " -f " + std::string(RawFormat(codec)) + " -i " + Quote(gop.string()) +
                               " -frames:v " + std::to_string(picture + 1) + " -pix_fmt bgr24 -f null -";
    return FfmpegRtime(oneThread ? "-threads 1" + decode : decode);
}

// ShowTime of uncached times in the middle of GOPs until the picture shows; peers: the ffmpeg
// command line decoding the GOP from its key frame to the same picture, on one thread and on its
// default threads.
void GotoLatency(CVistranaVideoDBProvider& p, const Fixture& f, Codec codec, const fs::path& folder,
                 const char* goal) {
    const auto& entries = f.manifest.cameras[0].entries;
    std::vector<double> ours, peer1, peerN;
    p.StartBrowse(CTimestamp(entries[0].startMs));
    p.WaitForIdle(60000);
    for (size_t k = 2; k + 2 < entries.size() && ours.size() < 8; k += entries.size() / 9 + 1) {
        const auto& e = entries[k];
        const size_t target = codec == Codec::Jpeg ? 0 : std::min<size_t>(25, e.pictures.size() - 1);
        const CTimestamp t(e.pictures[target].timeMs + 1);
        const auto t0 = Clock::now();
        while (!p.ShowTime(t))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ours.push_back(MsSince(t0));
        // The peer decodes the same compressed frame up to the target picture.
        peer1.push_back(FfmpegKeyTo(f, codec, folder, k, target, true));
        peerN.push_back(FfmpegKeyTo(f, codec, folder, k, target, false));
    }
    p.StopBrowse();
    std::printf(
        "  go to        ours median %.1f ms (max %.1f) | ffmpeg key frame to target (rtime) -threads 1"
        " %.1f ms, default threads %.1f ms -> ratios %.2f, %.2f (goal %s)\n",
        Median(ours), Max(ours), Median(peer1), Median(peerN), Median(ours) / std::max(1.0, Median(peer1)),
        Median(ours) / std::max(1.0, Median(peerN)), goal);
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
    GotoLatency(*p, f, codec, folder, "<= 1.1 of -threads 1, plus 5 ms");
    std::fflush(stdout);
}

// Realistic camera streams: temporal grain at the bit rates of real cameras.
struct GrainStream {
    const char* name;
    Codec codec;
    int width, height, kbps, seconds;
};

constexpr GrainStream kGrainStreams[] = {
    {"h264-8", Codec::H264, 1920, 1080, 8000, 20},      {"h264-30", Codec::H264, 1920, 1080, 30000, 20},
    {"h265-8", Codec::H265, 1920, 1080, 8000, 20},      {"h265-30", Codec::H265, 1920, 1080, 30000, 20},
    {"h265-4k-16", Codec::H265, 3840, 2160, 16000, 12}, {"h264-4k-22", Codec::H264, 3840, 2160, 22000, 12},
};

// Writes one camera into `folder` unless the same one (the settings in `key`) is already there.
Fixture CachedFixture(const fs::path& folder, const make_export::CameraOptions& cam, const std::string& key) {
    const fs::path keyFile = folder / "fixture.key";
    std::string stored;
    std::getline(std::ifstream(keyFile), stored);
    if (stored == key && fs::exists(folder / "manifest.json"))
        return Describe(make_export::ReadManifest(folder / "manifest.json"), folder, cam.codec);
    fs::remove_all(folder);
    std::printf("  writing the %s fixture into %s\n", folder.filename().string().c_str(), folder.string().c_str());
    std::fflush(stdout);
    const auto t0 = Clock::now();
    make_export::ExportOptions options;
    options.folder = folder;
    options.cameras = {cam};
    Fixture f = Describe(make_export::WriteExport(options), folder, cam.codec);
    std::ofstream(keyFile) << key << "\n";
    std::printf("  written in %.1f s\n", MsSince(t0) / 1000.0);
    return f;
}

// Writes a grain stream into fixtures/<name> unless the same one is already there.
Fixture GrainFixture(const GrainStream& g, const fs::path& fixtures) {
    make_export::CameraOptions cam = BenchCamera(g.codec, g.width, g.height, g.seconds);
    cam.grain = 6;
    cam.bitRateKbps = g.kbps;
    cam.encoderThreads = 4;
    std::ostringstream key;
    key << "v1 " << make_export::CodecName(g.codec) << " " << g.width << "x" << g.height << " " << g.kbps
        << " " << g.seconds << " grain " << cam.grain;
    return CachedFixture(fixtures / g.name, cam, key.str());
}

struct MpvPlayResult {
    bool ok = false;
    int shown = 0, due = 0, dropped = 0;
    double cores = 0;
    long peakKiB = -1; // mpv's peak resident set, read just before it ends
};

// mpv playing the fixture at 1x for `seconds` from its first (or, backwards, its last) picture:
// pictures shown = pictures it advanced over, less the ones it dropped. Standing (backwards
// only), mpv starts paused on the last picture, and once that picture shows its direction is set
// backwards and it is unpaused, as a user at the end of a recording starts reverse play: the
// time it takes to set up backward decoding falls inside the run.
MpvPlayResult MpvPlay(const Fixture& f, bool backward, int threads, int seconds, bool standing = false) {
    MpvPlayResult r;
    if (f.container.empty() || !HaveTool("mpv"))
        return r;
    standing = standing && backward;
    const double duration = static_cast<double>(f.pictureTimes.size()) / 25.0;
    const size_t lastPicture = f.pictureTimes.size() - 1;
    std::ostringstream start;
    start << "--start=" << (standing ? static_cast<double>(lastPicture) / 25.0 : backward ? duration : 0.0);
    std::vector<std::string> options = {"--vd-lavc-threads=" + std::to_string(threads), "--keep-open=yes",
                                        "--hr-seek=yes", start.str()};
    if (standing)
        options.push_back("--pause");
    else if (backward)
        options.push_back("--play-dir=backward");
    Mpv mpv(f.container, options);
    if (!mpv.ok())
        return r;
    const auto wait0 = Clock::now();
    double pos0 = -1;
    if (standing) {
        // Shown: the position is the last picture's and the seek to it is over (during a seek
        // mpv reports the position it seeks from or to, not a shown picture's).
        while (!(std::lround((pos0 = mpv.Number("time-pos")) * 25.0) == static_cast<long>(lastPicture) &&
                 mpv.Property("seeking") == "false") &&
               MsSince(wait0) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::lround(pos0 * 25.0) != static_cast<long>(lastPicture))
            pos0 = -1;
    } else {
        while ((pos0 = mpv.Number("time-pos")) < 0 && MsSince(wait0) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto drops = [&] {
        return std::max(0.0, mpv.Number("frame-drop-count")) +
               std::max(0.0, mpv.Number("decoder-frame-drop-count"));
    };
    const double drops0 = drops();
    const double cpu0 = ProcessCpuMs(mpv.pid());
    const auto t0 = Clock::now();
    if (standing && pos0 >= 0) {
        mpv.Command("[\"set_property\", \"play-dir\", \"backward\"]");
        mpv.Command("[\"set_property\", \"pause\", false]");
    }
    std::this_thread::sleep_until(t0 + std::chrono::seconds(seconds));
    const double pos1 = mpv.Number("time-pos");
    const double drops1 = drops();
    const double cpu1 = ProcessCpuMs(mpv.pid());
    const double wall = MsSince(t0);
    r.peakKiB = PeakResidentKiB(mpv.pid());
    if (pos0 < 0 || pos1 < 0)
        return r;
    r.ok = true;
    r.due = std::min<int>(seconds * 25 + 1, static_cast<int>(f.pictureTimes.size()));
    r.dropped = static_cast<int>(drops1 - drops0);
    r.shown = std::max(0, static_cast<int>(std::lround(std::fabs(pos1 - pos0) * 25.0)) + 1 - r.dropped);
    r.cores = (cpu1 - cpu0) / wall;
    return r;
}

std::string MpvText(const MpvPlayResult& r) {
    if (!r.ok)
        return "mpv skipped";
    char text[128];
    std::snprintf(text, sizeof text, "%d of %d (%d dropped), %.2f cores", r.shown, r.due, r.dropped, r.cores);
    return text;
}

// Decoding speed of the ffmpeg command line (to bgr24, as the tiles draw) in multiples of real time.
double FfmpegSpeed(const Fixture& f, Codec codec, int threads) {
    const double ms = FfmpegRtime("-threads " + std::to_string(threads) + " -f " + RawFormat(codec) + " -i " +
                                  Quote(f.manifest.cameras[0].bin.string()) + " -pix_fmt bgr24 -f null -");
    return ms > 0 ? f.pictureTimes.size() / 25.0 / (ms / 1000.0) : -1;
}

// The busy neighbour: the ffmpeg command line decoding another stream over and over on every
// core at normal priority (one single-threaded decoder per core, so the load does not depend on
// how well the neighbour's own threads scale).
struct Neighbour {
    std::vector<std::unique_ptr<Child>> decoders;
    double CpuMs() const {
        double sum = 0;
        for (const auto& d : decoders)
            sum += std::max(0.0, ProcessCpuMs(d->pid()));
        return sum;
    }
};

// (The raw stream does not loop: the neighbour reads the remuxed copy.)
std::unique_ptr<Neighbour> StartNeighbour(const Fixture& other) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 8;
    auto n = std::make_unique<Neighbour>();
    for (int i = 0; i < cores; ++i)
        n->decoders.push_back(std::make_unique<Child>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "quiet", "-threads", "1", "-stream_loop",
                                     "-1", "-i", other.container, "-f", "null", "-"}));
    return n;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// The decoder alone, driven as the dispatch drives it (fresh state per group, one picture per
// call, BGR24 as the tiles draw): time from the start of a group to its first picture (a step
// into the next group), to its 26th (a go to the middle of a group) and to its last, medians
// over the groups; on one thread and on the threads we choose. Beside them the resident memory the
// decoder added: after whole groups, and after groups given up (which keep a standby context).
void DecoderLatency(const Fixture& f, Codec codec, int threads) {
    const auto& cam = f.manifest.cameras[0];
    std::ifstream bin(cam.bin, std::ios::binary);
    auto measure = [&](int count) {
        std::vector<double> first, middle, whole;
        malloc_trim(0);
        const long rss0 = ResidentKiB();
        CMpeg4Decoder dec;
        dec.SetThreadCount(count);
        dec.SetCodecId(CodecIdOfFrameType(static_cast<int>(codec)));
        DecodedVideoFrame out;
        // Entry k's payload into `payload`, `frame` over it.
        auto load = [&](size_t k, std::vector<uint8_t>& payload, EncodedVideoFrame& frame) {
            const auto& e = cam.entries[k];
            payload.resize(e.size);
            bin.clear();
            bin.seekg(static_cast<std::streamoff>(e.position));
            bin.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(e.size));
            frame.SetExternal(payload.data(), static_cast<int>(e.size), static_cast<int>(codec),
                              CTimestamp(e.startMs), CTimestamp(e.endMs));
        };
        // The next picture of the payload (no drain): false once it gives none.
        auto picture = [&](EncodedVideoFrame& frame) {
            for (;;) {
                const uint32_t before = frame.GetRemaining();
                const int r = dec.Decode(&frame, &out, 1);
                if (r == 0)
                    return true;
                if (r == -2 || frame.GetRemaining() == 0 || frame.GetRemaining() == before)
                    return false;
            }
        };
        for (size_t k = 0; k < cam.entries.size() && k < 6; ++k) {
            std::vector<uint8_t> payload;
            EncodedVideoFrame frame;
            load(k, payload, frame);
            const auto t0 = Clock::now();
            dec.Reopen();
            if (!dec.SyncToKeyFrame(&frame))
                continue;
            int n = 0;
            bool draining = false;
            for (;;) {
                int r = -1;
                while (!draining) {
                    const uint32_t before = frame.GetRemaining();
                    r = dec.Decode(&frame, &out, 1);
                    if (r == 0)
                        break;
                    if (r == -2 || frame.GetRemaining() == 0 || frame.GetRemaining() == before)
                        draining = true;
                }
                if (draining && dec.Drain(&frame, &out, 1) != 0)
                    break;
                ++n;
                if (n == 1)
                    first.push_back(MsSince(t0));
                if (n == 26)
                    middle.push_back(MsSince(t0));
            }
            whole.push_back(MsSince(t0));
        }
        // Memory held (freed buffers given back first), against the baseline before the decoder.
        auto held = [&] {
            malloc_trim(0);
            return (ResidentKiB() - rss0) / 1024;
        };
        const long rssWhole = held();
        // A group given up at its 26th picture (reverse play behind its clock, a go to during a
        // decode) with the rest of its pictures still in the threads: time from there to the next
        // group's first picture, beside a group's first after a whole one (`first`).
        std::vector<double> afterGivenUp;
        for (size_t k = 0; k + 1 < cam.entries.size() && k < 6; k += 2) {
            std::vector<uint8_t> payloads[2];
            EncodedVideoFrame frames[2];
            for (size_t j = 0; j < 2; ++j)
                load(k + j, payloads[j], frames[j]);
            dec.Reopen();
            if (!dec.SyncToKeyFrame(&frames[0]))
                continue;
            for (int n = 0; n < 26 && picture(frames[0]); ++n) {
            }
            const auto t0 = Clock::now();
            dec.Reopen();
            if (!dec.SyncToKeyFrame(&frames[1]) || !picture(frames[1]))
                continue;
            afterGivenUp.push_back(MsSince(t0));
            while (picture(frames[1])) { // drained before the next pair
            }
            while (dec.Drain(&frames[1], &out, 1) == 0) {
            }
        }
        const long rssGivenUp = held();
        // A whole group after them.
        long rssAfter = -1;
        if (!cam.entries.empty()) {
            std::vector<uint8_t> payload;
            EncodedVideoFrame frame;
            load(0, payload, frame);
            dec.Reopen();
            if (dec.SyncToKeyFrame(&frame)) {
                while (picture(frame)) {
                }
                while (dec.Drain(&frame, &out, 1) == 0) {
                }
                dec.Reopen();
                rssAfter = held();
            }
        }
        char text[400];
        std::snprintf(text, sizeof text,
                      "first %.1f ms, 26th %.1f ms, whole group %.1f ms, first after a group given up at "
                      "its 26th %.1f ms; resident +%ld MiB after whole groups, +%ld MiB after given-up ones, "
                      "+%ld MiB after a whole one again",
                      Median(first), Median(middle), Median(whole), Median(afterGivenUp), rssWhole,
                      rssGivenUp, rssAfter);
        return std::string(text);
    };
    const std::string one = measure(1);
    const std::string many = measure(threads);
    std::printf("  decoder      one thread: %s | %d threads: %s\n", one.c_str(), threads, many.c_str());
}

void RunGrain(const Options& opt, const GrainStream& g, const fs::path& fixtures, const Fixture& neighbour) {
    const Fixture f = GrainFixture(g, fixtures);
    uint64_t bytes = 0;
    for (const auto& e : f.manifest.cameras[0].entries)
        bytes += e.size;
    const double seconds = f.pictureTimes.size() / 25.0;
    std::printf("grain %s: %s %dx%d 25 fps GOP 50, %.0f s, %.1f Mb/s\n", g.name,
                make_export::CodecName(g.codec), g.width, g.height, seconds, bytes * 8 / seconds / 1e6);
    const int play = std::min<int>(opt.grainPlay, static_cast<int>(seconds) - 1);
    for (const bool busy : {false, true}) {
        if ((busy && opt.load == "quiet") || (!busy && opt.load == "busy"))
            continue;
        std::unique_ptr<Neighbour> load;
        if (busy) {
            load = StartNeighbour(neighbour);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const double loadCpu0 = load ? load->CpuMs() : 0;
        const auto loadT0 = Clock::now();
        std::printf(" %s (load average %s)\n",
                    busy ? "busy neighbour (ffmpeg decoding another stream on every core, nice 0)"
                         : "quiet machine",
                    LoadAverage().c_str());
        DecodeThreadDemand demand;
        demand.cores = AvailableCores();
        demand.width = g.width;
        demand.height = g.height;
        demand.pictures = 50;
        const int ours = ChooseDecodeThreads(demand);
        if (!opt.coldOnly && !opt.playOnly && !opt.stepsOnly) {
            if (!opt.decoderOnly)
                std::printf("  ffmpeg decodes to bgr24 at %.2fx real time on one thread, %.2fx on our %d, %.2fx on "
                            "its default threads\n",
                            FfmpegSpeed(f, g.codec, 1), FfmpegSpeed(f, g.codec, ours), ours,
                            FfmpegSpeed(f, g.codec, 0));
            DecoderLatency(f, g.codec, ours);
        }
        if (opt.decoderOnly) {
            if (load)
                std::printf("  neighbour used %.2f cores\n", (load->CpuMs() - loadCpu0) / MsSince(loadT0));
            continue;
        }
        std::fflush(stdout);
        auto p = OpenCamera(f.manifest.cameras[0]);
        if (!p) {
            std::printf("  cannot open the fixture\n");
            return;
        }
        for (const bool forward : {true, false}) {
            if (opt.coldOnly || opt.stepsOnly)
                break;
            const auto r = PlayClock({p.get()}, f, forward ? f.pictureTimes.front() : f.pictureTimes.back(),
                                     forward, play, 0)[0];
            const MpvPlayResult one = MpvPlay(f, !forward, 1, play);
            const MpvPlayResult dflt = MpvPlay(f, !forward, 0, play);
            std::printf("  %s 1x   ours %d of %d, misses %d, largest stall %.0f ms, %.2f cores | mpv one "
                        "thread %s | mpv default threads %s\n",
                        forward ? "forward" : "reverse", r.shown, r.expected, r.misses, r.longestStallMs,
                        r.cores, MpvText(one).c_str(), MpvText(dflt).c_str());
            std::fflush(stdout);
        }
        // Play pressed as soon as the camera shows its first picture, on a provider opened just
        // before (nothing decoded ahead, no decoder warmed up); then the same with a second tile
        // of the camera following the first from the same moment. Peer: the same tiles playing
        // warm (pressed once the providers have gone idle), in the same run, just before.
        for (const int tiles : {1, 2}) {
            if (opt.playOnly || opt.stepsOnly)
                break;
            std::vector<PlayResult> runs[2]; // warm, cold
            for (const bool cold : {false, true}) {
                std::vector<std::unique_ptr<CVistranaVideoDBProvider>> fresh;
                std::vector<CVistranaVideoDBProvider*> ps;
                for (int i = 0; i < tiles; ++i) {
                    fresh.push_back(OpenCamera(f.manifest.cameras[0]));
                    if (!fresh.back())
                        break;
                    ps.push_back(fresh.back().get());
                }
                if (ps.size() != static_cast<size_t>(tiles))
                    break;
                runs[cold] = PlayClock(ps, f, f.pictureTimes.front(), true, play, 0,
                                       cold ? PlayStart::Cold : PlayStart::Idle);
            }
            if (runs[1].empty())
                break;
            auto print = [](const std::vector<PlayResult>& rs) {
                for (size_t i = 0; i < rs.size(); ++i)
                    std::printf("%s%s %d of %d, misses %d, largest stall %.0f ms", i == 0 ? "" : ", ",
                                i == 0 ? "leader" : "follower", rs[i].shown, rs[i].expected, rs[i].misses,
                                rs[i].longestStallMs);
                std::printf(", %.2f cores", rs.empty() ? 0.0 : rs[0].cores);
            };
            std::printf("  cold start   %s", tiles == 1 ? "alone    " : "followed ");
            print(runs[1]);
            std::printf(" | warm ");
            print(runs[0]);
            std::printf(" (goal: as warm)\n");
            std::fflush(stdout);
        }
        if (opt.coldOnly || opt.playOnly) {
            if (load)
                std::printf("  neighbour used %.2f cores\n", (load->CpuMs() - loadCpu0) / MsSince(loadT0));
            continue;
        }
        {
            const auto ours = StepBackLatencies(*p, f, 60);
            const auto mpv = MpvStepBack(f, 20);
            std::printf("  step back    ours median %.1f ms, worst %.1f ms (goal worst <= 40) | mpv "
                        "frame-back-step median %.1f ms, worst %.1f ms\n",
                        Median(ours), Max(ours), Median(mpv), Max(mpv));
            const FirstStepBack first = FirstStepsBack(*p, f);
            // Peer: the ffmpeg command line decoding the picture before the target from its key
            // frame, which is what that step costs when it has to read the group again.
            const auto& entries = f.manifest.cameras[0].entries;
            double peer1 = -1, peerN = -1;
            for (size_t k = 0; k < entries.size(); ++k)
                for (size_t i = 0; i < entries[k].pictures.size(); ++i)
                    if (entries[k].pictures[i].timeMs == first.target && (i > 0 || k > 0)) {
                        const size_t e = i > 0 ? k : k - 1;
                        const size_t before = i > 0 ? i - 1 : entries[e].pictures.size() - 1;
                        peer1 = FfmpegKeyTo(f, g.codec, fixtures / g.name, e, before, true);
                        peerN = FfmpegKeyTo(f, g.codec, fixtures / g.name, e, before, false);
                    }
            std::printf("  first step back after a go to: ours %.1f ms pressed once idle, %.1f ms pressed "
                        "as the target shows (goal <= 40), the go to itself %.1f ms | ffmpeg key frame to "
                        "the picture before (rtime) -threads 1 %.1f ms, default threads %.1f ms\n",
                        first.afterIdleMs, first.atOnceMs, first.gotoMs, peer1, peerN);
        }
        GotoLatency(*p, f, g.codec, fixtures / g.name, "<= 0.5");
        if (load)
            std::printf("  neighbour used %.2f cores\n", (load->CpuMs() - loadCpu0) / MsSince(loadT0));
        std::fflush(stdout);
    }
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

// Two groups of 1500 pictures (60 s each at 25 per second, as cameras with "smart" encoding send
// them) at 1920x1080, taken as a tile takes them (4 bytes a picture element): forward play at 1x,
// then steps forward across the groups' boundary and back, each press as soon as the one before
// it shows. The memory the cache holds and the process's resident memory are sampled throughout,
// beside one group's pictures at that size (what keeping a whole group would take); the slowest
// steps (those that decode part of a group again) beside the ffmpeg command line decoding from
// the key frame to that picture.
void RunLongGroups(const Options& opt, const fs::path& root) {
    const fs::path folder = root / "long-groups";
    constexpr int kGroup = 1500, kWidth = 1920, kHeight = 1080;
    std::printf("h264 %dx%d 25 fps, 2 groups of %d pictures, 32-bit pictures (load average %s)\n", kWidth,
                kHeight, kGroup, LoadAverage().c_str());
    std::fflush(stdout);
    make_export::ExportOptions options;
    options.folder = folder;
    make_export::CameraOptions cam = BenchCamera(Codec::H264, kWidth, kHeight, 2 * kGroup / 25);
    cam.gop = kGroup;
    cam.entries = 2;
    cam.encoderThreads = 4;
    options.cameras.push_back(cam);
    const Fixture f = Describe(make_export::WriteExport(options), folder, Codec::H264);
    auto p = OpenCamera(f.manifest.cameras[0]);
    if (!p || f.pictureTimes.size() != 2u * kGroup) {
        std::printf("  cannot open the fixture\n");
        return;
    }
    p->SetOutputFormat(FRAME_FORMAT_BGR32);
    const long residentBefore = ResidentKiB();
    std::atomic<bool> sampling{true};
    std::atomic<uint64_t> mostHeld{0};
    std::atomic<long> mostResident{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            mostHeld.store(std::max<uint64_t>(mostHeld.load(), p->GetFrameCache().GetListedBytes()));
            mostResident.store(std::max(mostResident.load(), ResidentKiB()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int play = std::min(opt.play, 2 * kGroup / 25 - 4);
    const PlayResult r = PlayClock({p.get()}, f, f.pictureTimes.front(), true, play, 0)[0];
    std::printf("  forward 1x   shown %d of %d, misses %d, longest stall %.0f ms, %.2f cores\n", r.shown, r.expected,
                r.misses, r.longestStallMs, r.cores);
    std::fflush(stdout);

    // Steps from near the end of the first group into the second and back into the first.
    const size_t from = kGroup - 100, ahead = 200, back = 500;
    p->StartBrowse(CTimestamp(f.pictureTimes[from]));
    const auto opened = Clock::now();
    while (ShownStart(*p) != f.pictureTimes[from] && MsSince(opened) < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> latencies;
    int wrong = 0;
    size_t at = from;
    auto step = [&](bool forward) {
        const size_t want = forward ? at + 1 : at - 1;
        const auto t0 = Clock::now();
        while (!(forward ? p->Next() : p->Prev()) && MsSince(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int64_t s = ShownStart(*p);
        while (s == f.pictureTimes[at] && MsSince(t0) < 60000) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            s = ShownStart(*p);
        }
        latencies.push_back(MsSince(t0));
        wrong += s != f.pictureTimes[want];
        at = want;
    };
    for (size_t i = 0; i < ahead; ++i)
        step(true);
    for (size_t i = 0; i < back; ++i)
        step(false);
    p->StopBrowse();
    sampling.store(false);
    sampler.join();
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    // The peer of the slowest steps: decoding the first group from its key frame to where they are.
    const auto& e = f.manifest.cameras[0].entries[0];
    std::vector<char> payload(e.size);
    std::ifstream bin(f.manifest.cameras[0].bin, std::ios::binary);
    bin.seekg(static_cast<std::streamoff>(e.position));
    bin.read(payload.data(), static_cast<std::streamsize>(payload.size()));
    const fs::path gop = folder / "gop.bin";
    std::ofstream(gop, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    const double peer = FfmpegRtime("-f h264 -i " + Quote(gop.string()) + " -frames:v " +
                                    std::to_string(kGroup - (back - ahead)) + " -pix_fmt bgra -f null -");
    const double group = double(kGroup) * kWidth * kHeight * 4 / (1 << 20);
    std::printf("  steps        %zu forward, %zu back: %d wrong or skipped; median %.1f ms, 99th %.1f ms, worst "
                "%.1f ms | ffmpeg key frame to the farthest picture stepped to (rtime) %.0f ms\n",
                ahead, back, wrong, Median(latencies), sorted[sorted.size() * 99 / 100], sorted.back(), peer);
    std::printf("  memory       cache held at most %.0f MiB (budget %.0f MiB) | one group's pictures %.0f MiB; "
                "process resident at most %.0f MiB, %.0f MiB before play\n",
                double(mostHeld.load()) / (1 << 20), double(p->GetFrameCache().GetBudgetBytes()) / (1 << 20),
                group, double(mostResident.load()) / 1024, double(residentBefore) / 1024);
    std::fflush(stdout);
}

// Long groups of pictures: cameras that record a key picture only every 2 to 60 s, so one index
// entry holds 50 to 1500 pictures; grain at camera bit rates. Enough groups for a walk of 500
// pictures (or one longer than a group) across group boundaries, and for the play runs.
struct WalkStream {
    const char* name;
    int width, height, kbps, gop, entries;
};

constexpr WalkStream kWalkStreams[] = {
    {"2", 1920, 1080, 30000, 50, 11},  {"4", 1920, 1080, 30000, 100, 6},    {"10", 1920, 1080, 30000, 250, 3},
    {"60", 1920, 1080, 30000, 1500, 2}, {"4k10", 3840, 2160, 22000, 250, 2},
};

Fixture WalkFixture(const WalkStream& w, const fs::path& fixtures) {
    make_export::CameraOptions cam = BenchCamera(Codec::H264, w.width, w.height, 0);
    cam.gop = w.gop;
    cam.entries = w.entries;
    cam.grain = 6;
    cam.bitRateKbps = w.kbps;
    cam.encoderThreads = 4;
    std::ostringstream key;
    key << "v1 walks h264 " << w.width << "x" << w.height << " " << w.kbps << " gop " << w.gop << " entries "
        << w.entries << " grain " << cam.grain;
    return CachedFixture(fixtures / ("walks-" + std::string(w.name)), cam, key.str());
}

// Runs `work` in a forked child and hands back what it returned (a plain struct) through a pipe,
// so that each measurement starts from the same small process and the peak resident set it
// reports (VmHWM) is its own. Fork with no other thread running: the child has only this one.
template <class Result, class Work>
bool InChild(Work work, Result* out) {
    static_assert(std::is_trivially_copyable_v<Result>);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::fflush(stdout);
    malloc_trim(0); // the child starts with what the parent holds resident
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        int rc = 1;
        try {
            const Result r = work();
            const char* bytes = reinterpret_cast<const char*>(&r);
            size_t sent = 0;
            while (sent < sizeof r) {
                const ssize_t n = write(fds[1], bytes + sent, sizeof r - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            rc = sent == sizeof r ? 0 : 1;
        } catch (const std::exception& e) {
            std::printf("  error in the measuring process: %s\n", e.what());
        }
        std::fflush(stdout);
        _exit(rc);
    }
    close(fds[1]);
    char* bytes = reinterpret_cast<char*>(out);
    size_t got = 0;
    while (got < sizeof *out) {
        const ssize_t n = read(fds[0], bytes + got, sizeof *out - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == sizeof *out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The index in the fixture's pictures of each group's first picture.
std::vector<size_t> GroupStarts(const Fixture& f) {
    std::vector<size_t> out;
    for (const auto& e : f.manifest.cameras[0].entries) {
        if (e.pictures.empty())
            continue;
        int64_t first = e.pictures[0].timeMs;
        for (const auto& p : e.pictures)
            first = std::min(first, p.timeMs);
        out.push_back(static_cast<size_t>(std::lower_bound(f.pictureTimes.begin(), f.pictureTimes.end(), first) -
                                          f.pictureTimes.begin()));
    }
    return out;
}

// A walk's step latencies into its result: the first step, then the slowest, the 99th percentile
// and the median of the steps after it.
template <class Result>
void SummarizeSteps(const std::vector<double>& latencies, Result* r) {
    if (latencies.empty())
        return;
    r->firstMs = latencies.front();
    std::vector<double> rest(latencies.begin() + 1, latencies.end());
    if (rest.empty())
        return;
    std::sort(rest.begin(), rest.end());
    r->slowestAfterFirstMs = rest.back();
    r->p99Ms = rest[rest.size() * 99 / 100];
    r->medianMs = rest[rest.size() / 2];
}

struct WalkResult {
    int from = 0, to = 0; // picture indices
    int presses = 0, shown = 0, skipped = 0, wrong = 0, refused = 0, timedOut = 0;
    double firstMs = -1, slowestAfterFirstMs = -1, p99Ms = -1, medianMs = -1; // the last three after the first
    long startKiB = -1, peakKiB = -1;
    // The first steps that skipped: the picture shown before, the one the step brought, the
    // press's latency.
    static constexpr int kNoted = 4;
    int noted = 0;
    int skipFrom[kNoted] = {}, skipTo[kNoted] = {};
    double skipMs[kNoted] = {};
};

// A user's key walking a tile picture by picture with a 50 ms hand: one press, the picture it
// brings shows (looked for every 0.5 ms, as a tile paints), 50 ms, the next press. Never a press
// before the last one's picture showed, never a wait for the navigation thread to go idle; a
// press the thread refuses is pressed again 1 ms later. Each step's wait is bounded at 30 s.
WalkResult Walk(const Fixture& f, size_t from, size_t to) {
    WalkResult r;
    r.from = static_cast<int>(from);
    r.to = r.from;
    r.startKiB = ResidentKiB();
    auto p = OpenCamera(f.manifest.cameras[0]);
    if (!p)
        return r;
    p->SetOutputFormat(FRAME_FORMAT_BGR32);
    const auto& times = f.pictureTimes;
    const bool forward = to > from;
    p->StartBrowse(CTimestamp(times[from]));
    const auto opened = Clock::now();
    while (ShownStart(*p) != times[from] && MsSince(opened) < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ShownStart(*p) != times[from])
        return r;
    std::vector<double> latencies;
    const size_t distance = forward ? to - from : from - to;
    size_t at = from;
    while (at != to && r.presses < static_cast<int>(4 * distance + 10)) {
        const auto t0 = Clock::now();
        while (!(forward ? p->Next() : p->Prev()) && MsSince(t0) < 30000) {
            ++r.refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++r.presses;
        int64_t s = ShownStart(*p);
        while (s == times[at] && MsSince(t0) < 30000) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            s = ShownStart(*p);
        }
        latencies.push_back(MsSince(t0));
        if (s == times[at]) {
            ++r.timedOut;
            break;
        }
        const auto it = std::lower_bound(times.begin(), times.end(), s);
        if (it == times.end() || *it != s) { // not a picture of the fixture: the walk is lost
            ++r.wrong;
            break;
        }
        const size_t now = static_cast<size_t>(it - times.begin());
        ++r.shown;
        if (forward ? now < at : now > at)
            ++r.wrong;
        else
            r.skipped += static_cast<int>(forward ? now - at : at - now) - 1;
        if ((forward ? now > at + 1 : now + 1 < at) && r.noted < WalkResult::kNoted) {
            r.skipFrom[r.noted] = static_cast<int>(at);
            r.skipTo[r.noted] = static_cast<int>(now);
            r.skipMs[r.noted++] = latencies.back();
        }
        at = now;
        r.to = static_cast<int>(at);
        if (forward ? at >= to : at <= to)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    p->StopBrowse();
    r.peakKiB = PeakResidentKiB();
    SummarizeSteps(latencies, &r);
    return r;
}

struct MpvWalkResult {
    bool ok = false;      // mpv ran and showed the walk's first picture
    int from = 0, to = 0; // picture indices
    int steps = 0, skipped = 0, wrong = 0, timedOut = 0;
    bool cutShort = false; // the walk's time ran out before its last picture
    // The last three after the first step.
    double firstMs = -1, slowestAfterFirstMs = -1, p99Ms = -1, medianMs = -1;
    long peakKiB = -1; // mpv's peak resident set, read just before it ends
};

// Each mpv step is bounded as ours is; a whole walk is bounded too, since mpv steps back by
// decoding again from the group's key picture and a walk back over a 60 s group would take hours.
constexpr double kMpvStepLimitMs = 30000;
constexpr double kMpvWalkLimitMs = 120000;

// The peer of Walk: mpv (its default decoder threads, paused, exact seeks) started on the walk's
// first picture and walked over the same pictures with the same 50 ms hand, frame-step forward
// and frame-back-step back. A step is done when mpv shows another picture: its time-pos changed
// and it is not seeking. time-pos is the shown picture's own time stamp, which the container
// holds exactly (in milliseconds, 40 ms apart from 0), so time-pos x 25 is the picture's index;
// estimated-frame-number is only that same time scaled by the nominal rate and says no more.
// During a seek (every frame-back-step is one) mpv reports the position it seeks from instead of
// a shown picture's, hence the seeking flag. mpv answers its socket from its playback loop, so
// while it decodes a reply may come a little late: a step is measured up to the reply that shows
// it done, never shorter than it was.
MpvWalkResult MpvWalk(const Fixture& f, size_t from, size_t to) {
    MpvWalkResult r;
    r.from = static_cast<int>(from);
    r.to = r.from;
    if (f.container.empty() || !HaveTool("mpv"))
        return r;
    std::ostringstream start;
    start << "--start=" << static_cast<double>(from) / 25.0;
    Mpv mpv(f.container, {"--pause", "--hr-seek=yes", "--keep-open=yes", start.str()});
    if (!mpv.ok())
        return r;
    const long last = static_cast<long>(f.pictureTimes.size()) - 1;
    // The picture mpv shows (-1 while it seeks or shows none).
    auto shown = [&]() -> long {
        const double pos = mpv.Number("time-pos");
        if (pos < 0 || mpv.Property("seeking") != "false")
            return -1;
        return std::lround(pos * 25.0);
    };
    const auto opened = Clock::now();
    long at = shown();
    while (at != static_cast<long>(from) && MsSince(opened) < 120000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        at = shown();
    }
    if (at != static_cast<long>(from))
        return r;
    r.ok = true;
    const bool forward = to > from;
    const size_t distance = forward ? to - from : from - to;
    const char* command = forward ? "[\"frame-step\"]" : "[\"frame-back-step\"]";
    std::vector<double> latencies;
    const auto walk0 = Clock::now();
    while (at != static_cast<long>(to) && r.steps < static_cast<int>(4 * distance + 10)) {
        if (MsSince(walk0) > kMpvWalkLimitMs) {
            r.cutShort = true;
            break;
        }
        const auto t0 = Clock::now();
        if (mpv.Command(command).empty())
            break;
        ++r.steps;
        long now = shown();
        while ((now < 0 || now == at) && MsSince(t0) < kMpvStepLimitMs) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            now = shown();
        }
        latencies.push_back(MsSince(t0));
        if (now < 0 || now == at) {
            ++r.timedOut;
            break;
        }
        if (now > last || (forward ? now < at : now > at))
            ++r.wrong;
        else
            r.skipped += static_cast<int>(forward ? now - at : at - now) - 1;
        at = now;
        r.to = static_cast<int>(at);
        if (forward ? at >= static_cast<long>(to) : at <= static_cast<long>(to))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.peakKiB = PeakResidentKiB(mpv.pid());
    SummarizeSteps(latencies, &r);
    return r;
}

struct PlayMemory {
    PlayResult play;
    uint64_t listedMax = 0, budgetMax = 0; // the cache's listed bytes and budget, at most
    long startKiB = -1, peakKiB = -1;
};

// The play clock at 1x (forward from the first picture, reverse from the last) with the cache's
// listed bytes and budget sampled every 5 ms, and the process's peak resident set.
PlayMemory PlayMeasured(const Fixture& f, bool forward, int seconds, PlayStart start = PlayStart::Idle) {
    PlayMemory r;
    r.startKiB = ResidentKiB();
    auto p = OpenCamera(f.manifest.cameras[0]);
    if (!p)
        return r;
    p->SetOutputFormat(FRAME_FORMAT_BGR32);
    std::atomic<bool> sampling{true};
    std::atomic<uint64_t> listed{0}, budget{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            listed.store(std::max<uint64_t>(listed.load(), p->GetFrameCache().GetListedBytes()));
            budget.store(std::max<uint64_t>(budget.load(), p->GetFrameCache().GetBudgetBytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    r.play = PlayClock({p.get()}, f, forward ? f.pictureTimes.front() : f.pictureTimes.back(), forward,
                       seconds, 0, start)[0];
    sampling.store(false);
    sampler.join();
    r.listedMax = listed.load();
    r.budgetMax = budget.load();
    r.peakKiB = PeakResidentKiB();
    return r;
}

double MiB(long kib) { return kib / 1024.0; }
double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Per fixture: walks forward and back with a 50 ms hand across group boundaries, forward and
// reverse 1x with the memory they take, each in a process of its own; beside mpv playing the same
// bytes forward and backward (its default decoder threads) and the memory it takes.
void RunWalks(const Options& opt, const WalkStream& w, const fs::path& fixtures) {
    // Written by a child of its own (when not kept from an earlier run), so this process stays
    // small for the children that measure.
    struct Written {
        bool ok;
    } written{};
    if (!InChild([&] { return Written{WalkFixture(w, fixtures).pictureTimes.size() > 1}; }, &written) ||
        !written.ok) {
        std::printf("  cannot write the walks-%s fixture\n", w.name);
        return;
    }
    const Fixture f = WalkFixture(w, fixtures);
    const size_t total = f.pictureTimes.size();
    if (total < 2) {
        std::printf("  cannot read the fixture\n");
        return;
    }
    uint64_t bytes = 0;
    for (const auto& e : f.manifest.cameras[0].entries)
        bytes += e.size;
    const double seconds = total / 25.0;
    std::printf("walks, groups of %g s: h264 %dx%d 25 fps, %zu groups of %d pictures (%.0f s, %.1f Mb/s), load "
                "average %s\n",
                w.gop / 25.0, w.width, w.height, f.manifest.cameras[0].entries.size(), w.gop, seconds,
                bytes * 8 / seconds / 1e6, LoadAverage().c_str());
    std::fflush(stdout);
    const std::vector<size_t> starts = GroupStarts(f);
    // 500 pictures, or a little more than a group, or the whole fixture. Forward from inside the
    // first group; back from inside a group a little past the second boundary (or from the end).
    const size_t length = std::max<size_t>(500, static_cast<size_t>(w.gop) + 20);
    const size_t forwardFrom = std::min<size_t>(10, total - 1);
    const size_t backFrom = std::min<size_t>(total - 1, std::max<size_t>(2 * w.gop, 500) + 10);
    for (const bool forward : {true, false}) {
        if (opt.playOnly)
            break;
        const size_t from = forward ? forwardFrom : backFrom;
        const size_t to = forward ? std::min(total - 1, from + length) : from - std::min(from, length);
        WalkResult r;
        const bool ok = InChild([&] { return Walk(f, from, to); }, &r);
        if (!ok) {
            std::printf("  walk %s the measuring process failed\n", forward ? "forward" : "back   ");
        } else {
            const size_t lo = std::min(r.from, r.to), hi = std::max(r.from, r.to);
            const auto crossed =
                std::count_if(starts.begin(), starts.end(), [&](size_t s) { return s > lo && s <= hi; });
            std::printf(
                "  walk %s pictures %d..%d (%ld group boundaries): %d presses, %d shown, %d skipped, %d "
                "wrong way, %d refused posts%s; first step %.1f ms, slowest after the first %.1f ms, 99th "
                "%.1f ms, median %.1f ms; resident at most %.0f MiB (%.0f at the start)\n",
                forward ? "forward" : "back   ", r.from, r.to, static_cast<long>(crossed), r.presses, r.shown,
                r.skipped, r.wrong, r.refused,
                r.timedOut ? (", " + std::to_string(r.timedOut) + " step given up after 30 s").c_str() : "",
                r.firstMs, r.slowestAfterFirstMs, r.p99Ms, r.medianMs, MiB(r.peakKiB), MiB(r.startKiB));
            for (int i = 0; i < r.noted; ++i)
                std::printf("    skipped: a step from picture %d brought %d (%.1f ms)\n", r.skipFrom[i], r.skipTo[i],
                            r.skipMs[i]);
        }
        std::fflush(stdout);
        if (opt.walksOnly)
            continue;
        const MpvWalkResult m = MpvWalk(f, from, to);
        if (!m.ok) {
            std::printf("  mpv walk %s skipped (no mpv, no peer copy, or picture %zu never showed)\n",
                        forward ? "forward" : "back   ", from);
        } else {
            const size_t lo = std::min(m.from, m.to), hi = std::max(m.from, m.to);
            const auto crossed =
                std::count_if(starts.begin(), starts.end(), [&](size_t s) { return s > lo && s <= hi; });
            std::string cut;
            if (m.cutShort)
                cut += ", cut short after " + std::to_string(static_cast<int>(kMpvWalkLimitMs / 1000)) +
                       " s of walking";
            if (m.timedOut)
                cut += ", a step given up after " + std::to_string(static_cast<int>(kMpvStepLimitMs / 1000)) +
                       " s";
            std::string ratios;
            if (ok && r.medianMs > 0 && m.medianMs > 0 && m.p99Ms > 0 && m.slowestAfterFirstMs > 0 &&
                m.peakKiB > 0) {
                char text[200];
                std::snprintf(text, sizeof text,
                              " -> ours/mpv first %.3g, median %.3g, 99th %.3g, slowest %.3g, resident %.3g",
                              r.firstMs / m.firstMs, r.medianMs / m.medianMs, r.p99Ms / m.p99Ms,
                              r.slowestAfterFirstMs / m.slowestAfterFirstMs,
                              static_cast<double>(r.peakKiB) / m.peakKiB);
                ratios = text;
            }
            std::printf(
                "  mpv walk %s pictures %d..%d (%ld group boundaries): %d steps, %d skipped, %d wrong way%s; "
                "first step %.1f ms, slowest after the first %.1f ms, 99th %.1f ms, median %.1f ms; "
                "resident at most %.0f MiB%s\n",
                forward ? "forward" : "back   ", m.from, m.to, static_cast<long>(crossed), m.steps, m.skipped,
                m.wrong, cut.c_str(), m.firstMs, m.slowestAfterFirstMs, m.p99Ms, m.medianMs, MiB(m.peakKiB),
                ratios.c_str());
        }
        std::fflush(stdout);
    }
    if (opt.walksOnly)
        return;
    const int play = std::min<int>(opt.grainPlay, static_cast<int>(seconds) - 1);
    struct Run {
        bool forward;
        PlayStart start;
        const char* label;
    };
    for (const Run run :
         {Run{true, PlayStart::Idle, "forward 1x  "}, Run{false, PlayStart::Idle, "reverse 1x  "},
          Run{false, PlayStart::Standing, "reverse 1x from standing  "}}) {
        const bool standing = run.start == PlayStart::Standing;
        PlayMemory r;
        const bool ok = InChild([&] { return PlayMeasured(f, run.forward, play, run.start); }, &r);
        const MpvPlayResult mpv = MpvPlay(f, !run.forward, 0, play, standing);
        const std::string ours =
            ok ? [&] {
                char shown[80] = "";
                if (standing && r.play.standMs < 0)
                    std::snprintf(shown, sizeof shown, "the last picture did not show within 60 s, ");
                else if (standing)
                    std::snprintf(shown, sizeof shown, "the last picture shown after %.0f ms, then ",
                                  r.play.standMs);
                char text[480];
                std::snprintf(text, sizeof text,
                              "ours %s%d of %d, misses %d, longest stall %.0f ms, %.2f cores; cache listed at most "
                              "%.0f MiB (budget %.0f MiB); resident at most %.0f MiB (%.0f at the start)",
                              shown, r.play.shown, r.play.expected, r.play.misses, r.play.longestStallMs,
                              r.play.cores, MiB(r.listedMax), MiB(r.budgetMax), MiB(r.peakKiB), MiB(r.startKiB));
                return std::string(text);
            }()
               : std::string("ours: the measuring process failed");
        std::string peer = "mpv skipped";
        if (mpv.ok) {
            char text[200];
            std::snprintf(text, sizeof text, "%s %s, resident at most %.0f MiB",
                          run.forward ? "mpv"
                          : standing  ? "mpv backward from standing"
                                      : "mpv backward",
                          MpvText(mpv).c_str(), MiB(mpv.peakKiB));
            peer = text;
            if (ok && mpv.peakKiB > 0 && r.peakKiB > 0) {
                std::snprintf(text, sizeof text, " -> resident ours/mpv %.2f",
                              static_cast<double>(r.peakKiB) / mpv.peakKiB);
                peer += text;
            }
        }
        std::printf("  %s %s | %s\n", run.label, ours.c_str(), peer.c_str());
        std::fflush(stdout);
    }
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

// BENCH_LOG set: the engine's traces on standard output, with the milliseconds since the start.
class StampedLogger : public Logger::Logger {
public:
    void Log(uint32_t, const std::wstring&) override {}
    void Log(uint32_t level, const std::string& text) override {
        std::printf("    [%8.1f] %u %s%s", MsSince(t0_), level, text.c_str(),
                    !text.empty() && text.back() == '\n' ? "" : "\n");
    }

private:
    Clock::time_point t0_ = Clock::now();
};

int main(int argc, char** argv) {
    if (std::getenv("BENCH_LOG"))
        Logger::SetLogger(new StampedLogger());
    av_log_set_level(AV_LOG_ERROR);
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
        else if (a == "--cold-only")
            opt.coldOnly = true;
        else if (a == "--play-only")
            opt.playOnly = true;
        else if (a == "--walks-only")
            opt.walksOnly = true;
        else if (a == "--steps-only")
            opt.stepsOnly = true;
        else if (a == "--decoder-only")
            opt.decoderOnly = true;
        else if (a == "--no-login")
            opt.login = false;
        else if (a == "--long-groups")
            opt.longGroups = true;
        else if (a == "--walks")
            opt.walks = true;
        else if (a == "--walks-groups") {
            opt.walkGroups.clear();
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');)
                opt.walkGroups.push_back(name);
        } else if (a == "--keep")
            opt.keep = value();
        else if (a == "--grain") {
            opt.grain.clear();
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');)
                if (name != "none")
                    opt.grain.push_back(name);
        } else if (a == "--grain-play")
            opt.grainPlay = std::max(4, std::atoi(value().c_str()));
        else if (a == "--load")
            opt.load = value();
        else if (a == "--fixtures")
            opt.fixtures = value();
        else {
            std::fprintf(
                stderr,
                "usage: %s [--seconds N] [--play N] [--codecs list|none] [--no-cameras9] [--no-login] "
                "[--keep DIR] [--grain list|none] [--grain-play N] [--cold-only] [--play-only] [--steps-only] "
                "[--decoder-only] [--load quiet|busy|both] [--fixtures DIR] [--long-groups] [--walks] "
                "[--walks-groups 2,4,10,60,4k10]\n",
                argv[0]);
            return 2;
        }
    }
    for (const std::string& name : opt.grain)
        if (std::none_of(std::begin(kGrainStreams), std::end(kGrainStreams),
                         [&](const GrainStream& g) { return name == g.name; })) {
            std::fprintf(stderr, "unknown grain stream %s\n", name.c_str());
            return 2;
        }
    for (const std::string& name : opt.walkGroups)
        if (std::none_of(std::begin(kWalkStreams), std::end(kWalkStreams),
                         [&](const WalkStream& w) { return name == w.name; })) {
            std::fprintf(stderr, "unknown group length %s (2, 4, 10, 60 or 4k10)\n", name.c_str());
            return 2;
        }
    if (opt.load != "quiet" && opt.load != "busy" && opt.load != "both") {
        std::fprintf(stderr, "--load is quiet, busy or both\n");
        return 2;
    }
    // Grain fixtures take a while to write: by default they stay beside the program (the build
    // folder) and are written again only when their settings change.
    const fs::path fixtures = opt.fixtures.empty()
                                  ? fs::read_symlink("/proc/self/exe").parent_path() / "fixtures"
                                  : fs::path(opt.fixtures);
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
        if (opt.longGroups)
            RunLongGroups(opt, root);
        if (!opt.grain.empty()) {
            fs::create_directories(fixtures);
            // The neighbour's stream is one of ours, decoded from its own copy of the bytes.
            const Fixture neighbour = GrainFixture(kGrainStreams[1], fixtures);
            for (const GrainStream& g : kGrainStreams)
                if (std::find(opt.grain.begin(), opt.grain.end(), g.name) != opt.grain.end())
                    RunGrain(opt, g, fixtures, neighbour);
        }
        if (opt.walks) {
            fs::create_directories(fixtures);
            for (const WalkStream& w : kWalkStreams)
                if (std::find(opt.walkGroups.begin(), opt.walkGroups.end(), w.name) != opt.walkGroups.end())
                    RunWalks(opt, w, fixtures);
        }
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
    }
    if (opt.keep.empty())
        fs::remove_all(root);
    return 0;
}
