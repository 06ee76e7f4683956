#pragma once
// CExportAVISetupDlg ("AVI Export Setup"): the compressor, the encoding quality and what the
// pictures include. Embedded in CExportAVIDlg, which keeps it between openings; its combo boxes
// are filled anew each time it opens.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <map>

class CBmpButton;
class CCheckBox;
class CGroupBox;
class QComboBox;

class CExportAVISetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportAVISetupDlg(QWidget* parent = nullptr);
    ~CExportAVISetupDlg() override;

    // Fills the combo boxes (the saved "Export Codec" selects its compressor) and runs modally.
    int exec() override;
    void OnInitDialog();
    void accept() override;
    // The compressor the list opens on, which is also the one an export uses whose setup was
    // never opened: the saved "Export Codec" (the last of equal codes), else the one handler
    // code 0 stands for (the writer's first compressor), else the list's first.
    QString ShownCompressor() const;

    // Compressor description -> handler code, filled by the main dialog before the export dialog
    // opens.
    std::map<QString, uint32_t> compressorMap;
    QString compressor;                       // text of 1037
    QString quality = QStringLiteral("High"); // text of 1038
    bool timeStamp = true;
    bool cameraName = true;
    bool alwaysPrependPreamble = true;
    uint32_t handlerCode = 0; // set by the export dialog's OK
    int qualityNumber = 0;    // set by the export dialog's OK

    QComboBox* CompressorCombo() const { return compressorCombo_; }
    QComboBox* QualityCombo() const { return qualityCombo_; }
    CCheckBox* TimeStampBox() const { return timeStampBox_; }
    CCheckBox* CameraNameBox() const { return cameraNameBox_; }
    CCheckBox* PreambleBox() const { return preambleBox_; }
    CBmpButton* OkButton() const { return ok_; }
    CBmpButton* CancelButton() const { return cancel_; }

private:
    QComboBox* compressorCombo_ = nullptr;
    QComboBox* qualityCombo_ = nullptr;
    CGroupBox* include_ = nullptr;
    CCheckBox* timeStampBox_ = nullptr;
    CCheckBox* cameraNameBox_ = nullptr;
    CCheckBox* preambleBox_ = nullptr;
    CBmpButton* ok_ = nullptr;
    CBmpButton* cancel_ = nullptr;
};

// Quality numbers of the two export kinds: the texts compare exactly.
int AviQualityNumber(const QString& text);   // "High" 10000, "Medium" 6600, else 3300
int StillQualityNumber(const QString& text); // "Original" 10000, "Medium" 6600, else 3300
