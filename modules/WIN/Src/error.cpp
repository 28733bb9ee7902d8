// Last error and NT status (thread-local), the errno table, fault injection.
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "zel/win/fault.h"
#include "zel/zel_faultspec.h"

namespace win {
namespace detail {

namespace {
// The last error and the NT status are per thread and are written together, so RtlGetLastNtStatus
// reflects the latest setError on that thread.
thread_local DWORD tLastError = 0;
thread_local uint32_t tLastStatus = 0;

struct ErrStatus {
    DWORD error;
    uint32_t status;
};
// Both directions scan in order, so duplicates matter. ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS
// share one status, and mapping that status back gives ERROR_FILE_EXISTS because it comes first.
constexpr ErrStatus kStatusTable[] = {
    {ERROR_SUCCESS, STATUS_SUCCESS},
    {ERROR_FILE_NOT_FOUND, STATUS_OBJECT_NAME_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND},
    {ERROR_ACCESS_DENIED, STATUS_ACCESS_DENIED},
    {ERROR_NOT_ENOUGH_MEMORY, STATUS_NO_MEMORY},
    {ERROR_NOT_SAME_DEVICE, STATUS_NOT_SAME_DEVICE},
    {ERROR_NO_MORE_FILES, STATUS_NO_MORE_FILES},
    {ERROR_WRITE_PROTECT, STATUS_MEDIA_WRITE_PROTECTED},
    {ERROR_SHARING_VIOLATION, STATUS_SHARING_VIOLATION},
    {ERROR_LOCK_VIOLATION, STATUS_FILE_LOCK_CONFLICT},
    {ERROR_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
    {ERROR_FILE_EXISTS, STATUS_OBJECT_NAME_COLLISION},
    {ERROR_ALREADY_EXISTS, STATUS_OBJECT_NAME_COLLISION},
    {ERROR_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
    {ERROR_BROKEN_PIPE, STATUS_PIPE_BROKEN},
    {ERROR_DISK_FULL, STATUS_DISK_FULL},
    {ERROR_INSUFFICIENT_BUFFER, STATUS_BUFFER_TOO_SMALL},
    {ERROR_INVALID_NAME, STATUS_OBJECT_NAME_INVALID},
    {ERROR_DIR_NOT_EMPTY, STATUS_DIRECTORY_NOT_EMPTY},
    {ERROR_FILENAME_EXCED_RANGE, STATUS_NAME_TOO_LONG},
    {ERROR_DIRECTORY, STATUS_NOT_A_DIRECTORY},
    {ERROR_IO_DEVICE, STATUS_IO_DEVICE_ERROR},
    {ERROR_NOT_ALL_ASSIGNED, STATUS_NOT_ALL_ASSIGNED},
    {ERROR_CANT_RESOLVE_FILENAME, STATUS_REPARSE_POINT_NOT_RESOLVED},
};
} // namespace

// An error missing from the table, such as ERROR_INVALID_HANDLE, yields STATUS_UNSUCCESSFUL.
uint32_t statusFromError(DWORD error)
{
    for (const auto& e : kStatusTable)
        if (e.error == error)
            return e.status;
    return STATUS_UNSUCCESSFUL;
}

void setError(DWORD error, uint32_t status)
{
    tLastError = error;
    tLastStatus = status;
}

// The status comes from the table, so SetLastError(ERROR_ACCESS_DENIED) also records
// STATUS_ACCESS_DENIED.
void setError(DWORD error) { setError(error, statusFromError(error)); }

namespace {
// True when the parent directory of the path is missing (ENOENT then means
// "path not found" rather than "file not found").
bool parentMissing(const NativePath* p)
{
    if (!p)
        return false;
    const std::string& s = p->rel();
    size_t slash = s.find_last_of('/');
    std::string parent;
    if (slash == std::string::npos)
        return false; // the parent is dirfd or the current directory
    // "a/b/c" checks "a/b" relative to dirfd, and "/x" checks "/". A parent that exists but is not
    // a directory also counts as missing.
    parent = slash == 0 ? "/" : s.substr(0, slash);
    struct stat st;
    return ::fstatat(p->dirfd, parent.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode);
}
} // namespace

// Only ENOENT looks at the path, and only EEXIST looks at op. ENOENT for "x/y" gives
// ERROR_PATH_NOT_FOUND when x is absent and ERROR_FILE_NOT_FOUND when only y is. Unlisted values
// become ERROR_INVALID_FUNCTION.
DWORD errorFromErrno(int err, Op op, const NativePath* path)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return parentMissing(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return op == Op::CreateFile ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT:
    case E2BIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    case ENODATA: return ERROR_FILE_NOT_FOUND;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_IO_DEVICE;
    case ENXIO: return ERROR_PIPE_BUSY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EISDIR: return ERROR_ACCESS_DENIED; // Windows: opening a directory as a file
    default: return ERROR_INVALID_FUNCTION;
    }
}

// errno is not set here, but parentMissing's fstatat can change it, which is why callers save
// errno before calling.
DWORD failErrno(int err, Op op, const NativePath* path)
{
    DWORD e = errorFromErrno(err, op, path);
    setError(e);
    return e;
}

// ---- fault injection --------------------------------------------------------

std::atomic<bool> gFaultsArmed{false};

namespace {
// skip counts matching calls let through first, and times counts failures left. A negative times
// is never decremented, so such a fault stays until ClearFaults.
struct Fault {
    std::string call;
    DWORD error;
    uint32_t skip;
    int32_t times;
    std::string path; // the Linux path of the one object it is for, or empty
};
std::mutex gFaultMutex;
std::vector<Fault>& faults()
{
    static std::vector<Fault> v;
    return v;
}

// The first fault armed for the call (for that object when `native` is
// given, for any call of the name when it is null) counts the call.
bool hit(const char* call, const std::string* native)
{
    std::lock_guard<std::mutex> lock(gFaultMutex);
    for (auto it = faults().begin(); it != faults().end(); ++it) {
        // An unscoped fault (empty path) matches only checks without a path, and a scoped one
        // matches only checks for the same full Linux path.
        if (it->call != call || it->path.empty() != (native == nullptr) || (native && it->path != *native))
            continue;
        // With skip 2 and times 1, two calls pass, the third fails, and the fault is then removed.
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        // The error is read before erase, which invalidates the iterator.
        DWORD e = it->error;
        if (it->times > 0 && --it->times == 0)
            faults().erase(it);
        // The armed flag is cleared, under gFaultMutex, once the list is empty.
        if (faults().empty())
            gFaultsArmed.store(false, std::memory_order_relaxed);
        setError(e);
        return true;
    }
    return false;
}
} // namespace

bool faultHitSlow(const char* call) { return hit(call, nullptr); }

// Matches against path.full, the Linux path given to InjectFaultOn.
bool faultHitSlow(const char* call, const NativePath& path) { return hit(call, &path.full); }

namespace {
// ZEL_WIN_FAULTS="Name=err[@skip[xtimes]],..." (zel/zel_faultspec.h).
struct FaultEnvLoader {
    // Runs during static initialisation. gFaultMutex and gFaultsArmed are defined earlier in this
    // file, and faults() builds its vector on first use, so everything it touches exists.
    FaultEnvLoader()
    {
        for (const zel::FaultSpec& f : zel::parseFaultSpecs(std::getenv("ZEL_WIN_FAULTS")))
            InjectFault(f.name.c_str(), static_cast<DWORD>(f.code), f.skip, f.times);
    }
};
const FaultEnvLoader gFaultEnvLoader;
} // namespace

} // namespace detail

// The fault is appended, and hit takes the first match, so earlier faults for the same call are
// used up first. A times of 0 would never fire and is ignored.
void InjectFault(const char* call, DWORD error, uint32_t skip, int32_t times)
{
    if (!call || times == 0)
        return;
    std::lock_guard<std::mutex> lock(detail::gFaultMutex);
    detail::faults().push_back({call, error, skip, times, std::string()});
    detail::gFaultsArmed.store(true, std::memory_order_relaxed);
}

void InjectFaultOn(const char* call, const char* linuxPath, DWORD error, uint32_t skip, int32_t times)
{
    // An empty path is refused because an empty path marks an unscoped fault.
    if (!call || !linuxPath || !*linuxPath || times == 0)
        return;
    std::lock_guard<std::mutex> lock(detail::gFaultMutex);
    detail::faults().push_back({call, error, skip, times, linuxPath});
    detail::gFaultsArmed.store(true, std::memory_order_relaxed);
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(detail::gFaultMutex);
    detail::faults().clear();
    detail::gFaultsArmed.store(false, std::memory_order_relaxed);
}

DWORD GetLastError() { return detail::tLastError; }

void SetLastError(DWORD error) { detail::setError(error); }

NTSTATUS RtlGetLastNtStatus() { return static_cast<NTSTATUS>(detail::tLastStatus); }

ULONG RtlNtStatusToDosError(NTSTATUS status)
{
    // Status 0 maps to success without a scan.
    if (status == 0)
        return ERROR_SUCCESS;
    // The table maps several errors to one status; the first is the answer.
    for (const auto& e : detail::kStatusTable)
        if (static_cast<NTSTATUS>(e.status) == status)
            return e.error;
    return 317; // ERROR_MR_MID_NOT_FOUND
}

namespace {
std::atomic<UINT> gErrorMode{0};
}

// Only records the mode and returns the previous value, starting from 0.
UINT SetErrorMode(UINT mode) { return gErrorMode.exchange(mode); }

} // namespace win
