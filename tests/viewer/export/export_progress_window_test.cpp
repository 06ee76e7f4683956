// The export progress window as the user meets it when it does not go as planned: a window made
// smaller than its rows, and a system that refuses the refresh timer.
#include "export/export_job.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/export_progress_dlg.h"
#include "viewer/tiles/window_timers.h"

#include "tests/support/qt_app.h"

#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

std::vector<std::unique_ptr<ExportJob>> Jobs(int count) {
    std::vector<std::unique_ptr<ExportJob>> jobs;
    for (int i = 0; i < count; ++i) {
        auto job = std::make_unique<ExportJob>();
        job->sequence = uint64_t(i + 1);
        job->creator = std::make_unique<CAviCreator>();
        job->fileName = L"clip" + std::to_wstring(i) + L".avi";
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Where `widget` lies in the window's visible client area (empty when it is scrolled out).
QRect VisiblePart(const CExportProgressDlg& dialog, const QWidget* widget) {
    const QWidget* viewport = dialog.Page()->parentWidget();
    const QRect where(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return where.intersected(viewport->rect());
}

// At its designed size every row and the button are in view and no scroll bar shows; a window
// made lower than its rows gets a vertical scroll bar that brings the last row and the button into
// view.
TEST(ExportProgressWindow, ScrollsVerticallyOnceItsRowsDoNotFit) {
    TestApplication();
    auto jobs = Jobs(8);
    CExportProgressDlg dialog(&jobs);
    dialog.OnInitDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
    EXPECT_FALSE(dialog.VerticalScrollBar()->isVisible());
    for (int k = 0; k < CExportProgressDlg::kRows; ++k)
        EXPECT_EQ(VisiblePart(dialog, dialog.Bar(k)).size(), dialog.Bar(k)->size()) << k;
    EXPECT_EQ(VisiblePart(dialog, dialog.OkButton()).size(), dialog.OkButton()->size());

    const int full = dialog.height();
    dialog.resize(dialog.width(), full / 2);
    QApplication::processEvents();
    ASSERT_TRUE(dialog.VerticalScrollBar()->isVisible());
    EXPECT_GT(dialog.VerticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(VisiblePart(dialog, dialog.Bar(7)).isEmpty()) << "the last row lies below the window";
    EXPECT_TRUE(VisiblePart(dialog, dialog.OkButton()).isEmpty());

    // The user pulls the bar to its end: the last row and the button come into view.
    dialog.VerticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QApplication::processEvents();
    EXPECT_EQ(VisiblePart(dialog, dialog.Bar(7)).size(), dialog.Bar(7)->size());
    EXPECT_EQ(VisiblePart(dialog, dialog.OkButton()).size(), dialog.OkButton()->size());
    EXPECT_TRUE(VisiblePart(dialog, dialog.Bar(0)).isEmpty());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());

    // Back at its full height the bar goes again.
    dialog.show();
    dialog.resize(dialog.width(), full);
    QApplication::processEvents();
    EXPECT_FALSE(dialog.VerticalScrollBar()->isVisible());
    dialog.reject();
}

// A refresh timer that the system refuses: a message box captioned "Time of frame" without text,
// and the bars stay at 0.
TEST(ExportProgressWindow, ARefusedTimerIsToldInATimeOfFrameBox) {
    TestApplication();
    struct Shown {
        QString caption, text;
    };
    std::vector<Shown> shown;
    SetCaptionedMessageHook(
        [&](QWidget*, const QString& caption, const QString& text) { shown.push_back({caption, text}); });
    WindowTimers::SetRefusalHook([](uintptr_t id) { return id == CExportProgressDlg::TIMER_EXPORT_PROGRESS; });
    auto jobs = Jobs(2);
    {
        CExportProgressDlg dialog(&jobs);
        dialog.OnInitDialog();
        EXPECT_FALSE(dialog.TimerRunning());
        EXPECT_EQ(dialog.Bar(0)->value(), 0);
        EXPECT_EQ(dialog.Bar(1)->value(), 0);
    }
    WindowTimers::SetRefusalHook({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Time of frame");
    EXPECT_EQ(shown[0].text, "");

    // With a timer the box does not show.
    CExportProgressDlg dialog(&jobs);
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.TimerRunning());
    EXPECT_EQ(shown.size(), 1u);
    SetCaptionedMessageHook({});
    dialog.reject();
}

} // namespace
