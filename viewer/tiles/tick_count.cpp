/*
 * Answers clock reads from a replaceable process-wide source, falling back to the steady clock cut
 * to 32 bits while that source is empty; SetTickCountSource swaps it for later reads.
 */
#include "viewer/tiles/tick_count.h"

#include <chrono>

namespace {
std::function<uint32_t()>& Source() {
    static std::function<uint32_t()> source;
    return source;
}

uint32_t SteadyTicks() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
} // namespace

uint32_t GetTickCount() {
    const auto& source = Source();
    return source ? source() : SteadyTicks();
}

void SetTickCountSource(std::function<uint32_t()> source) { Source() = std::move(source); }
