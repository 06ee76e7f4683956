#pragma once
// The small dialogs' look: white text on black, with white entry fields (black text) where the
// user types or picks. Dialog units of the resources ("MS Shell Dlg", 8 points) become pixels
// through DialogUnits.
#include <QRect>

class QWidget;

void PaintBlack(QWidget* widget);
void PaintEntryWhite(QWidget* widget);
// A rectangle in dialog units (x, y, width, height) in pixels.
QRect DialogUnits(int x, int y, int width, int height);
