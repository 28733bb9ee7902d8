// The socket operations of plain mode: Windows sockets, no TLS, no
// negotiation, no sleep or hand-over. They report the network layer's
// numbers for the same failures; the Windows error stays readable with
// KorMgr_GetLastError. Cells and sets come from the C run time's allocator.
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <initializer_list>

#include "internal.h"
#include "zel/win/crt.h"
#include "zel/win/winsock.h"

namespace kormgr {
namespace {

using Cell = KorMgrSocketRec;
using Set = KorMgrFdSetRec;

// C run-time descriptor flags: read and write, untranslated.
constexpr int kCrtReadWriteBinary = win::_O_RDWR | win::_O_BINARY;

// Cells come from malloc and are released only through freePlainSocket. The handle field is set
// here so it is never left uninitialised.
Cell* newCell(win::SOCKET handle)
{
    auto* c = static_cast<Cell*>(malloc(sizeof(Cell)));
    if (c)
        c->handle = handle;
    return c;
}

// Nagle's algorithm off: the value stream sends every part on its own, and
// each small send would otherwise wait for the peer's delayed
// acknowledgement.
void noDelay(win::SOCKET s)
{
    int32_t on = 1;
    win::setsockopt(s, IPPROTO_TCP, win::TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

KorResult createSocket(KorMgrSocket* out, int32_t family, int32_t type, int32_t protocol, void*)
{
    if (!out)
        return KOR_E_INVALID_ARGUMENT;
    // The cell is allocated before the socket, so a failed allocation leaves no OS socket behind.
    // When socket creation fails, the cell is freed again.
    Cell* c = newCell(win::INVALID_SOCKET);
    if (!c)
        return KOR_E_MEMORY;
    c->handle = win::socket(family, type, protocol);
    if (c->handle == win::INVALID_SOCKET) {
        free(c);
        return KOR_E_SOCKET_CREATE;
    }
    // Only stream sockets get TCP_NODELAY; other types are left as created.
    if (type == SOCK_STREAM)
        noDelay(c->handle);
    *out = c;
    return KOR_OK;
}

// fd -1 is refused up front. Any other descriptor the C run time does not know makes
// _get_osfhandle return -1 and gives KOR_ERROR.
KorResult createSocketFromFd(KorMgrSocket* out, int32_t fd)
{
    if (!out || fd == -1)
        return KOR_E_INVALID_ARGUMENT;
    Cell* c = newCell(win::INVALID_SOCKET);
    if (!c)
        return KOR_E_MEMORY;
    intptr_t h = win::_get_osfhandle(fd);
    if (h == -1) {
        free(c);
        return KOR_ERROR;
    }
    // The cell keeps the OS handle behind the descriptor; the descriptor itself is not recorded.
    c->handle = static_cast<win::SOCKET>(h);
    *out = c;
    return KOR_OK;
}

// The handle is stored as given, with no check that it names a socket; a bad handle shows only
// when a later call fails. The profile is ignored.
KorResult createSocketFromHdle(KorMgrSocket* out, uint64_t handle, void*)
{
    if (!out)
        return KOR_E_INVALID_ARGUMENT;
    Cell* c = newCell(handle);
    if (!c)
        return KOR_E_MEMORY;
    *out = c;
    return KOR_OK;
}

// A no-op for DestroySocket and the sleep, wake-up and spawn slots. KorMgr_DestroySocket frees
// plain cells itself instead of calling it.
KorResult nothing(KorMgrSocket) { return KOR_OK; }

KorResult setSockOpt(KorMgrSocket s, int32_t level, int32_t option, const char* value, int32_t length)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    return win::setsockopt(s->handle, level, option, value, length) == 0 ? KOR_OK : KOR_E_SOCKET_OPTION;
}

KorResult bindSocket(KorMgrSocket s, const void* address, int32_t length)
{
    if (!s || !address)
        return KOR_E_INVALID_ARGUMENT;
    return win::bind(s->handle, static_cast<const win::sockaddr*>(address), length) == 0 ? KOR_OK
                                                                                          : KOR_E_SOCKET_BIND;
}

KorResult listenSocket(KorMgrSocket s, int32_t backlog)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // A listen failure reports KOR_E_SOCKET_OPTION, the same code as a failed setsockopt or
    // ioctlsocket.
    return win::listen(s->handle, backlog) == 0 ? KOR_OK : KOR_E_SOCKET_OPTION;
}

KorResult acceptSocket(KorMgrSocket listening, KorMgrSocket* out)
{
    if (!listening || !out)
        return KOR_E_INVALID_ARGUMENT;
    // The peer address is read into a sockaddr_in and dropped; peerName asks for it again.
    // Accepted sockets get TCP_NODELAY like created stream sockets.
    Cell* c = newCell(win::INVALID_SOCKET);
    if (!c)
        return KOR_E_MEMORY;
    win::sockaddr_in peer;
    int len = sizeof(peer);
    c->handle = win::accept(listening->handle, reinterpret_cast<win::sockaddr*>(&peer), &len);
    if (c->handle == win::INVALID_SOCKET) {
        free(c);
        return KOR_E_SOCKET_ACCEPT1;
    }
    noDelay(c->handle);
    *out = c;
    return KOR_OK;
}

KorResult connectSocket(KorMgrSocket s, const void* address, int32_t length, const connectoptions_st*)
{
    if (!s || !address)
        return KOR_E_INVALID_ARGUMENT;
    return win::connect(s->handle, static_cast<const win::sockaddr*>(address), length) == 0
               ? KOR_OK
               : KOR_E_SOCKET_CONNECT;
}

KorResult closeSocket(KorMgrSocket s)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // closesocket releases the Windows handle but not the cell; KorMgr_DestroySocket frees the
    // cell.
    return win::closesocket(s->handle) == 0 ? KOR_OK : KOR_ERROR;
}

KorResult shutdownSocket(KorMgrSocket s)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // SD_BOTH stops sending and receiving but leaves the handle open until CloseSocket.
    return win::shutdown(s->handle, win::SD_BOTH) == 0 ? KOR_OK : KOR_ERROR;
}

KorResult closeOnExec(KorMgrSocket s, int32_t flag)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // A non-zero flag clears HANDLE_FLAG_INHERIT so child processes do not get the socket; zero
    // sets it again.
    return win::SetHandleInformation(s->handle, win::HANDLE_FLAG_INHERIT, flag ? 0 : win::HANDLE_FLAG_INHERIT)
               ? KOR_OK
               : KOR_ERROR;
}

KorResult getFileNo(KorMgrSocket s, int32_t* fd)
{
    if (!s || !fd)
        return KOR_E_INVALID_ARGUMENT;
    // Each call wraps the same socket in a new C run-time descriptor, so two calls give two
    // descriptors for one handle.
    int d = win::_open_osfhandle(static_cast<intptr_t>(s->handle), kCrtReadWriteBinary);
    if (d == -1)
        return KOR_ERROR;
    *fd = d;
    return KOR_OK;
}

KorResult getOsHandle(KorMgrSocket s, uint64_t* handle)
{
    if (!s || !handle)
        return KOR_E_INVALID_ARGUMENT;
    *handle = s->handle;
    return KOR_OK;
}

KorResult setBlocking(KorMgrSocket s, int32_t flag)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // Only flag 1 means blocking. Flag 0, 2 or any other value makes the socket non-blocking,
    // because FIONBIO treats a non-zero argument as non-blocking.
    uint32_t nonBlocking = flag == 1 ? 0 : 1;
    return win::ioctlsocket(s->handle, win::FIONBIO, &nonBlocking) == 0 ? KOR_OK : KOR_E_SOCKET_OPTION;
}

// One receive call takes at most this many bytes.
constexpr uint32_t kChunk = 1u << 30;

// Fills the whole buffer or fails. Each recv uses MSG_WAITALL for one part of at most kChunk
// bytes, which keeps the count within int; for 3 GiB the loop asks three times for 1073741824
// bytes. A length of 0 returns KOR_OK without calling recv.
KorResult readExact(KorMgrSocket s, void* buffer, uint32_t length)
{
    if (!s || !buffer)
        return KOR_E_INVALID_ARGUMENT;
    auto* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        uint32_t part = length - done < kChunk ? length - done : kChunk;
        int n = win::recv(s->handle, p + done, static_cast<int>(part), win::MSG_WAITALL);
        // A peer that closes before any byte counts as a closed socket. A close after some parts,
        // or any short part, counts as a read error, and the bytes already read stay in the
        // buffer.
        if (n == 0 && done == 0)
            return KOR_E_SOCKET_CLOSE;
        if (n <= 0 || static_cast<uint32_t>(n) != part)
            return KOR_E_SOCKET_READ;
        done += part;
    }
    return KOR_OK;
}

// Takes whatever one recv returns, up to *length bytes, and writes the count back. Unlike
// readExact, it does not wait for the full amount.
KorResult readSome(KorMgrSocket s, void* buffer, int32_t* length)
{
    if (!s || !buffer || !length)
        return KOR_E_INVALID_ARGUMENT;
    if (*length == 0)
        return KOR_OK; // nothing asked: not a closed peer
    int n = win::recv(s->handle, static_cast<char*>(buffer), *length, 0);
    if (n == 0)
        return KOR_E_SOCKET_CLOSE;
    if (n < 0)
        return KOR_E_SOCKET_READ;
    *length = n;
    return KOR_OK;
}

KorResult writeOnce(KorMgrSocket s, const void* buffer, uint32_t length, int32_t* written)
{
    if (!s || !buffer || !written)
        return KOR_E_INVALID_ARGUMENT;
    // send takes an int length, so requests above INT_MAX are cut to INT_MAX. There is only one
    // send, so a partial send counts as success; the caller sees the smaller count in *written and
    // must send the rest.
    int len = length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    int n = win::send(s->handle, static_cast<const char*>(buffer), len, 0);
    if (n < 0)
        return KOR_E_SOCKET_WRITE;
    *written = n;
    return KOR_OK;
}

// ---- sets ------------------------------------------------------------------------

KorResult setCreate(KorMgrFdSet* out)
{
    if (!out)
        return KOR_E_INVALID_ARGUMENT;
    // calloc leaves count, largestHandle and fds all zero, so a new set starts empty without
    // KorMgr_FdClear.
    auto* set = static_cast<Set*>(calloc(1, sizeof(Set)));
    if (!set)
        return KOR_E_MEMORY;
    *out = set;
    return KOR_OK;
}

// Used as FdSetDestroy. KorMgr_DestroyFdSet frees plain sets through freePlainSet instead.
KorResult setNothing(KorMgrFdSet) { return KOR_OK; }

KorResult setZero(KorMgrFdSet set)
{
    if (!set)
        return KOR_E_INVALID_ARGUMENT;
    set->largestHandle = 0;
    set->count = 0;
    win::FD_ZERO(&set->fds);
    return KOR_OK;
}

// members is the list select rebuilds from; fds is set too, so FdIsSet answers before any select.
// The same socket added twice takes two members slots.
KorResult setAdd(KorMgrSocket s, KorMgrFdSet set)
{
    if (!s || !set)
        return KOR_E_INVALID_ARGUMENT;
    if (set->count >= win::FD_SETSIZE)
        return KOR_ERROR; // the pointer array is full: nothing changes
    // largestHandle only grows. setZero resets it; setRemove does not lower it.
    if (s->handle > set->largestHandle)
        set->largestHandle = s->handle;
    win::FD_SET(s->handle, &set->fds);
    set->members[set->count++] = s;
    return KOR_OK;
}

KorResult setIsSet(KorMgrSocket s, KorMgrFdSet set)
{
    if (!s || !set)
        return KOR_E_INVALID_ARGUMENT;
    // After a select, fds holds only the ready sockets, so this answers readiness; before any
    // select it answers membership.
    return win::FD_ISSET(s->handle, &set->fds) ? KOR_OK : KOR_NOK;
}

KorResult setCount(KorMgrFdSet set, int32_t* count)
{
    if (!set || !count)
        return KOR_E_INVALID_ARGUMENT;
    *count = static_cast<int32_t>(set->count);
    return KOR_OK;
}

KorResult setGet(KorMgrFdSet set, uint32_t index, KorMgrSocket* out)
{
    if (!set || !out)
        return KOR_E_INVALID_ARGUMENT;
    // Valid indexes run from 0 to count-1. Any other index returns KOR_ERROR and leaves *out
    // untouched.
    if (index >= set->count)
        return KOR_ERROR;
    *out = set->members[index];
    return KOR_OK;
}

// Only the first entry for s is removed, and the rest shift down to keep members packed. fds is
// not cleared here; the next select rebuilds it from members, so the removed socket stops being
// watched from then on. A socket not in the set still gives KOR_OK.
KorResult setRemove(KorMgrFdSet set, KorMgrSocket s)
{
    if (!set || !s)
        return KOR_E_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < set->count; ++i) {
        if (set->members[i] == s) {
            memmove(&set->members[i], &set->members[i + 1], (set->count - i - 1) * sizeof(KorMgrSocket));
            --set->count;
            break;
        }
    }
    return KOR_OK;
}

// select overwrites each fd_set with only the ready sockets. Rebuilding from members before every
// wait stops a socket that was not ready last time from dropping out of every later select.
void rebuild(Set* set)
{
    win::FD_ZERO(&set->fds);
    for (uint32_t i = 0; i < set->count; ++i)
        win::FD_SET(set->members[i]->handle, &set->fds);
}

// Null sets are skipped and passed to select as null. largest+1 fills select's count argument.
KorResult selectSets(KorMgrFdSet readSet, KorMgrFdSet writeSet, KorMgrFdSet exceptSet, uint64_t timeoutMs)
{
    uint64_t largest = 0;
    for (Set* set : {readSet, writeSet, exceptSet}) {
        if (!set)
            continue;
        rebuild(set);
        if (set->largestHandle > largest)
            largest = set->largestHandle;
    }
    win::timeval tv;
    // Milliseconds are split into seconds and microseconds; for example, 2500 gives tv_sec 2 and
    // tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    // A timeout of 0 passes a null timeval, so select waits with no time limit rather than
    // polling.
    int n = win::select(static_cast<int>(largest + 1), readSet ? &readSet->fds : nullptr,
                        writeSet ? &writeSet->fds : nullptr, exceptSet ? &exceptSet->fds : nullptr,
                        timeoutMs ? &tv : nullptr);
    if (n < 0)
        return KOR_E_SOCKET_SELECT;
    // A wait that ends with nothing ready returns KOR_E_SOCKET_TIMEOUT, not KOR_OK.
    return n == 0 ? KOR_E_SOCKET_TIMEOUT : KOR_OK;
}

// Only IPv4 peers are answered; a failed getpeername or any other family gives KOR_ERROR.
KorResult peerName(KorMgrSocket s, char** address, uint16_t* port)
{
    if (!s || !address || !port)
        return KOR_E_INVALID_ARGUMENT;
    win::sockaddr_in peer;
    int len = sizeof(peer);
    if (win::getpeername(s->handle, reinterpret_cast<win::sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET)
        return KOR_ERROR;
    // inet_ntoa returns text in a buffer Winsock reuses, so the text is copied with strdup. The
    // caller owns the copy and releases it with free.
    char* text = strdup(win::inet_ntoa(peer.sin_addr));
    if (!text)
        return KOR_ERROR;
    *address = text;
    *port = win::ntohs(peer.sin_port);
    return KOR_OK;
}

KorResult keepAlive(KorMgrSocket s, uint32_t idle, uint32_t interval, uint32_t)
{
    if (!s)
        return KOR_E_INVALID_ARGUMENT;
    // Seconds become the milliseconds SIO_KEEPALIVE_VALS takes, computed in 64 bits so the product
    // cannot wrap. 4294967 s gives 4294967000 ms and passes; 4294968 s gives 4294968000 ms, above
    // UINT32_MAX, and is refused. The fourth argument is ignored.
    uint64_t idleMs = uint64_t{idle} * 1000, intervalMs = uint64_t{interval} * 1000;
    if (idleMs > UINT32_MAX || intervalMs > UINT32_MAX)
        return static_cast<KorResult>(42);
    // The first member switches keepalive on, with the two times in milliseconds.
    win::tcp_keepalive ka = {1, static_cast<win::ULONG>(idleMs), static_cast<win::ULONG>(intervalMs)};
    win::DWORD returned = 0;
    if (win::WSAIoctl(s->handle, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, &returned, nullptr,
                      nullptr) != 0)
        return static_cast<KorResult>(42);
    return KOR_OK;
}

} // namespace

// Unlike the network table, this one sets CreateSocketFromFd, so KorMgr_CreateSocketFromFd works
// in plain mode.
void fillPlainOps(KorMgrSocketOps& ops)
{
    ops.CreateSocket = createSocket;
    ops.CreateSocketFromFd = createSocketFromFd;
    ops.CreateSocketFromHdle = createSocketFromHdle;
    ops.DestroySocket = nothing;
    ops.SetSockOpt = setSockOpt;
    ops.Bind = bindSocket;
    ops.Listen = listenSocket;
    ops.Accept = acceptSocket;
    ops.Connect = connectSocket;
    ops.CloseSocket = closeSocket;
    ops.Shutdown = shutdownSocket;
    ops.CloseOnExec = closeOnExec;
    ops.GetFileNo = getFileNo;
    ops.GetOsHandle = getOsHandle;
    ops.SetBlockingSocket = setBlocking;
    ops.Read = readExact;
    ops.ReadEx = readSome;
    ops.Write = writeOnce;
    ops.FdSetCreate = setCreate;
    ops.FdSetDestroy = setNothing;
    ops.FdSetZero = setZero;
    ops.FdSetAdd = setAdd;
    ops.FdIsSet = setIsSet;
    ops.FdSetGetCount = setCount;
    ops.FdSetGetSocket = setGet;
    ops.FdSetRemoveSocket = setRemove;
    ops.Select = selectSets;
    ops.Sleep = nothing;
    ops.WaitSleep = nothing;
    ops.PreSpawn = nothing;
    ops.PostSpawn = nothing;
    ops.WakeUp = nothing;
    ops.GetPeerName = peerName;
    ops.SetIntervalTimeoutOpt = keepAlive;
}

// Frees the cell only; the Windows handle is closed by KorMgr_CloseSocket, not here.
void freePlainSocket(KorMgrSocket socket) { free(socket); }

void freePlainSet(KorMgrFdSet set) { free(set); }

} // namespace kormgr
