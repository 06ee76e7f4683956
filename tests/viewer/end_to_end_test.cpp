// The viewer's main paths as a user takes them: play, pause, steps, sequences, Go To, a recent
// file and a restart, on the real program under Xvfb.
#include "tests/viewer/end_to_end_fixture.h"

namespace endtoend {
namespace {

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 1000;
constexpr int kCameras = 2;

class EndToEnd : public ViewerOnXServer {
protected:
    void SetUp() override {
        ViewerOnXServer::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        make_export::ExportOptions options;
        for (int i = 0; i < kCameras; ++i) {
            make_export::CameraOptions camera;
            camera.name = i == 0 ? "Gate" : "Yard";
            camera.codec = make_export::Codec::Jpeg;
            camera.width = 320;
            camera.height = 240;
            camera.fps = 10;
            camera.entries = 100;
            camera.gapsMs = {5000};
            camera.startTimeMs = 1700000000250;
            options.cameras.push_back(camera);
        }
        WriteExport(options, kCameras);
    }
};

TEST_F(EndToEnd, PlayPauseStepSequenceGoToRecentAndRestart) {
    const QString vqx = QString::fromStdString(manifest_.vqx.string());
    const auto& camera = manifest_.cameras[0];
    ASSERT_EQ(camera.sequences.size(), 2u);
    const int64_t secondSequence =
        camera.entries[static_cast<size_t>(camera.sequences[1].firstEntry)].pictures[0].frameNumber;

    StartViewer({vqx});
    // The whole window on the screen: its top left corner at the screen's, then its size.
    X("xdotool windowmove --sync " + window_ + " 0 0");
    X("xdotool windowsize --sync " + window_ + " " + std::to_string(kWindowWidth) + " " +
      std::to_string(kWindowHeight));
    auto frames = WaitFor("opened", [](const std::vector<int64_t>& f) { return f[0] == 0 && f[1] >= 0; });
    ASSERT_EQ(frames[0], 0) << "the selected tile is not at its first picture after opening: "
                            << Describe(frames);

    // Play 3 s, then pause with a click on the timeline strip.
    Key("ctrl+Right");
    QThread::msleep(3000);
    // The timeline strip: (250, H - 67), W - 287 x 60 of the client area, whose bottom is the window's.
    const QSize size = WindowSize();
    ASSERT_GT(size.height(), 300);
    X("xdotool mousemove --window " + window_ + " " + std::to_string(250 + (size.width() - 287) / 2) + " " +
      std::to_string(size.height() - 37) + " click 1");
    // The shown picture catches up with the paused clock (decoding may lag behind it): it must
    // come to rest, then stay.
    QElapsedTimer settle;
    settle.start();
    std::vector<int64_t> paused = ReadTileFrames(Shot("paused"), kCameras);
    while (settle.elapsed() < 8000) {
        QThread::msleep(500);
        const auto next = ReadTileFrames(Shot("paused"), kCameras);
        if (next == paused)
            break;
        paused = next;
    }
    QThread::msleep(700);
    const auto later = ReadTileFrames(Shot("still-paused"), kCameras);
    ASSERT_GE(paused[0], 10) << "3 s of play moved the picture too little: " << Describe(paused);
    ASSERT_LE(paused[0], 45) << Describe(paused);
    EXPECT_EQ(later, paused) << "the pause did not hold";
    EXPECT_LE(std::abs(paused[1] - paused[0]), 2) << "the other tile did not follow: " << Describe(paused);
    const int64_t n = paused[0];

    Key("Right");
    frames = WaitForAll("step-forward", n + 1);
    ASSERT_EQ(frames[0], n + 1) << Describe(frames);
    EXPECT_EQ(frames[1], n + 1) << "the other tile did not follow the step";
    Key("Left");
    frames = WaitForAll("step-back", n);
    ASSERT_EQ(frames[0], n) << Describe(frames);

    Key("alt+Right");
    frames = WaitForAll("next-sequence", secondSequence);
    ASSERT_EQ(frames[0], secondSequence) << Describe(frames);

    // Go To: a click into the time picker, End (its seconds), three times Up, then Enter. The
    // milliseconds of the shown picture stay: 3 s is 30 pictures on.
    Key("ctrl+g");
    const std::string gotoWindow =
        X("timeout 20 xdotool search --sync --onlyvisible --name '^Go To Time$' | head -1");
    ASSERT_FALSE(gotoWindow.empty()) << "no Go To window";
    Focus(gotoWindow);
    // The time picker: 127,27 (100 x 15) in the dialog's units of 1.5 x 1.625 pixels.
    X("xdotool mousemove --window " + gotoWindow + " 230 56 click 1");
    X("xdotool key --delay 80 End Up Up Up Return");
    frames = WaitForAll("go-to", secondSequence + 30);
    ASSERT_EQ(frames[0], secondSequence + 30) << Describe(frames);
    EXPECT_EQ(frames[1], secondSequence + 30);

    // The recent file again (Ctrl+1): the export opens anew at its beginning.
    Key("ctrl+1");
    frames = WaitFor("recent-file", [](const std::vector<int64_t>& f) { return f[0] == 0; });
    ASSERT_EQ(frames[0], 0) << Describe(frames);

    const QSize closedSize = WindowSize();
    Key("Escape");
    ASSERT_TRUE(viewer_.waitForFinished(15000)) << "Esc did not close the viewer";
    EXPECT_EQ(viewer_.exitStatus(), QProcess::NormalExit);

    // The next start: the window keeps its size, the recent file is there (Ctrl+1 opens it).
    StartViewer({});
    EXPECT_EQ(WindowSize(), closedSize) << "the window did not keep its size";
    Shot("restarted");
    Key("ctrl+1");
    frames = WaitFor("recent-after-restart", [](const std::vector<int64_t>& f) { return f[0] == 0; });
    EXPECT_EQ(frames[0], 0) << "the recent file did not open after the restart: " << Describe(frames);
    Key("Escape");
    ASSERT_TRUE(viewer_.waitForFinished(15000));
}

} // namespace
} // namespace endtoend
