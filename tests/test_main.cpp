// The tests' entry point.
#include <gtest/gtest.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(_WIN32)
    // The test framework's Windows thread-local storage leaves a watcher
    // thread behind; under wine the normal process exit now and then
    // crashes while tearing it down, after every test has passed.  Nothing
    // is left to clean up here, so end the process at once.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
