// The settings: what survives a restart of the dialog (window placement, maximized and off-screen
// placements, the two options).
#include "tests/viewer/main_dialog_fixture.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "viewer/resource.h"
#include "viewer/viewer_options.h"

namespace viewertest {
namespace {

using PlacementTest = MainDialogTest;

// Reads through its own QSettings, so it sees what the file holds, not what the dialog has in
// memory. A missing key gives an invalid QVariant, which toInt() turns into 0 and toByteArray()
// into an empty array.
QVariant Stored(const QString& path, const char* name) {
    return QSettings(path, QSettings::IniFormat).value(name);
}

TEST_F(PlacementTest, AFirstRunWritesAllSevenValuesAndTheyComeBack) {
    Start();
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_QUALITY_HIGH)->isChecked());
    EXPECT_EQ(dlg->Tiles().size(), 1u); // the empty tile
    const QRect first(dlg->pos(), dlg->size());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // Pending values have to reach the file before Stored opens it.
    app->Settings().Flush();
    EXPECT_EQ(Stored(settingsPath, "Last Pos X").toInt(), first.x());
    EXPECT_EQ(Stored(settingsPath, "Last Size X").toInt(), first.width());
    EXPECT_EQ(Stored(settingsPath, "Last Size Y").toInt(), first.height());
    EXPECT_EQ(Stored(settingsPath, "Video quality").toInt(), 2);
    // The two flags are stored as a single byte. One zero byte differs from the empty array a
    // missing key would give, so this also proves the value was written.
    EXPECT_EQ(Stored(settingsPath, "Maximized").toByteArray(), QByteArray(1, '\0'));
    EXPECT_EQ(Stored(settingsPath, "Scale to viewport size").toByteArray(), QByteArray(1, '\0'));
    // Checked for presence only; toInt() alone could not tell a missing value from a stored 0.
    EXPECT_TRUE(Stored(settingsPath, "Last Pos Y").isValid());

    // Second run: moved, sized, options changed through the menu.
    MakeApp();
    Start();
    dlg->move(30, 40);
    dlg->resize(640, 480);
    dlg->MenuAction(ID_OPTIONS_QUALITY_LOW)->trigger();
    dlg->MenuAction(ID_OPTIONS_SCALE_TO_VIEWPORT)->trigger();
    EXPECT_TRUE(GetViewerOptions().scaleToViewport);
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_SCALE_TO_VIEWPORT)->isChecked());
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_QUALITY_LOW)->isChecked());
    EXPECT_FALSE(dlg->MenuAction(ID_OPTIONS_QUALITY_HIGH)->isChecked());
    dlg->OnCommand(ID_FILE_EXIT);
    EXPECT_FALSE(dlg->isVisible());

    // Third run: everything as it was left.
    GetViewerOptions() = ViewerOptions{};
    MakeApp();
    Start();
    EXPECT_EQ(dlg->pos(), QPoint(30, 40));
    EXPECT_EQ(dlg->size(), QSize(640, 480));
    // The shared options were reset to their defaults before this run, so these two values can
    // only come from the settings, not from the second run's memory.
    EXPECT_TRUE(GetViewerOptions().scaleToViewport);
    EXPECT_EQ(GetViewerOptions().videoQuality, 0);
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_QUALITY_LOW)->isChecked());
    EXPECT_FALSE(dlg->MenuAction(ID_OPTIONS_QUALITY_HIGH)->isChecked());
    EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_SCALE_TO_VIEWPORT)->isChecked());
    dlg->OnCancel();
    // The options outlive the dialog; resetting them keeps low quality and scaling from leaking
    // into later tests in this process.
    GetViewerOptions() = ViewerOptions{};
}

TEST_F(PlacementTest, MaximizedComesBackMaximizedAndKeepsTheNormalPlacement) {
    Start();
    dlg->move(20, 30);
    dlg->resize(600, 450);
    dlg->showMaximized();
    // The window system may maximize with a delay, so events are processed until the state
    // arrives, for at most 60 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->isMaximized(); }, 60000));
    dlg->OnCancel();
    app->Settings().Flush();
    EXPECT_EQ(Stored(settingsPath, "Maximized").toByteArray(), QByteArray(1, '\1'));
    // These are the numbers set before maximizing, not those of the maximized window.
    EXPECT_EQ(Stored(settingsPath, "Last Pos X").toInt(), 20);
    EXPECT_EQ(Stored(settingsPath, "Last Size Y").toInt(), 450);

    // Up maximized from the settings and closed at once: the normal placement stays.
    MakeApp();
    Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->isMaximized(); }, 60000));
    // Nothing moves the window in this run, so the placement saved on closing has to come from
    // this rectangle.
    EXPECT_EQ(dlg->RestoreRect(), QRect(20, 30, 600, 450));
    dlg->OnCancel();
    app->Settings().Flush();
    EXPECT_EQ(Stored(settingsPath, "Maximized").toByteArray(), QByteArray(1, '\1'));
    EXPECT_EQ(Stored(settingsPath, "Last Pos Y").toInt(), 30);
    EXPECT_EQ(Stored(settingsPath, "Last Size X").toInt(), 600);

    // Restored by the user before closing: the normal placement is saved, not maximized.
    MakeApp();
    Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->isMaximized(); }, 60000));
    dlg->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->isMaximized(); }, 60000));
    dlg->setGeometry(QRect(QPoint(50, 60), dlg->size()));
    dlg->OnCancel();
    app->Settings().Flush();
    EXPECT_EQ(Stored(settingsPath, "Maximized").toByteArray(), QByteArray(1, '\0'));
    // Compared with pos() rather than 50: setGeometry places the area inside the window frame,
    // while pos() includes the frame.
    EXPECT_EQ(Stored(settingsPath, "Last Pos X").toInt(), dlg->pos().x());
}

TEST_F(PlacementTest, PlacementsOffEveryScreenOrTooSmallAreMended) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* what;
        int x, y, w, h;
        QRect expected;
    };
    // A placement touching no screen falls back to 500 x 400 at the origin. The third case still
    // reaches x = -300 + 600 = 300 and y = -100 + 400 = 300, so it is kept. A small size is raised
    // to 400 x 350 without moving the window.
    const Case cases[] = {
        {"far right", screen.right() + 100, 50, 600, 400, QRect(0, 0, 500, 400)},
        {"far above", 10, -5000, 600, 400, QRect(0, 0, 500, 400)},
        {"partly on screen", -300, -100, 600, 400, QRect(-300, -100, 600, 400)},
        {"too small", 10, 20, 100, 50, QRect(10, 20, 400, 350)},
    };
    for (const Case& c : cases) {
        MakeApp();
        // The values must be written before Start, which brings the dialog up from them. Negative
        // coordinates travel as unsigned: -300 is stored as 4294966996 and has to come back as
        // -300.
        app->WriteRegistrySetting("Last Pos X", SETTING_NUMBER, {}, static_cast<uint32_t>(c.x), 0);
        app->WriteRegistrySetting("Last Pos Y", SETTING_NUMBER, {}, static_cast<uint32_t>(c.y), 0);
        app->WriteRegistrySetting("Last Size X", SETTING_NUMBER, {}, static_cast<uint32_t>(c.w), 0);
        app->WriteRegistrySetting("Last Size Y", SETTING_NUMBER, {}, static_cast<uint32_t>(c.h), 0);
        // 5 is no valid quality: the menu must show high, and closing must replace it with 2.
        app->WriteRegistrySetting("Video quality", SETTING_NUMBER, {}, 5, 0);
        Start();
        EXPECT_EQ(QRect(dlg->pos(), dlg->size()), c.expected) << c.what;
        EXPECT_TRUE(dlg->MenuAction(ID_OPTIONS_QUALITY_HIGH)->isChecked()) << c.what;
        dlg->OnCancel();
        app->Settings().Flush();
        EXPECT_EQ(Stored(settingsPath, "Video quality").toInt(), 2) << c.what;
    }
}

} // namespace
} // namespace viewertest
