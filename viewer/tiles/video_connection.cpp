#include "viewer/tiles/video_connection.h"

#include "engine/provider/video_provider.h"
#include "engine/provider/video_provider_factory.h"
#include "engine/util/logger.h"
#include "engine/util/scoped_trace.h"
#include "viewer/tiles/tick_count.h"
#include "viewer/tiles/time_line_renderer.h"

namespace {
// A jump of the clock to the shown picture's edge happens only beyond this gap.
constexpr int64_t kJumpGapMs = 2000;

// Opens a trace scope of the given name when trace category 0 is on.
void BeginTrace(ScopedTrace& trace, const char* name) {
    if (IsTraceCategoryOn(0))
        trace.Begin(name);
}

// The advance of one clock step: elapsed ticks times percent / 100, in the
// 32-bit unsigned arithmetic of the tick counter (a wrapped counter still
// gives the true elapsed time).
uint32_t ClockAdvance(uint32_t tick, uint32_t lastTick, int32_t speed) {
    return ((tick - lastTick) * static_cast<uint32_t>(speed)) / 100u;
}
} // namespace

VideoConnection::VideoConnection() : lastTick_(GetTickCount()) {}

VideoConnection::~VideoConnection() {
    Logger::Log(0, std::string("VideoConnection::~VideoConnection"));
    ClearPrevConn();
    DisableTimeline();
}

bool VideoConnection::Connect(const std::wstring& url) {
    if (url.empty() || url == url_)
        return false;
    url_ = url;
    std::unique_ptr<VideoProvider> provider(CreateVideoProvider(url));
    if (!provider)
        return false;
    // The screen's own 32-bit byte order, fitted into the decode size the tile asks for: every
    // picture reaches the screen without another conversion or scaling.
    provider->SetOutputFormat(FRAME_FORMAT_BGR32);
    if (provider->Login()) {
        provider_ = std::move(provider);
        state_ = 2;
        return true;
    }
    DisableTimeline();
    ClearPrevConn();
    previousProvider_ = std::move(provider);
    provider_.reset();
    ClearPrevConn();
    return false;
}

void VideoConnection::EnableTimeline() {
    ScopedTrace trace;
    BeginTrace(trace, "VideoConnection::EnableTimeline");
    if (timeline_)
        return;
    timeline_ = new CTimeLineRenderer();
    timeline_->SetConnection(this);
    ConnectToTimeLine();
}

void VideoConnection::ConnectToTimeLine() {
    ScopedTrace trace;
    BeginTrace(trace, "VideoConnection::ConnectToTimeLine");
    if (provider_ && timeline_ && provider_->HasTimeline())
        timeline_->ConnectTimelineProvider();
}

void VideoConnection::ReconnectToTimeLine() {
    ScopedTrace trace;
    BeginTrace(trace, "VideoConnection::ReconnectToTimeLine");
    if (timeline_)
        ConnectToTimeLine();
    else
        EnableTimeline();
}

void VideoConnection::DisableTimeline() {
    ScopedTrace trace;
    BeginTrace(trace, "VideoConnection::DisableTimeline");
    if (!timeline_)
        return;
    timeline_->ReleaseTimelineProvider();
    delete timeline_.data();
    timeline_.clear();
}

void VideoConnection::ClearPrevConn() {
    Logger::Log(2, std::wstring(L"VideoConnection::ClearPrevConn"));
    if (!previousProvider_)
        return;
    if (state_ >= 2)
        previousProvider_->StopBrowse();
    else
        previousProvider_->Logout();
    previousProvider_.reset();
}

void VideoConnection::Disconnect(bool dropNow, bool keepTimeline) {
    if (!keepTimeline)
        DisableTimeline();
    ClearPrevConn();
    previousProvider_ = std::move(provider_);
    if (dropNow)
        ClearPrevConn();
}

void VideoConnection::OnTimer() {
    if (!provider_)
        return;
    if (timeline_ && timeline_->GetClockFlag() && timeline_->GetDirection() == 0) {
        if (const DecodedFrameRef picture = provider_->GetCurrentFrame())
            timeline_->SetCurrentTime(StandingTime(*picture, currentTime_));
    }
    const uint32_t tick = GetTickCount();
    if (state_ == 2 && timeline_ && timeline_->GetTimelineProvider() == nullptr)
        ConnectToTimeLine();
    if (pending_ != Pending::None)
        RetryPending();
    AdvancePlayback(tick);
    lastTick_ = tick;
}

CTimestamp VideoConnection::StandingTime(const DecodedVideoFrame& picture, CTimestamp at) {
    const CTimestamp start = picture.GetStart();
    const CTimestamp recorded = picture.GetRecordedStart();
    if (start >= recorded)
        return start;
    return at > start && at < recorded ? at : recorded;
}

bool VideoConnection::IsJumpTarget(CTimestamp edge) {
    // The open end of a database and the epoch are sentinels, not picture times.
    return edge > 0 && edge != CTimestamp::OpenEnd();
}

void VideoConnection::AdvancePlayback(uint32_t tick) {
    if (!provider_ || !timeline_)
        return;
    CTimeLineRenderer& timeline = *timeline_;
    if (!timeline.GetClockFlag()) {
        provider_->SetPlayMode(followMode_);
        SeekTo(timeline.GetCurrentTime());
        return;
    }
    const int32_t direction = timeline.GetDirection();
    if (direction == 0) {
        provider_->SetPlayMode(followMode_);
        return;
    }
    followMode_ = PLAYMODE_STOPPED; // playing on its own clock
    CTimestamp t = timeline.GetCurrentTime();
    if (direction > 0) {
        provider_->SetPlayMode(PLAYMODE_FORWARD);
        if (provider_->CanPlay()) {
            t += ClockAdvance(tick, lastTick_, timeline.GetSpeed());
            const DecodedFrameRef picture = provider_->GetCurrentFrame();
            if (picture && picture->GetEnd() > t && picture->GetEnd() - t > kJumpGapMs) {
                // A picture wholly ahead (the first after a gap) is reached at its
                // start, so it shows for its whole duration; a long picture that
                // holds t is passed to its end.
                const CTimestamp target = picture->GetStart() > t ? picture->GetStart() : picture->GetEnd();
                if (IsJumpTarget(target)) {
                    timeline.SetCurrentTime(target);
                    t = timeline.GetCurrentTime();
                }
            }
        } else {
            t += 1;
        }
    } else {
        provider_->SetPlayMode(PLAYMODE_REVERSE);
        if (provider_->CanPlay()) {
            const DecodedFrameRef picture = provider_->GetCurrentFrame();
            const bool far = picture && picture->GetStart() < t && t - picture->GetStart() > kJumpGapMs;
            // The last picture before a gap is shown on until the gap ends;
            // crossing the gap backwards reaches it at the last millisecond of
            // its recording, so it shows for its recorded duration (from its
            // start it would be left again on the next tick).
            const CTimestamp recordedEnd = far ? picture->GetRecordedEnd() : CTimestamp();
            const CTimestamp target = !far ? CTimestamp()
                                      : recordedEnd <= t && recordedEnd > picture->GetStart()
                                          ? recordedEnd - 1
                                          : picture->GetStart();
            if (far && IsJumpTarget(target)) {
                timeline.SetCurrentTime(target);
                t = timeline.GetCurrentTime();
            } else {
                t -= ClockAdvance(tick, lastTick_, timeline.GetSpeed());
                if (t < 0)
                    t = 0;
            }
        } else {
            t -= 1;
        }
    }
    timeline.MoveCurrentTime(t);
    SeekTo(t);
    if (const TimeChangedCallback& callback = timeline.GetTimeCallback())
        callback(t.GetMs());
}

void VideoConnection::SeekTo(CTimestamp t) {
    currentTime_ = t;
    if (provider_)
        pending_ = provider_->ShowTime(t) ? Pending::None : Pending::Seek;
}

void VideoConnection::Follow(CTimestamp t, int playMode) {
    followMode_ = playMode;
    if (provider_)
        provider_->SetPlayMode(playMode);
    SeekTo(t);
}

void VideoConnection::SeekToDate(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                                 int16_t second, int16_t ms) {
    CTimestamp t;
    t.SetLocal(year, month, day, hour, minute, second, ms);
    SeekTo(t);
}

void VideoConnection::StepForward() { Step(true); }
void VideoConnection::StepBack() { Step(false); }

void VideoConnection::Step(bool forward) {
    if (!provider_)
        return;
    pending_ = Pending::None;
    followMode_ = PLAYMODE_STOPPED;
    provider_->SetPlayMode(PLAYMODE_STOPPED);
    if (forward)
        provider_->Next();
    else
        provider_->Prev();
    currentTime_ = 0;
}

void VideoConnection::GotoBegin() { Jump(Pending::Begin); }
void VideoConnection::GotoEnd() { Jump(Pending::End); }
void VideoConnection::NextSequence() { Jump(Pending::NextSequence); }
void VideoConnection::PrevSequence() { Jump(Pending::PrevSequence); }

bool VideoConnection::Jump(Pending jump) {
    if (!provider_)
        return false;
    followMode_ = PLAYMODE_STOPPED;
    provider_->SetPlayMode(PLAYMODE_STOPPED);
    bool taken = false;
    switch (jump) {
    case Pending::Begin:
        taken = provider_->GotoBegin();
        break;
    case Pending::End:
        taken = provider_->GotoEnd();
        break;
    case Pending::NextSequence:
        taken = provider_->NextSequence();
        break;
    case Pending::PrevSequence:
        taken = provider_->PrevSequence();
        break;
    default:
        break;
    }
    pending_ = taken ? Pending::None : jump;
    ApplyJumpTime();
    return taken;
}

void VideoConnection::RetryPending() {
    const bool following = timeline_ && timeline_->GetClockFlag() && timeline_->GetDirection() == 0;
    if (!following) {
        pending_ = Pending::None; // playing or held: the clock seeks on every tick
        return;
    }
    if (pending_ == Pending::Seek)
        SeekTo(currentTime_);
    else
        Jump(pending_);
}

void VideoConnection::ApplyJumpTime() {
    const CTimestamp jump = provider_->GetJumpTime();
    if (jump == CTimestamp()) {
        // The navigation thread moves the cache; the timeline takes the time
        // of the picture that arrives.
        currentTime_ = 0;
        return;
    }
    SeekTo(jump);
    if (timeline_)
        timeline_->SetCurrentTime(jump);
}

CTimestamp VideoConnection::GetLastFrameTime() const {
    if (!provider_)
        return CTimestamp();
    const DecodedFrameRef picture = provider_->GetCurrentFrame();
    return picture ? StandingTime(*picture, currentTime_) : CTimestamp();
}
