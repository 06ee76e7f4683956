// The main dialog's layout: buttons at two client sizes, the tile grid after opening and after a
// resize, selection by a press and single view by a second press within 250 ms.
#include "tests/viewer/main_dialog_fixture.h"

#include <QApplication>
#include <QMouseEvent>

#include "viewer/bitmap_button.h"
#include "viewer/resource.h"

namespace viewertest {
namespace {

struct ButtonPlace {
    int clientW, clientH;
    int id;
    QRect rect;
};

class LayoutTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        SetTickCountSource([this] { return ticks; });
        Start();
    }
    // A press (and release) of a mouse button at a point of the client area, on whatever child
    // lies there, made `afterMs` after the previous one and handled at once.
    void Press(QPoint point, uint32_t afterMs, Qt::MouseButton button = Qt::LeftButton) {
        Press(point, afterMs, afterMs, button);
    }
    // The same, handled `handledAfterMs` after the previous one was (the user-interface thread
    // may be busy). As the platform delivers it: the input events carry the time they were
    // made, and a press of the same button within the platform's double-click interval is a
    // double-click event.
    void Press(QPoint point, uint32_t madeAfterMs, uint32_t handledAfterMs, Qt::MouseButton button) {
        ticks += handledAfterMs;
        inputTime += madeAfterMs;
        QWidget* child = dlg->ClientWidget()->childAt(point);
        ASSERT_NE(child, nullptr);
        const bool doubleClick =
            button == lastButton && madeAfterMs < static_cast<uint32_t>(QApplication::doubleClickInterval());
        lastButton = button;
        const QPointF local = child->mapFrom(dlg->ClientWidget(), point);
        const QPointF global = child->mapToGlobal(local);
        QMouseEvent press(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, local, global,
                          button, button, Qt::NoModifier);
        press.setTimestamp(inputTime);
        QApplication::sendEvent(child, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
        release.setTimestamp(inputTime);
        QApplication::sendEvent(child, &release);
    }
    QRect Placed(int i) {
        const CMatrixLocation& l = Tile(i).location;
        EXPECT_EQ(Tile(i).geometry(), QRect(l.left, l.top, l.right - l.left, l.bottom - l.top));
        return QRect(QPoint(l.left, l.top), QPoint(l.right, l.bottom));
    }
    uint32_t ticks = 5000000;
    uint32_t inputTime = 70000;
    Qt::MouseButton lastButton = Qt::NoButton;
};

TEST_F(LayoutTest, ButtonsSitAtTheirPlacesAtEverySize) {
    const ButtonPlace places[] = {
        {800, 600, IDC_PREV, {7, 533, 35, 29}},      {800, 600, IDC_GOTO, {167, 567, 35, 29}},
        {800, 600, IDC_ZOOMOUT, {769, 567, 24, 29}}, {800, 600, IDC_ZOOMIN, {769, 533, 24, 29}},
        {800, 600, IDC_DBEND, {207, 533, 35, 29}},   {800, 600, IDC_MARKERSTOP, {127, 567, 35, 29}},
        {420, 340, IDC_PREV, {7, 273, 35, 29}},      {420, 340, IDC_NEXTSEQUENCE, {127, 273, 35, 29}},
        {420, 340, IDC_REVERSE, {7, 307, 35, 29}},   {420, 340, IDC_PLAY, {47, 307, 35, 29}},
        {420, 340, IDC_ZOOMIN, {389, 273, 24, 29}},  {420, 340, IDC_ZOOMOUT, {389, 307, 24, 29}},
    };
    for (const ButtonPlace& place : places) {
        SetClientSize(place.clientW, place.clientH);
        EXPECT_EQ(dlg->Button(place.id)->geometry(), place.rect)
            << place.clientW << "x" << place.clientH << " button " << place.id;
        EXPECT_TRUE(dlg->Button(place.id)->isVisible());
    }
}

TEST_F(LayoutTest, FourTilesAtLoadAndAfterAResize) {
    SetClientSize(800, 600);
    AddEmptyTiles(4);
    // At load: cells of (W - 21) / 2 x (H - 81) / 2 = 389 x 259, filled row by row.
    EXPECT_EQ(Placed(1), QRect(QPoint(396, 7), QPoint(785, 266)));
    EXPECT_EQ(Placed(3), QRect(QPoint(396, 266), QPoint(785, 525)));
    EXPECT_EQ(dlg->SelectedTile(), 0);
    // After a resize: 393 x 259.
    SetClientSize(801, 600);
    SetClientSize(800, 600);
    EXPECT_EQ(Placed(3), QRect(QPoint(400, 266), QPoint(793, 525)));
    EXPECT_EQ(Placed(0), QRect(QPoint(7, 7), QPoint(400, 266)));
}

TEST_F(LayoutTest, PressSelectsASecondPressWithin250msShowsTheTileAlone) {
    SetClientSize(800, 600);
    AddEmptyTiles(4);
    SetClientSize(801, 600);
    SetClientSize(800, 600);

    Press({500, 100}, 1000); // tile 1
    EXPECT_EQ(dlg->SelectedTile(), 1);
    EXPECT_TRUE(Tile(1).IsSelected());
    EXPECT_FALSE(Tile(0).IsSelected());
    EXPECT_EQ(dlg->SingleViewTile(), -1);

    Press({500, 100}, 249);
    ASSERT_EQ(dlg->SingleViewTile(), 1);
    EXPECT_EQ(Placed(1), QRect(QPoint(7, 7), QPoint(786, 533)));
    EXPECT_TRUE(Tile(1).isVisible());
    EXPECT_FALSE(Tile(0).IsPaintEnabled());
    EXPECT_TRUE(Tile(1).IsPaintEnabled());

    // A press more than 250 ms later does nothing; the next resize covers (7, 7) to (W - 7, H - 67)
    // and hides the others.
    Press({300, 300}, 251);
    EXPECT_EQ(dlg->SingleViewTile(), 1);
    SetClientSize(801, 600);
    SetClientSize(800, 600);
    EXPECT_EQ(Placed(1), QRect(QPoint(7, 7), QPoint(793, 533)));
    EXPECT_FALSE(Tile(0).isVisible());

    // A double press on it goes back to the grid (load geometry: W - 21), every tile painting.
    Press({300, 300}, 1000);
    Press({300, 300}, 100);
    EXPECT_EQ(dlg->SingleViewTile(), -1);
    EXPECT_EQ(dlg->SelectedTile(), 1);
    EXPECT_EQ(Placed(1), QRect(QPoint(396, 7), QPoint(785, 266)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Tile(i).isVisible()) << i;
        EXPECT_TRUE(Tile(i).IsPaintEnabled()) << i;
    }
}

TEST_F(LayoutTest, PressesThatDoNotSelectOrShowAlone) {
    SetClientSize(800, 600);
    AddEmptyTiles(4);
    SetClientSize(801, 600);
    SetClientSize(800, 600);
    // A press on a button updates the tick too: a press on a tile right after it is a double.
    Press(dlg->Button(IDC_PLAY)->geometry().center(), 1000);
    Press({500, 100}, 100);
    EXPECT_EQ(dlg->SelectedTile(), 0);
    EXPECT_EQ(dlg->SingleViewTile(), 1); // shown alone, not selected
    Press({500, 100}, 1000);
    Press({500, 100}, 10);
    ASSERT_EQ(dlg->SingleViewTile(), -1);

    // A right press followed within 250 ms by a left press counts as a double press.
    Press({100, 300}, 1000, Qt::RightButton);
    EXPECT_EQ(dlg->SelectedTile(), 0);
    Press({100, 300}, 200);
    EXPECT_EQ(dlg->SingleViewTile(), 2);
}

TEST_F(LayoutTest, TwoPressesAreTimedByWhenTheUserMadeThem) {
    SetClientSize(800, 600);
    AddEmptyTiles(4);
    // A double click whose second press is handled 400 ms late (the thread was painting) still
    // shows the tile alone...
    Press({500, 100}, 1000);
    Press({500, 100}, 90, 490, Qt::LeftButton);
    EXPECT_EQ(dlg->SingleViewTile(), 1);
    Press({500, 100}, 1000);
    Press({500, 100}, 90);
    ASSERT_EQ(dlg->SingleViewTile(), -1);
    // ...and two presses 300 ms apart that are handled 10 ms apart are two single presses, though
    // the platform calls them a double click.
    Press({100, 300}, 1000);
    EXPECT_EQ(dlg->SelectedTile(), 2);
    Press({100, 300}, 300, 10, Qt::LeftButton);
    EXPECT_EQ(dlg->SingleViewTile(), -1);
}

TEST_F(LayoutTest, ADoublePressOnTheOnlyTileChangesNothing) {
    SetClientSize(800, 600);
    AddEmptyTiles(1);
    Press({100, 100}, 1000);
    Press({100, 100}, 50);
    EXPECT_EQ(dlg->SingleViewTile(), -1);
    EXPECT_EQ(dlg->SelectedTile(), 0);
}

TEST_F(LayoutTest, APointOnATileBorderHitsNoTile) {
    SetClientSize(800, 600);
    AddEmptyTiles(4);
    SetClientSize(801, 600);
    SetClientSize(800, 600);
    // (400, 100) is the left edge of tile 1 and the right edge of tile 0: the notification comes
    // from tile 1 (the child there), but the strict test hits neither.
    ticks += 1000;
    dlg->OnParentNotify(true, Qt::LeftButton, {400, 100});
    EXPECT_EQ(dlg->SelectedTile(), 0);
    ticks += 1000;
    dlg->OnParentNotify(true, Qt::LeftButton, {401, 100});
    EXPECT_EQ(dlg->SelectedTile(), 1);
}

} // namespace
} // namespace viewertest
