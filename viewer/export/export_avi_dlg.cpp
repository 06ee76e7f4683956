/*
 * Collects the target folder, file name, page texts and audio choice for an AVI export and
 * validates them. The public members carry data both ways: exec copies them into the controls
 * before the modal loop, and accept copies the controls back. After all checks pass, accept also
 * turns the setup dialog's texts into a handler code and a quality number and saves the folder and
 * codec. The caller must therefore fill the members, the audio path and the compressor map before
 * exec.
 */
#include "viewer/export/export_avi_dlg.h"

#include "export/export_paths.h"
#include "settings/registry_setting.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/dialogs/viewer_prompts.h"
#include "viewer/export/export_dialog_parts.h"
#include "viewer/export/export_prompts.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

// The setup dialog is a member and also a Qt child of this dialog. Members are destroyed before
// the QObject base, so it leaves the child list before the base deletes the remaining children.
CExportAVIDlg::CExportAVIDlg(QWidget* parent) : QDialog(parent), setup(this) {
    setWindowTitle(QStringLiteral("Export to AVI File"));
    setFixedSize(DialogUnits(0, 0, 316, 222).size());
    PaintBlack(this);

    MakeExportLabel(this, QStringLiteral("Folder: "), 7, 9, 40, 8);
    folderEdit_ = new QLineEdit(this);
    folderEdit_->setObjectName(QStringLiteral("1018"));
    folderEdit_->setGeometry(DialogUnits(52, 7, 226, 14));
    // Starts disabled: the handler in ConnectFolderField enables it once a folder has been chosen
    // with the browse button.
    folderEdit_->setEnabled(false);
    PaintEntryWhite(folderEdit_);
    browse_ = MakeExportButton(this, QStringLiteral("..."), 282, 7, 27, 14);
    MakeExportLabel(this, QStringLiteral("Filename: "), 7, 28, 40, 8);
    fileNameEdit_ = new QLineEdit(this);
    fileNameEdit_->setObjectName(QStringLiteral("1031"));
    fileNameEdit_->setGeometry(DialogUnits(52, 26, 226, 14));
    PaintEntryWhite(fileNameEdit_);
    MakeExportLabel(this, QStringLiteral("Preamble: "), 7, 47, 40, 8);
    preambleEdit_ = new QLineEdit(this);
    preambleEdit_->setObjectName(QStringLiteral("1032"));
    preambleEdit_->setGeometry(DialogUnits(52, 45, 257, 14));
    PaintEntryWhite(preambleEdit_);
    MakeExportLabel(this, QStringLiteral("Comment: "), 7, 66, 40, 8);
    commentEdit_ = new QPlainTextEdit(this);
    commentEdit_->setObjectName(QStringLiteral("1033"));
    commentEdit_->setGeometry(DialogUnits(52, 64, 257, 100));
    PaintEntryWhite(commentEdit_);
    MakeExportLabel(this, QStringLiteral("Audio: "), 7, 172, 40, 8);
    audioBox_ = MakeExportCheckBox(this, QString(), 52, 171, 10, 10);
    audioBox_->setObjectName(QStringLiteral("1077"));
    audioLabel_ = MakeExportLabel(this, QStringLiteral("Export Recorded Audio"), 66, 172, 200, 8);
    audioLabel_->setObjectName(QStringLiteral("1035"));

    export_ = MakeExportButton(this, QStringLiteral("Export"), 151, 201, 50, 14);
    export_->setDefault(true);
    cancel_ = MakeExportButton(this, QStringLiteral("Cancel"), 205, 201, 50, 14);
    setupButton_ = MakeExportButton(this, QStringLiteral("Setup"), 259, 201, 50, 14);

    connect(export_, &QPushButton::clicked, this, &CExportAVIDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CExportAVIDlg::reject);
    // The result of exec can be ignored, because the setup dialog writes its members only in its
    // own accept.
    connect(setupButton_, &QPushButton::clicked, this, [this] { setup.exec(); });
    ConnectFolderField(this, folderEdit_, browse_);
    // The flag is flipped, not read from the box, so the two must start out equal; OnInitDialog
    // sets both to false. Its setChecked call does not emit clicked and so does not flip the flag.
    connect(audioBox_, &QAbstractButton::clicked, this, [this] { exportAudio_ = !exportAudio_; });
    connect(commentEdit_, &QPlainTextEdit::textChanged, this, [this] { update(); });
}

CExportAVIDlg::~CExportAVIDlg() = default;

// The controls are refilled on each run, so values set directly in them beforehand are overwritten
// by the members.
int CExportAVIDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CExportAVIDlg::OnInitDialog() {
    audioAvailable_ = true;
    exportAudio_ = false;
    folderEdit_->setText(folder);
    fileNameEdit_->setText(fileName);
    preambleEdit_->setText(preambleTitle);
    commentEdit_->setPlainText(comment);
    audioBox_->setChecked(false);
    // An empty path or a file that no longer exists counts as no audio. The box is then hidden,
    // which leaves exportAudio_ at false.
    if (audioFilePath_.empty() || !QFileInfo::exists(QString::fromStdWString(audioFilePath_))) {
        audioBox_->hide();
        audioLabel_->setText(QStringLiteral("No Audio associated with this Database!"));
        QPalette palette = audioLabel_->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        audioLabel_->setPalette(palette);
        audioAvailable_ = false;
    }
    if (!folder.isEmpty())
        fileNameEdit_->setFocus();
    else
        folderEdit_->setFocus();
}

// The message is modal, so the focus moves only after it is dismissed. Callers return straight
// after this without reaching QDialog::accept, which is what keeps the dialog open.
void CExportAVIDlg::Refuse(const QString& text, QWidget* focus) {
    ShowViewerMessage(this, text);
    focus->setFocus();
}

// The members are updated before the checks, so they hold the typed values even after a refusal
// followed by Cancel.
void CExportAVIDlg::accept() {
    folder = folderEdit_->text();
    fileName = fileNameEdit_->text();
    preambleTitle = preambleEdit_->text();
    comment = commentEdit_->toPlainText();

    if (FolderTooLong(folder))
        return Refuse(QStringLiteral("The directory name you entered is too long.  Please enter a shorter one."),
                      fileNameEdit_);
    if (!AviFileNameFits(folder, fileName))
        return Refuse(QStringLiteral("The filename you entered is too long.  Please enter a shorter one."),
                      fileNameEdit_);
    // Only -1, -2 and -3 refuse the folder; any other result goes on to the file name checks.
    switch (ValidateFolderPath(folder)) {
    case -3:
        return Refuse(QStringLiteral("The path you entered does not exist."), folderEdit_);
    case -2:
        return Refuse(QStringLiteral("The directory name you entered contains characters that are not valid."),
                      folderEdit_);
    case -1:
        return Refuse(QStringLiteral("You must enter a path to the file."), folderEdit_);
    default:
        break;
    }
    if (fileName.isEmpty())
        return Refuse(QStringLiteral("You must enter a filename."), fileNameEdit_);
    if (HasInvalidFileNameCharacters(fileName))
        return Refuse(QStringLiteral("The filename you entered contains characters that are not valid."),
                      fileNameEdit_);
    // The extension is added only for this lookup: "clip" is looked up as "clip.avi", while
    // fileName stays "clip".
    const QString path = JoinExportPath(folder, fileName + QStringLiteral(".avi"));
    if (QFileInfo::exists(path) &&
        !AskExportQuestion(this, QStringLiteral("The filename you entered already exists.\nOverwrite file?"))) {
        fileNameEdit_->setFocus();
        return;
    }
    // The text is empty until the setup dialog has been accepted, so the entry its list would have
    // opened on is used instead. If the map has no such entry, handlerCode keeps its earlier
    // value, which is 0 at first.
    const QString compressor = setup.compressor.isEmpty() ? setup.ShownCompressor() : setup.compressor;
    if (auto it = setup.compressorMap.find(compressor); it != setup.compressorMap.end())
        setup.handlerCode = it->second;
    setup.qualityNumber = AviQualityNumber(setup.quality);
    // Saved only once nothing can refuse any more. ShownCompressor reads the codec back to
    // preselect the same compressor.
    WriteRegistrySetting(kSettingAviExportPath, SETTING_TEXT, folder, 0, 0);
    WriteRegistrySetting(kSettingExportCodec, SETTING_NUMBER, {}, setup.handlerCode, 0);
    QDialog::accept();
}
