#pragma once
// Helpers of the main dialog's tests: an application object on a settings file of the test's own,
// the dialog created and initialised as the program does (it shows the empty tile), written
// exports opened as the user opens them, and which picture a grabbed tile shows.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tests/viewer/tiles/shown_frame.h"
#include "tools/make-export/make_export.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/tiles/video_connection_wnd.h"
#include "viewer/vistrana_db_viewer_app.h"
#include "viewer/vistrana_db_viewer_dlg.h"

namespace viewertest {

// 320 x 240 H.264 pictures, 10 per second, groups of 10.
inline make_export::CameraOptions Camera(int groups = 3, int64_t firstFrame = 0) {
    make_export::CameraOptions cam;
    cam.codec = make_export::Codec::H264;
    cam.width = 320;
    cam.height = 240;
    cam.fps = 10;
    cam.gop = 10;
    cam.entries = groups;
    cam.firstFrameNumber = firstFrame;
    return cam;
}

// The frame number a tile shows on screen (320 x 240 pictures), -1 when none can be read.
inline int64_t ShownFrame(QWidget& tile) { return tiletest::ShownFrame(tile, 320, 240); }

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        settingsPath = QString::fromStdString(dir.file("settings.ini"));
        MakeApp();
    }
    void TearDown() override {
        dlg.reset();
        app.reset();
        SetTickCountSource({});
    }

    // A new application object on the same settings file: what a restart sees.
    void MakeApp() {
        dlg.reset();
        app.reset();
        static int argc = 1;
        static char name[] = "VistranaViewer";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<CVistranaDBViewerApp>(argc, argv,
                                                     std::make_unique<QSettingsStore>(settingsPath));
    }

    // Creates, places and initialises the dialog as DoModal does, without its modal loop.
    void Start() {
        dlg = std::make_unique<CVistranaDBViewerDlg>();
        dlg->OnCreate();
        dlg->OnInitDialog();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    }

    // Sizes the dialog so that its client area is w x h.
    void SetClientSize(int w, int h) {
        dlg->resize(w, h + dlg->MenuBar()->sizeHint().height());
        QCoreApplication::processEvents();
        const QSize client = dlg->ClientWidget()->size();
        dlg->resize(dlg->width() + w - client.width(), dlg->height() + h - client.height());
        QCoreApplication::processEvents();
        ASSERT_EQ(dlg->ClientWidget()->size(), QSize(w, h));
    }

    // Writes an export of these cameras (the .vqx naming their sound files when `sound`) and opens
    // it: one tile per camera in a square grid, the first selected, DBBEGIN a second later.
    // `damage` damages one camera's files as a damaged copy would be.
    void Open(std::vector<make_export::CameraOptions> cameras, bool sound = false,
              const make_export::DamageOptions& damage = {}) {
        make_export::ExportOptions options;
        options.folder = dir.path() + "/export" + std::to_string(exports++);
        options.cameras = std::move(cameras);
        options.soundAddressInVqx = sound;
        options.damage = damage;
        manifest = make_export::WriteExport(options);
        dlg->OpenDatabase(QString::fromStdString(manifest.vqx.string()));
        ASSERT_EQ(dlg->Tiles().size(), manifest.cameras.size());
    }

    // Adds n empty tiles (no database) in a square grid.
    void AddEmptyTiles(int n) {
        dlg->CloseDatabase();
        const int side = CVistranaDBViewerDlg::GridSide(n);
        for (int i = 0; i < n; ++i)
            dlg->AddTile(QString::fromWCharArray(kEmptyTilePath), QString::fromWCharArray(kEmptyTilePassword),
                         0, i % side, i / side, side);
    }

    CVideoConnectionWnd& Tile(int i) { return *dlg->Tiles().at(i); }

    // Waits (events running, as for a user looking at the screen) until tile i shows frame n.
    bool WaitShown(int i, int64_t n, int ms = 60000) {
        return QTest::qWaitFor([&] { return ShownFrame(Tile(i)) == n; }, ms);
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(dlg.get(), static_cast<Qt::Key>(key), modifiers);
    }

    testsupport::TempDir dir;
    QString settingsPath;
    std::unique_ptr<CVistranaDBViewerApp> app;
    std::unique_ptr<CVistranaDBViewerDlg> dlg;
    make_export::Manifest manifest;
    int exports = 0;
};

} // namespace viewertest
