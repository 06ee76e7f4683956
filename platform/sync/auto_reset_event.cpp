/*
 * Keeps one flag under a mutex: Set raises it and wakes a waiter, and a successful Wait lowers it
 * before unlocking, so no second waiter can take the same signal.
 */
#include "platform/sync/auto_reset_event.h"

#include "platform/sync/wait_until.h"

namespace platform {

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    // Notifies after unlocking, so the woken thread needn't block on mutex_.
    cv_.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::Wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitWithTimeout(cv_, lock, timeoutMs, [this] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

bool AutoResetEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

} // namespace platform
