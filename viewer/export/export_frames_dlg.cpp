/*
 * Lets the user pick a folder and an amount for exported still frames and hands both to the caller
 * through public fields. exec loads the controls from the stored state and then runs the modal
 * loop; accept copies the folder back, checks it, and closes the dialog only when it passes.
 * Refuse is the shared exit for a failed check. The nested setup dialog keeps its own values, and
 * accept turns its quality into a number.
 */
#include "viewer/export/export_frames_dlg.h"

#include "export/export_paths.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/export_avi_setup_dlg.h"
#include "viewer/export/export_dialog_parts.h"

#include <QLineEdit>

// setup is a member whose Qt parent is this dialog. Members are destroyed before the QDialog base,
// so it has left the child list by the time the base deletes the remaining children.
CExportFramesDlg::CExportFramesDlg(bool markerSpanSet, QWidget* parent)
    : QDialog(parent), setup(this), markerSpanSet_(markerSpanSet) {
    setWindowTitle(QStringLiteral("Export Still Frames"));
    setFixedSize(DialogUnits(0, 0, 316, 100).size());
    PaintBlack(this);
    MakeExportLabel(this, QStringLiteral("Folder: "), 7, 9, 40, 8);
    folderEdit_ = new QLineEdit(this);
    folderEdit_->setObjectName(QStringLiteral("1018"));
    folderEdit_->setGeometry(DialogUnits(52, 7, 226, 14));
    folderEdit_->setEnabled(false);
    PaintEntryWhite(folderEdit_);
    browse_ = MakeExportButton(this, QStringLiteral("..."), 282, 7, 27, 14);
    MakeExportGroupBox(this, QStringLiteral("Amount:"), 7, 28, 302, 44);
    single_ = MakeExportCheckBox(this, QStringLiteral("Single Frame"), 14, 40, 100, 10, true);
    single_->setObjectName(QStringLiteral("1040"));
    full_ = MakeExportCheckBox(this, QStringLiteral("Full Timespan"), 14, 54, 100, 10, true);
    full_->setObjectName(QStringLiteral("1041"));
    export_ = MakeExportButton(this, QStringLiteral("Export"), 151, 79, 50, 14);
    export_->setDefault(true);
    cancel_ = MakeExportButton(this, QStringLiteral("Cancel"), 205, 79, 50, 14);
    setupButton_ = MakeExportButton(this, QStringLiteral("Setup"), 259, 79, 50, 14);

    connect(export_, &QPushButton::clicked, this, &CExportFramesDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CExportFramesDlg::reject);
    // The result of exec is not needed: setup copies its controls into its fields only on OK, so
    // Cancel leaves the earlier choices in force.
    connect(setupButton_, &QPushButton::clicked, this, [this] { setup.exec(); });
    ConnectFolderField(this, folderEdit_, browse_);
    connect(single_, &QAbstractButton::clicked, this, [this] {
        singleFrame_ = true;
        fullTimespan_ = false;
    });
    connect(full_, &QAbstractButton::clicked, this, [this] {
        singleFrame_ = false;
        fullTimespan_ = true;
    });
}

CExportFramesDlg::~CExportFramesDlg() = default;

int CExportFramesDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CExportFramesDlg::OnInitDialog() {
    singleFrame_ = true;
    fullTimespan_ = false;
    folderEdit_->setText(folder);
    single_->setChecked(true);
    // The flag is fixed at construction, so a change of the markers needs a new dialog object.
    full_->SetEnabled(markerSpanSet_);
    folderEdit_->setFocus();
}

// Callers return straight after this without reaching QDialog::accept, which is what keeps the
// dialog open for another try.
void CExportFramesDlg::Refuse(const QString& text) {
    ShowViewerMessage(this, text);
    folderEdit_->setFocus();
}

void CExportFramesDlg::accept() {
    folder = folderEdit_->text();
    // The second test counts UTF-8 bytes, not QChars, because a character such as "é" is one QChar
    // but two bytes. The folder and kStillNameBytes together may reach exactly 4095; one more is
    // refused.
    if (FolderTooLong(folder) || folder.toUtf8().size() + kStillNameBytes > 4095)
        return Refuse(QStringLiteral("The directory name you entered is too long.  Please enter a shorter one."));
    switch (ValidateFolderPath(folder)) {
    case -3:
        return Refuse(QStringLiteral("The path you entered does not exist."));
    case -2:
        return Refuse(QStringLiteral("The directory name you entered contains characters that are not valid."));
    case -1:
        return Refuse(QStringLiteral("You must enter a path to the file."));
    default:
        break;
    }
    // Without a visit to Setup this converts the field's initial "Original".
    qualityNumber = StillQualityNumber(setup.quality);
    QDialog::accept();
}
