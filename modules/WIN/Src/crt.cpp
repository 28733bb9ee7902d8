// C run-time descriptors and streams on file handles: a descriptor owns
// its handle once handed out, and a stream on it closes the handle.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "iofile.h"
#include "zel/win/crt.h"

namespace win {
namespace detail {

namespace {
std::mutex gCrtMutex;

// The addresses of the live file handles: open addressing with linear
// probing in a table at most half full, so that the opening and closing of
// a handle cost a few instructions and no allocation of their own.
class PointerSet {
public:
    void insert(const void* p)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        size_t i = home(p);
        while (slots_[i] && slots_[i] != p)
            i = (i + 1) & mask();
        if (!slots_[i])
            ++count_;
        slots_[i] = p;
    }
    bool contains(const void* p) const
    {
        if (!p || slots_.empty())
            return false;
        for (size_t i = home(p); slots_[i]; i = (i + 1) & mask())
            if (slots_[i] == p)
                return true;
        return false;
    }
    void erase(const void* p)
    {
        if (!p || slots_.empty())
            return;
        size_t i = home(p);
        while (slots_[i] != p) {
            if (!slots_[i])
                return;
            i = (i + 1) & mask();
        }
        // Backward shift: every entry after the hole that may not sit
        // before its home moves into it, so no search stops short.
        for (size_t j = (i + 1) & mask(); slots_[j]; j = (j + 1) & mask()) {
            const size_t h = home(slots_[j]);
            if (((j - h) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
    }

private:
    size_t mask() const { return slots_.size() - 1; }
    size_t home(const void* p) const
    {
        const uint64_t k = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(k >> 32) & mask();
    }
    void grow()
    {
        std::vector<const void*> old(slots_.empty() ? 64 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        count_ = 0;
        for (const void* p : old)
            if (p)
                insert(p);
    }
    std::vector<const void*> slots_;
    size_t count_ = 0;
};

PointerSet& liveFiles()
{
    static auto* s = new PointerSet; // lives as long as the process
    return *s;
}

std::unordered_map<int, IoFile*>& crtTable()
{
    static auto* t = new std::unordered_map<int, IoFile*>; // lives as long as the process
    return *t;
}

IoFile* ownerOf(int fd)
{
    std::lock_guard<std::mutex> lock(gCrtMutex);
    auto it = crtTable().find(fd);
    return it == crtTable().end() ? nullptr : it->second;
}

// The stream's side: the descriptor and the handle that owns it.
struct Cookie {
    int fd;
    HANDLE handle;
};

ssize_t cookieRead(void* c, char* buf, size_t size)
{
    ssize_t n;
    do
        n = ::read(static_cast<Cookie*>(c)->fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t cookieWrite(void* c, const char* buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(static_cast<Cookie*>(c)->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int cookieSeek(void* c, off64_t* pos, int whence)
{
    off64_t r = ::lseek64(static_cast<Cookie*>(c)->fd, *pos, whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

int cookieClose(void* c)
{
    auto* k = static_cast<Cookie*>(c);
    BOOL ok = CloseHandle(k->handle);
    delete k;
    if (!ok) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

bool validMode(const char* mode)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
        return false;
    for (const char* p = mode + 1; *p; ++p)
        if (*p != 'b' && *p != '+' && *p != 't')
            return false;
    return true;
}
} // namespace

void trackFile(FileObject* f, bool live)
{
    std::lock_guard<std::mutex> lock(gCrtMutex);
    if (live)
        liveFiles().insert(f);
    else
        liveFiles().erase(f);
}

void crtForget(int fd)
{
    std::lock_guard<std::mutex> lock(gCrtMutex);
    crtTable().erase(fd);
}

} // namespace detail

using namespace detail;

int _open_osfhandle(intptr_t osfhandle, int flags)
{
    if (faultHit("_open_osfhandle")) {
        errno = EBADF;
        return -1;
    }
    // A socket is its own descriptor; handles are addresses far above.
    if (osfhandle >= 0 && osfhandle <= INT_MAX) {
        int fd = static_cast<int>(osfhandle);
        if (::fcntl(fd, F_GETFD) < 0) {
            errno = EBADF;
            return -1;
        }
        return fd;
    }
    {
        std::lock_guard<std::mutex> lock(gCrtMutex);
        if (!liveFiles().contains(reinterpret_cast<const void*>(osfhandle))) {
            errno = EBADF; // no handle of ours: never looked at
            return -1;
        }
    }
    auto* f = static_cast<IoFile*>(handleAs<FileObject>(reinterpret_cast<HANDLE>(osfhandle), Kind::File));
    if (!f || f->pathOnly || f->fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (flags & _O_APPEND) {
        int fl = ::fcntl(f->fd, F_GETFL);
        if (fl < 0 || ::fcntl(f->fd, F_SETFL, fl | O_APPEND) < 0)
            return -1;
    }
    // The descriptor's users move the file pointer without the handle: a
    // rewind through the handle must seek again.
    f->atZero = false;
    std::lock_guard<std::mutex> lock(gCrtMutex);
    crtTable()[f->fd] = f;
    f->crtOwned = true;
    return f->fd;
}

intptr_t _get_osfhandle(int fd)
{
    if (faultHit("_get_osfhandle")) {
        errno = EBADF;
        return -1;
    }
    if (IoFile* f = ownerOf(fd))
        return reinterpret_cast<intptr_t>(static_cast<HANDLE>(static_cast<Object*>(f)));
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        errno = EBADF;
        return -1;
    }
    return fd; // a socket's descriptor is its handle
}

int _setpipesize(int fd, uint32_t size)
{
    if (faultHit("_setpipesize")) {
        errno = EBADF;
        return -1;
    }
    if (size > static_cast<uint32_t>(INT_MAX)) {
        errno = EPERM;
        return -1;
    }
    // F_SETPIPE_SZ gives EBADF itself for a descriptor that is no pipe.
    return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}

FILE* _fdopen(int fd, const char* mode)
{
    if (faultHit("_fdopen")) {
        errno = EINVAL;
        return nullptr;
    }
    if (!validMode(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    IoFile* f = ownerOf(fd);
    if (!f)
        return ::fdopen(fd, mode);
    auto* k = new (std::nothrow) Cookie{fd, static_cast<HANDLE>(static_cast<Object*>(f))};
    if (!k) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t io{cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* s = ::fopencookie(k, mode, io);
    if (!s) {
        delete k;
        return nullptr;
    }
    return s;
}

int _close(int fd)
{
    if (IoFile* f = ownerOf(fd))
        return CloseHandle(static_cast<HANDLE>(static_cast<Object*>(f))) ? 0 : (errno = EBADF, -1);
    if (::close(fd) != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

} // namespace win
