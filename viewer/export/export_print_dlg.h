#pragma once
// CExportPrintDlg ("Print Report"): the incident report's header, comment and footer, a
// preview, and printing. The main dialog's Print command gives it the selected tile with
// SetPrintSource, which captures the tile at once, so the report shows the tile as it was when
// the command was given; then runs it modally. OK prints at most once and closes; without a
// tile, Preview does nothing and OK only closes.
#include "export/print_class.h"
#include "viewer/export/export_print_preview_dlg.h"

#include <QDialog>
#include <QRect>
#include <QString>

class CBmpButton;
class QLineEdit;
class QPlainTextEdit;

class CExportPrintDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportPrintDlg(QWidget* parent = nullptr);
    ~CExportPrintDlg() override;

    // Keeps the tile and captures the rectangle's area of it (from its top-left corner) now.
    bool SetPrintSource(QWidget* tile, const QRect& rect, const QString& cameraName,
                        const QString& captureTime);

    QLineEdit* HeaderEdit() const { return header_; }
    QPlainTextEdit* CommentEdit() const { return comment_; }
    QLineEdit* FooterEdit() const { return footer_; }
    CBmpButton* OkButton() const { return ok_; }
    CBmpButton* CancelButton() const { return cancel_; }
    CBmpButton* PreviewButton() const { return preview_; }
    CExportPrintPreviewDlg& PreviewDialog() { return previewDlg_; }
    PrintClass& Report() { return print_; }

    static constexpr const char* kDefaultTitle = "Tavix Vistrana Incident Report";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnPreview();
    void OnOK();

    QWidget* tile_ = nullptr;
    QRect sourceRect_;
    QString cameraName_, captureTime_;
    CExportPrintPreviewDlg previewDlg_;
    PrintClass print_;
    QLineEdit* header_;
    QPlainTextEdit* comment_;
    QLineEdit* footer_;
    CBmpButton* ok_;
    CBmpButton* cancel_;
    CBmpButton* preview_;
};
