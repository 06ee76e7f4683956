/*
 * Tries the recursive mutex spinCount_ times, then blocks; zero blocks at once.
 */
#include "platform/sync/critical_section.h"

namespace platform {

void CriticalSection::Enter() {
    for (int i = 0; i < spinCount_; ++i) {
        if (mutex_.try_lock())
            return;
    }
    mutex_.lock();
}

} // namespace platform
