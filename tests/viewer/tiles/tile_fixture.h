#pragma once
// Helpers of the tile tests: a written export, a host window holding a tile
// and its timeline strip, the replaced tick clock, and reading which picture a
// grabbed tile shows.
//
// The clock: GetTickCount is replaced by a counter the test moves; one Tick()
// moves it by the timer's interval and delivers one tick of the tile's own
// frame-refresh timer through its event path, paced at the timer's real
// interval so the navigation thread works alongside as it does for a user.
// The real 10 ms timer keeps running too; its extra ticks see no time pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimerEvent>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/decode/decoded_video_frame.h"
#include "engine/provider/video_provider.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tests/viewer/tiles/shown_frame.h"
#include "tools/make-export/make_export.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/tiles/time_line_renderer.h"
#include "viewer/tiles/video_connection.h"
#include "viewer/tiles/video_connection_wnd.h"

namespace tiletest {

inline std::wstring Wide(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

// 320 x 240 pictures, 10 per second, `groups` groups of 10 (JPEG: as many
// single pictures): picture k of a sequence lies k x 100 ms after its start.
inline make_export::CameraOptions Camera(make_export::Codec codec = make_export::Codec::H264, int groups = 3) {
    make_export::CameraOptions cam;
    cam.codec = codec;
    cam.width = 320;
    cam.height = 240;
    if (codec == make_export::Codec::H263) {
        cam.width = 352;
        cam.height = 288;
    }
    cam.fps = 10;
    cam.gop = 10;
    cam.entries = codec == make_export::Codec::Jpeg ? groups * cam.gop : groups;
    return cam;
}

// The dialog's client area as far as a tile needs it.
class TestHost : public QWidget, public TileHost {
public:
    TestHost() { resize(800, 600); }
    QWidget* GetTimelineParent() override { return this; }
    bool IsScaleToViewport() const override { return scaleToViewport; }
    bool scaleToViewport = false;
};

// Counts the dialog's notifications that the user took hold of a timeline.
class CountingProcessor : public TimelineActivityProcessor {
public:
    void ProcessTimelineActivity() override { ++calls; }
    int calls = 0;
};

inline uint32_t& FakeTicks() {
    static uint32_t ticks = 1000000;
    return ticks;
}

class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        SetTickCountSource([] { return FakeTicks(); });
    }
    void TearDown() override {
        tile.reset();
        host.reset();
        SetTickCountSource({});
    }

    // Writes the export and opens its first camera in a 320 x 400 tile (the
    // picture letterboxed below the title bar), selected, as the dialog does.
    // The tile's own DBBEGIN brings the first picture.
    void Open(std::vector<make_export::CameraOptions> cameras) {
        make_export::ExportOptions options;
        options.folder = dir.path();
        options.cameras = std::move(cameras);
        options.soundAddressInVqx = false;
        manifest = make_export::WriteExport(options);
        host = std::make_unique<TestHost>();
        tile = std::make_unique<CVideoConnectionWnd>(host.get());
        tile->setGeometry(7, 7, 320, 400);
        tile->SetHost(host.get());
        host->show();
        tile->Connect(Wide(manifest.cameras[0].basePath.string()), L"", 64);
        tile->SetTimelineCallback([this](int64_t t) { reported.push_back(t); });
        tile->SetSelected(true);
    }

    CTimeLineRenderer& Timeline() { return *tile->GetTimeLineRenderer(); }
    const make_export::ManifestCamera& Cam() const { return manifest.cameras.at(0); }
    int64_t PictureTime(size_t k) const {
        size_t seen = 0;
        for (const auto& e : Cam().entries)
            for (const auto& p : e.pictures)
                if (seen++ == k)
                    return p.timeMs;
        return -1;
    }
    // Time of the picture showing frame number n.
    int64_t FrameTime(int64_t n) const {
        for (const auto& e : Cam().entries)
            for (const auto& p : e.pictures)
                if (p.frameNumber == n)
                    return p.timeMs;
        return -1;
    }
    // Frame number of the picture that holds time t.
    int64_t FrameAt(int64_t t) const {
        int64_t found = -1;
        for (const auto& e : Cam().entries)
            for (const auto& p : e.pictures)
                if (p.timeMs <= t)
                    found = p.frameNumber;
        return found;
    }

    // One tick of the tile's frame timer, ms after the previous one.
    void Tick(uint32_t ms = 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
        FakeTicks() += ms;
        QTimerEvent tick(tile->Timers().QtTimerId(TIMER_FRAME_REFRESH));
        QCoreApplication::sendEvent(tile.get(), &tick);
    }

    // One tick of the play clock once the tile's navigation thread has done all it can by now
    // (it waits for a command): the pictures come as on a machine whose decode keeps pace with
    // the clock, however slowly this one runs the thread. For what the play shows at a clock
    // time; presses made while pictures still decode use Tick.
    void PacedTick(uint32_t ms = 10) {
        auto* provider = dynamic_cast<CVistranaVideoDBProvider*>(tile->GetProvider());
        ASSERT_NE(provider, nullptr);
        ASSERT_TRUE(provider->WaitForIdle(60000)) << "the navigation thread never settled";
        Tick(ms);
    }

    // The frame number the tile shows on screen, -1 when none can be read.
    int64_t Shown() { return ShownFrame(*tile, Cam().width, Cam().height); }

    // Ticks as the timer does until the screen shows a picture for which
    // `done` holds (what a user waits for before the next press); at most
    // limitMs of ticks. Returns the last frame number seen.
    int64_t TickUntil(const std::function<bool(int64_t)>& done, int limitMs = 60000) {
        int64_t shown = Shown();
        for (int waited = 0; !done(shown) && waited < limitMs; waited += 10) {
            Tick();
            shown = Shown();
        }
        return shown;
    }

    // Ticks until the first picture shows and the timeline stands at its time. A tick sets the
    // timeline from the provider's picture before the screen takes the picture; the navigation
    // thread may hand over a newer one in between, and the timeline then takes that picture's
    // time on the next tick only (until then it stands where it stood: at the time it was made,
    // now, or at a picture shown before). A test that moves the timeline from the first
    // picture's time waits for both.
    void ShowFirstPicture() {
        ASSERT_EQ(TickUntil([&](int64_t f) {
                      return f == 0 && Timeline().GetCurrentTime().GetMs() == FrameTime(0);
                  }),
                  0);
    }

    testsupport::TempDir dir;
    make_export::Manifest manifest;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<CVideoConnectionWnd> tile;
    std::vector<int64_t> reported;
};

} // namespace tiletest
