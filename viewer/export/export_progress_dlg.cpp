/*
 * Displays the progress of running export jobs by polling them from a timer. OnInitDialog takes a
 * snapshot of the job list as rows and starts the timer; each tick looks the jobs up again in the
 * live list and moves the bars. The list belongs to the caller and must stay valid while the timer
 * runs. Both ways of closing pass through StopTimer before the modal loop ends.
 */
#include "viewer/export/export_progress_dlg.h"

#include "export/export_job.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/export_dialog_parts.h"

#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTimerEvent>

namespace {

// Vertical positions in dialog units, one per row; the gaps are uneven, so they cannot be computed
// from the row number. Raising kRows without adding values would leave the new rows at 0.
constexpr int kBarY[CExportProgressDlg::kRows] = {7, 27, 46, 66, 84, 106, 127, 146};
constexpr int kLabelY[CExportProgressDlg::kRows] = {14, 33, 53, 72, 91, 113, 133, 152};

} // namespace

// A job with finalStage 1 returns early, so its withAudio flag has no effect on the text.
// Otherwise a file name "a.avi" with audio gives "a.avi [With Audio]".
QString ProgressRowText(const ExportJob& job) {
    if (job.finalStage == 1)
        return QString::fromStdWString(job.cameraName);
    QString text = QString::fromStdWString(job.fileName);
    if (job.withAudio)
        text += QStringLiteral(" [With Audio]");
    return text;
}

CExportProgressDlg::CExportProgressDlg(const std::vector<std::unique_ptr<ExportJob>>* jobs, QWidget* parent)
    : QDialog(parent), jobs_(jobs), timers_(this) {
    setWindowTitle(QStringLiteral("Export Progress"));
    const QSize designed = DialogUnits(0, 0, 316, 194).size();
    resize(designed);
    PaintBlack(this);
    // The rows and the button lie on a page of the dialog's designed size; a window resized
    // below it scrolls the page vertically, so every row stays reachable.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    // The minimum size is what makes scrolling work: with a resizable scroll widget the page would
    // otherwise shrink along with the window.
    page->setMinimumSize(designed);
    PaintBlack(page);
    PaintBlack(scroll_->viewport());
    scroll_->setWidget(page);
    scroll_->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    for (int k = 0; k < kRows; ++k) {
        auto* bar = new QProgressBar(page);
        bar->setObjectName(QString::number(1053 + k));
        // The second row's bar starts two units further left and is two units wider, so all bars
        // end at the same edge: 160 + 138 and 162 + 136 are both 298.
        bar->setGeometry(DialogUnits(k == 1 ? 160 : 162, kBarY[k], k == 1 ? 138 : 136, 14));
        bar->setTextVisible(false);
        // Rows stay hidden until OnInitDialog finds a job for them; the label text set below is
        // only a placeholder.
        bar->hide();
        bars_[k] = bar;
        QLabel* label = MakeExportLabel(page, QStringLiteral("Camera 1"), 7, kLabelY[k], 142, 8);
        label->setObjectName(QString::number(1061 + k));
        label->hide();
        labels_[k] = label;
    }
    ok_ = MakeExportButton(page, QStringLiteral("OK"), 125, 173, 50, 14);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CExportProgressDlg::accept);
}

CExportProgressDlg::~CExportProgressDlg() = default;

QScrollBar* CExportProgressDlg::VerticalScrollBar() const { return scroll_->verticalScrollBar(); }
QWidget* CExportProgressDlg::Page() const { return scroll_->widget(); }

int CExportProgressDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

// Rebuilds the rows from the current list, so a job added while the dialog is open gets no row
// until the next opening. A null list leaves the dialog without rows and without a timer.
void CExportProgressDlg::OnInitDialog() {
    rows_.clear();
    timerStopped_ = false;
    if (jobs_ == nullptr)
        return;
    for (size_t k = 0; k < jobs_->size(); ++k) {
        const ExportJob& job = *(*jobs_)[k];
        ProgressRow row;
        row.row = static_cast<int>(k);
        row.sequence = job.sequence;
        // Jobs beyond the available bars still get a row, but with null bar and label: twelve jobs
        // give twelve rows, the last four without controls.
        if (k < kRows) {
            row.bar = bars_[k];
            row.bar->setRange(0, 100);
            row.bar->setValue(0);
            row.bar->show();
            row.label = labels_[k];
            row.label->setText(ProgressRowText(job));
            row.label->show();
        }
        rows_.push_back(row);
    }
    if (timers_.SetTimer(TIMER_EXPORT_PROGRESS, 100) == 0)
        ShowCaptionedMessage(this, QStringLiteral("Time of frame"), QString());
}

void CExportProgressDlg::OnTimer() {
    if (jobs_ == nullptr || jobs_->empty())
        return;
    // Matching by sequence, not by position, matters because deleting a job shifts the later ones
    // in the list. A job without a creator is passed over and its bar keeps its value.
    for (const ProgressRow& row : rows_) {
        if (row.bar == nullptr)
            continue;
        for (const auto& job : *jobs_) {
            if (job->sequence == row.sequence && job->creator) {
                // The bar's range is 0 to 100 and QProgressBar ignores values outside it; the cast
                // drops any fraction.
                row.bar->setValue(static_cast<int>(job->creator->GetProgress()));
                break;
            }
        }
    }
}

void CExportProgressDlg::timerEvent(QTimerEvent* event) {
    if (timers_.IdOf(event) == TIMER_EXPORT_PROGRESS)
        OnTimer();
    else
        QDialog::timerEvent(event);
}

// Runs its body once per opening, however often it is called; OnInitDialog clears the flag for the
// next one.
void CExportProgressDlg::StopTimer() {
    if (timerStopped_)
        return;
    timerStopped_ = true;
    timers_.KillTimer(TIMER_EXPORT_PROGRESS);
}

void CExportProgressDlg::accept() {
    StopTimer();
    QDialog::accept();
}

void CExportProgressDlg::reject() {
    StopTimer();
    QDialog::reject();
}
