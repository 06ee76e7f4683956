/*
 * Turns a captured widget and a few texts into report pages and sends them to a printer or a
 * preview. The calls build on each other: CaptureWindow fills the picture, SetupPrinter chooses
 * the printer that active_ points to, and Print measures that printer and breaks the comment into
 * pages_. A print job then paints those pages and drops them, while a preview keeps them for
 * DrawPreviewPage. Painting relies on layout_ and pages_ coming from the same layout run, since
 * the line positions and the page breaks share one geometry.
 */
#include "export/print_class.h"

#include "engine/util/debug_output.h"
#include "export/text_wrapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace {

// At this resolution the report's fonts of 85 and 100 pixels come to 10.2 and 12 points.
constexpr int kPdfResolution = 600;

void ShowError(QWidget* owner, const char* text) {
    QMessageBox::warning(owner, QCoreApplication::applicationName(), QString::fromLatin1(text));
}

// Draws a text with its top (not its base line) at y, as the page's geometry is given.
void TextAt(QPainter& painter, const QFontMetricsF& metrics, qreal x, qreal y, const QString& text) {
    // drawText places the base line at the given point, so the ascent is added to move the top
    // there.
    painter.drawText(QPointF(x, y + metrics.ascent()), text);
}

} // namespace

// Stacks the elements downwards from the top margin and places the footer upwards from the page's
// bottom; the comment area takes what is left between them. For a 4800 x 6600 page with line
// heights 100 and 120, the margin is 240, the picture is 1650 high, and the comment area runs from
// 2890 to 6160.
ReportLayout ReportLayout::Compute(int width, int height, QSize capture, const QFontMetricsF& small,
                                   const QFontMetricsF& large) {
    ReportLayout l;
    l.width = width;
    l.height = height;
    l.margin = width / 20;
    l.smallHeight = static_cast<int>(small.height());
    l.largeHeight = static_cast<int>(large.height());
    const int m = l.margin, hS = l.smallHeight, hL = l.largeHeight;
    l.rule1 = m + hL;
    l.cameraTop = l.rule1 + hS;
    const int pictureTop = l.cameraTop + hS;
    const int pictureHeight = height / 4;
    // A capture without height has no aspect: the page goes without a picture.
    if (capture.height() > 0 && capture.width() > 0) {
        // The division is done in double, since integer division would cut the aspect to a whole
        // number. A 1920 x 1080 capture at height 1650 becomes 2933 wide.
        const int pictureWidth =
            static_cast<int>(static_cast<double>(capture.width()) / capture.height() * pictureHeight);
        l.picture = QRect(width / 2 - pictureWidth / 2, pictureTop, pictureWidth, pictureHeight);
    }
    // Counts the picture's height even when there is no picture, so the lines below keep their
    // places.
    l.rule2 = pictureTop + pictureHeight + hS;
    l.operatorTop = l.rule2 + hS;
    l.stationTop = l.operatorTop + hL;
    l.timeTop = l.stationTop + hL;
    l.noteTop = l.timeTop + hL;
    l.commentTop = l.noteTop + hL;
    l.commentBottom = height - 2 * hS - m;
    l.footerTop = l.commentBottom + hS;
    l.commentX = 2 * m;
    l.wrapWidth = width - 4 * m;
    return l;
}

int ReportLayout::LinesPerPage() const {
    // Without a positive line height the loop below would make no progress.
    if (smallHeight <= 0)
        return 0;
    int lines = 0;
    // The comparison is strict, so a line that would end exactly on the footer rule moves to the
    // next page. From 2890 to 6160 with a step of 100, 32 lines fit.
    while (commentTop + (lines + 1) * smallHeight < commentBottom)
        ++lines;
    return lines;
}

PrintClass::PrintClass() = default;
PrintClass::~PrintClass() = default;

// The size is in pixels, not points, so text measured during layout keeps its size in device units
// whatever the resolution. The style hint steers the substitute when the named family is not
// installed.
QFont PrintClass::ReportFont(int pixelHeight) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    // No ligatures: a printed "fi" stays two letters that a PDF search finds.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QString PrintClass::OperatorName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, so a starting size is supplied here.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the entry did not fit, so the buffer doubles until it does.
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A user id without an entry is reported as success with a null result, so both have to be
    // checked.
    if (error != 0 || !found) {
        DebugOutput("Failed to get username - error: %d\n", error);
        return {};
    }
    // pw_name points into the local buffer, so the text has to be converted before returning.
    return QString::fromLocal8Bit(found->pw_name);
}

QString PrintClass::StationName() {
    // The zeroed array and the length one short of its size keep the name terminated even if it is
    // cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        DebugOutput("Failed to get computer name - error: %d\n", errno);
        return {};
    }
    return QString::fromLocal8Bit(name);
}

bool PrintClass::CaptureWindow(const QString& cameraName, const QString& captureTime, QWidget* window,
                               const QRect* rect) {
    cameraName_ = cameraName;
    captureTime_ = captureTime;
    toPrint_ = window;
    if (!window || !rect) {
        DebugOutput("_toPrint null, error: %d\n", 0);
        return false;
    }
    DebugOutput("Start of PrintClass::GetScreenCap function.\n");
    // The area beyond the window stays white, as a fresh capture bitmap is.
    capture_ = QImage(rect->size().expandedTo(QSize(0, 0)), QImage::Format_RGB32);
    capture_.fill(Qt::white);
    // An empty rectangle gives a null image, which cannot be painted on. The call still succeeds,
    // and the report is then laid out without a picture.
    if (!capture_.isNull()) {
        QPainter painter(&capture_);
        painter.drawPixmap(0, 0, window->grab(QRect(QPoint(0, 0), rect->size())));
    }
    DebugOutput("End of PrintClass::GetScreenCap function.\n");
    return true;
}

std::unique_ptr<QPrinter> PrintClass::MakeDefaultPrinter() {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // This branch also covers a system that has printers but no default one.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setResolution(kPdfResolution);
        printer->setOutputFileName(QDir::homePath() + QStringLiteral("/Incident Report.pdf"));
    }
    return printer;
}

// printer_ is assigned only here and only once, so the reference stays valid for this object's
// lifetime and the dialog opens with the settings of the previous print.
QPrinter& PrintClass::Printer() {
    if (!printer_)
        printer_ = MakeDefaultPrinter();
    return *printer_;
}

bool PrintClass::SetupPrinter(const QString& header, const QString& comment, const QString& footer,
                              QWidget* owner, bool preview) {
    header_ = header;
    comment_ = comment;
    footer_ = footer;
    owner_ = owner;
    preview_ = preview;
    if (preview) {
        previewPrinter_ = MakeDefaultPrinter();
        if (!previewPrinter_->isValid()) {
            ShowError(owner, "Invalid Printer DC");
            return false;
        }
        active_ = previewPrinter_.get();
        return true;
    }
    QPrintDialog dialog(&Printer(), owner);
    // RunPrintJob paints every page and reads no range or selection from the printer, so the
    // dialog does not offer them.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog can switch the output to a PDF file, so the resolution is set again here. This
    // has to precede LayOut, which reads the page size in device pixels.
    if (printer_->outputFormat() == QPrinter::PdfFormat)
        printer_->setResolution(kPdfResolution);
    if (!printer_->isValid()) {
        ShowError(owner, "Invalid Printer DC");
        return false;
    }
    // active_ only borrows the printer; printer_ and previewPrinter_ own theirs.
    active_ = printer_.get();
    return true;
}

// Until the next successful SetupPrinter, Print fails in LayOut. Preview pages already laid out
// can still be drawn, as they need only layout_ and pages_.
void PrintClass::ReleasePrinterDC() { active_ = nullptr; }

void PrintClass::ClearPages() { pages_.clear(); }

bool PrintClass::LayOut() {
    DebugOutput("Start of PrintClass::GetPrintBMP function.\n");
    // toPrint_ turns null by itself when the widget is destroyed; an image captured before that is
    // enough to go on.
    if (!toPrint_ && capture_.isNull()) {
        DebugOutput("_toPrint==NULL failed, error: %d\n", 0);
        return false;
    }
    if (!active_) {
        DebugOutput("Invalid Printer DC\n");
        return false;
    }
    const QFontMetricsF small(ReportFont(ReportLayout::kSmallFont));
    const QFontMetricsF large(ReportFont(ReportLayout::kLargeFont));
    layout_ = ReportLayout::Compute(active_->width(), active_->height(), capture_.size(), small, large);
    operator_ = OperatorName();
    station_ = StationName();
    // The clock is read once, so the time line and the footer agree on every page. Minutes and
    // seconds are padded: 9 h 5 min 2 s prints as 9:05:02.
    const QDateTime now = QDateTime::currentDateTime();
    timeText_ =
        QString::asprintf("%d/%d/%d %d:%.2d:%.2d", now.date().year(), now.date().month(), now.date().day(),
                          now.time().hour(), now.time().minute(), now.time().second());

    // The pages break where the comment area is full. A page that takes no line (a resolution
    // too low for even one) ends the report, so the count stays finite.
    pages_.clear();
    TextWrapper wrapper(&small, comment_, layout_.wrapWidth);
    const int perPage = layout_.LinesPerPage();
    // The body runs at least once, so an empty comment still gives one page. With 32 lines per
    // page, a comment of 70 lines makes pages of 32, 32 and 6.
    do {
        pages_.emplace_back();
        for (int line = 0; line < perPage && wrapper.GetRemainingLength() > 0; ++line)
            pages_.back() << wrapper.NextLine();
    } while (wrapper.GetRemainingLength() > 0 && perPage > 0);
    DebugOutput("End of PrintClass::GetPrintBMP function.\n");
    return true;
}

// Draws in the coordinates of layout_, so LayOut must have run. The fonts are the ones LayOut
// measured with; a change in only one place would make lines miss their wrap width. An index
// outside the pages draws the form without comment lines.
void PrintClass::PaintPage(QPainter& painter, int index) const {
    const ReportLayout& l = layout_;
    const QFont smallFont = ReportFont(ReportLayout::kSmallFont);
    const QFont largeFont = ReportFont(ReportLayout::kLargeFont);
    const QFontMetricsF small(smallFont);
    const QFontMetricsF large(largeFont);
    painter.save();
    painter.fillRect(QRect(0, 0, l.width, l.height), Qt::white);
    // A pen of width 0 is cosmetic: it stays one pixel wide under any scaling, so the rules do not
    // fade in a reduced preview.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::NoBrush);
    // The outline is drawn one pixel beyond the rectangle's size, so the size is reduced by one to
    // keep the right and bottom lines on the page.
    painter.drawRect(QRect(0, 0, l.width - 1, l.height - 1));

    painter.setFont(largeFont);
    TextAt(painter, large, l.margin, l.margin, header_);
    painter.drawLine(l.margin, l.rule1, l.width - l.margin, l.rule1);
    painter.setFont(smallFont);
    TextAt(painter, small, l.width / 2 - static_cast<int>(small.horizontalAdvance(cameraName_)) / 2,
           l.cameraTop, cameraName_);
    if (!l.picture.isEmpty())
        painter.drawImage(l.picture, capture_);
    painter.drawLine(l.margin, l.rule2, l.width - l.margin, l.rule2);

    // Writes the value straight after its label; the blank that ends each label text makes the
    // gap.
    const auto labelled = [&](int top, const char* label, const QString& value) {
        const QString text = QString::fromLatin1(label);
        painter.setFont(largeFont);
        TextAt(painter, large, l.margin, top, text);
        painter.setFont(smallFont);
        TextAt(painter, small, l.margin + static_cast<int>(large.horizontalAdvance(text)),
               top + ReportLayout::kValueDrop, value);
    };
    labelled(l.operatorTop, "Operator: ", operator_);
    labelled(l.stationTop, "Station: ", station_);
    labelled(l.timeTop, "Capture Time: ", timeText_);
    painter.setFont(largeFont);
    TextAt(painter, large, l.margin, l.noteTop, QStringLiteral("Note: "));

    painter.setFont(smallFont);
    if (index >= 0 && index < GetPageCount()) {
        int top = l.commentTop;
        for (const QString& line : pages_[static_cast<size_t>(index)]) {
            TextAt(painter, small, l.commentX, top, line);
            // The same step that LinesPerPage counts with, so a full page ends above the footer
            // rule.
            top += l.smallHeight;
        }
    }
    painter.drawLine(l.margin, l.commentBottom, l.width - l.margin, l.commentBottom);
    TextAt(painter, small, l.margin, l.footerTop, footer_);
    // Subtracting the text's own width makes it end at the right margin.
    TextAt(painter, small, l.width - static_cast<int>(small.horizontalAdvance(timeText_)) - l.margin,
           l.footerTop, timeText_);
    painter.restore();
}

bool PrintClass::RunPrintJob() {
    // LayOut has already checked that active_ is set; Print calls it first.
    QPrinter& printer = *active_;
    printer.setDocName(cameraName_);
    QPainter painter;
    if (!painter.begin(&printer)) {
        DebugOutput("Printer wouldn't initalize, error: %d\n", 0);
        ShowError(owner_, "Printer wouldn't initalize");
        return false;
    }
    for (int page = 0; page < GetPageCount(); ++page) {
        // begin has already opened the first page, so newPage is called only between pages.
        if (page > 0 && !printer.newPage()) {
            ShowError(owner_, "Could not start page");
            // Ending the painter completes the job, so the abort has to come before it.
            printer.abort();
            painter.end();
            return false;
        }
        PaintPage(painter, page);
    }
    painter.end();
    return true;
}

bool PrintClass::Print() {
    if (!LayOut())
        return false;
    // A preview stops here with its pages kept; ClearPages or the next layout drops them.
    if (preview_)
        return true;
    const bool printed = RunPrintJob();
    // The pages go whether or not the job succeeded, so a retry lays the report out again.
    pages_.clear();
    return printed;
}

void PrintClass::DrawPreviewPage(QPainter& painter, const QRect& frame, int index) const {
    if (index < 0 || index >= GetPageCount())
        return;
    painter.fillRect(frame, Qt::black);
    const ReportLayout& l = layout_;
    // Both sizes serve as divisors below; they are 0 until a layout has been made.
    if (l.width <= 0 || l.height <= 0)
        return;
    const double aspect = static_cast<double>(l.width) / l.height;
    const double fw = frame.width(), fh = frame.height();
    // The page takes the full width if it is relatively wider than the frame, otherwise the full
    // height. A 4800 x 6600 page in an 800 x 600 frame becomes 436 x 600, starting 181 pixels from
    // the left.
    const QSizeF fitted = aspect > fw / fh ? QSizeF(fw, fw / aspect) : QSizeF(aspect * fh, fh);
    const QRect target(frame.x() + static_cast<int>((fw - fitted.width()) / 2),
                       frame.y() + static_cast<int>((fh - fitted.height()) / 2),
                       static_cast<int>(fitted.width()), static_cast<int>(fitted.height()));
    if (target.isEmpty())
        return;
    // The page routine draws into an image of the fitted size, scaled from device pixels.
    QImage image(target.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter pagePainter(&image);
    pagePainter.setRenderHint(QPainter::Antialiasing);
    pagePainter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The scale is taken from the rounded target for each axis, so the page fills the image to its
    // edges.
    pagePainter.scale(static_cast<double>(target.width()) / l.width,
                      static_cast<double>(target.height()) / l.height);
    PaintPage(pagePainter, index);
    pagePainter.end();
    painter.drawImage(target.topLeft(), image);
}
