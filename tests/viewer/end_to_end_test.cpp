// The real VistranaViewer on a real X server (Xvfb), driven as a user drives it: key presses and
// mouse clicks through xdotool (XTEST events), screenshots of the window with ImageMagick's
// import, and the frame numbers read from the tiles in those screenshots. The screenshots stay
// in the build folder (test-artefacts/end-to-end/).
#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"
#include "viewer/dialogs/about_dlg.h"
#include "vistrana_version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace {

constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 1000;
constexpr int kCameras = 2;

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool OnPath(const char* program) {
    return testsupport::Run(std::string("command -v ") + program + " >/dev/null") == 0;
}

// Frame numbers of the tiles of the first grid row, left to right, read from a screenshot. The
// pictures (4:3) fill their tiles' width and stand on black; the selected tile's blue frame and
// the title texts are left out by looking only at the rows that are mostly picture.
std::vector<int64_t> ReadTileFrames(const QImage& shot, int tiles) {
    const QImage image = shot.convertToFormat(QImage::Format_BGR888);
    const auto isPicture = [&](int x, int y) {
        const uchar* p = image.constScanLine(y) + 3 * x;
        const int b = p[0], g = p[1], r = p[2];
        if (b > 100 && b > 2 * std::max(r, g))
            return false; // the selection frame (translucent blue)
        return std::max({r, g, b}) >= 6;
    };
    int bestTop = -1, bestRows = 0;
    for (int y = 0, runTop = -1; y <= image.height(); ++y) {
        int count = 0;
        if (y < image.height())
            for (int x = 0; x < image.width(); ++x)
                count += isPicture(x, y);
        if (y < image.height() && count >= image.width() / 3) {
            if (runTop < 0)
                runTop = y;
        } else if (runTop >= 0) {
            if (y - runTop > bestRows) {
                bestRows = y - runTop;
                bestTop = runTop;
            }
            runTop = -1;
        }
    }
    std::vector<int64_t> frames(static_cast<size_t>(tiles), -1);
    if (bestRows < 30)
        return frames;
    int left = image.width(), right = -1;
    for (int x = 0; x < image.width(); ++x) {
        int count = 0;
        for (int y = bestTop; y < bestTop + bestRows; ++y)
            count += isPicture(x, y);
        if (count >= bestRows / 2) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    const int width = bestRows * 4 / 3;
    for (int i = 0; i < tiles; ++i) {
        const int x = tiles == 1 ? left : left + i * (right + 1 - width - left) / (tiles - 1);
        // The estimate may be a pixel or two off the picture's edges (borders, rounding of the
        // scaled picture): the code reading is tried around it and the most frequent answer
        // wins; the code's check field keeps misreadings out.
        std::map<int64_t, int> votes;
        for (int dx = -3; dx <= 3; ++dx)
            for (int dw = -2; dw <= 2; ++dw)
                for (int dy = -1; dy <= 1; ++dy) {
                    const QImage picture = image.copy(x + dx, bestTop + dy, width + dw, bestRows);
                    const int64_t n = make_export::ReadFrameNumberFromBgr(
                        picture.constBits(), picture.width(), picture.height(),
                        static_cast<int>(picture.bytesPerLine()));
                    if (n >= 0)
                        ++votes[n];
                }
        int best = 0;
        for (const auto& [n, count] : votes)
            if (count > best) {
                best = count;
                frames[static_cast<size_t>(i)] = n;
            }
    }
    return frames;
}

std::string Describe(const std::vector<int64_t>& frames) {
    std::ostringstream out;
    for (int64_t f : frames)
        out << f << ' ';
    return out.str();
}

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

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb"))
            GTEST_SKIP()
                << "Xvfb is missing (Debian package xvfb): the end-to-end test of the viewer did not run";
        ASSERT_TRUE(OnPath("xdotool")) << "xdotool is missing (Debian package xdotool)";
        ASSERT_TRUE(OnPath("import")) << "import is missing (Debian package imagemagick)";

        artefacts_ = std::string(VISTRANA_BINARY_DIR) + "/test-artefacts/end-to-end";
        std::filesystem::remove_all(artefacts_);
        std::filesystem::create_directories(artefacts_);

        // A display of its own: Xvfb picks a free number and writes it to the given descriptor.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb_.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (!xvfb_.canReadLine() && clock.elapsed() < 15000)
            xvfb_.waitForReadyRead(500);
        const QString number = QString::fromLatin1(xvfb_.readLine()).trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
        display_ = ":" + number.toStdString();

        // A user of its own: settings, file associations and the association question's answer.
        home_ = dir_.path() + "/home";
        std::filesystem::create_directories(home_ + "/.config/Vistrana");
        QSettings answer(QString::fromStdString(home_ + "/.config/Vistrana/VistranaViewer.conf"),
                         QSettings::IniFormat);
        answer.setValue("AskToRegister", QByteArray(1, '\0'));
        answer.sync();

        make_export::ExportOptions options;
        options.folder = dir_.path() + "/export";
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
        manifest_ = make_export::WriteExport(options);
    }

    void TearDown() override {
        for (QProcess* process : {&viewer_, &xvfb_})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    std::string X(const std::string& command) {
        std::string out;
        testsupport::Run("DISPLAY=" + display_ + " " + command + " 2>&1", &out);
        return Trim(out);
    }

    void StartViewer(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display_));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", QString::fromStdString(home_));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home_ + "/.config"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home_ + "/.local/share"));
        env.insert("SDL_AUDIODRIVER", "dummy");
        viewer_.setProcessEnvironment(env);
        viewer_.setProcessChannelMode(QProcess::ForwardedChannels);
        viewer_.start(VISTRANA_VIEWER_PATH, arguments);
        ASSERT_TRUE(viewer_.waitForStarted(10000));
        window_ = X("timeout 30 xdotool search --sync --onlyvisible --name '^Vistrana Viewer$' | head -1");
        ASSERT_FALSE(window_.empty()) << "the viewer's window did not appear";
        ASSERT_EQ(window_.find_first_not_of("0123456789"), std::string::npos) << window_;
    }

    // The window's size as the X server has it (the program may still place itself after it
    // shows).
    QSize WindowSize() {
        const std::string geometry = X("xdotool getwindowgeometry " + window_);
        const auto at = geometry.find("Geometry: ");
        int w = 0, h = 0;
        if (at != std::string::npos)
            std::sscanf(geometry.c_str() + at + 10, "%dx%d", &w, &h);
        return QSize(w, h);
    }

    void Focus(const std::string& window) { X("xdotool windowfocus --sync " + window); }
    void Key(const std::string& keys) {
        Focus(window_);
        X("xdotool key --delay 60 " + keys);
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

    QImage Shot(const std::string& name) {
        const std::string file = artefacts_ + "/" + std::to_string(++shots_) + "-" + name + ".png";
        X("import -window " + window_ + " " + testsupport::ShellQuote(file));
        return QImage(QString::fromStdString(file));
    }

    // Screenshots until the tiles show what `expected` accepts (the pictures need their decode
    // time); the last screenshot is kept under the step's name.
    std::vector<int64_t> WaitFor(const std::string& step,
                                 const std::function<bool(const std::vector<int64_t>&)>& expected,
                                 int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        std::vector<int64_t> frames;
        for (;;) {
            frames = ReadTileFrames(Shot(step), kCameras);
            if (expected(frames) || clock.elapsed() > timeoutMs)
                return frames;
            --shots_;
            QThread::msleep(100);
        }
    }
    std::vector<int64_t> WaitForAll(const std::string& step, int64_t frame) {
        return WaitFor(step, [frame](const std::vector<int64_t>& f) {
            return std::all_of(f.begin(), f.end(), [frame](int64_t n) { return n == frame; });
        });
    }

    QApplication& qt_ = TestApplication();
    testsupport::TempDir dir_;
    std::string artefacts_, display_, home_, window_;
    int shots_ = 0;
    QProcess xvfb_, viewer_;
    make_export::Manifest manifest_;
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

namespace {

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
    QImage shot;
    QRect warm;
    for (QElapsedTimer clock; !clock.isValid() || clock.elapsed() < 10000; QThread::msleep(100)) {
        if (!clock.isValid())
            clock.start();
        shot = Shot("empty-tile").convertToFormat(QImage::Format_ARGB32);
        warm = QRect();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (qRed(p) > 70 && qRed(p) - qBlue(p) > 40 && qAbs(qRed(p) - 93) < 12 &&
                    qAbs(qGreen(p) - 78) < 12)
                    warm |= QRect(x, y, 1, 1);
            }
        if (warm.width() > 200)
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
    const std::string about =
        X("timeout 20 xdotool search --sync --onlyvisible --name '^About Vistrana Viewer$' | head -1");
    ASSERT_FALSE(about.empty()) << "no About window";
    EXPECT_EQ(WindowIcon(about), icon) << "the About window's icon is not the program's";
    QThread::msleep(300);
    const std::string file = artefacts_ + "/about.png";
    X("import -window " + about + " " + testsupport::ShellQuote(file));
    const QImage box = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(box.isNull());
    // The icon at 14,14 of the box's dialog units (21, 23 in pixels), 32 x 32, on black.
    const QImage small = icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage onBlack(small.size(), QImage::Format_ARGB32);
    onBlack.fill(Qt::black);
    QPainter(&onBlack).drawImage(0, 0, small);
    double best = 1e9;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            best = std::min(best, MaskedDifference(box.copy(21 + dx, 23 + dy, 32, 32), onBlack, onBlack));
    EXPECT_LT(best, 8) << "the About box does not show the program's icon";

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
    ASSERT_TRUE(viewer_.waitForFinished(15000));
}

} // namespace
