// Named pipes as Unix-domain stream sockets in the pipe directory.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <new>
#include <string>

#include "internal.h"
#include "iofile.h"
#include "zel/win/namedpipe.h"

namespace win {
namespace detail {

// listenFd accepts clients and path is where the socket is bound. dev and ino identify that socket
// file, so closePipeServer removes only the one this server made.
struct PipeServerState {
    int listenFd = -1;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

namespace {

// Returns null unless the handle is a file object that CreateNamedPipeW gave a pipeServer.
IoFile* pipeServerOf(HANDLE h)
{
    auto* f = static_cast<IoFile*>(handleAs<FileObject>(h, Kind::File));
    return f && f->pipeServer ? f : nullptr;
}

// The pipe directory: made 0700 when missing, refused when another user
// owns it or others may write it.
bool pipeDirSafe(const std::string& dir)
{
    // lstat does not follow a link, so a symlink at the directory's path fails the S_ISDIR test
    // below. If mkdir fails with EEXIST, the directory appeared in between and is checked like any
    // other.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
            failErrno(errno);
            return false;
        }
        if (::lstat(dir.c_str(), &st) != 0) {
            failErrno(errno);
            return false;
        }
    }
    // Mask 022 covers the group and other write bits.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
        setError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& a)
{
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminator. With Linux's 108-byte sun_path, at most 107
    // characters fit.
    if (path.size() >= sizeof a.sun_path)
        return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a live socket listens at the path. The kernel's table of Unix
// sockets is read instead of connecting: a probe connection would be taken
// for the one client by the server that listens there.
bool liveListener(const std::string& path)
{
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream f(line);
        std::string num, ref, proto, flags, type, st, inode;
        if (!(f >> num >> ref >> proto >> flags >> type >> st >> inode))
            continue;
        std::string rest;
        std::getline(f, rest);
        // The path column must equal the whole path from its first non-space character, so a
        // longer path sharing this prefix does not match.
        size_t b = rest.find_first_not_of(' ');
        if (b == std::string::npos || rest.compare(b, std::string::npos, path) != 0)
            continue;
        if (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) // accepting connections
            return true;
    }
    return false;
}

// Accepts the client; blocks when `wait`, else only takes one that waits.
bool acceptClient(IoFile* f, bool wait)
{
    PipeServerState* s = f->pipeServer;
    // Polls with a zero timeout, so it returns false at once, with no error set, when no client is
    // queued.
    if (!wait) {
        struct pollfd p{s->listenFd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
    }
    int c;
    do
        c = ::accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (c < 0 && errno == EINTR);
    if (c < 0) {
        failErrno(errno);
        return false;
    }
    // The accepted connection becomes the handle's data descriptor; fd >= 0 then marks the pipe
    // connected. listenFd stays open for later clients.
    f->fd = c;
    return true;
}

} // namespace

// When no client is connected yet, blocks until one arrives.
bool pipeServerReady(IoFile* f)
{
    return f->fd >= 0 || acceptClient(f, true);
}

void closePipeServer(IoFile* f)
{
    PipeServerState* s = f->pipeServer;
    if (!s)
        return;
    struct stat st;
    // Unlinks only while the path still names the inode bound at creation, so a socket another
    // server put there later is left in place.
    if (::lstat(s->path.c_str(), &st) == 0 && st.st_dev == s->dev && st.st_ino == s->ino)
        ::unlink(s->path.c_str()); // still the socket this pipe bound
    if (s->listenFd >= 0)
        ::close(s->listenFd);
    delete s;
    f->pipeServer = nullptr;
}

} // namespace detail

using namespace detail;

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, SECURITY_ATTRIBUTES*)
{
    if (faultHit("CreateNamedPipeW"))
        return INVALID_HANDLE_VALUE;
    // Requires the "\\.\" prefix and at least 10 units in all; "\\.\pipe\x" is exactly 10.
    if (!name || u16len(name) < 10 || name[0] != u'\\' || name[1] != u'\\' || name[2] != u'.' ||
        name[3] != u'\\') {
        setError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    DWORD e = MapPath(std::u16string_view(name, u16len(name)), path);
    if (e != ERROR_SUCCESS) {
        setError(e == ERROR_NOT_SUPPORTED ? ERROR_INVALID_NAME : e);
        return INVALID_HANDLE_VALUE;
    }
    // The socket's directory must be private to this user; see pipeDirSafe.
    std::string dir = path.substr(0, path.rfind('/'));
    if (!pipeDirSafe(dir))
        return INVALID_HANDLE_VALUE;
    sockaddr_un a;
    if (!fillAddress(path, a)) {
        setError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // A non-socket file, or a socket some server still listens on, makes the pipe busy. A dead
        // socket file is removed and its name reused.
        if (!S_ISSOCK(st.st_mode) || liveListener(path)) {
            setError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
        ::unlink(path.c_str()); // left behind: nobody serves it
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // The directory admits its owner alone, so nobody else can reach the
    // socket between the bind and the chmod.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        ::close(fd);
        // EADDRINUSE here means another server bound the name after the checks above.
        setError(err == EADDRINUSE ? ERROR_PIPE_BUSY : errorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    // The backlog is 1. The final lstat records the device and inode of the socket file just
    // bound, for closePipeServer.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 1) != 0 || ::lstat(path.c_str(), &st) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        ::close(fd);
        failErrno(err);
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new (std::nothrow) IoFile;
    auto* s = new (std::nothrow) PipeServerState;
    // Undoes the bind and socket, so a failed allocation leaves no socket file behind.
    if (!f || !s) {
        delete f;
        delete s;
        ::unlink(path.c_str());
        ::close(fd);
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    s->listenFd = fd;
    s->path = path;
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    f->pipeServer = s;
    f->pipe = true;
    f->canRead = f->canWrite = true;
    f->atZero = false;
    f->nativePath = path;
    // f->fd stays -1 until ConnectNamedPipe or pipeServerReady accepts a client.
    return static_cast<HANDLE>(static_cast<Object*>(f));
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped)
{
    IoFile* f = pipeServerOf(pipe);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("ConnectNamedPipe"))
        return FALSE;
    if (f->fd >= 0) {
        setError(ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    // Without OVERLAPPED, blocks until a client connects.
    if (!overlapped)
        return acceptClient(f, true) ? TRUE : FALSE;
    // With OVERLAPPED, only a client already queued is taken, reported as FALSE with
    // ERROR_PIPE_CONNECTED. Otherwise ERROR_IO_PENDING is set and fd stays -1, so pipeServerReady
    // accepts later.
    if (acceptClient(f, false)) {
        setError(ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    setError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe)
{
    IoFile* f = pipeServerOf(pipe);
    if (!f) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (faultHit("DisconnectNamedPipe"))
        return FALSE;
    // Closes only the client connection. The listening socket and its path stay, so the next
    // ConnectNamedPipe can accept another client.
    if (f->fd >= 0) {
        ::close(f->fd);
        f->fd = -1;
    }
    return TRUE;
}

} // namespace win
