// The preview as the user drives it from the print dialog: its pages are the printed pages
// (compared with poppler's rendering of the PDF), its buttons page through them and stop at
// either end, and each opening starts again at page 1.
#include "tests/viewer/export/print_fixture.h"

#include "export/print_class.h"
#include "viewer/controls/bmp_button.h"
#include "viewer/export/export_print_preview_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace printtest;

namespace {

// Mean absolute difference of two pictures' grey levels, both scaled down to a quarter of the
// first one's size: text becomes grey bands, so rasterising it in two ways matters little while
// a missing line still shows.
double Difference(const QImage& a, const QImage& b) {
    const QSize size = a.size() / 4;
    const QImage ga = a.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            sum += std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x]));
    return sum / (ga.width() * ga.height());
}

// The page's part of the frame: fitted with the page's aspect and centred.
QRect Fitted(const QSize& frame, const ReportLayout& layout) {
    const double aspect = double(layout.width) / layout.height;
    const double fw = frame.width(), fh = frame.height();
    const QSizeF size = aspect > fw / fh ? QSizeF(fw, fw / aspect) : QSizeF(aspect * fh, fh);
    return QRect(int((fw - size.width()) / 2), int((fh - size.height()) / 2), int(size.width()),
                 int(size.height()));
}

class PrintPreview : public ::testing::Test {
protected:
    PrintPreview() {
        tile_.show();
        dialog_.SetPrintSource(&tile_, tile_.rect(), QStringLiteral("Harbour Gate 7"), QString());
        dialog_.CommentEdit()->setPlainText(NumberedLines(80));
        dialog_.show();
    }

    // Clicks Preview and runs `step` on the preview once it shows; the step closes it.
    void InPreview(std::function<void(CExportPrintPreviewDlg&)> step) {
        bool shown = false;
        OnNextModal(&dialog_, [&](QWidget* modal) {
            shown = true;
            auto* preview = qobject_cast<CExportPrintPreviewDlg*>(modal);
            EXPECT_EQ(preview, &dialog_.PreviewDialog());
            if (preview)
                step(*preview);
            static_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseClick(dialog_.PreviewButton(), Qt::LeftButton);
        EXPECT_TRUE(shown);
    }

    WithApplication app_;
    testsupport::TempDir tmp_;
    TileWidget tile_;
    CExportPrintDlg dialog_;
};

TEST_F(PrintPreview, PagesAreThePrintedPagesAndTheButtonsPageThroughThem) {
    std::vector<QImage> shown;
    QStringList labels;
    ReportLayout previewLayout;
    InPreview([&](CExportPrintPreviewDlg& preview) {
        preview.resize(800, 600);
        QApplication::processEvents();
        EXPECT_EQ(preview.Frame()->geometry(), QRect(10, 35, 780, 555));
        previewLayout = dialog_.Report().Layout();
        ASSERT_EQ(dialog_.Report().GetPageCount(), 3);
        const QRect fitted = Fitted(preview.Frame()->size(), previewLayout);
        for (int click = 0; click < 4; ++click) {
            labels << preview.PageLabel()->text();
            shown.push_back(preview.Frame()->grab().toImage().copy(fitted));
            QTest::mouseClick(preview.NextButton(), Qt::LeftButton);
        }
        EXPECT_EQ(preview.PageIndex(), 2) << "-> stops at the last page";
        for (int click = 0; click < 3; ++click)
            QTest::mouseClick(preview.PrevButton(), Qt::LeftButton);
        EXPECT_EQ(preview.PageIndex(), 0) << "<- stops at the first page";
        EXPECT_EQ(preview.PageLabel()->text(), "Page  1");
    });
    EXPECT_EQ(labels, (QStringList{"Page  1", "Page  2", "Page  3", "Page  3"}));

    const std::string pdf = tmp_.file("report.pdf");
    PrintToPdf(dialog_, pdf);
    ASSERT_EQ(PdfPages(pdf), 3);
    const ReportLayout& printed = dialog_.Report().Layout();
    EXPECT_EQ(QSize(printed.width, printed.height), QSize(previewLayout.width, previewLayout.height));

    // Poppler's pages, cut to the printable area that the preview shows.
    QPrinter& printer = dialog_.Report().Printer();
    const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
    const int dpi = 100;
    const double scale = double(dpi) / printer.resolution();
    const QRect area(int(paint.x() * scale), int(paint.y() * scale), int(printed.width * scale),
                     int(printed.height * scale));
    std::vector<QImage> rendered;
    for (int page = 1; page <= 3; ++page) {
        const QImage image = PdfPage(pdf, page, dpi, tmp_);
        ASSERT_FALSE(image.isNull());
        rendered.push_back(image.copy(area));
    }
    for (int page = 0; page < 3; ++page)
        EXPECT_LT(Difference(shown[size_t(page)], rendered[size_t(page)]), 5.0) << "page " << page + 1;
    // The comparison tells pages apart: where the comment lines start, the full first page is
    // far from the short last one.
    const auto commentArea = [&](const QImage& image) {
        const double s = double(image.height()) / printed.height;
        return image.copy(int(printed.commentX * s), int(printed.commentTop * s), int(printed.width / 6 * s),
                          int((printed.commentBottom - printed.commentTop) * s));
    };
    const double same = Difference(commentArea(shown[0]), commentArea(rendered[0]));
    const double other = Difference(commentArea(shown[0]), commentArea(rendered[2]));
    EXPECT_LT(same * 2, other) << same << " " << other;
}

TEST_F(PrintPreview, ReopeningStartsAtTheFirstPage) {
    InPreview([](CExportPrintPreviewDlg& preview) {
        QTest::mouseClick(preview.NextButton(), Qt::LeftButton);
        EXPECT_EQ(preview.PageIndex(), 1);
    });
    EXPECT_EQ(dialog_.Report().GetPageCount(), 0) << "closing drops the pages";
    InPreview([](CExportPrintPreviewDlg& preview) {
        EXPECT_EQ(preview.PageIndex(), 0);
        EXPECT_EQ(preview.PageLabel()->text(), "Page  1");
    });
}

// Whether a widget shows the picture drawn in resources/ (its 1-pixel edge, where the hover
// frame goes, left out).
bool Shows(QWidget* widget, const char* picture) {
    const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = QImage(QStringLiteral(VISTRANA_SOURCE_DIR "/resources/bitmaps/") + picture)
                             .convertToFormat(QImage::Format_RGB32);
    if (drawn.isNull() || shown.size() != drawn.size())
        return false;
    const QRect inside = shown.rect().adjusted(1, 1, -1, -1);
    return shown.copy(inside) == drawn.copy(inside);
}

TEST_F(PrintPreview, PageButtonsShowTheirArrowsAndSinkWhilePressed) {
    InPreview([](CExportPrintPreviewDlg& preview) {
        const struct {
            CBmpButton* button;
            const char* normal;
            const char* pressed;
        } buttons[] = {{preview.PrevButton(), "150.png", "149.png"},
                       {preview.NextButton(), "152.png", "151.png"}};
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.normal);
            EXPECT_TRUE(Shows(b.button, b.normal));
            EXPECT_TRUE(b.button->Caption().isEmpty()) << "the arrow is the picture's, not a caption over it";
            QTest::mousePress(b.button, Qt::LeftButton);
            EXPECT_TRUE(Shows(b.button, b.pressed));
            QTest::mouseRelease(b.button, Qt::LeftButton);
            EXPECT_TRUE(Shows(b.button, b.normal));
        }
    });
}

TEST(PrintDialog, WithoutATilePreviewDoesNothingAndOkOnlyCloses) {
    WithApplication app;
    CExportPrintDlg dialog;
    EXPECT_EQ(dialog.HeaderEdit()->text(), "Tavix Vistrana Incident Report");
    EXPECT_EQ(dialog.FooterEdit()->text(), "Tavix Vistrana Incident Report");
    dialog.show();
    bool modal = false;
    // Anything modal that opens now is a fault; close it so the test ends.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget(); w && w != &dialog) {
            modal = true;
            static_cast<QDialog*>(w)->reject();
        }
    });
    guard.start(20);
    QTest::mouseClick(dialog.PreviewButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(modal);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
