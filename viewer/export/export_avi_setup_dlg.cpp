/*
 * Lets the user choose the compressor, the quality and what goes into an exported AVI.
 * OnInitDialog loads the controls, and accept stores them in the public members, so Cancel leaves
 * those as they were. The choices are kept as texts here; the export dialog later looks the
 * compressor up in compressorMap and converts the quality with AviQualityNumber. ShownCompressor
 * also serves an export for which this dialog was never opened, so it works from the map and the
 * saved setting, not from the combo box.
 */
#include "viewer/export/export_avi_setup_dlg.h"

#include "export/avi_encoder.h"
#include "settings/registry_setting.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/controls/group_box.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/export/export_dialog_parts.h"

#include <QComboBox>

CExportAVISetupDlg::CExportAVISetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("AVI Export Setup"));
    setFixedSize(DialogUnits(0, 0, 200, 130).size());
    PaintBlack(this);
    MakeExportLabel(this, QStringLiteral("Video Codec: "), 7, 9, 60, 8);
    compressorCombo_ = MakeExportCombo(this, QStringLiteral("1037"), 70, 7, 123, 14);
    MakeExportLabel(this, QStringLiteral("Encoding Quality: "), 7, 28, 60, 8);
    qualityCombo_ = MakeExportCombo(this, QStringLiteral("1038"), 70, 26, 123, 14);
    include_ = MakeExportGroupBox(this, QStringLiteral("Include:"), 7, 46, 186, 56);
    timeStampBox_ = MakeExportCheckBox(this, QStringLiteral("Time Stamp"), 14, 58, 100, 10);
    timeStampBox_->setObjectName(QStringLiteral("1034"));
    cameraNameBox_ = MakeExportCheckBox(this, QStringLiteral("Camera Name"), 14, 72, 100, 10);
    cameraNameBox_->setObjectName(QStringLiteral("1035"));
    preambleBox_ = MakeExportCheckBox(this, QStringLiteral("Always Prepend Preamble"), 14, 86, 150, 10);
    preambleBox_->setObjectName(QStringLiteral("1036"));
    ok_ = MakeExportButton(this, QStringLiteral("OK"), 89, 109, 50, 14);
    ok_->setDefault(true);
    cancel_ = MakeExportButton(this, QStringLiteral("Cancel"), 143, 109, 50, 14);
    connect(ok_, &QPushButton::clicked, this, &CExportAVISetupDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CExportAVISetupDlg::reject);
}

CExportAVISetupDlg::~CExportAVISetupDlg() = default;

int CExportAVISetupDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

QString CExportAVISetupDlg::ShownCompressor() const {
    QString text;
    uint32_t saved = 0;
    uint8_t flag = 0;
    ReadRegistrySetting(kSettingExportCodec, SETTING_NUMBER, text, saved, flag);
    // Handler code 0 stands for the writer's first compressor.
    CAVIEncoder writer;
    // With no codecs the code stays 0, which can then match only a map entry whose own code is 0.
    const uint32_t first = writer.EnumCodecs() > 0 ? writer.GetCodecFourcc(0) : 0;
    QString savedOne, firstOne;
    // The map is walked in the order of its descriptions, which decides between equal codes. With
    // A = 5, B = 7 and C = 7, a saved 7 selects C; with nothing saved and 7 as the writer's first
    // codec, B is selected.
    for (const auto& [description, code] : compressorMap) {
        if (code == saved && saved != 0)
            savedOne = description; // the last match wins
        if (code == first && firstOne.isEmpty())
            firstOne = description;
    }
    if (!savedOne.isEmpty())
        return savedOne;
    if (!firstOne.isEmpty())
        return firstOne;
    return compressorMap.empty() ? QString() : compressorMap.begin()->first;
}

void CExportAVISetupDlg::OnInitDialog() {
    // The dialog object is reused, so without clearing, each opening would add the entries again.
    compressorCombo_->clear();
    if (compressorMap.empty()) {
        // One blank entry stands in for an empty map; accept then stores an empty compressor text.
        compressorCombo_->addItem(QString());
    } else {
        const QString shown = ShownCompressor();
        for (const auto& [description, code] : compressorMap)
            compressorCombo_->addItem(description);
        // The list is not editable, so this selects the entry with that text; it is found because
        // ShownCompressor returns a key of the map.
        compressorCombo_->setCurrentText(shown);
    }
    qualityCombo_->clear();
    qualityCombo_->addItems({QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low")});
    qualityCombo_->setCurrentIndex(0);
    timeStampBox_->setChecked(timeStamp);
    cameraNameBox_->setChecked(cameraName);
    preambleBox_->setChecked(alwaysPrependPreamble);
}

// handlerCode and qualityNumber are not touched here; they follow when the export dialog is
// accepted.
void CExportAVISetupDlg::accept() {
    compressor = compressorCombo_->currentText();
    quality = qualityCombo_->currentText();
    timeStamp = timeStampBox_->isChecked();
    cameraName = cameraNameBox_->isChecked();
    alwaysPrependPreamble = preambleBox_->isChecked();
    QDialog::accept();
}

// Anything unknown falls to the lowest value: "high" in lower case, an empty text and "Original"
// all give 3300.
int AviQualityNumber(const QString& text) {
    if (text == QStringLiteral("High"))
        return 10000;
    return text == QStringLiteral("Medium") ? 6600 : 3300;
}

// The top text differs from the AVI one, so "High" gives 3300 here.
int StillQualityNumber(const QString& text) {
    if (text == QStringLiteral("Original"))
        return 10000;
    return text == QStringLiteral("Medium") ? 6600 : 3300;
}
