/*
 * Runs numbered bands on the calling thread and on helper threads at once. Both sides claim bands
 * through RunOne, whose counters change only under mutex_, while the band itself runs unlocked.
 * Run publishes the task pointer and counters, works along, and clears them once no band is
 * running, so helpers never hold a pointer to a task that has gone.
 */
#include "export/band_pool.h"

#include <system_error>

BandPool::~BandPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_)
        helper.join();
}

BandPool& BandPool::ForExports() {
    static BandPool* pool = new BandPool(); // outlives every job ended at exit
    return *pool;
}

int BandPool::HelpersStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(helpers_.size());
}

bool BandPool::RunOne(std::unique_lock<std::mutex>& lock) {
    if (task_ == nullptr || next_ >= total_)
        return false;
    const int band = next_++;
    ++running_;
    const std::function<void(int)>* task = task_;
    lock.unlock();
    (*task)(band);
    lock.lock();
    // Both conditions matter: with three bands, running_ can drop to 0 while next_ is 2, and that
    // batch still has a band to hand out.
    if (--running_ == 0 && next_ >= total_)
        done_.notify_all();
    return true;
}

void BandPool::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || (task_ != nullptr && next_ < total_); });
        if (stop_)
            return;
        RunOne(lock);
    }
}

void BandPool::Run(int n, const std::function<void(int)>& task) {
    if (n <= 0)
        return;
    std::unique_lock<std::mutex> run(runLock_, std::try_to_lock);
    if (!run || n == 1) {
        for (int i = 0; i < n; ++i)
            task(i);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (static_cast<int>(helpers_.size()) < n - 1) {
        try {
            helpers_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break; // fewer helpers: the caller takes more bands
        }
    }
    task_ = &task;
    next_ = 0;
    total_ = n;
    running_ = 0;
    if (!helpers_.empty())
        work_.notify_all();
    while (RunOne(lock)) {
    }
    // Every band is claimed by now, but helpers may still be inside theirs, using the caller's
    // task.
    done_.wait(lock, [this] { return running_ == 0; });
    task_ = nullptr;
    total_ = 0;
}
