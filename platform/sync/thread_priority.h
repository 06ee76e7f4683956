#pragma once

namespace platform {

enum class ThreadPriority {
    Lowest, // background work: navigation threads, export workers, audio readers
    Normal,
    TimeCritical, // the sound feed thread
};

// Sets the calling thread's scheduling priority, best effort, as a per-thread nice value
// (Lowest 10, Normal 0, TimeCritical -10: a lowest thread yields to the user interface
// under load but still makes progress). Raising the priority above normal usually needs a
// privilege the process lacks; then the thread keeps its priority. Returns whether the value was
// applied. Never fails the caller's work.
bool SetCurrentThreadPriority(ThreadPriority priority);

// The nice value that SetCurrentThreadPriority asks for.
int NiceValueOf(ThreadPriority priority);

} // namespace platform
