// Every case of the association check on the registry layout: which question is put, what the
// answers lead to, and exactly which keys and values are written.
#include "viewer/association/file_type_registrar.h"
#include "viewer/association/registry_association_store.h"
#include "viewer/association/vqx_association.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

using Hive = RegistryAssociationStore::Hive;

// The path is written with capitals on purpose: a case further down passes the same path in small
// letters and expects it to count as a different location.
const QString kExe = QStringLiteral("C:\\V\\VistranaViewer.exe");
const QString kClasses = QStringLiteral("Software\\Classes\\");
const QString kAskKey = QLatin1String(kAskApplicationKey);

// Asked when neither hive holds a key for the extension. The texts are compared whole, line break
// included, so rewording a question means changing it here too.
const QString kQ1 = QStringLiteral("The .vqx file type is not currently associated with this program.\n"
                                   "Do you want to associate this program with the file type?");
// Asked when the extension key exists but its default value is not exactly the ProgID. A missing
// default, a value that is no text and a ProgID in other letter case all end here.
const QString kQ2 = QStringLiteral("The .vqx file type is currently associated with another program.\n"
                                   "Do you want to associate this program with the file type?");
// Asked when the extension names the ProgID but the ProgID has no open command at all.
const QString kQ3 = QStringLiteral("The .vqx file type not associated with this program correctly.\n"
                                   "Do you want to re-associate this program with the file type?");
// Asked when an open command exists but does not lead to the running program. An unreadable
// command counts as this, not as a missing one.
const QString kQ4 =
    QStringLiteral("The .vqx file type is associated to this program from a different location.\n"
                   "Do you want to re-associate this program with the file type?");
// Follows only after a No to one of the questions above. Yes leaves the settings alone, No stores
// a zero byte that silences later checks.
const QString kRemind = QStringLiteral("Do you want to be reminded again to register this file type?");

// Answers questions from a fixed list, front to back, and keeps every question it was put. A
// question beyond the end of the list fails the test but still gets an answer, so the check runs
// to its end and the other expectations are reported as well.
class ScriptedPrompt : public AssociationPrompt {
public:
    explicit ScriptedPrompt(std::deque<bool> answers) : answers_(std::move(answers)) {}
    bool AskYesNo(const QString& question) override {
        questions << question;
        // Calling front() on an empty deque is undefined, so the end of the script has to be
        // caught first.
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected question: " << question.toStdString();
            return false;
        }
        const bool answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    QStringList questions;

private:
    std::deque<bool> answers_;
};

// Each entry reads key|name=data, and nothing between the bar and the equals sign means the key's
// default value. The order counts, because the lists are compared element by element.
QStringList ExtensionWrites() {
    return {kClasses + ".vqx|=Tavix.VistranaViewer.2",
            kClasses + ".vqx\\OpenWithList|Tavix.VistranaViewer.2=Tavix.VistranaViewer.2",
            kClasses + ".vqx\\OpenWithProgids|Tavix.VistranaViewer.2=Tavix.VistranaViewer.2",
            kClasses + ".vqx-file|=Tavix.VistranaViewer.2"};
}

// The two entries without a bar stand for keys made without a value. For kExe the command entry
// ends in "C:\V\VistranaViewer.exe" "%1" with both pairs of quotes, and the icon entry in
// C:\V\VistranaViewer.exe,-146, where Windows reads a negative number as a resource ID and not as
// a position.
QStringList ProgIdWrites(const QString& exe) {
    return {kClasses + "Tavix.VistranaViewer.2|=Vistrana Viewer Database",
            kClasses + "Tavix.VistranaViewer.2|FriendlyTypeName=Vistrana Viewer Database",
            kClasses + "Tavix.VistranaViewer.2|InfoTip=Vistrana Viewer Database",
            kClasses + "Tavix.VistranaViewer.2\\shell",
            kClasses + "Tavix.VistranaViewer.2\\shell\\open",
            kClasses + "Tavix.VistranaViewer.2\\shell\\open\\command|=\"" + exe + "\" \"%1\"",
            kClasses + "Tavix.VistranaViewer.2\\DefaultIcon|=" + exe + ",-146"};
}

// ProgIdOnly belongs to the cases where the extension already names the ProgID, so the binding is
// left untouched. AskZero is the single byte stored after a No to the reminder.
enum class Writes { None, ExtensionAndProgId, ProgIdOnly, AskZero };

using Setup = std::function<void(RegistryAssociationStore&)>;

// The empty value name addresses the key's default value. With the viewer's own ProgID and nothing
// else this gives the half-registered state that leads to kQ3.
void Bound(RegistryAssociationStore& r, Hive hive, const QString& progId) {
    r.Put(hive, kClasses + ".vqx", {}, RegistryAssociationStore::Text(progId));
}
// Takes a ready value instead of a string so that a case can also store a command that is no text.
void Command(RegistryAssociationStore& r, Hive hive, const RegistryAssociationStore::Value& value) {
    r.Put(hive, kClasses + "Tavix.VistranaViewer.2\\shell\\open\\command", {}, value);
}
// Has to give the same text as the command entry in ProgIdWrites, otherwise the intact cases would
// be asked kQ4.
RegistryAssociationStore::Value CommandFor(const QString& exe) {
    return RegistryAssociationStore::Text("\"" + exe + "\" \"%1\"");
}
// Binding and open command are all the check looks for: the cases built on this expect no writes
// although description and icon are absent.
void Intact(RegistryAssociationStore& r, Hive hive, const QString& exe) {
    Bound(r, hive, "Tavix.VistranaViewer.2");
    Command(r, hive, CommandFor(exe));
}
// The value sits in the user's hive as binary data of one byte: 0 stops the questions, 1 lets them
// come.
void AskByte(RegistryAssociationStore& r, char byte) {
    r.Put(Hive::CurrentUser, kAskKey, "AskToRegister",
          RegistryAssociationStore::Bytes(RegistryAssociationStore::kBinary, QByteArray(1, byte)));
}

// 5 + 300 + 15 = 320 characters, well past the 260 that the case using it names. A path cut short
// on the way would no longer match and would bring up kQ4.
const QString kLongExe = "/opt/" + QString(300, 'v') + "/VistranaViewer";

// One row of the table, filled by position, so a new field has to be added at the same place in
// every row. The exe serves both as the program to register and as the source of its icon.
struct Case {
    // Also becomes the test's name once other characters are replaced, so two rows must not differ
    // in punctuation alone.
    const char* name;
    Setup setup;
    QString exe;
    bool tool;    // the association tool's check, which never asks
    bool askRoot; // the viewer passes its settings root; false: none
    std::deque<bool> answers;
    // 0 when the association is in order or was just registered, 1 when it was left as it is, by a
    // No or because asking is off.
    int16_t result;
    QStringList questions;
    Writes writes;
};

// The rows copy kExe and the question texts while the program starts up. Such objects are
// initialised from top to bottom within a file, so the strings must stay above this table.
const Case kCases[] = {
    {"unknown extension, Yes", [](auto&) {}, kExe, false, true, {true}, 0, {kQ1}, Writes::ExtensionAndProgId},
    {"unknown extension, No then remind",
     [](auto&) {},
     kExe,
     false,
     true,
     {false, true},
     1,
     {kQ1, kRemind},
     Writes::None},
    {"unknown extension, No then no reminder",
     [](auto&) {},
     kExe,
     false,
     true,
     {false, false},
     1,
     {kQ1, kRemind},
     Writes::AskZero},
    {"bound to another ProgID",
     [](auto& r) { Bound(r, Hive::CurrentUser, "Other.Viewer.1"); },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ2},
     Writes::ExtensionAndProgId},
    {"bound to the ProgID in other letter case",
     [](auto& r) { Bound(r, Hive::CurrentUser, "tavix.vistranaviewer.2"); },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ2},
     Writes::ExtensionAndProgId},
    {"extension default is no text",
     [](auto& r) {
         // A default of the wrong type still proves that the extension is taken, hence kQ2 and not
         // kQ1.
         r.Put(Hive::CurrentUser, kClasses + ".vqx", {},
               RegistryAssociationStore::Bytes(RegistryAssociationStore::kNumber, QByteArray(4, '\1')));
     },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ2},
     Writes::ExtensionAndProgId},
    {"extension key without default",
     [](auto& r) { r.PutKey(Hive::CurrentUser, kClasses + ".vqx"); },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ2},
     Writes::ExtensionAndProgId},
    {"ProgID without open command",
     [](auto& r) { Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2"); },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ3},
     Writes::ProgIdOnly},
    {"intact",
     [](auto& r) { Intact(r, Hive::CurrentUser, kExe); },
     kExe,
     false,
     true,
     {},
     0,
     {},
     Writes::None},
    {"path in other letter case",
     [](auto& r) { Intact(r, Hive::CurrentUser, kExe); },
     "c:\\v\\vistranaviewer.exe",
     false,
     true,
     {true},
     0,
     {kQ4},
     Writes::ProgIdOnly},
    {"command is the bare path",
     [](auto& r) {
         // The path is the right one, but the "%1" is missing, so the program would not be handed
         // the file to open. ProgramOfCommand gives an empty string for such a text.
         Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2");
         Command(r, Hive::CurrentUser, RegistryAssociationStore::Text(kExe));
     },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ4},
     Writes::ProgIdOnly},
    {"command is no text",
     [](auto& r) {
         Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2");
         Command(r, Hive::CurrentUser,
                 RegistryAssociationStore::Bytes(RegistryAssociationStore::kBinary, QByteArray("xx")));
     },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ4},
     Writes::ProgIdOnly},
    {"moved program, No then remind",
     [](auto& r) { Intact(r, Hive::CurrentUser, "D:\\W\\VistranaViewer.exe"); },
     kExe,
     false,
     true,
     {false, true},
     1,
     {kQ4, kRemind},
     Writes::None},
    {"intact in the machine's hive",
     [](auto& r) { Intact(r, Hive::LocalMachine, kExe); },
     kExe,
     false,
     true,
     {},
     0,
     {},
     Writes::None},
    {"machine binds another program",
     [](auto& r) { Bound(r, Hive::LocalMachine, "Other.Viewer.1"); },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ2},
     Writes::ExtensionAndProgId},
    {"user's binding wins over the machine's",
     [](auto& r) {
         // The user's hive is looked at first, and an entry found there hides the machine's. The
         // machine's binding alone would lead to kQ2, as the case before this one shows.
         Bound(r, Hive::LocalMachine, "Other.Viewer.1");
         Intact(r, Hive::CurrentUser, kExe);
     },
     kExe,
     false,
     true,
     {},
     0,
     {},
     Writes::None},
    {"asked not to be reminded: neither asks nor registers",
     [](auto& r) {
         // Without the zero byte this state would bring up kQ3, so the silence is due to the byte
         // alone. The result is 1 because the association stays incomplete.
         Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2");
         AskByte(r, 0);
     },
     kExe,
     false,
     true,
     {},
     1,
     {},
     Writes::None},
    {"ask value 1 asks",
     [](auto& r) {
         Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2");
         AskByte(r, 1);
     },
     kExe,
     false,
     true,
     {true},
     0,
     {kQ3},
     Writes::ProgIdOnly},
    {"no ask root: nothing asked or written", [](auto&) {}, kExe, false, false, {}, 1, {}, Writes::None},
    {"path longer than 260 characters",
     [](auto& r) { Intact(r, Hive::CurrentUser, kLongExe); },
     kLongExe,
     false,
     true,
     {},
     0,
     {},
     Writes::None},
    {"tool: unknown extension", [](auto&) {}, kExe, true, false, {}, 0, {}, Writes::ExtensionAndProgId},
    {"tool: ignores the viewer's ask value",
     [](auto& r) {
         // Another program's binding together with a zero byte would keep the viewer quiet. The
         // tool is given no settings root, so it never reads the byte and overwrites the binding.
         Bound(r, Hive::CurrentUser, "Other.Viewer.1");
         AskByte(r, 0);
     },
     kExe,
     true,
     false,
     {},
     0,
     {},
     Writes::ExtensionAndProgId},
    {"tool: no open command",
     [](auto& r) { Bound(r, Hive::CurrentUser, "Tavix.VistranaViewer.2"); },
     kExe,
     true,
     false,
     {},
     0,
     {},
     Writes::ProgIdOnly},
    {"tool: intact",
     [](auto& r) { Intact(r, Hive::CurrentUser, kExe); },
     kExe,
     true,
     false,
     {},
     0,
     {},
     Writes::None},
    {"tool: run from another folder",
     [](auto& r) { Intact(r, Hive::CurrentUser, "D:\\W\\VistranaViewer.exe"); },
     kExe,
     true,
     false,
     {},
     0,
     {},
     Writes::ProgIdOnly},
};

class CheckAndRegisterCase : public ::testing::TestWithParam<Case> {};

// Each case fills a registry of its own, runs one check and compares result, questions, writes and
// notifications with the row. The same registry object serves as association store and as settings
// root, which is why the stored ask byte turns up in the same list of writes. Cases that
// registered something then run a second check on what the first one left behind.
TEST_P(CheckAndRegisterCase, AsksAndWritesWhatTheCaseNeeds) {
    const Case& c = GetParam();
    RegistryAssociationStore registry;
    // Runs before the check, and what it puts in must stay out of Writes(): the intact cases
    // expect an empty list.
    c.setup(registry);
    FileTypeRegistrar registrar(registry, kVqxProgId, kVqxExtension, kVqxDescription, false);
    ScriptedPrompt prompt(c.answers);
    registrar.SetPrompt(&prompt);
    registrar.SetDefaultIcon(c.exe, kViewerIconId);

    // The two forms differ even without a settings root. The one with only a path registers
    // without asking, while a null root makes the viewer's form return 1 and write nothing.
    const int16_t result = c.tool
                               ? registrar.CheckAndRegister(c.exe)
                               : registrar.CheckAndRegister(c.exe, c.askRoot ? &registry : nullptr, kAskKey);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(prompt.questions, c.questions);
    // Stays empty for Writes::None, so a single stray write fails the case.
    QStringList expected;
    if (c.writes == Writes::ExtensionAndProgId)
        expected = ExtensionWrites() + ProgIdWrites(c.exe);
    else if (c.writes == Writes::ProgIdOnly)
        expected = ProgIdWrites(c.exe);
    else if (c.writes == Writes::AskZero)
        expected = {kAskKey + "|AskToRegister=00"};
    EXPECT_EQ(registry.Writes(), expected);
    // The shell hears of every ProgID write, and of nothing else.
    const bool progIdWritten = c.writes == Writes::ExtensionAndProgId || c.writes == Writes::ProgIdOnly;
    // One notification covers the whole registration: seven ProgID entries still make 1, and
    // storing the ask byte makes none.
    EXPECT_EQ(registry.Notifications(), progIdWritten ? 1 : 0);

    // Whatever was registered now reads back as intact.
    if (progIdWritten) {
        // The tool's form would repair a faulty entry silently and return 0 as well, so only an
        // empty list of writes proves that nothing was left to mend. The first check's entries
        // have to be cleared for that.
        registry.ClearWrites();
        EXPECT_EQ(registrar.CheckAndRegister(c.exe), 0);
        EXPECT_TRUE(registry.Writes().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, CheckAndRegisterCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "tool: intact" becomes tool__intact. The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The passes share one registry, so whatever the first start stored would show in the second. Each
// prompt lives for one pass only, so a new one must be set before every check.
TEST(FileTypeRegistrar, DecliningWithReminderKeepsAskingAtEveryStart) {
    RegistryAssociationStore registry;
    FileTypeRegistrar registrar(registry, kVqxProgId, kVqxExtension, kVqxDescription, false);
    for (int start = 0; start < 2; ++start) {
        ScriptedPrompt prompt({false, true});
        registrar.SetPrompt(&prompt);
        EXPECT_EQ(registrar.CheckAndRegister(kExe, &registry, kAskKey), 1);
        EXPECT_EQ(prompt.questions, (QStringList{kQ1, kRemind}));
    }
    // Declining the reminder stores 0, after which the next start asks nothing.
    ScriptedPrompt decline({false, false});
    registrar.SetPrompt(&decline);
    registrar.CheckAndRegister(kExe, &registry, kAskKey);
    // Stops the test here if the value is missing, since the next line reads through the pointer.
    ASSERT_NE(registry.Get(Hive::CurrentUser, kAskKey, "AskToRegister"), nullptr);
    EXPECT_EQ(registry.Get(Hive::CurrentUser, kAskKey, "AskToRegister")->data, QByteArray(1, '\0'));
    ScriptedPrompt silent({});
    registrar.SetPrompt(&silent);
    // Still 1 and not 0: the extension was never registered, the check has only stopped asking.
    EXPECT_EQ(registrar.CheckAndRegister(kExe, &registry, kAskKey), 1);
    EXPECT_TRUE(silent.questions.isEmpty());
}

// With an empty registry the check has both the extension and the ProgID to write. The
// notification comes after those writes, so seeing it once shows that a failed write does not end
// the run early.
TEST(FileTypeRegistrar, FailedWritesAreReportedAndTheRestStillRuns) {
    RegistryAssociationStore registry;
    registry.FailWrites(true);
    FileTypeRegistrar registrar(registry, kVqxProgId, kVqxExtension, kVqxDescription, false);
    EXPECT_EQ(registrar.CheckAndRegister(kExe), -1);
    EXPECT_FALSE(registrar.LastError().isEmpty());
    EXPECT_EQ(registry.Notifications(), 1);
}

// The rows show the text being trimmed from its ends and not parsed: the closing "%1" or %1 goes
// first, then one outer pair of quotes. Thus "a b" "c" "%1" becomes "a b" "c" and then a b" "c
// with the inner quotes kept. A command without the placeholder yields an empty string.
TEST(FileTypeRegistrar, ProgramOfCommand) {
    const struct {
        QString command, program;
    } rows[] = {
        {"\"C:\\V\\VistranaViewer.exe\" \"%1\"", "C:\\V\\VistranaViewer.exe"},
        {"\"C:\\Program Files\\V\\VistranaViewer.exe\" \"%1\"", "C:\\Program Files\\V\\VistranaViewer.exe"},
        {"C:\\V\\VistranaViewer.exe %1", "C:\\V\\VistranaViewer.exe"},
        {"C:\\V\\VistranaViewer.exe", ""},
        {"", ""},
        {"\"a b\" \"c\" \"%1\"", "a b\" \"c"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FileTypeRegistrar::ProgramOfCommand(row.command), row.program) << row.command.toStdString();
}

// A file and a number are joined as file,-number, so 146 gives ",-146", while SetDefaultIconText
// takes the text as it stands. A registrar made from a store alone starts with empty fields and a
// false scope.
TEST(FileTypeRegistrar, IconTextAndFields) {
    RegistryAssociationStore registry;
    FileTypeRegistrar registrar(registry, kVqxProgId, kVqxExtension, kVqxDescription, false);
    EXPECT_EQ(registrar.SetDefaultIcon("C:\\V\\VistranaViewer.exe", 146), "C:\\V\\VistranaViewer.exe,-146");
    EXPECT_EQ(registrar.SetDefaultIconText("x.ico"), "x.ico");
    FileTypeRegistrar empty(registry);
    EXPECT_TRUE(empty.ProgId().isEmpty() && empty.Extension().isEmpty() && empty.Icon().isEmpty());
    EXPECT_FALSE(empty.Scope());
}

} // namespace
