/*
 * Edits three picture options that live in public fields of the dialog object. OnInitDialog
 * prepares the controls before the modal loop starts, and accept is the one place where control
 * values are written back, so Cancel discards what was changed on screen. The owner reads the
 * fields after the dialog has closed.
 */
#include "viewer/export/export_frames_setup_dlg.h"

#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/export/export_dialog_parts.h"

#include <QComboBox>

CExportFramesSetupDlg::CExportFramesSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Image Export Setup"));
    setFixedSize(DialogUnits(0, 0, 200, 100).size());
    PaintBlack(this);
    MakeExportLabel(this, QStringLiteral("Image Quality: "), 7, 9, 60, 8);
    qualityCombo_ = MakeExportCombo(this, QStringLiteral("1044"), 70, 7, 123, 14);
    MakeExportGroupBox(this, QStringLiteral("Include:"), 7, 28, 186, 44);
    timeStampBox_ = MakeExportCheckBox(this, QStringLiteral("Time Stamp"), 14, 40, 100, 10);
    timeStampBox_->setObjectName(QStringLiteral("1042"));
    cameraNameBox_ = MakeExportCheckBox(this, QStringLiteral("Camera Name"), 14, 54, 100, 10);
    cameraNameBox_->setObjectName(QStringLiteral("1043"));
    ok_ = MakeExportButton(this, QStringLiteral("OK"), 89, 79, 50, 14);
    ok_->setDefault(true);
    cancel_ = MakeExportButton(this, QStringLiteral("Cancel"), 143, 79, 50, 14);
    connect(ok_, &QPushButton::clicked, this, &CExportFramesSetupDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CExportFramesSetupDlg::reject);
}

CExportFramesSetupDlg::~CExportFramesSetupDlg() = default;

int CExportFramesSetupDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CExportFramesSetupDlg::OnInitDialog() {
    // exec can run many times on one object, so the list is emptied first; otherwise a second
    // opening would show six entries instead of three.
    qualityCombo_->clear();
    qualityCombo_->addItems({QStringLiteral("Original"), QStringLiteral("Medium"), QStringLiteral("Low")});
    qualityCombo_->setCurrentIndex(0);
    // Loading both ticks from the fields also wipes out changes left in the boxes by an earlier
    // Cancel.
    timeStampBox_->setChecked(timeStamp);
    cameraNameBox_->setChecked(cameraName);
}

void CExportFramesSetupDlg::accept() {
    // The visible text is itself the stored value, and CExportFramesDlg passes it to
    // StillQualityNumber. Rewording an item in OnInitDialog therefore changes what that function
    // receives, and the field's initial value has to match too.
    quality = qualityCombo_->currentText();
    timeStamp = timeStampBox_->isChecked();
    cameraName = cameraNameBox_->isChecked();
    QDialog::accept();
}
