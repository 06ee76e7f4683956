// A tile's states as the main dialog drives them: selection, empty tiles,
// and tiles whose database cannot be opened.
#include "tests/viewer/tiles/tile_fixture.h"

#include <QPaintEvent>

namespace {

using make_export::Codec;
using namespace tiletest;

// Deselecting hides and stops the strip and holds the timeline; selecting
// shows it at its place in the host's control strip.
TEST_F(TileTest, SelectionShowsAndStopsTheStrip) {
    Open({Camera(Codec::H264, 2)});
    CountingProcessor processor;
    Timeline().SetActivityProcessor(&processor);
    EXPECT_TRUE(Timeline().isVisible());
    EXPECT_TRUE(Timeline().isEnabled());
    EXPECT_EQ(Timeline().parentWidget(), host.get());
    EXPECT_EQ(Timeline().geometry(), QRect(250, 600 - 67, 800 - 287, 60));
    tile->SendTimelineCommand(PLAY);
    tile->SetSelected(false);
    EXPECT_FALSE(Timeline().isVisible());
    EXPECT_FALSE(Timeline().isEnabled());
    EXPECT_EQ(Timeline().GetDirection(), 0);
    EXPECT_FALSE(Timeline().GetClockFlag());
    EXPECT_FALSE(Timeline().IsDragging());
    EXPECT_EQ(processor.calls, 1);
    host->resize(1000, 700); // the dialog's layout pass places the strips
    tile->PlaceTimeline();
    tile->SetSelected(true);
    EXPECT_TRUE(Timeline().isVisible());
    EXPECT_EQ(Timeline().geometry(), QRect(250, 700 - 67, 1000 - 287, 60));
}

// A camera whose .vqx names audio without its file says so in red beside the
// title, while a picture is shown.
TEST_F(TileTest, MissingAudioFileIsShownInTheTitle) {
    Open({Camera(Codec::H264, 2)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    const auto redPixels = [&] {
        const QImage image = tile->grab().toImage();
        int red = 0;
        for (int y = 0; y < 28; ++y)
            for (int x = 120; x < 320; ++x) {
                const QColor c(image.pixel(x, y));
                red += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            }
        return red;
    };
    struct Row {
        bool configured, present, shown;
    };
    for (const Row row : {Row{true, false, true}, Row{true, true, false}, Row{false, false, false}}) {
        tile->SetAudioFlags(row.configured, row.present);
        EXPECT_EQ(redPixels() > 20, row.shown) << row.configured << row.present;
    }
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            const QRect r = static_cast<QPaintEvent*>(e)->region().boundingRect();
            whole += r == static_cast<QWidget*>(o)->rect();
            titleOnly += r.top() == 0 && r.bottom() < 28;
        }
        return false;
    }
    int paints = 0, whole = 0, titleOnly = 0;
};

// A picture reaches the screen as it comes from the cache: in the screen's 32-bit order at
// the tile's device size (fitted with its aspect), copied unscaled into the tile with the
// privacy mask burnt in; after a resize the next pictures come at the new size.
TEST_F(TileTest, PicturesComeAtTheTileSizeAndAreShownAsTheyCome) {
    auto cam = Camera(Codec::H264, 3);
    cam.gridMask = "PrivacyMask:\ncorner;4x4;0000;0000;0000;1000"; // the lower left cell
    Open({cam});
    struct Row {
        int tileWidth, tileHeight, pictureWidth, pictureHeight;
    };
    const Row rows[] = {{320, 400, 320, 240}, {200, 300, 200, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tileWidth);
        tile->resize(row.tileWidth, row.tileHeight);
        if (row.tileWidth != rows[0].tileWidth) {
            Tick();                             // the tick asks for the new size
            tile->SendTimelineCommand(DBBEGIN); // pictures decoded anew, at the new size
        }
        const auto sized = [&] {
            const DecodedFrameRef& p = tile->GetCurrentPicture();
            return p && int(p->GetWidth()) == row.pictureWidth;
        };
        TickUntil([&](int64_t) { return sized(); });
        const DecodedFrameRef picture = tile->GetCurrentPicture();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetFormat(), FRAME_FORMAT_BGR32);
        EXPECT_EQ(int(picture->GetWidth()), row.pictureWidth);
        EXPECT_EQ(int(picture->GetHeight()), row.pictureHeight);
        const QImage screen = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int top = (row.tileHeight - row.pictureHeight) / 2;
        // Below the title bar, every pixel on screen is the picture's own.
        int differing = 0;
        // (The selected tile's frame covers two pixels along each edge.)
        for (int y = std::max(top, 28); y < std::min(top + row.pictureHeight, row.tileHeight - 2); ++y) {
            const uint8_t* mine = picture->GetPlane0() + size_t(y - top) * row.pictureWidth * 4;
            const QRgb* shown = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = 2; x < row.pictureWidth - 2; ++x)
                differing += qRgb(mine[4 * x + 2], mine[4 * x + 1], mine[4 * x]) != (shown[x] | 0xff000000u);
        }
        EXPECT_EQ(differing, 0);
        // The masked cell is black on screen.
        const QColor masked = screen.pixelColor(row.pictureWidth / 8, top + row.pictureHeight * 7 / 8);
        EXPECT_EQ(masked, QColor(Qt::black));
    }
}

// A tile repaints only when its picture or its title changed: standing on a picture it does not
// repaint at all; playing, every new picture is painted once.
TEST_F(TileTest, ATileRepaintsOnlyWhatChanged) {
    Open({Camera(Codec::H264, 3)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    for (int i = 0; i < 10; ++i)
        Tick();
    PaintCount count(tile.get());
    for (int i = 0; i < 30; ++i)
        Tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(count.paints, 0) << "standing";

    tile->SendTimelineCommand(PLAY);
    int32_t serial = tile->GetLastSerial();
    int pictures = 0;
    for (int i = 0; i < 100; ++i) {
        PacedTick(); // a second of play: its ten pictures, however slowly this machine decodes
        pictures += tile->GetLastSerial() != serial;
        serial = tile->GetLastSerial();
    }
    QCoreApplication::processEvents();
    EXPECT_GT(pictures, 5);
    // Each new picture is painted once; between them the title's time repaints its own line only.
    EXPECT_LE(count.whole, pictures);
    EXPECT_GE(count.whole, pictures - 1); // the last one may still wait for its paint
    EXPECT_EQ(count.whole + count.titleOnly, count.paints);
}

// The start-up placeholder, a missing database and an empty base path all
// leave an empty tile: no timeline, no timer, commands and seeks ignored, the
// placeholder drawn.
TEST_F(TileTest, TilesWithoutADatabaseStayEmpty) {
    const std::wstring missing = Wide(dir.file("no-such-camera"));
    struct Row {
        std::wstring path, password;
    };
    for (const Row& row : {Row{kEmptyTilePath, kEmptyTilePassword}, Row{missing, L""}, Row{L"", L""}}) {
        SCOPED_TRACE(std::string(row.path.begin(), row.path.end()));
        host = std::make_unique<TestHost>();
        tile = std::make_unique<CVideoConnectionWnd>(host.get());
        tile->setGeometry(7, 7, 320, 400);
        tile->SetHost(host.get());
        host->show();
        EXPECT_TRUE(tile->Connect(row.path, row.password, 64));
        tile->SetSelected(true);
        EXPECT_EQ(tile->GetTimeLineRenderer(), nullptr);
        EXPECT_EQ(tile->GetProvider(), nullptr);
        EXPECT_FALSE(tile->Timers().IsRunning(TIMER_FRAME_REFRESH));
        tile->SendTimelineCommand(PLAY);
        tile->SeekTo(CTimestamp(1700000000000));
        EXPECT_EQ(tile->GetCurrentFrameTime(), CTimestamp());
        EXPECT_EQ(tile->GetCropRect(), (FrameRect{0, 0, 1000, 1000}));
        // The placeholder has the 960 x 600 aspect (rows 100 to 300 of the
        // tile); its lower 30 % holds the gradient towards RGB(93, 78, 18).
        const QImage image = tile->grab().toImage();
        const QColor bottom(image.pixel(160, 297));
        EXPECT_GT(bottom.red(), 70);
        EXPECT_GT(bottom.green(), 55);
        EXPECT_LT(bottom.blue(), 30);
        EXPECT_EQ(QColor(image.pixel(160, 150)), QColor(0, 0, 0));
        tile.reset();
    }
}

// Connect keeps the database address for the export's own provider; a second
// connection with the same address is refused and keeps the open provider.
TEST_F(TileTest, ConnectionKeepsItsAddressAndProvider) {
    Open({Camera(Codec::H264, 2)});
    VideoConnection& connection = *tile->GetConnection();
    EXPECT_EQ(connection.GetURL(), tile->GetURL());
    EXPECT_EQ(tile->GetURL().rfind(L"VsDBFile://", 0), 0u);
    VideoProvider* provider = tile->GetProvider();
    EXPECT_FALSE(connection.Connect(tile->GetURL()));
    EXPECT_FALSE(connection.Connect(L""));
    EXPECT_EQ(connection.GetVideoProvider(), provider);
    EXPECT_EQ(connection.GetState(), 2);
    EXPECT_EQ(tile->GetCameraName(), L"Camera 1");
}

} // namespace
