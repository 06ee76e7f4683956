// Linkwright in a home of its own, checked with gio, the desktop's own launcher: the file type,
// the default application, and that opening a .vqx starts the viewer beside the tool with the
// file's path. The tool lies in a folder whose name needs every kind of Exec quoting, in the
// build tree, and where cmake --install put it.
#include "tests/support/test_support.h"
#include "vistrana_version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

const std::string kLinkwright = LINKWRIGHT_PATH;
const std::string kRealViewer = VISTRANA_VIEWER_PATH;
const std::string kDesktopId = "Tavix.VistranaViewer.2.desktop";

// A file's content and modification time, for "nothing was written".
using Snapshot = std::map<std::string, std::pair<std::string, fs::file_time_type>>;

Snapshot Snap(const std::string& root) {
    Snapshot snap;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        snap[entry.path().string()] = {std::string(std::istreambuf_iterator<char>(in), {}),
                                       entry.last_write_time()};
    }
    return snap;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Linkwright : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = tmp_.file("home");
        fs::create_directories(home_);
        fs::create_directories(tmp_.file("etc-xdg"));
        file_ = tmp_.file("evidence 1.vqx");
        std::ofstream(file_) << "<?xml version=\"1.0\"?><databaseindex/>\n";
    }

    // The environment every command of the test runs in: only our folders for the user, the
    // installed system data for the base MIME types, the offscreen platform for the viewer.
    std::string Env() const {
        return "env -u XDG_CURRENT_DESKTOP -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME=" + ShellQuote(home_) +
               " XDG_DATA_HOME=" + ShellQuote(home_ + "/.local/share") +
               " XDG_CONFIG_HOME=" + ShellQuote(home_ + "/.config") +
               " XDG_CONFIG_DIRS=" + ShellQuote(tmp_.file("etc-xdg")) + " XDG_DATA_DIRS=/usr/share" +
               " QT_QPA_PLATFORM=offscreen ";
    }

    // A folder with a copy of the tool and of the viewer (the real one when it is built, else a
    // stand-in that records its arguments).
    std::string Install(const std::string& name) {
        const std::string dir = tmp_.file(name);
        fs::create_directories(dir);
        fs::copy_file(kLinkwright, dir + "/Linkwright");
        if (RealViewer()) {
            fs::copy_file(kRealViewer, dir + "/VistranaViewer");
        } else {
            std::ofstream(dir + "/VistranaViewer")
                << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n";
            fs::permissions(dir + "/VistranaViewer", fs::perms::owner_all);
        }
        return dir;
    }
    static bool RealViewer() { return fs::exists(kRealViewer); }

    // The tool's (or a program's) standard output with the given arguments; its status in *status.
    std::string Output(const std::string& program, const std::string& args, int* status = nullptr) {
        std::string out;
        const int result = testsupport::Run(Env() + ShellQuote(program) + " " + args + " 2>&1", &out);
        if (status)
            *status = result;
        return out;
    }

    int RunTool(const std::string& dir, std::string* err = nullptr) {
        const std::string errFile = tmp_.file("stderr.txt");
        const int status =
            testsupport::Run(Env() + ShellQuote(dir + "/Linkwright") + " 2>" + ShellQuote(errFile));
        if (err)
            *err = ReadText(errFile);
        return status;
    }

    std::string Gio(const std::string& args) {
        std::string out;
        testsupport::Run(Env() + "gio " + args + " 2>&1", &out);
        return out;
    }

    // Opens the file through gio and returns the command line the viewer copy in `dir` was
    // started with (program path first), waiting for the launched process to show itself.
    std::vector<std::string> OpenAndCatch(const std::string& dir) {
        // Into a file, not a pipe: the started viewer inherits gio's output and keeps running.
        testsupport::Run(Env() + "gio open " + ShellQuote(file_) + " >" +
                         ShellQuote(tmp_.file("gio-open.txt")) + " 2>&1");
        const std::string viewer = dir + "/VistranaViewer";
        // Polled until the process shows itself; 60 s is a failure deadline for a loaded machine.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            if (!RealViewer()) {
                const std::string recorded = ReadText(dir + "/arguments.txt");
                if (!recorded.empty() && recorded.back() == '\n') {
                    std::vector<std::string> args;
                    std::string line;
                    std::istringstream in(recorded);
                    while (std::getline(in, line))
                        args.push_back(line);
                    return args;
                }
            } else if (const pid_t pid = FindProcess(viewer); pid > 0) {
                std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
                kill(pid, SIGTERM);
                for (const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                     fs::exists("/proc/" + std::to_string(pid) + "/exe") && std::chrono::steady_clock::now() < gone;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::vector<std::string> args;
                for (size_t start = 0; start < cmdline.size();) {
                    const size_t end = cmdline.find('\0', start);
                    args.push_back(cmdline.substr(start, end - start));
                    start = end == std::string::npos ? cmdline.size() : end + 1;
                }
                if (!args.empty())
                    args[0] = viewer; // the name it was started by; the executable is checked below
                return args;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // The process whose executable is the given file (the copy this test made).
    static pid_t FindProcess(const std::string& executable) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) == executable)
                return static_cast<pid_t>(std::stoi(name));
        }
        return -1;
    }

    std::string DesktopFile() const { return home_ + "/.local/share/applications/" + kDesktopId; }

    testsupport::TempDir tmp_;
    std::string home_;
    std::string file_;
};

const char* const kAwkwardFolder = "tools with \"quotes\", $HOME, `ticks` and \\back\\slashes";

TEST_F(Linkwright, RegistersTheViewerBesideItForGio) {
    const std::string dir = Install(kAwkwardFolder);
    ASSERT_EQ(RunTool(dir), 0);

    EXPECT_NE(
        Gio("info -a standard::content-type " + ShellQuote(file_)).find("application/x-vistrana-database"),
        std::string::npos);
    const std::string mime = Gio("mime application/x-vistrana-database");
    const std::string defaultLine = mime.substr(0, mime.find('\n'));
    EXPECT_NE(defaultLine.find(kDesktopId), std::string::npos) << mime;

    const std::vector<std::string> args = OpenAndCatch(dir);
    ASSERT_EQ(args.size(), 2u) << "the viewer was not started";
    EXPECT_EQ(args[0], dir + "/VistranaViewer");
    EXPECT_EQ(args[1], file_);
}

TEST_F(Linkwright, FromTheBuildTreeRegistersTheViewerBuiltBesideIt) {
    const std::string bin = fs::path(kLinkwright).parent_path();
    ASSERT_EQ(fs::path(kRealViewer).parent_path(), bin) << "the build puts both programs in one folder";
    ASSERT_EQ(RunTool(bin), 0);
    EXPECT_NE(ReadText(DesktopFile()).find("Exec=\"" + kRealViewer + "\" %f"), std::string::npos)
        << ReadText(DesktopFile());
}

TEST_F(Linkwright, InstalledIntoAnEmptyPrefixOpensFilesWithTheInstalledViewer) {
    const std::string prefix = tmp_.file("prefix with blanks");
    std::string log;
    ASSERT_EQ(testsupport::Run(ShellQuote(CMAKE_COMMAND) + " --install " + ShellQuote(VISTRANA_BINARY_DIR) +
                                   " --prefix " + ShellQuote(prefix) + " 2>&1",
                               &log),
              0)
        << log;
    const std::string bin = prefix + "/bin";
    for (const std::string& program : {bin + "/VistranaViewer", bin + "/Linkwright"}) {
        SCOPED_TRACE(program);
        ASSERT_TRUE(fs::is_regular_file(program));
        EXPECT_EQ(access(program.c_str(), X_OK), 0);
    }
    const std::string version = std::string(" ") + kVistranaVersion + "\n";
    int status = -1;
    EXPECT_EQ(Output(bin + "/VistranaViewer", "--version", &status), "VistranaViewer" + version);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Output(bin + "/Linkwright", "--version", &status), "Linkwright" + version);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Snap(home_).empty()) << "--version registers nothing";

    // The plug-in loads from where it was installed (its libraries found without the build
    // tree) and offers its entry points.
    const std::string plugin = prefix + "/lib/Brenic.Quadec.so";
    ASSERT_TRUE(fs::is_regular_file(plugin));
    void* module = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char* entry :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(dlsym(module, entry), nullptr) << entry;
    // Left loaded: unloading is the plug-in's own tests' concern.

    ASSERT_EQ(RunTool(bin), 0);
    const std::string mime = Gio("mime application/x-vistrana-database");
    EXPECT_NE(mime.substr(0, mime.find('\n')).find(kDesktopId), std::string::npos) << mime;
    const std::vector<std::string> args = OpenAndCatch(bin);
    ASSERT_EQ(args.size(), 2u) << "the installed viewer was not started";
    EXPECT_EQ(args[0], bin + "/VistranaViewer");
    EXPECT_EQ(args[1], file_);
}

TEST_F(Linkwright, WithoutTheViewerBesideItSaysSoAndWritesNothing) {
    const std::string dir = tmp_.file("alone");
    fs::create_directories(dir);
    fs::copy_file(kLinkwright, dir + "/Linkwright");
    // A folder of that name is no program either.
    const std::string withFolder = tmp_.file("beside a folder");
    fs::create_directories(withFolder + "/VistranaViewer");
    fs::copy_file(kLinkwright, withFolder + "/Linkwright");
    for (const std::string& folder : {dir, withFolder}) {
        SCOPED_TRACE(folder);
        std::string err;
        EXPECT_NE(RunTool(folder, &err), 0);
        EXPECT_NE(err.find("Linkwright: no VistranaViewer beside the tool"), std::string::npos) << err;
        EXPECT_NE(err.find(folder + "/VistranaViewer"), std::string::npos) << err;
        EXPECT_TRUE(Snap(home_).empty());
    }
}

TEST_F(Linkwright, SecondRunWritesNothing) {
    const std::string dir = Install("tools");
    ASSERT_EQ(RunTool(dir), 0);
    const Snapshot before = Snap(home_);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(RunTool(dir), 0);
    EXPECT_EQ(Snap(home_), before);
}

TEST_F(Linkwright, MovedToolRewritesOnlyTheProgram) {
    const std::string first = Install("first");
    ASSERT_EQ(RunTool(first), 0);
    const std::string list = home_ + "/.config/mimeapps.list";
    const std::string package = home_ + "/.local/share/mime/packages/Tavix.VistranaViewer.2.xml";
    const auto listTime = fs::last_write_time(list);
    const auto packageTime = fs::last_write_time(package);

    const std::string second = Install("second");
    ASSERT_EQ(RunTool(second), 0);
    // A different location: the program is written again, the extension's binding is not.
    EXPECT_NE(ReadText(DesktopFile()).find(second + "/VistranaViewer"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(list), listTime);
    EXPECT_EQ(fs::last_write_time(package), packageTime);
    const std::vector<std::string> args = OpenAndCatch(second);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], second + "/VistranaViewer");
}

TEST_F(Linkwright, KeepsWhatTheUsersListHolds) {
    fs::create_directories(home_ + "/.config");
    const std::string list = home_ + "/.config/mimeapps.list";
    std::ofstream(list) << "# my choices\n[Default Applications]\ntext/plain=mousepad.desktop;\n\n"
                           "[Added Associations]\nimage/png=ristretto.desktop;\n";
    ASSERT_EQ(RunTool(Install("tools")), 0);
    const std::string text = ReadText(list);
    for (const char* kept : {"# my choices", "text/plain=mousepad.desktop;", "image/png=ristretto.desktop;"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost from\n" << text;
    EXPECT_NE(text.find("application/x-vistrana-database=Tavix.VistranaViewer.2.desktop;"),
              std::string::npos);
}

TEST_F(Linkwright, FailedWriteIsReportedWithFailureStatus) {
    // The user's applications folder is a file: the desktop file cannot be written.
    fs::create_directories(home_ + "/.local/share");
    std::ofstream(home_ + "/.local/share/applications") << "in the way\n";
    std::string err;
    EXPECT_NE(RunTool(Install("tools"), &err), 0);
    EXPECT_NE(err.find("Linkwright: "), std::string::npos) << err;
}

TEST_F(Linkwright, PathWithPercentIsRefusedAndNothingWritten) {
    std::string err;
    EXPECT_NE(RunTool(Install("100% tools"), &err), 0);
    EXPECT_NE(err.find('%'), std::string::npos) << err;
    EXPECT_TRUE(Snap(home_).empty());
}

} // namespace
