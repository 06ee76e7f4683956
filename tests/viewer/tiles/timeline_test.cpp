// The timeline strip: its commands, dragging and flinging it with the mouse
// (the picture follows), zoom spans, and what it paints.
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include "tests/viewer/tiles/tile_fixture.h"

namespace {

using make_export::Codec;
using namespace tiletest;

// What each command leaves of the playback state, from forward play.
TEST(TimelineCommands, EachCommandLeavesItsPlaybackState) {
    TestApplication();
    struct Row {
        int32_t command;
        int32_t direction;
        bool clock;
        int stops; // activity notifications
    };
    const Row rows[] = {
        {STOP, 0, false, 1},        {NEXT, 0, true, 0},   {PREV, 0, true, 0},       {NEXTSEQUENCE, 0, true, 0},
        {PREVSEQUENCE, 0, true, 0}, {DBBEGIN, 0, true, 0}, {DBEND, 0, true, 0},     {PLAY, 1, true, 0},
        {REVERSE, -1, true, 0},     {ZOOMIN, 1, true, 0}, {MARKERSTART, 1, true, 0}, {13, 1, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        CTimeLineRenderer timeline;
        CountingProcessor processor;
        timeline.SetActivityProcessor(&processor);
        timeline.ExecuteCommand(PLAY, 0, 0);
        EXPECT_FALSE(timeline.ExecuteCommand(row.command, 0, 0));
        EXPECT_EQ(timeline.GetDirection(), row.direction);
        EXPECT_EQ(timeline.GetClockFlag(), row.clock);
        EXPECT_EQ(processor.calls, row.stops);
    }
}

// PLAY while playing forward keeps the play start; REVERSE always restarts it.
TEST(TimelineCommands, PlayWhilePlayingRestartsNothing) {
    TestApplication();
    uint32_t ticks = 5000;
    SetTickCountSource([&] { return ticks; });
    CTimeLineRenderer timeline;
    timeline.SetCurrentTime(CTimestamp(1700000000000));
    timeline.ExecuteCommand(PLAY, 0, 0);
    timeline.MoveCurrentTime(CTimestamp(1700000000500)); // the clock played 500 ms
    ticks += 500;
    timeline.ExecuteCommand(PLAY, 0, 0);
    timeline.ResyncFromPlayStart(0);
    EXPECT_EQ(timeline.GetCurrentTime().GetMs(), 1700000000500) << "play start kept";
    timeline.ExecuteCommand(REVERSE, 0, 0);
    ticks += 200;
    timeline.ResyncFromPlayStart(0);
    EXPECT_EQ(timeline.GetCurrentTime().GetMs(), 1700000000300) << "reverse restarted from 500";
    SetTickCountSource({});
}

// The zoom index stays within its five spans.
TEST(TimelineCommands, ZoomStaysWithinItsSpans) {
    TestApplication();
    CTimeLineRenderer timeline;
    EXPECT_EQ(timeline.GetSpan(), 40000);
    const int32_t in[] = {8000, 2000, 2000};
    for (int32_t span : in) {
        timeline.ExecuteCommand(ZOOMIN, 0, 0);
        EXPECT_EQ(timeline.GetSpan(), span);
    }
    const int32_t out[] = {8000, 40000, 120000, 240000, 240000};
    for (int32_t span : out) {
        timeline.ExecuteCommand(ZOOMOUT, 0, 0);
        EXPECT_EQ(timeline.GetSpan(), span);
    }
}

// A timeline alone, on a connection that records what it is asked: each step
// and jump command asks its connection once, the other commands ask nothing.
TEST(TimelineCommands, StepsAndJumpsGoToTheConnection) {
    TestApplication();
    class RecordingConnection : public TimelineConnection {
    public:
        void StepForward() override { calls.push_back("StepForward"); }
        void StepBack() override { calls.push_back("StepBack"); }
        void GotoBegin() override { calls.push_back("GotoBegin"); }
        void GotoEnd() override { calls.push_back("GotoEnd"); }
        void NextSequence() override { calls.push_back("NextSequence"); }
        void PrevSequence() override { calls.push_back("PrevSequence"); }
        VideoProvider* GetVideoProvider() const override { return nullptr; }
        std::vector<std::string> calls;
    };
    const std::pair<int32_t, const char*> rows[] = {
        {STOP, nullptr},
        {NEXT, "StepForward"},
        {PREV, "StepBack"},
        {ZOOMIN, nullptr},
        {ZOOMOUT, nullptr},
        {NEXTSEQUENCE, "NextSequence"},
        {PREVSEQUENCE, "PrevSequence"},
        {PLAY, nullptr},
        {REVERSE, nullptr},
        {DBBEGIN, "GotoBegin"},
        {DBEND, "GotoEnd"},
        {MARKERSTART, nullptr},
        {MARKERSTOP, nullptr},
        {13, nullptr},
    };
    for (const auto& [command, call] : rows) {
        SCOPED_TRACE(command);
        RecordingConnection connection;
        CTimeLineRenderer timeline;
        timeline.SetConnection(&connection);
        timeline.ExecuteCommand(command, 0, 0);
        timeline.FlingStep();
        timeline.ConnectTimelineProvider();
        EXPECT_EQ(connection.calls, call ? std::vector<std::string>{call} : std::vector<std::string>{});
        EXPECT_EQ(timeline.GetTimelineProvider(), nullptr) << "no provider, no store";
    }
}

// The pointer watch ends a drag whose release never reached the strip once
// the cursor is seen outside it, and then stops; inside, it keeps watching.
TEST(TimelinePointerWatch, EndsADragWhenTheCursorLeaves) {
    TestApplication();
    QWidget host;
    host.resize(800, 600);
    CTimeLineRenderer timeline(&host);
    timeline.setGeometry(250, 533, 513, 60);
    host.show();
    QPoint cursor = timeline.mapToGlobal(QPoint(100, 30));
    timeline.SetCursorQuery([&] { return cursor; });
    const auto watchTick = [&] {
        QTimerEvent tick(timeline.Timers().QtTimerId(TIMER_POINTER_WATCH));
        QCoreApplication::sendEvent(&timeline, &tick);
    };
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
    ASSERT_TRUE(timeline.Timers().IsRunning(TIMER_POINTER_WATCH));
    EXPECT_TRUE(timeline.IsDragging());
    watchTick();
    EXPECT_TRUE(timeline.IsDragging()) << "the cursor is still over the strip";
    cursor = timeline.mapToGlobal(QPoint(100, 70)); // below the strip
    watchTick();
    EXPECT_FALSE(timeline.IsDragging());
    EXPECT_FALSE(timeline.Timers().IsRunning(TIMER_POINTER_WATCH));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
}

// Dragging the strip at each span moves the time by span / 1000 ms per pixel
// (pointer left: time forward), reports every step, holds the timeline, and
// the tile shows the picture of the dragged-to time.
TEST_F(TileTest, DragMovesTheTimeAndThePictureFollows) {
    Open({Camera(Codec::H264, 6)});
    ASSERT_NO_FATAL_FAILURE(ShowFirstPicture());
    for (int i = 0; i < 2; ++i)
        tile->SendTimelineCommand(ZOOMIN); // 2 s span
    int64_t expected = Timeline().GetCurrentTime().GetMs();
    struct Row {
        int zoomOut; // ZOOMOUT presses before the drag
        int dx;      // pointer moves by -dx
        int64_t msPerPixel;
    };
    const Row rows[] = {{0, 50, 2}, {1, 25, 8}, {1, 5, 40}, {1, -2, 120}, {1, 1, 240}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.msPerPixel);
        for (int i = 0; i < row.zoomOut; ++i)
            tile->SendTimelineCommand(ZOOMOUT);
        reported.clear();
        QTest::mousePress(&Timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 30));
        EXPECT_FALSE(Timeline().GetClockFlag()) << "a press holds the timeline";
        QTest::mouseMove(&Timeline(), QPoint(250 - row.dx, 30));
        QTest::mouseRelease(&Timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(250 - row.dx, 30));
        expected += row.dx * row.msPerPixel;
        EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), expected);
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.front(), expected);
        Timeline().ExecuteCommand(STOP, 0, 0); // no fling
        Timeline().OnPointerUp(0, 0);
    }
    EXPECT_EQ(Timeline().GetDirection(), 0);
    const int64_t frame = FrameAt(expected);
    EXPECT_EQ(TickUntil([&](int64_t f) { return f == frame; }), frame);
    EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), expected) << "the timeline stays held";
}

// A release after a 20-pixel move flings on: 40 x (20 + 19 + ... + 4) ms at
// the 40 s span, fast first-picture decoding while it flings, and the picture
// of the time it comes to rest at.
TEST_F(TileTest, FlingTravelsAndComesToRest) {
    Open({Camera(Codec::H264, 12)});
    ASSERT_NO_FATAL_FAILURE(ShowFirstPicture());
    const int64_t start = Timeline().GetCurrentTime().GetMs();
    QTest::mousePress(&Timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 30));
    QTest::mouseMove(&Timeline(), QPoint(290, 30));
    QTest::mouseMove(&Timeline(), QPoint(270, 30));
    QTest::mouseRelease(&Timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(270, 30));
    const int64_t released = start + 30 * 40;
    ASSERT_EQ(Timeline().GetCurrentTime().GetMs(), released);
    reported.clear();
    Tick();
    EXPECT_EQ(tile->GetProvider()->GetBrowseMode(), BROWSEMODE_FIRST_PICTURE);
    for (int i = 0; i < 30; ++i)
        Tick();
    EXPECT_EQ(Timeline().GetCurrentTime().GetMs(), released + 8160);
    std::vector<int64_t> flingSteps;
    int64_t previous = released;
    for (int64_t t : reported) {
        if (t == previous)
            continue;
        flingSteps.push_back((t - previous) / 40);
        previous = t;
    }
    std::vector<int64_t> expected;
    for (int64_t v = 20; v >= 4; --v)
        expected.push_back(v);
    EXPECT_EQ(flingSteps, expected);
    EXPECT_EQ(tile->GetProvider()->GetBrowseMode(), BROWSEMODE_ALL);
    const int64_t frame = FrameAt(released + 8160);
    EXPECT_EQ(TickUntil([&](int64_t f) { return f == frame; }), frame);
}

// The strip paints recorded time green, the export range purple over it and
// unrecorded time black.
TEST_F(TileTest, StripShowsRecordingAndExportRange) {
    Open({Camera(Codec::H264, 4)});
    ASSERT_EQ(TickUntil([](int64_t f) { return f == 0; }), 0);
    const int64_t t0 = Cam().entries.at(0).startMs;
    const auto seek = [&](int64_t frame) { // the Go To of the dialog
        tile->SeekTo(CTimestamp(FrameTime(frame) + 50));
        ASSERT_EQ(TickUntil([&](int64_t f) { return f == frame; }), frame);
        Tick();
    };
    seek(10);
    tile->SendTimelineCommand(MARKERSTART);
    seek(20);
    tile->SendTimelineCommand(MARKERSTOP);
    EXPECT_EQ(Timeline().GetMarkerStart().GetMs(), t0 + 1000);
    EXPECT_EQ(Timeline().GetMarkerStop().GetMs(), t0 + 2000);
    const QImage strip = Timeline().grab().toImage();
    const int64_t begin = Timeline().GetCurrentTime().GetMs() - 20000;
    const auto colourAt = [&](int64_t t) {
        const int x = static_cast<int>(double(t - begin) / 40000.0 * strip.width());
        return QColor(strip.pixel(x, strip.height() - 2));
    };
    EXPECT_EQ(colourAt(t0 + 1500), QColor(128, 0, 128)) << "export range";
    EXPECT_EQ(colourAt(t0 + 500), QColor(0, 127, 0)) << "recorded";
    EXPECT_EQ(colourAt(t0 + 3500), QColor(0, 127, 0)) << "recorded";
    EXPECT_EQ(colourAt(t0 - 2000), QColor(0, 0, 0)) << "before the recording";
    EXPECT_EQ(colourAt(t0 + 5000), QColor(0, 0, 0)) << "after the recording";
}

} // namespace
