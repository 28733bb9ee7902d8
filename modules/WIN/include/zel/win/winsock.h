/*
 * The Windows sockets library over Linux sockets.
 *
 * Data types are the system's own, whose layout and field names Winsock
 * shares: sockaddr, sockaddr_in, in_addr, addrinfo, hostent, servent,
 * protoent and timeval. Address families, socket types, protocols, INADDR_*
 * and the shutdown directions have the same values on both systems and come
 * from the system headers included below: write them unqualified (AF_INET,
 * SOCK_STREAM, IPPROTO_TCP).
 *
 * What differs is Winsock's: SOCKET, its own select set, the option levels
 * and names, the message flags and the ioctl codes. This header takes the
 * system's macros of those names away (SOL_SOCKET, SO_*, TCP_NODELAY,
 * MSG_OOB/PEEK/DONTROUTE/WAITALL, FIONBIO, FD_SET, FD_CLR, FD_ISSET, FD_ZERO,
 * FD_SETSIZE, and the byte-order macros of optimised builds) and declares
 * Winsock's in namespace win. A file that needs the
 * system's own values (a test reading an option back with getsockopt) does
 * so in a source file that does not include this header.
 *
 * Conventions shared by every call, as on Winsock:
 *  - A failing call returns SOCKET_ERROR (-1), INVALID_SOCKET or null and
 *    sets the calling thread's last error to a Winsock number (WSAE*),
 *    which WSAGetLastError and GetLastError both give.
 *  - A SOCKET is the descriptor itself. A value that is no open descriptor
 *    (INVALID_SOCKET, a closed one, one above INT_MAX) gives WSAENOTSOCK
 *    (10038).
 *  - Every call can be made to fail on purpose by the fault hook (fault.h)
 *    under its own name ("connect", "recv", "select", ...): it then fails
 *    with the injected error before touching the system.
 *  - Blocking and non-blocking sockets behave as Winsock's: a blocking
 *    socket whose time-out (SO_RCVTIMEO, SO_SNDTIMEO) runs out gives
 *    WSAETIMEDOUT (10060), a non-blocking one that would block
 *    WSAEWOULDBLOCK (10035).
 */
#ifndef ZEL_WIN_WINSOCK_H
#define ZEL_WIN_WINSOCK_H

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "zel/win/wintypes.h"

#undef SOL_SOCKET
#undef SO_KEEPALIVE
#undef SO_REUSEADDR
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef TCP_NODELAY
#undef MSG_OOB
#undef MSG_PEEK
#undef MSG_DONTROUTE
#undef MSG_WAITALL
#undef FIONBIO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#undef FD_SETSIZE
#undef htons
#undef htonl
#undef ntohs
#undef ntohl

namespace win {

/* ---- Byte order (pure functions, defined here) ----------------------------- */

constexpr uint16_t htons(uint16_t v)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return __builtin_bswap16(v);
    return v;
}
constexpr uint32_t htonl(uint32_t v)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        return __builtin_bswap32(v);
    return v;
}
constexpr uint16_t ntohs(uint16_t v) { return htons(v); }
constexpr uint32_t ntohl(uint32_t v) { return htonl(v); }

/* ---- Types and constants ---------------------------------------------------- */

/* A socket: the descriptor, widened. */
using SOCKET = uint64_t;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

using sockaddr = ::sockaddr;
using sockaddr_in = ::sockaddr_in;
using in_addr = ::in_addr;
using addrinfo = ::addrinfo;
using hostent = ::hostent;
using servent = ::servent;
using protoent = ::protoent;
using timeval = ::timeval;

/* Winsock error numbers. */
enum : int32_t {
    WSA_NOT_ENOUGH_MEMORY = 8,
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSATYPE_NOT_FOUND = 10109,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

/* Option levels and options of setsockopt (Winsock's numbers). */
constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SO_EXCLUSIVEADDRUSE = ~SO_REUSEADDR; /* -5 */
constexpr int TCP_NODELAY = 0x0001;                 /* level IPPROTO_TCP */

/* Message flags of send and recv (Winsock's numbers). */
constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;
constexpr int MSG_DONTROUTE = 0x4;
constexpr int MSG_WAITALL = 0x8;

/* Directions of shutdown. */
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

/* ioctlsocket and WSAIoctl codes. */
constexpr int32_t FIONBIO = static_cast<int32_t>(0x8004667Eu);
constexpr DWORD SIO_KEEPALIVE_VALS = 0x98000004u;

/* The input of SIO_KEEPALIVE_VALS: on/off and two times in milliseconds. */
struct tcp_keepalive {
    ULONG onoff;
    ULONG keepalivetime;
    ULONG keepaliveinterval;
};

/* SetHandleInformation's flags. */
constexpr DWORD HANDLE_FLAG_INHERIT = 0x1;
constexpr DWORD HANDLE_FLAG_PROTECT_FROM_CLOSE = 0x2;

/* What WSAStartup reports. */
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

/* ---- Start-up and errors ----------------------------------------------------- */

/* Starts the library: there is nothing to start on Linux. Version 2.2
 * (0x0202) is recorded and answered in *data (version and highest version
 * 2.2, "WinSock 2.0", "Running"); it returns 0. Any other version gives
 * WSAVERNOTSUPPORTED (10092), a null data WSAEFAULT (10014). The error is
 * returned (and also set as the last error); an injected fault returns the
 * injected number. May be called any number of times; nothing needs a
 * matching clean-up. */
ZEL_EXPORT int WSAStartup(WORD versionRequested, WSADATA* data);

/* The Winsock number of the calling thread's last socket error: when
 * errno is not 0, the number of errno (so that errors of socket calls made
 * outside the layer, such as the TLS library's, read as Winsock's); else
 * the last error that a call of the layer, an injected fault or
 * WSASetLastError set. Calls of the layer that set a number of their own
 * (resolver errors, faults) clear errno. Table: EINTR 10004, EBADF 10009,
 * EACCES 10013, EFAULT 10014, EINVAL 10022, EMFILE 10024, EAGAIN 10035,
 * EINPROGRESS 10036, EALREADY 10037, ENOTSOCK 10038, EMSGSIZE 10040,
 * ENOPROTOOPT 10042, EPROTONOSUPPORT 10043, EOPNOTSUPP 10045,
 * EAFNOSUPPORT 10047, EADDRINUSE 10048, EADDRNOTAVAIL 10049, ENETDOWN
 * 10050, ENETUNREACH 10051, ENETRESET 10052, ECONNABORTED 10053,
 * ECONNRESET and EPIPE 10054, ENOBUFS 10055, EISCONN 10056, ENOTCONN
 * 10057, ESHUTDOWN 10058, ETIMEDOUT 10060, ECONNREFUSED 10061, EHOSTDOWN
 * 10064, EHOSTUNREACH 10065; any other through the layer's general table
 * (README). Never fails. */
ZEL_EXPORT int WSAGetLastError();

/* Sets the calling thread's last error (GetLastError gives it too) and
 * clears errno, so that WSAGetLastError answers `error`. Never fails. */
ZEL_EXPORT void WSASetLastError(int error);

/* ---- Sockets ------------------------------------------------------------------ */

/* A new socket (Linux's socket with the arguments as given). It is
 * inheritable, as Winsock's: no close-on-exec (SetHandleInformation clears
 * inheritance). INVALID_SOCKET with the error on failure. */
ZEL_EXPORT SOCKET socket(int af, int type, int protocol);

/* Closes the socket. 0, or SOCKET_ERROR with 10038 for a value that is no
 * descriptor. An interrupted close counts as done (Linux frees the
 * descriptor whatever close reports). */
ZEL_EXPORT int closesocket(SOCKET s);

/* Binds to a local address. 0 or SOCKET_ERROR (10048 address in use, 10049
 * not available, 10013 denied, ...). */
ZEL_EXPORT int bind(SOCKET s, const sockaddr* name, int nameLen);

/* Starts listening with the given backlog (the system caps it). 0 or
 * SOCKET_ERROR. */
ZEL_EXPORT int listen(SOCKET s, int backlog);

/* Takes the next connection. The new socket is inheritable and blocking
 * whatever the listening socket's mode (Linux does not pass the mode on;
 * callers apply it). With addr and addrLen, the peer's address and its
 * length (*addrLen in: the room). INVALID_SOCKET with the error: 10035 on
 * a non-blocking socket without a pending connection, 10060 when a
 * blocking one's time-out ran out. */
ZEL_EXPORT SOCKET accept(SOCKET s, sockaddr* addr, int* addrLen);

/* Connects. 0 or SOCKET_ERROR: 10061 refused, 10060 timed out (also when
 * a blocking socket's SO_SNDTIMEO ran out), 10036 on a non-blocking socket
 * whose connection is under way (then 10037 for a second attempt meanwhile
 * and 10056 once connected). A signal does not cut a blocking connect
 * short. A bad address length gives 10014 (WSAEFAULT) as on Winsock, never
 * 10022. */
ZEL_EXPORT int connect(SOCKET s, const sockaddr* name, int nameLen);

/* Stops receiving, sending or both (SD_RECEIVE, SD_SEND, SD_BOTH). 0 or
 * SOCKET_ERROR (10057 when not connected). */
ZEL_EXPORT int shutdown(SOCKET s, int how);

/* The local address (getsockname) and the peer's (getpeername): *nameLen
 * in the room, out the length. SOCKET_ERROR with 10014 for a null name or
 * length, 10057 for a peer that is not connected. */
ZEL_EXPORT int getsockname(SOCKET s, sockaddr* name, int* nameLen);
ZEL_EXPORT int getpeername(SOCKET s, sockaddr* name, int* nameLen);

/* Sends up to len bytes (flags: MSG_OOB, MSG_DONTROUTE). SIGPIPE is never
 * raised (MSG_NOSIGNAL): writing to a peer that left gives 10054. On a
 * blocking socket every byte is sent unless an error comes first; the
 * count sent so far is then returned when there is one (the next call
 * reports the error). On a non-blocking socket the count the system took
 * (10035 when none). 10060 when a blocking socket's SO_SNDTIMEO ran out
 * before any byte went; 10045 for other flags; 10014 for a negative len
 * or a null buffer with a length. */
ZEL_EXPORT int send(SOCKET s, const char* buf, int len, int flags);

/* Receives up to len bytes (flags: MSG_OOB, MSG_PEEK, MSG_WAITALL):
 * the count, 0 at the end of the stream, or SOCKET_ERROR. A blocking
 * socket whose SO_RCVTIMEO ran out gives 10060, a non-blocking one with
 * nothing to read 10035. With MSG_WAITALL the call returns only when len
 * bytes came, the stream ended (the count so far), or an error came (the
 * error; bytes taken before it are lost to the caller, as on Winsock); a
 * signal does not cut it short. On a non-blocking socket (which Winsock
 * refuses with 10045) MSG_WAITALL takes what is there: the count so far,
 * or 10035 when nothing is. 10045 for other flags; 10014 as for send. A
 * len of 0 returns 0 at once, without waiting or touching the socket. */
ZEL_EXPORT int recv(SOCKET s, char* buf, int len, int flags);

/* Sets an option; optval points to optLen bytes (at least 4, else 10014):
 *  - SOL_SOCKET: SO_KEEPALIVE, SO_REUSEADDR (BOOL), SO_SNDBUF, SO_RCVBUF
 *    (int; Linux books twice what is asked), SO_SNDTIMEO, SO_RCVTIMEO
 *    (DWORD milliseconds, 0 for none; made a timeval), and
 *    SO_EXCLUSIVEADDRUSE, which succeeds without a call (Linux binds
 *    exclusively unless both sockets ask to share);
 *  - IPPROTO_TCP: TCP_NODELAY (BOOL).
 * Any other level or option gives 10042 (WSAENOPROTOOPT). */
ZEL_EXPORT int setsockopt(SOCKET s, int level, int optName, const char* optval, int optLen);

/* Only FIONBIO: *argp non-zero makes the socket non-blocking (O_NONBLOCK),
 * 0 blocking. Other codes give 10022, a null argp 10014. */
ZEL_EXPORT int ioctlsocket(SOCKET s, int32_t cmd, uint32_t* argp);

/* Only SIO_KEEPALIVE_VALS, with a tcp_keepalive as input: onoff 0 turns
 * SO_KEEPALIVE off; otherwise SO_KEEPALIVE on, TCP_KEEPIDLE and
 * TCP_KEEPINTVL the times in whole seconds (at least 1, at most 32767,
 * Linux's bound) and TCP_KEEPCNT 10 (the fixed count of Windows). *returned
 * (when given) becomes 0. 10014 for an input shorter than the record,
 * 10045 for other codes and for an overlapped call. */
ZEL_EXPORT int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen,
                        DWORD* returned, void* overlapped, void* completion);

/* Inheritance of a socket: with HANDLE_FLAG_INHERIT in mask, the socket is
 * inherited by programs started later when flags hold it (FD_CLOEXEC
 * cleared), and not when they do not (FD_CLOEXEC set).
 * HANDLE_FLAG_PROTECT_FROM_CLOSE has no Linux counterpart and is ignored.
 * FALSE with ERROR_INVALID_HANDLE (6) for a value that is no descriptor. */
ZEL_EXPORT BOOL SetHandleInformation(SOCKET s, DWORD mask, DWORD flags);

/* ---- select ---------------------------------------------------------------------
 * Winsock's set: a count followed by the sockets. FD_SETSIZE is 4096 here
 * (Winsock's default is 64). A set holds each socket once (FD_SET checks);
 * FD_SET on a full set does nothing. */
constexpr uint32_t FD_SETSIZE = 4096;
struct fd_set {
    uint32_t fd_count;
    SOCKET fd_array[FD_SETSIZE];
};

/* Non-zero when s is in the set. */
ZEL_EXPORT int __WSAFDIsSet(SOCKET s, fd_set* set);

inline void FD_ZERO(fd_set* set) { set->fd_count = 0; }
inline int FD_ISSET(SOCKET s, fd_set* set) { return __WSAFDIsSet(s, set); }
inline void FD_SET(SOCKET s, fd_set* set)
{
    for (uint32_t i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s)
            return;
    if (set->fd_count < FD_SETSIZE)
        set->fd_array[set->fd_count++] = s;
}
inline void FD_CLR(SOCKET s, fd_set* set)
{
    for (uint32_t i = 0; i < set->fd_count; ++i) {
        if (set->fd_array[i] == s) {
            for (uint32_t j = i + 1; j < set->fd_count; ++j)
                set->fd_array[j - 1] = set->fd_array[j];
            --set->fd_count;
            return;
        }
    }
}

/* Waits until a socket of readFds is readable (data, a pending connection,
 * the end of the stream or an error), one of writeFds writable (or its
 * connection failed), or one of exceptFds has urgent data; nfds is ignored.
 * Realised with ppoll, so any descriptor number works. Every input set is
 * read before any result is written, so one set may be passed for several
 * conditions: it then comes back holding the sockets ready for any of
 * them. On return each set holds its ready sockets, in the order given and
 * once each; the result is the number of entries in the returned sets, 0
 * when the time-out (null: none) ran out, every set then emptied. A signal
 * restarts the wait for the time left. SOCKET_ERROR with 10022 when the
 * sets hold no socket at all or a count above FD_SETSIZE, or for a negative
 * time-out; 10038 when a socket is no open descriptor (the sets are then
 * left as they were). */
ZEL_EXPORT int select(int nfds, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds,
                      const timeval* timeout);

/* ---- Names ---------------------------------------------------------------------- */

/* The host name (gethostname(2)) with its terminator. SOCKET_ERROR with
 * 10014 when it does not fit in nameLen bytes or name is null. */
ZEL_EXPORT int gethostname(char* name, int nameLen);

/* Resolves a host name (null or "" stands for the local host's name) to
 * the system's entry. The entry lives in a buffer of the calling thread,
 * valid until its next call of gethostbyname. Null with the resolver's
 * answer as the last error: 11001 not found, 11002 try again (no name
 * server answered), 11003 no recovery, 11004 no address. */
ZEL_EXPORT hostent* gethostbyname(const char* name);

/* A service's entry (/etc/services); proto may be null. Per-thread buffer
 * as gethostbyname; null with 11004 when unknown. */
ZEL_EXPORT servent* getservbyname(const char* name, const char* proto);

/* A protocol's entry (/etc/protocols). Per-thread buffer as gethostbyname;
 * null with 11004 when unknown. */
ZEL_EXPORT protoent* getprotobyname(const char* name);

/* The system's resolver; hints use the system's AI_* values. Returns 0 or a
 * Winsock number, also set as the last error: EAI_NONAME 11001, EAI_AGAIN
 * 11002, EAI_FAIL 11003, EAI_NODATA 11004, EAI_SERVICE 10109, EAI_FAMILY
 * 10047, EAI_SOCKTYPE 10044, EAI_BADFLAGS 10022, EAI_MEMORY 8, EAI_SYSTEM
 * the number of errno. The list is released with freeaddrinfo. */
ZEL_EXPORT int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result);
/* Releases a list from getaddrinfo; null is accepted. */
ZEL_EXPORT void freeaddrinfo(addrinfo* list);

/* Dotted decimal text of an IPv4 address, in a buffer of the calling
 * thread that the next call overwrites. */
ZEL_EXPORT char* inet_ntoa(in_addr address);

/* The C run-time descriptor of a socket and back (_open_osfhandle,
 * _get_osfhandle) are in crt.h: on a socket both are the descriptor
 * itself. */

} // namespace win

#endif
