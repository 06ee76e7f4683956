/*
 * Wraps a recursive mutex with a hold count and the owner's thread id, so that IsLocked can answer
 * without locking and the destructor can release holds left by its own thread.
 */
#include "filter/utilities/cm_mutex.h"

#include "filter/utilities/filter_logger.h"

#include <cassert>

CMMutex::CMMutex(bool reportIfHeld) : reportIfHeld_(reportIfHeld) {}

CMMutex::~CMMutex() {
    if (depth_ > 0) {
        if (reportIfHeld_)
            FilterLogger::GetInstance()->Log(2, u"Critical section is still locked.");
        // Only the owner may release; another thread's hold is a fault the text above reports.
        if (owner_.load() == std::this_thread::get_id())
            while (depth_ > 0)
                Unlock();
    }
}

void CMMutex::Lock() {
    mutex_.lock();
    owner_ = std::this_thread::get_id();
    ++depth_;
}

bool CMMutex::TryLock() {
    if (!mutex_.try_lock())
        return false;
    owner_ = std::this_thread::get_id();
    ++depth_;
    return true;
}

void CMMutex::Unlock() {
    // Cleared before the mutex is released, so it cannot overwrite the next owner's id. A nested
    // hold, depth 2 to 1, keeps the owner.
    if (--depth_ == 0)
        owner_ = std::thread::id();
    mutex_.unlock();
}

CMScopedMutex::CMScopedMutex(CMMutex* mutex) : m_Mutex(mutex) {
    assert(m_Mutex);
    m_Mutex->Lock();
}

CMScopedMutex::~CMScopedMutex() { m_Mutex->Unlock(); }
