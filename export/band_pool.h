#pragma once
// BandPool: lasting helper threads for work split into bands (the rows of one picture's
// conversion), so that a batch costs two wake-ups per helper instead of a thread start.
//
// Run(n, task) runs task(0) .. task(n - 1) and returns once all are done: the caller takes
// bands itself while helpers take the others. Helpers are started on first need (n - 1 of
// them at most) by the calling thread, so they run at its priority, and they stay until the
// pool is destroyed, which stops and joins them. A helper that cannot be started leaves its
// bands to the caller, and so does a pool busy with another caller's batch (the second caller
// runs its bands alone rather than wait). Thread-safe.
//
// ForExports(): the one pool of the process's export jobs, started by the first job's thread
// (every job runs at the same priority) and kept for every later picture and job.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BandPool {
public:
    BandPool() = default;
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    static BandPool& ForExports();

    void Run(int n, const std::function<void(int)>& task);
    // Helper threads started over the pool's life (a pool reused keeps its count).
    int HelpersStarted() const;

private:
    void Loop();
    // Takes the next band of the current batch and runs it; false when none is left.
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex runLock_; // held by the caller whose batch the helpers serve
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::thread> helpers_;
    const std::function<void(int)>* task_ = nullptr;
    int next_ = 0;    // the next band to hand out
    int total_ = 0;   // bands of the current batch
    int running_ = 0; // bands handed out and not finished
    bool stop_ = false;
};
