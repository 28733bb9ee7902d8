// Process and thread ids, Sleep and its test modes.
#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "zel/win/search.h"
#include "zel/win/win.h"

namespace win {
namespace {

// 0 means real sleeping; any other value is a set of test flags.
std::atomic<DWORD> gSleepMode{0};
std::mutex gSleepMutex;
// A function-local static, so it is built on first use, whatever the order of static
// initialisation.
std::vector<DWORD>& sleepRecord()
{
    static std::vector<DWORD> v;
    return v;
}

// ZEL_WIN_SLEEP="record", "ticks" or "record,ticks".
struct SleepEnvLoader {
    SleepEnvLoader()
    {
        const char* v = std::getenv("ZEL_WIN_SLEEP");
        if (!v)
            return;
        DWORD mode = 0;
        // strstr finds the word anywhere in the value, so "record,ticks" sets both flags.
        if (std::strstr(v, "record"))
            mode |= SLEEP_TEST_RECORD;
        if (std::strstr(v, "ticks"))
            mode |= SLEEP_TEST_ADVANCE_TICKS;
        gSleepMode.store(mode, std::memory_order_relaxed);
    }
};
// Its constructor runs during static initialisation, reading the variable once.
const SleepEnvLoader gSleepEnvLoader;

} // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

void Sleep(DWORD milliseconds)
{
    DWORD mode = gSleepMode.load(std::memory_order_relaxed);
    // In a test mode the call never waits; it only records the duration and/or advances the tick
    // count.
    if (mode) {
        if (mode & SLEEP_TEST_RECORD) {
            std::lock_guard<std::mutex> lock(gSleepMutex);
            sleepRecord().push_back(milliseconds);
        }
        if (mode & SLEEP_TEST_ADVANCE_TICKS)
            AdvanceTickCount(milliseconds);
        return;
    }
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    // 0xFFFFFFFF waits forever: pause returns after each signal, and the loop calls it again.
    if (milliseconds == 0xFFFFFFFFu) {
        for (;;)
            ::pause();
    }
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    // For example 2500 ms gives 2 s and 500000000 ns.
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    int saved = errno;
    // nanosleep writes the time still left into left, so after a signal the loop sleeps only the
    // remainder; errno is restored afterwards.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

void SetSleepTestMode(DWORD mode)
{
    std::lock_guard<std::mutex> lock(gSleepMutex);
    sleepRecord().clear();
    gSleepMode.store(mode, std::memory_order_relaxed);
}

// Copies at most room values but returns the full count, so the caller can tell that the buffer
// was too small.
DWORD GetRecordedSleeps(DWORD* out, DWORD room)
{
    std::lock_guard<std::mutex> lock(gSleepMutex);
    const auto& v = sleepRecord();
    for (DWORD i = 0; i < room && i < v.size(); ++i)
        out[i] = v[i];
    return static_cast<DWORD>(v.size());
}

} // namespace win
