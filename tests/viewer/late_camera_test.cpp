// Cameras whose recordings start later than the selected one's: while the selected tile stands
// before their first picture they show that first picture at the selected tile's time, and
// neither their titles nor their strips ever stand at a time that is neither recorded nor the
// selected tile's.
#include "tests/viewer/main_dialog_fixture.h"

namespace viewertest {
namespace {

constexpr int64_t kLateMs = 5000; // the second camera starts this much after the first

class LateCameraTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        Start();
        SetClientSize(500, 1000);
        make_export::CameraOptions late = Camera(3, 1000);
        late.startTimeMs += kLateMs;
        Open({Camera(3), late});
        ASSERT_TRUE(WaitShown(0, 0)); // the selected tile at its beginning
    }
    CTimeLineRenderer& Timeline(int i) { return *Tile(i).GetTimeLineRenderer(); }
    int64_t First(int camera) const { return manifest.cameras[camera].entries[0].startMs; }
};

TEST_F(LateCameraTest, AFollowerBeforeItsRecordingStandsAtTheSelectedTilesTime) {
    ASSERT_EQ(First(1), First(0) + kLateMs);
    // Each step of the selected tile is followed: the other tile is sought to a time before its
    // recording and shows its first picture, with its strip (and so its title) at the selected
    // tile's time, never at the epoch.
    for (int64_t n = 1; n <= 3; ++n) {
        Key(Qt::Key_Right);
        ASSERT_TRUE(WaitShown(0, n)) << "press " << n;
        const int64_t t = Timeline(0).GetCurrentTime().GetMs();
        ASSERT_LT(t, First(1));
        // The follower's provider has the picture for that time (its first) and the tile stands
        // at the time, on its strip too.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return Tile(1).GetCurrentFrameTime().GetMs() == t && Timeline(1).GetCurrentTime().GetMs() == t;
            },
            60000))
            << "press " << n << ": the follower stands at " << Tile(1).GetCurrentFrameTime().GetMs()
            << ", its strip at " << Timeline(1).GetCurrentTime().GetMs() << ", not " << t;
        EXPECT_EQ(ShownFrame(Tile(1)), 1000) << "its first picture";
    }

    // Selected, the late tile's strip stands where it stood, not in 1970; the first tile now
    // follows it.
    const int64_t t = Timeline(1).GetCurrentTime().GetMs();
    QTest::mouseClick(&Tile(1), Qt::LeftButton, Qt::NoModifier, Tile(1).rect().center());
    ASSERT_EQ(dlg->SelectedTile(), 1);
    EXPECT_TRUE(Timeline(1).isVisible());
    EXPECT_EQ(Timeline(1).GetCurrentTime().GetMs(), t);
    Key(Qt::Key_Right); // its second picture, inside its recording
    ASSERT_TRUE(WaitShown(1, 1001));
    const int64_t second = Timeline(1).GetCurrentTime().GetMs();
    EXPECT_EQ(second, First(1) + 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Timeline(0).GetCurrentTime().GetMs() == second; }, 60000))
        << Timeline(0).GetCurrentTime().GetMs();
}

// A go to before a camera's first entry on the selected tile itself: it shows its first picture
// and stands at the time asked for, and the tile that follows stands there too.
TEST_F(LateCameraTest, TheSelectedTileSoughtBeforeItsRecordingStandsAtThatTime) {
    QTest::mouseClick(&Tile(1), Qt::LeftButton, Qt::NoModifier, Tile(1).rect().center());
    ASSERT_EQ(dlg->SelectedTile(), 1);
    Key(Qt::Key_Right);
    ASSERT_TRUE(WaitShown(1, 1001));
    // Back to before its recording: the user puts the strip there (a drag on it seeks the tile).
    const int64_t t = First(0) + 1500;
    Tile(1).SeekTo(CTimestamp(t));
    ASSERT_TRUE(WaitShown(1, 1000));
    // The strip takes the tile's time on the tick after the picture came (the tick reads the
    // provider for the strip before the screen takes the new picture).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Timeline(1).GetCurrentTime().GetMs() == t && Tile(1).GetCurrentFrameTime().GetMs() == t; },
        60000))
        << "the tile stands at " << Tile(1).GetCurrentFrameTime().GetMs() << ", its strip at "
        << Timeline(1).GetCurrentTime().GetMs() << ", not " << t;
    EXPECT_EQ(ShownFrame(Tile(1)), 1000) << "its first picture";
}

} // namespace
} // namespace viewertest
