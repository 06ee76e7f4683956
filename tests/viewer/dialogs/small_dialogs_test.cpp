// The go-to-time, password and about dialogs, run modally as the main dialog runs them and
// driven with keys and clicks.
#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/about_dlg.h"
#include "viewer/dialogs/goto_time_dlg.h"
#include "viewer/dialogs/password_dlg.h"

#include "tests/support/qt_app.h"
#include "tests/support/test_support.h"
#include "tests/viewer/dialogs/modal_driver.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test drives a dialog that blocks its caller. It first queues a step on the driver, then
// opens the dialog through AskGoToTime or exec, whose nested event loop lets the driver's timer
// fire. The step checks the dialog and closes it by key or click, which lets the blocked call
// return, and the test then checks the result. A step therefore has to be queued before the call
// it serves. Some checks need no event loop and query GoToTarget or an unopened about dialog
// directly.
class SmallDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The same zone that DateCommand hands to date, so both sides of the comparisons render
        // one instant alike.
        setenv("TZ", "America/New_York", 1);
    }
    void TearDown() override { EXPECT_EQ(driver_.PendingSteps(), 0u) << "a dialog step never ran"; }
    // Initialised before driver_, whose constructor starts a timer: members are built in the order
    // they are declared.
    QApplication& app_ = TestApplication();
    ModalDriver driver_;
};

// Local "H:mm:ss" and date of a time, as the system's date command renders them.
std::string DateCommand(int64_t ms, const char* format) {
    std::string out;
    // date gets whole seconds: 1563456789250 becomes @1563456789, which "%-H:%M:%S" renders as
    // 9:33:09.
    testsupport::Run("TZ=America/New_York date -d @" + std::to_string(ms / 1000) + " +" + format, &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(SmallDialogs, GoToShowsTheLocalTimeAndKeepsTheMilliseconds) {
    // Summer and winter times, an hour below ten (no leading zero), and 999 ms.
    for (int64_t ms : {1563456789250LL, 1548000307999LL, 1700000000000LL}) {
        SCOPED_TRACE(ms);
        std::string shown, date;
        // Capturing by reference works because AskGoToTime returns only after the dialog closes,
        // while these locals are still alive. A failed ASSERT inside a step leaves the lambda, not
        // the test.
        driver_.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<GotoTimeDlg*>(modal);
            ASSERT_NE(dialog, nullptr);
            shown = dialog->TimePicker()->text().toStdString();
            date = dialog->DatePicker()->date().toString("yyyy-MM-dd").toStdString();
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        const std::optional<CTimestamp> target = AskGoToTime(CTimestamp(ms), nullptr);
        EXPECT_EQ(shown, DateCommand(ms, "%-H:%M:%S"));
        EXPECT_EQ(date, DateCommand(ms, "%F"));
        ASSERT_TRUE(target.has_value());
        // The picker's text has no milliseconds, so the 250, 999 and 0 of the three inputs must
        // come from the time passed in.
        EXPECT_EQ(target->GetMs(), ms) << "OK without a change goes to the same time, ms kept";
    }
}

TEST_F(SmallDialogs, GoToTypedTimeIsTheTargetAndCancelGivesNothing) {
    const int64_t ms = 1563456789250LL; // 2019-07-18 09:33:09.250 in New York
    driver_.Then([](QWidget* modal) {
        auto* dialog = qobject_cast<GotoTimeDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        QTimeEdit* picker = dialog->TimePicker();
        picker->setFocus();
        const std::pair<QDateTimeEdit::Section, const char*> typed[] = {
            {QDateTimeEdit::HourSection, "14"}, {QDateTimeEdit::MinuteSection, "05"},
            {QDateTimeEdit::SecondSection, "00"}};
        for (const auto& [section, digits] : typed) {
            // Selecting a section makes the typed digits replace that section alone, so 9:33:09
            // turns into 14:05:00 piece by piece.
            picker->setSelectedSection(section);
            QTest::keyClicks(picker, digits);
        }
        EXPECT_EQ(picker->text(), "14:05:00");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    const auto typed = AskGoToTime(CTimestamp(ms), nullptr);
    ASSERT_TRUE(typed.has_value());
    CTimestamp expected;
    // Date and milliseconds come from the starting time, the rest from the typing: 2019-07-18
    // 14:05:00.250.
    expected.SetLocal(2019, 7, 18, 14, 5, 0, 250);
    EXPECT_EQ(typed->GetMs(), expected.GetMs());

    driver_.Then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_FALSE(AskGoToTime(CTimestamp(ms), nullptr).has_value());
    driver_.Then([](QWidget* modal) {
        QTest::mouseClick(static_cast<GotoTimeDlg*>(modal)->CancelButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(AskGoToTime(CTimestamp(ms), nullptr).has_value());
}

TEST_F(SmallDialogs, GoToWithAnInvalidDateOrTimeIsCancel) {
    EXPECT_FALSE(GoToTarget(QDate(), QTime(9, 0, 0), 0).has_value());
    EXPECT_FALSE(GoToTarget(QDate(2019, 7, 18), QTime(), 0).has_value());
    // February 2019 has 28 days, so this QDate is invalid although it was given numbers, unlike
    // the null date above.
    EXPECT_FALSE(GoToTarget(QDate(2019, 2, 30), QTime(9, 0, 0), 0).has_value());
}

TEST_F(SmallDialogs, PasswordDialogTypesIntoTheFocusedEditAndHidesIt) {
    const QString passwords[] = {"secret", "abcdefghij0123456789", "a:b@c%d", ""};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        driver_.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<CPasswordDlg*>(modal);
            ASSERT_NE(dialog, nullptr);
            // No click precedes this check: the dialog itself has to put the focus in the edit.
            EXPECT_EQ(QApplication::focusWidget(), dialog->Edit()) << "focus in the edit";
            EXPECT_EQ(dialog->Edit()->echoMode(), QLineEdit::Password);
            // Typed at the focused widget, as the keyboard does, then Enter.
            QTest::keyClicks(QApplication::focusWidget(), password);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        // A new dialog for each round. The driver skips the modal it handled last, but its
        // QPointer clears when that dialog is destroyed, so the next one counts as new even at the
        // same address.
        CPasswordDlg dialog;
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetPassword(), password);
        // The accepted password is still returned by GetPassword although the edit no longer holds
        // it.
        EXPECT_TRUE(dialog.Edit()->text().isEmpty()) << "typed text left in the edit";
    }
    driver_.Then([](QWidget* modal) {
        QTest::keyClicks(QApplication::focusWidget(), "abc");
        QTest::mouseClick(static_cast<CPasswordDlg*>(modal)->CancelButton(), Qt::LeftButton);
    });
    CPasswordDlg cancelled;
    EXPECT_EQ(cancelled.exec(), QDialog::Rejected);
    // The step typed "abc" before cancelling, so this shows that rejected input is not handed out.
    EXPECT_TRUE(cancelled.GetPassword().isEmpty());
}

TEST_F(SmallDialogs, AboutShowsProductAndFileVersion) {
    CAboutDlg with(ProgramVersion{{2, 1, 0}, {2, 1, 0, 7}});
    EXPECT_EQ(with.VersionText(), "Vistrana Viewer, 2.1.0 (2.1.0.7)");
    EXPECT_EQ(with.windowTitle(), "About Vistrana Viewer");
    EXPECT_EQ(with.OkButton()->FittedSize(), 12);
    // Without a version the text falls back to the fixed "Version 1.0".
    CAboutDlg without(std::nullopt);
    EXPECT_EQ(without.VersionText(), "Vistrana Viewer, Version 1.0");
    EXPECT_FALSE(without.RightsText().isEmpty());

    // A dialog built without an argument reads the application's version: the first three numbers
    // become the product version, all four the file version.
    QCoreApplication::setApplicationVersion("3.4.5.6");
    EXPECT_EQ(CAboutDlg().VersionText(), "Vistrana Viewer, 3.4.5 (3.4.5.6)");
    QCoreApplication::setApplicationVersion("");
    EXPECT_EQ(CAboutDlg().VersionText(), "Vistrana Viewer, Version 1.0");

    // The key goes to the dialog, not to a button, so this also covers Return being passed on to
    // the default button.
    driver_.Then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
    EXPECT_EQ(CAboutDlg(std::nullopt).exec(), QDialog::Accepted);
}

} // namespace
