#pragma once
// A check box (or, with SetRadio, a radio button) whose caption is drawn in a chosen font and
// colours beside the platform's indicator, and which sizes its width to the caption: caption
// width + 15 pixels, keeping its position and height.
#include <QAbstractButton>
#include <QColor>
#include <QString>

class CCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit CCheckBox(QWidget* parent = nullptr);
    ~CCheckBox() override;

    // Stores the font (family, size in points, regular) and the caption colours, then AutoSize.
    int SetFont(const QString& family, float emSize, QColor colour, QColor disabledColour);
    // Stores the caption, then AutoSize.
    int SetText(const QString& text);
    // Enables or disables the control; a disabled one draws its caption in the disabled colour.
    int SetEnabled(bool enabled);
    // Width := trunc(caption width + 15); left, top and height stay.
    void AutoSize();

    // A radio button: round indicator, exclusive among its siblings that are radio buttons too.
    void SetRadio(bool radio);
    bool IsRadio() const { return radio_; }

    QFont CaptionFont() const;
    const QString& Caption() const { return caption_; }
    QColor CaptionColour() const { return enabled_ ? colour_ : disabledColour_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString family_;
    float emSize_ = 0;
    QColor colour_{0, 0, 0, 255};
    QColor disabledColour_{0, 0, 0, 255};
    QString caption_;
    bool enabled_ = true;
    bool radio_ = false;
};
