/*
 * Maps the ids callers choose to the ids Qt hands out for one owner object. SetTimer fills the
 * map, KillTimer and KillAll empty it, and the owner's timerEvent searches it backwards through
 * IdOf. Id 0 means "none" in the answers, so SetTimer refuses it.
 */
#include "viewer/tiles/window_timers.h"

#include <QObject>
#include <QTimerEvent>

namespace {
WindowTimers::RefusalHook& Refusal() {
    static WindowTimers::RefusalHook hook;
    return hook;
}
} // namespace

void WindowTimers::SetRefusalHook(RefusalHook hook) { Refusal() = std::move(hook); }

WindowTimers::WindowTimers(QObject* owner) : owner_(owner) {}

WindowTimers::~WindowTimers() { KillAll(); }

uintptr_t WindowTimers::SetTimer(uintptr_t id, int ms) {
    if (id == 0)
        return 0;
    // Stopped first, or the new entry would overwrite the old Qt id and that timer would fire on
    // with nothing left to stop it. A refused restart therefore leaves the id not running.
    KillTimer(id);
    if (Refusal() && Refusal()(id))
        return 0;
    const int qtId = owner_->startTimer(ms, Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    byId_[id] = qtId;
    return id;
}

bool WindowTimers::KillTimer(uintptr_t id) {
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return false;
    owner_->killTimer(it->second);
    byId_.erase(it);
    return true;
}

void WindowTimers::KillAll() {
    for (const auto& [id, qtId] : byId_)
        owner_->killTimer(qtId);
    byId_.clear();
}

bool WindowTimers::IsRunning(uintptr_t id) const { return byId_.count(id) != 0; }

uintptr_t WindowTimers::IdOf(const QTimerEvent* event) const {
    for (const auto& [id, qtId] : byId_)
        if (qtId == event->timerId())
            return id;
    return 0;
}

int WindowTimers::QtTimerId(uintptr_t id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? 0 : it->second;
}
