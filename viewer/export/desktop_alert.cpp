/*
 * Shows the result of an export in a small window that slides up from the bottom of the screen and
 * closes itself. The outer window owns the caption strip, the close button, the slide animation
 * and the timer; the inner widget paints the panel and handles its two buttons. SetExportResult
 * copies the folder and file name into the inner widget, whose click handlers read them at the
 * time of the click. Popup then places the window, shows it and starts both the slide and the
 * countdown.
 */
#include "viewer/export/desktop_alert.h"

#include "engine/util/debug_output.h"
#include "export/export_paths.h"
#include "resources/viewer_resources.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/dialogs/dialog_style.h"
#include "viewer/export/export_dialog_parts.h"
#include "viewer/export/export_prompts.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kCaptionHeight = 14; // the small caption bar with the close button

} // namespace

CDesktopAlert::CDesktopAlert(QWidget* parent) : QWidget(parent) {
    resize(DialogUnits(0, 0, 118, 82).size());
    name_ = new QLabel(QStringLiteral("Camera Name"), this);
    name_->setObjectName(QStringLiteral("1074"));
    name_->setGeometry(DialogUnits(7, 7, 110, 8));
    auto* statusCaption = new QLabel(QStringLiteral("Status: "), this);
    statusCaption->setGeometry(DialogUnits(7, 21, 26, 8));
    status_ = new QLabel(QStringLiteral("Status"), this);
    status_->setObjectName(QStringLiteral("1075"));
    status_->setGeometry(DialogUnits(36, 21, 80, 34));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // White text is needed because paintEvent fills the panel behind the labels with dark grey to
    // black.
    for (QLabel* label : {name_, statusCaption, status_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    folderButton_ = MakeExportButton(this, QStringLiteral("Folder"), 7, 58, 50, 14);
    folderButton_->setObjectName(QStringLiteral("1045"));
    openButton_ = MakeExportButton(this, QStringLiteral("Open"), 64, 57, 50, 14);
    openButton_->setObjectName(QStringLiteral("1021"));
    connect(folderButton_, &QPushButton::clicked, this, &CDesktopAlert::OnFolder);
    connect(openButton_, &QPushButton::clicked, this, &CDesktopAlert::OnOpen);
}

CDesktopAlert::~CDesktopAlert() { DebugOutput("Alert destroyed\n"); }

// Public, so it can be called while the button is hidden; an empty folder therefore does nothing.
void CDesktopAlert::OnFolder() {
    if (!folder.empty())
        OpenExportUrl(QUrl::fromLocalFile(QString::fromStdWString(folder)));
}

// The stored file name has no directory of its own, so both parts are needed to form the path.
void CDesktopAlert::OnOpen() {
    if (folder.empty() || fileName.empty())
        return;
    OpenExportUrl(QUrl::fromLocalFile(JoinExportPath(QString::fromStdWString(folder), QString::fromStdWString(fileName))));
}

void CDesktopAlert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(60, 60, 60));
    gradient.setColorAt(1, Qt::black);
    painter.fillRect(rect(), gradient);
    // A 1-pixel sunken frame one pixel inside the edge.
    const QRect frame = rect().adjusted(1, 1, -2, -2);
    // Dark lines at the top and left and lighter ones at the bottom and right give the sunken
    // look. The lighter lines are drawn last and so own the two corners they share with the dark
    // ones.
    painter.setPen(Qt::black);
    painter.drawLine(frame.topLeft(), frame.topRight());
    painter.drawLine(frame.topLeft(), frame.bottomLeft());
    painter.setPen(QColor(60, 60, 60));
    painter.drawLine(frame.bottomLeft(), frame.bottomRight());
    painter.drawLine(frame.topRight(), frame.bottomRight());
}

CDesktopAlertWnd::CDesktopAlertWnd(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    // The close button and the timer both end in close(), which deletes the window. It must
    // therefore be created with new, and a pointer to it is invalid after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(kOpacity / 255.0);
    PaintBlack(this);
    content_ = new CDesktopAlert(this);
    content_->move(0, kCaptionHeight);
    // The size must be set before the close button is placed, since that position is taken from
    // width().
    setFixedSize(content_->width(), content_->height() + kCaptionHeight);
    close_ = new CBmpButton(this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setGeometry(width() - kCaptionHeight, 0, kCaptionHeight, kCaptionHeight);
    close_->SetCaption(QStringLiteral("x"), 12);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Animates the widget's own "pos" property, so each step moves the whole window.
    slide_ = new QPropertyAnimation(this, "pos", this);
    slide_->setDuration(kSlideMs);
    autoClose_ = new QTimer(this);
    autoClose_->setSingleShot(true);
    connect(autoClose_, &QTimer::timeout, this, &QWidget::close);
}

CDesktopAlertWnd::~CDesktopAlertWnd() = default;

void CDesktopAlertWnd::SetExportResult(const std::wstring& folder, const std::wstring& fileName,
                                       const std::wstring& status) {
    content_->folder = folder;
    content_->fileName = fileName;
    content_->FolderButton()->setVisible(!folder.empty());
    content_->OpenButton()->setVisible(!fileName.empty());
    content_->NameLabel()->setText(QString::fromStdWString(fileName));
    content_->StatusLabel()->setText(QString::fromStdWString(status));
    // The close button's face, on opaque black; without the picture the button keeps its "x".
    InitViewerResources();
    const QImage face(QStringLiteral(":/bitmaps/156.png"));
    if (!face.isNull()) {
        // RGB32 has no transparency: drawing the picture over the black fill turns its transparent
        // pixels black.
        QImage ground(face.size(), QImage::Format_RGB32);
        ground.fill(Qt::black);
        // The temporary painter ends with this statement, so the image is complete before
        // LoadBitmaps reads it.
        QPainter(&ground).drawImage(0, 0, face);
        close_->LoadBitmaps(ground, ground, QImage(), QImage());
        close_->SetCaption(QString(), 0);
    }
}

void CDesktopAlertWnd::Popup() {
    // Without an owner the primary screen is used, and without any screen a fixed 800 by 600 area,
    // so a position can still be computed.
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // QRect::right() is the last column inside, hence the + 1. In an area 1920 wide starting at 0,
    // right() is 1919, and a window 200 wide ends its slide at x = 1720.
    final_ = QPoint(area.right() + 1 - width(), area.bottom() + 1 - height());
    // Same column, but with the top edge just below the available area, so only y changes during
    // the slide.
    const QPoint start(final_.x(), area.bottom() + 1);
    move(start);
    show();
    slide_->setStartValue(start);
    slide_->setEndValue(final_);
    slide_->start();
    // The countdown starts together with the slide, so the 5000 ms include the 300 ms of movement.
    autoClose_->start(kAutoCloseMs);
}
