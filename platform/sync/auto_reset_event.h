#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// An event that resets itself when a wait succeeds: Set releases exactly one waiter (or the
// next one to wait); setting an already signalled event changes nothing.
class AutoResetEvent {
public:
    static constexpr int64_t kInfinite = -1;

    explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    // Waits until the event is signalled or timeoutMs passes (kInfinite: no limit; 0: just test).
    // True when the wait took the signal, which resets the event.
    bool Wait(int64_t timeoutMs = kInfinite);
    bool TryWait() { return Wait(0); }
    // Whether it is signalled now, without taking the signal.
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

} // namespace platform
