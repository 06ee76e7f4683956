#pragma once
// A push button drawn from up to four state images with a centred white caption whose font
// shrinks until it fits the button. Serves every dialog of the viewer but the main one.
//
// Only the normal image and the selected image (shown while the left button is held down on the
// control) are ever drawn; the focus and disabled images are kept but not drawn, so a disabled
// button shows its normal image. A button without images draws only its caption.
#include <QImage>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <memory>

class CBmpButton : public QPushButton {
    Q_OBJECT
public:
    explicit CBmpButton(QWidget* parent = nullptr);
    ~CBmpButton() override;

    // Loads the state images from the viewer's bitmap resources (":/bitmaps/<id>.png"): the normal
    // one always, the others only when their id is not 0. A missing resource leaves that image
    // empty. The current image becomes the normal one. Returns 1.
    int LoadBitmaps(uint16_t normal, uint16_t selected, uint16_t focus, uint16_t disabled);
    // The same with images given directly (a null image counts as missing).
    int LoadBitmaps(const QImage& normal, const QImage& selected, const QImage& focus, const QImage& disabled);

    // Stores the caption; a point size below 1 fits nothing and returns 0 (the fitted size stays
    // as it was, -1 on a new button, and no caption is drawn). Otherwise returns FitFont(points).
    int16_t SetCaption(const QString& text, int16_t points);
    // The largest size from `points` downwards at which the caption, in "Arial" (sans-serif when
    // Arial is missing), is strictly narrower and lower than the button. Stores and returns it;
    // 0 when it fits at no positive size (then no caption is drawn).
    int16_t FitFont(int16_t points);
    void SetShadow(bool shadow) { shadow_ = shadow; }

    // State, for the dialogs and tests.
    int16_t FittedSize() const { return fittedSize_; }
    const QString& Caption() const { return caption_; }
    bool IsHovered() const { return hover_; }
    bool Shadow() const { return shadow_; }
    // The image drawn now: the normal image, or the selected one while pressed (may be null).
    const QImage* CurrentImage() const { return current_; }

    // The caption font at a size, as painting and fitting use it.
    static QFont CaptionFont(int points);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<QImage> normal_, selected_, focus_, disabled_;
    const QImage* current_ = nullptr;
    int16_t fittedSize_ = -1;
    QString caption_;
    bool hover_ = false;
    bool shadow_ = true;
};
