// The viewer's main paths as a user takes them: play, pause, steps, sequences, Go To, a recent
// file and a restart, on the real program under Xvfb.
#include "tests/viewer/end_to_end_fixture.h"
#include "viewer/dialogs/about_dlg.h"
#include "vistrana_version.h"

#include <QPainter>

namespace endtoend {
namespace {

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 1000;
constexpr int kCameras = 2;
constexpr int kFps = 2;

// The pictures the program ships, as drawn in resources/.
QImage Drawn(const char* path) {
    return QImage(QStringLiteral(VISTRANA_SOURCE_DIR "/resources/") + path)
        .convertToFormat(QImage::Format_ARGB32);
}

// Mean absolute difference per channel of two pictures of one size, over the pixels where
// `mask` is opaque.
double MaskedDifference(const QImage& a, const QImage& b, const QImage& mask) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) < 255)
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    return count ? sum / count : 1e9;
}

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
            camera.fps = kFps;
            // A first sequence of 150 s: the play is paused in it however long this machine takes
            // between seeing the play move and the click (half a minute has been seen beside other
            // work); the go to lands 3 s into the second.
            camera.entries = 340;
            camera.gapsMs = {5000};
            camera.sequenceEntries = {300, 40};
            camera.startTimeMs = 1700000000250;
            options.cameras.push_back(camera);
        }
        WriteExport(options, kCameras);
    }

    // The window's icon as the X server holds it (_NET_WM_ICON: width, height, then ARGB pixels).
    QImage WindowIcon(const std::string& window) {
        std::istringstream in(X("xprop -id " + window + " -notype 32c _NET_WM_ICON"));
        std::string word;
        std::vector<uint32_t> values;
        in >> word >> word; // "_NET_WM_ICON" "="
        while (in >> word)
            values.push_back(static_cast<uint32_t>(std::stoul(word)));
        if (values.size() < 2 || values.size() < 2 + size_t(values[0]) * values[1])
            return {};
        QImage icon(static_cast<int>(values[0]), static_cast<int>(values[1]), QImage::Format_ARGB32);
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                icon.setPixel(x, y, values[2 + size_t(y) * icon.width() + x]);
        return icon;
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

    // Play until the tiles have moved ten pictures on, then pause with a click on the timeline strip.
    Key("ctrl+Right");
    frames = WaitFor("playing", [](const std::vector<int64_t>& f) { return f[0] >= 10; }, 60000);
    ASSERT_GE(frames[0], 10) << "the play did not move the picture: " << Describe(frames);
    // The timeline strip: (250, H - 67), W - 287 x 60 of the client area, whose bottom is the window's.
    const QSize size = WindowSize();
    ASSERT_GT(size.height(), 300);
    X("xdotool mousemove --window " + window_ + " " + std::to_string(250 + (size.width() - 287) / 2) + " " +
      std::to_string(size.height() - 37) + " click 1");
    // The shown picture catches up with the paused clock (decoding may lag behind it) and comes
    // to rest: the same in two readings half a second apart.
    QElapsedTimer settle;
    settle.start();
    std::vector<int64_t> paused = ReadTileFrames(Shot("paused"), kCameras);
    while (settle.elapsed() < kPatienceMs) {
        QThread::msleep(500);
        const auto next = ReadTileFrames(Shot("paused"), kCameras);
        if (next == paused)
            break;
        paused = next;
    }
    ASSERT_GE(paused[0], 10) << Describe(paused);
    ASSERT_LT(paused[0] + 1, secondSequence) << "paused within the first sequence: " << Describe(paused);
    EXPECT_LE(std::abs(paused[1] - paused[0]), 2) << "the other tile did not follow: " << Describe(paused);
    const int64_t n = paused[0];

    // The pause held: a step from where it rests shows the next picture (a picture that had moved
    // on by itself would be stepped from).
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
    // milliseconds of the shown picture stay: 3 s is 3 * kFps pictures on.
    Key("ctrl+g");
    const std::string gotoWindow = WaitForWindow("Go To Time");
    ASSERT_FALSE(gotoWindow.empty()) << "no Go To window";
    Focus(gotoWindow);
    // The time picker: 127,27 (100 x 15) in the dialog's units of 1.5 x 1.625 pixels.
    X("xdotool mousemove --window " + gotoWindow + " 230 56 click 1");
    X("xdotool key --delay 80 End Up Up Up Return");
    frames = WaitForAll("go-to", secondSequence + 3 * kFps);
    ASSERT_EQ(frames[0], secondSequence + 3 * kFps) << Describe(frames);
    EXPECT_EQ(frames[1], secondSequence + 3 * kFps);

    // The recent file again (Ctrl+1): the export opens anew at its beginning.
    Key("ctrl+1");
    frames = WaitFor("recent-file", [](const std::vector<int64_t>& f) { return f[0] == 0; });
    ASSERT_EQ(frames[0], 0) << Describe(frames);

    const QSize closedSize = WindowSize();
    Key("Escape");
    ASSERT_TRUE(viewer_.waitForFinished(kPatienceMs)) << "Esc did not close the viewer";
    EXPECT_EQ(viewer_.exitStatus(), QProcess::NormalExit);

    // The next start: the window keeps its size, the recent file is there (Ctrl+1 opens it).
    StartViewer({});
    EXPECT_EQ(WindowSize(), closedSize) << "the window did not keep its size";
    Shot("restarted");
    Key("ctrl+1");
    frames = WaitFor("recent-after-restart", [](const std::vector<int64_t>& f) { return f[0] == 0; });
    EXPECT_EQ(frames[0], 0) << "the recent file did not open after the restart: " << Describe(frames);
    Key("Escape");
    ASSERT_TRUE(viewer_.waitForFinished(kPatienceMs));
}

TEST_F(EndToEnd, ShowsItsLogoIconAndVersion) {
    ASSERT_TRUE(OnPath("xprop")) << "xprop is missing (Debian package x11-utils)";
    StartViewer({});
    X("xdotool windowmove --sync " + window_ + " 0 0");
    X("xdotool windowsize --sync " + window_ + " " + std::to_string(kWindowWidth) + " " +
      std::to_string(kWindowHeight));
    const QImage icon = Drawn("icons/128.png");
    EXPECT_EQ(WindowIcon(window_), icon) << "the main window's icon is not the program's";

    // The empty tile: the gradient under the lower 30 % of the placeholder (the 960 x 600
    // picture fitted into the tile), the logo in its bottom right quarter. The placeholder is
    // found by the gradient's warm bottom rows.
    QImage shot, previous;
    QRect warm;
    // Screenshots until the tile's paint at the window's final size has reached the screen: two
    // shots alike, so that a shot taken while the resize is still being painted is not judged.
    QElapsedTimer clock;
    clock.start();
    for (; clock.elapsed() < kPatienceMs; QThread::msleep(100)) {
        previous = shot;
        shot = Shot("empty-tile").convertToFormat(QImage::Format_ARGB32);
        warm = QRect();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (qRed(p) > 70 && qRed(p) - qBlue(p) > 40 && qAbs(qRed(p) - 93) < 12 &&
                    qAbs(qGreen(p) - 78) < 12)
                    warm |= QRect(x, y, 1, 1);
            }
        if (warm.width() > 200 && shot == previous)
            break;
        --shots_;
    }
    ASSERT_GT(warm.width(), 200) << "no gradient in the empty tile";
    const int w = warm.width(), h = w * 600 / 960;
    const QRect logoRect(warm.left() + w * 3 / 4, warm.bottom() + 1 - h + h * 3 / 4, w / 4, h / 4);
    const QImage logo =
        Drawn("bitmaps/32793.png").scaled(logoRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Left of the logo the same rows hold only the gradient: what the tile would show without it.
    const QImage shown = shot.copy(logoRect);
    const QImage gradientOnly = shot.copy(logoRect.translated(-w / 2, 0));
    const double withLogo = MaskedDifference(shown, logo, logo);
    const double without = MaskedDifference(gradientOnly, logo, logo);
    EXPECT_LT(withLogo * 4, without) << withLogo << " " << without
                                     << ": the logo is not where the tile draws it";

    // The About box (Ctrl+A): the program's icon as its window's and in the box, the version the
    // build gave the program.
    Key("ctrl+a");
    const std::string about = WaitForWindow("About Vistrana Viewer");
    ASSERT_FALSE(about.empty()) << "no About window";
    EXPECT_EQ(WindowIcon(about), icon) << "the About window's icon is not the program's";
    // The icon at 14,14 of the box's dialog units (21, 23 in pixels), 32 x 32, on black.
    const QImage small = icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage onBlack(small.size(), QImage::Format_ARGB32);
    onBlack.fill(Qt::black);
    QPainter(&onBlack).drawImage(0, 0, small);
    double best = 1e9;
    const auto iconShown = [&](const QImage& box) {
        best = 1e9;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                best = std::min(best, MaskedDifference(box.copy(21 + dx, 23 + dy, 32, 32), onBlack, onBlack));
        return best < 8;
    };
    // The box as it stands once drawn: two shots alike that show the icon.
    const QImage box = DrawnShot(about, "about", iconShown);
    ASSERT_FALSE(box.isNull()) << "the About box does not show the program's icon (best " << best << ")";

    // The version line (control 1048 at 46,14, 216 x 8 dialog units), compared with the box drawn
    // here with the build's version and with the template's "Version 1.0".
    const QRect line(69, 23, 324, 13);
    const auto rendered = [&](std::optional<ProgramVersion> version) {
        CAboutDlg dialog(version);
        dialog.resize(box.size());
        return dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32).copy(line);
    };
    ProgramVersion built;
    std::sscanf(kVistranaVersion, "%u.%u.%u", &built.product[0], &built.product[1], &built.product[2]);
    for (size_t i = 0; i < 3; ++i)
        built.file[i] = built.product[i];
    const QImage opaque = [&] {
        QImage all(line.size(), QImage::Format_ARGB32);
        all.fill(Qt::white);
        return all;
    }();
    const double same = MaskedDifference(box.copy(line), rendered(built), opaque);
    const double other = MaskedDifference(box.copy(line), rendered(std::nullopt), opaque);
    EXPECT_LT(same * 2, other) << same << " " << other << ": the About box does not show version "
                               << kVistranaVersion;
    X("xdotool windowfocus --sync " + about + " key Return");
    Key("Escape");
    ASSERT_TRUE(viewer_.waitForFinished(kPatienceMs));
}

} // namespace
} // namespace endtoend
