// The main dialog's commands as the user gives them: keys (while pictures are still decoding,
// each press as soon as the previous picture shows), menu items, and grayed items ignoring theirs.
#include "tests/viewer/main_dialog_fixture.h"
#include "tests/viewer/dialogs/modal_driver.h"

#include <QAction>
#include <QSignalSpy>
#include <QTimer>

#include "viewer/bitmap_button.h"
#include "viewer/resource.h"

namespace viewertest {
namespace {

class CommandsTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        Start();
        // One tall tile: its picture lies below the title bar.
        SetClientSize(500, 700);
    }
    CTimeLineRenderer& Timeline() { return *Tile(0).GetTimeLineRenderer(); }
};

TEST_F(CommandsTest, StepAndJumpKeysMoveThePictureAndArmTheResync) {
    // Two sequences: pictures 0-19, a 5 s gap, pictures 20-29.
    make_export::CameraOptions cam = Camera(3);
    cam.gapsMs = {5000};
    Open({cam});
    ASSERT_TRUE(WaitShown(0, 0));
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        int64_t frame;
    };
    const Press presses[] = {
        {Qt::Key_Right, Qt::NoModifier, 1},
        {Qt::Key_Right, Qt::NoModifier, 2},
        {Qt::Key_Left, Qt::NoModifier, 1},
        {Qt::Key_Right, Qt::AltModifier, 20},                       // next sequence
        {Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, 29}, // end
        {Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, 0},   // beginning
        {Qt::Key_Right, Qt::NoModifier, 1},
        {Qt::Key_Left, Qt::AltModifier, 0}, // previous sequence: the start of the first
    };
    for (const Press& p : presses) {
        Key(p.key, p.modifiers);
        EXPECT_TRUE(dlg->Timers().IsRunning(TIMER_RESYNC_TILES)) << p.key << " " << p.modifiers;
        EXPECT_TRUE(WaitShown(0, p.frame))
            << p.key << " " << p.modifiers << ": shows " << ShownFrame(Tile(0));
    }
}

// The second group's payload lies past the end of the .bin: Right on the first group's last
// picture shows the third group's first at once, and Left from there the first group's last.
TEST_F(CommandsTest, StepKeysPassOverADamagedGroup) {
    make_export::DamageOptions damage;
    damage.entriesPastPayload = {1};
    Open({Camera(4)}, false, damage);
    ASSERT_TRUE(WaitShown(0, 0));
    std::vector<int64_t> expected;
    for (int64_t n = 1; n <= 9; ++n)
        expected.push_back(n);
    for (int64_t n = 20; n <= 22; ++n)
        expected.push_back(n);
    for (int64_t n = 21; n >= 20; --n)
        expected.push_back(n);
    for (int64_t n = 9; n >= 7; --n)
        expected.push_back(n);
    int64_t previous = 0;
    for (const int64_t n : expected) {
        Key(n > previous ? Qt::Key_Right : Qt::Key_Left);
        EXPECT_TRUE(WaitShown(0, n)) << "from " << previous << ": shows " << ShownFrame(Tile(0));
        previous = n;
    }
}

TEST_F(CommandsTest, PlayZoomAndMarkerKeysReachTheTimeline) {
    Open({Camera(3)});
    ASSERT_TRUE(WaitShown(0, 0));
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        int direction, zoom;
    };
    const Press presses[] = {
        {Qt::Key_Right, Qt::ControlModifier, +1, 2}, // play
        {Qt::Key_Left, Qt::ControlModifier, -1, 2},  // reverse
        {Qt::Key_Plus, Qt::NoModifier, -1, 1},       // zoom in
        {Qt::Key_Equal, Qt::NoModifier, -1, 0},
        {Qt::Key_Plus, Qt::ShiftModifier, -1, 0}, // at the shortest span already
        {Qt::Key_Minus, Qt::NoModifier, -1, 1},   // zoom out
        {Qt::Key_Minus, Qt::KeypadModifier, -1, 2},
        {Qt::Key_Right, Qt::NoModifier, 0, 2}, // a step stops the play
    };
    for (const Press& p : presses) {
        Key(p.key, p.modifiers);
        EXPECT_EQ(Timeline().GetDirection(), p.direction) << p.key << " " << p.modifiers;
        EXPECT_EQ(Timeline().GetZoomIndex(), p.zoom) << p.key << " " << p.modifiers;
    }

    // Markers: "[" takes the current time as the start, "]" as the stop.
    const CTimestamp atStart = Timeline().GetCurrentTime();
    Key(Qt::Key_BracketLeft);
    EXPECT_EQ(Timeline().GetMarkerStart(), atStart);
    EXPECT_EQ(Timeline().GetMarkerStop(), CTimestamp());
    Key(Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Timeline().GetCurrentTime() != atStart; }, 60000));
    Key(Qt::Key_BracketRight);
    EXPECT_EQ(Timeline().GetMarkerStop(), Timeline().GetCurrentTime());
}

TEST_F(CommandsTest, MarkersNeedAnOpenExport) {
    // The empty tile of the start-up: no export is open.
    ASSERT_EQ(dlg->Tiles().size(), 1u);
    EXPECT_FALSE(dlg->DatabaseOpen());
    Key(Qt::Key_BracketLeft);
    dlg->OnCommand(IDC_MARKERSTOP);
    EXPECT_EQ(Tile(0).GetTimeLineRenderer(), nullptr);
    EXPECT_FALSE(dlg->MenuAction(ID_EXPORT_AVI)->isEnabled());
}

TEST_F(CommandsTest, GrayedItemsIgnoreTheirKeysEnabledOnesTakeThem) {
    struct Item {
        int id;
        int key;
    };
    const Item items[] = {
        {ID_EXPORT_AVI, Qt::Key_V},
        {ID_EXPORT_FRAMES, Qt::Key_F},
        {ID_EXPORT_PRINT, Qt::Key_P},
        {ID_EXPORT_PROGRESS, Qt::Key_E},
    };
    for (const Item& item : items) {
        QAction* action = dlg->MenuAction(item.id);
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(action->isEnabled()) << item.id;
        QSignalSpy triggered(action, &QAction::triggered);
        Key(item.key, Qt::ControlModifier);
        EXPECT_EQ(triggered.count(), 0) << item.id;
        // The same key reaches the item once it is enabled (the command itself is not run here:
        // the spy sees the item fire, then it is grayed again before the event loop runs).
        action->setEnabled(true);
        QObject::disconnect(action, &QAction::triggered, dlg.get(), nullptr);
        Key(item.key, Qt::ControlModifier);
        EXPECT_EQ(triggered.count(), 1) << item.id;
        action->setEnabled(false);
    }
}

TEST_F(CommandsTest, EnterAndSpaceNeitherEndTheDialogNorPressAButton) {
    std::vector<std::unique_ptr<QSignalSpy>> clicks;
    for (int id : {IDC_PREV, IDC_NEXT, IDC_PLAY, IDC_REVERSE, IDC_GOTO, IDC_DBBEGIN, IDC_ZOOMIN})
        clicks.push_back(std::make_unique<QSignalSpy>(dlg->Button(id), &QAbstractButton::clicked));
    for (auto [key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier},
                                  {Qt::Key_Enter, Qt::KeypadModifier},
                                  {Qt::Key_Return, Qt::ControlModifier},
                                  {Qt::Key_Return, Qt::ShiftModifier},
                                  {Qt::Key_Space, Qt::NoModifier}}) {
        Key(key, modifiers);
        EXPECT_TRUE(dlg->isVisible()) << key;
    }
    for (auto& spy : clicks)
        EXPECT_EQ(spy->count(), 0);
}

TEST_F(CommandsTest, TheCommandTableGoesInOrder) {
    // The Options range sits before the catch-all of the timeline buttons, so a quality command
    // reaches the options and never the timeline; ids nobody claims do nothing.
    Open({Camera(3)});
    ASSERT_NE(Tile(0).GetTimeLineRenderer(), nullptr);
    dlg->OnCommand(ID_OPTIONS_QUALITY_MEDIUM);
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_QUALITY_MEDIUM)->isChecked());
    EXPECT_FALSE(dlg->MenuAction(ID_OPTIONS_QUALITY_HIGH)->isChecked());
    // AVI File without both markers on the selected tile does nothing either.
    for (int id : {0, IDM_ABOUTBOX, ID_EXPORT_AVI, 32798, 40000}) {
        dlg->OnCommand(id);
        EXPECT_TRUE(dlg->isVisible()) << id;
        EXPECT_EQ(Timeline().GetDirection(), 0) << id;
        EXPECT_EQ(Timeline().GetZoomIndex(), 2) << id;
    }
    dlg->OnCommand(ID_OPTIONS_QUALITY_HIGH);
    // A recent-file command with no such entry does nothing; the table's first match is Exit.
    dlg->OnCommand(ID_FILE_RECENT_LAST);
    EXPECT_TRUE(dlg->isVisible());
    dlg->OnCommand(ID_FILE_EXIT);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(CommandsTest, PrintShowsTheReportOfTheSelectedTileOnceAnExportIsOpen) {
    Key(Qt::Key_P, Qt::ControlModifier); // grayed: nothing opens
    Open({Camera(3)});
    ASSERT_TRUE(dlg->MenuAction(ID_EXPORT_PRINT)->isEnabled());
    QString shown;
    ModalDriver driver; // the dialog is read and closed once it is up
    driver.Then([&](QWidget* modal) {
        shown = modal->metaObject()->className();
        static_cast<QDialog*>(modal)->reject();
    });
    Key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(driver.PendingSteps(), 0u);
    EXPECT_EQ(shown, "CExportPrintDlg");
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(CommandsTest, CtrlDigitsOnTheMainRowAndTheKeypadOpenRecentFiles) {
    Open({Camera(2)});
    const QString first = QString::fromStdString(manifest.vqx.string());
    Open({Camera(2, 500)});
    const QString second = QString::fromStdString(manifest.vqx.string());
    ASSERT_GE(dlg->RecentFiles().size(), 2u);
    ASSERT_EQ(dlg->RecentFiles()[1], first);
    // Each press opens the second entry, which then comes first: the two swap.
    struct Press {
        Qt::KeyboardModifiers modifiers;
        QString opened;
    };
    for (const Press& p :
         {Press{Qt::ControlModifier | Qt::KeypadModifier, first}, Press{Qt::ControlModifier, second}}) {
        Key(Qt::Key_2, p.modifiers);
        EXPECT_EQ(dlg->RecentFiles().front(), p.opened) << p.modifiers;
        ASSERT_EQ(dlg->Tiles().size(), 1u);
        EXPECT_TRUE(WaitShown(0, p.opened == first ? 0 : 500)) << p.modifiers;
    }
    // An entry that does not exist does nothing.
    Key(Qt::Key_9, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(dlg->RecentFiles().front(), second);
}

TEST_F(CommandsTest, PlayStartsTheSelectedCamerasSoundAndEveryOtherCommandStopsIt) {
    make_export::CameraOptions withSound = Camera(3);
    withSound.sound.enabled = true;
    Open({withSound, Camera(3, 1000)}, true);
    ASSERT_TRUE(Tile(0).HasAudio());
    ASSERT_FALSE(Tile(1).HasAudio());
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool playing;
    };
    const Press presses[] = {
        {Qt::Key_Right, Qt::ControlModifier, true}, // play
        {Qt::Key_Plus, Qt::NoModifier, false},      // zoom
        {Qt::Key_Right, Qt::ControlModifier, true},
        {Qt::Key_Left, Qt::ControlModifier, false}, // reverse has no sound
        {Qt::Key_Right, Qt::ControlModifier, true},
        {Qt::Key_Right, Qt::NoModifier, false}, // step
        {Qt::Key_Right, Qt::ControlModifier, true},
    };
    for (const Press& p : presses) {
        Key(p.key, p.modifiers);
        EXPECT_EQ(dlg->PlayingAudio() != nullptr, p.playing) << p.key << " " << p.modifiers;
    }
    // Taking hold of the strip stops it too.
    CTimeLineRenderer& strip = *Tile(0).GetTimeLineRenderer();
    QTest::mousePress(&strip, Qt::LeftButton, Qt::NoModifier, strip.rect().center());
    EXPECT_EQ(dlg->PlayingAudio(), nullptr);
    QTest::mouseRelease(&strip, Qt::LeftButton, Qt::NoModifier, strip.rect().center());

    // Playing on a camera without sound plays none.
    // Each tile is selected once its play clock has moved (the play is under way).
    const auto clockMoves = [&](int i) {
        const CTimestamp from = Tile(i).GetTimeLineRenderer()->GetCurrentTime();
        return QTest::qWaitFor([&] { return Tile(i).GetTimeLineRenderer()->GetCurrentTime() != from; }, 60000);
    };
    Key(Qt::Key_Right, Qt::ControlModifier);
    ASSERT_TRUE(clockMoves(0));
    QTest::mouseClick(&Tile(1), Qt::LeftButton, Qt::NoModifier, Tile(1).rect().center());
    ASSERT_EQ(dlg->SelectedTile(), 1);
    EXPECT_EQ(Tile(1).GetTimeLineRenderer()->GetDirection(), 1);
    EXPECT_EQ(dlg->PlayingAudio(), nullptr);
    // Selected back while it plays: the camera with sound plays on with its sound.
    ASSERT_TRUE(clockMoves(1));
    QTest::mouseClick(&Tile(0), Qt::LeftButton, Qt::NoModifier, Tile(0).rect().center());
    ASSERT_EQ(dlg->SelectedTile(), 0);
    EXPECT_NE(dlg->PlayingAudio(), nullptr);
    dlg->OnCancel();
    EXPECT_EQ(dlg->PlayingAudio(), nullptr);
}

TEST_F(CommandsTest, AStepWithNoTileSelectedStillArmsTheResyncWhichFindsNothing) {
    dlg->CloseDatabase();
    ASSERT_EQ(dlg->SelectedTile(), -1);
    Key(Qt::Key_Left);
    EXPECT_TRUE(dlg->Timers().IsRunning(TIMER_RESYNC_TILES));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->Timers().IsRunning(TIMER_RESYNC_TILES); }, 60000));
    for (int id : {IDC_PLAY, IDC_ZOOMIN, IDC_MARKERSTART, IDC_GOTO, ID_EXPORT_PRINT})
        dlg->OnCommand(id);
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
} // namespace viewertest
