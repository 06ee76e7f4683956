/*
 * Gives the small dialogs their colours and converts their layout from dialog units to pixels.
 */
#include "dialog_style.h"

#include <QPalette>
#include <QWidget>

#include <cmath>

void PaintBlack(QWidget* widget) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Qt::white);
    widget->setPalette(palette);
    // A child widget does not paint its window colour by itself; without this flag the black would
    // show only on top-level windows.
    widget->setAutoFillBackground(true);
}

// Children inherit the dialog's black palette, so entry fields need these colours set on
// themselves to override it.
void PaintEntryWhite(QWidget* widget) {
    QPalette palette = widget->palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, Qt::black);
    widget->setPalette(palette);
}

QRect DialogUnits(int x, int y, int width, int height) {
    // The dialog font's base units: 6 x 13 pixels per 4 x 8 dialog units.
    const auto h = [](int units) { return static_cast<int>(std::lround(units * 1.5)); };
    // Each value is rounded separately, halves away from zero: (123, 62, 50, 14) becomes (185,
    // 101, 75, 23).
    const auto v = [](int units) { return static_cast<int>(std::lround(units * 1.625)); };
    return QRect(h(x), v(y), h(width), v(height));
}
