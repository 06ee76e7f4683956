// How the report's comment is cut into lines, in the report's own font.
#include "export/print_class.h"
#include "export/text_wrapper.h"

#include "tests/support/qt_app.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace {

// Each row gets a fresh wrapper that is drained to the end, so the comparison covers both the cut
// positions and the point where the text counts as used up.
TEST(TextWrapper, CutsAtBreaksThenBlanksThenCharacters) {
    TestApplication();
    const QFontMetricsF metrics(PrintClass::ReportFont(ReportLayout::kSmallFont));
    // The cast drops the fraction and the + 1 makes up for it, so the measured text itself still
    // fits: an advance of 30.6 gives 31.
    const auto width = [&](const char* text) { return static_cast<int>(metrics.horizontalAdvance(text)) + 1; };
    const struct {
        const char* name;
        QString text;
        int width;
        QStringList lines;
    } rows[] = {
        {"Windows breaks, a blank line stays", "one\r\ntwo\r\n\r\nthree", 100000, {"one", "two", "", "three"}},
        {"line feeds and lone returns", "one\ntwo\rthree\n", 100000, {"one", "two", "three"}},
        {"break after a blank, the blank kept", "aaaa aaaa aaaa", width("aaaa aaa"), {"aaaa ", "aaaa ", "aaaa"}},
        {"break after a tab", "aaaa\tbbbb", width("aaaa\tbb"), {"aaaa\t", "bbbb"}},
        {"a word wider than the width is cut", "abcdefghij", width("abcd"), {"abcd", "efgh", "ij"}},
        {"nothing fits: one character a line", "xyz", 1, {"x", "y", "z"}},
        {"a fitting line is left whole", "short line", width("short line") + 10, {"short line"}},
    };
    for (const auto& row : rows) {
        TextWrapper wrapper(&metrics, row.text, row.width);
        QStringList lines;
        // The cap of 20 ends a row whose remaining length stops shrinking, which then fails in the
        // comparison instead of hanging.
        while (wrapper.GetRemainingLength() > 0 && lines.size() < 20)
            lines << wrapper.NextLine();
        EXPECT_EQ(lines, row.lines) << row.name << ": " << lines.join("|").toStdString();
    }
    // Without metrics or text a call must still return, and an empty string equals QString() too.
    TextWrapper none;
    EXPECT_EQ(none.NextLine(), QString());
    EXPECT_EQ(none.GetRemainingLength(), 0);
}

} // namespace
