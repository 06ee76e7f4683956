#pragma once
// Text placement shared by the tile and the timeline: a text drawn "at a
// point" has the top-left corner of its box there (not its baseline), in
// "Arial" at a size in points, the generic sans-serif family standing in when
// Arial is missing.
#include <QFont>
#include <QPainter>
#include <QString>

QFont ArialFont(int points);
void DrawTextAt(QPainter& painter, int x, int y, const QString& text);
