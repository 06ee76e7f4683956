// The drawn controls as the dialogs use them: configured after creation, shown, pressed and
// hovered with real events, and checked on the pixels they paint.
#include "viewer/controls/bmp_button.h"
#include "viewer/controls/check_box.h"
#include "viewer/controls/group_box.h"

#include "tests/support/qt_app.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// At 75 x 30 the image is as large as the buttons that are pressed and hovered below, so a single
// pixel tells which image is shown.
QImage Solid(QColor colour) {
    QImage image(75, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// grab() runs the widget's own painting off the screen. RGB32 drops the alpha channel, so pixels
// compare equal to plain opaque colours.
QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels whose colour is within `tolerance` of `colour` in every channel.
int CountNear(const QImage& image, QColor colour, int tolerance = 40) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Smoothed text blends into its background at the edges, hence a range instead of an
            // exact match: at tolerance 40, white counts from 215 upwards in each channel.
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// Tests create their controls on the stack with dialog_ as parent. They go at the end of the test
// body, before dialog_, and so take themselves off its child list and are not deleted twice.
class DrawnControls : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_.resize(300, 200);
        dialog_.setAutoFillBackground(true);
        QPalette palette = dialog_.palette();
        // Children inherit this window colour. On black, light pixels come from the captions, and
        // translucent text blends to a predictable grey.
        palette.setColor(QPalette::Window, Qt::black);
        dialog_.setPalette(palette);
    }
    // Must stay above dialog_: members are constructed in this order, and a QWidget needs the
    // application to exist first.
    QApplication& app_ = TestApplication();
    QWidget dialog_;
};

TEST_F(DrawnControls, ButtonCaptionFitsFromTheAskedSizeDownwards) {
    struct Row {
        const char* caption;
        QSize size;
        int16_t asked;
        bool fitsAtAsked;
    };
    const Row rows[] = {
        {"OK", {75, 30}, 12, true},
        {"Cancel", {75, 30}, 12, true},
        {"A much longer caption than fits", {75, 30}, 12, false},
        {"OK", {75, 14}, 12, false}, // too low at 12 points
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        CBmpButton button(&dialog_);
        // The size is set before the caption, since the fit is judged against it.
        button.resize(row.size);
        const int16_t fitted = button.SetCaption(row.caption, row.asked);
        EXPECT_EQ(fitted, button.FittedSize());
        // Measures again with the control's own font, independently of its result. Both
        // comparisons are strict: a caption exactly as wide as the button does not fit.
        const auto fits = [&](int points) {
            const QFontMetricsF m(CBmpButton::CaptionFont(points), &button);
            return m.horizontalAdvance(row.caption) < row.size.width() && m.height() < row.size.height();
        };
        if (row.fitsAtAsked) {
            EXPECT_EQ(fitted, row.asked);
        } else {
            // 0 means that no size fitted, which would make the checks below pointless.
            ASSERT_GT(fitted, 0);
            EXPECT_LT(fitted, row.asked);
            EXPECT_TRUE(fits(fitted));
            // Together with the line above this pins the maximum: a result of 7 needs 7 to fit and
            // 8 not to.
            EXPECT_FALSE(fits(fitted + 1)) << "not the largest size that fits";
        }
    }
}

TEST_F(DrawnControls, ButtonCaptionThatFitsNowhereOrSizeZeroDrawsNothing) {
    CBmpButton wide(&dialog_);
    wide.resize(1, 1);
    EXPECT_EQ(wide.SetCaption("Cancel", 12), 0);

    CBmpButton unsized(&dialog_);
    unsized.resize(75, 30);
    // The return value is 0 while FittedSize() gives -1, so callers can't treat the two as the
    // same here. The text is kept all the same.
    EXPECT_EQ(unsized.SetCaption("OK", 0), 0);
    EXPECT_EQ(unsized.FittedSize(), -1);
    EXPECT_EQ(unsized.Caption(), "OK");
    dialog_.show();
    // The wider tolerance counts from 195 upwards, so faint traces of a caption would show too.
    EXPECT_EQ(CountNear(Grab(unsized), Qt::white, 60), 0) << "a caption was drawn without a fitted size";
    EXPECT_EQ(CountNear(Grab(wide), Qt::white, 60), 0);
}

TEST_F(DrawnControls, ButtonShowsNormalImageAndSelectedWhilePressed) {
    const QColor blue(0, 0, 200), red(200, 0, 0);
    struct Row {
        bool withSelected;
        bool enabled;
    };
    for (const Row row : {Row{true, true}, Row{false, true}, Row{true, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "selected image " << row.withSelected << ", enabled " << row.enabled);
        CBmpButton button(&dialog_);
        button.setGeometry(10, 10, 75, 30);
        // Four different colours: green or yellow at the sampled pixel would fail the checks for
        // blue and red.
        button.LoadBitmaps(Solid(blue), row.withSelected ? Solid(red) : QImage(), Solid(Qt::green),
                           Solid(Qt::yellow));
        button.SetCaption("OK", 12);
        button.setEnabled(row.enabled);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_, 60000));

        QImage up = Grab(button);
        EXPECT_EQ(up.pixelColor(3, 3), blue)
            << "normal image (also when disabled: the disabled image is never drawn)";
        EXPECT_GT(CountNear(up, Qt::white, 30), 0) << "white caption";
        // A disabled button takes no mouse presses, so the pressed state can't be reached in this
        // row.
        if (!row.enabled)
            continue;
        // Press and release are sent separately so that the picture can be taken while the button
        // is held down.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(37, 15));
        QImage down = Grab(button);
        if (row.withSelected)
            EXPECT_EQ(down.pixelColor(3, 3), red);
        else
            EXPECT_NE(down.pixelColor(3, 3), blue) << "no selected image: no image while pressed";
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(37, 15));
        EXPECT_EQ(Grab(button).pixelColor(3, 3), blue);
    }
}

TEST_F(DrawnControls, ButtonClickStillClicksAndHoverFramesIt) {
    CBmpButton button(&dialog_);
    button.setGeometry(10, 10, 75, 30);
    button.LoadBitmaps(Solid(Qt::black), Solid(Qt::darkGray), {}, {});
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    dialog_.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // The button stands at 10,10 in the dialog, so local 5,5 is 15,15 there. Sending the event
    // directly keeps the test independent of where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.IsHovered());
    // The corner pixel belongs to the hover frame; the image beneath is black, so this colour can
    // only come from the frame.
    EXPECT_EQ(Grab(button).pixelColor(0, 0), QColor(128, 128, 200));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.IsHovered());
    EXPECT_EQ(Grab(button).pixelColor(0, 0), QColor(Qt::black));
}

TEST_F(DrawnControls, CheckBoxSizesToItsCaptionAndDrawsItInItsColours) {
    CCheckBox box(&dialog_);
    box.setGeometry(20, 30, 200, 17);
    // The disabled colour of the export dialogs, 200/255 opaque over black: about 141 grey.
    const QColor white(255, 255, 255), disabled(141, 141, 141);
    // The expected grey comes from here: 180 * 200 / 255 is about 141 in each channel.
    box.SetFont("Arial", 8, white, QColor(180, 180, 180, 200));
    box.SetText("Time Stamp");
    // Taken from the box's own font, so the expected widths hold even where Arial is replaced by
    // another font.
    const QFontMetricsF metrics(box.CaptionFont(), &box);
    // The sum is cut, not rounded: an advance of 62.6 gives 77. Only the width changes; position
    // and height stay as set.
    EXPECT_EQ(box.geometry(), QRect(20, 30, int(metrics.horizontalAdvance("Time Stamp") + 15), 17));
    box.SetText("Camera Name and Time Stamp");
    EXPECT_EQ(box.width(), int(metrics.horizontalAdvance("Camera Name and Time Stamp") + 15));
    EXPECT_EQ(box.pos(), QPoint(20, 30));

    dialog_.show();
    EXPECT_GT(CountNear(Grab(box), white, 20), 0);
    box.SetEnabled(false);
    EXPECT_FALSE(box.isEnabled());
    QImage off = Grab(box);
    // The leftmost 14 pixels are left out, so that only the caption's side is required to be free
    // of white.
    EXPECT_EQ(CountNear(off.copy(14, 0, off.width() - 14, off.height()), white, 20), 0);
    EXPECT_GT(CountNear(off, disabled, 20), 0);
}

TEST_F(DrawnControls, RadioBoxesAreExclusiveAndCheckBoxesToggle) {
    CCheckBox a(&dialog_), b(&dialog_), check(&dialog_);
    a.SetRadio(true);
    b.SetRadio(true);
    for (auto* box : {&a, &b, &check}) {
        box->SetFont("Arial", 8, Qt::white, Qt::gray);
        box->SetText("Choice");
        // SetText has already set the width, so only the height is given here.
        box->resize(box->width(), 17);
    }
    a.move(0, 0);
    b.move(0, 20);
    check.move(0, 40);
    dialog_.show();
    // Choosing a first gives the click on b something to switch off. The point is near the left
    // edge, halfway down the 17 pixels.
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(5, 8));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(a.isChecked());
    EXPECT_TRUE(b.isChecked());
    QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(check.isChecked());
    // A second click clears a plain check box, even though it shares its parent with the radio
    // boxes.
    QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_FALSE(check.isChecked());
}

TEST_F(DrawnControls, GroupBoxCaptionShowsWithTheNextRepaint) {
    CGroupBox group(&dialog_);
    group.setGeometry(10, 10, 200, 80);
    dialog_.show();
    const QColor gold(250, 200, 0);
    // Font and text are set after the dialog is shown, so the caption can't depend on being there
    // at the first paint.
    group.SetFont("Arial", 8, gold);
    group.SetText("Overlay");
    const QImage image = Grab(group); // grab() paints anew: the "next repaint"
    // The strip covers x 9 to 68 and y 0 to 15. The check below takes y 20 to 79, leaving four
    // rows between them unjudged.
    EXPECT_GT(CountNear(image.copy(9, 0, 60, 16), gold, 30), 0);
    EXPECT_EQ(CountNear(image.copy(0, 20, 200, 60), gold, 30), 0) << "caption only at the top";
}

} // namespace
