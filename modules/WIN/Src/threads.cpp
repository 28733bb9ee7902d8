// Anonymous pipes, writes on pipes that keep SIGPIPE away from the process,
// and threads over pthreads.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <new>

#include "internal_obj.h"
#include "iofile.h"
#include "zel/win/rawio.h"

namespace win {
namespace detail {

namespace {

// A set holding only SIGPIPE, used to block it around pipe writes and around thread creation.
sigset_t pipeSignal()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
}

} // namespace

// SIGPIPE is blocked for the write; when the write raised one (EPIPE and
// none was pending before), it is taken back before the mask is restored,
// so the process's disposition never sees it.
bool pipeWrite(IoFile* f, const void* buffer, DWORD toWrite, DWORD* written)
{
    const sigset_t sp = pipeSignal();
    sigset_t old, pending;
    pthread_sigmask(SIG_BLOCK, &sp, &old);
    sigemptyset(&pending);
    sigpending(&pending);
    // Recording a SIGPIPE that was already pending keeps the later sigtimedwait from consuming a
    // signal this write did not raise.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const auto* p = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    int err = 0;
    // Partial writes continue from where they stopped and EINTR retries; any other error stops the
    // loop with the bytes written so far.
    while (done < toWrite) {
        ssize_t n = ::write(f->fd, p + done, toWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (err == EPIPE && !wasPending) {
        struct timespec zero {0, 0};
        // The zero timeout takes the pending SIGPIPE without blocking; the call is repeated only
        // when it was interrupted.
        while (sigtimedwait(&sp, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The count of bytes written is reported even when the write failed partway.
    if (written)
        *written = done;
    if (err) {
        failErrno(err);
        return false;
    }
    return true;
}

namespace {

// Shared by the thread handle and the running thread. The release store to done publishes exitCode
// to the acquire load in GetExitCodeThread.
struct ThreadState {
    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
    std::atomic<bool> done{false};
    DWORD exitCode = 0;
};

struct ThreadObject : Object {
    pthread_t tid{};
    bool joined = false;
    // Shared ownership keeps the state alive after either the handle or the thread finishes first.
    std::shared_ptr<ThreadState> state;
    ThreadObject() : Object(Kind::Thread) {}
    // An unjoined thread is detached so its resources are released when it ends. Failure paths set
    // joined first because tid was never assigned there.
    ~ThreadObject() override
    {
        if (!joined)
            pthread_detach(tid);
    }
};

// Thread ids come from this counter starting at 1000 and are unrelated to the pthread id.
std::atomic<DWORD> gNextThreadId{1000};

void* trampoline(void* arg)
{
    // The thread owns one reference for its whole life.
    std::unique_ptr<std::shared_ptr<ThreadState>> ref(static_cast<std::shared_ptr<ThreadState>*>(arg));
    ThreadState& s = **ref;
    // exitCode is written before done is set, so a reader that sees done also sees the code.
    s.exitCode = s.start(s.parameter);
    s.done.store(true, std::memory_order_release);
    return nullptr;
}

} // namespace

void deleteThreadObject(Object* o) { delete static_cast<ThreadObject*>(o); }

} // namespace detail

using namespace detail;

// The security attributes are ignored. Both ends are close-on-exec, and a size of 0 asks for
// 131072 bytes.
BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, SECURITY_ATTRIBUTES*, DWORD size)
{
    if (!readPipe || !writePipe) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (faultHit("CreatePipe"))
        return FALSE;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failErrno(errno);
        return FALSE;
    }
    // A size the system refuses leaves its default: the pipe still works.
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size ? size : 131072));
    auto* r = new (std::nothrow) IoFile;
    auto* w = new (std::nothrow) IoFile;
    // If either allocation fails, both objects are freed and both descriptors closed, so nothing
    // leaks.
    if (!r || !w) {
        delete r;
        delete w;
        ::close(fds[0]);
        ::close(fds[1]);
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    r->fd = fds[0];
    r->canRead = true;
    r->pipe = true;
    w->fd = fds[1];
    w->canWrite = true;
    w->pipe = true;
    *readPipe = r;
    *writePipe = w;
    return TRUE;
}

// Pipes and path-only files succeed without syncing. An fsync failing with EINVAL, which it
// returns for files that cannot be synced, also counts as success.
BOOL FlushFileBuffers(HANDLE file)
{
    auto* f = static_cast<IoFile*>(handleAs<FileObject>(file, Kind::File));
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("FlushFileBuffers"))
        return FALSE;
    if (f->pipe || f->pathOnly)
        return TRUE;
    if (::fsync(f->fd) != 0 && errno != EINVAL) {
        failErrno(errno);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD,
                    DWORD* threadId)
{
    if (!start) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (faultHit("CreateThread"))
        return nullptr;
    auto* t = new (std::nothrow) ThreadObject;
    // This heap copy of the state pointer is handed to the new thread, which frees it in
    // trampoline; it is freed here only when creation fails.
    auto* ref = new (std::nothrow) std::shared_ptr<ThreadState>;
    if (!t || !ref) {
        delete t;
        delete ref;
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        t->state = std::make_shared<ThreadState>();
    } catch (const std::bad_alloc&) {
        t->joined = true;
        delete t;
        delete ref;
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->state->start = start;
    t->state->parameter = parameter;
    *ref = t->state;
    // The new thread inherits the mask: it starts with SIGPIPE blocked.
    const sigset_t sp = pipeSignal();
    sigset_t old;
    // SIGPIPE is blocked only across pthread_create, so the caller's own mask is restored
    // unchanged.
    pthread_sigmask(SIG_BLOCK, &sp, &old);
    int e = pthread_create(&t->tid, nullptr, trampoline, ref);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (e != 0) {
        t->joined = true; // nothing to detach
        delete t;
        delete ref;
        // EAGAIN, meaning no resources for a thread, is reported as ENOMEM.
        failErrno(e == EAGAIN ? ENOMEM : e);
        return nullptr;
    }
    if (threadId)
        *threadId = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
    return t;
}

// Mutex handles go to waitMutex. For threads, INFINITE joins, 0 tries a join without blocking, and
// any other value joins against an absolute CLOCK_REALTIME deadline.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (auto* m = handleAs<Object>(handle, Kind::Mutex))
        return waitMutex(m, milliseconds);
    auto* t = handleAs<ThreadObject>(handle, Kind::Thread);
    if (!t) {
        setError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (faultHit("WaitForSingleObject"))
        return WAIT_FAILED;
    // A pthread can be joined only once, so later waits on a joined thread succeed at once.
    if (t->joined)
        return WAIT_OBJECT_0;
    int e;
    if (milliseconds == INFINITE) {
        e = pthread_join(t->tid, nullptr);
    } else if (milliseconds == 0) {
        e = pthread_tryjoin_np(t->tid, nullptr);
    } else {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        // For 2500 ms this adds 2 s and 500,000,000 ns. If tv_nsec was 700,000,000, the sum of
        // 1,200,000,000 carries into 200,000,000 ns and one more second.
        until.tv_sec += milliseconds / 1000;
        until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        e = pthread_timedjoin_np(t->tid, nullptr, &until);
    }
    // EBUSY comes from the non-blocking join and ETIMEDOUT from the timed one; both mean the
    // thread is still running.
    if (e == EBUSY || e == ETIMEDOUT)
        return WAIT_TIMEOUT;
    if (e != 0) {
        failErrno(e);
        return WAIT_FAILED;
    }
    t->joined = true;
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    // A bad handle reports ERROR_INVALID_HANDLE; a valid handle with a null exitCode reports
    // ERROR_INVALID_PARAMETER.
    auto* t = handleAs<ThreadObject>(thread, Kind::Thread);
    if (!t || !exitCode) {
        setError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("GetExitCodeThread"))
        return FALSE;
    *exitCode = t->state->done.load(std::memory_order_acquire) ? t->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

} // namespace win
