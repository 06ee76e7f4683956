// The viewer's check on the XDG layout in folders of the test's own: the questions it puts, the
// merged view of user and system files, and that only the user's files change.
#include "viewer/association/desktop_entry_text.h"
#include "viewer/association/file_type_registrar.h"
#include "viewer/association/message_box_prompt.h"
#include "viewer/association/settings_ask_root.h"
#include "viewer/association/vqx_association.h"
#include "viewer/association/xdg_association_store.h"

#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The same sentences the registry cases expect, here reached through desktop entries and
// mimeapps.list, since one registrar works on both stores.
const QString kMoved =
    QStringLiteral("The .vqx file type is associated to this program from a different location.\n"
                   "Do you want to re-associate this program with the file type?");
const QString kOther = QStringLiteral("The .vqx file type is currently associated with another program.\n"
                                      "Do you want to associate this program with the file type?");

// Gives the same answer to every question, Yes unless changed. As the reminder only follows a No,
// a check answered this way puts at most one question.
class RecordingPrompt : public AssociationPrompt {
public:
    bool AskYesNo(const QString& question) override {
        questions << question;
        return answer;
    }
    bool answer = true;
    QStringList questions;
};

// Replaces the whole file and makes the folders above it. The file is closed on return, so a check
// that follows reads the full text. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void Write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// in the test.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder with its content.
std::map<QString, QByteArray> Contents(const QString& root) {
    // Sorted by path, so two snapshots can be compared directly whatever order the iterator
    // delivers.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = Read(path);
    }
    return files;
}

// Lays out a user's and a system's folders below one temporary folder and runs the viewer's check
// on them. Only files carry state from one check to the next, so a test can edit them in between
// and see what the next program start would make of it.
class XdgCheck : public ::testing::Test {
protected:
    XdgCheck() : root_(QString::fromStdString(tmp_.path())) {
        // The user's two folders are only named here and not created. The test of refused paths
        // depends on that, as it takes their absence as proof that nothing was written.
        dirs_.dataHome = root_ + "/home/share";
        dirs_.configHome = root_ + "/home/config";
        // The system: a folder of the test's, then the installed base MIME types.
        dirs_.dataDirs = {root_ + "/system/share", QStringLiteral("/usr/share")};
        dirs_.configDirs = {root_ + "/system/xdg"};
        QDir().mkpath(root_ + "/system/share/applications");
        QDir().mkpath(root_ + "/system/xdg");
    }

    int16_t Check(const QString& exe, RecordingPrompt& prompt, AskSettingRoot* askRoot) {
        // Store and registrar are built anew for every call, as at a program start, so nothing
        // remembered from an earlier check can hide a change in the files.
        XdgAssociationStore store(dirs_, kVqxMimeType);
        FileTypeRegistrar registrar(store, kVqxProgId, kVqxExtension, kVqxDescription, false);
        registrar.SetPrompt(&prompt);
        registrar.SetDefaultIcon(exe, kViewerIconId);
        return registrar.CheckAndRegister(exe, askRoot, kAskApplicationKey);
    }

    // Must stay the first member: root_ and ask_ take their paths from it while the fixture is
    // being built, and it has to outlive them. The settings file lies beside the home folder, not
    // in it, so storing the ask value does not create that folder.
    testsupport::TempDir tmp_;
    QString root_;
    XdgDirs dirs_;
    SettingsAskRoot ask_{QString::fromStdString(tmp_.file("ask.ini"))};
};

// Three checks in a row: the first registers, the second finds everything intact, the third comes
// from another folder. The space in the first path makes the second check depend on the quoting
// being undone correctly.
TEST_F(XdgCheck, RegisteredProgramIsIntactAndAMovedOneIsFoundElsewhere) {
    const QString first = root_ + "/a b/VistranaViewer";
    RecordingPrompt yes;
    ASSERT_EQ(Check(first, yes, &ask_), 0);
    ASSERT_EQ(yes.questions.size(), 1);
    EXPECT_TRUE(yes.questions[0].startsWith("The .vqx file type is not currently associated"));

    RecordingPrompt again;
    EXPECT_EQ(Check(first, again, &ask_), 0);
    EXPECT_TRUE(again.questions.isEmpty());

    // Built only to learn where the two files lie.
    XdgAssociationStore store(dirs_, kVqxMimeType);
    const QByteArray list = Read(store.MimeAppsPath());
    RecordingPrompt moved;
    EXPECT_EQ(Check(root_ + "/c/VistranaViewer", moved, &ask_), 0);
    EXPECT_EQ(moved.questions, QStringList{kMoved});
    // A moved program needs a new desktop entry only. The list names that entry and not the
    // program's path, so it must stay the same byte for byte.
    EXPECT_EQ(Read(store.MimeAppsPath()), list);
    EXPECT_TRUE(Read(store.DesktopFilePath(kVqxProgId))
                    .contains("Exec=\"" + root_.toUtf8() + "/c/VistranaViewer\" %f"));
}

// The system's default points to another program while the user's files already know the
// extension. After a Yes the user's own default has to win, with the system's folder unchanged.
TEST_F(XdgCheck, SystemDefaultElsewhereIsAnotherProgramAndOnlyUserFilesChange) {
    Write(root_ + "/system/share/applications/other-viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other %f\n"
          "MimeType=application/x-vistrana-database;\n");
    Write(root_ + "/system/xdg/mimeapps.list",
          "[Default Applications]\napplication/x-vistrana-database=other-viewer.desktop;\n");
    // The glob is the user's: registered once, then the system's default takes over again.
    RecordingPrompt yes;
    ASSERT_EQ(Check(root_ + "/v/VistranaViewer", yes, &ask_), 0);
    // Throws away the default that the first check stored but leaves the rest of the registration
    // in place. The unrelated text/plain line is there to show that rewriting the list keeps
    // foreign entries.
    Write(dirs_.configHome + "/mimeapps.list", "[Added Associations]\ntext/plain=x.desktop;\n");
    // Taken after the test's own edits, so any difference later on comes from the check.
    const auto system = Contents(root_ + "/system");

    RecordingPrompt prompt;
    ASSERT_EQ(Check(root_ + "/v/VistranaViewer", prompt, &ask_), 0);
    EXPECT_EQ(prompt.questions, QStringList{kOther});
    EXPECT_EQ(Contents(root_ + "/system"), system);
    const QByteArray list = Read(dirs_.configHome + "/mimeapps.list");
    EXPECT_TRUE(list.contains("text/plain=x.desktop;")) << list.constData();
    RecordingPrompt after;
    EXPECT_EQ(Check(root_ + "/v/VistranaViewer", after, &ask_), 0);
    EXPECT_TRUE(after.questions.isEmpty());
}

TEST_F(XdgCheck, OursGoesFirstAndOthersStayListed) {
    Write(dirs_.dataHome + "/applications/other.desktop",
          "[Desktop Entry]\nType=Application\nName=O\nExec=/bin/true %f\n");
    // Both lists hold something to keep and something to change. The default other.desktop;
    // becomes Tavix.VistranaViewer.2.desktop;other.desktop; while the removed list loses the
    // viewer's entry, which would contradict the new default, and keeps junk.desktop.
    Write(dirs_.configHome + "/mimeapps.list",
          "[Default Applications]\napplication/x-vistrana-database=other.desktop;\n"
          "[Removed "
          "Associations]\napplication/x-vistrana-database=Tavix.VistranaViewer.2.desktop;junk.desktop;\n");
    RecordingPrompt yes;
    ASSERT_EQ(Check(root_ + "/v/VistranaViewer", yes, &ask_), 0);
    const QByteArray list = Read(dirs_.configHome + "/mimeapps.list");
    EXPECT_TRUE(
        list.contains("application/x-vistrana-database=Tavix.VistranaViewer.2.desktop;other.desktop;"))
        << list.constData();
    EXPECT_TRUE(list.contains("[Removed Associations]\napplication/x-vistrana-database=junk.desktop;"))
        << list.constData();
}

TEST_F(XdgCheck, HiddenUserEntryHidesTheProgram) {
    RecordingPrompt yes;
    ASSERT_EQ(Check(root_ + "/v/VistranaViewer", yes, &ask_), 0);
    XdgAssociationStore store(dirs_, kVqxMimeType);
    // Hidden=true means that the entry counts as deleted. The user's list still names it, yet the
    // check takes the type as belonging to another program and not as badly registered.
    Write(store.DesktopFilePath(kVqxProgId), "[Desktop Entry]\nHidden=true\n");
    RecordingPrompt prompt;
    EXPECT_EQ(Check(root_ + "/v/VistranaViewer", prompt, &ask_), 0);
    EXPECT_EQ(prompt.questions, QStringList{kOther});
}

// Control characters, a percent sign, which starts a field code in Exec lines, a path without a
// folder and the replacement character of a failed decoding are all turned down with -1. The
// prompt would say Yes, so an empty list of questions shows that the refusal comes first.
TEST_F(XdgCheck, UnwritablePathsAreRefusedBeforeAnyQuestionOrWrite) {
    const QString paths[] = {
        root_ + "/new\nline/VistranaViewer", root_ + "/tab\there/VistranaViewer",
        root_ + "/del\x7f/VistranaViewer",   root_ + "/50%/VistranaViewer",
        QStringLiteral("VistranaViewer"),    root_ + "/bad" + QChar(0xfffd) + "/VistranaViewer"};
    for (const QString& path : paths) {
        RecordingPrompt prompt;
        EXPECT_EQ(Check(path, prompt, &ask_), -1) << path.toStdString();
        EXPECT_TRUE(prompt.questions.isEmpty());
        EXPECT_FALSE(QDir(root_ + "/home").exists()) << path.toStdString();
    }
}

// Writing quotes the argument first and escapes the whole value second, so reading has to undo the
// escaping before it splits. By the desktop entry rules one backslash in a path becomes two inside
// the quotes and four in the file. The broken commands are an open quote, a bare dollar sign, a
// backslash before an ordinary letter and a backslash outside quotes.
TEST(DesktopEntryText, ExecArgumentsSurviveQuotingAndEscaping) {
    const QString paths[] = {
        "/opt/v/VistranaViewer", "/opt/my apps/VistranaViewer",  "/opt/\"q\"/V",         "/opt/$HOME/`x`/V",
        "/opt/back\\slash/V",    "/opt/it's; a & b|(c)*?#~<>/V", "/opt/\u00e9t\u00e9/V", " /lead"};
    for (const QString& path : paths) {
        const QString exec = desktopentry::EscapeString(desktopentry::QuoteExecArgument(path) + " %f");
        // A raw line break would end the Exec line in the file.
        EXPECT_FALSE(exec.contains('\n'));
        const std::optional<QStringList> args = desktopentry::SplitExec(desktopentry::UnescapeString(exec));
        ASSERT_TRUE(args.has_value()) << exec.toStdString();
        EXPECT_EQ(*args, (QStringList{path, "%f"})) << exec.toStdString();
    }
    // Broken quoting is no command at all.
    for (const char* bad : {"\"/opt/v %f", "/opt/$x %f", "\"/opt/\\a\" %f", "/opt/v\\ x"})
        EXPECT_FALSE(desktopentry::SplitExec(bad).has_value()) << bad;
}

TEST(AskSetting, StoredThroughSettingsAsOneByte) {
    testsupport::TempDir tmp;
    const QString ini = QString::fromStdString(tmp.file("ask.ini"));
    SettingsAskRoot root(ini);
    // A value never stored must differ from a stored 0: the first lets the question come, the
    // second stops it.
    EXPECT_FALSE(root.ReadBinary(kAskApplicationKey, kAskValueName).has_value());
    ASSERT_TRUE(root.WriteBinary(kAskApplicationKey, kAskValueName, QByteArray(1, '\0')));
    // Read through a second object, so the byte has to come from the shared settings and not from
    // a copy kept in the first. It is one zero byte, not an empty array.
    EXPECT_EQ(SettingsAskRoot(ini).ReadBinary(kAskApplicationKey, kAskValueName), QByteArray(1, '\0'));
}

// The real message boxes, answered the way a user does: No, then No to the reminder.
TEST(MessageBoxPrompt, DecliningTwiceStoresDoNotAsk) {
    // Message boxes are widgets, and Qt needs its application object before the first of them.
    TestApplication();
    testsupport::TempDir tmp;
    const QString ini = QString::fromStdString(tmp.file("ask.ini"));
    SettingsAskRoot root(ini);
    XdgDirs dirs;
    dirs.dataHome = QString::fromStdString(tmp.file("share"));
    dirs.configHome = QString::fromStdString(tmp.file("config"));
    XdgAssociationStore store(dirs, kVqxMimeType);
    FileTypeRegistrar registrar(store, kVqxProgId, kVqxExtension, kVqxDescription, false);
    MessageBoxPrompt prompt;
    registrar.SetPrompt(&prompt);

    QStringList shown;
    // The check blocks inside each message box, whose own event loop still runs timers, so the
    // answers come from there. The function is held in a variable because it has to hand itself to
    // the next timer.
    std::function<void()> answerNo = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet when the timer fires, so the function tries again 10 ms later.
        if (!box) {
            QTimer::singleShot(10, answerNo);
            return;
        }
        shown << box->text();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        box->button(QMessageBox::No)->click();
        // Stops after the second box. Another timer would keep looking for a box and could fire
        // after the variables it refers to are gone.
        if (shown.size() < 2)
            QTimer::singleShot(10, answerNo);
    };
    // Has to be started before the check, which does not return until both boxes are answered.
    QTimer::singleShot(10, answerNo);
    EXPECT_EQ(registrar.CheckAndRegister("/opt/v/VistranaViewer", &root, kAskApplicationKey), 1);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith("The .vqx file type"));
    EXPECT_EQ(shown[1], "Do you want to be reminded again to register this file type?");
    EXPECT_EQ(root.ReadBinary(kAskApplicationKey, kAskValueName), QByteArray(1, '\0'));
    EXPECT_FALSE(QDir(dirs.dataHome).exists());
}

} // namespace
