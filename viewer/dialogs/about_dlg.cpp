/*
 * Shows the program's name, version and rights notice in a fixed-size black dialog.
 * ReadProgramVersion parses the application's version string, and the constructor, whose default
 * argument calls it, writes the numbers over the template text of the version line. VersionText
 * and RightsText read back what the labels show.
 */
#include "about_dlg.h"

#include "dialog_style.h"
#include "engine/util/debug_output.h"
#include "viewer/controls/bmp_button.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QStringList>

namespace {

constexpr const char* kRightsNotice = "Copyright (C) Tavix. All rights reserved.";

} // namespace

std::optional<ProgramVersion> ReadProgramVersion() {
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    if (QCoreApplication::applicationVersion().isEmpty() || parts.size() > 4)
        return std::nullopt;
    ProgramVersion version;
    // Parts not given keep their 0 and the product version takes the first three: "2.5" gives
    // product 2.5.0 and file 2.5.0.0. A part that is not an unsigned number, as in "2.x" or
    // "2..5", rejects the whole string.
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const unsigned value = parts[i].toUInt(&ok);
        if (!ok)
            return std::nullopt;
        version.file[static_cast<size_t>(i)] = value;
        if (i < 3)
            version.product[static_cast<size_t>(i)] = value;
    }
    return version;
}

CAboutDlg::CAboutDlg(std::optional<ProgramVersion> version, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Vistrana Viewer"));
    setFixedSize(DialogUnits(0, 0, 269, 62).size());
    PaintBlack(this);

    auto* icon = new QLabel(this);
    // In pixels this is 32 wide and 33 high, just enough for the 32 x 32 pixmap below. Without a
    // window icon the label stays blank.
    const QRect iconRect = DialogUnits(14, 14, 21, 20);
    icon->setGeometry(iconRect);
    QIcon program = QApplication::windowIcon();
    if (!program.isNull())
        icon->setPixmap(program.pixmap(32, 32));

    versionLine_ = new QLabel(QStringLiteral("Vistrana Viewer, Version 1.0"), this);
    versionLine_->setObjectName(QStringLiteral("1048"));
    versionLine_->setGeometry(DialogUnits(46, 14, 216, 8));
    rightsLine_ = new QLabel(QString::fromLatin1(kRightsNotice), this);
    rightsLine_->setObjectName(QStringLiteral("1076"));
    rightsLine_->setGeometry(DialogUnits(46, 26, 216, 8));

    ok_ = new CBmpButton(this);
    ok_->setGeometry(DialogUnits(208, 41, 50, 14));
    ok_->setDefault(true);
    DebugOutput("created\n");
    ok_->LoadBitmaps(148, 147, 0, 0);
    ok_->SetCaption(QStringLiteral("OK"), 12);
    connect(ok_, &QPushButton::clicked, this, &CAboutDlg::accept);

    if (version) {
        const auto& p = version->product;
        const auto& f = version->file;
        versionLine_->setText(QStringLiteral("Vistrana Viewer, %1.%2.%3 (%4.%5.%6.%7)")
                                  .arg(p[0])
                                  .arg(p[1])
                                  .arg(p[2])
                                  .arg(f[0])
                                  .arg(f[1])
                                  .arg(f[2])
                                  .arg(f[3]));
    }
}

CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::VersionText() const { return versionLine_->text(); }
QString CAboutDlg::RightsText() const { return rightsLine_->text(); }
