// The other tiles follow the selected one: during play on every clock step, after a step or a
// jump 250 ms later, and a tile selected during play takes the play over.
#include "tests/viewer/main_dialog_fixture.h"

#include "engine/provider/video_provider.h"
#include "viewer/resource.h"

namespace viewertest {
namespace {

class FollowTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        Start();
        // Two tiles side by side in a 2 x 2 grid, tall enough for their pictures to lie below
        // the title bars.
        SetClientSize(500, 1000);
        // The same recording times; the second camera's pictures are numbered from 1000.
        Open({Camera(5), Camera(5, 1000)});
        ASSERT_TRUE(WaitShown(0, 0));
        ASSERT_TRUE(WaitShown(1, 1000)) << "the other tile shows " << ShownFrame(Tile(1));
    }
    CTimeLineRenderer& Timeline(int i) { return *Tile(i).GetTimeLineRenderer(); }
    // Runs the event loop until tile i's clock has moved on from where it stands now.
    bool ClockMoves(int i) {
        const CTimestamp from = Timeline(i).GetCurrentTime();
        return QTest::qWaitFor([&] { return Timeline(i).GetCurrentTime() != from; }, 60000);
    }
    int64_t FrameAt(int64_t t) const {
        int64_t found = -1;
        for (const auto& e : manifest.cameras[0].entries)
            for (const auto& p : e.pictures)
                if (p.timeMs <= t)
                    found = p.frameNumber;
        return found;
    }
};

TEST_F(FollowTest, DuringPlayTheOtherTileShowsTheSelectedOnesTime) {
    Key(Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(Timeline(0).GetDirection(), 1);
    // Over two group boundaries: the other tile reads ahead in the play direction as the selected
    // one does, so it follows the clock from group to group. Every clock step of the selected tile
    // moves the other one to its time; its strip then shows the start of the picture that holds
    // that time, and the tile takes that picture on its own tick, at most one clock step of the
    // selected tile behind: the same picture, or the one before when that step crossed into the
    // next. Judged on the event loop's turns from the third group on, as they come on a machine
    // of any speed: the other tile never runs ahead or back, and it is in step on a turn.
    const int64_t from = Timeline(0).GetCurrentTime().GetMs();
    int64_t lag = -1, leading = -1, shown = -1, previous = -1;
    std::vector<int64_t> ahead, back;
    const bool inStep = QTest::qWaitFor(
        [&] {
            lag = Timeline(0).GetCurrentTime() - Timeline(1).GetCurrentTime();
            leading = 1000 + FrameAt(Timeline(0).GetCurrentTime().GetMs());
            shown = ShownFrame(Tile(1));
            if (shown > leading)
                ahead.push_back(shown);
            if (shown >= 0 && shown < previous)
                back.push_back(shown);
            previous = std::max(previous, shown);
            return Timeline(0).GetCurrentTime().GetMs() - from > 2000 && lag >= 0 && lag < 100 &&
                   shown >= leading - 1 && shown <= leading;
        },
        60000);
    EXPECT_TRUE(inStep) << "lag " << lag << " ms (one picture lasts 100 ms); the other tile shows " << shown
                        << " where the selected one is at " << leading;
    EXPECT_EQ(ahead, std::vector<int64_t>{}) << "the other tile ran ahead of the selected one's time";
    EXPECT_EQ(back, std::vector<int64_t>{}) << "the other tile went back during forward play";
    EXPECT_GT(shown, 1015);

    // The user takes hold of the strip: both stand at the same time and show the same picture.
    QWidget* strip = Timeline(0).isVisible() ? &Timeline(0) : nullptr;
    ASSERT_NE(strip, nullptr);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->rect().center());
    ASSERT_EQ(Timeline(0).GetDirection(), 0);
    const int64_t t = Timeline(0).GetCurrentTime().GetMs();
    const int64_t frame = FrameAt(t);
    EXPECT_TRUE(WaitShown(0, frame)) << ShownFrame(Tile(0)) << " at " << t;
    EXPECT_TRUE(WaitShown(1, 1000 + frame)) << ShownFrame(Tile(1));

    // A step from there is followed too.
    Key(Qt::Key_Right);
    EXPECT_TRUE(WaitShown(0, frame + 1)) << ShownFrame(Tile(0));
    EXPECT_TRUE(WaitShown(1, 1000 + frame + 1)) << ShownFrame(Tile(1));
}

// Right pressed right after Ctrl+Alt+Left (begin), before the navigation thread has carried the
// begin out (on a loaded machine it may not run for a while): the step is made from where the
// begin lands, and the other tile follows it.
TEST_F(FollowTest, AStepIsFollowed250msLater) {
    // Both at the beginning first: a jump is followed too.
    Key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(WaitShown(1, 1000));
    for (int64_t n = 1; n <= 3; ++n) {
        Key(Qt::Key_Right);
        ASSERT_TRUE(WaitShown(0, n)) << "press " << n << " shows " << ShownFrame(Tile(0));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->Timers().IsRunning(TIMER_RESYNC_TILES); }, 60000));
    EXPECT_TRUE(WaitShown(1, 1003)) << ShownFrame(Tile(1));
    EXPECT_EQ(Timeline(1).GetCurrentTime(), Timeline(0).GetCurrentTime());
}

TEST_F(FollowTest, ATileSelectedDuringPlayTakesThePlayOver) {
    struct Case {
        int key;
        int direction;
    };
    for (const Case c : {Case{Qt::Key_Right, +1}, Case{Qt::Key_Left, -1}}) {
        const int from = dlg->SelectedTile(), to = 1 - from;
        Key(c.key, Qt::ControlModifier);
        ASSERT_EQ(Timeline(from).GetDirection(), c.direction);
        ASSERT_TRUE(ClockMoves(from)) << "the play is under way";
        QTest::mouseClick(&Tile(to), Qt::LeftButton, Qt::NoModifier, Tile(to).rect().center());
        EXPECT_EQ(dlg->SelectedTile(), to);
        EXPECT_EQ(Timeline(to).GetDirection(), c.direction);
        EXPECT_EQ(Timeline(from).GetDirection(), 0);
        EXPECT_FALSE(Timeline(from).GetClockFlag());
        EXPECT_TRUE(Timeline(to).isVisible());
        EXPECT_FALSE(Timeline(from).isVisible());
        ASSERT_TRUE(ClockMoves(to)) << "the tile selected plays on";
    }
}

TEST_F(FollowTest, TheStripFollowsAResizeThatKeepsTheTilesSize) {
    // 500 and 501 wide: the cells stay (W - 14) / 2 = 243 wide, the strip changes by one pixel.
    SetClientSize(501, 1000);
    const QSize tileSize = Tile(0).size();
    for (int width : {500, 501, 500}) {
        SetClientSize(width, 1000);
        EXPECT_EQ(Tile(0).size(), tileSize) << width;
        EXPECT_EQ(Timeline(0).geometry(), QRect(250, 1000 - 67, width - 287, 60)) << width;
        EXPECT_TRUE(Timeline(0).isVisible());
    }
}


// Cameras wider than kHalfSizePlayWidth play at half the tile's size. A tile that follows the
// selected one plays as much as it does: it asks for half its own size too, and its play's
// pictures come at that size (a wall of such cameras would otherwise decode and keep every tile
// but the selected one at four times the pixels); once the play stops both ask for their whole
// size again.
class FollowWideTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        Start();
        SetClientSize(500, 1000);
        auto wide = [](int64_t firstFrame) {
            make_export::CameraOptions cam = Camera(6, firstFrame);
            cam.width = 1280;
            cam.height = 720;
            return cam;
        };
        Open({wide(0), wide(1000)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tile(0).GetCurrentPicture() && Tile(1).GetCurrentPicture(); }, 60000));
    }
    CTimeLineRenderer& Timeline(int i) { return *Tile(i).GetTimeLineRenderer(); }
    std::pair<int, int> Request(int i) {
        int w = -1, h = -1;
        Tile(i).GetProvider()->GetDecodeSize(w, h);
        return {w, h};
    }
    std::pair<int, int> Half(int i) { return {Tile(i).width() / 2, Tile(i).height() / 2}; }
    int PictureWidth(int i) {
        const DecodedFrameRef& picture = Tile(i).GetCurrentPicture();
        return picture ? static_cast<int>(picture->GetWidth()) : -1;
    }
};

TEST_F(FollowWideTest, AFollowingTilePlaysAtTheSizeTheSelectedOnePlaysAt) {
    ASSERT_GT(1280, kHalfSizePlayWidth);
    ASSERT_EQ(Tile(0).size(), Tile(1).size());
    Key(Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(Timeline(0).GetDirection(), 1);
    const bool halved = QTest::qWaitFor(
        [&] {
            return Request(0) == Half(0) && Request(1) == Half(1) && PictureWidth(0) > 0 &&
                   PictureWidth(0) <= Half(0).first && PictureWidth(1) > 0 && PictureWidth(1) <= Half(1).first;
        },
        60000);
    EXPECT_TRUE(halved) << "tile " << Tile(1).width() << " wide asks for " << Request(1).first << "x"
                        << Request(1).second << " and shows pictures " << PictureWidth(1)
                        << " wide; the selected tile asks for " << Request(0).first << "x" << Request(0).second
                        << " and shows pictures " << PictureWidth(0) << " wide";
    EXPECT_EQ(Timeline(0).GetDirection(), 1) << "the play ended before both tiles played at half size";

    // The play stops: both stand and ask for their whole size.
    QTest::mouseClick(&Timeline(0), Qt::LeftButton, Qt::NoModifier, Timeline(0).rect().center());
    ASSERT_EQ(Timeline(0).GetDirection(), 0);
    const std::pair<int, int> whole{Tile(1).width(), Tile(1).height()};
    EXPECT_TRUE(QTest::qWaitFor([&] { return Request(0) == whole && Request(1) == whole; }, 60000))
        << Request(1).first << "x" << Request(1).second;
}

} // namespace
} // namespace viewertest
