// Working-set sizes over the soft RLIMIT_RSS (kept by Linux, not enforced).
#include <sys/resource.h>

#include <atomic>
#include <cstdint>

#include "internal.h"
#include "zel/win/process.h"

namespace win {
using namespace detail;

namespace {
// The minimum is only remembered here: SetProcessWorkingSetSize stores it after the limit is set,
// and GetProcessWorkingSetSize hands it back. Nothing passes it to the kernel.
std::atomic<SIZE_T> gMinimum{819200}; // Windows' default: 200 pages
}

BOOL GetProcessWorkingSetSize(HANDLE process, SIZE_T* minimum, SIZE_T* maximum)
{
    if (faultHit("GetProcessWorkingSetSize"))
        return FALSE;
    // Only the current-process handle is accepted.
    if (process != GetCurrentProcess()) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!minimum || !maximum) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct rlimit rl;
    if (::getrlimit(RLIMIT_RSS, &rl) != 0) {
        failErrno(errno);
        return FALSE;
    }
    *minimum = gMinimum.load();
    *maximum = rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<SIZE_T>(rl.rlim_cur);
    return TRUE;
}

BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum)
{
    if (faultHit("SetProcessWorkingSetSize"))
        return FALSE;
    if (process != GetCurrentProcess()) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (minimum > maximum) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct rlimit rl;
    if (::getrlimit(RLIMIT_RSS, &rl) != 0) {
        failErrno(errno);
        return FALSE;
    }
    // Only the soft limit is changed. A maximum above a finite hard limit is refused here rather
    // than passed to setrlimit.
    if (rl.rlim_max != RLIM_INFINITY && maximum > rl.rlim_max) {
        setError(ERROR_WORKING_SET_QUOTA);
        return FALSE;
    }
    rl.rlim_cur = maximum;
    if (::setrlimit(RLIMIT_RSS, &rl) != 0) {
        failErrno(errno);
        return FALSE;
    }
    // The minimum is stored only after setrlimit succeeds, so a failed call leaves both values as
    // they were.
    gMinimum.store(minimum);
    return TRUE;
}

} // namespace win
