// The printed incident report read back by poppler: its texts in order, its page count, and
// the captured tile where the layout puts it.
#include "tests/viewer/export/print_fixture.h"

#include "export/print_class.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>

#include <gtest/gtest.h>

using namespace printtest;

namespace {

class PrintReport : public ::testing::Test {
protected:
    void SetUp() override { tile_.show(); }
    std::string Pdf() const { return tmp_.file("report.pdf"); }
    // Fills the edits and prints to the one path that Pdf() names, so a second call in a test
    // would replace the first report. The default source is the whole 640 x 480 tile.
    void Print(const QString& comment, QRect source = QRect(0, 0, 640, 480)) {
        dialog_.SetPrintSource(&tile_, source, QStringLiteral("Harbour Gate 7"), QStringLiteral("ignored"));
        dialog_.HeaderEdit()->setText(QStringLiteral("Northfield Depot Incident"));
        dialog_.FooterEdit()->setText(QStringLiteral("Confidential Evidence Copy"));
        dialog_.CommentEdit()->setPlainText(comment);
        PrintToPdf(dialog_, Pdf());
    }

    WithApplication app_;
    // Members are destroyed in reverse order: the dialog goes before the tile it was given, and
    // both go before the application object's holder.
    testsupport::TempDir tmp_;
    TileWidget tile_;
    CExportPrintDlg dialog_;
};

// Every needle occurs in the haystack after the one before it.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& needle : needles) {
        const size_t found = text.find(needle, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: \"" << needle << "\" in\n" << text;
        // The search resumes behind the match, so a needle listed twice must also occur twice. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        at = found + needle.size();
    }
}

TEST_F(PrintReport, PageHoldsEveryTextAndTheWholeCommentInOrder) {
    std::vector<std::string> words;
    QString comment;
    for (int i = 0; i < 150; ++i) {
        // word1000 to word1149 all have the same length and differ from each other, so no word can
        // be found inside another.
        words.push_back("word" + std::to_string(1000 + i));
        // Breaks the line after words 40, 80 and 120 (i = 39, 79, 119); the last 30 words end
        // without a break.
        comment += QString::fromStdString(words.back()) + (i % 40 == 39 ? "\r\n" : " ");
    }
    Print(comment);
    const std::string text = PdfText(Pdf());
    ExpectInOrder(text, {"Northfield Depot Incident", "Harbour Gate 7",
                         "Operator:", PrintClass::OperatorName().toStdString(),
                         "Station:", PrintClass::StationName().toStdString(), "Capture Time:", "Note:"});
    ExpectInOrder(text, words);
    ExpectInOrder(text, {words.back(), "Confidential Evidence Copy"});
    EXPECT_EQ(PdfPages(Pdf()), 1);
    // An empty name would be found anywhere, so the ordered search above proves something only if
    // both names have text.
    EXPECT_FALSE(PrintClass::OperatorName().isEmpty());
    EXPECT_FALSE(PrintClass::StationName().isEmpty());
}

TEST_F(PrintReport, LongCommentContinuesOnFurtherPagesEachRepeatingTheReport) {
    Print(NumberedLines(80));
    ASSERT_EQ(PdfPages(Pdf()), 3);
    // Carried across the pages: it is the number of the next comment line still to be found.
    int next = 1;
    for (int page = 1; page <= 3; ++page) {
        const std::string text = PdfText(Pdf(), page);
        ExpectInOrder(text, {"Northfield Depot Incident", "Capture Time:", "Note:"});
        // The page continues where the one before it stopped.
        const int first = next;
        // Stops at the first number that this page lacks. If a line were lost between two pages,
        // the next page would not hold it, the count would stand still and the check below would
        // fail.
        while (text.find(QString::asprintf("Line %02d", next).toStdString()) != std::string::npos)
            ++next;
        EXPECT_GT(next, first) << "page " << page << " holds no comment line";
        ExpectInOrder(text, {"Confidential Evidence Copy"});
    }
    // One past the last of the 80 lines, so none is missing.
    EXPECT_EQ(next, 81);
}

TEST_F(PrintReport, EmptyCommentPrintsOnePage) {
    Print(QString());
    EXPECT_EQ(PdfPages(Pdf()), 1);
}

// The picture's rectangle from the layout, in pixels of the page rendered at `dpi`.
QRect PictureOnRendering(CExportPrintDlg& dialog, int dpi) {
    QPrinter& printer = dialog.Report().Printer();
    // The layout counts from the corner of the printable area, the rendering from the corner of
    // the paper; the offset between them is added before scaling.
    const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
    const ReportLayout& layout = dialog.Report().Layout();
    // At a printer resolution of 1200 and a dpi of 100 the scale is 1/12, which takes printer
    // pixel 2400 to rendered pixel 200.
    const double scale = static_cast<double>(dpi) / printer.resolution();
    const QRect picture = layout.picture.translated(paint.topLeft());
    return QRect(
        QPoint(static_cast<int>(picture.left() * scale), static_cast<int>(picture.top() * scale)),
        QPoint(static_cast<int>(picture.right() * scale), static_cast<int>(picture.bottom() * scale)));
}

TEST_F(PrintReport, CapturedTileIsPrintedWhereTheLayoutPutsIt) {
    Print(QStringLiteral("note"));
    const QImage page = PdfPage(Pdf(), 1, 100, tmp_);
    ASSERT_FALSE(page.isNull());
    const QRect picture = PictureOnRendering(dialog_, 100);
    // A quarter of the page high, 4:3, centred.
    const ReportLayout& layout = dialog_.Report().Layout();
    EXPECT_EQ(layout.picture.height(), layout.height / 4);
    // One pixel of tolerance takes up the rounding of integer division, here and for the centre.
    EXPECT_NEAR(layout.picture.width(), layout.picture.height() * 4 / 3, 1);
    EXPECT_NEAR(layout.picture.center().x(), layout.width / 2, 1);

    // Takes a point as fractions of the picture, so the checks do not depend on the paper size.
    // Blue reaches to 0.25 in both directions.
    const auto colourAt = [&](double fx, double fy) {
        return page.pixelColor(picture.left() + static_cast<int>(fx * picture.width()),
                               picture.top() + static_cast<int>(fy * picture.height()));
    };
    // The margin of 40 per channel allows for small colour changes from scaling and rendering, yet
    // still keeps red, blue and white apart.
    const auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
    };
    EXPECT_TRUE(near(colourAt(0.1, 0.1), 0, 0, 255)) << "top-left of the tile is blue";
    EXPECT_TRUE(near(colourAt(0.6, 0.6), 255, 0, 0));
    // The top right corner must be red: a picture mirrored left to right would show blue here.
    EXPECT_TRUE(near(colourAt(0.95, 0.05), 255, 0, 0));
    // Just outside the picture the page is white.
    EXPECT_TRUE(near(page.pixelColor(picture.left() - 4, picture.center().y()), 255, 255, 255));
    // Four pixels out, about 1 mm at 100 dpi, stays clear of rounding and of a softened picture
    // edge.
    EXPECT_TRUE(near(page.pixelColor(picture.right() + 4, picture.center().y()), 255, 255, 255));
    EXPECT_TRUE(near(page.pixelColor(picture.center().x(), picture.top() - 4), 255, 255, 255));
}

TEST_F(PrintReport, CaptureWithoutHeightPrintsNoPicture) {
    // The source is 640 wide but 0 high, so there is no area to capture; the rest of the report
    // must still print.
    Print(QStringLiteral("no picture"), QRect(0, 0, 640, 0));
    EXPECT_TRUE(dialog_.Report().Layout().picture.isEmpty());
    const QImage page = PdfPage(Pdf(), 1, 50, tmp_);
    ASSERT_FALSE(page.isNull());
    // Counts strongly red pixels. White paper has a high green value and black text a low red one,
    // so neither is counted, while the mostly red tile would be.
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            red += page.pixelColor(x, y).red() > 200 && page.pixelColor(x, y).green() < 60;
    EXPECT_EQ(red, 0);
    EXPECT_NE(PdfText(Pdf()).find("no picture"), std::string::npos);
}

TEST(ReportLayout, GeometryOfAPage4800Wide) {
    // Font metrics need the application object, hence the call before them.
    TestApplication();
    const QFontMetricsF small(PrintClass::ReportFont(ReportLayout::kSmallFont));
    const QFontMetricsF large(PrintClass::ReportFont(ReportLayout::kLargeFont));
    const ReportLayout l = ReportLayout::Compute(4800, 6600, QSize(640, 480), small, large);
    // On this page the margin is 4800 / 20, the comment starts at 4800 / 10, and the wrap width is
    // what remains between two such indents: 4800 - 2 * 480.
    EXPECT_EQ(l.margin, 240);
    EXPECT_EQ(l.commentX, 480);
    EXPECT_EQ(l.wrapWidth, 3840);
    // 6600 / 4 = 1650 high, and at 4:3 that is 1650 * 4 / 3 = 2200 wide; half of it left of the
    // page centre gives 1300.
    EXPECT_EQ(l.picture.height(), 1650);
    EXPECT_EQ(l.picture.width(), 2200);
    EXPECT_EQ(l.picture.left(), 2400 - 1100);
    // Written in terms of smallHeight because the font's height can differ between machines.
    EXPECT_EQ(l.commentBottom, 6600 - 2 * l.smallHeight - 240);
    // A page too small for one comment line takes none, and the report still ends.
    const ReportLayout tiny = ReportLayout::Compute(200, 300, QSize(640, 480), small, large);
    // Exactly 0, not a negative count from a comment area that has no height left.
    EXPECT_EQ(tiny.LinesPerPage(), 0);
}

} // namespace
