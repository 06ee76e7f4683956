#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A counting semaphore with a maximum count. A release that would lift the count above the
// maximum fails and has no effect (the count stays), rather than being undefined.
class Semaphore {
public:
    static constexpr int64_t kInfinite = -1;

    // initial is clamped to 0..maximum; maximum below 1 is taken as 1.
    Semaphore(int32_t initial, int32_t maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count (>= 1) to the count; false without effect when count < 1 or when the result
    // would exceed the maximum.
    bool Release(int32_t count = 1);
    // Waits until the count is above 0 or timeoutMs passes (kInfinite: no limit; 0: just test);
    // true when it took one from the count.
    bool Wait(int64_t timeoutMs = kInfinite);
    bool TryWait() { return Wait(0); }
    int32_t GetCount() const;
    int32_t GetMaximum() const { return maximum_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int32_t count_;
    const int32_t maximum_;
};

} // namespace platform
