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
