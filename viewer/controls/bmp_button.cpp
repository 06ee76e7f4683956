/*
 * Draws a push button as layers: the current state image, the caption with its shadow, then the
 * hover frame. Mouse events only switch which image is current and set the hover flag, and the
 * base class still handles the click. SetCaption and FitFont choose the font size beforehand, and
 * painting uses the stored result.
 */
#include "bmp_button.h"

#include "engine/util/debug_output.h"
#include "resources/viewer_resources.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace {

std::unique_ptr<QImage> LoadResourceImage(uint16_t id) {
    // Comes before the lookup, which needs the resources to be registered.
    InitViewerResources();
    auto image = std::make_unique<QImage>(QStringLiteral(":/bitmaps/%1.png").arg(id));
    if (image->isNull())
        return nullptr;
    return image;
}

std::unique_ptr<QImage> CopyImage(const QImage& image) {
    return image.isNull() ? nullptr : std::make_unique<QImage>(image);
}

} // namespace

CBmpButton::CBmpButton(QWidget* parent) : QPushButton(parent) {
    // Drawn entirely by paintEvent; the hover frame needs enter and leave events.
    setAttribute(Qt::WA_Hover);
    setFlat(true);
}

CBmpButton::~CBmpButton() = default;

int CBmpButton::LoadBitmaps(uint16_t normal, uint16_t selected, uint16_t focus, uint16_t disabled) {
    normal_ = LoadResourceImage(normal);
    selected_ = selected ? LoadResourceImage(selected) : nullptr;
    focus_ = focus ? LoadResourceImage(focus) : nullptr;
    disabled_ = disabled ? LoadResourceImage(disabled) : nullptr;
    // current_ only borrows an image that a unique_ptr owns. Replacing the images above frees the
    // old ones, so it must be set again before the next paint.
    current_ = normal_.get();
    update();
    return 1;
}

int CBmpButton::LoadBitmaps(const QImage& normal, const QImage& selected, const QImage& focus,
                            const QImage& disabled) {
    normal_ = CopyImage(normal);
    selected_ = CopyImage(selected);
    focus_ = CopyImage(focus);
    disabled_ = CopyImage(disabled);
    current_ = normal_.get();
    update();
    return 1;
}

QFont CBmpButton::CaptionFont(int points) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    return font;
}

int16_t CBmpButton::SetCaption(const QString& text, int16_t points) {
    caption_ = text;
    update();
    if (points < 1)
        return 0;
    return FitFont(points);
}

int16_t CBmpButton::FitFont(int16_t points) {
    // Measured at the time of the call. A button resized later keeps its old font size until the
    // caption is fitted again.
    const int width = std::abs(this->width());
    const int height = std::abs(this->height());
    for (int size = points; size >= 1; --size) {
        const QFontMetricsF metrics(CaptionFont(size), this);
        const double w = metrics.horizontalAdvance(caption_);
        const double h = metrics.height();
        // Both comparisons are strict: a caption 80 wide does not fit a button 80 wide, and the
        // next smaller size is tried.
        if (w < width && h < height) {
            fittedSize_ = static_cast<int16_t>(size);
            return fittedSize_;
        }
    }
    // Fits at no positive size: nothing is drawn rather than an overflowing caption.
    fittedSize_ = 0;
    return 0;
}

void CBmpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    if (current_ && !current_->isNull()) {
        // The image is stretched to the button's size, whatever its own.
        painter.drawImage(QRect(0, 0, w, h), *current_);
    } else if (normal_ || selected_) {
        // An image was asked for but this state has none: reported, the caption still drawn.
        DebugOutput("Can not CBmpButton::OnPaint DrawImage, error: %d\n", 2);
    }
    if (!caption_.isEmpty() && fittedSize_ > 0) {
        const QFont font = CaptionFont(fittedSize_);
        painter.setFont(font);
        const QFontMetricsF metrics(font, this);
        const double tw = metrics.horizontalAdvance(caption_);
        const double th = metrics.height();
        const double x = w / 2 - tw * 0.5;
        // drawText places the baseline and not the top edge, hence the ascent. With a height of
        // 30, a text height of 16 and an ascent of 12, y is 15 - 8 + 12 = 19.
        const double y = h / 2 - th * 0.5 + metrics.ascent();
        // Drawn from back to front: half-transparent black two pixels off, solid black one pixel
        // off, then the white caption over both.
        if (shadow_) {
            painter.setPen(QColor(0, 0, 0, 128));
            painter.drawText(QPointF(x + 2, y + 2), caption_);
            painter.setPen(QColor(0, 0, 0, 255));
            painter.drawText(QPointF(x + 1, y + 1), caption_);
        }
        painter.setPen(QColor(255, 255, 255, 255));
        painter.drawText(QPointF(x, y), caption_);
    }
    if (hover_) {
        painter.setPen(QColor(128, 128, 200));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel beyond the given width and height, so both are
        // reduced by one to keep the right and bottom edges visible.
        painter.drawRect(QRect(0, 0, w - 1, h - 1));
    }
}

void CBmpButton::enterEvent(QEnterEvent* event) {
    // The frame shows with the next repaint, as with the platform's hover notification.
    hover_ = true;
    QPushButton::enterEvent(event);
}

void CBmpButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void CBmpButton::mousePressEvent(QMouseEvent* event) {
    // Without a selected image this becomes null, and the pressed button shows no image until the
    // release.
    if (event->button() == Qt::LeftButton)
        current_ = selected_.get();
    QPushButton::mousePressEvent(event);
    update();
}

void CBmpButton::mouseReleaseEvent(QMouseEvent* event) {
    // Must be done before the base call, which emits the click and may not return to a living
    // button.
    if (event->button() == Qt::LeftButton)
        current_ = normal_.get();
    // The click may close the dialog and delete this button: nothing after the base call.
    update();
    QPushButton::mouseReleaseEvent(event);
}
