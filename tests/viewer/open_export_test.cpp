// Opening exports in the main dialog as the user does: from the command line, File > Open and
// the recent files; protected exports through the password dialog; hostile index files.
// Message boxes and the file dialog go through the viewer's prompt hooks; every other window
// (password, Go To) is the real one, driven with keys and clicks.
#include "viewer/controls/bmp_button.h"
#include "viewer/database_index_file.h"
#include "viewer/dialogs/goto_time_dlg.h"
#include "viewer/dialogs/password_dlg.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/recent_files.h"
#include "viewer/resource.h"
#include "viewer/tiles/video_connection_wnd.h"
#include "viewer/vistrana_db_viewer_app.h"
#include "viewer/vistrana_db_viewer_dlg.h"

#include "engine/provider/vistrana_video_db_provider.h"
#include "engine/util/logger.h"
#include "tests/support/qt_app.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_support.h"
#include "tests/viewer/dialogs/modal_driver.h"
#include "tools/make-export/make_export.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace QString
// belongs to; the Qt macros follow a Qt built with a namespace of its own. With it a failed
// comparison prints readable quoted text, also for strings inside a vector or deque.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using make_export::Codec;

// One message box the viewer asked for, recorded by the hook that SetUp installs instead of being
// shown.
struct Message {
    QString text;
    MessageIcon icon;
};

// Opens of files in a folder, seen by the kernel (inotify), whoever opens them.
class OpenWatch {
public:
    // The descriptor is non-blocking so that Take can drain the queue and return instead of
    // waiting for the next event. The watch covers the folder and the files directly in it, not
    // deeper folders. If the first call fails, fd_ is -1, the second fails too and Valid() tells
    // the test.
    explicit OpenWatch(const std::string& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { close(fd_); }
    bool Valid() const { return fd_ >= 0 && watch_ >= 0; }
    // Names opened or read since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> names;
        // Events are read in place, so the buffer needs the alignment of their header. A read
        // never splits an event: it returns whole ones, and 4096 bytes have room for a header with
        // the longest file name.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read return -1, which is the normal end of the
            // loop; another read error ends it the same way.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names.push_back(event->len ? event->name : "(folder)");
                // len counts the padding after the name as well, so header plus len lands exactly
                // on the next event. Stepping by the length of the name would land inside the
                // padding.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// Collects log lines in a vector that belongs to the test, which must outlive the time this logger
// is installed.
class CapturingLogger : public Logger::Logger {
public:
    explicit CapturingLogger(std::vector<std::wstring>* lines) : lines_(lines) {}
    void Log(uint32_t, const std::wstring& text) override {
        std::lock_guard lock(mutex_);
        lines_->push_back(text);
    }
    void Log(uint32_t level, const std::string& text) override {
        // Forwards to the wide overload, which takes the lock. Locking here too would deadlock,
        // because std::mutex is not recursive.
        Log(level, QString::fromStdString(text).toStdWString());
    }

private:
    std::vector<std::wstring>* lines_;
    std::mutex mutex_;
};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs the event loop until `done` holds or `ms` pass; true when it holds.
template <typename F> bool ProcessUntil(F done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that already holds returns true without
    // running any events. Between tests qWait runs timers and queued calls for about 10 ms, which
    // is how tiles get to take their pictures.
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Runs the real dialog against exports written into a temporary folder. Message boxes end up in
// messages_, file dialogs are answered from fileAnswers_, and real modal windows are handled by
// steps queued in driver_ before the call that opens them. Start builds the dialog, tests send it
// commands, and TearDown takes all of it apart again.
class OpenExport : public ::testing::Test {
protected:
    void SetUp() override {
        // Both hooks capture this fixture, so TearDown has to replace them with empty ones before
        // it is destroyed.
        SetMessageHook([this](QWidget*, const QString& text, MessageIcon icon) {
            messages_.push_back({text, icon});
        });
        SetOpenFileHook([this](QWidget*) -> std::optional<QString> {
            // A dialog no test prepared for fails the test and is answered as cancelled, so the
            // viewer carries on instead of waiting for a user.
            if (fileAnswers_.empty()) {
                ADD_FAILURE() << "unexpected file dialog";
                return std::nullopt;
            }
            auto answer = fileAnswers_.front();
            fileAnswers_.pop_front();
            return answer;
        });
    }
    void TearDown() override {
        // Tests that never call Start have no dialog. The hooks are removed only after dialog and
        // application are gone, so a message raised while they shut down is still recorded rather
        // than shown.
        if (dialog_)
            dialog_->Shutdown();
        dialog_.reset();
        app_.reset();
        SetMessageHook({});
        SetOpenFileHook({});
        // A step left over means that a modal window the test expected did not open, which the
        // other checks of a test could miss.
        EXPECT_EQ(driver_.PendingSteps(), 0u) << "a dialog step never ran";
    }

    // A fresh dialog with `commandLine`, initialised as DoModal does, settings in memory unless
    // a store is given.
    void Start(const QString& commandLine, std::unique_ptr<SettingsStore> store = nullptr) {
        static int argc = 1;
        static char name[] = "VistranaViewer";
        static char* argv[] = {name, nullptr};
        // Only the first Start of a test builds the application; later ones keep it, with its
        // settings, and ignore `store`. A test that wants to see a restart must reset app_ first.
        if (!app_)
            app_ = std::make_unique<CVistranaDBViewerApp>(
                argc, argv, store ? std::move(store) : std::make_unique<MemorySettingsStore>());
        // Set before the dialog exists, because the dialog opens the named export during its
        // initialisation: when Start returns, the tiles or the failure message are already there.
        app_->SetCommandLine(commandLine);
        dialog_ = std::make_unique<CVistranaDBViewerDlg>();
        dialog_->OnCreate();
        dialog_->OnInitDialog();
    }

    // The returned manifest holds the path of the index file to open and the times of the written
    // pictures, which tests compare with what the tiles show.
    make_export::Manifest Write(const std::string& folder, std::vector<make_export::CameraOptions> cameras,
                                const std::string& password = "", const std::string& baseName = "export") {
        make_export::ExportOptions options;
        options.folder = folder;
        options.baseName = baseName;
        options.cameras = std::move(cameras);
        options.password = password;
        return make_export::WriteExport(options);
    }
    // At 8 pictures per second the times are 125 ms apart. The default start ends in 375 ms, so
    // the pictures fall on .375, .500, .625 and so on, and code that drops the milliseconds of a
    // time is noticed.
    static make_export::CameraOptions Camera(const std::string& name, int64_t startMs = 1700000000375) {
        make_export::CameraOptions camera;
        camera.name = name;
        camera.codec = Codec::Jpeg;
        camera.width = 160;
        camera.height = 96;
        camera.fps = 8;
        camera.entries = 40;
        camera.startTimeMs = startMs;
        return camera;
    }
    // A .vqx written by hand: attributes and children as given.
    std::string WriteVqx(const std::string& name, const std::string& body,
                         const std::string& attributes = "") {
        // Nothing is escaped, so a body can hold any markup, and `attributes` must bring its own
        // leading blank: " p=\"True\"" gives <export p="True">.
        const std::string path = dir_.file(name);
        WriteText(path, "<?xml version=\"1.0\"?>\n<export" + attributes + ">" + body + "</export>\n");
        return path;
    }

    // A tile without a provider is an empty one, such as the tile of a camera whose files are
    // missing, so this can be less than the number of tiles.
    int ConnectedTiles() const {
        int n = 0;
        for (const auto& tile : dialog_->Tiles())
            n += tile->GetProvider() != nullptr;
        return n;
    }
    std::vector<QString> MessageTexts() const {
        std::vector<QString> texts;
        for (const Message& m : messages_)
            texts.push_back(m.text);
        return texts;
    }
    // Searches all menus below the menu bar by title. The texts include the tab and the shortcut,
    // and the result is empty both for a menu without entries and for no such menu.
    std::vector<QString> RecentMenuTexts() const {
        std::vector<QString> texts;
        for (QMenu* menu : dialog_->MenuBar()->findChildren<QMenu*>())
            if (menu->title() == "Recent Files")
                for (QAction* action : menu->actions())
                    texts.push_back(action->text());
        return texts;
    }

    // Initialised before the other members, so a QApplication exists before any widget is made.
    // dialog_ is declared after app_ and is therefore destroyed before it, even without TearDown.
    QApplication& qt_ = TestApplication();
    testsupport::TempDir dir_;
    std::unique_ptr<CVistranaDBViewerApp> app_;
    std::unique_ptr<CVistranaDBViewerDlg> dialog_;
    std::vector<Message> messages_;
    // Each file dialog takes one answer from the front; nullopt stands for Cancel.
    std::deque<std::optional<QString>> fileAnswers_;
    ModalDriver driver_;
};

TEST_F(OpenExport, CommandLineQuotedOrNotOpensEveryCamera) {
    const auto manifest = Write(dir_.file("plain"), {Camera("Gate"), Camera("Yard"), Camera("Dock")});
    const QString vqx = QString::fromStdString(manifest.vqx.string());
    struct Row {
        QString commandLine;
        bool opens;
    };
    // Quotes are removed only as a pair. In the last row the single opening quote stays part of
    // the name, so no such file is found and the message shows the quote.
    const Row rows[] = {{vqx, true}, {'"' + vqx + '"', true}, {'"' + vqx, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine.toStdString());
        messages_.clear();
        Start(row.commandLine);
        if (row.opens) {
            EXPECT_TRUE(messages_.empty());
            ASSERT_EQ(dialog_->Tiles().size(), 3u);
            EXPECT_EQ(ConnectedTiles(), 3);
            EXPECT_EQ(dialog_->Tiles()[1]->GetCameraName(), L"Yard");
            EXPECT_EQ(dialog_->SelectedTile(), 0);
            EXPECT_TRUE(dialog_->DatabaseOpen());
            EXPECT_TRUE(dialog_->MenuAction(ID_EXPORT_PRINT)->isEnabled());
            EXPECT_FALSE(dialog_->MenuAction(ID_EXPORT_AVI)->isEnabled());
            ASSERT_FALSE(dialog_->RecentFiles().empty());
            // Also holds for the quoted row: the list keeps the path itself, without the quotes of
            // the command line.
            EXPECT_EQ(dialog_->RecentFiles().front(), vqx);
        } else {
            EXPECT_EQ(MessageTexts(),
                      std::vector<QString>{"Database file, " + row.commandLine + ", could not be found."});
            EXPECT_FALSE(dialog_->DatabaseOpen());
        }
        // The next row's Start creates another dialog, so this one is shut down and destroyed
        // first. app_ stays, and the rows share its settings.
        dialog_->Shutdown();
        dialog_.reset();
    }
}

TEST_F(OpenExport, FileDialogOpensAndATypedMissingNameIsReported) {
    const auto first = Write(dir_.file("a"), {Camera("Gate")});
    const auto second = Write(dir_.file("b"), {Camera("Yard"), Camera("Dock")});
    Start(QString::fromStdString(first.vqx.string()));
    ASSERT_EQ(ConnectedTiles(), 1);

    const QString missing = QString::fromStdString(dir_.file("b/typed-name.vqx"));
    // One answer for each of the three File > Open commands below: a name that does not exist,
    // Cancel, and the second export. If the viewer asked again after the missing name, the answers
    // would shift and the checks in between would fail.
    fileAnswers_ = {missing, std::nullopt, QString::fromStdString(second.vqx.string())};
    dialog_->OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Database file, " + missing + ", could not be found."});
    EXPECT_EQ(ConnectedTiles(), 1) << "the open export stays open";
    dialog_->OnCommand(ID_FILE_OPEN); // cancelled
    EXPECT_EQ(dialog_->Tiles()[0]->GetCameraName(), L"Gate");
    dialog_->OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(ConnectedTiles(), 2);
    EXPECT_EQ(dialog_->Tiles()[0]->GetCameraName(), L"Yard");
    // Still only the message for the missing name: neither the cancelled dialog nor the successful
    // open added one.
    EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(OpenExport, MessagesOfEveryFailureAndWhatStaysOpen) {
    const auto manifest = Write(dir_.file("ok"), {Camera("Gate")});
    const std::string garbage = dir_.file("garbage.vqx");
    WriteText(garbage, "\x89PNG not xml at all");
    // Only <database> elements directly below the root name a camera. This file has another
    // element and a nested <database>, so it is well-formed but names none.
    const std::string noCamera = WriteVqx("none.vqx", "<other>Cam</other><x><database>nested</database></x>");
    // Base paths of 255 and 256 characters (folder + name).
    const std::string folder = dir_.path() + "/";
    // Fills the base path up to exactly 255 characters: a folder text of 20 characters gets 235
    // times 'n'. The temporary folder must be shorter than 255, or the unsigned subtraction would
    // wrap round to a huge length.
    const std::string name255(255 - folder.size(), 'n');
    const std::string at255 = WriteVqx("255.vqx", "<database>" + name255 + "</database>");
    const std::string at256 = WriteVqx("256.vqx", "<database>" + name255 + "x</database>");

    Start(QString::fromStdString(manifest.vqx.string()));
    ASSERT_EQ(ConnectedTiles(), 1);
    struct Row {
        std::string path;
        QString message;
        bool exportStaysOpen;
    };
    // The first three are refused before the open export is touched. The path length is a
    // different case: by the time it fails, the old export has been closed, so nothing is left
    // open and printing is disabled. An empty message means that no box may appear, as for an
    // index without cameras.
    const Row rows[] = {
        {garbage, "Database file is corrupt and can not be read.", true},
        {dir_.file("nowhere.vqx"),
         QString::fromStdString("Database file, " + dir_.file("nowhere.vqx") + ", could not be found."),
         true},
        {noCamera, "", true},
        {at256, "Path name to database is too large to open.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Opens the good export again if the row before closed it, so that each row starts with
        // one connected tile and the rows can stand in any order.
        if (ConnectedTiles() == 0)
            dialog_->OpenDatabase(QString::fromStdString(manifest.vqx.string()));
        messages_.clear();
        dialog_->OpenDatabase(QString::fromStdString(row.path));
        EXPECT_EQ(MessageTexts(),
                  row.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{row.message});
        if (row.exportStaysOpen) {
            EXPECT_EQ(ConnectedTiles(), 1);
            EXPECT_TRUE(dialog_->DatabaseOpen());
        } else {
            EXPECT_TRUE(dialog_->Tiles().empty());
            EXPECT_FALSE(dialog_->DatabaseOpen());
            EXPECT_FALSE(dialog_->MenuAction(ID_EXPORT_PRINT)->isEnabled());
        }
    }
    EXPECT_EQ(dialog_->RecentFiles().size(), 1u) << "only the export that opened is recent";

    messages_.clear();
    dialog_->OpenDatabase(QString::fromStdString(at255));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(dialog_->Tiles().size(), 1u) << "255 characters open (an empty tile: no such camera)";

    const std::vector<QString> none;
    dialog_->CloseDatabase();
    // An empty list and a missing list are different failures: -3 with a message here, -1 for the
    // null pointer below. The database is closed first so that the check for no tiles is not
    // disturbed by the one left from the 255-character path.
    EXPECT_EQ(dialog_->LoadDatabase(&none, "", 0), -3);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Failed to load database."});
    EXPECT_TRUE(dialog_->Tiles().empty());
    EXPECT_EQ(dialog_->LoadDatabase(nullptr, "", 0), -1);
}

TEST_F(OpenExport, MissingCameraKeepsAnEmptyTileBesideTheOthers) {
    const auto manifest = Write(dir_.file("two"), {Camera("Gate"), Camera("Yard")});
    const std::string vqx = dir_.file("two/mixed.vqx");
    // Names are looked up in the folder of the index file, so it is written beside the export's
    // own. Attributes count by position, not by name: the first one, "False", means that no
    // password is asked. camera1 is listed twice and gets two tiles, each with a provider.
    WriteText(vqx, "<export a=\"False\" b=\"64\"><database>camera1</database><database>gone</database>"
                   "<database>camera2</database><database>camera1</database><database>x</database></export>");
    Start(QString::fromStdString(vqx));
    ASSERT_EQ(dialog_->Tiles().size(), 5u);
    const bool connected[] = {true, false, true, true, false};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(dialog_->Tiles()[i]->GetProvider() != nullptr, connected[i]) << "tile " << i;
    // Five cameras: a 3 x 3 grid filled row by row.
    const int cells[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
    for (size_t i = 0; i < 5; ++i) {
        // Each pair is column, then row, from the tile's number and the side of 3: tile 3 is at 3
        // % 3 = 0, 3 / 3 = 1, and tile 4 at 1, 1.
        EXPECT_EQ(dialog_->Tiles()[i]->location.firstColumn, cells[i][0]);
        EXPECT_EQ(dialog_->Tiles()[i]->location.firstRow, cells[i][1]);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(OpenExport, RecentFilesServeTheMenuKeysAndSurviveARestart) {
    // Eleven small exports (a camera each that does not exist: empty tiles, still a success).
    std::vector<QString> paths;
    for (int i = 0; i < 11; ++i)
        paths.push_back(
            QString::fromStdString(WriteVqx("e" + std::to_string(i) + ".vqx", "<database>c</database>")));
    const std::string other = WriteVqx("other.name", "<database>c</database>");
    const QString ini = QString::fromStdString(dir_.file("settings.ini"));
    Start("", std::make_unique<QSettingsStore>(ini));
    EXPECT_TRUE(RecentMenuTexts().empty());
    dialog_->OnCommand(ID_FILE_RECENT_FIRST); // Ctrl+1 with an empty list: nothing
    EXPECT_TRUE(messages_.empty());

    for (const QString& path : paths)
        dialog_->OpenDatabase(path);
    // Newest first and at most ten: the eleventh export pushes paths[0], the oldest, off the end.
    ASSERT_EQ(dialog_->RecentFiles().size(), 10u);
    EXPECT_EQ(dialog_->RecentFiles().front(), paths[10]);
    EXPECT_EQ(dialog_->RecentFiles().back(), paths[1]);
    const auto menu = RecentMenuTexts();
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[0], paths[10] + "\tCtrl+1");
    // The ten entries use the digit keys in keyboard order, so the tenth has Ctrl+0.
    EXPECT_EQ(menu[9], paths[1] + "\tCtrl+0");

    // Entry 3 (Ctrl+3) opens paths[8] and moves it to the front.
    dialog_->OnCommand(ID_FILE_RECENT_FIRST + 2);
    EXPECT_EQ(dialog_->RecentFiles().front(), paths[8]);
    EXPECT_EQ(dialog_->RecentFiles().size(), 10u);
    // An entry whose file went away: the message, and the entry is gone.
    QFile::remove(paths[9]);
    // Looked up rather than assumed, since the command above reordered the list: it now starts
    // paths[8], paths[10], paths[9], which makes this index 2. Opening the entry changes the list,
    // so the iterator is used only to work out the command and not afterwards.
    const auto at = std::find(dialog_->RecentFiles().begin(), dialog_->RecentFiles().end(), paths[9]);
    ASSERT_NE(at, dialog_->RecentFiles().end());
    dialog_->OnCommand(ID_FILE_RECENT_FIRST + static_cast<int>(at - dialog_->RecentFiles().begin()));
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Database file, " + paths[9] + ", could not be found."});
    EXPECT_EQ(std::count(dialog_->RecentFiles().begin(), dialog_->RecentFiles().end(), paths[9]), 0);
    EXPECT_EQ(dialog_->RecentFiles().size(), 9u);
    // A file whose name does not end with ".vqx": the menu says ".vqx", the list keeps the path.
    dialog_->OpenDatabase(QString::fromStdString(other));
    EXPECT_EQ(dialog_->RecentFiles().front(), QString::fromStdString(other));
    EXPECT_EQ(RecentMenuTexts()[0], QString::fromStdString(other) + ".vqx\tCtrl+1");
    const std::deque<QString> before = dialog_->RecentFiles();

    // The application goes as well as the dialog; otherwise Start would keep the old one and
    // ignore the new store. Only what reached the settings file can come back.
    dialog_->Shutdown();
    dialog_.reset();
    app_.reset();
    Start("", std::make_unique<QSettingsStore>(ini));
    EXPECT_EQ(dialog_->RecentFiles(), before);
    // The restored entry opens by its full path.
    messages_.clear();
    // The front entry is the file shown with an added ".vqx". No file of that longer name exists,
    // so opening it proves that the settings kept the real path and not the menu text.
    dialog_->OnCommand(ID_FILE_RECENT_FIRST);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(dialog_->DatabaseOpen());
}

TEST_F(OpenExport, RecentMenuTextShortensOnlyTheDisplay) {
    const QString longPath = "/" + QString(300, 'd') + "/case.vqx";
    const QString text = RecentFileMenuText(longPath, 4);
    // The path has 310 characters. The limit applies to the part before the tab; the shortcut
    // comes on top of it.
    EXPECT_EQ(text.section('\t', 0, 0).size(), kRecentFileDisplayLength);
    EXPECT_TRUE(text.endsWith("case.vqx\tCtrl+5"));
    // Beginning and end are both kept, so the cut falls in between and the file name stays
    // readable.
    EXPECT_TRUE(text.startsWith("/ddd"));
    // Qt takes a single & in a menu text as the mark of a mnemonic, so one in a path is doubled to
    // be shown.
    EXPECT_EQ(RecentFileMenuText("/x/R&D.vqx", 0), "/x/R&&D.vqx\tCtrl+1");
    std::deque<QString> list = {"/a.vqx", "/b.vqx", "/A.vqx"};
    // An entry already in the list moves to the front instead of being added twice, and the others
    // keep their order.
    PutRecentFileFirst(list, "/b.vqx");
    EXPECT_EQ(list, (std::deque<QString>{"/b.vqx", "/a.vqx", "/A.vqx"})) << "other letter case: another file";
}

TEST_F(OpenExport, ProtectedExportAsksUntilThePasswordOpensEveryCamera) {
    // 20 characters with ':' and '@', which an address would otherwise cut.
    const std::string password = "pa:ss@word:with@20ch";
    ASSERT_EQ(password.size(), 20u);
    const auto manifest = Write(dir_.file("locked"), {Camera("Gate"), Camera("Yard")}, password);
    const QString vqx = QString::fromStdString(manifest.vqx.string());

    // Makes a step that types a password and confirms it. The step keeps its own copy of the text
    // because it runs later, when the argument passed here is gone.
    auto type = [](const QString& text) {
        return [text](QWidget* modal) {
            auto* dialog = qobject_cast<CPasswordDlg*>(modal);
            EXPECT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog && QApplication::focusWidget() == dialog->Edit()) << "focus in the edit";
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
    };
    // The steps are queued before Start because it does not return until the password dialogs are
    // done. The second try is the real password's beginning, so a check that compares only part of
    // it would accept it and leave a single message instead of two.
    driver_.Then(type("wrong"));
    driver_.Then(type("pa:ss@word"));
    driver_.Then(type(QString::fromStdString(password)));
    Start(vqx);
    ASSERT_EQ(messages_.size(), 2u);
    for (const Message& m : messages_) {
        EXPECT_EQ(m.text, "Invalid Password");
        EXPECT_EQ(m.icon, MessageIcon::Error);
    }
    EXPECT_EQ(ConnectedTiles(), 2) << "the password that passed the check opens every camera";
    EXPECT_EQ(dialog_->Tiles()[1]->GetCameraName(), L"Yard");
    // A provider alone does not show that the camera can be read. A time other than 0 means that a
    // picture has arrived.
    EXPECT_TRUE(ProcessUntil([&] { return dialog_->Tiles()[1]->GetCurrentFrameTime().GetMs() != 0; }))
        << "the second camera shows no picture";

    // Cancel closes the open export and opens nothing; the recent files stay as they were.
    const auto recent = dialog_->RecentFiles();
    driver_.Then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    messages_.clear();
    // The password given before is not reused: the same export asks again, and this time the
    // queued step presses Escape.
    dialog_->OpenDatabase(vqx);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(dialog_->Tiles().empty());
    EXPECT_FALSE(dialog_->DatabaseOpen());
    EXPECT_EQ(dialog_->RecentFiles(), recent);
}

TEST_F(OpenExport, HostileIndexFilesOpenNothingOutsideTheExport) {
    const auto manifest = Write(dir_.file("exp"), {Camera("Gate")});
    // A folder outside the export holding a camera database and a secret, watched for opens.
    const std::string outside = dir_.file("outside");
    Write(outside, {Camera("Stolen")});
    WriteText(outside + "/secret.txt", "camera1");
    WriteText(outside + "/evil.dtd", "<!ENTITY e 'camera1'>");
    // Watched only after the folder has been filled, so the test's own writes are not reported.
    OpenWatch watch(outside);
    ASSERT_TRUE(watch.Valid());
    watch.Take();
    // Reads one byte to prove that the watch reports an access; without this, the empty results
    // below would prove nothing. The Take in the check also removes these events from the queue.
    std::ifstream(outside + "/secret.txt").get();
    ASSERT_FALSE(watch.Take().empty()) << "the watch sees no open";

    std::vector<std::wstring> logLines;
    Start("");
    Logger::SetLogger(new CapturingLogger(&logLines));

    const std::string exp = dir_.file("exp");
    struct Row {
        const char* what;
        std::string vqx;
        bool corrupt;  // refused whole
        int tiles;     // otherwise: tiles made
        int connected; //   and how many opened
    };
    // Each level repeats the one below ten times: a is 28 characters, b 280, c 2800, d 28000 and e
    // 280000, all from a few hundred characters of text. The last row of the table shows that a
    // single small entity is still accepted.
    const std::string lol =
        "<!DOCTYPE export [<!ENTITY a 'camera1camera1camera1camera1'>"
        "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
        "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]>";
    const Row rows[] = {
        {"external entity",
         "<!DOCTYPE export [<!ENTITY x SYSTEM 'file://" + outside +
             "/secret.txt'>]>"
             "<export><database>&x;</database></export>",
         true, 0, 0},
        {"external parameter entity",
         "<!DOCTYPE export [<!ENTITY % p SYSTEM '" + outside +
             "/evil.dtd'> %p;]>"
             "<export><database>&e;</database></export>",
         true, 0, 0},
        {"external DTD",
         "<!DOCTYPE export SYSTEM '" + outside + "/evil.dtd'><export><database>camera1</database></export>",
         true, 0, 0},
        {"entity expansion", lol + "<export><database>&e;</database></export>", true, 0, 0},
        {"absolute path",
         "<export><database>camera1</database><database>" + outside + "/camera1</database></export>", false,
         2, 1},
        {"dot-dot", "<export><database>../outside/camera1</database><database>camera1</database></export>",
         false, 2, 1},
        {"dot-dot with backslashes", "<export><database>..\\outside\\camera1</database></export>", false, 1,
         0},
        {"dot-dot inside", "<export><database>sub/../../outside/camera1</database></export>", false, 1, 0},
        {"audio outside",
         "<export><database>camera1</database><audiodatabase time='2023-11-14T22:13:20Z'>"
         "../outside/camera1.wav</audiodatabase></export>",
         false, 1, 1},
        {"internal entity within the limit",
         "<!DOCTYPE export [<!ENTITY c 'camera1'>]><export><database>&c;</database></export>", false, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Written into the export's folder, so "../outside" from here is the watched folder.
        const std::string vqx = exp + "/hostile.vqx";
        WriteText(vqx, row.vqx);
        messages_.clear();
        logLines.clear();
        dialog_->OpenDatabase(QString::fromStdString(vqx));
        // Markup that reaches outside or grows too large refuses the whole file. A bad name costs
        // only its own tile, which stays empty while the other cameras open: the absolute path row
        // makes 2 tiles with 1 connected.
        if (row.corrupt) {
            EXPECT_EQ(MessageTexts(), std::vector<QString>{"Database file is corrupt and can not be read."});
            // Nothing was opened: the start-up tile is gone only when an export opened before.
            EXPECT_EQ(ConnectedTiles(), 0);
        } else {
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(static_cast<int>(dialog_->Tiles().size()), row.tiles);
            EXPECT_EQ(ConnectedTiles(), row.connected);
            // This row has no name to refuse, so it need not log anything.
            if (std::string(row.what) != "internal entity within the limit") {
                EXPECT_FALSE(logLines.empty()) << "a refused name leaves a log line";
            }
            for (const auto& tile : dialog_->Tiles())
                EXPECT_TRUE(tile->GetAudioAddress().empty());
        }
        // Closing before the look at the watch includes anything opened while closing. Take
        // empties the queue, so every row is judged by its own accesses.
        dialog_->CloseDatabase();
        EXPECT_EQ(watch.Take(), std::vector<std::string>{}) << "a file outside the export was opened";
    }
    // The logger writes to logLines, which ends with this function, while the dialog lives on
    // until TearDown.
    Logger::SetLogger(nullptr);
}

TEST_F(OpenExport, IndexFileAttributesByPositionAndAudioKeys) {
    struct Row {
        std::string attributes;
        bool isProtected;
        int keyLength;
    };
    // The first attribute is the protection and the second the key length, whatever their names:
    // k="True" before p="abc" means protected with length 0. Only the exact text "True" protects,
    // not "true", "TRUE" or "True " with a blank. The length is the leading number: " 12abc" gives
    // 12, "abc" gives 0, and a negative one is kept.
    const Row rows[] = {
        {"", false, 0},
        {" p=\"True\"", true, 0},
        {" p=\"true\" k=\"128\"", false, 128},
        {" p=\"TRUE\" k=\" 12abc\"", false, 12},
        {" k=\"True\" p=\"abc\"", true, 0},
        {" p=\"True \" k=\"-7\"", false, -7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        const std::string path = WriteVqx("attrs.vqx", "<database> Cam1</database>", row.attributes);
        CDatabaseIndexFile file;
        ASSERT_EQ(file.Read(QString::fromStdString(path)), CDatabaseIndexFile::kRead);
        EXPECT_EQ(file.isProtected, row.isProtected);
        EXPECT_EQ(file.keyLength, row.keyLength);
        ASSERT_EQ(file.basePaths.size(), 1u);
        EXPECT_EQ(file.basePaths[0], QString::fromStdString(dir_.path() + "/ Cam1")) << "leading blank kept";
    }
    const std::string path = WriteVqx(
        "audio.vqx", "<audiodatabase time=\"2019-03-18T09:05:07Z\">Cam1.wav</audiodatabase>"
                     "<audiodatabase>Cam2</audiodatabase><audiodatabase time=\"t\">my.cam.wav</audiodatabase>"
                     "<audiodatabase time=\"x,/etc/evil\">Cam3.wav</audiodatabase>");
    CDatabaseIndexFile file;
    ASSERT_EQ(file.Read(QString::fromStdString(path)), CDatabaseIndexFile::kRead);
    const QString folder = QString::fromStdString(dir_.path() + "/");
    ASSERT_EQ(file.audio.size(), 3u) << "a time with ',' would move the audio path: refused";
    // The key is the sound file's path without ".wav", the same form as a camera's base path. Only
    // the last extension goes, so my.cam.wav gives my.cam, and a name without extension is its own
    // key. Without a time the address keeps the comma with nothing before it.
    EXPECT_EQ(file.audio[0].key, folder + "Cam1");
    EXPECT_EQ(file.audio[0].address, "wave://nothing@2019-03-18T09:05:07Z," + folder + "Cam1.wav");
    EXPECT_EQ(file.audio[1].key, folder + "Cam2");
    EXPECT_EQ(file.audio[1].address, "wave://nothing@," + folder + "Cam2");
    EXPECT_EQ(file.audio[2].key, folder + "my.cam");
    // The folder keeps its final separator, so that a name can be appended directly. Backslashes
    // count as separators too, and a bare file name gives an empty folder.
    EXPECT_EQ(CDatabaseIndexFile::FolderOf("case.vqx"), "");
    EXPECT_EQ(CDatabaseIndexFile::FolderOf("C:\\Exports\\case.vqx"), "C:\\Exports\\");
}

TEST_F(OpenExport, GoToShowsThePictureTimeAndSeeksEveryTileKeepingMilliseconds) {
    // The dialog shows local time, so the zone is fixed here and given to the date command below.
    // In November Berlin is one hour ahead of UTC: the first picture, 22:13:20 UTC, reads
    // 23:13:20.
    const testsupport::ScopedTimeZone zone("Europe/Berlin");
    const auto manifest = Write(dir_.file("go"), {Camera("Gate"), Camera("Yard")});
    Start(QString::fromStdString(manifest.vqx.string()));
    const auto& pictures = manifest.cameras[0].entries;
    const int64_t first = pictures.front().pictures.front().timeMs;
    // The time picker shows no milliseconds. With a start on a full second the test could not tell
    // whether they are kept.
    ASSERT_EQ(first % 1000, 375);
    // The selected tile goes to its beginning after opening; the other one shows a picture of its own.
    ASSERT_TRUE(ProcessUntil([&] {
        return dialog_->Tiles()[0]->GetCurrentFrameTime().GetMs() == first &&
               dialog_->Tiles()[1]->GetCurrentFrameTime().GetMs() != 0;
    })) << "tiles at "
        << dialog_->Tiles()[0]->GetCurrentFrameTime().GetMs() << " and "
        << dialog_->Tiles()[1]->GetCurrentFrameTime().GetMs() << ", the selected one not at " << first;
    const int64_t otherBefore = dialog_->Tiles()[1]->GetCurrentFrameTime().GetMs();
    // If the other tile already stood at the target, the check after the seek would pass without
    // any seek.
    ASSERT_NE(otherBefore, first + 2000);

    std::string shown;
    driver_.Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<GotoTimeDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Taken before the keys change it, since it is compared with the time of the first
        // picture.
        shown = dialog->TimePicker()->text().toStdString();
        QTimeEdit* picker = dialog->TimePicker();
        picker->setFocus();
        // Up changes the selected section, so without this the keys could step the hours or
        // minutes.
        picker->setSelectedSection(QDateTimeEdit::SecondSection);
        // Two seconds on: from hh:mm:20.375 (first picture) to hh:mm:22.375.
        QTest::keyClick(picker, Qt::Key_Up);
        QTest::keyClick(picker, Qt::Key_Up);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    dialog_->OnCommand(IDC_GOTO);
    std::string expected;
    // Dividing by 1000 drops the 375 ms. %-H prints the hour without a leading zero, as the picker
    // does, and date ends its output with a newline, which is why one is added to the shown text.
    testsupport::Run("TZ=Europe/Berlin date -d @" + std::to_string(first / 1000) + " +%-H:%M:%S", &expected);
    EXPECT_EQ(shown + "\n", expected);
    // 20.375 s plus 2 s is 22.375 s, 16 pictures on. Had the dialog dropped the milliseconds, the
    // tiles would go to 22.000, which is a picture time as well but not this one.
    const int64_t target = first + 2000; // a picture time: 8 per second from .375
    EXPECT_TRUE(ProcessUntil([&] {
        for (const auto& tile : dialog_->Tiles())
            if (tile->GetCurrentFrameTime().GetMs() != target)
                return false;
        return true;
    })) << "tiles at "
        << dialog_->Tiles()[0]->GetCurrentFrameTime().GetMs() << " and "
        << dialog_->Tiles()[1]->GetCurrentFrameTime().GetMs() << ", not " << target;

    driver_.Then([](QWidget* modal) {
        QTest::mouseClick(static_cast<GotoTimeDlg*>(modal)->CancelButton(), Qt::LeftButton);
    });
    dialog_->OnCommand(IDC_GOTO);
    // A seek would have set each timeline at once and posted the move to the tile's navigation
    // thread: once that thread is idle and the tile has taken a picture on its tick, a move would
    // show.
    for (const auto& tile : dialog_->Tiles()) {
        EXPECT_EQ(tile->GetTimeLineRenderer()->GetCurrentTime().GetMs(), target) << "Cancel moved a timeline";
        auto* provider = dynamic_cast<CVistranaVideoDBProvider*>(tile->GetProvider());
        ASSERT_NE(provider, nullptr);
        ASSERT_TRUE(provider->WaitForIdle(60000));
        // Sends the tile its own refresh tick directly, so the picture is taken now and not at
        // some later moment.
        QTimerEvent tick(tile->Timers().QtTimerId(TIMER_FRAME_REFRESH));
        QCoreApplication::sendEvent(tile.get(), &tick);
        EXPECT_EQ(tile->GetCurrentFrameTime().GetMs(), target) << "Cancel moved a tile";
    }
}

TEST_F(OpenExport, PauseAfterOpeningServesAWorkersBlockingCall) {
    // A worker thread that reports to the dialog waits for the UI thread in a blocking queued
    // call; the pause after opening must serve it, not hold it for the whole second.
    const auto manifest = Write(dir_.file("w"), {Camera("Gate")});
    Start("");
    QElapsedTimer clock;
    clock.start();
    // -1 means that the call has not been served yet. The call's code runs on the UI thread, where
    // it also reads the clock.
    std::atomic<int64_t> servedAt{-1};
    std::promise<void> calling;
    std::thread worker([&] {
        calling.set_value();
        QMetaObject::invokeMethod(
            dialog_.get(), [&] { servedAt = clock.elapsed(); }, Qt::BlockingQueuedConnection);
    });
    // The worker's call is made as the export opens: it waits through the opening for the pause.
    calling.get_future().wait();
    dialog_->OpenDatabase(QString::fromStdString(manifest.vqx.string()));
    const int64_t openedAt = clock.elapsed();
    // The call is served by now; if it is still waiting, serve it so the worker can end.
    ProcessUntil([&] { return servedAt.load() >= 0; });
    // Joining while the call still waits would deadlock, the worker waiting for the UI thread and
    // the UI thread for the worker, hence the event loop before it. The checks come after the join
    // because a failed ASSERT returns, and destroying a thread that was not joined ends the
    // program.
    worker.join();
    EXPECT_GE(openedAt, 1000) << "the pause after opening";
    ASSERT_GE(servedAt.load(), 0);
    // A call served during the pause has a time below openedAt, say 40 against 1050. One held back
    // is served only by the ProcessUntil above, after openedAt was taken.
    EXPECT_LT(servedAt.load(), openedAt) << "the worker's call waited for the end of the pause";
}

} // namespace
