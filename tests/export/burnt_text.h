#pragma once
// Reading the texts burnt into exported pictures: white text on black (preamble pages) cut into
// its lines, each line told by comparing its pixels with candidate texts drawn by the test in
// the export's font ("arial" in points, 96 dots per inch).
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/export/export_fixture.h"

namespace burnttext {

inline constexpr int kDotsPerMeter96 = 3780;

inline QImage Blank(int width, int height, QColor fill = Qt::black) {
    QImage image(width, height, QImage::Format_RGB32);
    image.setDotsPerMeterX(kDotsPerMeter96);
    image.setDotsPerMeterY(kDotsPerMeter96);
    image.fill(fill);
    return image;
}

inline QFont ExportFont(double points) {
    QFont font(QStringLiteral("arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

inline QImage FromBgr(const std::vector<uint8_t>& bgr, int width, int height) {
    QImage image = Blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = bgr.data() + (static_cast<size_t>(y) * width + x) * 3;
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    return image;
}

// Pixels whose grey level differs by more than `tolerance`.
inline int DifferingPixels(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > tolerance;
    return n;
}

// The largest mean grey difference over the 4x4 blocks of two images: a wrong glyph leaves a
// block far apart where lossy coding only blurs edges a little.
inline double WorstBlock(const QImage& a, const QImage& b) {
    double worst = 0;
    for (int by = 0; by + 4 <= a.height(); by += 4)
        for (int bx = 0; bx + 4 <= a.width(); bx += 4) {
            int sum = 0;
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x)
                    sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
            worst = std::max(worst, sum / 16.0);
        }
    return worst;
}

// --- preamble pages ---------------------------------------------------------------------------

// A run of rows holding white text, [top, bottom).
struct Band {
    int top;
    int bottom;
};

inline bool InkRow(const QImage& image, int y) {
    for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) > 96)
            return true;
    return false;
}

inline std::vector<Band> InkBands(const QImage& image) {
    std::vector<Band> bands;
    for (int y = 0; y < image.height(); ++y) {
        if (!InkRow(image, y))
            continue;
        if (!bands.empty() && bands.back().bottom == y)
            bands.back().bottom = y + 1;
        else
            bands.push_back({y, y + 1});
    }
    return bands;
}

// One line of text as the test draws it: white on black from the left edge, cut to its ink rows.
inline QImage DrawnLine(const QString& text, const QFont& font, int width) {
    const int height = 4 * QFontMetrics(font).height() + 8;
    QImage image = Blank(width, height);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, height / 4, width, height),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
    }
    const std::vector<Band> bands = InkBands(image);
    if (bands.empty())
        return {};
    return image.copy(0, bands.front().top, width, bands.back().bottom - bands.front().top);
}

// Pixels of a band of the page that differ from a drawn line put on the band's top row.
inline int Mismatch(const QImage& page, const Band& band, const QImage& line) {
    if (line.isNull())
        return page.width() * page.height();
    const int rows = std::max(band.bottom - band.top, line.height());
    int n = 0;
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < page.width(); ++x) {
            const int a = band.top + r < page.height() ? qGray(page.pixel(x, band.top + r)) : 0;
            const int b = r < line.height() && x < line.width() ? qGray(line.pixel(x, r)) : 0;
            n += std::abs(a - b) > 64;
        }
    return n;
}

// The lines of the pages in order, each read as the best matching of `candidates` (-1 where
// none matches within a few pixels).
inline std::vector<int> ReadLines(const std::vector<QImage>& pages, const QFont& font,
                           const QStringList& candidates) {
    std::vector<QImage> drawn;
    for (const QString& c : candidates)
        drawn.push_back(DrawnLine(c, font, pages.front().width()));
    std::vector<int> read;
    for (const QImage& page : pages) {
        for (const Band& band : InkBands(page)) {
            int best = -1, bestScore = 0;
            for (size_t i = 0; i < drawn.size(); ++i) {
                const int score = Mismatch(page, band, drawn[i]);
                if (best < 0 || score < bestScore) {
                    best = static_cast<int>(i);
                    bestScore = score;
                }
            }
            read.push_back(bestScore <= 3 ? best : -1);
        }
    }
    return read;
}

// The preamble pages of a lossless AVI: the frames before the first picture, one per page.
inline std::vector<QImage> PreamblePages(const std::string& avi, int width, int height, int framesPerPage) {
    const auto frames = exporttest::DecodeBgr(avi, width, height);
    std::vector<QImage> pages;
    for (size_t f = 0; f < frames.size() && exporttest::FrameNumber(frames[f], width, height) < 0; f += framesPerPage)
        pages.push_back(FromBgr(frames[f], width, height));
    return pages;
}

} // namespace burnttext
