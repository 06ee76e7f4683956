// The main dialog's mouse and keyboard paths on the real program under Xvfb, as the X server
// delivers them: a double click on a tile (its second press a double-click event), Esc after a
// menu was closed with Esc, and every menu command by its key whenever its item is enabled,
// with each control of the dialogs it opens visible; the print dialog of the sample that run.sh
// opens, reached as a new user reaches it.
#include "tests/viewer/end_to_end_fixture.h"

namespace endtoend {
namespace {

// How long a dialog may take to show its controls before the test fails: generous, since the
// screenshots are taken until it has, and the machine may be busy.
constexpr int kDrawnDeadlineMs = 30000;
// Two presses this far apart are two clicks: beyond the viewer's double-press time (250 ms) and
// the platform's double-click interval (400 ms). The spacing is the user's, and no event stands
// for it: the viewer judges the X server's stamps of the presses. xdotool ends once the server has
// taken its press (closing its display is a round trip), so the stamps lie at least this far
// apart; a busy machine only widens them.
constexpr int kSeparatePressesMs = 500;

// Whether the rectangle of `shot` holds a light pixel (something drawn on the black dialog).
bool HasLightPixel(const QImage& shot, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (shot.valid(x, y) && qGray(shot.pixel(x, y)) > 160)
                return true;
    return false;
}

// Whether `shot` shows a drawn print dialog: the platform's light controls with their dark
// texts, where a window nobody drew is one colour (black on this server).
bool ShowsDrawnPrintDialog(const QImage& shot) {
    if (shot.isNull())
        return false;
    int64_t light = 0, dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const int gray = qGray(shot.pixel(x, y));
            light += gray > 160;
            dark += gray < 96;
        }
    const int64_t all = static_cast<int64_t>(shot.width()) * shot.height();
    return light > all / 2 && dark > 0;
}

// Whether `shot` holds the selected tile's frame (translucent blue): a tile is selected.
bool ShowsSelectionFrame(const QImage& shot) {
    int frame = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            frame += qBlue(p) > 100 && qBlue(p) > 2 * std::max(qRed(p), qGreen(p));
        }
    return frame >= 100;
}

class ViewerDialogs : public ViewerOnXServer {
protected:
    // Screenshots of `window` until one shows what `drawn` accepts, or the deadline passes;
    // whether one did. The last screenshot is kept under `name`.
    bool ShotUntil(const std::string& window, const std::string& name,
                   const std::function<bool(const QImage&)>& drawn) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (drawn(Shot(window, name)))
                return true;
            if (clock.elapsed() > kDrawnDeadlineMs)
                return false;
            --shots_;
            QThread::msleep(100);
        }
    }

    // Opens one dialog by its key, expects it under `name`, and closes it with Esc.
    std::string ExpectDialogByKey(const std::string& keys, const std::string& name) {
        Key(keys);
        const std::string dialog = WaitForWindow(name);
        EXPECT_FALSE(dialog.empty()) << keys << " did not open \"" << name << "\"";
        return dialog;
    }
    void CloseWithEsc(const std::string& dialog) {
        if (dialog.empty())
            return;
        Focus(dialog);
        X("xdotool key Escape");
        EXPECT_TRUE(WaitGone(dialog)) << "Esc did not close window " << dialog;
    }

    // Ctrl+P, then OK in "Print Report" clicked with the mouse: "Print" shows and is drawn. The
    // screenshots read the window's pixels from the X server, as the screen shows them. (xwd's
    // reader of several overlapping windows composes the area from the windows beneath and
    // leaves the top one black, so it is no witness here.) Closes both dialogs again.
    void ExpectPrintDialogDrawn() {
        const std::string report = ExpectDialogByKey("ctrl+p", "Print Report");
        ASSERT_FALSE(report.empty());
        // OK at 205,163 (50 x 14) in dialog units.
        X("xdotool mousemove --window " + report + " 345 276 click 1");
        const std::string print = WaitForWindow("Print");
        ASSERT_FALSE(print.empty()) << "the report's OK did not open the print dialog";
        EXPECT_TRUE(ShotUntil(print, "print-dialog", ShowsDrawnPrintDialog)) << "the print dialog is not drawn";
        CloseWithEsc(print);
        EXPECT_TRUE(WaitGone(report));
    }
};

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 1000;
constexpr int kCameras = 4;
// Each camera's pictures carry numbers of their own: camera i starts at i * 1000.
constexpr int64_t kFramesPerCamera = 1000;

class DialogEndToEnd : public ViewerDialogs {
protected:
    void SetUp() override {
        ViewerDialogs::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        make_export::ExportOptions options;
        for (int i = 0; i < kCameras; ++i) {
            make_export::CameraOptions camera;
            camera.name = std::string(1, static_cast<char>('A' + i));
            camera.codec = make_export::Codec::Jpeg;
            camera.width = 320;
            camera.height = 240;
            camera.fps = 10;
            camera.entries = 60;
            camera.firstFrameNumber = i * kFramesPerCamera;
            camera.sound.enabled = true;
            options.cameras.push_back(camera);
        }
        // The first grid row: cameras A and B.
        WriteExport(options, 2);
    }

    // Starts the viewer on the export, places its window and waits for the first row's pictures.
    void Open() {
        StartViewer({QString::fromStdString(manifest_.vqx.string())});
        X("xdotool windowmove --sync " + window_ + " 0 0");
        X("xdotool windowsize --sync " + window_ + " " + std::to_string(kWindowWidth) + " " +
          std::to_string(kWindowHeight));
        const auto frames = WaitFor(
            "opened", [](const std::vector<int64_t>& f) { return f[0] == 0 && f[1] == kFramesPerCamera; });
        ASSERT_EQ(frames, (std::vector<int64_t>{0, kFramesPerCamera})) << Describe(frames);
    }

    // The centre of grid cell (column, row) in window coordinates, below a menu bar of about 20
    // pixels (a few pixels either way still hit the tile).
    std::string CellCentre(int column, int row) {
        const QSize size = WindowSize();
        const int cw = (size.width() - 14) / 2;
        const int ch = (size.height() - 20 - 81) / 2;
        return std::to_string(7 + column * cw + cw / 2) + " " + std::to_string(20 + 7 + row * ch + ch / 2);
    }
    // A double click: its two presses sent at once. The X server stamps each press as it takes
    // it, and a sender asked to wait 90 ms between them may, on a loaded machine, get its turn
    // again only after the double-click time, as a hand never does.
    static constexpr const char* kDoubleClick = "click --repeat 2 --delay 0 1";
    // The viewer's one visible window besides the main one (a menu's popup), once it shows; ""
    // when none did.
    std::string WaitForPopup() {
        std::vector<std::string> windows;
        if (!UntilWindowsChange([&] { return (windows = ViewerWindows()).size() >= 2; }) || windows.size() != 2)
            return {};
        return windows[0] == window_ ? windows[1] : windows[0];
    }
    void Click(const std::string& window, const std::string& at, const std::string& how = "click 1") {
        X("xdotool mousemove --window " + window + " " + at + " " + how);
    }
};

TEST_F(DialogEndToEnd, ADoubleClickShowsTheTileAloneAndASecondOneBringsTheGridBack) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Camera D, bottom right: two presses 90 ms apart, as a user's double click.
    Click(window_, CellCentre(1, 1), kDoubleClick);
    tiles_ = 1;
    auto frames =
        WaitFor("single-view", [](const std::vector<int64_t>& f) { return f[0] >= 3 * kFramesPerCamera; });
    ASSERT_GE(frames[0], 3 * kFramesPerCamera) << "camera D is not shown alone: " << Describe(frames);

    // A double click on the tile shown alone: the grid again. Its first press comes apart from
    // the last one, as a user's second double click does.
    QThread::msleep(kSeparatePressesMs);
    Click(window_, CellCentre(0, 0), kDoubleClick);
    tiles_ = 2;
    frames = WaitFor("grid-again",
                     [](const std::vector<int64_t>& f) { return f[0] == 0 && f[1] == kFramesPerCamera; });
    EXPECT_EQ(frames, (std::vector<int64_t>{0, kFramesPerCamera})) << "the grid did not come back";
}

TEST_F(DialogEndToEnd, EscClosesTheViewerAfterAMenuWasClosedWithEsc) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // The viewer's window has the keyboard (as a window manager gives it), then a click on File's
    // title at the menu bar's left end.
    Focus(window_);
    Click(window_, "20 10");
    const std::string menu = WaitForPopup();
    ASSERT_FALSE(menu.empty()) << "the File menu did not open";
    // The open menu has the keyboard: Esc closes it, and only it.
    X("xdotool key Escape");
    ASSERT_TRUE(WaitGone(menu)) << "Esc did not close the menu";
    ASSERT_EQ(viewer_.state(), QProcess::Running);

    // Three presses 0.6 s apart, as a user presses until the window goes.
    for (int i = 0; i < 3 && viewer_.state() != QProcess::NotRunning; ++i) {
        X("xdotool key Escape");
        viewer_.waitForFinished(600);
    }
    EXPECT_TRUE(viewer_.state() == QProcess::NotRunning || viewer_.waitForFinished(kPatienceMs))
        << "Esc did not close the viewer after the menu";
}

TEST_F(DialogEndToEnd, EveryMenuCommandWorksByItsKeyWhenItsItemIsEnabled) {
    ASSERT_NO_FATAL_FAILURE(Open());

    // The markers set by their keys, then at once Ctrl+V: AVI File is enabled by the second one.
    std::string avi = ExpectDialogByKey("bracketleft Right Right Right Right Right bracketright ctrl+v",
                                        "Export to AVI File");
    ASSERT_FALSE(avi.empty());
    // The recorded sound's check box, unticked: at 52,171 (10 x 10) in the dialog's units of 1.5 x
    // 1.625 pixels.
    EXPECT_TRUE(ShotUntil(avi, "avi-dialog", [](const QImage& shot) { return HasLightPixel(shot, QRect(78, 278, 15, 16)); }))
        << "the \"Export Recorded Audio\" box is not drawn while unticked";
    CloseWithEsc(avi);

    // AVI File follows the selected tile's markers, in the menu and by its key alike: camera B
    // has none (the Export menu shows the item grayed), camera A has both again.
    Click(window_, CellCentre(1, 0));
    Click(window_, "64 10"); // the Export menu
    const std::string exportMenu = WaitForPopup();
    ASSERT_FALSE(exportMenu.empty()) << "the Export menu did not open";
    X("xdotool key Escape");
    ASSERT_TRUE(WaitGone(exportMenu)) << "Esc did not close the Export menu";
    // A press on a tile within the double-press time of the press before it, on any tile, shows
    // that tile alone instead of selecting it (the viewer's rule): a user's next click on another
    // tile comes later.
    QThread::msleep(kSeparatePressesMs);
    Click(window_, CellCentre(0, 0));
    avi = ExpectDialogByKey("ctrl+v", "Export to AVI File");
    CloseWithEsc(avi);

    const std::pair<const char*, const char*> dialogs[] = {
        {"ctrl+f", "Export Still Frames"},
        {"ctrl+e", "Export Progress"},
        {"ctrl+a", "About Vistrana Viewer"},
        {"ctrl+o", "Open"},
    };
    for (const auto& [keys, name] : dialogs)
        CloseWithEsc(ExpectDialogByKey(keys, name));

    // Print: the report's OK opens the print dialog, which is drawn.
    ASSERT_NO_FATAL_FAILURE(ExpectPrintDialogDrawn());

    Key("Escape");
    EXPECT_TRUE(viewer_.waitForFinished(kPatienceMs));
}

// The sample that run.sh writes and opens, in a user's settings of its own as run.sh gives
// them: the window stays where the viewer put it (the report and the print dialog then overlap
// it and each other), and Ctrl+P comes once the first tile shows selected. The sample's cameras
// (codecs, sizes, start times, sequences, sound, masks) keep a dozen entries each: the window
// shows only their first pictures, and the encoding of the rest would only cost time.
class SampleEndToEnd : public ViewerDialogs {};

TEST_F(SampleEndToEnd, ThePrintDialogIsDrawn) {
    make_export::ExportOptions sample = make_export::SampleExport(dir_.path() + "/sample");
    for (make_export::CameraOptions& camera : sample.cameras)
        camera.entries = std::min(camera.entries, 12);
    manifest_ = make_export::WriteExport(sample);
    ASSERT_NO_FATAL_FAILURE(StartViewer({QString::fromStdString(manifest_.vqx.string())}));
    ASSERT_TRUE(ShotUntil(window_, "opened", ShowsSelectionFrame)) << "no tile shows selected";
    ASSERT_NO_FATAL_FAILURE(ExpectPrintDialogDrawn());
    Key("Escape");
    EXPECT_TRUE(viewer_.waitForFinished(kPatienceMs));
}

} // namespace
} // namespace endtoend
