#pragma once
// CExportFramesSetupDlg ("Image Export Setup"): the JPEG quality and what the pictures include.
// Embedded in CExportFramesDlg, which keeps it between openings.
#include <QDialog>
#include <QString>

class CBmpButton;
class CCheckBox;
class QComboBox;

class CExportFramesSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportFramesSetupDlg(QWidget* parent = nullptr);
    ~CExportFramesSetupDlg() override;

    int exec() override;
    void OnInitDialog();
    void accept() override;

    QString quality = QStringLiteral("Original"); // text of 1044
    bool timeStamp = true;
    bool cameraName = true;

    QComboBox* QualityCombo() const { return qualityCombo_; }
    CCheckBox* TimeStampBox() const { return timeStampBox_; }
    CCheckBox* CameraNameBox() const { return cameraNameBox_; }
    CBmpButton* OkButton() const { return ok_; }
    CBmpButton* CancelButton() const { return cancel_; }

private:
    QComboBox* qualityCombo_ = nullptr;
    CCheckBox* timeStampBox_ = nullptr;
    CCheckBox* cameraNameBox_ = nullptr;
    CBmpButton* ok_ = nullptr;
    CBmpButton* cancel_ = nullptr;
};
