// The export progress dialog over a job list that changes while it is open, and the desktop
// alert of a finished export: its window, its content and its hand-offs to the desktop.
#include "export/export_job.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/export/desktop_alert.h"
#include "viewer/export/export_progress_dlg.h"
#include "viewer/export/export_prompts.h"

#include "tests/export/export_fixture.h"
#include "tests/support/qt_app.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Builds a job whose creator exists but has not been started. The tests describe an AVI job with
// final stage 0 and a file name, and a still-frame job with final stage 1 and an empty file name.
// Sequence numbers differ within a list.
std::unique_ptr<ExportJob> Job(uint64_t sequence, int finalStage, const std::wstring& camera,
                               const std::wstring& file, bool withAudio) {
    auto job = std::make_unique<ExportJob>();
    job->sequence = sequence;
    job->creator = std::make_unique<CAviCreator>();
    job->finalStage = finalStage;
    job->cameraName = camera;
    job->fileName = file;
    job->withAudio = withAudio;
    return job;
}

// The counts cover an empty list, a partly filled dialog and one job more than there are row
// windows.
TEST(ExportProgress, RowsNameTheirJobsAndStopAtEight) {
    TestApplication();
    for (size_t count : {0u, 3u, 9u}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<ExportJob>> jobs;
        for (size_t i = 0; i < count; ++i)
            jobs.push_back(i == 1 ? Job(i + 1, 1, L"Lobby", L"", false)
                                  : Job(i + 1, 0, L"Lobby", L"clip" + std::to_wstring(i) + L".avi", i == 0));
        // The dialog gets the address of the list, not a copy, so the list is declared first and
        // outlives it.
        CExportProgressDlg dialog(&jobs);
        dialog.OnInitDialog();
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Export Progress");
        EXPECT_TRUE(dialog.OkButton()->isVisible());
        // There is a row for each job, even the ninth; only the windows are limited.
        ASSERT_EQ(dialog.Rows().size(), count);
        // All the row windows are checked, not just the used ones, so a leftover bar below a short
        // list would be noticed.
        for (int k = 0; k < CExportProgressDlg::kRows; ++k) {
            const bool shown = k < static_cast<int>(count);
            EXPECT_EQ(dialog.Bar(k)->isVisible(), shown) << k;
            EXPECT_EQ(dialog.Label(k)->isVisible(), shown) << k;
        }
        if (count >= 3) {
            EXPECT_EQ(dialog.Label(0)->text(), "clip0.avi [With Audio]");
            EXPECT_EQ(dialog.Label(1)->text(), "Lobby") << "a still-frame job under its camera name";
            EXPECT_EQ(dialog.Label(2)->text(), "clip2.avi");
        }
        if (count == 9) {
            EXPECT_EQ(dialog.Rows()[8].bar, nullptr) << "the ninth job gets a row without windows";
        }
        EXPECT_TRUE(dialog.TimerRunning());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.TimerRunning());
    }
}

// The second job really runs to its end so that it has a progress of 100, while the first stays at
// 0. With the first erased, the second moves from index 1 to index 0, and a dialog that matched
// rows by index would show 100 in the wrong row.
TEST(ExportProgress, ARowKeepsItsJobWhenAnEarlierJobIsDeleted) {
    TestApplication();
    testsupport::TempDir dir;
    make_export::ExportOptions options;
    options.folder = dir.file("db");
    options.cameras = {exporttest::Camera(make_export::Codec::Jpeg, 10, 1, 5)};
    const make_export::Manifest m = make_export::WriteExport(options);

    std::vector<std::unique_ptr<ExportJob>> jobs;
    jobs.push_back(Job(1, 0, L"A", L"a.avi", false)); // never started: progress 0
    jobs.push_back(Job(2, 1, L"B", L"", false));
    exporttest::JobWatch watch;
    // The callback is set before the start, otherwise a quick export could end unnoticed and the
    // wait below would time out.
    jobs[1]->creator->SetStatusCallback(&exporttest::JobWatch::Callback, &watch);
    std::filesystem::create_directories(dir.file("stills"));
    // The start time of a recorded entry serves as both begin and end, so the export covers a
    // single moment.
    const CTimestamp t(m.cameras[0].entries[1].startMs);
    jobs[1]->creator->StartFrames(exporttest::MakeProvider(m), exporttest::Wide(dir.file("stills")).c_str(), t, t,
                                  true, true);
    ASSERT_TRUE(watch.WaitEnded(30));
    jobs[1]->creator->Stop(); // the worker has reported; let it return

    CExportProgressDlg dialog(&jobs);
    dialog.OnInitDialog();
    dialog.show();
    // One pass is run by hand to get known values before the list changes.
    dialog.OnTimer();
    EXPECT_EQ(dialog.Bar(0)->value(), 0);
    EXPECT_EQ(dialog.Bar(1)->value(), 100) << "a finished job shows 100";
    jobs.erase(jobs.begin()); // the main dialog deleted the first job
    // The bar is set back by hand, so a later 100 can only come from a new timer pass made after
    // the erase.
    dialog.Bar(1)->setValue(0);
    // The dialog's own timer sets every row in one pass: once the second row shows 100 again,
    // the first has been set in the same pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Bar(1)->value() == 100; }, 60000)) << "the row follows its job";
    EXPECT_EQ(dialog.Bar(0)->value(), 0) << "a row never takes another job's progress";
    // The dialog is closed while the list it points to still exists.
    dialog.reject();
}

// The hook collects the addresses that would go to the desktop, so no player or file manager
// starts during the tests.
class DesktopAlert : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        SetOpenUrlHook([this](const QUrl& url) { opened.push_back(url); });
    }
    void TearDown() override { SetOpenUrlHook({}); }
    std::vector<QUrl> opened;
};

TEST_F(DesktopAlert, AviResultOpensTheFileAndTheFolderThroughTheDesktop) {
    // The alert deletes itself, so it is held by a QPointer, which turns null at that moment; a
    // plain pointer would dangle.
    QPointer<CDesktopAlertWnd> alert = new CDesktopAlertWnd;
    alert->SetExportResult(L"/exports/case 7", L"clip #1.avi", L"Done!");
    alert->Popup();
    CDesktopAlert* content = alert->Content();
    EXPECT_EQ(content->NameLabel()->text(), "clip #1.avi");
    EXPECT_EQ(content->StatusLabel()->text(), "Done!");
    ASSERT_TRUE(content->FolderButton()->isVisible());
    ASSERT_TRUE(content->OpenButton()->isVisible());
    QTest::mouseClick(content->OpenButton(), Qt::LeftButton);
    QTest::mouseClick(content->FolderButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    // In a URL parsed from plain text, "#1.avi" would be taken as the fragment and the path would
    // end at "clip ". Going through fromLocalFile() encodes the sign.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/exports/case 7/clip #1.avi")) << "a name with '#' stays a file name";
    EXPECT_EQ(opened[1], QUrl::fromLocalFile("/exports/case 7"));

    const Qt::WindowFlags flags = alert->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // Qt::Tool is made of several bits that other window types share, so the whole type field is
    // compared instead of testing one flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // 200 / 255 is about 0.784. The tolerance leaves room for an opacity that is stored in coarser
    // steps.
    EXPECT_NEAR(alert->windowOpacity(), 200 / 255.0, 0.01);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // This has to be read before the wait below lets the slide finish. Screen y grows downwards,
    // so the larger value is the lower position.
    EXPECT_GT(alert->pos().y(), alert->FinalPosition().y()) << "it starts below its place and slides in";
    // Where it stands once the slide has ended, however long the machine took to run it.
    auto* slide = alert->findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->duration(), CDesktopAlertWnd::kSlideMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slide->state() == QAbstractAnimation::Stopped; }, 60000));
    EXPECT_EQ(alert->pos(), alert->FinalPosition());
    EXPECT_EQ(alert->frameGeometry().bottomRight(), area.bottomRight()) << "bottom right of the screen";
    // The auto-close is the window's 5 s single-shot timer, armed when it popped up; the test
    // runs that clock out rather than waiting for it.
    auto* autoClose = alert->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    // Only direct children of the window are searched, so a timer deeper in the content cannot be
    // mistaken for this one.
    ASSERT_NE(autoClose, nullptr);
    EXPECT_TRUE(autoClose->isActive());
    EXPECT_TRUE(autoClose->isSingleShot());
    EXPECT_EQ(autoClose->interval(), CDesktopAlertWnd::kAutoCloseMs);
    EXPECT_FALSE(alert.isNull()) << "still up before its time";
    EXPECT_TRUE(alert->isVisible());
    ASSERT_TRUE(QMetaObject::invokeMethod(autoClose, "timeout"));
    // deleteLater() takes effect only when its event is delivered, and no event loop is running
    // here, so the event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull()) << "closed and deleted itself when its time ran out";
}

// An empty folder and file name are what leave both buttons out; the error text itself plays no
// part in the other checks.
TEST_F(DesktopAlert, StillFrameResultOffersNeitherButton) {
    auto* alert = new CDesktopAlertWnd;
    alert->SetExportResult(L"", L"", L"Error: The camera cannot be opened.");
    alert->Popup();
    EXPECT_FALSE(alert->Content()->FolderButton()->isVisible());
    EXPECT_FALSE(alert->Content()->OpenButton()->isVisible());
    EXPECT_EQ(alert->Content()->StatusLabel()->text(), "Error: The camera cannot be opened.");
    // The close button shows the cross drawn in resources/ (its edge, where the hover frame
    // goes, left out), not a caption.
    const QImage shown = alert->CloseButton()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn =
        QImage(VISTRANA_SOURCE_DIR "/resources/bitmaps/156.png").convertToFormat(QImage::Format_RGB32);
    // The sizes are compared first, because the same inner rectangle is cut from both images
    // below.
    ASSERT_EQ(shown.size(), drawn.size());
    // One pixel is dropped on each side, so a 16 by 16 image would be compared on its inner 14 by
    // 14.
    const QRect inside = shown.rect().adjusted(1, 1, -1, -1);
    EXPECT_EQ(shown.copy(inside), drawn.copy(inside));
    EXPECT_TRUE(alert->CloseButton()->Caption().isEmpty());
    // Hidden buttons cannot be clicked, so the handlers are called directly to show that they open
    // nothing when there is no path.
    alert->Content()->OnOpen();
    alert->Content()->OnFolder();
    EXPECT_TRUE(opened.empty());
    // Closing schedules the deletion and the next line carries it out, so the pointer must not be
    // used after that.
    QTest::mouseClick(alert->CloseButton(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
