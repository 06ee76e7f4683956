#pragma once
// TextWrapper hands out a text line by line, each line narrower than a width in the font that
// the metrics measure. Lines end at a line break ("\r\n", "\r" or "\n", never part of a line),
// else after the last blank or tab that still fits (the blank stays on the line), else after
// the last character that fits (at least one, so a word wider than the width is cut).
#include <QFontMetricsF>
#include <QString>

class TextWrapper {
public:
    TextWrapper() = default;
    // The metrics must outlive the wrapper.
    TextWrapper(const QFontMetricsF* metrics, const QString& text, int width)
        : metrics_(metrics), remaining_(text), width_(width) {}

    // The next line; the empty text without metrics.
    QString NextLine();
    // Characters not yet handed out.
    int GetRemainingLength() const { return static_cast<int>(remaining_.size()); }

private:
    // The longest prefix of the line that is narrower than the width (0 when none is).
    qsizetype LongestFitting(const QString& line) const;

    const QFontMetricsF* metrics_ = nullptr;
    QString remaining_;
    int width_ = 0;
};
