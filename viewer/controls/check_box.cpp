#include "check_box.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

CCheckBox::CCheckBox(QWidget* parent) : QAbstractButton(parent) { setCheckable(true); }

CCheckBox::~CCheckBox() = default;

QFont CCheckBox::CaptionFont() const {
    QFont font(family_.isEmpty() ? QStringLiteral("Arial") : family_);
    font.setStyleHint(QFont::SansSerif);
    if (emSize_ > 0)
        font.setPointSizeF(emSize_);
    font.setWeight(QFont::Normal);
    return font;
}

int CCheckBox::SetFont(const QString& family, float emSize, QColor colour, QColor disabledColour) {
    family_ = family;
    emSize_ = emSize;
    colour_ = colour;
    disabledColour_ = disabledColour;
    AutoSize();
    return 0;
}

int CCheckBox::SetText(const QString& text) {
    caption_ = text;
    // The base text serves accessibility and mnemonics; paintEvent draws only caption_.
    QAbstractButton::setText(text);
    AutoSize();
    return 0;
}

int CCheckBox::SetEnabled(bool enabled) {
    enabled_ = enabled;
    setEnabled(enabled);
    update();
    return 0;
}

void CCheckBox::SetRadio(bool radio) {
    radio_ = radio;
    setAutoExclusive(radio);
    update();
}

void CCheckBox::AutoSize() {
    const QFontMetricsF metrics(CaptionFont(), this);
    const int width = static_cast<int>(std::trunc(metrics.horizontalAdvance(caption_) + 15));
    setGeometry(x(), y(), width, height());
    update();
}

QSize CCheckBox::sizeHint() const {
    const QFontMetricsF metrics(CaptionFont(), this);
    return QSize(static_cast<int>(std::trunc(metrics.horizontalAdvance(caption_) + 15)),
                 std::max(13, static_cast<int>(std::ceil(metrics.height()))));
}

void CCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The platform's indicator first, 13 pixels wide at the left, vertically centred.
    QStyleOptionButton option;
    option.initFrom(this);
    const int indicator = std::min(13, height());
    option.rect = QRect(0, (height() - indicator) / 2, indicator, indicator);
    // The indicator keeps the standard control's colours (a white box, a grey border, a black
    // mark; a grey box while disabled) on whatever palette the dialog gives its controls: on the
    // export dialogs' black one it would otherwise be black on black until ticked.
    const QColor box = isEnabled() ? QColor(Qt::white) : QColor(0xe0, 0xe0, 0xe0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option.palette.setColor(group, QPalette::Base, box);
        option.palette.setColor(group, QPalette::Window, Qt::white);
        option.palette.setColor(group, QPalette::Button, Qt::white);
        option.palette.setColor(group, QPalette::Text, Qt::black);
        option.palette.setColor(group, QPalette::WindowText, Qt::black);
        option.palette.setColor(group, QPalette::ButtonText, Qt::black);
    }
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    style()->drawPrimitive(radio_ ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option,
                           &painter, this);
    if (caption_.isEmpty())
        return;
    const QFont font = CaptionFont();
    painter.setFont(font);
    painter.setPen(CaptionColour());
    const QFontMetricsF metrics(font, this);
    const QRect client = rect();
    const double y = (client.top() + client.bottom() + 1) / 2 - metrics.height() * 0.5 + metrics.ascent();
    painter.drawText(QPointF(client.left() + 13, y), caption_);
}
