#include "engine/util/debug_switches.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/util/scoped_trace.h"

namespace {

constexpr int64_t kMiB = 1048576;

struct Switches {
    int32_t lowSpec = 2;
    bool h264 = true;
    bool verbose = false;
    bool disableImmervision = false;
    bool fireworks = false;
    bool fastBrowse = false;
    int32_t timeoutFactor = 1;
    int64_t memorySize1 = 1500 * kMiB;
    int32_t memorySize2 = static_cast<int32_t>(128 * kMiB);
    bool memoryLoaded = false;
    bool loaded = false;
};

Switches& S() {
    static Switches switches;
    return switches;
}

bool Flag(bool& flag, int op, bool value) {
    if (op == 0)
        return flag;
    if (op == 1) {
        flag = value;
        return true;
    }
    return false;
}

// The first line (up to 255 characters) of a switch file; false when it cannot be opened.
bool ReadFirstLine(const std::string& fileName, std::string* line) {
    const std::string path = DebugSwitchPath(fileName);
    if (path.empty())
        return false;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char buffer[256] = "";
    if (std::fgets(buffer, sizeof buffer, f) == nullptr)
        buffer[0] = '\0';
    std::fclose(f);
    *line = buffer;
    return true;
}

// Reads a decimal number at *p as scanf's "%d" does (leading blanks skipped) and advances *p past
// it; false when there is none or it does not fit in 64 bits (scanf would be undefined there).
bool ReadNumber(const char** p, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(*p, &end, 10);
    if (end == *p || errno == ERANGE)
        return false;
    *p = end;
    *out = value;
    return true;
}

} // namespace

int32_t DebugLowSpec(int op, int value) {
    if (op == 0)
        return S().lowSpec;
    if (op == 1) {
        S().lowSpec = value;
        return 0;
    }
    return -1;
}

bool DebugH264(int op, bool value) { return Flag(S().h264, op, value); }
bool DebugVerbose(int op, bool value) { return Flag(S().verbose, op, value); }
bool DebugDisableImmervision(int op, bool value) { return Flag(S().disableImmervision, op, value); }
bool DebugFireworks(int op, bool value) { return Flag(S().fireworks, op, value); }
bool DebugFastBrowse(int op, bool value) { return Flag(S().fastBrowse, op, value); }
int32_t DebugTimeoutFactor() { return S().timeoutFactor; }
int64_t DebugMemorySize1() { return S().memorySize1; }
void SetDebugMemorySize1(int64_t bytes) { S().memorySize1 = bytes; }
int32_t DebugMemorySize2() { return S().memorySize2; }

std::string DebugSwitchFolder() {
    if (const char* dir = std::getenv("VISTRANA_SWITCH_DIR"); dir && *dir)
        return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/Tavix";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/Tavix";
    }
    return {};
}

std::string DebugSwitchPath(const std::string& fileName) {
    const std::string folder = DebugSwitchFolder();
    if (folder.empty())
        return {};
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}

bool DebugSwitchFileExists(const std::string& fileName) {
    std::string line;
    return ReadFirstLine(fileName, &line);
}

void LoadDebugSwitches() {
    Switches& s = S();
    if (s.loaded)
        return;
    s.loaded = true;

    if (s.lowSpec == 2 && DebugSwitchFileExists("lowspec.txt"))
        s.lowSpec = 1;

    struct FlagFile {
        bool* flag;
        const char* fileName;
    };
    const FlagFile flags[] = {
        {&s.h264, "tavixh264.txt"},
        {&s.verbose, "tavixverbose.txt"},
        {&s.disableImmervision, "tavixdisableimmervision.txt"},
        {&s.fireworks, "fireworks.txt"},
        {&s.fastBrowse, "fastbrowse.txt"},
    };
    for (const FlagFile& f : flags) {
        if (!*f.flag && DebugSwitchFileExists(f.fileName))
            *f.flag = true;
    }

    std::string line;
    long long factor = 0;
    const char* p = nullptr;
    // Only a usable factor is taken: 0 or less would end every export's wait at once, and a huge
    // one would overflow the wait count.
    if (ReadFirstLine("tavixtimeout.txt", &line) && (p = line.c_str(), ReadNumber(&p, &factor)) &&
        factor >= 1 && factor <= kMaxDebugTimeoutFactor) {
        s.timeoutFactor = static_cast<int32_t>(factor);
    }

    // "<MiB>, <MiB>", as scanf's "%d, %d" reads it.
    if (!s.memoryLoaded && ReadFirstLine("tavixmem.txt", &line)) {
        s.memoryLoaded = true;
        long long size1 = -1, size2 = -1;
        p = line.c_str();
        if (ReadNumber(&p, &size1)) {
            if (size1 >= 0 && size1 <= INT32_MAX)
                s.memorySize1 = size1 * kMiB;
            if (*p == ',' && ReadNumber(&(++p), &size2) && size2 >= 0 && size2 * kMiB <= INT32_MAX) {
                // The second size is held in 32 bits: at most 2047 MiB fit.
                s.memorySize2 = static_cast<int32_t>(size2 * kMiB);
            }
        }
    }

    if (!IsLogMappingOpen() && DebugSwitchFileExists("tavixlogging.txt"))
        OpenLogMapping();
}

void ResetDebugSwitchesForTesting() { S() = Switches(); }
