// Digital zoom and pan with the left button, and the crop rectangle the AVI
// export takes from a zoomed tile.
#include <QMouseEvent>

#include "tests/viewer/tiles/tile_fixture.h"

namespace {

using make_export::Codec;
using namespace tiletest;

class ZoomTest : public TileTest {
protected:
    // A mouse event as the window system delivers it to the tile.
    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(p), QPointF(tile->mapToGlobal(p)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(tile.get(), &event);
    }
    void Press(QPoint p) { Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void Move(QPoint p, Qt::MouseButtons held = Qt::LeftButton) { Mouse(QEvent::MouseMove, p, held); }
    void Release(QPoint p) { Mouse(QEvent::MouseButtonRelease, p, Qt::NoButton); }
    void After(uint32_t ms) { FakeTicks() += ms; }

    // A drag from a to b held for heldMs (the moves after 100 ms).
    void Drag(QPoint a, QPoint b, uint32_t heldMs) {
        Press(a);
        After(100);
        Move(b);
        After(heldMs - 100);
        Release(b);
    }
    void Click(QPoint p) {
        Press(p);
        After(100);
        Release(p);
    }
    std::array<int32_t, 4> Selection() const {
        const FrameRect r = tile->GetSelectionRect();
        return {r.left, r.top, r.right, r.bottom};
    }
    std::array<int32_t, 4> Crop() const {
        const FrameRect r = tile->GetCropRect();
        return {r.left, r.top, r.right, r.bottom};
    }
};

// A drag zooms only when held for more than 250 ms with both sides over 10
// pixels; moves in the first 100 ms change nothing; a short click unzooms.
TEST_F(ZoomTest, ADragHeldLongEnoughWithBothSidesOverTenPixelsZooms) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    struct Row {
        int w, h;
        uint32_t heldMs;
        bool zooms;
    };
    const Row rows[] = {
        {10, 200, 1000, false}, {11, 11, 300, true}, {200, 150, 250, false}, {200, 150, 251, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " " << row.heldMs << " ms");
        const QPoint a(50, 100), b(50 + row.w, 100 + row.h);
        Press(a);
        After(99);
        Move(b);
        EXPECT_EQ(Selection(), (std::array<int32_t, 4>{0, 0, 0, 0})) << "a move within 100 ms";
        After(1);
        Move(b);
        EXPECT_EQ(Selection(), (std::array<int32_t, 4>{50, 100, b.x(), b.y()}));
        After(row.heldMs - 100);
        Release(b);
        EXPECT_EQ(tile->IsZoomed(), row.zooms);
        EXPECT_EQ(tile->IsSingleView(), row.zooms);
        if (!row.zooms) {
            EXPECT_EQ(Selection(), (std::array<int32_t, 4>{0, 0, 0, 0}));
            continue;
        }
        Click(QPoint(100, 100));
        EXPECT_FALSE(tile->IsZoomed());
        EXPECT_FALSE(tile->IsSingleView());
        EXPECT_EQ(Crop(), (std::array<int32_t, 4>{0, 0, 1000, 1000}));
    }
    // A quick drag on an unzoomed tile is a click: it leaves no rectangle behind.
    Drag(QPoint(50, 100), QPoint(250, 250), 200);
    EXPECT_FALSE(tile->IsZoomed());
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(Crop(), (std::array<int32_t, 4>{0, 0, 1000, 1000}));
    EXPECT_EQ(Shown(), 0);
}

// A 640 x 360 tile showing a 1280 x 720 camera: the crop rectangle in
// thousandths of the picture; a selection of another aspect is widened to the
// tile's aspect about its centre (and kept within the picture).
TEST_F(ZoomTest, CropRectIsTheZoomedPartInThousandths) {
    auto cam = Camera(Codec::H264, 2);
    cam.width = 1280;
    cam.height = 720;
    Open({cam});
    tile->resize(640, 360);
    struct Row {
        QPoint a, b;
        std::array<int32_t, 4> crop;
    };
    const Row rows[] = {
        {{0, 0}, {320, 180}, {0, 0, 500, 500}},
        {{160, 90}, {480, 270}, {250, 250, 750, 750}},
        {{0, 0}, {320, 90}, {0, 0, 500, 375}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.b.x() << "," << row.b.y());
        Drag(row.a, row.b, 300);
        ASSERT_TRUE(tile->IsZoomed());
        // Zoomed, the picture is decoded again at full size.
        for (int i = 0;
             i < 500 && !(tile->GetCurrentPicture() && tile->GetCurrentPicture()->GetWidth() == 1280); ++i)
            Tick();
        ASSERT_TRUE(tile->GetCurrentPicture());
        EXPECT_EQ(tile->GetCurrentPicture()->GetWidth(), 1280u);
        tile->grab();
        EXPECT_EQ(Crop(), row.crop);
        Click(QPoint(10, 10));
        ASSERT_FALSE(tile->IsZoomed());
    }
}

// The decode size each tick asks for in a 640 x 480 tile: standing, the tile's size in device
// pixels (pictures come fitted to it), full size while zoomed; playing, half the tile for a
// camera wider than 1200 pixels, otherwise the request as it stood, so a full-size request (the
// zoom's, or "Scale to viewport size" switched off) lasts while the play goes on.
struct DecodeSizeRow {
    int width, height;
    bool halved; // wider than 1200 pixels
};
void PrintTo(const DecodeSizeRow& row, std::ostream* os) { *os << row.width << "x" << row.height; }

class DecodeSizeTest : public ZoomTest, public testing::WithParamInterface<DecodeSizeRow> {
protected:
    std::pair<int, int> DecodeSize() const {
        int w = -1, h = -1;
        tile->GetProvider()->GetDecodeSize(w, h);
        return {w, h};
    }
    // While playing: half the tile, or `kept` (the request before the tick).
    std::pair<int, int> Playing(std::pair<int, int> kept) const {
        return GetParam().halved ? std::pair(320, 240) : kept;
    }
};

TEST_P(DecodeSizeTest, EachTickAsksForTheDecodeSizeTheTileNeeds) {
    auto cam = Camera(Codec::H264, 2);
    cam.width = GetParam().width;
    cam.height = GetParam().height;
    Open({cam});
    tile->resize(640, 480);
    TickUntil([&](int64_t) {
        return tile->GetCurrentPicture() && tile->GetCurrentPicture()->GetDecodedWidth() == cam.width;
    });
    ASSERT_TRUE(tile->GetCurrentPicture());
    Tick();
    EXPECT_EQ(DecodeSize(), std::pair(640, 480)) << "standing";

    tile->SendTimelineCommand(PLAY);
    Tick();
    EXPECT_EQ(DecodeSize(), Playing({640, 480})) << "playing";
    // "Scale to viewport size" switched off, then on again, while playing.
    tile->ApplyDecodeSize();
    ASSERT_EQ(DecodeSize(), std::pair(0, 0));
    for (int i = 0; i < 3; ++i) {
        Tick();
        EXPECT_EQ(DecodeSize(), Playing({0, 0})) << "playing, scaling off, tick " << i;
    }
    host->scaleToViewport = true;
    tile->ApplyDecodeSize();
    Tick();
    EXPECT_EQ(DecodeSize(), Playing({640, 480})) << "playing, scaling on";

    tile->SendTimelineCommand(STOP);
    Tick();
    EXPECT_EQ(DecodeSize(), std::pair(640, 480)) << "standing again";
    Drag(QPoint(100, 100), QPoint(300, 300), 300);
    ASSERT_TRUE(tile->IsZoomed());
    Tick();
    EXPECT_EQ(DecodeSize(), std::pair(0, 0)) << "zoomed";
    tile->SendTimelineCommand(PLAY);
    Tick();
    EXPECT_EQ(DecodeSize(), Playing({0, 0})) << "playing zoomed";
    Click(QPoint(10, 10));
    ASSERT_FALSE(tile->IsZoomed());
    EXPECT_EQ(DecodeSize(), std::pair(640, 480)) << "unzoomed";
}

INSTANTIATE_TEST_SUITE_P(CameraWidths, DecodeSizeTest,
                         testing::Values(DecodeSizeRow{1920, 1080, true}, DecodeSizeRow{1200, 720, false}),
                         [](const testing::TestParamInfo<DecodeSizeRow>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Panning a zoomed tile: the picture follows the pointer, and a move that
// would push the rectangle past a client edge leaves that axis unchanged.
TEST_F(ZoomTest, PanFollowsThePointerWithinTheEdges) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    Drag(QPoint(100, 150), QPoint(300, 300), 300);
    ASSERT_TRUE(tile->IsZoomed());
    Press(QPoint(150, 200));
    After(100);
    Move(QPoint(130, 210)); // left and down: the rectangle goes right (to the edge) and up
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{120, 140, 320, 290}));
    Move(QPoint(120, 200)); // x would pass the right edge: only y moves
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{120, 150, 320, 300}));
    Move(QPoint(130, 200));
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{110, 150, 310, 300}));
    After(200);
    Release(QPoint(130, 200));
    EXPECT_TRUE(tile->IsZoomed()) << "the end of a pan keeps the zoom";
}

// A release outside the tile is not the tile's: the selection goes on when
// the pointer comes back, without a button.
TEST_F(ZoomTest, AReleaseOutsideTheTileKeepsSelecting) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    Press(QPoint(50, 100));
    After(150);
    Move(QPoint(100, 150));
    Move(QPoint(400, 150)); // outside: not the tile's
    Release(QPoint(400, 150));
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{50, 100, 100, 150}));
    Move(QPoint(200, 250), Qt::NoButton);
    EXPECT_EQ(Selection(), (std::array<int32_t, 4>{50, 100, 200, 250}));
    EXPECT_FALSE(tile->IsZoomed());
}

} // namespace
