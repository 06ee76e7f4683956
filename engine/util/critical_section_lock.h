#pragma once

#include "platform/sync/critical_section.h"

// Scoped lock over a critical section: entered by the constructor, left by the destructor.
// A null section is allowed and locks nothing.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(platform::CriticalSection* section) : section_(section) {
        if (section_)
            section_->Enter();
    }
    explicit CriticalSectionLock(platform::CriticalSection& section) : CriticalSectionLock(&section) {}
    ~CriticalSectionLock() {
        if (section_)
            section_->Leave();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    platform::CriticalSection* section_;
};
