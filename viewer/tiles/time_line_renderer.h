#pragma once
// CTimeLineRenderer: the timeline strip of one camera tile, in the main
// dialog's control strip. It shows a window of time around the tile's current
// time (recorded sequences, export range, ticks, date and time) and holds the
// state the play clock of its VideoConnection reads and advances: current
// time, direction, speed and the clock flag.
//
// Clock flag on: the play clock owns the current time (it plays, or follows
// the shown picture while the direction is 0). Off: the user holds the
// timeline (STOP, a press, a drag) and the picture follows the timeline.
//
// Painting has no side effects: the fling steps run from FlingStep, which the
// selected tile calls on each of its ticks before it repaints the strip.
// UI thread only.
#include <QPainter>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/util/timestamp.h"
#include "viewer/tiles/timeline_connection.h"
#include "viewer/tiles/window_timers.h"

class CTimelineProvider;

// Codes given to CTimeLineRenderer::ExecuteCommand (the main dialog's buttons
// send 1 to 12; codes above 12 do nothing).
enum TimelineCommand : int32_t {
    STOP = 0,
    NEXT = 1,
    PREV = 2,
    ZOOMIN = 3,
    ZOOMOUT = 4,
    NEXTSEQUENCE = 5,
    PREVSEQUENCE = 6,
    PLAY = 7,
    REVERSE = 8,
    DBBEGIN = 9,
    DBEND = 10,
    MARKERSTART = 11,
    MARKERSTOP = 12,
};

// Told on every STOP, that is whenever the user takes hold of a timeline (the
// main dialog stops the playing audio).
class TimelineActivityProcessor {
public:
    virtual ~TimelineActivityProcessor() = default;
    virtual void ProcessTimelineActivity() = 0;
};

// Gets the timeline's new current time (ms since 1970) after every drag step,
// fling step and play-clock step. The main dialog installs OnTimelineTimeChanged.
using TimeChangedCallback = std::function<void(int64_t)>;

// The visible spans in ms, by zoom index (2 at construction: 40 s).
inline constexpr int32_t ZoomSpans[5] = {2000, 8000, 40000, 120000, 240000};

// Timer id of the pointer watch (every 100 ms while the mouse may hold the strip).
inline constexpr uintptr_t TIMER_POINTER_WATCH = 5000;

class CTimeLineRenderer : public QWidget {
    Q_OBJECT
public:
    explicit CTimeLineRenderer(QWidget* parent = nullptr);
    ~CTimeLineRenderer() override;

    // Always false. Sets the last pointer x, stops the fling, then the command.
    virtual bool ExecuteCommand(int32_t command, int32_t x, int32_t y);
    // A drag step: true when the timeline is being dragged.
    virtual bool OnPointerMove(int32_t x, int32_t y);
    // Ends a drag (always false); the clock flag stays as it is.
    virtual bool OnPointerUp(int32_t x, int32_t y);

    // Replaces the timeline store with the connection's provider's new one.
    void ConnectTimelineProvider();
    // Deletes the store unless it reports itself busy.
    void ReleaseTimelineProvider();
    CTimelineProvider* GetTimelineProvider() const { return timelineProvider_.get(); }

    CTimestamp GetCurrentTime() const { return currentTime_; }
    // A time later than now (whole seconds) becomes now; restarts the play start.
    void SetCurrentTime(CTimestamp t);
    // Moves the current time only (the play clock's advance): the play start stays.
    void MoveCurrentTime(CTimestamp t) { currentTime_ = t; }
    void SetMarkerStart(CTimestamp t) { markerStart_ = t; }
    void SetMarkerStop(CTimestamp t) { markerStop_ = t; }
    CTimestamp GetMarkerStart() const { return markerStart_; }
    CTimestamp GetMarkerStop() const { return markerStop_; }
    void MarkStartHere();
    void MarkStopHere();

    bool StepForward();
    bool StepBack();
    bool NextSequence();
    bool PrevSequence();
    bool GotoBegin();
    bool GotoEnd();
    bool Play();
    bool Reverse();
    // Negative: reverse at |percent|; else forward.
    bool SetPlaySpeed(int32_t percent);
    void Halt();
    void ResyncFromPlayStart(int32_t hint);
    // One fling step (while not dragging), the clamp to the present and the
    // provider's browse-mode choice (first pictures only while flinging; when
    // the fling comes to rest the resting time is decoded again in full).
    void FlingStep();
    std::wstring DescribeSwipe();

    // -1 reverse, 0 standing, +1 forward.
    int32_t GetDirection() const { return direction_; }
    int32_t GetSpeed() const { return speed_; }
    bool GetClockFlag() const { return clockFlag_; }
    int32_t GetZoomIndex() const { return zoomIndex_; }
    int32_t GetSpan() const { return spans_[zoomIndex_]; }
    bool IsDragging() const { return dragging_; }
    float GetFlingVelocity() const { return flingVelocity_; }

    void SetActivityProcessor(TimelineActivityProcessor* processor) { activityProcessor_ = processor; }
    void SetTimeCallback(TimeChangedCallback callback) { timeCallback_ = std::move(callback); }
    const TimeChangedCallback& GetTimeCallback() const { return timeCallback_; }
    void SetConnection(TimelineConnection* connection) { connection_ = connection; }
    TimelineConnection* GetConnection() const { return connection_; }

    // Where the pointer-watch timer asks whether the cursor left the strip:
    // global cursor position by default; tests replace it.
    void SetCursorQuery(std::function<QPoint()> query) { cursorQuery_ = std::move(query); }
    WindowTimers& Timers() { return timers_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void StartPlay();
    void Follow(); // direction 0, clock flag on
    void ReportTime();
    void Draw(QPainter& painter);

    TimelineActivityProcessor* activityProcessor_ = nullptr;
    int32_t zoomIndex_ = 2;
    int32_t spans_[5];
    bool dragging_ = false;
    float flingVelocity_ = 0.f;
    int32_t lastPointerX_ = 0;
    bool clockFlag_ = true;
    int32_t direction_ = 0;
    int32_t speed_ = 100;
    CTimestamp playStartTime_;
    uint32_t playStartTick_ = 0;
    bool dragStarted_ = false;
    CTimestamp dragStartTime_;
    CTimestamp dragEndTime_;
    CTimestamp currentTime_;
    float swipeSpeed_ = 0.f;
    CTimestamp markerStart_;
    CTimestamp markerStop_;
    std::unique_ptr<CTimelineProvider> timelineProvider_;
    TimelineConnection* connection_ = nullptr;
    TimeChangedCallback timeCallback_;
    std::function<QPoint()> cursorQuery_;
    WindowTimers timers_;
};
