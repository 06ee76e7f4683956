/*
 * Supplies the Arial font and turns a top-left text position into the baseline drawText expects,
 * using the font's ascent.
 */
#include "viewer/tiles/text_drawing.h"

#include <QFontMetrics>

QFont ArialFont(int points) {
    QFont font(QStringLiteral("Arial"), points);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void DrawTextAt(QPainter& painter, int x, int y, const QString& text) {
    painter.drawText(x, y + QFontMetrics(painter.font()).ascent(), text);
}
