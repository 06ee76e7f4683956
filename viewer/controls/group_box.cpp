#include "group_box.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionFrame>

CGroupBox::CGroupBox(QWidget* parent) : QGroupBox(parent) {}

CGroupBox::~CGroupBox() = default;

QFont CGroupBox::CaptionFont() const {
    QFont font(family_.isEmpty() ? QStringLiteral("Arial") : family_);
    font.setStyleHint(QFont::SansSerif);
    if (emSize_ > 0)
        font.setPointSizeF(emSize_);
    font.setWeight(QFont::Normal);
    return font;
}

int CGroupBox::SetFont(const QString& family, float emSize, QColor colour) {
    family_ = family;
    emSize_ = emSize;
    colour_ = colour;
    return 0;
}

int CGroupBox::SetText(const QString& text) {
    caption_ = text;
    return 0;
}

void CGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = CaptionFont();
    const QFontMetricsF metrics(font, this);
    // The frame runs through the middle of the caption line, as the platform's group box does;
    // the caption's own strip is cleared so the line does not cross the text.
    QStyleOptionFrame frame;
    frame.initFrom(this);
    const int top = static_cast<int>(metrics.height() / 2);
    frame.rect = rect().adjusted(0, top, 0, 0);
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, this);
    if (caption_.isEmpty())
        return;
    const QRectF strip(7, 0, metrics.horizontalAdvance(caption_) + 4, metrics.height());
    painter.fillRect(strip, palette().brush(backgroundRole()));
    painter.setFont(font);
    painter.setPen(colour_);
    painter.drawText(QPointF(rect().left() + 9, rect().top() + metrics.ascent()), caption_);
}
