#include "engine/decode/decode_threads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBusyFor = std::chrono::seconds(1);

struct Entry {
    const void* decoder;
    Clock::time_point last;
};

std::mutex& ActivityMutex() {
    static std::mutex* m = new std::mutex(); // outlives every decoder destroyed at exit
    return *m;
}

std::vector<Entry>& Entries() {
    static std::vector<Entry>* entries = new std::vector<Entry>();
    return *entries;
}

} // namespace

int ChooseDecodeThreads(const DecodeThreadDemand& d) {
    if (d.pictures < 2)
        return 1;
    if (d.width > 0 && d.height > 0 && int64_t(d.width) * d.height <= 640 * 480)
        return 1;
    const int share = std::max(1, d.cores) / std::max(1, d.busyDecoders);
    return std::clamp(std::min(share, d.pictures), 1, kMaxDecodeThreads);
}

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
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

void DecoderActivity::Forget(const void* decoder) {
    std::lock_guard<std::mutex> lock(ActivityMutex());
    auto& entries = Entries();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.decoder == decoder; }),
                  entries.end());
}

int DecoderActivity::Busy(const void* self) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(ActivityMutex());
    int busy = 1;
    for (const Entry& e : Entries())
        if (e.decoder != self && now - e.last < kBusyFor)
            ++busy;
    return busy;
}
