#pragma once
// CMMutex: a recursive lock that knows whether it is held; CMScopedMutex holds one for a scope.
#include <atomic>
#include <mutex>
#include <thread>

class CMMutex {
public:
    // `reportIfHeld`: destroying the mutex while it is held logs "Critical section is still
    // locked." through the process-wide logger (off for the logger's own lock).
    explicit CMMutex(bool reportIfHeld = true);
    CMMutex(const CMMutex&) = delete;
    CMMutex& operator=(const CMMutex&) = delete;
    virtual ~CMMutex();

    void Lock();
    bool TryLock();
    void Unlock();
    bool IsLocked() const { return depth_.load() > 0; }

private:
    std::recursive_mutex mutex_;
    std::atomic<int> depth_{0};
    std::atomic<std::thread::id> owner_{};
    bool reportIfHeld_;
};

// Locks on construction and releases exactly that hold on destruction, also when the thread holds
// the mutex more than once. A null mutex is a programming error.
class CMScopedMutex {
public:
    explicit CMScopedMutex(CMMutex* mutex);
    CMScopedMutex(const CMScopedMutex&) = delete;
    CMScopedMutex& operator=(const CMScopedMutex&) = delete;
    ~CMScopedMutex();

private:
    CMMutex* m_Mutex;
};
