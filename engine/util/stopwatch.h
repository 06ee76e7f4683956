#pragma once

#include <cstdint>
#include <string>

// A stopwatch on the monotonic high-resolution clock, with pause and an adjustable offset.
// ElapsedMs = (paused ? stop : now) - start in whole milliseconds, plus the offset; it does not
// advance while paused and continues from the paused value after Resume.
class Stopwatch {
public:
    Stopwatch();

    // start = now, offset 0 (the paused state is kept; the constructor clears it).
    void Restart();
    int64_t ElapsedMs() const;
    void Pause();  // when running: stop = now, paused
    void Resume(); // when paused: the paused span is taken out of the offset; running
    bool IsPaused() const { return paused_; }
    void AddMs(int64_t n) { offsetMs_ += n; }
    void SubtractMs(int64_t n) { offsetMs_ -= n; }
    void ResetOffset() { offsetMs_ = 0; }
    // When ElapsedMs() > thresholdMs, logs "Elapsed : <ms> ms <label>\n" as one wide text at level 1.
    void LogElapsed(int64_t thresholdMs = 0, const std::wstring& label = std::wstring()) const;

private:
    static int64_t Counter();
    static int64_t TicksToMs(int64_t ticks);

    int64_t start_ = 0;
    int64_t frequency_ = 0;
    int64_t stop_ = 0;
    int64_t offsetMs_ = 0;
    bool paused_ = false;
};
