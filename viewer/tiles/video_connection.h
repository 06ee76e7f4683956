#pragma once
// VideoConnection: binds one camera tile to the VideoProvider of its source
// and to the tile's timeline, owns both and runs the play clock.
//
// On every tick of the tile's 10 ms timer (OnTimer) the clock either moves the
// timeline's time at its speed and seeks the provider there (playing), seeks
// the provider to the time the user holds the timeline at (clock flag off), or
// lets the timeline follow the picture the provider shows (standing after a
// step or jump). Gaps of more than 2 s between the clock and the shown picture
// are crossed in one tick; shorter ones are played through.
//
// The provider's navigation thread drops a command posted while it is busy.
// A jump (begin, end, next or previous sequence) or a seek it refused is given
// again on every tick while the timeline follows the picture, until the
// provider takes it or the user does something else: a press is never lost.
//
// The clock never jumps to a picture edge that is a sentinel (the open end of
// a database or the epoch): the timeline would show a date beside the picture
// that no picture has.
//
// UI thread only; the provider's navigation thread is reached only through the
// provider's own operations.
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/util/timestamp.h"
#include "viewer/tiles/timeline_connection.h"

class VideoProvider;
class CTimeLineRenderer;
class DecodedVideoFrame;

class VideoConnection : public TimelineConnection {
public:
    VideoConnection();
    // Releases the previous provider and the timeline, not the current
    // provider: the owner calls Disconnect first.
    ~VideoConnection() override;
    VideoConnection(const VideoConnection&) = delete;
    VideoConnection& operator=(const VideoConnection&) = delete;

    // Opens a provider for the address (24-bit B,G,R output) and logs it in.
    // False for an empty address, the address already connected, a source no
    // provider accepts, or a failed login (the failed provider is released).
    bool Connect(const std::wstring& url);
    // Creates the timeline object (no window position yet) and connects its store.
    void EnableTimeline();
    void ConnectToTimeLine();
    void ReconnectToTimeLine();
    void DisableTimeline();
    void ClearPrevConn();
    // The tile calls Disconnect(true, false): timeline gone, provider stopped
    // and deleted at once.
    void Disconnect(bool dropNow, bool keepTimeline);

    // One tick of the play clock.
    void OnTimer();
    void AdvancePlayback(uint32_t tick);

    void SeekTo(CTimestamp t);
    // Seeks to the time of another tile that plays in the given play mode (a PlayMode; 0 when it
    // stands): while this clock stands, the provider keeps that mode, so its cache reads ahead
    // in the leader's direction and has each next group decoded before the leader's clock gets
    // there. The mode lasts until the next follow, a step or jump, StopFollowing, or this
    // clock's own play.
    void Follow(CTimestamp t, int playMode);
    void StopFollowing() { followMode_ = 0; }
    int GetFollowMode() const { return followMode_; }
    void SeekToDate(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute, int16_t second,
                    int16_t ms);
    void StepForward() override;
    void StepBack() override;
    void GotoBegin() override;
    void GotoEnd() override;
    void NextSequence() override;
    void PrevSequence() override;

    VideoProvider* GetVideoProvider() const override { return provider_.get(); }
    CTimeLineRenderer* GetTimeLine() const { return timeline_.data(); }
    CTimestamp GetLastFrameTime() const;
    CTimestamp GetCurrentTime() const { return currentTime_; }
    int32_t GetState() const { return state_; }
    const std::wstring& GetURL() const { return url_; }
    uint32_t GetLastTick() const { return lastTick_; }

    // The time a standing tile stands at while it shows `picture`, having last been sought to
    // `at` (0: not sought since its last step or jump): the picture's start, except where the
    // picture is shown from before its recording (a go to before the camera's first entry shows
    // the first picture from the epoch on). There the tile stands at the time it was sought to
    // while that lies before the recording, and at the recorded start otherwise: a tile never
    // stands at a time that is neither recorded nor asked for.
    static CTimestamp StandingTime(const DecodedVideoFrame& picture, CTimestamp at);

    // Whether a refused jump or seek waits to be given again.
    bool HasPendingCommand() const { return pending_ != Pending::None; }

private:
    enum class Pending { None, Begin, End, NextSequence, PrevSequence, Seek };
    void Step(bool forward);
    // Gives the jump to the provider; false when it refused it.
    bool Jump(Pending jump);
    void RetryPending();
    void ApplyJumpTime();
    // Whether a picture edge is a real time to jump the clock to.
    static bool IsJumpTarget(CTimestamp edge);

    std::unique_ptr<VideoProvider> provider_;
    std::wstring url_;
    // The timeline widget may end up owned by its parent window too; the
    // guarded pointer keeps a parent that went first from a double delete.
    QPointer<CTimeLineRenderer> timeline_;
    int32_t state_ = 0;
    CTimestamp currentTime_;
    uint32_t lastTick_;
    std::unique_ptr<VideoProvider> previousProvider_;
    Pending pending_ = Pending::None;
    int followMode_ = 0; // PlayMode of the tile this one follows
};
