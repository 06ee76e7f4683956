// A tile's states as the main dialog drives them: selection, empty tiles,
// and tiles whose database cannot be opened.
#include "tests/viewer/tiles/tile_fixture.h"

namespace {

using make_export::Codec;
using namespace tiletest;

class CountingProcessor : public TimelineActivityProcessor {
public:
    void ProcessTimelineActivity() override { ++calls; }
    int calls = 0;
};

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
