/*
 * Runs numbered tasks on a small shared set of helper threads, picks a thread count for a decoder,
 * and records which decoders worked lately. Run queues a batch and blocks while the helpers take
 * its indices one by one. The activity list, kept under a mutex of its own, holds each decoder's
 * address with its last touch. ChooseDecodeThreads touches neither: it only computes from the
 * demand it is given.
 */
#include "engine/decode/decode_threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Atomic because SetBusyWindow writes it without taking the activity mutex.
std::atomic<int64_t> busyForMs{1000};

bool Recent(Clock::time_point now, Clock::time_point last) {
    return now - last < std::chrono::milliseconds(busyForMs.load());
}

struct Entry {
    const void* decoder;
    Clock::time_point last;
};

std::mutex& ActivityMutex() {
    static std::mutex* m = new std::mutex(); // outlives every decoder destroyed at exit
    return *m;
}

// Hold ActivityMutex for as long as the returned reference is in use.
std::vector<Entry>& Entries() {
    static std::vector<Entry>* entries = new std::vector<Entry>();
    return *entries;
}

class HelperPool {
public:
    static HelperPool& Get() {
        static HelperPool* pool = new HelperPool(); // outlives every decoder destroyed at exit
        return *pool;
    }
    int Count() const { return count_; }

    // A task must not call Run itself: helpers that wait for nested batches could leave none free
    // to work on them.
    void Run(int n, const std::function<void(int)>& task) {
        if (n <= 0)
            return;
        if (count_ == 0 || n == 1) {
            for (int i = 0; i < n; ++i)
                task(i);
            return;
        }
        // The batch lives on this stack frame, which is safe to leave only once done equals total,
        // when no helper touches it any more.
        Batch batch{&task, 0, n, 0};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&batch);
        work_.notify_all();
        done_.wait(lock, [&] { return batch.done == batch.total; });
    }

private:
    struct Batch {
        const std::function<void(int)>* task;
        int next, total, done;
    };

    HelperPool() {
        const int wanted = std::min(4, AvailableCores());
        // With a single core no helper starts, count_ stays 0 and Run works through its tasks on
        // the calling thread.
        for (int i = 0; i < wanted && wanted > 1; ++i) {
            try {
                std::thread([this] { Loop(); }).detach();
                ++count_;
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            Batch* batch = queue_.front();
            const int i = batch->next++;
            // Handing out the last index removes the batch, though its tasks may still be running:
            // with total 3, the third take pops it.
            if (batch->next == batch->total)
                queue_.pop_front();
            lock.unlock();
            (*batch->task)(i);
            lock.lock();
            // Counted under the lock, so the waiting Run cannot return while batch is still being
            // accessed here.
            if (++batch->done == batch->total)
                done_.notify_all();
        }
    }

    int count_ = 0;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Batch*> queue_;
};

} // namespace

void DecodeHelpers::Prepare() { HelperPool::Get(); }

int DecodeHelpers::Count() { return HelperPool::Get().Count(); }

void DecodeHelpers::Run(int n, const std::function<void(int)>& task) { HelperPool::Get().Run(n, task); }

int ChooseDecodeThreads(const DecodeThreadDemand& d) {
    if (d.pictures < 2)
        return 1;
    // Unknown dimensions (0) skip this rule; the 64-bit product cannot overflow.
    if (d.width > 0 && d.height > 0 && int64_t(d.width) * d.height <= 640 * 480)
        return 1;
    // With 4 cores and 6 busy decoders the share is 0, which the clamp lifts to 1.
    const int share = std::max(1, d.cores) / std::max(1, d.busyDecoders);
    const int chosen = std::clamp(std::min(share, d.pictures), 1, kMaxDecodeThreads);
    // A kept count is not lowered to the share: with share 2, 10 pictures and kept 4, the result
    // is 4, subject to kMaxDecodeThreads unless lagging.
    if (d.kept > 1 && d.kept <= d.pictures)
        return d.lagging ? d.kept : std::min(std::max(chosen, d.kept), kMaxDecodeThreads);
    return chosen;
}

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void DecoderActivity::Touch(const void* decoder) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(ActivityMutex());
    auto& entries = Entries();
    for (Entry& e : entries) {
        if (e.decoder == decoder) {
            e.last = now;
            return;
        }
    }
    entries.push_back({decoder, now});
}

// Without this, a new decoder allocated at the same address would inherit the old one's last
// touch.
void DecoderActivity::Forget(const void* decoder) {
    std::lock_guard<std::mutex> lock(ActivityMutex());
    auto& entries = Entries();
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.decoder == decoder; }),
        entries.end());
}

int DecoderActivity::Busy(const void* self) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(ActivityMutex());
    // Starts at 1 for the caller itself, whether or not it has an entry.
    int busy = 1;
    for (const Entry& e : Entries())
        if (e.decoder != self && Recent(now, e.last))
            ++busy;
    return busy;
}

bool DecoderActivity::AtWork(const void* decoder) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(ActivityMutex());
    for (const Entry& e : Entries())
        if (e.decoder == decoder)
            return Recent(now, e.last);
    return false;
}

void DecoderActivity::SetBusyWindow(std::chrono::milliseconds window) { busyForMs = window.count(); }
