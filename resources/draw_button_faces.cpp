// Draws the button faces of the viewer into resources/:
// * buttons/<caption>U.png (up) and <caption>D.png (down): the main dialog's control strip,
//   35 x 29 pixels (24 x 29 for the zoom buttons), a symbol of the command on a dark face;
// * bitmaps/148.png (normal) and bitmaps/147.png (pressed): the 75 x 30 face behind the
//   captioned buttons of the small dialogs (the caption is drawn by the button);
// * bitmaps/150.png (normal) and bitmaps/149.png (pressed): the print preview's "<-" page
//   button, 24 x 23; bitmaps/152.png and bitmaps/151.png: its "->" button, 29 x 23;
// * bitmaps/156.png: the desktop alert's close button, a cross on black, 14 x 14;
// * bitmaps/32793.png: the 163 x 126 logo of the empty camera tile, the lens on a transparent
//   ground with the product's name below it;
// * icons/128.png: the program's icon, a play symbol in a lens on the dark face.
// The PNGs are committed; run this again after a change:
//   g++ -std=c++20 -fPIC draw_button_faces.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/faces
//   QT_QPA_PLATFORM=offscreen /tmp/faces resources
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>

namespace {

using Symbol = std::function<void(QPainter&, QRectF)>;

// A triangle pointing right (dir +1) or left (dir -1) in a box.
void Triangle(QPainter& p, QRectF box, int dir) {
    QPolygonF poly;
    if (dir > 0)
        poly << box.topLeft() << QPointF(box.right(), box.center().y()) << box.bottomLeft();
    else
        poly << box.topRight() << QPointF(box.left(), box.center().y()) << box.bottomRight();
    p.drawPolygon(poly);
}

void Bar(QPainter& p, double x, QRectF box) { p.drawRect(QRectF(x, box.top(), 2, box.height())); }

QRectF Slice(QRectF s, double from, double to) {
    return QRectF(s.left() + s.width() * from, s.top(), s.width() * (to - from), s.height());
}

// The dark face every button shares, lit from above when up, sunk when down.
void Face(QPainter& p, int width, int height, bool down) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, height);
    face.setColorAt(0, down ? QColor(30, 30, 30) : QColor(92, 92, 92));
    face.setColorAt(1, down ? QColor(60, 60, 60) : QColor(36, 36, 36));
    p.fillRect(QRect(0, 0, width, height), face);
    p.setPen(QPen(down ? QColor(20, 20, 20) : QColor(150, 150, 150), 1));
    p.drawRect(QRectF(0.5, 0.5, width - 1, height - 1));
    p.setPen(Qt::NoPen);
}

void DrawPlain(const QString& path, int width, int height, bool down) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    Face(p, width, height, down);
    p.end();
    image.save(path);
}

// The lens of the logo, as on the icon: a gold ring around a play symbol on the dark face.
void Lens(QPainter& p, QPointF centre, double radius) {
    QLinearGradient face(0, centre.y() - radius, 0, centre.y() + radius);
    face.setColorAt(0, QColor(92, 92, 92));
    face.setColorAt(1, QColor(36, 36, 36));
    p.setPen(QPen(QColor(93, 78, 18).lighter(220), radius / 5));
    p.setBrush(face);
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    const double s = radius * 0.8;
    Triangle(p, QRectF(centre.x() - s * 0.3, centre.y() - s * 0.5, s * 0.8, s), +1);
}

void DrawLogo(const QString& path) {
    QImage image(163, 126, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Lens(p, QPointF(81.5, 48), 40);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(24);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(font);
    p.setPen(QColor(235, 235, 235));
    p.drawText(QRectF(0, 96, 163, 30), Qt::AlignCenter, QStringLiteral("VISTRANA"));
    p.end();
    image.save(path);
}

// A page button of the print preview: the dark face with an arrow pointing left (dir -1) or
// right (dir +1).
void DrawPageButton(const QString& path, int width, int height, bool down, int dir) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    Face(p, width, height, down);
    p.setBrush(down ? QColor(93, 78, 18).lighter(220) : QColor(235, 235, 235));
    const double shift = down ? 1 : 0;
    const double cy = height / 2.0 + shift, cx = width / 2.0 + shift;
    // One outline, so head and shaft meet without a seam: tip, head, shaft, head.
    const double d = dir;
    QPolygonF arrow;
    arrow << QPointF(cx + 6 * d, cy) << QPointF(cx, cy - 6) << QPointF(cx, cy - 1.5)
          << QPointF(cx - 6 * d, cy - 1.5) << QPointF(cx - 6 * d, cy + 1.5) << QPointF(cx, cy + 1.5)
          << QPointF(cx, cy + 6);
    p.drawPolygon(arrow);
    p.end();
    image.save(path);
}

// The desktop alert's close button: a light cross on opaque black.
void DrawClose(const QString& path) {
    QImage image(14, 14, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(235, 235, 235), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(10, 10));
    p.drawLine(QPointF(10, 4), QPointF(4, 10));
    p.end();
    image.save(path);
}

void DrawIcon(const QString& path) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 64);
    face.setColorAt(0, QColor(92, 92, 92));
    face.setColorAt(1, QColor(36, 36, 36));
    p.setPen(QPen(QColor(150, 150, 150), 2));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QPen(QColor(93, 78, 18).lighter(220), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 20, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    Triangle(p, QRectF(26, 22, 16, 20), +1);
    p.end();
    image.save(path);
}

void Draw(const char* caption, int width, bool down, const Symbol& symbol, const QString& dir) {
    QImage image(width, 29, QImage::Format_RGB32);
    QPainter p(&image);
    Face(p, width, 29, down);
    p.setBrush(down ? QColor(93, 78, 18).lighter(220) : QColor(235, 235, 235));
    const double shift = down ? 1 : 0;
    const QRectF s(width / 2.0 - 8 + shift, 7 + shift, 16, 15);
    symbol(p, s);
    p.end();
    image.save(dir + "/" + caption + (down ? "D" : "U") + ".png");
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? argv[1] : ".";
    const struct {
        const char* caption;
        int width;
        Symbol symbol;
    } faces[] = {
        {"PREV", 35,
         [](QPainter& p, QRectF s) {
             Bar(p, s.left(), s);
             Triangle(p, Slice(s, 0.2, 1), -1);
         }},
        {"NEXT", 35,
         [](QPainter& p, QRectF s) {
             Triangle(p, Slice(s, 0, 0.8), +1);
             Bar(p, s.right() - 2, s);
         }},
        {"PLAY", 35, [](QPainter& p, QRectF s) { Triangle(p, Slice(s, 0.15, 0.85), +1); }},
        {"REVERSE", 35, [](QPainter& p, QRectF s) { Triangle(p, Slice(s, 0.15, 0.85), -1); }},
        {"NEXTSEQUENCE", 35,
         [](QPainter& p, QRectF s) {
             Triangle(p, Slice(s, 0, 0.5), +1);
             Triangle(p, Slice(s, 0.5, 1), +1);
         }},
        {"PREVSEQUENCE", 35,
         [](QPainter& p, QRectF s) {
             Triangle(p, Slice(s, 0, 0.5), -1);
             Triangle(p, Slice(s, 0.5, 1), -1);
         }},
        {"DBBEGIN", 35,
         [](QPainter& p, QRectF s) {
             Bar(p, s.left(), s);
             Triangle(p, Slice(s, 0.15, 0.58), -1);
             Triangle(p, Slice(s, 0.58, 1), -1);
         }},
        {"DBEND", 35,
         [](QPainter& p, QRectF s) {
             Triangle(p, Slice(s, 0, 0.42), +1);
             Triangle(p, Slice(s, 0.42, 0.85), +1);
             Bar(p, s.right() - 2, s);
         }},
        {"MARKERSTART", 35,
         [](QPainter& p, QRectF s) {
             p.drawRect(QRectF(s.left() + 3, s.top(), 3, s.height()));
             p.drawRect(QRectF(s.left() + 3, s.top(), 8, 3));
             p.drawRect(QRectF(s.left() + 3, s.bottom() - 3, 8, 3));
         }},
        {"MARKERSTOP", 35,
         [](QPainter& p, QRectF s) {
             p.drawRect(QRectF(s.right() - 6, s.top(), 3, s.height()));
             p.drawRect(QRectF(s.right() - 11, s.top(), 8, 3));
             p.drawRect(QRectF(s.right() - 11, s.bottom() - 3, 8, 3));
         }},
        {"GOTO", 35,
         [](QPainter& p, QRectF s) {
             // A clock face with two hands.
             p.setBrush(Qt::NoBrush);
             p.setPen(QPen(QColor(235, 235, 235), 2));
             p.drawEllipse(s.center(), 7, 7);
             p.drawLine(s.center(), s.center() + QPointF(0, -5));
             p.drawLine(s.center(), s.center() + QPointF(4, 0));
         }},
        {"ZOOMIN", 24,
         [](QPainter& p, QRectF s) {
             p.drawRect(QRectF(s.left() + 2, s.center().y() - 1.5, 12, 3));
             p.drawRect(QRectF(s.center().x() - 1.5, s.top() + 1.5, 3, 12));
         }},
        {"ZOOMOUT", 24,
         [](QPainter& p, QRectF s) { p.drawRect(QRectF(s.left() + 2, s.center().y() - 1.5, 12, 3)); }},
    };
    for (const auto& face : faces) {
        Draw(face.caption, face.width, false, face.symbol, dir + "/buttons");
        Draw(face.caption, face.width, true, face.symbol, dir + "/buttons");
    }
    DrawPlain(dir + "/bitmaps/148.png", 75, 30, false);
    DrawPlain(dir + "/bitmaps/147.png", 75, 30, true);
    DrawPageButton(dir + "/bitmaps/150.png", 24, 23, false, -1);
    DrawPageButton(dir + "/bitmaps/149.png", 24, 23, true, -1);
    DrawPageButton(dir + "/bitmaps/152.png", 29, 23, false, +1);
    DrawPageButton(dir + "/bitmaps/151.png", 29, 23, true, +1);
    DrawClose(dir + "/bitmaps/156.png");
    DrawLogo(dir + "/bitmaps/32793.png");
    DrawIcon(dir + "/icons/128.png");
    return 0;
}
