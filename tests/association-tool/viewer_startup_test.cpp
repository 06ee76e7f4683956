// The real viewer's start-up check under an X server of its own, answered with real key
// presses: Yes registers the viewer (gio then names it the default), No twice stores the
// user's "do not remind me" in the viewer's settings file.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

const std::string kRealViewer = VISTRANA_VIEWER_PATH;

// Starts a program with its output in `log` (empty: discarded) and the given environment
// (empty: ours). Open descriptors are inherited (the display pipe of Xvfb).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& log = {}) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* out = log.empty() ? "/dev/null" : log.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

class ViewerStartup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kRealViewer))
            GTEST_SKIP() << "the viewer is not built";
        home_ = tmp_.file("home");
        fs::create_directories(home_);
        dir_ = tmp_.file("viewer");
        fs::create_directories(dir_);
        fs::copy_file(kRealViewer, dir_ + "/VistranaViewer");
        // An X server on a free display, told back through a pipe. It never resets: a server
        // that resets when its last client leaves drops a connection being made meanwhile, and
        // the test's xdotool calls come and go while the viewer connects.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                       "1024x768x24", "-nolisten", "tcp"},
                      {});
        close(fds[1]);
        ASSERT_GT(xvfb_, 0);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb told no display";
        display_ = ":" + number;
    }
    void TearDown() override {
        Stop(viewer_);
        Stop(xvfb_);
    }

    std::vector<std::string> Env() const {
        return {"HOME=" + home_,
                "XDG_DATA_HOME=" + home_ + "/.local/share",
                "XDG_CONFIG_HOME=" + home_ + "/.config",
                "XDG_CONFIG_DIRS=" + tmp_.file("etc-xdg"),
                "XDG_DATA_DIRS=/usr/share",
                "XDG_RUNTIME_DIR=" + tmp_.path(),
                "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                "DISPLAY=" + display_,
                "QT_QPA_PLATFORM=xcb",
                "ASAN_OPTIONS=detect_leaks=0"};
    }
    std::string Shell(const std::string& command) const {
        std::string env;
        for (const std::string& e : Env())
            env += ShellQuote(e) + " ";
        std::string out;
        testsupport::Run("env -i " + env + command + " 2>/dev/null", &out);
        return out;
    }

    // True while the viewer runs; a viewer that exited can show no box, so waiting on ends.
    bool ViewerRuns() {
        if (viewer_ <= 0)
            return false;
        int status = 0;
        if (waitpid(viewer_, &status, WNOHANG) == 0)
            return true;
        viewer_ = -1;
        exitStatus_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit code " + std::to_string(WEXITSTATUS(status));
        return false;
    }

    // Polls until `done` holds, the viewer exits or the failure deadline passes (a sanitizer
    // build on a loaded machine takes many seconds to start; the deadline only bounds a fault).
    template <typename Done>
    bool WaitWhileViewerRuns(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            if (!ViewerRuns())
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string VisibleBox() const {
        const std::string id = Shell("xdotool search --onlyvisible --name '^VistranaViewer$'");
        return id.substr(0, id.find('\n'));
    }

    // Waits for the viewer's question box and answers it with a key press, as a user does once
    // the box shows and takes the keyboard (the toolkit focuses it itself: there is no window
    // manager); empty when the box took the key, else what went wrong.
    std::string Answer(const char* key) {
        std::string window;
        if (!WaitWhileViewerRuns([&] { return !(window = VisibleBox()).empty(); }))
            return viewer_ > 0 ? "no question box" : "the viewer exited without a question box (" + exitStatus_ + "): " + ViewerLog();
        if (!WaitWhileViewerRuns([&] { return Shell("xdotool getwindowfocus") == window + "\n"; }))
            return "the question box " + window + " never took the keyboard";
        Shell("xdotool key " + std::string(key));
        // Gone once the key was taken (the next box, if any, is another window).
        if (!WaitWhileViewerRuns([&] {
                return Shell("xdotool search --onlyvisible --name '^VistranaViewer$'").find(window) ==
                       std::string::npos;
            }))
            return "the question box " + window + " did not take the key " + key;
        return {};
    }

    // The viewer opens its main window only after the start-up check has done its work (the
    // registration or the stored answer), so the files are complete once it shows.
    bool MainWindowShows() {
        return WaitWhileViewerRuns(
            [&] { return !Shell("xdotool search --onlyvisible --name '^Vistrana Viewer$'").empty(); });
    }

    std::string ViewerLog() const {
        std::ifstream in(tmp_.file("viewer.log"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void StartViewer() {
        viewer_ = Spawn({dir_ + "/VistranaViewer"}, Env(), tmp_.file("viewer.log"));
        ASSERT_GT(viewer_, 0);
    }

    testsupport::TempDir tmp_;
    std::string exitStatus_;
    std::string home_, dir_, display_;
    pid_t xvfb_ = -1;
    pid_t viewer_ = -1;
};

TEST_F(ViewerStartup, YesRegistersTheRunningViewer) {
    StartViewer();
    ASSERT_EQ(Answer("Return"), "");
    const std::string desktop = home_ + "/.local/share/applications/Tavix.VistranaViewer.2.desktop";
    ASSERT_TRUE(MainWindowShows()) << "the viewer did not go on to its main window";
    const std::string mime = Shell("gio mime application/x-vistrana-database");
    EXPECT_NE(mime.substr(0, mime.find('\n')).find("Tavix.VistranaViewer.2.desktop"), std::string::npos)
        << mime;
    std::ifstream in(desktop);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"" + dir_ + "/VistranaViewer\" %f"), std::string::npos) << text;
}

TEST_F(ViewerStartup, NoTwiceStoresDoNotRemind) {
    StartViewer();
    ASSERT_EQ(Answer("n"), "") << "the question";
    ASSERT_EQ(Answer("n"), "") << "the reminder question";
    const std::string conf = home_ + "/.config/Vistrana/VistranaViewer.conf";
    ASSERT_TRUE(MainWindowShows()) << "the viewer did not go on to its main window";
    std::ifstream in(conf);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("AskToRegister=@ByteArray(\\0)"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(home_ + "/.local/share/applications"));
}

} // namespace
