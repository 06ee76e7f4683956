// The four export dialogs as the main dialog runs them: defaults from the settings, the codec
// list from the AVI writer's enumeration, every refusal of OK with its message and focus, the
// overwrite question, the folder browser (answered through its hook) and what OK writes back.
#include "export/avi_encoder.h"
#include "export/export_paths.h"
#include "settings/registry_setting.h"
#include "settings/settings_store.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/export_avi_dlg.h"
#include "viewer/export/export_frames_dlg.h"
#include "viewer/export/export_print_dlg.h"
#include "viewer/export/export_prompts.h"

#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tests/viewer/dialogs/modal_driver.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The fixture lets dialog code run unattended: messages, questions and folder browsing go through
// hooks that record what was asked and answer at once from answerYes and browseTo. A real message
// box would block the test. Each test gets its own temporary folder and in-memory settings, so
// nothing saved in one test reaches the next.
class ExportDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        // The application object makes its store the application's store; the dialogs use it.
        SetApplicationSettingsStore(store);
        SetMessageHook([this](QWidget*, const QString& text, MessageIcon) { messages.push_back(text); });
        // The hooks read answerYes and browseTo when they are called, not when they are installed,
        // so a test can change the answer between two clicks.
        SetQuestionHook([this](QWidget*, const QString& text) {
            questions.push_back(text);
            return answerYes;
        });
        SetFolderBrowserHook([this](QWidget*, const QString& caption) -> std::optional<QString> {
            browserCaptions.push_back(caption);
            return browseTo;
        });
    }
    // The hooks capture this fixture, so they have to be gone before it is destroyed. The same
    // goes for the settings store, which is a member of the fixture.
    void TearDown() override {
        SetMessageHook({});
        SetQuestionHook({});
        SetFolderBrowserHook({});
        // A step still queued means that an expected dialog never appeared, and that the checks
        // inside the step never ran.
        EXPECT_EQ(driver.PendingSteps(), 0u);
        SetApplicationSettingsStore(nullptr);
    }
    QString Folder(const std::string& name) { return QString::fromStdString(dir.file(name)); }

    QApplication& qtApp = TestApplication(); // before the driver's timer
    testsupport::TempDir dir;
    MemorySettingsStore settings;
    MemorySettingsStore* store = &settings;
    ModalDriver driver;
    QStringList messages, questions, browserCaptions;
    bool answerYes = true;
    std::optional<QString> browseTo;
};

// A shown AVI dialog whose folder was picked through the browser, as a user must (the folder
// field is disabled until then).
void PickFolder(CExportAVIDlg& dialog, std::optional<QString>& browseTo, const QString& folder) {
    // The answer has to be in place before the click, because the hook reads it while the click is
    // being handled.
    browseTo = folder;
    QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
}

// exec() blocks, so both driver steps are queued before it. The first acts on the AVI dialog and
// opens the setup dialog, the second acts on the setup dialog nested inside. Export is then
// clicked, which ends exec(), and the rest of the test looks at the results.
TEST_F(ExportDialogs, AviDialogRunsModallyWithSettingsCodecsAndWritesItsChoice) {
    CAVIEncoder encoder;
    const int count = encoder.EnumCodecs();
    ASSERT_GE(count, 3) << "the compressor list of this build";
    // The third compressor is saved rather than the first, so a dialog that ignored the setting
    // and fell back to the writer's first entry would fail the preselection check.
    const uint32_t third = encoder.GetCodecFourcc(2);
    // This folder does not exist yet; the check after exec() shows that OK creates it.
    WriteRegistrySetting(kSettingAviExportPath, SETTING_TEXT, Folder("saved"), 0, 0);
    WriteRegistrySetting(kSettingExportCodec, SETTING_NUMBER, {}, third, 0);

    CExportAVIDlg dialog;
    // The map is sorted by description, so its order can differ from the enumeration order. The
    // combo box is compared with the map order further down.
    for (int i = 0; i < count; ++i)
        dialog.setup.compressorMap[QString::fromStdWString(encoder.GetCodecDescription(i))] = encoder.GetCodecFourcc(i);
    // These two only receive the number and flag outputs, which carry nothing for a text setting.
    uint32_t n = 0;
    uint8_t f = 0;
    ReadRegistrySetting(kSettingAviExportPath, SETTING_TEXT, dialog.folder, n, f);
    const std::string wav = dir.file("camera.wav");
    std::ofstream(wav) << "RIFF";
    dialog.SetAudioFilePath(QString::fromStdString(wav).toStdWString());

    QStringList comboItems;
    QString selectedCodec;
    driver.Then([&](QWidget* modal) {
        auto* d = qobject_cast<CExportAVIDlg*>(modal);
        ASSERT_EQ(d, &dialog);
        EXPECT_EQ(d->windowTitle(), "Export to AVI File");
        EXPECT_EQ(d->FolderEdit()->text(), Folder("saved"));
        EXPECT_EQ(QApplication::focusWidget(), d->FileNameEdit()) << "a preset folder sends the focus to the name";
        EXPECT_EQ(d->PreambleEdit()->text(), "Tavix Vistrana Video Export");
        EXPECT_TRUE(d->AudioBox()->isVisible());
        EXPECT_EQ(d->AudioLabel()->text(), "Export Recorded Audio");
        QTest::mouseClick(d->AudioBox(), Qt::LeftButton);
        // No folder is picked here: the folder read from the settings is already in the field, so
        // a file name is enough for Export to succeed.
        QTest::keyClicks(d->FileNameEdit(), "clip");
        // The setup dialog opens from a fresh event, as a click on the button does.
        QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->SetupButton(), Qt::LeftButton); });
    });
    driver.Then([&](QWidget* modal) {
        auto* setup = qobject_cast<CExportAVISetupDlg*>(modal);
        ASSERT_NE(setup, nullptr);
        for (int i = 0; i < setup->CompressorCombo()->count(); ++i)
            comboItems << setup->CompressorCombo()->itemText(i);
        selectedCodec = setup->CompressorCombo()->currentText();
        EXPECT_EQ(setup->QualityCombo()->currentText(), "High");
        // Index 1 comes back as qualityNumber 6600 after OK, while "High", the initial choice,
        // stands for 10000.
        setup->QualityCombo()->setCurrentIndex(1); // "Medium"
        QTest::mouseClick(setup->TimeStampBox(), Qt::LeftButton);
        QTest::mouseClick(setup->OkButton(), Qt::LeftButton);
        // The click is posted so that it runs once the setup dialog's own loop has ended and the
        // AVI dialog is the active modal one again. Clicked directly here, Export would fire while
        // the setup dialog's exec() was still on the stack.
        QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton); });
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);

    QStringList expected;
    for (const auto& [name, code] : dialog.setup.compressorMap)
        expected << name;
    EXPECT_EQ(comboItems, expected) << "every enumerated compressor, in map order";
    // The combo box text is translated back into a code through the map, so this checks the entry
    // the user saw and not merely its position.
    EXPECT_EQ(dialog.setup.compressorMap.at(selectedCodec), third) << "the saved codec is preselected";
    EXPECT_TRUE(dialog.GetExportAudio());
    EXPECT_EQ(dialog.fileName, "clip");
    EXPECT_EQ(dialog.setup.handlerCode, third);
    EXPECT_EQ(dialog.setup.qualityNumber, 6600);
    // The time stamp box starts checked, so the single click in the setup turned it off. The
    // camera name box was not touched and keeps its default.
    EXPECT_FALSE(dialog.setup.timeStamp);
    EXPECT_TRUE(dialog.setup.cameraName);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("saved"))) << "a missing folder is created";
    QString text;
    uint32_t code = 0;
    ReadRegistrySetting(kSettingAviExportPath, SETTING_TEXT, text, n, f);
    // The folder text is passed in again here and compared only afterwards, so the test also
    // relies on a number read leaving the text output alone.
    ReadRegistrySetting(kSettingExportCodec, SETTING_NUMBER, text, code, f);
    EXPECT_EQ(text, Folder("saved"));
    EXPECT_EQ(code, third);
    EXPECT_TRUE(messages.empty());
}

// This test and several below call OnInitDialog() and show() instead of exec(). Nothing blocks
// then, the clicks are handled synchronously, and result() can be read on the next line.
TEST_F(ExportDialogs, AviSetupNeverOpenedKeepsTheShownCodecHighAndEveryInclude) {
    CExportAVIDlg dialog;
    // With no codec in the settings, the export is expected to take code 11, that of "A", the
    // first entry in map order.
    dialog.setup.compressorMap = {{"A", 11}, {"B", 22}};
    dialog.OnInitDialog();
    dialog.show();
    PickFolder(dialog, browseTo, QString::fromStdString(dir.path()));
    EXPECT_EQ(browserCaptions, QStringList{"Please select the folder to export to: "});
    EXPECT_TRUE(dialog.FolderEdit()->isEnabled());
    QTest::keyClicks(dialog.FileNameEdit(), "x");
    QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.setup.handlerCode, 11u) << "the compressor the setup would show";
    EXPECT_EQ(dialog.setup.qualityNumber, 10000);
    EXPECT_TRUE(dialog.setup.timeStamp && dialog.setup.cameraName && dialog.setup.alwaysPrependPreamble);
    EXPECT_FALSE(dialog.GetExportAudio());
    EXPECT_FALSE(dialog.IsAudioAvailable()) << "no audio file path given";
    EXPECT_FALSE(dialog.AudioBox()->isVisible());
    EXPECT_EQ(dialog.AudioLabel()->text(), "No Audio associated with this Database!");
    EXPECT_EQ(dialog.AudioLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// Each case spoils one input and expects exactly one message. Every round builds a new dialog, so
// no text or focus carries over from the round before.
TEST_F(ExportDialogs, AviOkRefusesWithTheMessageAndFocus) {
    const QString ok = QString::fromStdString(dir.path());
    std::filesystem::create_directories(dir.file("file-not-folder"));
    // A plain file stands where a parent folder would be needed, so "blocker/sub" cannot be
    // created although its characters are valid.
    std::ofstream(dir.file("blocker")) << "x";
    const QString longPart(256, 'd');
    struct Case {
        QString folder, name, message;
        // This tells which field has the focus after the refusal. The folder that is too long is
        // the odd one: its message is about the directory, yet the focus goes to the file name.
        bool focusOnFolder;
    };
    std::vector<Case> cases = {
        {ok + "/" + longPart, "clip", "The directory name you entered is too long.  Please enter a shorter one.", false},
        {ok, QString(252, 'n'), "The filename you entered is too long.  Please enter a shorter one.", false},
        // 3 two-byte letters make a name of 238 UTF-8 bytes: too long with the sound's temporary names.
        {ok, QString(232, 'n') + QString::fromUtf8("\u00e9\u00e9\u00e9"),
         "The filename you entered is too long.  Please enter a shorter one.", false},
        {Folder("blocker") + "/sub", "clip", "The path you entered does not exist.", true},
        {ok + "/a*b", "clip", "The directory name you entered contains characters that are not valid.", true},
        {":x", "clip", "The directory name you entered contains characters that are not valid.", true},
        {ok + "/in:side", "clip", "The directory name you entered contains characters that are not valid.", true},
        {ok + "/back\\slash", "clip", "The directory name you entered contains characters that are not valid.", true},
        {QString(), "clip", "You must enter a path to the file.", true},
        {ok, QString(), "You must enter a filename.", false},
    };
    // Each of these nine characters sits alone between two valid letters, so a rule that lost one
    // of them would fail in its own case.
    for (QString bad : {"a:b", "a\\b", "a/b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"})
        cases.push_back({ok, bad, "The filename you entered contains characters that are not valid.", false});
    for (const Case& c : cases) {
        // The trace shows only the start of the name and the end of the folder, since some cases
        // are hundreds of characters long.
        SCOPED_TRACE(c.name.left(20).toStdString() + " in " + c.folder.right(20).toStdString());
        messages.clear();
        CExportAVIDlg dialog;
        // The folder is set before OnInitDialog(), which fills the field from it.
        dialog.folder = c.folder;
        dialog.OnInitDialog();
        dialog.show();
        // Without a browse the folder field is still disabled, and a disabled widget cannot take
        // the focus that some cases expect there.
        dialog.FolderEdit()->setEnabled(true);
        dialog.FileNameEdit()->setText(c.name);
        // Qt reports a focus widget only for the active window, so the dialog is made active
        // before the refusal moves the focus.
        QApplication::setActiveWindow(&dialog);
        QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        // The size is asserted before messages[0] is read. It also shows that checking stops at
        // the first refusal instead of reporting several.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_EQ(QApplication::focusWidget(), c.focusOnFolder ? static_cast<QWidget*>(dialog.FolderEdit())
                                                               : static_cast<QWidget*>(dialog.FileNameEdit()));
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(store->Values().count(kSettingAviExportPath)) << "a refused OK writes nothing";
}

TEST_F(ExportDialogs, AviExistingFileAsksBeforeOverwriting) {
    std::ofstream(dir.file("clip.avi")) << "old";
    // The refusal comes first. Each answer gets a new dialog, because a visible or already
    // accepted one would blur the result.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        questions.clear();
        answerYes = yes;
        CExportAVIDlg dialog;
        dialog.folder = QString::fromStdString(dir.path());
        dialog.fileName = "clip";
        dialog.OnInitDialog();
        dialog.show();
        QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0], "The filename you entered already exists.\nOverwrite file?");
        EXPECT_EQ(dialog.isVisible(), !yes);
        // Rejected is also the value a QDialog starts with, so after "no" it means that nothing
        // was decided; the visibility check above shows that the dialog is still open.
        EXPECT_EQ(dialog.result(), yes ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(testsupport::ReadFile(dir.file("clip.avi")).size(), 3u) << "the dialog itself touches no file";
    }
}

// The validator returns 0 for an accepted folder, -1 for an empty one and -2 for a forbidden
// character. Accepting has a side effect: the folder is created, here with both missing levels in
// one call.
TEST_F(ExportDialogs, FolderRulesCreateMissingParentsAndCheckCharacters) {
    const QString deep = Folder("one/two");
    EXPECT_EQ(ValidateFolderPath(deep), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("one/two")));
    EXPECT_EQ(ValidateFolderPath(QString()), -1);
    // The backslash is refused too, even though these paths are separated by '/'.
    for (const char* bad : {"*", "?", "\"", "<", ">", "|", "\\"})
        EXPECT_EQ(ValidateFolderPath(Folder("x") + bad), -2) << bad;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << "a refused folder is not created";
}

// The constructor argument says whether a time span is available. Both rounds send the same
// clicks, so the different outcomes come from that argument alone.
TEST_F(ExportDialogs, FramesDialogOffersTheSpanOnlyWithBothMarkersAndChecksTheFolder) {
    for (bool span : {false, true}) {
        SCOPED_TRACE(span);
        CExportFramesDlg dialog(span);
        driver.Then([&](QWidget* modal) {
            auto* d = qobject_cast<CExportFramesDlg*>(modal);
            ASSERT_EQ(d, &dialog);
            EXPECT_EQ(d->windowTitle(), "Export Still Frames");
            EXPECT_TRUE(d->SingleFrameRadio()->isChecked());
            EXPECT_EQ(d->FullTimespanRadio()->isEnabled(), span);
            QTest::mouseClick(d->FullTimespanRadio(), Qt::LeftButton);
            // This first Export is meant to fail: without a folder the dialog shows its message
            // and stays open, which lets the same step go on to browse and open the setup.
            QTest::mouseClick(d->ExportButton(), Qt::LeftButton);
            EXPECT_EQ(messages, QStringList{"You must enter a path to the file."}) << "no folder yet";
            browseTo = Folder(span ? "stills-span" : "stills");
            QTest::mouseClick(d->BrowseButton(), Qt::LeftButton);
            QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->SetupButton(), Qt::LeftButton); });
        });
        driver.Then([&](QWidget* modal) {
            auto* setup = qobject_cast<CExportFramesSetupDlg*>(modal);
            ASSERT_NE(setup, nullptr);
            EXPECT_EQ(setup->windowTitle(), "Image Export Setup");
            EXPECT_EQ(setup->QualityCombo()->currentText(), "Original");
            // Index 2 comes back as qualityNumber 3300.
            setup->QualityCombo()->setCurrentIndex(2);
            QTest::mouseClick(setup->CameraNameBox(), Qt::LeftButton);
            QTest::mouseClick(setup->OkButton(), Qt::LeftButton);
            QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton); });
        });
        // The step inside exec() compares the whole message list, so the message of the previous
        // round has to be dropped first.
        messages.clear();
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.IsFullTimespan(), span) << "a disabled radio button takes no click";
        EXPECT_EQ(dialog.IsSingleFrame(), !span);
        EXPECT_EQ(dialog.qualityNumber, 3300);
        EXPECT_TRUE(dialog.setup.timeStamp);
        EXPECT_FALSE(dialog.setup.cameraName);
        EXPECT_FALSE(store->Values().count(kSettingAviExportPath)) << "the stills folder is not saved";
    }
}

TEST_F(ExportDialogs, FramesFolderLengthLeavesRoomForTheTimeNames) {
    // A folder text of exactly the longest accepted length, and one byte more.
    // Inside the test's own folder: the accepted one is created.
    QString base = QString::fromStdString(dir.path()) + '/';
    // A slash goes in whenever the length reaches a multiple of 200, which keeps each added part
    // at 199 characters. The path is then refused for its total length and not for one overlong
    // part.
    auto make = [&](int bytes) {
        QString folder = base;
        while (folder.toUtf8().size() < bytes)
            folder += (folder.size() % 200 == 0) ? QChar('/') : QChar('a');
        return folder.left(bytes);
    };
    // The two lengths sit on either side of the limit, so a check that is off by one in either
    // direction fails one of them.
    const QString fits = make(kMaxFolderBytes), over = make(kMaxFolderBytes + 1);
    for (const auto& [folder, accepted] : {std::pair{fits, true}, std::pair{over, false}}) {
        messages.clear();
        CExportFramesDlg dialog(false);
        dialog.folder = folder;
        dialog.OnInitDialog();
        dialog.show();
        QTest::mouseClick(dialog.ExportButton(), Qt::LeftButton);
        if (accepted) {
            // Only the length message is ruled out here. Creating so long a path may still fail
            // for reasons of the file system, and that is not what this test measures.
            EXPECT_TRUE(messages.empty() || messages[0] != "The directory name you entered is too long.  Please enter a shorter one.");
        } else {
            EXPECT_EQ(messages, QStringList{"The directory name you entered is too long.  Please enter a shorter one."});
        }
    }
}

// Every label of the export dialogs shows its whole text: as wide as its text in its own font,
// and no control stacked above it covers any of it.
TEST_F(ExportDialogs, LabelsShowTheirWholeText) {
    // The dialogs are built but never initialised or shown, so the labels are measured as the
    // constructors lay them out.
    CExportAVIDlg avi;
    CExportFramesDlg frames(true);
    CExportPrintDlg print;
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{&avi, &avi.setup, &frames, &frames.setup, &print}) {
        // Only direct children are taken, because the geometries compared below have to share one
        // parent's coordinates.
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        // Without this a dialog with no labels would pass by checking nothing.
        ASSERT_FALSE(labels.isEmpty()) << dialog->windowTitle().toStdString();
        const QObjectList siblings = dialog->children();
        for (QLabel* label : labels) {
            const QString text = label->text();
            SCOPED_TRACE(dialog->windowTitle().toStdString() + ": \"" + text.toStdString() + "\"");
            const int needed = label->fontMetrics().horizontalAdvance(text);
            EXPECT_GE(label->contentsRect().width(), needed);
            EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height());
            // This is the area the text takes up, not the whole label. If a label is 200 pixels
            // wide and its text needs 80, a control may overlap the empty 120.
            const QRect inked(label->geometry().topLeft(), QSize(needed, label->fontMetrics().height()));
            // Qt keeps child widgets in stacking order, later ones on top, so only the siblings
            // after the label can cover it.
            for (qsizetype i = siblings.indexOf(label) + 1; i < siblings.size(); ++i) {
                auto* above = qobject_cast<QWidget*>(siblings[i]);
                // isHidden() is used because isVisible() is false for every child of a window that
                // was never shown, which would skip all controls. Group boxes are exempt, as they
                // are meant to surround labels.
                if (above != nullptr && !above->isHidden() && !above->inherits("CGroupBox")) {
                    EXPECT_FALSE(above->geometry().intersects(inked))
                        << "covered by " << above->metaObject()->className() << " "
                        << above->objectName().toStdString();
                }
            }
        }
    }
}

// The setup dialog's list opens on the compressor that the export will use: the saved one, or
// without a saved one the writer's first; an export whose setup was never opened uses the same.
TEST_F(ExportDialogs, TheCompressorListShowsTheCompressorThatWillBeUsed) {
    CAVIEncoder encoder;
    const int count = encoder.EnumCodecs();
    ASSERT_GE(count, 3);
    std::map<QString, uint32_t> map;
    for (int i = 0; i < count; ++i)
        map[QString::fromStdWString(encoder.GetCodecDescription(i))] = encoder.GetCodecFourcc(i);
    // If the map began with the writer's first codec, taking the first list entry and taking the
    // writer's first would look the same, and the unsaved round would prove nothing.
    ASSERT_NE(map.begin()->second, encoder.GetCodecFourcc(0)) << "the list's order is not the writer's";
    // The unsaved round has to come first, since a codec once written stays in the store for the
    // rest of the test.
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved third compressor" : "nothing saved");
        const uint32_t expected = saved ? encoder.GetCodecFourcc(2) : encoder.GetCodecFourcc(0);
        if (saved)
            WriteRegistrySetting(kSettingExportCodec, SETTING_NUMBER, {}, expected, 0);
        CExportAVIDlg opened;
        opened.setup.compressorMap = map;
        // The setup dialog is initialised directly, without opening it from its parent, to see
        // which entry it would show.
        opened.setup.OnInitDialog();
        EXPECT_EQ(map.at(opened.setup.CompressorCombo()->currentText()), expected);

        // The second dialog never initialises its setup through the button, so its handlerCode has
        // to come from the export dialog's own OK.
        CExportAVIDlg unopened;
        unopened.setup.compressorMap = map;
        unopened.OnInitDialog();
        unopened.show();
        PickFolder(unopened, browseTo, QString::fromStdString(dir.path()));
        QTest::keyClicks(unopened.FileNameEdit(), saved ? "b" : "a");
        QTest::mouseClick(unopened.ExportButton(), Qt::LeftButton);
        ASSERT_EQ(unopened.result(), QDialog::Accepted);
        EXPECT_EQ(unopened.setup.handlerCode, expected);
    }
}

} // namespace
