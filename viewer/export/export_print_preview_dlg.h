#pragma once
// CExportPrintPreviewDlg ("Print Preview"): the incident report's pages, each fitted into the
// frame with its aspect, paged with "<-" and "->"; the label reads "Page %2d". Every opening
// builds the pages afresh from the texts given to SetReport; closing drops them and returns to
// the first page. Resizable: the label and buttons stay centred at the top, the frame fills
// the rest.
#include <QDialog>
#include <QString>

class CBmpButton;
class PrintClass;
class QLabel;

class CExportPrintPreviewDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportPrintPreviewDlg(QWidget* parent = nullptr);
    ~CExportPrintPreviewDlg() override;

    // Keeps the texts, the tile and the report (not owned), and sets the report's printer up for
    // the preview (the default printer, no dialog). Its result.
    bool SetReport(const QString& header, const QString& comment, const QString& footer, QWidget* tile,
                   PrintClass* print);

    int PageIndex() const { return pageIndex_; }
    CBmpButton* PrevButton() const { return prev_; }
    CBmpButton* NextButton() const { return next_; }
    QLabel* PageLabel() const { return label_; }
    QWidget* Frame() const { return frame_; }

    static constexpr int kFrameId = 1050;
    static constexpr int kPrevId = 1045;
    static constexpr int kNextId = 1021;
    static constexpr int kLabelId = 1049;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void OnInitDialog();
    void OnPrev();
    void OnNext();
    void ShowPage();

    QWidget* tile_ = nullptr;
    QString header_, comment_, footer_;
    CBmpButton* prev_;
    CBmpButton* next_;
    QLabel* label_;
    QWidget* frame_;
    PrintClass* print_ = nullptr;
    bool pageBuilt_ = false;
    bool initialised_ = false;
    int pageIndex_ = 0;
};
