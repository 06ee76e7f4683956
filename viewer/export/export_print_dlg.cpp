/*
 * Gathers three texts for a report about a captured tile and sends them to a preview or to the
 * printer. SetPrintSource must come first, as both paths depend on the tile it stores. Preview and
 * printing share the single print_ object: the preview dialog gets a pointer to it, while OnOK
 * drives it directly through setup, print and release.
 */
#include "viewer/export/export_print_dlg.h"

#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/export/export_dialog_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

CExportPrintDlg::CExportPrintDlg(QWidget* parent) : QDialog(parent), previewDlg_(this) {
    setWindowTitle(QStringLiteral("Print Report"));
    PaintBlack(this);
    MakeExportLabel(this, QStringLiteral("Header: "), 15, 15, 29, 8);
    MakeExportLabel(this, QStringLiteral("Comment: "), 15, 40, 36, 8);
    MakeExportLabel(this, QStringLiteral("Footer: "), 15, 125, 27, 8);
    header_ = new QLineEdit(QLatin1String(kDefaultTitle), this);
    header_->setGeometry(DialogUnits(30, 25, 250, 14));
    comment_ = new QPlainTextEdit(this);
    comment_->setGeometry(DialogUnits(30, 50, 250, 75));
    comment_->setLineWrapMode(QPlainTextEdit::NoWrap);
    footer_ = new QLineEdit(QLatin1String(kDefaultTitle), this);
    footer_->setGeometry(DialogUnits(30, 135, 250, 14));
    for (QWidget* edit :
         {static_cast<QWidget*>(header_), static_cast<QWidget*>(comment_), static_cast<QWidget*>(footer_)})
        PaintEntryWhite(edit);

    // Local helper for the three buttons; the parent passed to CBmpButton owns each one, so
    // nothing here deletes them.
    const auto button = [this](const char* caption, QRect where) {
        auto* b = new CBmpButton(this);
        b->setGeometry(where);
        b->SetCaption(QString::fromLatin1(caption), 12);
        return b;
    };
    ok_ = button("OK", DialogUnits(205, 163, 50, 14));
    ok_->setDefault(true);
    cancel_ = button("Cancel", DialogUnits(259, 163, 50, 14));
    preview_ = button("Preview", DialogUnits(7, 163, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &CExportPrintDlg::OnOK);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(preview_, &QPushButton::clicked, this, &CExportPrintDlg::OnPreview);
    connect(comment_, &QPlainTextEdit::textChanged, this, [this] { update(); });
    resize(DialogUnits(0, 0, 316, 184).size());
}

CExportPrintDlg::~CExportPrintDlg() = default;

// Only the pointer to the tile is kept, so the tile has to outlive any later Preview that passes
// it on. The return value is the result of the capture, but the tile is stored even when that is
// false.
bool CExportPrintDlg::SetPrintSource(QWidget* tile, const QRect& rect, const QString& cameraName,
                                     const QString& captureTime) {
    tile_ = tile;
    sourceRect_ = rect;
    cameraName_ = cameraName;
    captureTime_ = captureTime;
    return print_.CaptureWindow(cameraName, captureTime, tile, &sourceRect_);
}

void CExportPrintDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus goes to the comment, the one field of the three that starts out empty.
    comment_->setFocus();
}

void CExportPrintDlg::OnPreview() {
    if (!tile_)
        return;
    // The texts are read at the moment of the click, so a second preview picks up edits made since
    // the first. If the setup fails, no preview window opens.
    if (previewDlg_.SetReport(header_->text(), comment_->toPlainText(), footer_->text(), tile_, &print_))
        previewDlg_.exec();
}

// The order is fixed: SetupPrinter must succeed before Print, and ReleasePrinterDC follows the
// printing. accept stands outside the condition, so the dialog closes even when the printer setup
// returns false.
void CExportPrintDlg::OnOK() {
    if (tile_ &&
        print_.SetupPrinter(header_->text(), comment_->toPlainText(), footer_->text(), this, false)) {
        print_.Print();
        print_.ReleasePrinterDC();
    }
    accept();
}
