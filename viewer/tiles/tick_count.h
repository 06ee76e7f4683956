#pragma once
// GetTickCount: the viewer's steady millisecond clock (wrapping at 2^32, like
// the 32-bit counter the play clock's arithmetic is written for). The play
// clock, the timeline, the tiles' press timing and the main dialog's double
// press all read it, so a test can replace it once and drive all of them.
#include <cstdint>
#include <functional>

uint32_t GetTickCount();

// Replaces the clock for the whole process (tests); an empty function restores
// the steady clock. UI thread only.
void SetTickCountSource(std::function<uint32_t()> source);
