#pragma once
// CBitmapButton: a button of the main dialog's control strip, drawn from two faces of the
// viewer's resources (":/buttons/<caption>U.png" up, "<caption>D.png" down) and sized to its up
// face. It never takes the keyboard focus and is never a default button, so Enter and Space do
// not press it; its click goes to the dialog's dispatcher with the button's control number.
#include <QAbstractButton>
#include <QImage>
#include <QString>

class CBitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    CBitmapButton(int id, const QString& caption, QWidget* parent);

    // Loads both faces from the resources; false when the up face is missing (the button then
    // draws its caption on a plain face of the standard size).
    bool LoadBitmaps();
    int Id() const { return id_; }
    const QString& Caption() const { return caption_; }
    QSize sizeHint() const override;

    // The faces' size: 35 x 29, 24 x 29 for the zoom buttons.
    static QSize FaceSize(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int id_;
    QString caption_;
    QImage up_;
    QImage down_;
};
