// The tests' entry point.
#include <gtest/gtest.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>

// Under wine, ending a process while one of its threads is still being
// started now and then crashes wine itself (a segmentation fault of the
// process, after every test has passed).  The test framework starts such a
// thread late: the first scoped trace or reported result of a test makes a
// watcher thread for the thread that runs it.  So the tests record, from the
// loader's thread-attach callback, every thread that has begun to run, and
// end the process only once every thread it has has begun.
namespace {

// Ids of the threads that have run their attach callback: an open-addressing
// set written by the starting threads themselves, read by the main thread.
// Ids are reused by the system, so it never holds more than the most threads
// alive at once, and a reused id is already there.
constexpr DWORD kStartedSlots = 1 << 14;
volatile LONG gStarted[kStartedSlots];

// Whether id is in the set; with add, it is put there if it was not.
bool FindStarted(DWORD id, bool add) {
    const LONG want = static_cast<LONG>(id);
    for (DWORD i = (id * 2654435761u) & (kStartedSlots - 1), n = 0; n < kStartedSlots;
         i = (i + 1) & (kStartedSlots - 1), ++n) {
        // Compared with 0 and, unless adding, left as it is.
        const LONG seen = InterlockedCompareExchange(&gStarted[i], add ? want : 0, 0);
        if (seen == want) return true;
        if (seen == 0) return add;
    }
    return false;
}

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) FindStarted(GetCurrentThreadId(), true);
}

// Only wine is known to need the wait; on Windows some system threads (the
// loader's own workers) may skip attach callbacks and be waited for in vain.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Whether every thread of this process but the caller has begun to run.
bool AllThreadsStarted() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;  // nothing to wait on
    const DWORD self = GetCurrentProcessId(), me = GetCurrentThreadId();
    bool all = true;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snapshot, &t); more && all; more = Thread32Next(snapshot, &t))
        if (t.th32OwnerProcessID == self && t.th32ThreadID != me && !FindStarted(t.th32ThreadID, false)) all = false;
    CloseHandle(snapshot);
    return all;
}

}  // namespace

// The loader calls the callbacks of this section for every thread that
// starts after the program has.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK tarnThreadStarted = OnThreadEvent;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(_WIN32)
    // Ended at once: the framework's watcher thread does not always survive
    // wine's ordinary process exit, and nothing is left to clean up here.
    // Under wine a thread still starting is waited for, a few seconds at most.
    if (UnderWine())
        for (int waited = 0; waited < 5000 && !AllThreadsStarted(); ++waited) Sleep(1);
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
