// Entry point of every test program. The defaults below hold whether a test runs
// under ctest or by hand; a value already in the environment wins.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("VISTRANA_SWITCH_DIR", VISTRANA_BINARY_DIR "/test-switches", 0);
    setenv("MAKE_EXPORT", MAKE_EXPORT_PATH, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The export writer encodes H.265 fixtures with libx265, which keeps a few
// blocks of its encoder set-up until the process ends; Qt's font database
// leaves fontconfig's own caches allocated at exit. They are not ours;
// leak checking stays on for everything else. It lives beside main so that
// every test program links it (a lone object of the archive would be skipped).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libfontconfig\n"; }
