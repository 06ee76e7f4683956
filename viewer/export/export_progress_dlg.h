#pragma once
// CExportProgressDlg ("Export Progress"): one bar per export job of the main dialog (at most
// eight), refreshed every 100 ms from each job's progress. Rows are built when the dialog opens
// and each is bound to its job by the job's sequence number: a job deleted meanwhile leaves its
// row as it last stood and never moves another job's progress into it. UI thread only.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "viewer/tiles/window_timers.h"

struct ExportJob;
class CBmpButton;
class QLabel;
class QProgressBar;
class QScrollArea;
class QScrollBar;

class CExportProgressDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uintptr_t TIMER_EXPORT_PROGRESS = 7;
    static constexpr int kRows = 8;

    struct ProgressRow {
        QProgressBar* bar = nullptr; // null for jobs after the eighth
        QLabel* label = nullptr;
        int row = 0;
        uint64_t sequence = 0;
    };

    // jobs: the main dialog's job list, read on each tick (may be null).
    CExportProgressDlg(const std::vector<std::unique_ptr<ExportJob>>* jobs, QWidget* parent = nullptr);
    ~CExportProgressDlg() override;

    int exec() override;
    void OnInitDialog();
    void OnTimer();
    void accept() override;
    void reject() override;

    const std::vector<ProgressRow>& Rows() const { return rows_; }
    QProgressBar* Bar(int row) const { return bars_[row]; }
    QLabel* Label(int row) const { return labels_[row]; }
    CBmpButton* OkButton() const { return ok_; }
    // The window's vertical scroll bar, shown while the page of rows is higher than the window.
    QScrollBar* VerticalScrollBar() const;
    // The page that holds the rows and the button (scrolled by the bar).
    QWidget* Page() const;
    bool TimerRunning() const { return timers_.IsRunning(TIMER_EXPORT_PROGRESS); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void StopTimer();

    const std::vector<std::unique_ptr<ExportJob>>* jobs_;
    std::vector<ProgressRow> rows_;
    QProgressBar* bars_[kRows] = {};
    QLabel* labels_[kRows] = {};
    CBmpButton* ok_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    WindowTimers timers_;
    bool timerStopped_ = false;
};

// A row's label: a still-frame job's camera name, an AVI job's file name (" [With Audio]" after
// it when the job has sound).
QString ProgressRowText(const ExportJob& job);
