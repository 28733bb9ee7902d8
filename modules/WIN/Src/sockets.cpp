// The Windows sockets library over Linux sockets: Winsock's numbers,
// options, flags and select set.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {
// The system's values of the names winsock.h gives Winsock's meaning.
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSoKeepAlive = SO_KEEPALIVE;
constexpr int kSoReuseAddr = SO_REUSEADDR;
constexpr int kSoSndBuf = SO_SNDBUF;
constexpr int kSoRcvBuf = SO_RCVBUF;
constexpr int kSoSndTimeo = SO_SNDTIMEO;
constexpr int kSoRcvTimeo = SO_RCVTIMEO;
constexpr int kTcpNoDelay = TCP_NODELAY;
constexpr int kMsgOob = MSG_OOB;
constexpr int kMsgPeek = MSG_PEEK;
constexpr int kMsgDontRoute = MSG_DONTROUTE;
constexpr int kMsgWaitAll = MSG_WAITALL;
} // namespace

#include "internal.h"
#include "zel/win/winsock.h"

namespace win {
namespace detail {
namespace {

// ECONNRESET and EPIPE both become connection reset, and EAGAIN becomes would-block. Any errno not
// listed falls through to the Windows error from errorFromErrno.
int wsaFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return static_cast<int>(errorFromErrno(err));
    }
}

// A number of the layer's own (not an errno): last error set, errno cleared
// so that WSAGetLastError gives it.
int failOwn(int wsa)
{
    setError(static_cast<DWORD>(wsa));
    // WSAGetLastError reads errno first, so a leftover errno would hide this code.
    errno = 0;
    return SOCKET_ERROR;
}

// A system error; EBADF from a socket call means the value is no socket.
int failSys(int err)
{
    if (err == EBADF)
        err = ENOTSOCK;
    // errno keeps the error, so that WSAGetLastError maps it again to the same WSA number.
    errno = err;
    setError(static_cast<DWORD>(wsaFromErrno(err)));
    return SOCKET_ERROR;
}

// On an injected fault, the fault's error stays as the last error, and errno is cleared so that
// WSAGetLastError returns it.
bool sockFault(const char* call)
{
    if (!faultHit(call))
        return false;
    errno = 0;
    return true;
}

// The descriptor of a SOCKET, or -1 for a value no descriptor can have.
int fdOf(SOCKET s) { return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s); }

bool isBlocking(int fd)
{
    // A failed F_GETFL, as on a closed descriptor, counts as non-blocking.
    int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && !(fl & O_NONBLOCK);
}

// A would-block error of a blocking socket means its time-out ran out.
int failIo(int fd, int err)
{
    // A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO runs out therefore reports a time-out,
    // while a non-blocking socket keeps would-block.
    if ((err == EAGAIN || err == EWOULDBLOCK) && isBlocking(fd))
        err = ETIMEDOUT;
    return failSys(err);
}

} // namespace
} // namespace detail

using namespace detail;

// ---- start-up and errors ----------------------------------------------------

namespace {
// The version last accepted by WSAStartup. Relaxed ordering is enough because no other data is
// published through it.
std::atomic<WORD> gWsaVersion{0};
}

// Accepts only 0x0202 as the requested version. Its errors are returned directly as well as set as
// the last error. Each successful call fills data afresh.
int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (sockFault("WSAStartup"))
        return static_cast<int>(GetLastError());
    if (versionRequested != 0x0202) {
        failOwn(WSAVERNOTSUPPORTED);
        return WSAVERNOTSUPPORTED;
    }
    if (!data) {
        failOwn(WSAEFAULT);
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof(*data));
    data->wVersion = 0x0202;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    gWsaVersion.store(versionRequested, std::memory_order_relaxed);
    return 0;
}

int WSAGetLastError()
{
    // A non-zero errno wins and is mapped. This is why every failure path in this file either sets
    // errno to its error or clears it.
    int e = errno;
    return e ? wsaFromErrno(e) : static_cast<int>(GetLastError());
}

void WSASetLastError(int error)
{
    setError(static_cast<DWORD>(error));
    errno = 0;
}

// ---- sockets ----------------------------------------------------------------

SOCKET socket(int af, int type, int protocol)
{
    if (sockFault("socket"))
        return INVALID_SOCKET;
    // The SOCKET value is the descriptor number itself, and fdOf turns it back into one.
    int fd = ::socket(af, type, protocol);
    if (fd < 0) {
        failSys(errno);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s)
{
    if (sockFault("closesocket"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    // EINTR from close is not a failure. On Linux the descriptor is already released by then, so a
    // retry could close an unrelated descriptor.
    if (::close(fd) != 0 && errno != EINTR)
        return failSys(errno);
    return 0;
}

int bind(SOCKET s, const sockaddr* name, int nameLen)
{
    if (sockFault("bind"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    // A negative length is refused before the cast to socklen_t, which would turn it into a huge
    // unsigned value.
    if (!name || nameLen < 0)
        return failOwn(WSAEFAULT);
    if (::bind(fd, name, static_cast<socklen_t>(nameLen)) != 0)
        return failSys(errno);
    return 0;
}

int listen(SOCKET s, int backlog)
{
    if (sockFault("listen"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (::listen(fd, backlog) != 0)
        return failSys(errno);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrLen)
{
    if (sockFault("accept"))
        return INVALID_SOCKET;
    int fd = fdOf(s);
    if (fd < 0) {
        failOwn(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    if (addr && (!addrLen || *addrLen < 0)) {
        failOwn(WSAEFAULT);
        return INVALID_SOCKET;
    }
    // The caller's length goes in and the kernel's length comes back; it can exceed the buffer
    // when the address was truncated. It is clamped to INT_MAX only so that it fits the int.
    socklen_t len = addr ? static_cast<socklen_t>(*addrLen) : 0;
    // EINTR is retried, so a signal does not fail the accept.
    int c;
    do
        c = ::accept(fd, addr, addr ? &len : nullptr);
    while (c < 0 && errno == EINTR);
    if (c < 0) {
        // failIo turns a blocking socket's EAGAIN, caused by its receive time-out running out,
        // into a time-out.
        failIo(fd, errno);
        return INVALID_SOCKET;
    }
    if (addr)
        *addrLen = static_cast<int>(std::min<socklen_t>(len, static_cast<socklen_t>(INT_MAX)));
    return static_cast<SOCKET>(c);
}

int connect(SOCKET s, const sockaddr* name, int nameLen)
{
    if (sockFault("connect"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (!name || nameLen < 0)
        return failOwn(WSAEFAULT);
    if (::connect(fd, name, static_cast<socklen_t>(nameLen)) == 0)
        return 0;
    int err = errno;
    // EINVAL from the kernel is reported as WSAEFAULT.
    if (err == EINVAL)
        return failSys(EFAULT);
    if (err == EINTR) {
        // Linux goes on connecting in the background; Winsock's call waits.
        struct pollfd p = {fd, POLLOUT, 0};
        // Waits without a limit for the connection attempt to end, then reads SO_ERROR for the
        // outcome, where zero means connected.
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        int soErr = 0;
        socklen_t l = sizeof(soErr);
        if (::getsockopt(fd, kSolSocket, SO_ERROR, &soErr, &l) != 0)
            return failSys(errno);
        return soErr ? failSys(soErr) : 0;
    }
    if (err == EINPROGRESS && isBlocking(fd))
        err = ETIMEDOUT; // the blocking socket's send time-out ran out
    return failSys(err);
}

int shutdown(SOCKET s, int how)
{
    if (sockFault("shutdown"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH)
        return failOwn(WSAEINVAL);
    // Example: SD_SEND maps to SHUT_WR. Values outside the three were refused just above.
    int lx = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd, lx) != 0)
        return failSys(errno);
    return 0;
}

namespace {
// The shared body of getsockname and getpeername. It checks the socket and buffer, passes the
// caller's length in, and writes back the kernel's length clamped to int.
template <class F> int nameCall(const char* call, SOCKET s, sockaddr* name, int* nameLen, F f)
{
    if (sockFault(call))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (!name || !nameLen || *nameLen < 0)
        return failOwn(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*nameLen);
    if (f(fd, name, &len) != 0)
        return failSys(errno);
    *nameLen = static_cast<int>(std::min<socklen_t>(len, static_cast<socklen_t>(INT_MAX)));
    return 0;
}
} // namespace

int getsockname(SOCKET s, sockaddr* name, int* nameLen)
{
    return nameCall("getsockname", s, name, nameLen, ::getsockname);
}

int getpeername(SOCKET s, sockaddr* name, int* nameLen)
{
    return nameCall("getpeername", s, name, nameLen, ::getpeername);
}

// Only MSG_OOB and MSG_DONTROUTE are accepted. MSG_NOSIGNAL is always added, so a closed peer
// gives EPIPE, reported as connection reset, instead of SIGPIPE. The loop keeps sending until all
// len bytes have gone, retrying on EINTR.
int send(SOCKET s, const char* buf, int len, int flags)
{
    if (sockFault("send"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0))
        return failOwn(WSAEFAULT);
    if (flags & ~(MSG_OOB | MSG_DONTROUTE))
        return failOwn(WSAEOPNOTSUPP);
    int lx = MSG_NOSIGNAL | ((flags & MSG_OOB) ? kMsgOob : 0) | ((flags & MSG_DONTROUTE) ? kMsgDontRoute : 0);
    int total = 0;
    while (total < len) {
        ssize_t n = ::send(fd, buf + total, static_cast<size_t>(len - total), lx);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (total > 0)
            break; // the next call reports the error
        // With nothing sent yet, an error is reported. A zero return with nothing sent gives 0.
        return n < 0 ? failIo(fd, errno) : total;
    }
    return total;
}

// Accepts MSG_OOB, MSG_PEEK and MSG_WAITALL. Without MSG_WAITALL, or with it together with
// MSG_PEEK, a single recv is made and its count returned, where 0 means the peer closed. Otherwise
// the loop below collects the full length.
int recv(SOCKET s, char* buf, int len, int flags)
{
    if (sockFault("recv"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0))
        return failOwn(WSAEFAULT);
    if (flags & ~(MSG_OOB | MSG_PEEK | MSG_WAITALL))
        return failOwn(WSAEOPNOTSUPP);
    if (len == 0)
        return 0; // Linux would wait for data it then leaves alone
    int lx = ((flags & MSG_OOB) ? kMsgOob : 0) | ((flags & MSG_PEEK) ? kMsgPeek : 0);
    if (!(flags & MSG_WAITALL) || (flags & MSG_PEEK)) {
        if (flags & MSG_WAITALL)
            lx |= kMsgWaitAll;
        for (;;) {
            ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), lx);
            if (n >= 0)
                return static_cast<int>(n);
            if (errno != EINTR)
                return failIo(fd, errno);
        }
    }
    // Linux's MSG_WAITALL stops short at a signal: go on until the count,
    // the end of the stream or an error. A non-blocking socket gives what
    // is there (its mode is looked at only then: no extra call per read).
    int total = 0;
    while (total < len) {
        ssize_t n = ::recv(fd, buf + total, static_cast<size_t>(len - total), lx | kMsgWaitAll);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        int err = errno;
        // On a non-blocking socket, would-block after some bytes ends the read with what has
        // arrived. With nothing read yet, or on a blocking socket, the error is reported, as a
        // time-out in the blocking case.
        if (total > 0 && (err == EAGAIN || err == EWOULDBLOCK) && !isBlocking(fd))
            break;
        return failIo(fd, err);
    }
    return total;
}

int setsockopt(SOCKET s, int level, int optName, const char* optval, int optLen)
{
    if (sockFault("setsockopt"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    // Every served option takes a 4-byte value, so a shorter buffer is a fault. The value is
    // copied with memcpy because optval need not be aligned.
    if (!optval || optLen < 4)
        return failOwn(WSAEFAULT);
    int32_t v;
    std::memcpy(&v, optval, sizeof(v));
    int lxLevel, lxName;
    if (level == SOL_SOCKET) {
        lxLevel = kSolSocket;
        switch (optName) {
        // Accepted and ignored; nothing is set on the socket.
        case SO_EXCLUSIVEADDRUSE: return 0;
        // Boolean options are normalised to 0 or 1.
        case SO_KEEPALIVE: lxName = kSoKeepAlive; v = v != 0; break;
        case SO_REUSEADDR: lxName = kSoReuseAddr; v = v != 0; break;
        case SO_SNDBUF: lxName = kSoSndBuf; break;
        case SO_RCVBUF: lxName = kSoRcvBuf; break;
        case SO_SNDTIMEO:
        case SO_RCVTIMEO: {
            // The value is read as unsigned milliseconds and converted to a timeval. Example: 2500
            // gives 2 s and 500000 us.
            uint32_t ms = static_cast<uint32_t>(v);
            ::timeval tv;
            tv.tv_sec = static_cast<time_t>(ms / 1000);
            tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
            if (::setsockopt(fd, kSolSocket, optName == SO_SNDTIMEO ? kSoSndTimeo : kSoRcvTimeo, &tv, sizeof(tv)) != 0)
                return failSys(errno);
            return 0;
        }
        default: return failOwn(WSAENOPROTOOPT);
        }
    } else if (level == IPPROTO_TCP && optName == TCP_NODELAY) {
        lxLevel = IPPROTO_TCP;
        lxName = kTcpNoDelay;
        v = v != 0;
    } else {
        return failOwn(WSAENOPROTOOPT);
    }
    // Integer options are passed through with their value, normalised where the case above did so.
    if (::setsockopt(fd, lxLevel, lxName, &v, sizeof(v)) != 0)
        return failSys(errno);
    return 0;
}

int ioctlsocket(SOCKET s, int32_t cmd, uint32_t* argp)
{
    if (sockFault("ioctlsocket"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    // Only FIONBIO is served: a non-zero *argp sets O_NONBLOCK and zero clears it. The F_SETFL
    // call is skipped when the flag already matches.
    if (cmd != FIONBIO)
        return failOwn(WSAEINVAL);
    if (!argp)
        return failOwn(WSAEFAULT);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0)
        return failSys(errno);
    int want = *argp ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (want != fl && ::fcntl(fd, F_SETFL, want) != 0)
        return failSys(errno);
    return 0;
}

int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLen, void* /*out*/, DWORD /*outLen*/,
             DWORD* returned, void* overlapped, void* completion)
{
    if (sockFault("WSAIoctl"))
        return SOCKET_ERROR;
    int fd = fdOf(s);
    if (fd < 0)
        return failOwn(WSAENOTSOCK);
    // Only SIO_KEEPALIVE_VALS is served, and only synchronously. Nothing is written to the output
    // buffer, and *returned is set to 0.
    if (code != SIO_KEEPALIVE_VALS || overlapped || completion)
        return failOwn(WSAEOPNOTSUPP);
    if (!in || inLen < sizeof(tcp_keepalive))
        return failOwn(WSAEFAULT);
    tcp_keepalive ka;
    std::memcpy(&ka, in, sizeof(ka));
    if (returned)
        *returned = 0;
    int on = ka.onoff != 0;
    if (::setsockopt(fd, kSolSocket, kSoKeepAlive, &on, sizeof(on)) != 0)
        return failSys(errno);
    if (!on)
        return 0;
    // Milliseconds become whole seconds clamped to 1..32767, so 500 becomes 1 s and 45000 becomes
    // 45 s. The probe count is fixed at 10.
    auto secs = [](ULONG ms) { return static_cast<int>(std::clamp<ULONG>(ms / 1000, 1, 32767)); };
    int idle = secs(ka.keepalivetime), intvl = secs(ka.keepaliveinterval), count = 10;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0)
        return failSys(errno);
    return 0;
}

// Acts on the descriptor's close-on-exec flag, where inheritable means FD_CLOEXEC is cleared.
// Other mask bits are ignored. An invalid SOCKET or a closed descriptor gives
// ERROR_INVALID_HANDLE.
BOOL SetHandleInformation(SOCKET s, DWORD mask, DWORD flags)
{
    if (sockFault("SetHandleInformation"))
        return FALSE;
    int fd = fdOf(s);
    int fl = fd < 0 ? -1 : ::fcntl(fd, F_GETFD);
    if (fl < 0) {
        failOwn(static_cast<int>(ERROR_INVALID_HANDLE));
        return FALSE;
    }
    if (mask & HANDLE_FLAG_INHERIT) {
        int want = (flags & HANDLE_FLAG_INHERIT) ? (fl & ~FD_CLOEXEC) : (fl | FD_CLOEXEC);
        if (want != fl && ::fcntl(fd, F_SETFD, want) != 0) {
            failSys(errno);
            return FALSE;
        }
    }
    return TRUE;
}

// ---- select -------------------------------------------------------------------

int __WSAFDIsSet(SOCKET s, fd_set* set)
{
    if (!set)
        return 0;
    // The count is clamped to FD_SETSIZE, so a larger fd_count reads no further than the end of
    // fd_array.
    uint32_t n = std::min(set->fd_count, FD_SETSIZE);
    for (uint32_t i = 0; i < n; ++i)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

// Builds one pollfd per descriptor, asking POLLIN for read, POLLOUT for write and POLLPRI for
// exception, and waits with ppoll until a monotonic deadline. Each set is then rewritten in place
// with only its ready sockets, and the total number of entries is returned. nfds is ignored, and a
// call with no sockets at all is refused.
int select(int /*nfds*/, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, const timeval* timeout)
{
    if (sockFault("select"))
        return SOCKET_ERROR;
    fd_set* sets[3] = {readFds, writeFds, exceptFds};
    constexpr short kAsk[3] = {POLLIN, POLLOUT, POLLPRI};
    // What each condition asked, read whole before anything is written.
    std::vector<SOCKET> asked[3];
    size_t total = 0;
    for (int c = 0; c < 3; ++c) {
        if (!sets[c])
            continue;
        if (sets[c]->fd_count > FD_SETSIZE)
            return failOwn(WSAEINVAL);
        // The entries are copied before any set is cleared, because the same fd_set may be passed
        // for more than one condition.
        asked[c].assign(sets[c]->fd_array, sets[c]->fd_array + sets[c]->fd_count);
        total += asked[c].size();
    }
    if (total == 0)
        return failOwn(WSAEINVAL);
    int64_t waitNs = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
            return failOwn(WSAEINVAL);
        // Seconds are capped at 2^32 so that the nanosecond product cannot overflow int64.
        // Example: {1, 500000} gives 1500000000 ns.
        int64_t sec = std::min<int64_t>(timeout->tv_sec, int64_t{1} << 32);
        waitNs = sec * 1000000000LL + std::min<int64_t>(timeout->tv_usec, 1000000000LL) * 1000LL;
    }

    std::vector<struct pollfd> polls;
    polls.reserve(total);
    for (int c = 0; c < 3; ++c) {
        for (SOCKET s : asked[c]) {
            int fd = fdOf(s);
            if (fd < 0)
                return failOwn(WSAENOTSOCK);
            polls.push_back({fd, kAsk[c], 0});
        }
    }
    // Sorting by fd and folding equal neighbours leaves one entry per descriptor with the union of
    // its events. Example: fd 5 in both the read and write sets becomes one entry with
    // POLLIN|POLLOUT. index() relies on this order for its binary search.
    std::sort(polls.begin(), polls.end(), [](const pollfd& a, const pollfd& b) { return a.fd < b.fd; });
    size_t out = 0;
    for (size_t i = 0; i < polls.size(); ++i) {
        if (out && polls[out - 1].fd == polls[i].fd)
            polls[out - 1].events |= polls[i].events;
        else
            polls[out++] = polls[i];
    }
    polls.resize(out);

    struct timespec deadline = {};
    if (waitNs >= 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        // The deadline is computed once. end can exceed a second, so its whole seconds carry into
        // tv_sec.
        int64_t end = static_cast<int64_t>(deadline.tv_nsec) + waitNs;
        deadline.tv_sec += static_cast<time_t>(end / 1000000000LL);
        deadline.tv_nsec = static_cast<long>(end % 1000000000LL);
    }
    int rc;
    // After EINTR the time left is recomputed from the deadline, so signals do not stretch the
    // wait. Once the deadline has passed, the poll uses zero.
    for (;;) {
        struct timespec left, *leftp = nullptr;
        if (waitNs >= 0) {
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                         (deadline.tv_nsec - now.tv_nsec);
            if (ns < 0)
                ns = 0;
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
            leftp = &left;
        }
        rc = ::ppoll(polls.data(), polls.size(), leftp, nullptr);
        if (rc >= 0 || errno != EINTR)
            break;
    }
    if (rc < 0)
        return failSys(errno);
    // Any POLLNVAL means a listed value was not an open descriptor, and the whole call fails.
    for (const auto& p : polls)
        if (p.revents & POLLNVAL)
            return failOwn(WSAENOTSOCK);

    // Every asked socket has an entry, so lower_bound always lands on its fd.
    auto index = [&](SOCKET s) {
        int fd = static_cast<int>(s);
        return static_cast<size_t>(std::lower_bound(polls.begin(), polls.end(), fd,
                                                    [](const pollfd& p, int f) { return p.fd < f; }) -
                                   polls.begin());
    };
    // Hang-up and error count as readable and writable, so the caller's next recv or send meets
    // the condition. Only POLLPRI marks the exception set.
    auto ready = [&](size_t i, int c) {
        short r = polls[i].revents;
        switch (c) {
        case 0: return (r & (POLLIN | POLLHUP | POLLERR)) != 0;
        case 1: return (r & (POLLOUT | POLLHUP | POLLERR)) != 0;
        default: return (r & POLLPRI) != 0;
        }
    };
    int count = 0;
    std::vector<char> written(polls.size());
    for (int c = 0; c < 3; ++c) {
        fd_set* set = sets[c];
        // written[] keeps a socket that is ready under two conditions sharing one set to a single
        // entry, and it is counted once.
        if (!set || (c > 0 && set == sets[0]) || (c > 1 && set == sets[1]))
            continue; // none, or written with the first condition it stands for
        std::fill(written.begin(), written.end(), 0);
        set->fd_count = 0;
        for (int d = c; d < 3; ++d) {
            if (sets[d] != set)
                continue;
            for (SOCKET s : asked[d]) {
                size_t i = index(s);
                if (!ready(i, d) || written[i])
                    continue;
                written[i] = 1;
                set->fd_array[set->fd_count++] = s;
                ++count;
            }
        }
    }
    // Counts the entries written across all sets, so a socket that appears in two distinct sets
    // counts twice.
    return count;
}

// ---- names ----------------------------------------------------------------------

int gethostname(char* name, int nameLen)
{
    // Copies uname's node name. If the buffer cannot hold the name and its NUL, the call fails as
    // a fault and nothing is written.
    if (sockFault("gethostname"))
        return SOCKET_ERROR;
    struct utsname u;
    if (::uname(&u) != 0)
        return failSys(errno);
    size_t n = std::strlen(u.nodename);
    if (!name || nameLen <= 0 || n + 1 > static_cast<size_t>(nameLen))
        return failOwn(WSAEFAULT);
    std::memcpy(name, u.nodename, n + 1);
    return 0;
}

namespace {

// Maps the resolver's h_errno values. For anything else, a set errno is translated; with no errno,
// the result is no-recovery.
int wsaFromHerrno(int herr)
{
    switch (herr) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    case NO_DATA: return WSANO_DATA;
    default: return errno ? wsaFromErrno(errno) : WSANO_RECOVERY;
    }
}

// A thread's entry and the room its strings live in.
template <class Entry> struct EntryBuffer {
    Entry entry;
    // Starts at 1 KiB and grows in lookUp. The room lives as long as the thread-local entry, so
    // returned pointers stay valid until the thread's next lookup of the same kind.
    std::vector<char> room = std::vector<char>(1024);
};

// Calls a reentrant look-up with a room that grows while it says ERANGE.
// Returns the entry or null; *err is 0 or the error code of the call.
template <class Entry, class F> Entry* lookUp(EntryBuffer<Entry>& b, F f, int* err)
{
    for (;;) {
        Entry* result = nullptr;
        int e = f(&b.entry, b.room.data(), b.room.size(), &result);
        // Doubling stops once the room reaches 16 MiB, and ERANGE is then returned as the error.
        // Example: 1024, 2048, 4096 bytes until the call fits.
        if (e == ERANGE && b.room.size() < (size_t{1} << 24)) {
            b.room.resize(b.room.size() * 2);
            continue;
        }
        *err = e;
        return result;
    }
}

} // namespace

hostent* gethostbyname(const char* name)
{
    if (sockFault("gethostbyname"))
        return nullptr;
    // A null or empty name means this host, looked up under its own name.
    char local[HOST_NAME_MAX + 1];
    if (!name || !*name) {
        if (gethostname(local, sizeof(local)) != 0)
            return nullptr;
        name = local;
    }
    thread_local EntryBuffer<hostent> buf;
    int herr = 0, err = 0;
    hostent* h = lookUp(buf,
                        [&](hostent* e, char* room, size_t size, hostent** res) {
                            int rc = ::gethostbyname_r(name, e, room, size, res, &herr);
                            // gethostbyname_r can report a short buffer either as its result or as
                            // NETDB_INTERNAL with errno set to ERANGE. Both become ERANGE, so that
                            // lookUp grows the room.
                            return rc == ERANGE || (herr == NETDB_INTERNAL && errno == ERANGE) ? ERANGE : rc;
                        },
                        &err);
    if (!h) {
        // The resolver's h_errno is preferred, then the call's own error. With neither, the result
        // is not found.
        failOwn(herr ? wsaFromHerrno(herr) : err ? wsaFromErrno(err) : WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // The entry lives in thread-local storage and is overwritten by this thread's next
    // gethostbyname call.
    return h;
}

servent* getservbyname(const char* name, const char* proto)
{
    if (sockFault("getservbyname"))
        return nullptr;
    if (!name) {
        failOwn(WSAEFAULT);
        return nullptr;
    }
    thread_local EntryBuffer<servent> buf;
    int err = 0;
    servent* s = lookUp(buf,
                        [&](servent* e, char* room, size_t size, servent** res) {
                            return ::getservbyname_r(name, proto, e, room, size, res);
                        },
                        &err);
    // No entry with either no error or ENOENT means not found and is reported as WSANO_DATA.
    // getprotobyname below does the same.
    if (!s)
        failOwn(err && err != ENOENT ? wsaFromErrno(err) : WSANO_DATA);
    return s;
}

protoent* getprotobyname(const char* name)
{
    if (sockFault("getprotobyname"))
        return nullptr;
    if (!name) {
        failOwn(WSAEFAULT);
        return nullptr;
    }
    thread_local EntryBuffer<protoent> buf;
    int err = 0;
    protoent* p = lookUp(buf,
                         [&](protoent* e, char* room, size_t size, protoent** res) {
                             return ::getprotobyname_r(name, e, room, size, res);
                         },
                         &err);
    if (!p)
        failOwn(err && err != ENOENT ? wsaFromErrno(err) : WSANO_DATA);
    return p;
}

// The WSA code is returned directly as well as set as the last error, and *result is null after
// every failure.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (sockFault("getaddrinfo")) {
        if (result)
            *result = nullptr;
        return static_cast<int>(GetLastError());
    }
    if (!result) {
        failOwn(WSAEFAULT);
        return WSAEFAULT;
    }
    *result = nullptr;
    int rc = ::getaddrinfo(node, service, hints, result);
    if (rc == 0)
        return 0;
    int wsa;
    switch (rc) {
    case EAI_NONAME: wsa = WSAHOST_NOT_FOUND; break;
    case EAI_AGAIN: wsa = WSATRY_AGAIN; break;
    case EAI_FAIL: wsa = WSANO_RECOVERY; break;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: wsa = WSANO_DATA; break;
    case EAI_SERVICE: wsa = WSATYPE_NOT_FOUND; break;
    case EAI_FAMILY: wsa = WSAEAFNOSUPPORT; break;
    case EAI_SOCKTYPE: wsa = WSAESOCKTNOSUPPORT; break;
    case EAI_BADFLAGS: wsa = WSAEINVAL; break;
    case EAI_MEMORY: wsa = WSA_NOT_ENOUGH_MEMORY; break;
    // errno is left as the resolver set it, so WSAGetLastError maps the same errno again.
    case EAI_SYSTEM: {
        int e = errno;
        wsa = wsaFromErrno(e);
        setError(static_cast<DWORD>(wsa));
        return wsa;
    }
    default: wsa = WSANO_RECOVERY; break;
    }
    failOwn(wsa);
    *result = nullptr;
    return wsa;
}

void freeaddrinfo(addrinfo* list)
{
    // A null list is accepted and does nothing.
    if (list)
        ::freeaddrinfo(list);
}

char* inet_ntoa(in_addr address)
{
    thread_local char text[16];
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

} // namespace win
