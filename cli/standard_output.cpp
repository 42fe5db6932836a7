/*
 * Asks Windows once whether stdout is a console and keeps the answer for LineDone; on other
 * systems both functions do nothing.
 */
#include "cli/standard_output.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

namespace tarnhost {
namespace {

#if defined(_WIN32)
bool gConsole = false;
// Static, since stdout is still flushed from it at exit, after main returns.
char gBuffer[64 * 1024];
#endif

}  // namespace

void SetUpStandardOutput() {
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode = 0;
    // GetConsoleMode fails on files, pipes and NUL, so only a console sets this.
    gConsole = handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    std::setvbuf(stdout, gBuffer, _IOFBF, sizeof gBuffer);
#endif
}

void LineDone() {
#if defined(_WIN32)
    if (gConsole) std::fflush(stdout);
#endif
}

}  // namespace tarnhost
