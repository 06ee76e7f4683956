/*
 * Shows the pages of a report one at a time in a resizable window. SetReport stores the report and
 * prepares it; the first show event then builds the pages, and the frame widget draws whichever
 * page pageIndex_ names. The frame reads the dialog's print_ and pageIndex_ through pointers, so
 * changing the page needs only a new index and a repaint. reject undoes this state, which makes
 * the next opening build again.
 */
#include "viewer/export/export_print_preview_dlg.h"

#include "export/print_class.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/dialog_style.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

namespace {

// The black frame that the current page is drawn into.
class PreviewFrame : public QWidget {
public:
    // Takes the addresses of the dialog's members, not their values: the report pointer is still
    // null when the frame is built and is filled in later by SetReport. Both members must live as
    // long as the frame can paint.
    PreviewFrame(QWidget* parent, const PrintClass* const* print, const int* index)
        : QWidget(parent), print_(print), index_(index) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // Before the first SetReport there is no report, and the frame stays plain black.
        if (*print_)
            (*print_)->DrawPreviewPage(painter, rect(), *index_);
    }

private:
    const PrintClass* const* print_;
    const int* index_;
};

} // namespace

CExportPrintPreviewDlg::CExportPrintPreviewDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Print Preview"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    PaintBlack(this);
    frame_ = new PreviewFrame(this, &print_, &pageIndex_);
    frame_->setGeometry(DialogUnits(7, 23, 305, 155));
    prev_ = new CBmpButton(this);
    prev_->setText(QStringLiteral("<-"));
    prev_->setGeometry(DialogUnits(127, 7, 16, 14));
    next_ = new CBmpButton(this);
    next_->setText(QStringLiteral("->"));
    next_->setGeometry(DialogUnits(172, 7, 19, 14));
    label_ = new QLabel(QStringLiteral("Page 01"), this);
    label_->setGeometry(DialogUnits(145, 7, 27, 12));
    label_->setAlignment(Qt::AlignCenter);
    PaintBlack(label_);
    connect(prev_, &QPushButton::clicked, this, &CExportPrintPreviewDlg::OnPrev);
    connect(next_, &QPushButton::clicked, this, &CExportPrintPreviewDlg::OnNext);
    resize(DialogUnits(0, 0, 319, 185).size());
}

CExportPrintPreviewDlg::~CExportPrintPreviewDlg() = default;

// Returns false for a null report. No page is built here; that waits for OnInitDialog, so
// SetReport has to run before exec.
bool CExportPrintPreviewDlg::SetReport(const QString& header, const QString& comment, const QString& footer,
                                       QWidget* tile, PrintClass* print) {
    header_ = header;
    comment_ = comment;
    footer_ = footer;
    tile_ = tile;
    print_ = print;
    return print_ && print_->SetupPrinter(header, comment, footer, this, true);
}

void CExportPrintPreviewDlg::OnInitDialog() {
    prev_->LoadBitmaps(150, 149, 0, 0);
    next_->LoadBitmaps(152, 151, 0, 0);
    // The images carry the arrows; a button whose image is missing shows its text instead.
    if (!prev_->CurrentImage())
        prev_->SetCaption(QStringLiteral("<-"), 12);
    if (!next_->CurrentImage())
        next_->SetCaption(QStringLiteral("->"), 12);
    pageBuilt_ = false;
    if (tile_ && print_) {
        pageBuilt_ = print_->Print();
        if (pageBuilt_)
            print_->ReleasePrinterDC();
    }
    ShowPage();
}

void CExportPrintPreviewDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get several show events in one opening, for instance when it is restored after
    // being minimised. The flag limits the page building to the first of them.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

void CExportPrintPreviewDlg::ShowPage() {
    // The number is padded to two places with a space, so page 1 has two spaces before its digit
    // and page 10 has one.
    label_->setText(QString::asprintf("Page %2d", pageIndex_ + 1));
    frame_->update();
}

void CExportPrintPreviewDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    const QString text = QString::asprintf("Page %2d", pageIndex_ + 1);
    if (label_->text() != text)
        label_->setText(text);
}

void CExportPrintPreviewDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int cx = event->size().width(), cy = event->size().height();
    const int labelWidth = label_->width();
    // Label and buttons form one centred strip. With cx 600, a label 60 wide and a "<-" button 40
    // wide, the label covers 270 to 330, the button starts at 300 - 40 - 30 = 230 and ends at the
    // label, and "->" starts at 330. The positions given in the constructor are replaced here, but
    // the label and button sizes are kept.
    label_->move(cx / 2 - labelWidth / 2, 10);
    prev_->move(cx / 2 - prev_->width() - labelWidth / 2, 10);
    next_->move(cx / 2 + labelWidth / 2, 10);
    // Leaves a margin of 10 at the sides and the bottom: with cy 400 the frame starts at 35, is
    // 355 high and ends at 390.
    frame_->setGeometry(10, 35, cx - 20, cy - 45);
    update();
}

void CExportPrintPreviewDlg::OnPrev() {
    if (pageIndex_ > 0) {
        --pageIndex_;
        ShowPage();
    }
}

void CExportPrintPreviewDlg::OnNext() {
    // The index counts from 0, so with three pages it stops at 2.
    if (print_ && pageIndex_ < print_->GetPageCount() - 1) {
        ++pageIndex_;
        ShowPage();
    }
}

// The window's close button and Escape also end up here, so each of these ways out drops the
// pages. Clearing initialised_ is what lets the next show event run OnInitDialog again.
void CExportPrintPreviewDlg::reject() {
    pageIndex_ = 0;
    if (print_)
        print_->ClearPages();
    pageBuilt_ = false;
    initialised_ = false;
    QDialog::reject();
}
