#pragma once
// WindowTimers: numbered timers of one QObject, as SetTimer/KillTimer give
// them: the caller chooses the id (999 for a tile's frame refresh, 5000 for
// the timeline's pointer watch, 10003 for the dialog's resync), setting an id
// that runs restarts it with the new interval, and the owner's timerEvent
// asks IdOf which numbered timer fired. Every timer is Qt::PreciseTimer.
//
// The owner forwards its timerEvent and must outlive this object (it is
// normally a member of the owner). UI thread only.
#include <cstdint>
#include <functional>
#include <map>

class QObject;
class QTimerEvent;

class WindowTimers {
public:
    explicit WindowTimers(QObject* owner);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    // Starts (or restarts) timer id every ms milliseconds; returns id, or 0
    // when id is 0 or Qt refused the timer.
    uintptr_t SetTimer(uintptr_t id, int ms);
    // Stops timer id; false when it was not running.
    bool KillTimer(uintptr_t id);
    void KillAll();
    bool IsRunning(uintptr_t id) const;
    // The id of the numbered timer that fired, 0 when the event is not one of ours.
    uintptr_t IdOf(const QTimerEvent* event) const;
    // Qt's own id of timer id (0 when it is not running): lets a test deliver
    // exactly one tick of it through the owner's event path.
    int QtTimerId(uintptr_t id) const;

    // Stands for a system that has no timer left: while the hook answers true for an id, every
    // SetTimer of that id fails (returns 0), as SetTimer does when the platform refuses. An
    // empty hook restores the normal timers. UI thread only.
    using RefusalHook = std::function<bool(uintptr_t id)>;
    static void SetRefusalHook(RefusalHook hook);

private:
    QObject* owner_;
    std::map<uintptr_t, int> byId_; // our id -> Qt's id
};
