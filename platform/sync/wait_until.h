#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Waits on cv until ready() holds or timeoutMs passes (negative: no limit). The lock is held on
// entry and on return. Returns ready().
template <typename Ready>
bool WaitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeoutMs,
                     Ready ready) {
    if (timeoutMs < 0) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

} // namespace platform
