// CAviCreator: fitting the provider's decode size to the memory the process can still have.
#include "export/avi_creator.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/provider/video_provider.h"

namespace {

// A figure in kB from a "Name:   1234 kB" line of a /proc file; false when the file or the
// line is missing.
bool ReadProcKb(const char* path, const char* name, uint64_t* bytes) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    char line[256];
    const size_t length = std::strlen(name);
    bool found = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long kb = 0;
        if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kb) == 1) {
            *bytes = uint64_t(kb) * 1024u;
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// Bytes a w x h picture's decode needs by the export's rule of thumb.
long double Need(int64_t w, int64_t h) { return static_cast<long double>(w) * h * 450.0L; }

} // namespace

uint64_t CAviCreator::AvailableVirtualMemory() {
    uint64_t available = 0;
    if (!ReadProcKb("/proc/meminfo", "MemAvailable", &available)) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        available = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        uint64_t used = 0;
        ReadProcKb("/proc/self/status", "VmSize", &used);
        const uint64_t cap = uint64_t(limit.rlim_cur);
        available = std::min(available, cap > used ? cap - used : 0);
    }
    return available;
}

void CAviCreator::FitDecodeSizeToMemory(VideoProvider* provider, const VideoStreamInfo& info,
                                        uint64_t availableBytes) {
    if (provider == nullptr)
        return;
    int64_t w = std::max<int32_t>(info.width, 0);
    int64_t h = std::max<int32_t>(info.height, 0);
    const long double available = static_cast<long double>(availableBytes);
    // A side is never cut to 0: a decode size of 0 means full size, the opposite of the intent.
    // An unknown size (0) has nothing to fit.
    if (w > 0 && h > 0 && !(available > Need(w, h))) {
        do {
            w = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(w) * 0.75));
            h = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(h) * 0.75));
        } while (Need(w, h) > available && (w > 1 || h > 1));
    }
    provider->SetDecodeSize(static_cast<int>(w), static_cast<int>(h));
}

void CAviCreator::FitDecodeSizeToMemory(const VideoStreamInfo& info) {
    std::lock_guard<std::mutex> lock(providerLock_);
    if (provider_)
        FitDecodeSizeToMemory(provider_.get(), info, AvailableVirtualMemory());
}
