/*
 * Paints a button from two images found by its caption. The constructor loads none, so until
 * LoadBitmaps finds the up face, the size hint comes from FaceSize and painting falls back to a
 * grey field with the caption's first two characters.
 */
#include "viewer/bitmap_button.h"

#include <QPainter>

CBitmapButton::CBitmapButton(int id, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), id_(id), caption_(caption) {
    setFocusPolicy(Qt::NoFocus);
    setObjectName(caption);
    resize(FaceSize(caption));
}

QSize CBitmapButton::FaceSize(const QString& caption) {
    return caption.startsWith("ZOOM") ? QSize(24, 29) : QSize(35, 29);
}

bool CBitmapButton::LoadBitmaps() {
    up_.load(":/buttons/" + caption_ + "U.png");
    down_.load(":/buttons/" + caption_ + "D.png");
    update();
    // A missing down face is no failure; painting then shows the up face while pressed too.
    return !up_.isNull();
}

QSize CBitmapButton::sizeHint() const { return up_.isNull() ? FaceSize(caption_) : up_.size(); }

void CBitmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage& face = (isDown() && !down_.isNull()) ? down_ : up_;
    if (!face.isNull()) {
        painter.drawImage(0, 0, face);
        return;
    }
    painter.fillRect(rect(), isDown() ? Qt::darkGray : Qt::gray);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, caption_.left(2));
}
