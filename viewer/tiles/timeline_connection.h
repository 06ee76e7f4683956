#pragma once
// TimelineConnection: what a timeline strip asks of the connection that owns it: the steps and
// jumps of its commands, which the connection gives its provider, and the provider whose store and
// cache the timeline shows (null while there is none). Calls run from the connection down to its
// timeline and come back only through this interface, so a timeline is built and driven alone on
// any implementation of it. UI thread only.
class VideoProvider;

class TimelineConnection {
public:
    virtual ~TimelineConnection() = default;
    virtual void StepForward() = 0;
    virtual void StepBack() = 0;
    virtual void GotoBegin() = 0;
    virtual void GotoEnd() = 0;
    virtual void NextSequence() = 0;
    virtual void PrevSequence() = 0;
    virtual VideoProvider* GetVideoProvider() const = 0;
};
