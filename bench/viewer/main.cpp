// bench_viewer: the whole viewer playing written exports at 1x, beside the engine alone doing the
// same playback in the same run, on Qt's offscreen platform and on a real X server.
//
//   9 cameras   nine 1280x720 H.264 cameras in a 3 x 3 grid of 640 x 360 tiles: the selected
//               tile plays, the other eight follow it on every clock step
//   1 camera    one 1920x1080 H.264 camera in a 1920 x 1080 tile
//   16 cameras  sixteen 1920x1080 camera streams (grain 7, 6.8 Mb/s) in 4 x 4 tiles of a 2560 x 1440
//               client area, the control room's wall
//   25 cameras  twenty-five 1280x720 camera streams (grain 7, 3 Mb/s) in 5 x 5 tiles there
//
// For each: the paints whose picture is new (each tile's pictures counted by their recorded
// start), the pictures each tile skipped between the first and the last one it painted (and
// when the selected tile's lay, after its first picture: every tile at once is the clock's), the
// largest spread of the tiles' picture times while playing (sampled every 10 ms), and the cores
// the whole viewer uses against the engine alone (its providers at the decode size and output
// format the tiles ask for during play, ShowTime every 10 ms at the advancing time, as the play
// clock seeks them), and the peak resident set (VmHWM) of each: the whole viewer's process from its
// start through opening the export, waiting for the first picture and playing, against the engine
// alone's process doing the same playback.
// Goal (reported, never asserted): no picture skipped, drawing adds at most half of the engine's
// own cost. Beside it the whole cost's peer: the CPU seconds of the ffmpeg command line decoding
// the same pictures on one thread per stream (goal for the walls: the viewer within 1.3 x that).
//
// The platforms run as child processes of this one (Qt picks its platform once per process):
// offscreen always, X11 (xcb) on $DISPLAY when it is set, else on an Xvfb of its own when Xvfb is
// installed. A platform's run writes the fixtures and runs the ffmpeg command line itself; for each
// scene the viewer and the engine alone each run in a process of their own, started afresh (fork
// and exec), so that each peak resident set is that process's alone: not the fixture writer's
// encoder buffers, not the Qt windows of the viewer for the engine, not a scene before it. Each
// reads its VmHWM itself: getrusage of such a child would also count the pages of the parent it was
// forked from, which the kernel keeps in ru_maxrss across the exec.
//
// Options: --seconds N (fixture length, default the play's and 6), --play N (seconds of each run,
// default 10), --keep DIR (write the fixtures there and keep them; a later run with the same DIR
// and length uses them again), --platform NAME (run on that Qt platform only, from this process),
// --scene N (only scene 1 to 4), --limit N (seconds a platform's run may take, default 900).
// --part viewer|engine, --result-fd N, --decode-size WxH and --output-format N are for the runs the
// bench starts itself.
//
// Every way a run can end says so: a platform's run that fails names its exit code or signal, a
// run past its limit names the step it was in, a fixture that cannot be written or opened says
// why. Stopped by SIGINT or SIGTERM, the runs beside it, its Xvfb and its fixtures go too.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/provider/database_address.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tools/make-export/make_export.h"
#include "viewer/resource.h"
#include "viewer/tiles/time_line_renderer.h"
#include "viewer/tiles/video_connection_wnd.h"
#include "viewer/vistrana_db_viewer_app.h"
#include "viewer/vistrana_db_viewer_dlg.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The step a platform's run is in, named when it runs past its limit.
const char* volatile g_step = "starting";
int g_limitSeconds = 900;

char g_limitText[32] = "900"; // g_limitSeconds as text, made before the alarm can ring

void WriteText(const char* text) {
    if (write(2, text, std::strlen(text)) < 0)
        _exit(124);
}

void OnLimit(int) {
    WriteText("bench_viewer: no result within ");
    WriteText(g_limitText);
    WriteText(" s (");
    WriteText(g_step);
    WriteText("); given up\n");
    _exit(124);
}

// Marks the start of a step, the one named should the run go past its limit.
void Step(const char* step) { g_step = step; }

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// CPU time of the calling thread (the UI thread: timers, clocks, painting).
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs the event loop for ms milliseconds.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Scene {
    const char* name;
    int cameras;
    int width, height;             // picture size
    int clientWidth, clientHeight; // the dialog's client area
    int grain = 0;                 // camera streams: temporal grain at a camera's bit rate
    int kbps = 0;
};

const Scene kScenes[] = {
    {"9 cameras", 9, 1280, 720, 3 * 640 + 14, 3 * 360 + 81},
    {"1 camera", 1, 1920, 1080, 1920 + 14, 1080 + 81},
    // The control room's walls: camera streams (grain at the cameras' bit rates).
    {"16 cameras", 16, 1920, 1080, 2560, 1440, 7, 6800},
    {"25 cameras", 25, 1280, 720, 2560, 1440, 7, 3000},
};

// A line of /proc/self/status in KiB (VmRSS: resident now, VmHWM: its peak); -1 when unreadable.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

// What a scene's viewer or engine-alone run hands back to the platform's run.
struct PartResult {
    int ok = 0; // the run had figures (else it said why)
    double cores = -1;
    int pictures = 0; // viewer: new pictures painted; engine: new pictures shown
    int decodeWidth = 0, decodeHeight = 0, outputFormat = 0; // viewer: what the tiles asked for
    long startKiB = -1; // resident before the dialog (viewer) or the providers (engine) opened
    long peakKiB = -1;  // the process's peak resident set (VmHWM) at the end of the run
};

// Entries of groups of 50 pictures at 25 fps for a fixture of `seconds`; an index of one entry is
// refused by the format (its last-entry number would be 0).
int EntriesFor(int seconds) { return std::max(2, seconds * 25 / 50); }

make_export::Manifest Write(const fs::path& folder, const Scene& scene, int seconds) {
    // A kept fixture of the same length is used again, when all its files are still there.
    if (fs::exists(folder / "manifest.json")) {
        make_export::Manifest kept = make_export::ReadManifest(folder / "manifest.json");
        bool whole = static_cast<int>(kept.cameras.size()) == scene.cameras && fs::exists(kept.vqx);
        for (const auto& cam : kept.cameras)
            whole = whole && static_cast<int>(cam.entries.size()) >= EntriesFor(seconds) && fs::exists(cam.idx) &&
                    fs::exists(cam.bin);
        if (whole)
            return kept;
    }
    // A camera of the scene: H.264, 25 fps, groups of 50.
    const auto camera = [&] {
        make_export::CameraOptions cam;
        cam.codec = make_export::Codec::H264;
        cam.width = scene.width;
        cam.height = scene.height;
        cam.fps = 25;
        cam.gop = 50;
        cam.entries = EntriesFor(seconds);
        cam.grain = scene.grain;
        cam.bitRateKbps = scene.kbps;
        return cam;
    };
    // A wall's camera streams (grain at a camera's bit rate) are slow to encode: sixteen of them
    // took most of a run on a busy machine. One is encoded, on every core, and every camera of the
    // wall stores it (the decode costs what sixteen cameras' streams cost).
    fs::path stream;
    if (scene.grain > 0 && scene.cameras > 1) {
        make_export::ExportOptions source;
        source.folder = folder / "stream";
        source.soundAddressInVqx = false;
        make_export::CameraOptions cam = camera();
        cam.encoderThreads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
        source.cameras.push_back(cam);
        stream = make_export::WriteExport(source).cameras[0].bin;
    }
    make_export::ExportOptions options;
    options.folder = folder;
    options.soundAddressInVqx = false;
    for (int i = 0; i < scene.cameras; ++i) {
        make_export::CameraOptions cam = camera();
        cam.name = "Camera " + std::to_string(i + 1);
        cam.stream = stream;
        // Each camera films its own scene (frame numbers of its own).
        cam.firstFrameNumber = int64_t(i) * cam.entries * cam.gop;
        options.cameras.push_back(cam);
    }
    return make_export::WriteExport(options);
}

// Counts, per tile, the paints of pictures it had not painted before.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const std::vector<CVideoConnectionWnd*>& tiles)
        : tiles_(tiles), painted_(tiles.size()) {
        for (auto* tile : tiles_)
            tile->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (counting && event->type() == QEvent::Paint) {
            for (size_t i = 0; i < tiles_.size(); ++i) {
                if (tiles_[i] != watched)
                    continue;
                ++paints;
                if (const DecodedFrameRef& picture = tiles_[i]->GetCurrentPicture())
                    painted_[i].insert(picture->GetRecordedStart().GetMs());
            }
        }
        return false;
    }
    // New pictures painted by tile i, and pictures it skipped between the first and the last it
    // painted.
    void Totals(const std::vector<int64_t>& pictureTimes, size_t i, int& fresh, int& skipped,
                std::string* where = nullptr) const {
        fresh = skipped = 0;
        const auto& set = painted_[i];
        fresh = static_cast<int>(set.size());
        if (set.empty())
            return;
        for (int64_t t : pictureTimes) {
            if (t > *set.begin() && t < *set.rbegin() && !set.count(t)) {
                ++skipped;
                if (where != nullptr)
                    *where += (where->empty() ? "" : " ") + std::to_string(t - *set.begin());
            }
        }
    }
    bool counting = false;
    int paints = 0;

private:
    std::vector<CVideoConnectionWnd*> tiles_;
    std::vector<std::set<int64_t>> painted_;
};

// The viewer: the dialog opens the export, the first tile plays at 1x for `play` seconds.
// Returns the cores used; prints the paint counts.
double RunViewer(const make_export::Manifest& manifest, const Scene& scene, int play, QSize* decodeSize,
                 int* outputFormat, int* painted) {
    CVistranaDBViewerDlg dlg;
    dlg.OnCreate();
    dlg.OnInitDialog();
    dlg.resize(scene.clientWidth, scene.clientHeight + dlg.MenuBar()->sizeHint().height());
    RunEvents(50);
    const QSize client = dlg.ClientWidget()->size();
    dlg.resize(dlg.width() + scene.clientWidth - client.width(),
               dlg.height() + scene.clientHeight - client.height());
    Step("opening the export");
    dlg.OpenDatabase(QString::fromStdString(manifest.vqx.string()));
    // The next resize places the tiles by the layout pass.
    dlg.resize(dlg.width() + 1, dlg.height());
    RunEvents(20);
    dlg.resize(dlg.width() - 1, dlg.height());
    std::vector<CVideoConnectionWnd*> tiles;
    for (const auto& tile : dlg.Tiles())
        if (tile && tile->GetProvider() != nullptr) // a camera the viewer could not open has none
            tiles.push_back(tile.get());
    if (tiles.size() != manifest.cameras.size()) {
        std::printf("  viewer       opened %zu of the %zu cameras of %s: no figures\n", tiles.size(),
                    manifest.cameras.size(), manifest.vqx.string().c_str());
        return -1;
    }
    std::vector<int64_t> times;
    for (const auto& e : manifest.cameras[0].entries)
        for (const auto& p : e.pictures)
            times.push_back(p.timeMs);
    // Every tile at the first picture before the play starts: the user presses Begin (again)
    // until the selected tile shows it, and the others follow it 250 ms later.
    Step("waiting for every tile at the first picture");
    const auto until = Clock::now() + std::chrono::seconds(60); // as long as the engine alone waits
    bool all = false;
    while (!all && Clock::now() < until) {
        dlg.OnCommand(IDC_DBBEGIN);
        RunEvents(1000);
        all = true;
        for (auto* tile : tiles)
            all = all && tile->GetCurrentFrameTime().GetMs() == times.front();
    }
    if (!all)
        std::printf("  viewer       not every tile showed the first picture within 60 s; playing from where they are\n");
    PaintCounter counter(tiles);
    // The largest spread of the tiles' picture times while playing, and how far the selected
    // tile's picture lies behind its own clock (a picture that holds the clock: 0).
    int64_t spread = 0, behind = 0;
    CTimeLineRenderer* clock = tiles[0]->GetTimeLineRenderer();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const DecodedFrameRef& shown = tiles[0]->GetCurrentPicture();
        if (shown && clock != nullptr && shown->GetEnd().GetMs() > 0)
            behind = std::max(behind, clock->GetCurrentTime().GetMs() - shown->GetEnd().GetMs() + 1);
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (auto* tile : tiles) {
            const DecodedFrameRef& picture = tile->GetCurrentPicture();
            if (!picture)
                return;
            lo = std::min(lo, picture->GetRecordedStart().GetMs());
            hi = std::max(hi, picture->GetRecordedStart().GetMs());
        }
        spread = std::max(spread, hi - lo);
    });

    Step("playing in the viewer");
    dlg.OnCommand(IDC_PLAY);
    counter.counting = true;
    sampler.start(10);
    const double cpu0 = CpuMs(), ui0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    RunEvents(play * 1000);
    const double cores = (CpuMs() - cpu0) / MsSince(t0);
    const double uiCores = (ThreadCpuMs() - ui0) / MsSince(t0);
    sampler.stop();
    counter.counting = false;
    int w = 0, h = 0;
    tiles[0]->GetProvider()->GetDecodeSize(w, h);
    *decodeSize = QSize(w, h);
    *outputFormat = tiles[0]->GetProvider()->GetOutputFormat();

    int fresh = 0, skipped = 0;
    std::string perTile, skippedAt;
    for (size_t i = 0; i < tiles.size(); ++i) {
        int f = 0, k = 0;
        counter.Totals(times, i, f, k, i == 0 ? &skippedAt : nullptr);
        fresh += f;
        skipped += k;
        perTile += (i == 0 ? "" : " ") + std::to_string(k);
    }
    const int expected = static_cast<int>(tiles.size()) * play * 25;
    std::printf(
        "  viewer       painted %d new pictures of about %d (%d paints) in tiles of %dx%d decoding at %dx%d\n"
        "               skipped %d: per tile %s (the selected tile first); largest time spread %lld ms"
        " (one picture: 40 ms);\n"
        "               selected tile's picture at most %lld ms behind its clock; UI thread %.2f cores\n",
        fresh, expected, counter.paints, tiles[0]->width(), tiles[0]->height(), w, h, skipped,
        perTile.c_str(), static_cast<long long>(spread), static_cast<long long>(std::max<int64_t>(0, behind)),
        uiCores);
    if (!skippedAt.empty())
        std::printf("               the selected tile skipped the pictures at %s ms after its first\n",
                    skippedAt.c_str());
    *painted = fresh;
    dlg.OnCancel();
    return cores;
}

// The engine alone: the same providers at the same decode size, sought as the play clock does.
double RunEngine(const make_export::Manifest& manifest, QSize decodeSize, int outputFormat, int play, int* shownOut) {
    std::vector<std::unique_ptr<CVistranaVideoDBProvider>> providers;
    for (const auto& cam : manifest.cameras) {
        auto p = std::make_unique<CVistranaVideoDBProvider>();
        if (!p->SetURL(MakeDatabaseAddress(L"", 64, Wide(cam.basePath.string()))) || !p->Login()) {
            std::printf("  engine alone could not open %s: no figures\n", cam.basePath.string().c_str());
            return -1;
        }
        p->SetDecodeSize(decodeSize.width(), decodeSize.height());
        p->SetOutputFormat(outputFormat);
        providers.push_back(std::move(p));
    }
    const int64_t from = manifest.cameras[0].entries.front().startMs;
    for (auto& p : providers) {
        p->SetPlayMode(PLAYMODE_FORWARD);
        p->StartBrowse(CTimestamp(from));
    }
    Step("waiting for the engine's providers at the first picture");
    const auto idleBy = Clock::now() + std::chrono::seconds(60);
    for (auto& p : providers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleBy - Clock::now()).count();
        if (!p->WaitForIdle(std::max<int64_t>(1, left))) {
            std::printf("  engine alone not at the first picture within 60 s; playing from where it is\n");
            break;
        }
    }
    Step("playing in the engine alone");
    std::vector<int64_t> last(providers.size(), INT64_MIN);
    int shown = 0;
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    auto next = t0;
    while (MsSince(t0) < play * 1000.0) {
        const int64_t t = from + static_cast<int64_t>(MsSince(t0));
        for (size_t i = 0; i < providers.size(); ++i) {
            providers[i]->ShowTime(CTimestamp(t));
            if (DecodedFrameRef f = providers[i]->GetCurrentFrame()) {
                if (f->GetRecordedStart().GetMs() != last[i]) {
                    last[i] = f->GetRecordedStart().GetMs();
                    ++shown;
                }
            }
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    const double cores = (CpuMs() - cpu0) / MsSince(t0);
    std::printf("  engine alone shown %d new pictures\n", shown);
    *shownOut = shown;
    for (auto& p : providers)
        p->StopBrowse();
    return cores;
}

// The pure decode cost: CPU milliseconds of the ffmpeg command line decoding the first `pictures`
// pictures of every camera's stream on one thread each (as many at once as there are cores), with
// no conversion and no drawing; -1 when ffmpeg cannot run.
double PureDecodeCpuMs(const make_export::Manifest& manifest, int pictures, int cores) {
    double total = 0;
    size_t next = 0;
    int running = 0;
    bool failed = false;
    auto reap = [&] {
        int status = 0;
        rusage usage{};
        if (wait4(-1, &status, 0, &usage) <= 0)
            return;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
        total += usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
                 usage.ru_stime.tv_usec / 1000.0;
    };
    std::fflush(stdout);
    while (next < manifest.cameras.size() || running > 0) {
        if (next < manifest.cameras.size() && running < std::max(1, cores)) {
            const std::string bin = manifest.cameras[next++].bin.string();
            const std::string frames = std::to_string(pictures);
            const pid_t pid = fork();
            if (pid < 0)
                return -1;
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "h264", "-i",
                       bin.c_str(), "-frames:v", frames.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
                _exit(127);
            }
            ++running;
            continue;
        }
        reap();
    }
    return failed ? -1 : total;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// The platform's run under way, stopped with this one (SIGINT, SIGTERM).
volatile pid_t g_child = -1;
volatile sig_atomic_t g_stopped = 0;

void OnStop(int signal) {
    g_stopped = signal;
    if (g_child > 0)
        kill(g_child, SIGTERM);
}

// Runs this program again, a process image of its own, with `args` and on `display` when one is
// given; false, with the reason printed after `label`, when it failed. With `result`, the run
// writes its figures (a plain struct of resultSize bytes) to the descriptor that --result-fd names,
// and a run that gave none has failed. The run ends when this process does (an alarm's _exit, a
// signal), so no viewer or decode outlives its bench.
bool RunChild(const char* self, const std::string& label, const std::string& display,
              std::vector<std::string> args, void* result = nullptr, size_t resultSize = 0) {
    int fds[2] = {-1, -1};
    if (result != nullptr) {
        if (pipe(fds) != 0) {
            std::printf("%scould not start its run: %s\n", label.c_str(), std::strerror(errno));
            return false;
        }
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        args.insert(args.end(), {"--result-fd", std::to_string(fds[1])});
    }
    std::vector<std::string> all = {self};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::printf("%scould not start its run: %s\n", label.c_str(), std::strerror(errno));
        if (result != nullptr) {
            close(fds[0]);
            close(fds[1]);
        }
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    g_child = pid;
    size_t got = 0;
    if (result != nullptr) {
        close(fds[1]);
        char* bytes = static_cast<char*>(result);
        while (got < resultSize) {
            const ssize_t n = read(fds[0], bytes + got, resultSize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (result == nullptr || got == resultSize)
            return true;
        std::printf("%sthe run ended without its figures\n", label.c_str());
        return false;
    }
    if (WIFSIGNALED(status))
        std::printf("%sthe run ended by signal %d (%s)%s\n", label.c_str(), WTERMSIG(status),
                    strsignal(WTERMSIG(status)), WCOREDUMP(status) ? ", core dumped" : "");
    else
        std::printf("%sthe run exited with code %d\n", label.c_str(), WEXITSTATUS(status));
    return false;
}

// An Xvfb of this run's own; its display (":n") or empty when none could start. It never resets:
// a server that resets when its last client leaves (a run that ends) drops a connection being
// made meanwhile.
std::string StartXvfb(pid_t* pid) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    *pid = fork();
    if (*pid < 0)
        return {};
    if (*pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "2600x1600x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
        return {};
    }
    return ":" + number;
}

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// One scene's viewer or engine-alone run, in the process started for it: the figures go to
// `resultFd`. The kept fixture is read, not written. Returns the exit code.
int RunPart(int argc, char** argv, const std::string& part, const fs::path& root, int n, int play,
            QSize decodeSize, int outputFormat, int resultFd) {
    if (n < 1 || n > 4 || (part != "viewer" && part != "engine")) {
        std::printf("bench_viewer: no such part %s of scene %d\n", part.c_str(), n);
        return 2;
    }
    const Scene& scene = kScenes[n - 1];
    Step("reading the fixture");
    make_export::Manifest manifest;
    try {
        manifest = make_export::ReadManifest(root / scene.name / "manifest.json");
    } catch (const std::exception& e) {
        std::printf("  fixture      could not be read in %s: %s\n", (root / scene.name).string().c_str(),
                    e.what());
        return 1;
    }
    PartResult result;
    if (part == "viewer") {
        CVistranaDBViewerApp app(argc, argv, std::make_unique<MemorySettingsStore>());
        app.SetCommandLine({});
        result.startKiB = StatusKiB("VmRSS");
        QSize size;
        result.cores = RunViewer(manifest, scene, play, &size, &result.outputFormat, &result.pictures);
        result.decodeWidth = size.width();
        result.decodeHeight = size.height();
        result.ok = result.cores >= 0;
        // Read with the dialog closed and the application still there: the peak covers the
        // whole run, the close included.
        result.peakKiB = StatusKiB("VmHWM");
    } else {
        result.startKiB = StatusKiB("VmRSS");
        result.cores = RunEngine(manifest, decodeSize, outputFormat, play, &result.pictures);
        result.ok = result.cores >= 0;
        result.peakKiB = StatusKiB("VmHWM");
    }
    std::fflush(stdout);
    if (write(resultFd, &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        return 1;
    close(resultFd);
    return 0;
}

int RunScenes(const char* self, const std::string& platform, const fs::path& root, int seconds, int play,
              int only) {
    // The runs of the viewer and the engine alone take these from this process.
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    bool failed = false;
    for (int n = 1; n <= 4; ++n) {
        if (only != 0 && only != n)
            continue;
        const Scene& scene = kScenes[n - 1];
        std::printf("%s on %s: h264 %dx%d 25 fps GOP 50", scene.name, platform.c_str(), scene.width,
                    scene.height);
        if (scene.kbps > 0)
            std::printf(", grain %d at %.1f Mb/s", scene.grain, scene.kbps / 1000.0);
        std::printf(", %d s at 1x, %d cores (load average %s)\n", play, cores, LoadAverage().c_str());
        std::fflush(stdout);
        Step("writing the fixture");
        const auto written = Clock::now();
        make_export::Manifest manifest;
        try {
            manifest = Write(root / scene.name, scene, seconds);
        } catch (const std::exception& e) {
            std::printf("  fixture      could not be written in %s: %s\n", (root / scene.name).string().c_str(),
                        e.what());
            failed = true;
            continue;
        }
        std::printf("  fixture      %d s per camera ready in %.0f s\n", seconds, MsSince(written) / 1000);
        std::fflush(stdout);
        // Each part runs within what is left of this run's limit, a second short of it, so that
        // the one past it names its own step.
        const unsigned left = alarm(0);
        alarm(left);
        const std::vector<std::string> part = {"--platform", platform,
                                               "--keep",     root.string(),
                                               "--scene",    std::to_string(n),
                                               "--seconds",  std::to_string(seconds),
                                               "--play",     std::to_string(play),
                                               "--limit",    std::to_string(left > 1 ? left - 1 : 1)};
        Step("the viewer's run");
        std::vector<std::string> args = part;
        args.insert(args.end(), {"--part", "viewer"});
        PartResult viewerRun;
        if (!RunChild(self, "  viewer       ", "", args, &viewerRun, sizeof viewerRun) || !viewerRun.ok) {
            failed = true;
            continue;
        }
        const double viewer = viewerRun.cores;
        const int painted = viewerRun.pictures;
        Step("the engine alone's run");
        args = part;
        args.insert(args.end(),
                    {"--part", "engine", "--decode-size",
                     std::to_string(viewerRun.decodeWidth) + "x" + std::to_string(viewerRun.decodeHeight),
                     "--output-format", std::to_string(viewerRun.outputFormat)});
        PartResult engineRun;
        if (!RunChild(self, "  engine alone ", "", args, &engineRun, sizeof engineRun) || !engineRun.ok) {
            failed = true;
            continue;
        }
        const double engine = engineRun.cores;
        const int shown = engineRun.pictures;
        std::printf(
            "  cores        viewer %.2f | engine alone %.2f: drawing adds %.0f %% of the engine's cost"
            " (goal <= 50 %%)\n",
            viewer, engine, engine > 0 ? (viewer - engine) / engine * 100 : -1.0);
        // The peer of the whole cost: decoding the same pictures and nothing else.
        Step("decoding with the ffmpeg command line");
        const double decode = PureDecodeCpuMs(manifest, play * 25, cores);
        if (decode > 0) {
            std::printf("  cpu seconds  viewer %.1f | pure decode (ffmpeg -threads 1, the same %d pictures per "
                        "camera) %.1f: %.2f x (goal <= 1.3 with every picture painted; load average %s)\n",
                        viewer * play, play * 25, decode / 1000.0, viewer * play * 1000.0 / decode,
                        LoadAverage().c_str());
            // On a machine too busy to show them all: the cost of each picture that was painted.
            const double decodePer = decode / (double(scene.cameras) * play * 25);
            if (painted > 0)
                std::printf("  cpu per picture  viewer %.2f ms per new picture painted | pure decode %.2f ms: "
                            "%.2f x | engine alone %.2f ms per new picture shown\n",
                            viewer * play * 1000.0 / painted, decodePer, viewer * play * 1000.0 / painted / decodePer,
                            shown > 0 ? engine * play * 1000.0 / shown : -1.0);
        }
        else
            std::printf("  cpu seconds  viewer %.1f | pure decode: the ffmpeg command line failed or is missing, peer skipped\n",
                        viewer * play);
        // Each process's own peak from its start: the binary and the libraries it touched for
        // both (one binary), the application, its windows and drawing for the viewer only.
        const auto mib = [](long kib) { return kib / 1024.0; };
        std::printf(
            "  memory       viewer resident at most %.0f MiB (%.0f with its application made) | engine alone "
            "%.0f MiB (its %d provider%s decoding at %dx%d, %.0f before they opened)\n",
            mib(viewerRun.peakKiB), mib(viewerRun.startKiB), mib(engineRun.peakKiB), scene.cameras,
            scene.cameras == 1 ? "" : "s", viewerRun.decodeWidth, viewerRun.decodeHeight,
            mib(engineRun.startKiB));
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 0, play = 10;
    std::string keep, platform, part;
    int scene = 0, resultFd = -1, outputFormat = 0;
    QSize decodeSize;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds")
            seconds = std::stoi(value());
        else if (a == "--play")
            play = std::stoi(value());
        else if (a == "--keep")
            keep = value();
        else if (a == "--platform")
            platform = value();
        else if (a == "--scene")
            scene = std::stoi(value());
        else if (a == "--limit")
            g_limitSeconds = std::max(1, std::stoi(value()));
        else if (a == "--part")
            part = value();
        else if (a == "--result-fd")
            resultFd = std::stoi(value());
        else if (a == "--decode-size") {
            int w = 0, h = 0;
            std::sscanf(value().c_str(), "%dx%d", &w, &h);
            decodeSize = QSize(w, h);
        } else if (a == "--output-format")
            outputFormat = std::stoi(value());
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--play N] [--keep DIR] [--platform NAME] [--scene 1-4] [--limit S]\n",
                         argv[0]);
            return 2;
        }
    }
    if (seconds <= 0)
        seconds = play + 6; // three groups beyond the play
    play = std::max(1, std::min(play, seconds - 5));
    std::snprintf(g_limitText, sizeof g_limitText, "%d", g_limitSeconds);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // every line out before a run can end abruptly
    const fs::path root = keep.empty()
                              ? fs::temp_directory_path() / ("bench_viewer." + std::to_string(getpid()))
                              : fs::path(keep);
    if (!platform.empty()) {
        // A run past its limit says where it was and ends (its parent reports the exit code).
        std::signal(SIGALRM, OnLimit);
        alarm(static_cast<unsigned>(g_limitSeconds));
        if (!part.empty())
            return RunPart(argc, argv, part, root, scene, play, decodeSize, outputFormat, resultFd);
        const int result = RunScenes(argv[0], platform, root, seconds, play, scene);
        if (keep.empty())
            fs::remove_all(root);
        return result;
    }
    // The fixtures are shared by the platforms' runs.
    const std::vector<std::string> args = {"--seconds", std::to_string(seconds), "--play",
                                           std::to_string(play),   "--keep",    root.string(),
                                           "--scene",   std::to_string(scene), "--limit",
                                           std::to_string(g_limitSeconds)};
    struct sigaction stop {};
    stop.sa_handler = OnStop; // no SA_RESTART: the wait for the run returns at once
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    const auto on = [&](const char* name) {
        std::vector<std::string> all = {"--platform", name};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    bool ok = RunChild(argv[0], "offscreen: ", "", on("offscreen"));
    const char* display = std::getenv("DISPLAY");
    if (g_stopped) {
    } else if (display != nullptr && *display != 0) {
        ok = RunChild(argv[0], "xcb: ", display, on("xcb")) && ok;
    } else if (OnPath("Xvfb")) {
        pid_t xvfb = -1;
        const std::string own = StartXvfb(&xvfb);
        if (own.empty()) {
            std::printf("X11: Xvfb did not start; no figures on a real X server\n");
        } else {
            if (!g_stopped)
                ok = RunChild(argv[0], "xcb: ", own, on("xcb")) && ok;
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    } else {
        std::printf("X11: no X server ($DISPLAY unset, Xvfb not installed); no figures on a real X server\n");
    }
    if (keep.empty())
        fs::remove_all(root);
    if (g_stopped) {
        std::printf("bench_viewer: stopped by signal %d (%s)\n", int(g_stopped), strsignal(g_stopped));
        return 128 + g_stopped;
    }
    return ok ? 0 : 1;
}
