#pragma once
// CExportAVIDlg ("Export to AVI File"): where the AVI goes, its preamble page texts and whether
// the camera's recorded sound goes with it; "Setup" opens the embedded CExportAVISetupDlg.
// The main dialog presets the folder and the camera's audio file, runs it modally and reads its
// members after Accepted. OK checks the folder (creating it when missing) and the file name and
// asks before an existing file is overwritten; every refusal leaves the dialog open with the
// focus on the field to correct.
#include <QDialog>
#include <QString>

#include <string>

#include "viewer/export/export_avi_setup_dlg.h"

class CBmpButton;
class CCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

class CExportAVIDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportAVIDlg(QWidget* parent = nullptr);
    ~CExportAVIDlg() override;

    int exec() override;
    void OnInitDialog();
    void accept() override;

    void SetAudioFilePath(std::wstring path) { audioFilePath_ = std::move(path); }
    bool GetExportAudio() const { return exportAudio_; }
    bool IsAudioAvailable() const { return audioAvailable_; }

    QString folder;
    QString fileName;
    QString preambleTitle = QStringLiteral("Tavix Vistrana Video Export");
    QString comment;
    CExportAVISetupDlg setup;

    QLineEdit* FolderEdit() const { return folderEdit_; }
    QLineEdit* FileNameEdit() const { return fileNameEdit_; }
    QLineEdit* PreambleEdit() const { return preambleEdit_; }
    QPlainTextEdit* CommentEdit() const { return commentEdit_; }
    CCheckBox* AudioBox() const { return audioBox_; }
    QLabel* AudioLabel() const { return audioLabel_; }
    CBmpButton* ExportButton() const { return export_; }
    CBmpButton* CancelButton() const { return cancel_; }
    CBmpButton* SetupButton() const { return setupButton_; }
    CBmpButton* BrowseButton() const { return browse_; }

private:
    void Refuse(const QString& text, QWidget* focus);

    std::wstring audioFilePath_;
    bool audioAvailable_ = true;
    bool exportAudio_ = false;

    QLineEdit* folderEdit_ = nullptr;
    QLineEdit* fileNameEdit_ = nullptr;
    QLineEdit* preambleEdit_ = nullptr;
    QPlainTextEdit* commentEdit_ = nullptr;
    CCheckBox* audioBox_ = nullptr;
    QLabel* audioLabel_ = nullptr;
    CBmpButton* export_ = nullptr;
    CBmpButton* cancel_ = nullptr;
    CBmpButton* setupButton_ = nullptr;
    CBmpButton* browse_ = nullptr;
};
