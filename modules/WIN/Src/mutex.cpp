// Named mutexes over lock files and flock(2) (zel/win/mutex.h). A handle
// is a MutexObject holding its own descriptor of the lock file; which
// thread owns it through that handle, and how many times, is kept beside
// the descriptor, because flock itself knows descriptions, not threads.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "internal.h"
#include "object.h"
#include "zel/win/mutex.h"
#include "zel/win/rawio.h"

namespace win {
namespace detail {

namespace {

struct MutexObject : Object {
    int fd = -1;
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t count = 0;   // ownerships held by `owner`
    bool locking = false; // a thread of this handle is inside flock(LOCK_EX)
    MutexObject() : Object(Kind::Mutex) {}
    ~MutexObject() override
    {
        if (fd >= 0)
            ::close(fd); // drops the lock with the description
    }
};

const char kDefaultLockDir[] = "/run/lock";
const char kPrefix[] = "zelmutex-";

bool plainByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The lock file of a name; false with the last error set when the name
// cannot be one.
bool lockPath(const char* name, std::string& path)
{
    if (name == nullptr || *name == '\0') {
        setError(ERROR_INVALID_PARAMETER);
        return false;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string file = kPrefix;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (plainByte(*p)) {
            file += static_cast<char>(*p);
        } else {
            file += '%';
            file += kHex[*p >> 4];
            file += kHex[*p & 15];
        }
    }
    if (file.size() > NAME_MAX) {
        setError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const char* dir = std::getenv("ZEL_PLATFORM_LOCK_DIR");
    path = (dir && *dir) ? dir : kDefaultLockDir;
    if (path.back() != '/')
        path += '/';
    path += file;
    return true;
}

int flockRetry(int fd, int operation)
{
    int r;
    do
        r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

DWORD waitMutex(Object* o, DWORD milliseconds)
{
    auto* mx = static_cast<MutexObject*>(o);
    if (faultHit("WaitForSingleObject"))
        return WAIT_FAILED;
    // Only the endless wait is offered on a mutex (flock has no time-out).
    if (milliseconds != INFINITE) {
        setError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mx->m);
    if (mx->count > 0 && mx->owner == self) {
        ++mx->count; // a Windows mutex is recursive for its owner
        return WAIT_OBJECT_0;
    }
    // Another thread of this handle owns it or is taking it: the
    // description is shared, so exclusion between them is ours.
    mx->cv.wait(lock, [&] { return mx->count == 0 && !mx->locking; });
    mx->locking = true;
    lock.unlock();
    const int r = flockRetry(mx->fd, LOCK_EX);
    const int err = errno;
    lock.lock();
    mx->locking = false;
    if (r != 0) {
        mx->cv.notify_all();
        failErrno(err);
        return WAIT_FAILED;
    }
    mx->owner = self;
    mx->count = 1;
    return WAIT_OBJECT_0;
}

void deleteMutexObject(Object* o) { delete static_cast<MutexObject*>(o); }

} // namespace detail

using namespace detail;

namespace {

HANDLE openMutex(const char* name, bool create, BOOL initialOwner)
{
    std::string path;
    if (!lockPath(name, path))
        return nullptr;
    auto* mx = new (std::nothrow) MutexObject;
    if (!mx) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bool created = false;
    if (create) {
        mx->fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (mx->fd < 0 && errno == ENOENT) {
            mx->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            created = mx->fd >= 0;
            if (mx->fd < 0 && errno == EEXIST) // made by another in between
                mx->fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
    } else {
        mx->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (mx->fd < 0) {
        const int err = errno;
        delete mx;
        // ENOENT of the file itself only when opening; a missing
        // directory is a missing path either way.
        if (err == ENOENT) {
            struct stat st;
            const std::string dir = path.substr(0, path.rfind('/'));
            setError((!create && ::stat(dir.c_str(), &st) == 0) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        } else if (err == EACCES || err == EPERM || err == ELOOP) {
            setError(ERROR_ACCESS_DENIED);
        } else {
            failErrno(err);
        }
        return nullptr;
    }
    if (created)
        ::fchmod(mx->fd, 0644);
    if (create && initialOwner) {
        if (flockRetry(mx->fd, LOCK_EX | LOCK_NB) == 0) {
            mx->owner = std::this_thread::get_id();
            mx->count = 1;
        } else if (errno == EWOULDBLOCK) {
            setError(ERROR_ALREADY_EXISTS);
            return mx;
        } else {
            const int err = errno;
            delete mx;
            failErrno(err);
            return nullptr;
        }
    }
    setError(ERROR_SUCCESS);
    return mx;
}

} // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, const char* name)
{
    if (faultHit("CreateMutexA"))
        return nullptr;
    return openMutex(name, true, initialOwner);
}

HANDLE OpenMutexA(DWORD, BOOL, const char* name)
{
    if (faultHit("OpenMutexA"))
        return nullptr;
    return openMutex(name, false, FALSE);
}

BOOL ReleaseMutex(HANDLE handle)
{
    auto* mx = handleAs<MutexObject>(handle, Kind::Mutex);
    if (!mx) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("ReleaseMutex"))
        return FALSE;
    std::lock_guard<std::mutex> lock(mx->m);
    if (mx->count == 0 || mx->owner != std::this_thread::get_id()) {
        setError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mx->count == 0) {
        flockRetry(mx->fd, LOCK_UN);
        mx->owner = std::thread::id();
        mx->cv.notify_all();
    }
    return TRUE;
}

} // namespace win
