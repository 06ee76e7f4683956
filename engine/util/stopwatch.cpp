/*
 * Measures time on a steady clock as the span from a start mark to now, or to the stop mark while
 * paused. A millisecond offset is added on top and carries both manual adjustments and the
 * correction for past pauses.
 */
#include "engine/util/stopwatch.h"

#include <chrono>

#include "engine/util/logger.h"

namespace {
constexpr int64_t kFrequency = 1000000000; // counter ticks per second (nanoseconds)
}

Stopwatch::Stopwatch() {
    Restart();
    paused_ = false;
}

int64_t Stopwatch::Counter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ticks x 1000 / frequency without the overflow of the product after about 106 days.
int64_t Stopwatch::TicksToMs(int64_t ticks) {
    // For 2500000000 ticks this gives 2 * 1000 + 500000000 * 1000 / 1000000000 = 2500.
    return ticks / kFrequency * 1000 + ticks % kFrequency * 1000 / kFrequency;
}

void Stopwatch::Restart() {
    start_ = Counter();
    frequency_ = kFrequency;
    offsetMs_ = 0;
}

int64_t Stopwatch::ElapsedMs() const { return TicksToMs((paused_ ? stop_ : Counter()) - start_) + offsetMs_; }

void Stopwatch::Pause() {
    if (paused_)
        return;
    stop_ = Counter();
    paused_ = true;
}

void Stopwatch::Resume() {
    if (!paused_)
        return;
    // The start mark never moves on resume: paused at 300 ms for 200 ms, the raw span is 500 and
    // the offset -200, so counting continues from 300.
    offsetMs_ -= TicksToMs(Counter() - stop_);
    paused_ = false;
}

void Stopwatch::LogElapsed(int64_t thresholdMs, const std::wstring& label) const {
    int64_t elapsed = ElapsedMs();
    if (elapsed <= thresholdMs)
        return;
    Logger::Log(1, L"Elapsed : " + std::to_wstring(elapsed) + L" ms " + label + L"\n");
}
