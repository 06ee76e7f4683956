#pragma once
// CExportFramesDlg ("Export Still Frames"): the folder for the JPEG files and the amount, the
// picture at the current time or the span between the markers ("Full Timespan", offered only
// when both markers of the selected tile are set); "Setup" opens CExportFramesSetupDlg. OK checks
// the folder, creating it when missing; the folder is not saved.
#include <QDialog>
#include <QString>

#include "viewer/export/export_frames_setup_dlg.h"

class CBmpButton;
class CCheckBox;
class QLineEdit;

class CExportFramesDlg : public QDialog {
    Q_OBJECT
public:
    explicit CExportFramesDlg(bool markerSpanSet, QWidget* parent = nullptr);
    ~CExportFramesDlg() override;

    int exec() override;
    void OnInitDialog();
    void accept() override;

    bool IsSingleFrame() const { return singleFrame_; }
    bool IsFullTimespan() const { return fullTimespan_; }

    QString folder;
    int qualityNumber = 0; // set by OK
    CExportFramesSetupDlg setup;

    QLineEdit* FolderEdit() const { return folderEdit_; }
    CCheckBox* SingleFrameRadio() const { return single_; }
    CCheckBox* FullTimespanRadio() const { return full_; }
    CBmpButton* ExportButton() const { return export_; }
    CBmpButton* CancelButton() const { return cancel_; }
    CBmpButton* SetupButton() const { return setupButton_; }
    CBmpButton* BrowseButton() const { return browse_; }

private:
    void Refuse(const QString& text);

    const bool markerSpanSet_;
    bool singleFrame_ = true;
    bool fullTimespan_ = false;
    QLineEdit* folderEdit_ = nullptr;
    CCheckBox* single_ = nullptr;
    CCheckBox* full_ = nullptr;
    CBmpButton* export_ = nullptr;
    CBmpButton* cancel_ = nullptr;
    CBmpButton* setupButton_ = nullptr;
    CBmpButton* browse_ = nullptr;
};
