#pragma once
// A group box whose caption is drawn in a chosen font and colour at (9, 0) over the frame.
// Setting the font or the text does not repaint: the new caption shows with the next repaint.
#include <QColor>
#include <QGroupBox>
#include <QString>

class CGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit CGroupBox(QWidget* parent = nullptr);
    ~CGroupBox() override;

    int SetFont(const QString& family, float emSize, QColor colour);
    int SetText(const QString& text);

    QFont CaptionFont() const;
    const QString& Caption() const { return caption_; }
    QColor CaptionColour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString family_;
    float emSize_ = 0;
    QColor colour_{0, 0, 0, 255};
    QString caption_;
};
