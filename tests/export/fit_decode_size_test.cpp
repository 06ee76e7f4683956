// The export's decode-size fit: the stream's size cut to three quarters while a picture's decode
// (450 bytes per pixel) would not fit the memory the process can still have; the memory figure
// follows the system's and the address-space limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/provider/video_provider_factory.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "export/avi_creator.h"

namespace {

uint64_t ProcKb(const char* path, const char* name) {
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, name, std::strlen(name)) == 0) {
            std::sscanf(line + std::strlen(name) + 1, "%llu", &kb);
            break;
        }
    }
    std::fclose(file);
    return uint64_t(kb) * 1024;
}

TEST(FitDecodeSize, CutsToThreeQuartersUntilTheDecodeFits) {
    struct Row {
        int width, height;
        uint64_t available;
        int fitWidth, fitHeight;
    } rows[] = {
        {640, 480, 640ull * 480 * 450 + 1, 640, 480}, // fits: full size kept
        {640, 480, 640ull * 480 * 450, 480, 360},     // exactly the need does not fit: cut once
        {640, 480, 1000000, 47, 35},                  // 480x360, 360x270, ... 63x47, 47x35
        {4000, 2, 10000, 21, 1},                      // the short side stays at 1
        {640, 480, 0, 1, 1},                          // never 0 x 0, which would mean full size
        {0, 0, 0, 0, 0},                              // unknown size: full size
    };
    for (const Row& r : rows) {
        std::unique_ptr<CVistranaVideoDBProvider> provider(CreateDBProvider(L""));
        provider->SetDecodeSize(9, 9);
        VideoStreamInfo info;
        info.valid = true;
        info.width = r.width;
        info.height = r.height;
        CAviCreator::FitDecodeSizeToMemory(provider.get(), info, r.available);
        int w = -1, h = -1;
        provider->GetDecodeSize(w, h);
        EXPECT_EQ(w, r.fitWidth) << r.width << "x" << r.height << " in " << r.available;
        EXPECT_EQ(h, r.fitHeight) << r.width << "x" << r.height << " in " << r.available;
    }
    // A job without a provider has nothing to fit.
    CAviCreator job;
    VideoStreamInfo info;
    info.width = 640;
    info.height = 480;
    job.FitDecodeSizeToMemory(info);
}

// In a child process: under a limit 64 MiB above what the process maps, at most those 64 MiB
// are available, and a 1920 x 1080 stream (933 MB to decode by the rule) is cut to fit them.
[[noreturn]] void CappedChild() {
    std::unique_ptr<CVistranaVideoDBProvider> provider(CreateDBProvider(L""));
    const uint64_t used = ProcKb("/proc/self/status", "VmSize:");
    const rlimit limit{rlim_t(used + (64u << 20)), rlim_t(used + (64u << 20))};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    const uint64_t capped = CAviCreator::AvailableVirtualMemory();
    VideoStreamInfo hd;
    hd.width = 1920;
    hd.height = 1080;
    CAviCreator::FitDecodeSizeToMemory(provider.get(), hd, capped);
    int w = 0, h = 0;
    provider->GetDecodeSize(w, h);
    const bool cut = w < 1920 && h < 1080 && uint64_t(w) * h * 450 <= capped;
    std::_Exit(capped <= (64u << 20) && cut ? 0 : 1);
}

TEST(FitDecodeSize, AvailableMemoryFollowsTheSystemAndTheAddressSpaceLimit) {
    const uint64_t available = CAviCreator::AvailableVirtualMemory();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, ProcKb("/proc/meminfo", "MemTotal:"));
    EXPECT_EXIT(CappedChild(), testing::ExitedWithCode(0), "");
}

} // namespace
