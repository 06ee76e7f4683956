/*
 * Guards a capped count with a mutex; Release adds units and wakes waiters, and Wait takes one
 * unit under the same lock.
 */
#include "platform/sync/semaphore.h"

#include <algorithm>

#include "platform/sync/wait_until.h"

namespace platform {

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(0), maximum_(std::max<int32_t>(maximum, 1)) {
    // Clamped in the body, since maximum_ is initialised after count_.
    count_ = std::clamp<int32_t>(initial, 0, maximum_);
}

bool Semaphore::Release(int32_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Subtracting avoids overflow: at 3 of 5, releasing 2 passes and 3 fails.
        if (count < 1 || count > maximum_ - count_)
            return false;
        count_ += count;
    }
    // One unit can satisfy just one waiter.
    if (count == 1) {
        cv_.notify_one();
    } else {
        cv_.notify_all();
    }
    return true;
}

bool Semaphore::Wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitWithTimeout(cv_, lock, timeoutMs, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

int32_t Semaphore::GetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

} // namespace platform
