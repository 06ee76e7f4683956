#include "platform/sync/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

int NiceValueOf(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Lowest:
        return 10;
    case ThreadPriority::TimeCritical:
        return -10;
    case ThreadPriority::Normal:
        break;
    }
    return 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux a nice value set for a thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueOf(priority)) == 0;
}

} // namespace platform
