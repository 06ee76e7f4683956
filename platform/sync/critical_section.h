#pragma once

#include <mutex>

namespace platform {

// A recursive lock: the thread that holds it may enter it again (and must leave it as often).
// Usable with std::lock_guard / std::unique_lock. With a spin count, Enter first tries that many
// times without blocking before it waits, for locks that are held only briefly.
class CriticalSection {
public:
    explicit CriticalSection(int spinCount = 0) : spinCount_(spinCount) {}
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
    int spinCount_;
};

} // namespace platform
