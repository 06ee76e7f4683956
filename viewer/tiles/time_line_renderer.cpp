/*
 * Turns commands, mouse drags and flings into one current time and paints the strip centred on it.
 * ExecuteCommand either changes the strip's own state or hands a step or jump to the connection. A
 * press stops the clock and opens a drag, moves shift the time, and the distance of the last move
 * stays behind as the velocity that FlingStep uses up after the release. Play start tick and play
 * start time form a pair that StartPlay and SetCurrentTime renew together, because
 * ResyncFromPlayStart computes the time from both.
 */
#include "viewer/tiles/time_line_renderer.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/database/timeline_provider.h"
#include "engine/provider/video_provider.h"
#include "engine/util/debug_switches.h"
#include "viewer/tiles/text_drawing.h"
#include "viewer/tiles/tick_count.h"

namespace {
// A fling moves the timeline (and decodes first pictures only) while its
// velocity exceeds this many pixels per step.
constexpr float kFlingThreshold = 3.f;

// Kinds other than 0, 1 and 2 share the orange of the default, so a part of an unlisted kind still
// shows on the black strip.
QColor SegmentColour(int32_t kind) {
    switch (kind) {
    case 0:
        return QColor(0, 0, 0);
    case 1:
        return QColor(0, 127, 0);
    case 2:
        return QColor(126, 0, 0);
    default:
        return QColor(255, 128, 0);
    }
}
} // namespace

// Both markers keep their default value, which Draw takes as "not set".
CTimeLineRenderer::CTimeLineRenderer(QWidget* parent)
    : QWidget(parent), currentTime_(CTimestamp::Now()), timers_(this) {
    for (int i = 0; i < 5; ++i)
        spans_[i] = ZoomSpans[i];
    dragStartTime_ = currentTime_;
    dragEndTime_ = currentTime_;
    playStartTime_ = currentTime_;
    playStartTick_ = GetTickCount();
    cursorQuery_ = [] { return QCursor::pos(); };
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CTimeLineRenderer::~CTimeLineRenderer() = default;

bool CTimeLineRenderer::ExecuteCommand(int32_t command, int32_t x, int32_t /*y*/) {
    // Runs before the command is looked at, so zoom and marker commands end a fling too. The
    // stored x is where the next drag step measures from.
    lastPointerX_ = x;
    flingVelocity_ = 0.f;
    switch (command) {
    case STOP:
        // The processor is told first, while direction and clock flag still hold their values from
        // before the stop.
        if (activityProcessor_ != nullptr)
            activityProcessor_->ProcessTimelineActivity();
        direction_ = 0;
        clockFlag_ = false;
        // Also holds back the fling steps. OnPointerUp is what clears it.
        dragging_ = true;
        break;
    case NEXT:
        // Needed before the step: with the clock flag off, the connection would seek back to the
        // held time on its next tick and undo the step.
        Follow();
        if (connection_ != nullptr)
            connection_->StepForward();
        break;
    case PREV:
        Follow();
        if (connection_ != nullptr)
            connection_->StepBack();
        break;
    case ZOOMIN:
        // The index stays within 0 to 4, the bounds of spans_, and a smaller index is a shorter
        // span: from 2 to 1 the view goes from 40 s to 8 s.
        if (zoomIndex_ > 0)
            --zoomIndex_;
        break;
    case ZOOMOUT:
        if (zoomIndex_ < 4)
            ++zoomIndex_;
        break;
    case NEXTSEQUENCE:
        Follow();
        if (connection_ != nullptr)
            connection_->NextSequence();
        break;
    case PREVSEQUENCE:
        Follow();
        if (connection_ != nullptr)
            connection_->PrevSequence();
        break;
    case PLAY:
        // Already playing forward at normal speed: a repeated PLAY leaves the play start alone.
        // REVERSE has no such check and starts afresh each time.
        if (clockFlag_ && direction_ == 1 && speed_ == 100)
            break;
        direction_ = 1;
        speed_ = 100;
        StartPlay();
        break;
    case REVERSE:
        direction_ = -1;
        speed_ = 100;
        StartPlay();
        break;
    case DBBEGIN:
        Follow();
        if (connection_ != nullptr)
            connection_->GotoBegin();
        break;
    case DBEND:
        Follow();
        if (connection_ != nullptr)
            connection_->GotoEnd();
        break;
    case MARKERSTART:
        MarkStartHere();
        break;
    case MARKERSTOP:
        MarkStopHere();
        break;
    default:
        break;
    }
    return false;
}

void CTimeLineRenderer::Follow() {
    direction_ = 0;
    clockFlag_ = true;
}

// Takes tick and time at the same moment, so elapsed ticks count from this current time. Callers
// set direction and speed themselves.
void CTimeLineRenderer::StartPlay() {
    clockFlag_ = true;
    playStartTick_ = GetTickCount();
    playStartTime_ = currentTime_;
}

void CTimeLineRenderer::ReportTime() {
    if (timeCallback_)
        timeCallback_(currentTime_.GetMs());
}

// One pixel is worth a thousandth of the span, whatever the strip's width. At 40 s that is 40 ms,
// so moving 10 pixels to the left gives dx = 10 and advances the time by 400 ms.
bool CTimeLineRenderer::OnPointerMove(int32_t x, int32_t /*y*/) {
    if (!dragging_)
        return false;
    // The first move of a drag, not the press, records the start time for DescribeSwipe.
    if (!dragStarted_) {
        dragStarted_ = true;
        dragStartTime_ = currentTime_;
    }
    const int32_t dx = lastPointerX_ - x;
    swipeSpeed_ = 0.f;
    // Overwritten by each move, so only the last distance before the release drives the fling; a
    // last move without horizontal distance leaves none.
    flingVelocity_ = static_cast<float>(dx);
    currentTime_ += static_cast<int64_t>(GetSpan() / 1000) * dx;
    ReportTime();
    lastPointerX_ = x;
    return true;
}

// The pointer watch calls this as well, with zeros for the position, so the coordinates must stay
// unused. The fling velocity is left as it is for FlingStep to carry on.
bool CTimeLineRenderer::OnPointerUp(int32_t /*x*/, int32_t /*y*/) {
    dragEndTime_ = currentTime_;
    dragging_ = false;
    dragStarted_ = false;
    return false;
}

void CTimeLineRenderer::ConnectTimelineProvider() {
    VideoProvider* provider = connection_ != nullptr ? connection_->GetVideoProvider() : nullptr;
    if (provider == nullptr)
        return;
    // The old store is destroyed before the new one is created, so the two never exist side by
    // side. Without a provider the old store stays.
    timelineProvider_.reset();
    timelineProvider_.reset(provider->CreateTimelineProvider());
}

void CTimeLineRenderer::ReleaseTimelineProvider() {
    if (timelineProvider_ && !timelineProvider_->busy)
        timelineProvider_.reset();
}

// Renewing the play start along with the time keeps a later ResyncFromPlayStart from jumping back
// to the former start.
void CTimeLineRenderer::SetCurrentTime(CTimestamp t) {
    const CTimestamp now = CTimestamp::Now();
    if (t > now)
        t = now;
    playStartTick_ = GetTickCount();
    playStartTime_ = t;
    currentTime_ = t;
}

void CTimeLineRenderer::MarkStartHere() { markerStart_ = currentTime_; }
void CTimeLineRenderer::MarkStopHere() { markerStop_ = currentTime_; }

// These wrappers pass the stored x back in, so a button does not disturb the drag position. The
// comma drops ExecuteCommand's false; the true they return does not tell whether a connection took
// the step.
bool CTimeLineRenderer::StepForward() { return ExecuteCommand(NEXT, lastPointerX_, 0), true; }
bool CTimeLineRenderer::StepBack() { return ExecuteCommand(PREV, lastPointerX_, 0), true; }
bool CTimeLineRenderer::NextSequence() { return ExecuteCommand(NEXTSEQUENCE, lastPointerX_, 0), true; }
bool CTimeLineRenderer::PrevSequence() { return ExecuteCommand(PREVSEQUENCE, lastPointerX_, 0), true; }
bool CTimeLineRenderer::GotoBegin() { return ExecuteCommand(DBBEGIN, lastPointerX_, 0), true; }
bool CTimeLineRenderer::GotoEnd() { return ExecuteCommand(DBEND, lastPointerX_, 0), true; }
bool CTimeLineRenderer::Play() { return ExecuteCommand(PLAY, lastPointerX_, 0), true; }
bool CTimeLineRenderer::Reverse() { return ExecuteCommand(REVERSE, lastPointerX_, 0), true; }

// -200 becomes direction -1 at speed 200. Zero counts as forward at speed 0, with the clock still
// on.
bool CTimeLineRenderer::SetPlaySpeed(int32_t percent) {
    clockFlag_ = true;
    direction_ = percent < 0 ? -1 : 1;
    speed_ = std::abs(percent);
    StartPlay();
    return true;
}

// Stops the clock as STOP does, but opens no drag, tells no processor and leaves a fling running.
void CTimeLineRenderer::Halt() {
    direction_ = 0;
    clockFlag_ = false;
}

// A hint beyond 50 either way shifts the start tick by just 1 ms a call, so the time is corrected
// gradually. With 500 ticks elapsed at speed 200 the time lies 1000 ms from the play start. Call
// it only while playing, since any direction other than 1 takes the reverse branch.
void CTimeLineRenderer::ResyncFromPlayStart(int32_t hint) {
    if (hint > 50)
        playStartTick_ -= 1;
    else if (hint < -50)
        playStartTick_ += 1;
    const uint32_t moved = ((GetTickCount() - playStartTick_) * static_cast<uint32_t>(speed_)) / 100u;
    currentTime_ = direction_ == 1 ? playStartTime_ + moved : playStartTime_ - moved;
}

void CTimeLineRenderer::FlingStep() {
    // The velocity loses one pixel a step. Starting at 5 with the 40 s span, the steps move 200 ms
    // and 160 ms, and the fling rests at 3.
    if (!dragging_ && std::fabs(flingVelocity_) > kFlingThreshold) {
        currentTime_ +=
            static_cast<int64_t>(GetSpan() / 1000) * static_cast<int64_t>(std::trunc(flingVelocity_));
        flingVelocity_ += flingVelocity_ < 0 ? 1.f : -1.f;
        ReportTime();
    }
    // Applies to drags as well as flings. Clearing the velocity lets the code below treat the
    // fling as ended in this same call.
    const CTimestamp now = CTimestamp::Now();
    if (currentTime_ > now) {
        currentTime_ = now;
        flingVelocity_ = 0.f;
    }
    VideoProvider* provider = connection_ != nullptr ? connection_->GetVideoProvider() : nullptr;
    if (provider == nullptr)
        return;
    // Tested anew after the step and the clamp, and without regard to dragging_, so a fast drag
    // also switches to first pictures.
    const bool flinging = std::fabs(flingVelocity_) > kFlingThreshold;
    if (!flinging && provider->GetBrowseMode() == BROWSEMODE_FIRST_PICTURE) {
        // The fling has come to rest: the cache holds first pictures standing
        // for whole groups; decode the group of the resting time in full, or
        // its first picture would stay on screen for every time of the group.
        provider->SetBrowseMode(BROWSEMODE_ALL);
        provider->ReloadTime(currentTime_);
        return;
    }
    provider->SetBrowseMode(flinging ? BROWSEMODE_FIRST_PICTURE : BROWSEMODE_ALL);
}

// Resets both drag times once the text is built, so a swipe is described once. Equal times, as in
// a second call without a drag, read as Reverse.
std::wstring CTimeLineRenderer::DescribeSwipe() {
    std::wstring text = (dragStartTime_ - dragEndTime_) < 0 ? L"Timeline Swiped Direction: Forward "
                                                            : L"Timeline Swiped Direction: Reverse ";
    text += std::fabs(swipeSpeed_) > 50.f ? L" Speed : Fast " : L" Speed : Slow ";
    text +=
        L"Start Time : " + dragStartTime_.ToLocalString() + L" End Time : " + dragEndTime_.ToLocalString();
    dragStartTime_ = currentTime_;
    dragEndTime_ = currentTime_;
    swipeSpeed_ = 0.f;
    return text;
}

void CTimeLineRenderer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        ExecuteCommand(STOP, p.x(), p.y());
        // A release does not stop this timer; it runs until the cursor is found outside the strip,
        // so a second press may find it still running.
        if (!timers_.IsRunning(TIMER_POINTER_WATCH))
            timers_.SetTimer(TIMER_POINTER_WATCH, 100);
    }
    QWidget::mousePressEvent(event);
}

void CTimeLineRenderer::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    OnPointerMove(p.x(), p.y());
    QWidget::mouseMoveEvent(event);
}

void CTimeLineRenderer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        OnPointerUp(p.x(), p.y());
    }
    QWidget::mouseReleaseEvent(event);
}

void CTimeLineRenderer::timerEvent(QTimerEvent* event) {
    if (timers_.IdOf(event) != TIMER_POINTER_WATCH) {
        QWidget::timerEvent(event);
        return;
    }
    // The cursor query answers in global coordinates, so the strip's rectangle is mapped to them.
    // Leaving the strip ends the drag even with the button still down.
    const QRect windowRect(mapToGlobal(QPoint(0, 0)), size());
    if (!windowRect.contains(cursorQuery_())) {
        OnPointerUp(0, 0);
        timers_.KillTimer(TIMER_POINTER_WATCH);
    }
}

void CTimeLineRenderer::paintEvent(QPaintEvent* /*event*/) {
    if (!isEnabled())
        return;
    // Qt's backing store is the double buffer: the strip draws into it directly.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    Draw(painter);
}

// Paints in layers, later ones covering earlier ones: recorded parts, export range, ticks, cached
// range, centre line, date and time.
void CTimeLineRenderer::Draw(QPainter& painter) {
    const int W = width();
    const int H = height();
    const CTimestamp C = currentTime_;
    const int64_t S = GetSpan();
    // B is the time at the left edge, which puts C in the middle. With a 40 s span and 800 pixels,
    // a time 10 s after B lands at x = 200.
    const CTimestamp B = C - S / 2;
    const auto xOf = [&](CTimestamp t) {
        return static_cast<int64_t>(static_cast<double>(t - B) / static_cast<double>(S) * W);
    };
    const auto lengthOf = [&](CTimestamp from, CTimestamp to) {
        return static_cast<int64_t>(static_cast<double>(to - from) / static_cast<double>(S) * W);
    };

    if (timelineProvider_) {
        std::vector<CTimeSegment*> segments;
        timelineProvider_->GetSegments(C - S / 2, C + S / 2, &segments);
        for (const CTimeSegment* segment : segments) {
            for (const TimeSegmentPart* part : segment->parts) {
                const int64_t left = xOf(part->start);
                int64_t right = left + lengthOf(part->start, part->end);
                // A part shorter than a pixel would vanish; it gets one pixel instead.
                if (right == left)
                    right = left + 1;
                if (right < 0)
                    continue;
                // Relies on the parts of a segment being in time order. It leaves this segment
                // only; the next one is still looked at.
                if (left > W)
                    break;
                const int64_t from = std::max<int64_t>(left, 0);
                // The extra pixel closes rounding gaps. A part from 10.6 with length 5.5 becomes
                // 10 to 15 while its neighbour at 16.1 starts at 16; filling through 15 makes them
                // meet.
                const int64_t to = std::min<int64_t>(right, W) + 1;
                painter.fillRect(QRect(int(from), 0, int(to - from), H), SegmentColour(part->kind));
            }
        }
        // The list holds borrowed pointers, so they are given back only after the loop has
        // finished with them.
        if (!segments.empty())
            timelineProvider_->ReleaseSegments();
    }

    const auto fillRange = [&](CTimestamp first, CTimestamp last, int bottom, const QColor& colour) {
        const int64_t left = xOf(first);
        int64_t right = left + lengthOf(first, last);
        if (right == left)
            right = left + 1;
        if (right < 0 || left > W)
            return;
        const int64_t from = std::max<int64_t>(left, 0);
        const int64_t to = std::min<int64_t>(right, W);
        painter.fillRect(QRect(int(from), 0, int(to - from), bottom), colour);
    };
    // With only a start marker the range reaches to the current time and grows as that advances.
    if (markerStop_ != CTimestamp())
        fillRange(markerStart_, markerStop_, H, QColor(128, 0, 128));
    else if (markerStart_ != CTimestamp())
        fillRange(markerStart_, C, H, QColor(128, 0, 128));

    // Four ticks to a span, but two for 2 s: ticks 500 ms apart would repeat the same label, which
    // shows whole seconds.
    const int64_t D = S == 2000 ? S / 2 : S / 4;
    const std::wstring pattern = S >= 240000 ? L"%H:%M" : L"%H:%M:%S";
    const QFont tickFont = ArialFont(7);
    painter.setFont(tickFont);
    // Starts at the first multiple of D after B, so ticks stay fixed to the clock while the strip
    // scrolls. For B = 25000 and D = 10000 that is 30000.
    for (CTimestamp t = B - (B.GetMs() % D) + D; t < C + S / 2; t += D) {
        const int x = static_cast<int>(static_cast<float>(std::llabs(t - B)) * static_cast<float>(W) /
                                       static_cast<float>(S));
        painter.setPen(QColor(200, 200, 200));
        painter.drawLine(x, 0, x, H - 1);
        painter.setPen(Qt::white);
        DrawTextAt(painter, x, 0, QString::fromStdWString(t.Format(pattern)));
    }

    if (DebugVerbose() && connection_ != nullptr && connection_->GetVideoProvider() != nullptr) {
        CTimestamp first, last;
        if (connection_->GetVideoProvider()->GetFrameCache().GetCachedRange(first, last))
            fillRange(first, last, H / 4, QColor(255, 255, 0));
    }

    const int Q = H / 4;
    painter.setPen(Qt::white);
    painter.drawLine(W / 2, Q, W / 2, H - Q - 1);

    const QFont font = ArialFont(12);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const auto widthOf = [&](const QString& text) {
        return text.isEmpty() ? 0 : metrics.horizontalAdvance(text.left(text.size() - 1));
    };
    const QString timeText = QString::fromStdWString(C.ToLocalTimeString());
    const QString dateText = QString::fromStdWString(C.ToLocalDateString());
    // Splitting after the second colon lets the seconds start at the centre whatever the width
    // before them: 12:34:56 gives "12:34:" and "56". A time without a second colon is drawn whole
    // as the head.
    const int firstColon = timeText.indexOf(':');
    const int secondColon = firstColon < 0 ? -1 : timeText.indexOf(':', firstColon + 1);
    const QString head = secondColon < 0 ? timeText : timeText.left(secondColon + 1);
    const QString tail = secondColon < 0 ? QString() : timeText.mid(secondColon + 1);
    DrawTextAt(painter, W / 2 - (widthOf(timeText) - widthOf(dateText)), Q + 5, dateText);
    DrawTextAt(painter, W / 2 - widthOf(head), Q + 25, head);
    DrawTextAt(painter, W / 2, Q + 25, tail);
}
