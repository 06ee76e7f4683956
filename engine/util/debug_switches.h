#pragma once

#include <cstdint>
#include <string>

// Process-wide debug and tuning switches with built-in defaults.
//
// Values are plain process-wide variables without a lock: they are set during start-up, before
// other threads exist, and only read afterwards. LoadDebugSwitches sets them from switch files
// in the switch folder (DebugSwitchFolder); only the verbose flag is switched on by the
// application itself, from "tavixverbose.txt".
//
// Flag accessors: op 0 returns the flag; op 1 sets it to value and returns true; any other op
// returns false. DebugLowSpec: op 0 the mode; op 1 sets it and returns 0; other ops -1.

int32_t DebugLowSpec(int op = 0, int value = 0);              // default 2; "lowspec.txt" -> 1
bool DebugH264(int op = 0, bool value = false);               // default true
bool DebugVerbose(int op = 0, bool value = false);            // "tavixverbose.txt"
bool DebugDisableImmervision(int op = 0, bool value = false); // "tavixdisableimmervision.txt"
bool DebugFireworks(int op = 0, bool value = false);          // "fireworks.txt"
bool DebugFastBrowse(int op = 0, bool value = false);         // "fastbrowse.txt"
// How many times longer than normal an export waits for frames; "tavixtimeout.txt" holds it
// (first line, a number from 1 to kMaxDebugTimeoutFactor; other contents keep the default 1).
int32_t DebugTimeoutFactor();
constexpr int32_t kMaxDebugTimeoutFactor = 100000;
// Memory sizes in bytes, defaults 1500 MiB and 128 MiB; "tavixmem.txt" holds "<MiB>, <MiB>".
// A number that is negative (or, for the second, beyond 2047 MiB) keeps its default.
int64_t DebugMemorySize1();
void SetDebugMemorySize1(int64_t bytes);
int32_t DebugMemorySize2();

// Reads the switch files, at most once per process (later calls return at once):
// "lowspec.txt", "tavixh264.txt", "tavixverbose.txt", "tavixdisableimmervision.txt",
// "fireworks.txt", "fastbrowse.txt" (their existence), "tavixtimeout.txt" and "tavixmem.txt"
// (their first line) and "tavixlogging.txt" (opens the profiler section, see scoped_trace.h).
void LoadDebugSwitches();

// The folder that holds the switch files: $VISTRANA_SWITCH_DIR, else $XDG_CONFIG_HOME/Tavix,
// else $HOME/.config/Tavix; empty when none of these is set (then no switch file exists).
std::string DebugSwitchFolder();
// The full path of a switch file in that folder ("tavixverbose.txt"), empty when there is none.
std::string DebugSwitchPath(const std::string& fileName);
// Whether a switch file exists and can be opened for reading.
bool DebugSwitchFileExists(const std::string& fileName);

// Restores every default and allows LoadDebugSwitches to run again. For tests only.
void ResetDebugSwitchesForTesting();
