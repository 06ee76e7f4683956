// bench_viewer: the whole viewer playing written exports at 1x on the offscreen platform, beside
// the engine alone doing the same playback in the same run.
//
//   9 cameras   nine 1280x720 H.264 cameras in a 3 x 3 grid of 640 x 360 tiles: the selected
//               tile plays, the other eight follow it on every clock step
//   1 camera    one 1920x1080 H.264 camera in a 1920 x 1080 tile
//
// For each: the paints whose picture is new (each tile's pictures counted by their recorded
// start), the pictures skipped between the first and the last one painted, and the cores the
// whole viewer uses against the engine alone (its providers at the decode size the tiles ask for
// during play, ShowTime every 10 ms at the advancing time, as the play clock seeks them).
// Goal (reported, never asserted): no picture skipped, drawing adds at most half of the engine's
// own cost.
//
// Options: --seconds N (fixture length, default 40), --play N (seconds of each run, default 20),
// --keep DIR (write the fixtures there and keep them; a later run with the same DIR and length
// uses them again).
#include <sched.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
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
#include "viewer/tiles/video_connection_wnd.h"
#include "viewer/vistrana_db_viewer_app.h"
#include "viewer/vistrana_db_viewer_dlg.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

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
    int width, height;          // picture size
    int clientWidth, clientHeight; // the dialog's client area
};

make_export::Manifest Write(const fs::path& folder, const Scene& scene, int seconds) {
    // A kept fixture of the same length is used again.
    if (fs::exists(folder / "manifest.json")) {
        make_export::Manifest kept = make_export::ReadManifest(folder / "manifest.json");
        if (static_cast<int>(kept.cameras.size()) == scene.cameras &&
            static_cast<int>(kept.cameras[0].entries.size()) >= seconds * 25 / 50)
            return kept;
    }
    make_export::ExportOptions options;
    options.folder = folder;
    options.soundAddressInVqx = false;
    for (int i = 0; i < scene.cameras; ++i) {
        make_export::CameraOptions cam;
        cam.name = "Camera " + std::to_string(i + 1);
        cam.codec = make_export::Codec::H264;
        cam.width = scene.width;
        cam.height = scene.height;
        cam.fps = 25;
        cam.gop = 50;
        cam.entries = seconds * 25 / 50;
        options.cameras.push_back(cam);
    }
    return make_export::WriteExport(options);
}

// Counts, per tile, the paints of pictures it had not painted before.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const std::vector<CVideoConnectionWnd*>& tiles) : tiles_(tiles), painted_(tiles.size()) {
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
    // New pictures painted, and pictures skipped between the first and the last painted one, of
    // the tiles [first, last).
    void Totals(const std::vector<int64_t>& pictureTimes, size_t first, size_t last, int& fresh,
                int& skipped) const {
        fresh = skipped = 0;
        for (size_t i = first; i < last && i < painted_.size(); ++i) {
            const auto& set = painted_[i];
            fresh += static_cast<int>(set.size());
            if (set.empty())
                continue;
            for (int64_t t : pictureTimes)
                if (t > *set.begin() && t < *set.rbegin() && !set.count(t))
                    ++skipped;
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
double RunViewer(const make_export::Manifest& manifest, const Scene& scene, int play, QSize* decodeSize) {
    CVistranaDBViewerDlg dlg;
    dlg.OnCreate();
    dlg.OnInitDialog();
    dlg.resize(scene.clientWidth, scene.clientHeight + dlg.MenuBar()->sizeHint().height());
    RunEvents(50);
    const QSize client = dlg.ClientWidget()->size();
    dlg.resize(dlg.width() + scene.clientWidth - client.width(), dlg.height() + scene.clientHeight - client.height());
    dlg.OpenDatabase(QString::fromStdString(manifest.vqx.string()));
    // The next resize places the tiles by the layout pass.
    dlg.resize(dlg.width() + 1, dlg.height());
    RunEvents(20);
    dlg.resize(dlg.width() - 1, dlg.height());
    std::vector<CVideoConnectionWnd*> tiles;
    for (const auto& tile : dlg.Tiles())
        tiles.push_back(tile.get());
    std::vector<int64_t> times;
    for (const auto& e : manifest.cameras[0].entries)
        for (const auto& p : e.pictures)
            times.push_back(p.timeMs);
    // Every tile at the first picture before the play starts: the user presses Begin (again)
    // until the selected tile shows it, and the others follow it 250 ms later.
    const auto until = Clock::now() + std::chrono::seconds(30);
    for (bool all = false; !all && Clock::now() < until;) {
        dlg.OnCommand(IDC_DBBEGIN);
        RunEvents(1000);
        all = true;
        for (auto* tile : tiles)
            all = all && tile->GetCurrentFrameTime().GetMs() == times.front();
    }
    PaintCounter counter(tiles);

    dlg.OnCommand(IDC_PLAY);
    counter.counting = true;
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    RunEvents(play * 1000);
    const double cores = (CpuMs() - cpu0) / MsSince(t0);
    counter.counting = false;
    int w = 0, h = 0;
    tiles[0]->GetProvider()->GetDecodeSize(w, h);
    *decodeSize = QSize(w, h);

    int fresh = 0, skipped = 0, selectedFresh = 0, selectedSkipped = 0;
    counter.Totals(times, 0, tiles.size(), fresh, skipped);
    counter.Totals(times, 0, 1, selectedFresh, selectedSkipped);
    const int expected = static_cast<int>(tiles.size()) * play * 25;
    std::printf("  viewer       painted %d new pictures of about %d (%d paints), %d skipped (the selected tile:"
                " %d painted, %d skipped), tiles of %dx%d decoding at %dx%d\n",
                fresh, expected, counter.paints, skipped, selectedFresh, selectedSkipped, tiles[0]->width(),
                tiles[0]->height(), w, h);
    dlg.OnCancel();
    return cores;
}

// The engine alone: the same providers at the same decode size, sought as the play clock does.
double RunEngine(const make_export::Manifest& manifest, QSize decodeSize, int play) {
    std::vector<std::unique_ptr<CVistranaVideoDBProvider>> providers;
    for (const auto& cam : manifest.cameras) {
        auto p = std::make_unique<CVistranaVideoDBProvider>();
        if (!p->SetURL(MakeDatabaseAddress(L"", 64, Wide(cam.basePath.string()))) || !p->Login())
            return -1;
        p->SetDecodeSize(decodeSize.width(), decodeSize.height());
        providers.push_back(std::move(p));
    }
    const int64_t from = manifest.cameras[0].entries.front().startMs;
    for (auto& p : providers) {
        p->SetPlayMode(PLAYMODE_FORWARD);
        p->StartBrowse(CTimestamp(from));
    }
    for (auto& p : providers)
        p->WaitForIdle(60000);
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
    for (auto& p : providers)
        p->StopBrowse();
    return cores;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 40, play = 20;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds")
            seconds = std::stoi(value());
        else if (a == "--play")
            play = std::stoi(value());
        else if (a == "--keep")
            keep = value();
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--play N] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    play = std::max(1, std::min(play, seconds - 5));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    CVistranaDBViewerApp app(argc, argv, std::make_unique<MemorySettingsStore>());
    app.SetCommandLine({});

    const fs::path root = keep.empty() ? fs::temp_directory_path() / ("bench_viewer." + std::to_string(getpid()))
                                       : fs::path(keep);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    const Scene scenes[] = {
        {"9 cameras", 9, 1280, 720, 3 * 640 + 14, 3 * 360 + 81},
        {"1 camera", 1, 1920, 1080, 1920 + 14, 1080 + 81},
    };
    for (const Scene& scene : scenes) {
        std::printf("%s: h264 %dx%d 25 fps GOP 50, %d s at 1x, %d cores\n", scene.name, scene.width, scene.height,
                    play, cores);
        std::fflush(stdout);
        const auto manifest = Write(root / scene.name, scene, seconds);
        QSize decodeSize;
        const double viewer = RunViewer(manifest, scene, play, &decodeSize);
        const double engine = RunEngine(manifest, decodeSize, play);
        std::printf("  cores        viewer %.2f | engine alone %.2f: drawing adds %.0f %% of the engine's cost"
                    " (goal <= 50 %%)\n",
                    viewer, engine, engine > 0 ? (viewer - engine) / engine * 100 : -1.0);
        std::fflush(stdout);
    }
    if (keep.empty())
        fs::remove_all(root);
    return 0;
}
