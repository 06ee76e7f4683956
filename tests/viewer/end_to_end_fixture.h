#pragma once
// The real VistranaViewer on a real X server (Xvfb), driven as a user drives it: key presses and
// mouse clicks through xdotool (XTEST events), screenshots of the window with ImageMagick's
// import, and the frame numbers read from the tiles in those screenshots. The screenshots stay
// in the build folder (test-artefacts/end-to-end/).
#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tools/make-export/make_export.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace endtoend {

// How long the program may take, on a loaded machine, to show a window, a picture or to end:
// a failure deadline only, never waited out when the program does what it should.
inline constexpr int kPatienceMs = 60000;

inline std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

inline bool OnPath(const char* program) {
    return testsupport::Run(std::string("command -v ") + program + " >/dev/null") == 0;
}

// Frame numbers of the tiles of the first grid row, left to right, read from a screenshot. The
// pictures (4:3) fill their tiles' width and stand on black; the selected tile's blue frame and
// the title texts are left out by looking only at the rows that are mostly picture.
inline std::vector<int64_t> ReadTileFrames(const QImage& shot, int tiles) {
    const QImage image = shot.convertToFormat(QImage::Format_BGR888);
    const auto isPicture = [&](int x, int y) {
        const uchar* p = image.constScanLine(y) + 3 * x;
        const int b = p[0], g = p[1], r = p[2];
        if (b > 100 && b > 2 * std::max(r, g))
            return false; // the selection frame (translucent blue)
        return std::max({r, g, b}) >= 6;
    };
    // The bands of rows that are mostly picture, top to bottom; the first grid row is the topmost
    // of the tallest: the rows of a grid scale their pictures to heights a pixel apart.
    std::vector<std::pair<int, int>> bands; // top, rows
    for (int y = 0, runTop = -1; y <= image.height(); ++y) {
        int count = 0;
        if (y < image.height())
            for (int x = 0; x < image.width(); ++x)
                count += isPicture(x, y);
        if (y < image.height() && count >= image.width() / 3) {
            if (runTop < 0)
                runTop = y;
        } else if (runTop >= 0) {
            bands.emplace_back(runTop, y - runTop);
            runTop = -1;
        }
    }
    int tallest = 0;
    for (const auto& band : bands)
        tallest = std::max(tallest, band.second);
    int bestTop = -1, bestRows = 0;
    for (const auto& band : bands)
        if (band.second >= tallest - 2) {
            bestTop = band.first;
            bestRows = band.second;
            break;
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

inline std::string Describe(const std::vector<int64_t>& frames) {
    std::ostringstream out;
    for (int64_t f : frames)
        out << f << ' ';
    return out.str();
}

class ViewerOnXServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("Xvfb"))
            GTEST_SKIP()
                << "Xvfb is missing (Debian package xvfb): the end-to-end test of the viewer did not run";
        ASSERT_TRUE(OnPath("xdotool")) << "xdotool is missing (Debian package xdotool)";
        ASSERT_TRUE(OnPath("import")) << "import is missing (Debian package imagemagick)";

        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        artefacts_ = std::string(VISTRANA_BINARY_DIR) + "/test-artefacts/end-to-end/" +
                     test->test_suite_name() + "." + test->name();
        std::filesystem::remove_all(artefacts_);
        std::filesystem::create_directories(artefacts_);

        // A display of its own: Xvfb picks a free number and writes it to the given descriptor.
        // It never resets: a server that resets when its last client leaves (a viewer that
        // exits, an xdotool call) drops a connection being made meanwhile.
        xvfb_.start("Xvfb",
                    {"-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb_.waitForStarted(kPatienceMs));
        QElapsedTimer clock;
        clock.start();
        while (!xvfb_.canReadLine() && clock.elapsed() < kPatienceMs)
            xvfb_.waitForReadyRead(500);
        const QString number = QString::fromLatin1(xvfb_.readLine()).trimmed();
        ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display";
        display_ = ":" + number.toStdString();

        // The X server's word on the top-level windows (a menu's popup, a dialog): xev on the root
        // window writes a line for each one created, mapped, unmapped, moved or destroyed. Ready
        // once the server lists its selection among the root window's.
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert("DISPLAY", QString::fromStdString(display_));
        windowEvents_.setProcessEnvironment(xenv);
        windowEvents_.setStandardErrorFile(QProcess::nullDevice());
        windowEvents_.start("xev", {"-root", "-event", "substructure"});
        ASSERT_TRUE(windowEvents_.waitForStarted(kPatienceMs)) << "xev is missing (Debian package x11-utils)";
        QDeadlineTimer selected(kPatienceMs);
        while (X("xwininfo -root -events").find("SubstructureNotify") == std::string::npos)
            ASSERT_FALSE(selected.hasExpired()) << "xev did not select the root window's events";

        // A user of its own: settings, file associations and the association question's answer.
        home_ = dir_.path() + "/home";
        std::filesystem::create_directories(home_ + "/.config/Vistrana");
        QSettings answer(QString::fromStdString(home_ + "/.config/Vistrana/VistranaViewer.conf"),
                         QSettings::IniFormat);
        answer.setValue("AskToRegister", QByteArray(1, '\0'));
        answer.sync();
    }

    // Writes the export the test opens, under the test's folder; `tiles` is how many tiles of
    // the first grid row WaitFor reads.
    void WriteExport(make_export::ExportOptions options, int tiles) {
        options.folder = dir_.path() + "/export";
        manifest_ = make_export::WriteExport(options);
        tiles_ = tiles;
    }

    void TearDown() override {
        for (QProcess* process : {&viewer_, &windowEvents_, &xvfb_})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }

    std::string X(const std::string& command) {
        // xev's lines are read as they come, so that its pipe never fills and stops it.
        if (windowEvents_.state() == QProcess::Running && windowEvents_.waitForReadyRead(0))
            windowEvents_.readAllStandardOutput();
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
        ASSERT_TRUE(viewer_.waitForStarted(kPatienceMs));
        window_ = X("timeout " + std::to_string(kPatienceMs / 1000) + " xdotool search --sync --onlyvisible --name '^Vistrana Viewer$' | head -1");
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

    QImage Shot(const std::string& name) { return Shot(window_, name); }
    // A screenshot of the screen where `window` lies (what the user sees there).
    QImage Shot(const std::string& window, const std::string& name) {
        const std::string file = artefacts_ + "/" + std::to_string(++shots_) + "-" + name + ".png";
        X("import -window " + window + " " + testsupport::ShellQuote(file));
        return QImage(QString::fromStdString(file));
    }

    // The viewer's visible windows (its menus' popups among them).
    std::vector<std::string> ViewerWindows() {
        std::istringstream lines(
            X("xdotool search --onlyvisible --pid " + std::to_string(viewer_.processId())));
        std::vector<std::string> windows;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                windows.push_back(line);
        return windows;
    }
    // The first visible window whose whole name is `name` that shows within `timeoutMs`, or "".
    std::string WaitForWindow(const std::string& name, int timeoutMs = kPatienceMs) {
        return X("timeout " + std::to_string(timeoutMs / 1000) +
                 " xdotool search --sync --onlyvisible --name " + testsupport::ShellQuote("^" + name + "$") +
                 " | head -1");
    }
    // Whether `holds` holds within `timeoutMs`: looked at now and again after each change to the
    // top-level windows that the X server tells.
    bool UntilWindowsChange(const std::function<bool()>& holds, int timeoutMs = kPatienceMs) {
        const QDeadlineTimer until(timeoutMs);
        for (;;) {
            windowEvents_.readAllStandardOutput(); // the changes told so far: the look below sees them
            if (holds())
                return true;
            if (!windowEvents_.waitForReadyRead(static_cast<int>(until.remainingTime())))
                return holds();
        }
    }
    // Whether `window` is gone (or hidden) within `timeoutMs`.
    bool WaitGone(const std::string& window, int timeoutMs = kPatienceMs) {
        return UntilWindowsChange(
            [&] {
                const std::vector<std::string> windows = ViewerWindows();
                return std::find(windows.begin(), windows.end(), window) == windows.end();
            },
            timeoutMs);
    }

    // Screenshots until the tiles show what `expected` accepts (the pictures need their decode
    // time); the last screenshot is kept under the step's name.
    std::vector<int64_t> WaitFor(const std::string& step,
                                 const std::function<bool(const std::vector<int64_t>&)>& expected,
                                 int timeoutMs = kPatienceMs) {
        QElapsedTimer clock;
        clock.start();
        std::vector<int64_t> frames;
        for (;;) {
            frames = ReadTileFrames(Shot(step), tiles_);
            if (expected(frames) || clock.elapsed() > timeoutMs)
                return frames;
            --shots_;
            QThread::msleep(100);
        }
    }
    // Screenshots of `window` until it shows what `drawn` accepts, the same in two shots in a row
    // (its paint has reached the screen whole); the last is kept under `name`. A null picture
    // when it never did within `timeoutMs`.
    QImage DrawnShot(const std::string& window, const std::string& name,
                     const std::function<bool(const QImage&)>& drawn, int timeoutMs = kPatienceMs) {
        QElapsedTimer clock;
        clock.start();
        QImage previous;
        for (;;) {
            const QImage shot = Shot(window, name).convertToFormat(QImage::Format_ARGB32);
            if (!shot.isNull() && shot == previous && drawn(shot))
                return shot;
            if (clock.elapsed() > timeoutMs)
                return {};
            previous = shot;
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
    int tiles_ = 1;
    QProcess xvfb_, viewer_, windowEvents_;
    make_export::Manifest manifest_;
};

} // namespace endtoend
