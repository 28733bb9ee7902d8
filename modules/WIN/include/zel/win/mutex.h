/*
 * Named mutexes across threads and processes of one host, over lock files
 * and flock(2). Conventions as in win.h (last error, fault hook keyed by the
 * call's name). WaitForSingleObject on a mutex handle and CloseHandle of one
 * are declared with the thread calls (rawio.h) and in win.h.
 *
 * A mutex NAME is the lock file "zelmutex-" + NAME in the lock directory:
 * $ZEL_PLATFORM_LOCK_DIR when set and not empty, /run/lock otherwise. Each
 * byte of NAME other than an ASCII letter, a digit, '.', '_' or '-' is
 * written as '%' and two upper-case hex digits, so no name can leave the
 * directory and two names never share a file. Every handle opens its own
 * descriptor: two handles of one process exclude each other exactly as two
 * processes do. The kernel drops the lock of a process that ends, so a
 * holder that dies leaves the mutex free (a Windows mutex would then be
 * "abandoned"; here the next wait simply gets WAIT_OBJECT_0).
 */
#ifndef ZEL_WIN_MUTEX_H
#define ZEL_WIN_MUTEX_H

#include "zel/win/winobj.h"

namespace win {

/* A wait on a mutex whose last owner ended without releasing it. */
constexpr DWORD WAIT_ABANDONED = 0x80;
/* ReleaseMutex by a thread that does not own the mutex. */
constexpr DWORD ERROR_NOT_OWNER = 288;

/* Creates or opens the named mutex. The lock file is opened
 * O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC and, when this call created it, given
 * the mode 0644 (fchmod, whatever the umask). With initialOwner the lock is
 * tried at once (flock LOCK_EX|LOCK_NB):
 *   - taken: the calling thread owns the mutex, last error 0;
 *   - held by another handle or process: a handle that does not own the
 *     mutex, last error ERROR_ALREADY_EXISTS (183); wait on it to own it.
 * Without initialOwner: a handle that does not own the mutex, last error 0.
 * A lock file this user may not open for writing (another user's 0644
 * file): null with ERROR_ACCESS_DENIED (5); OpenMutexA still opens it.
 * A missing lock directory: null with ERROR_PATH_NOT_FOUND (3). A null or
 * empty name: null with ERROR_INVALID_PARAMETER (87); a name too long for
 * a file name: ERROR_FILENAME_EXCED_RANGE (206). Security attributes are
 * ignored. Close the handle with CloseHandle. */
ZEL_EXPORT HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, const char* name);

/* Opens an existing named mutex read-only (O_RDONLY|O_NOFOLLOW|O_CLOEXEC),
 * which is enough to wait on it and release it; the handle does not own
 * the mutex. The access mask (SYNCHRONIZE) and the inherit flag are not
 * looked at. No such mutex: null with ERROR_FILE_NOT_FOUND (2); other
 * failures as CreateMutexA's. */
ZEL_EXPORT HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, const char* name);

/* Releases one ownership of the mutex taken by the calling thread through
 * this handle (a wait, or CreateMutexA's initial ownership); the lock is
 * dropped when the last one is released. A thread that does not own it
 * through this handle: FALSE with ERROR_NOT_OWNER (288). A handle that is
 * no mutex: FALSE with ERROR_INVALID_HANDLE (6). */
ZEL_EXPORT BOOL ReleaseMutex(HANDLE mutex);

} // namespace win

#endif
