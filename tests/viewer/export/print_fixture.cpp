/*
 * Drives the print dialog into a PDF file and reads that file back with the poppler command-line
 * tools. PrintToPdf arms OnNextModal before it clicks OK, because the modal print dialog holds up
 * that click until the armed step has answered it. The readers look only at the finished file, so
 * a print has to come first.
 */
#include "tests/viewer/export/print_fixture.h"

#include "viewer/controls/bmp_button.h"

#include <QAbstractPrintDialog>
#include <QApplication>
#include <QPainter>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace printtest {

TileWidget::TileWidget() { resize(640, 480); }

void TileWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 0, 0));
    // The blue covers a quarter of each side, so a point a tenth in from the top left is blue and
    // the other three corners are red.
    painter.fillRect(QRect(0, 0, 160, 120), QColor(0, 0, 255));
}

void OnNextModal(QWidget* current, std::function<void(QWidget*)> step) {
    // The timer belongs to the current widget, so it goes with it.
    auto* timer = new QTimer(current);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, current, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == current)
            return;
        // Stopped before the step runs: a step that spins the event loop itself would otherwise be
        // started again by the next tick.
        timer->stop();
        step(modal);
    });
    timer->start();
}

void PrintToPdf(CExportPrintDlg& dialog, const std::string& pdf) {
    QPrinter& printer = dialog.Report().Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    dialog.show();
    bool asked = false;
    OnNextModal(&dialog, [&asked](QWidget* modal) {
        asked = qobject_cast<QAbstractPrintDialog*>(modal) != nullptr;
        EXPECT_TRUE(asked) << "expected the print dialog, got " << modal->metaObject()->className();
        // Accepted even when it is the wrong dialog, so that the click below can return and the
        // failure is reported.
        static_cast<QDialog*>(modal)->accept();
    });
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(dialog.isVisible()) << "OK closes the dialog";
}

QString NumberedLines(int count) {
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QString::asprintf("Line %02d\n", i);
    return text;
}

std::string PdfText(const std::string& pdf, int page) {
    std::string out;
    // Page 2 gives " -f 2 -l 2"; page 0 adds no range.
    const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    testsupport::Run("pdftotext" + pages + " " + testsupport::ShellQuote(pdf) + " -", &out);
    return out;
}

int PdfPages(const std::string& pdf) {
    std::string out;
    testsupport::Run("pdfinfo " + testsupport::ShellQuote(pdf), &out);
    const size_t at = out.find("Pages:");
    // "Pages:" is six characters long, and stoi skips the blanks before the number.
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
}

QImage PdfPage(const std::string& pdf, int page, int dpi, const testsupport::TempDir& dir) {
    const std::string prefix = dir.file("page");
    testsupport::Run("pdftoppm -singlefile -png -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                     " -l " + std::to_string(page) + " " + testsupport::ShellQuote(pdf) + " " +
                     testsupport::ShellQuote(prefix));
    // With -singlefile the picture is named page.png whatever the page, so each call overwrites
    // the last; images already returned were loaded into memory and keep their content.
    return QImage(QString::fromStdString(prefix + ".png"));
}

} // namespace printtest
