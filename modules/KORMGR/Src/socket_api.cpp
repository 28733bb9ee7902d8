// The manager's flat socket interface: argument checks, then one operation
// of the module's table; name resolution for bind and connect; the
// network-layer calls that plain mode answers itself.
#include <stdio.h>
#include <string.h>

#include "internal.h"
#include "zel/win/winsock.h"

namespace kormgr {
namespace {

// "<name> Callback not defined !" and 1.
KorResult undefined(KorMgrModule m, const char* name)
{
    // The logged name is the string each caller passes. For two slots it differs from the field:
    // SetIntervalTimeoutOpt logs as fc_SetIntervalTimeoutOpt and FdSetRemoveSocket as
    // fc_FdSetRemoveSocket.
    KORMGR_LOG(m, 1, ZEL_LOG_SEV_ERROR, "%s Callback not defined !", name);
    return KOR_ERROR;
}

// The operation codes of KorMgr_SetSockOpt, in Winsock's numbers.
constexpr int32_t kSockOpts[] = {
    win::SO_EXCLUSIVEADDRUSE, win::SO_KEEPALIVE, win::SO_RCVBUF,
    win::SO_SNDBUF,           win::SO_RCVTIMEO,  win::SO_SNDTIMEO,
};

} // namespace
} // namespace kormgr

using namespace kormgr;

// Checks of every forwarding function: module, required arguments, the
// operation; then its call.
#define CHECK_MODULE(m)      \
    do {                     \
        if (!(m))            \
            return KORMGR_NULL_MODULE(); \
    } while (0)
// A failed requirement returns KOR_E_INVALID_ARGUMENT without a log line.
#define REQUIRE(cond)                          \
    do {                                       \
        if (!(cond))                           \
            return KOR_E_INVALID_ARGUMENT;     \
    } while (0)
// A null slot in the module's table is logged through undefined and returns KOR_ERROR. The table
// is the one fillPlainOps or fillNetworkOps wrote.
#define REQUIRE_OP(m, op, name)                \
    do {                                       \
        if (!(m)->ops.op)                      \
            return undefined((m), name);       \
    } while (0)

extern "C" {

// Always creates an IPv4 stream socket. The TCP protocol number is looked up by name on each call,
// and the module's profile goes along; plain mode ignores it.
KorResult KorMgr_CreateSocket(KorMgrModule module, KorMgrSocket* socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, CreateSocket, "CreateSocket");
    win::protoent* tcp = win::getprotobyname("tcp");
    if (!tcp) {
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "could not get protocol TCP !");
        return KOR_ERROR;
    }
    return module->ops.CreateSocket(socket, AF_INET, SOCK_STREAM, tcp->p_proto, module->profile);
}

// Only the plain table fills this slot; in network-layer mode the call ends in the "Callback not
// defined" error.
KorResult KorMgr_CreateSocketFromFd(KorMgrModule module, KorMgrSocket* socket, int32_t fd)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, CreateSocketFromFd, "CreateSocketFromFd");
    return module->ops.CreateSocketFromFd(socket, fd);
}

KorResult KorMgr_CreateSocketFromHdle(KorMgrModule module, KorMgrSocket* socket, uint64_t handle, void* profile)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, CreateSocketFromHdle, "CreateSocketFromHdle");
    // A null profile falls back to the module's own, so a caller can wrap a handle under another
    // profile or the default one.
    return module->ops.CreateSocketFromHdle(socket, handle, profile ? profile : module->profile);
}

KorResult KorMgr_DestroySocket(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, DestroySocket, "DestroySocket");
    // REQUIRE_OP runs before this test, so plain mode also needs the DestroySocket slot set. Plain
    // cells are freed here, not by the table's no-op, and the Windows handle is not closed.
    if (module->plain()) {
        freePlainSocket(socket);
        return KOR_OK;
    }
    return module->ops.DestroySocket(socket);
}

// Without a host, the socket binds to every local IPv4 address on port. With a host, the first
// suitable IPv4 result of getaddrinfo is used.
KorResult KorMgr_Bind(KorMgrModule module, KorMgrSocket socket, uint16_t port, const char* host)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, Bind, "Bind");
    win::sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = win::htons(port);
    address.sin_addr.s_addr = win::htonl(INADDR_ANY);
    if (host) {
        win::addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // Eight bytes hold any uint16_t in decimal: at most five digits plus the terminator, as in
        // "65535".
        char service[8];
        snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
        win::addrinfo* list = nullptr;
        int rc = win::getaddrinfo(host, service, &hints, &list);
        const win::addrinfo* found = nullptr;
        // The loop runs only when getaddrinfo succeeded. It stops at the first AF_INET entry large
        // enough for a sockaddr_in.
        for (const win::addrinfo* a = rc == 0 ? list : nullptr; a && !found; a = a->ai_next)
            if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(win::sockaddr_in))
                found = a;
        // A successful lookup with no usable IPv4 entry is turned into WSANO_DATA, so it logs and
        // fails like a lookup error.
        if (rc == 0 && !found)
            rc = win::WSANO_DATA;
        if (rc != 0) {
            win::freeaddrinfo(list);
            KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "Could not get info on host '%s' : rc %d", host, rc);
            return KOR_ERROR;
        }
        // The port is written again after the copy, so the caller's port replaces whatever the
        // resolved entry carried.
        memcpy(&address, found->ai_addr, sizeof(address));
        address.sin_port = win::htons(port);
        win::freeaddrinfo(list);
    }
    return module->ops.Bind(socket, &address, sizeof(address));
}

// backlog is uint16_t, so at most 65535 reaches the operation.
KorResult KorMgr_Listen(KorMgrModule module, KorMgrSocket socket, uint16_t backlog)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, Listen, "Listen");
    return module->ops.Listen(socket, backlog);
}

KorResult KorMgr_Accept(KorMgrModule module, KorMgrSocket listening, KorMgrSocket* accepted)
{
    CHECK_MODULE(module);
    REQUIRE(listening && accepted);
    REQUIRE_OP(module, Accept, "Accept");
    return module->ops.Accept(listening, accepted);
}

KorResult KorMgr_Connect(KorMgrModule module, KorMgrSocket socket, const char* host, uint16_t port,
                         const connectoptions_st* options)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, Connect, "Connect");
    // A null host is refused with a log line, unlike KorMgr_Bind, where null means any address.
    if (!host) {
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "Host name missing !\n");
        return KOR_E_INVALID_ARGUMENT;
    }
    // Only a 4-byte IPv4 first address is accepted; the rest of the list is ignored. Failure gives
    // KOR_E_GETADDRINFO, with the Winsock error in the log.
    win::hostent* h = win::gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0]) {
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "Unknown host %s (errno : %d) !\n", host, win::WSAGetLastError());
        return KOR_E_GETADDRINFO;
    }
    win::sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = win::htons(port);
    memcpy(&address.sin_addr, h->h_addr_list[0], 4);
    return module->ops.Connect(socket, &address, sizeof(address), options);
}

KorResult KorMgr_CloseSocket(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, CloseSocket, "CloseSocket");
    return module->ops.CloseSocket(socket);
}

KorResult KorMgr_Shutdown(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, Shutdown, "Shutdown");
    return module->ops.Shutdown(socket);
}

KorResult KorMgr_SetCloseOnExec(KorMgrModule module, KorMgrSocket socket, int32_t flag)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, CloseOnExec, "CloseOnExec");
    return module->ops.CloseOnExec(socket, flag);
}

KorResult KorMgr_GetFileNo(KorMgrModule module, KorMgrSocket socket, int32_t* fd)
{
    CHECK_MODULE(module);
    REQUIRE(socket && fd);
    REQUIRE_OP(module, GetFileNo, "GetFileNo");
    return module->ops.GetFileNo(socket, fd);
}

KorResult KorMgr_GetOsHandle(KorMgrModule module, KorMgrSocket socket, uint64_t* handle)
{
    CHECK_MODULE(module);
    REQUIRE(socket && handle);
    REQUIRE_OP(module, GetOsHandle, "GetOsHandle");
    return module->ops.GetOsHandle(socket, handle);
}

KorResult KorMgr_SetBlockingSocket(KorMgrModule module, KorMgrSocket socket, int32_t flag)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, SetBlockingSocket, "SetBlockingSocket");
    return module->ops.SetBlockingSocket(socket, flag);
}

// unused travels to the operation: plain mode ignores it, and network-layer mode passes it to the
// layer.
KorResult KorMgr_SetKeepaliveParams(KorMgrModule module, KorMgrSocket socket, uint32_t idle, uint32_t interval,
                                    uint32_t unused)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, SetIntervalTimeoutOpt, "fc_SetIntervalTimeoutOpt");
    return module->ops.SetIntervalTimeoutOpt(socket, idle, interval, unused);
}

KorResult KorMgr_SetSockOpt(KorMgrModule module, KorMgrSocket socket, int32_t option, int32_t value)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    REQUIRE_OP(module, SetSockOpt, "SetSockOpt");
    // option indexes kSockOpts, so only 0 to 5 are accepted; for example, 2 selects SO_RCVBUF.
    // Anything else is logged in hex and returns result 13 before the operation.
    if (option < 0 || option >= static_cast<int32_t>(sizeof(kSockOpts) / sizeof(kSockOpts[0]))) {
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "Unknown socket flag : 0x%x", static_cast<unsigned>(option));
        return static_cast<KorResult>(13);
    }
    // The value goes as a 4-byte int at SOL_SOCKET level for every accepted option.
    return module->ops.SetSockOpt(socket, win::SOL_SOCKET, kSockOpts[option], reinterpret_cast<const char*>(&value),
                                  sizeof(value));
}

// Only the module is checked here. The socket, buffer and length are left to the operation, and
// the plain ones check their own pointers.
KorResult KorMgr_Read(KorMgrModule module, KorMgrSocket socket, void* buffer, uint32_t length)
{
    CHECK_MODULE(module);
    REQUIRE_OP(module, Read, "Read");
    return module->ops.Read(socket, buffer, length);
}

KorResult KorMgr_ReadEx(KorMgrModule module, KorMgrSocket socket, void* buffer, int32_t* length)
{
    CHECK_MODULE(module);
    REQUIRE_OP(module, ReadEx, "ReadEx");
    return module->ops.ReadEx(socket, buffer, length);
}

// As with the reads, argument checks are left to the operation.
KorResult KorMgr_Write(KorMgrModule module, KorMgrSocket socket, const void* buffer, uint32_t length,
                       int32_t* written)
{
    CHECK_MODULE(module);
    REQUIRE_OP(module, Write, "Write");
    return module->ops.Write(socket, buffer, length, written);
}

// Reads exactly one byte through Read and widens it unsigned. Byte 0xFF comes back as 255, and
// only a failure, a closed peer included, gives -1.
int32_t KorMgr_Getc(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE_OP(module, Read, "Read");
    unsigned char c;
    return module->ops.Read(socket, &c, 1) == KOR_OK ? c : -1;
}

// Only the low byte of value is sent; for example, 0x141 sends 0x41. A write that succeeds but
// sends nothing is retried at once, with no wait, until a byte goes or an error comes back.
KorResult KorMgr_Putc(KorMgrModule module, KorMgrSocket socket, int32_t value)
{
    CHECK_MODULE(module);
    REQUIRE_OP(module, Write, "Write");
    unsigned char c = static_cast<unsigned char>(value);
    for (;;) {
        int32_t written = 0;
        KorResult rc = module->ops.Write(socket, &c, 1, &written);
        if (rc != KOR_OK || written > 0)
            return rc;
    }
}

// The operation allocates the address string; in plain mode it comes from strdup, for the caller
// to free.
KorResult KorMgr_GetPeerName(KorMgrModule module, KorMgrSocket socket, char** address, uint16_t* port)
{
    CHECK_MODULE(module);
    REQUIRE(socket && address && port);
    return module->ops.GetPeerName(socket, address, port);
}

// ---- sets ------------------------------------------------------------------------

KorResult KorMgr_CreateFdSet(KorMgrModule module, KorMgrFdSet* set)
{
    CHECK_MODULE(module);
    REQUIRE(set);
    REQUIRE_OP(module, FdSetCreate, "FdSetCreate");
    return module->ops.FdSetCreate(set);
}

KorResult KorMgr_DestroyFdSet(KorMgrModule module, KorMgrFdSet set)
{
    CHECK_MODULE(module);
    REQUIRE(set);
    REQUIRE_OP(module, FdSetDestroy, "FdSetDestroy");
    // As in KorMgr_DestroySocket, the slot must be set even in plain mode, and plain sets are
    // freed here rather than by the table's no-op.
    if (module->plain()) {
        freePlainSet(set);
        return KOR_OK;
    }
    return module->ops.FdSetDestroy(set);
}

KorResult KorMgr_FdClear(KorMgrModule module, KorMgrFdSet set)
{
    CHECK_MODULE(module);
    REQUIRE(set);
    REQUIRE_OP(module, FdSetZero, "FdSetZero");
    return module->ops.FdSetZero(set);
}

KorResult KorMgr_FdSetAdd(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(set && socket);
    REQUIRE_OP(module, FdSetAdd, "FdSetAdd");
    // The table's operations take the socket first and the set second, the reverse of this call's
    // arguments.
    return module->ops.FdSetAdd(socket, set);
}

KorResult KorMgr_FdIsSet(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(set && socket);
    REQUIRE_OP(module, FdIsSet, "FdIsSet");
    return module->ops.FdIsSet(socket, set);
}

KorResult KorMgr_FdSet_GetCount(KorMgrModule module, KorMgrFdSet set, int32_t* count)
{
    CHECK_MODULE(module);
    REQUIRE(set && count);
    REQUIRE_OP(module, FdSetGetCount, "FdSetGetCount");
    return module->ops.FdSetGetCount(set, count);
}

KorResult KorMgr_FdSet_GetSocket(KorMgrModule module, KorMgrFdSet set, uint32_t index, KorMgrSocket* socket)
{
    CHECK_MODULE(module);
    REQUIRE(set && socket);
    REQUIRE_OP(module, FdSetGetSocket, "FdSetGetSocket");
    // index stays unsigned. The network operation answers KOR_NOK beyond INT32_MAX, and plain mode
    // answers KOR_ERROR for any index past the count.
    return module->ops.FdSetGetSocket(set, index, socket);
}

KorResult KorMgr_FdSet_RemoveSocket(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(set && socket);
    REQUIRE_OP(module, FdSetRemoveSocket, "fc_FdSetRemoveSocket");
    return module->ops.FdSetRemoveSocket(set, socket);
}

KorResult KorMgr_Select(KorMgrModule module, KorMgrFdSet readSet, KorMgrFdSet writeSet, KorMgrFdSet exceptSet,
                        uint64_t timeoutMs)
{
    // The sets are not checked; any of them may be null and is then left out of the wait.
    CHECK_MODULE(module);
    REQUIRE_OP(module, Select, "Select");
    KorResult rc = module->ops.Select(readSet, writeSet, exceptSet, timeoutMs);
    // Only a failed select is logged, with the thread's Winsock error; a timeout returns without a
    // line.
    if (rc == KOR_E_SOCKET_SELECT)
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "KORMGR : Error on select, errno : %d", win::WSAGetLastError());
    return rc;
}

// ---- sleep, wake-up, hand-over ------------------------------------------------------

#define FORWARD_SOCKET(fn, op)                        \
    KorResult fn(KorMgrModule module, KorMgrSocket socket) \
    {                                                 \
        CHECK_MODULE(module);                         \
        REQUIRE(socket);                              \
        REQUIRE_OP(module, op, #op);                  \
        return module->ops.op(socket);                \
    }
// In plain mode all five slots hold the no-op, so these calls return KOR_OK without doing
// anything.
FORWARD_SOCKET(KorMgr_Sleep, Sleep)
FORWARD_SOCKET(KorMgr_WaitSleep, WaitSleep)
FORWARD_SOCKET(KorMgr_PreSpawn, PreSpawn)
FORWARD_SOCKET(KorMgr_PostSpawn, PostSpawn)
FORWARD_SOCKET(KorMgr_WakeUp, WakeUp)
#undef FORWARD_SOCKET

// ---- network-layer calls ---------------------------------------------------------------

KorResult KorMgr_Flush(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    // Flush checks no socket. Plain mode answers KOR_OK for any handle, null included, and
    // network-layer mode passes it on.
    return module->plain() ? KOR_OK : netFlush(socket);
}

KorResult KorMgr_ReadPending(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    return module->plain() ? KOR_OK : netReadPending(socket);
}

KorResult KorMgr_WakeUpClient(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    return module->plain() ? KOR_OK : netWakeUpClient(socket);
}

KorResult KorMgr_IsSocketCrypted(KorMgrModule module, KorMgrSocket socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    // Plain sockets are not encrypted, hence KOR_NOK without asking anything.
    return module->plain() ? KOR_NOK : netIsSocketCrypted(socket);
}

KorResult KorMgr_ReleaseSocket(KorMgrModule module, KorMgrSocket* socket)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    // Plain mode leaves *socket as it was. In network-layer mode the caller's handle is cleared
    // only when the layer's release returns KOR_OK; a failed release keeps it.
    if (module->plain())
        return KOR_OK;
    KorResult rc = netReleaseSocket(*socket);
    if (rc == KOR_OK)
        *socket = nullptr;
    return rc;
}

KorResult KorMgr_SocketGetLogLevel(KorMgrModule module, KorMgrSocket socket, KorLogLevel* level)
{
    CHECK_MODULE(module);
    REQUIRE(socket && level);
    // Per-socket logging exists only in the network layer. Plain mode answers KOR_NOK to all three
    // log calls and leaves level untouched.
    return module->plain() ? KOR_NOK : netSocketGetLogLevel(socket, level);
}

KorResult KorMgr_SocketSetLogCb(KorMgrModule module, KorMgrSocket socket, KorSocketLogCb logCb, void* userData)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    return module->plain() ? KOR_NOK : netSocketSetLogCb(socket, logCb, userData);
}

KorResult KorMgr_SocketSetLogLevel(KorMgrModule module, KorMgrSocket socket, KorLogLevel level)
{
    CHECK_MODULE(module);
    REQUIRE(socket);
    return module->plain() ? KOR_NOK : netSocketSetLogLevel(socket, level);
}

KorResult KorMgr_SetNegociationCb(KorMgrModule module, KorNegociationCb callback, void* userData)
{
    // The callback is checked before the module, so a null callback gives KOR_E_INVALID_ARGUMENT
    // even when the module is also null. Plain mode accepts the callback and drops it.
    REQUIRE(callback);
    CHECK_MODULE(module);
    return module->plain() ? KOR_OK : netSetNegociationCb(module, callback, userData);
}

// Returns KOR_NOK whatever the mode.
KorResult KorMgr_DupSocket(void) { return KOR_NOK; }

// Returns the last Winsock error of the calling thread, which plain operations leave in place
// after a failure.
int32_t KorMgr_GetLastError(void) { return win::WSAGetLastError(); }

} // extern "C"
