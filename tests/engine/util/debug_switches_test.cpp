/*
 * Checks the debug switches, process-wide values that LoadDebugSwitches takes once from small
 * files in a folder. The presence of a file changes a flag or mode, while the timeout and memory
 * files supply numbers. Because the values outlive a test, the fixture resets them before and
 * after each one and points the folder variable at a temporary directory.
 */
#include "engine/util/debug_switches.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/util/scoped_trace.h"
#include "tests/support/test_support.h"

namespace {

// Sets an environment variable (or removes it when value is null) for a scope.
class ScopedEnv {
public:
    // The old value is copied into a string, since setenv may invalidate the pointer that getenv
    // returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Empty means the variable was not set, which differs from set to an empty text; the
    // destructor then removes it.
    std::optional<std::string> old_;
};

class Switches : public ::testing::Test {
protected:
    Switches() : env_("VISTRANA_SWITCH_DIR", dir_.path().c_str()) { ResetDebugSwitchesForTesting(); }
    ~Switches() override { ResetDebugSwitchesForTesting(); }
    void Put(const std::string& name, const std::string& content = "") {
        ASSERT_TRUE(testsupport::WriteFile(dir_.file(name), content.data(), content.size()));
    }
    // Must stay declared before env_, which is built from its path; members are constructed in
    // declaration order.
    testsupport::TempDir dir_;
    ScopedEnv env_;
};

TEST_F(Switches, DefaultsWithoutFiles) {
    LoadDebugSwitches();
    EXPECT_EQ(DebugLowSpec(), 2);
    EXPECT_TRUE(DebugH264());
    EXPECT_FALSE(DebugVerbose());
    EXPECT_FALSE(DebugDisableImmervision());
    EXPECT_FALSE(DebugFireworks());
    EXPECT_FALSE(DebugFastBrowse());
    EXPECT_EQ(DebugTimeoutFactor(), 1);
    EXPECT_EQ(DebugMemorySize1(), 1500LL * 1048576);
    EXPECT_EQ(DebugMemorySize2(), 128 * 1048576);
    EXPECT_FALSE(IsLogMappingOpen());
}

TEST_F(Switches, FilesSwitchFlagsOnAndSetNumbers) {
    for (const char* f : {"lowspec.txt", "tavixh264.txt", "tavixverbose.txt", "tavixdisableimmervision.txt",
                          "fireworks.txt", "fastbrowse.txt"}) {
        Put(f, "ignored content");
    }
    // Only the leading number counts, so the second line is ignored and the factor is 3.
    Put("tavixtimeout.txt", "3\nsecond line");
    Put("tavixmem.txt", "2000, 256\n");
    LoadDebugSwitches();
    EXPECT_EQ(DebugLowSpec(), 1);
    // Already on by default, so this shows only that the file does not turn it off.
    EXPECT_TRUE(DebugH264());
    EXPECT_TRUE(DebugVerbose());
    EXPECT_TRUE(DebugDisableImmervision());
    EXPECT_TRUE(DebugFireworks());
    EXPECT_TRUE(DebugFastBrowse());
    EXPECT_EQ(DebugTimeoutFactor(), 3);
    EXPECT_EQ(DebugMemorySize1(), 2000LL * 1048576);
    EXPECT_EQ(DebugMemorySize2(), 256 * 1048576);

    // Once per process: a later change of the files has no effect.
    Put("tavixtimeout.txt", "9");
    LoadDebugSwitches();
    EXPECT_EQ(DebugTimeoutFactor(), 3);
}

TEST_F(Switches, UnusableNumbersKeepTheDefaults) {
    struct Row {
        const char* timeout;
        const char* memory;
        int32_t factor;
        int64_t size1;
        int32_t size2;
    };
    // Each memory number is judged by itself: "4096, 4096" sets the first size, while the second
    // keeps 128 MiB because 4 GiB does not fit its 32 bits. Zero, negative and too large timeouts
    // keep 1, but "7 minutes" gives 7.
    const Row rows[] = {
        {"0", "abc", 1, 1500LL * 1048576, 128 * 1048576},
        {"-4", "-1, -1", 1, 1500LL * 1048576, 128 * 1048576},
        {"99999999999", "4096, 4096", 1, 4096LL * 1048576, 128 * 1048576}, // 4 GiB fits only 64 bits
        {"", "700", 1, 700LL * 1048576, 128 * 1048576},
        {"7 minutes", "10,20", 7, 10LL * 1048576, 20 * 1048576},
    };
    for (const Row& r : rows) {
        // Without the reset the loader would do nothing after the first row, and later rows would
        // see its values.
        ResetDebugSwitchesForTesting();
        Put("tavixtimeout.txt", r.timeout);
        Put("tavixmem.txt", r.memory);
        LoadDebugSwitches();
        EXPECT_EQ(DebugTimeoutFactor(), r.factor) << r.timeout;
        EXPECT_EQ(DebugMemorySize1(), r.size1) << r.memory;
        EXPECT_EQ(DebugMemorySize2(), r.size2) << r.memory;
    }
}

// The first argument picks the action: 1 stores the second argument, 0 reads, and the other
// numbers tried here fail without a change. A store returns success, not the new value:
// DebugFireworks(1, false) gives true, and the next read gives false. DebugLowSpec reports success
// as 0 and failure as -1.
TEST_F(Switches, Accessors) {
    EXPECT_TRUE(DebugVerbose(1, true));
    EXPECT_TRUE(DebugVerbose(0, false));
    EXPECT_FALSE(DebugVerbose(2, false));
    EXPECT_TRUE(DebugVerbose());
    EXPECT_TRUE(DebugFireworks(1, false));
    EXPECT_FALSE(DebugFireworks());
    EXPECT_EQ(DebugLowSpec(5, 0), -1);
    EXPECT_EQ(DebugLowSpec(1, 1), 0);
    EXPECT_EQ(DebugLowSpec(), 1);
    // Takes bytes, unlike the file's numbers, which are multiplied by 1048576; 5 << 32 is 20 GiB
    // and needs all 64 bits.
    SetDebugMemorySize1(5LL << 32);
    EXPECT_EQ(DebugMemorySize1(), 5LL << 32);
    // A low-spec mode set before loading is kept; the file only changes the default mode 2.
    Put("lowspec.txt");
    DebugLowSpec(1, 0);
    LoadDebugSwitches();
    EXPECT_EQ(DebugLowSpec(), 0);
}

TEST_F(Switches, LoggingFileOpensTheProfiler) {
    ASSERT_FALSE(IsLogMappingOpen());
    shm_unlink("/LogMapping"); // a section left by an earlier, interrupted run
    Put("tavixlogging.txt");
    LoadDebugSwitches();
    EXPECT_TRUE(IsLogMappingOpen());
    EXPECT_TRUE(IsTraceCategoryOn(0));
    // Other tests expect a closed mapping, and the shared memory name would outlive the process if
    // it were not unlinked.
    CloseLogMapping();
    shm_unlink("/LogMapping");
}

// The order is the program's own variable, used as it stands, then XDG_CONFIG_HOME with "/Tavix",
// then HOME with "/.config/Tavix".
TEST(SwitchFolder, EnvironmentDecides) {
    {
        ScopedEnv a("VISTRANA_SWITCH_DIR", "/srv/switches");
        EXPECT_EQ(DebugSwitchFolder(), "/srv/switches");
        EXPECT_EQ(DebugSwitchPath("tavixverbose.txt"), "/srv/switches/tavixverbose.txt");
    }
    {
        ScopedEnv a("VISTRANA_SWITCH_DIR", nullptr);
        ScopedEnv b("XDG_CONFIG_HOME", "/home/u/cfg");
        EXPECT_EQ(DebugSwitchFolder(), "/home/u/cfg/Tavix");
    }
    {
        // A variable set to an empty text counts as unset, so the search goes on to HOME.
        ScopedEnv a("VISTRANA_SWITCH_DIR", "");
        ScopedEnv b("XDG_CONFIG_HOME", nullptr);
        ScopedEnv c("HOME", "/home/u");
        EXPECT_EQ(DebugSwitchFolder(), "/home/u/.config/Tavix");
    }
    {
        ScopedEnv a("VISTRANA_SWITCH_DIR", nullptr);
        ScopedEnv b("XDG_CONFIG_HOME", nullptr);
        ScopedEnv c("HOME", nullptr);
        EXPECT_EQ(DebugSwitchFolder(), "");
        // With no folder the path is empty too, not "/tavixverbose.txt", which would point at the
        // root directory.
        EXPECT_EQ(DebugSwitchPath("tavixverbose.txt"), "");
        EXPECT_FALSE(DebugSwitchFileExists("tavixverbose.txt"));
    }
}

} // namespace
