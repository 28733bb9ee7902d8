// Network-layer mode: the module's table filled with the network layer's
// flat functions, the module's profile, and the library log path handed
// from module to module.
#include <limits.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "internal.h"

namespace kormgr {
namespace {

// In network-layer mode a manager handle is the layer's own object.
KorSocket* ks(KorMgrSocket s) { return reinterpret_cast<KorSocket*>(s); }
// Both casts assume the handle is the layer's own object. They apply only to handles made by this
// mode's operations; a plain-mode cell is a different record.
KorSocketSet* kset(KorMgrFdSet s) { return reinterpret_cast<KorSocketSet*>(s); }
KorMgrSocket mgr(KorSocket* s) { return reinterpret_cast<KorMgrSocket>(s); }

// opSetIntervalTimeoutOpt returns this when a keepalive time does not fit the layer's signed
// seconds. The plain keepAlive returns the same number for its own refusals, so both modes report
// alike.
constexpr KorResult kKeepaliveRefused = static_cast<KorResult>(42);

// ---- the operations: the manager's argument types, the layer's calls -----------
// Where the layer takes a signed count, a value that does not fit is answered
// here without calling it.

KorResult opCreateSocket(KorMgrSocket* out, int32_t family, int32_t type, int32_t protocol, void* profile)
{
    // The layer writes into a local first. *out changes only on KOR_OK, so on failure the caller's
    // handle keeps what it held. The profile is the module's KorProfile, passed through the table
    // as void*.
    KorSocket* s = nullptr;
    KorResult rc = KorCreateSocket(&s, family, type, protocol, static_cast<KorProfile*>(profile));
    if (rc == KOR_OK)
        *out = mgr(s);
    return rc;
}

// Wraps an existing OS handle in a layer socket. As in opCreateSocket, *out changes only on
// success.
KorResult opCreateSocketFromHdle(KorMgrSocket* out, uint64_t handle, void* profile)
{
    KorSocket* s = nullptr;
    KorResult rc = KorCreateSocketFromHandle(&s, handle, static_cast<KorProfile*>(profile));
    if (rc == KOR_OK)
        *out = mgr(s);
    return rc;
}

KorResult opDestroySocket(KorMgrSocket s) { return KorDestroySocket(ks(s)); }

KorResult opSetSockOpt(KorMgrSocket s, int32_t level, int32_t option, const char* value, int32_t length)
{
    return KorSetSockOpt(ks(s), level, option, value, length);
}

// address is cast to sockaddr as it stands; socket_api builds a sockaddr_in and passes its size as
// length.
KorResult opBind(KorMgrSocket s, const void* address, int32_t length)
{
    return KorBind(ks(s), static_cast<const struct sockaddr*>(address), length);
}

KorResult opListen(KorMgrSocket s, int32_t backlog) { return KorListen(ks(s), backlog); }

// The accepted socket is a new layer object. It is handed back as a manager handle only on KOR_OK.
KorResult opAccept(KorMgrSocket listening, KorMgrSocket* out)
{
    KorSocket* s = nullptr;
    KorResult rc = KorAccept(ks(listening), &s);
    if (rc == KOR_OK)
        *out = mgr(s);
    return rc;
}

KorResult opConnect(KorMgrSocket s, const void* address, int32_t length, const connectoptions_st* options)
{
    return KorConnect(ks(s), static_cast<const struct sockaddr*>(address), length, options);
}

KorResult opCloseSocket(KorMgrSocket s) { return KorClose(ks(s)); }
KorResult opShutdown(KorMgrSocket s) { return KorShutdown(ks(s)); }

// Any non-zero flag becomes ZEL_TRUE, so 2 or -1 ask for close-on-exec just as 1 does.
KorResult opCloseOnExec(KorMgrSocket s, int32_t flag)
{
    return KorSetCloseOnExec(ks(s), flag ? ZEL_TRUE : ZEL_FALSE);
}

KorResult opGetFileNo(KorMgrSocket s, int32_t* fd) { return KorGetFileNo(ks(s), fd); }
KorResult opGetOsHandle(KorMgrSocket s, uint64_t* handle) { return KorGetHandle(ks(s), handle); }
KorResult opSetBlockingSocket(KorMgrSocket s, int32_t flag) { return KorSetBlockingSocket(ks(s), flag); }

KorResult opRead(KorMgrSocket s, void* buffer, uint32_t length)
{
    // A uint32_t length from 2147483648 up would turn negative as the layer's int32_t; for
    // example, 0x80000000 would become INT32_MIN. Such lengths are refused before the call.
    if (length > INT32_MAX)
        return KOR_E_INVALID_ARGUMENT;
    return KorRead(ks(s), static_cast<char*>(buffer), static_cast<int32_t>(length));
}

// The length is in-out and already signed, so it goes through unchecked. The layer reports the
// count read through it.
KorResult opReadEx(KorMgrSocket s, void* buffer, int32_t* length)
{
    return KorReadEx(ks(s), static_cast<char*>(buffer), length);
}

KorResult opWrite(KorMgrSocket s, const void* buffer, uint32_t length, int32_t* written)
{
    // Same bound as opRead. Lengths up to INT32_MAX reach the layer, and the count sent comes back
    // in *written.
    if (length > INT32_MAX)
        return KOR_E_INVALID_ARGUMENT;
    return KorWrite(ks(s), static_cast<const char*>(buffer), static_cast<int32_t>(length), written);
}

KorResult opFdSetCreate(KorMgrFdSet* out)
{
    KorSocketSet* set = nullptr;
    KorResult rc = KorFdCreate(&set);
    if (rc == KOR_OK)
        *out = reinterpret_cast<KorMgrFdSet>(set);
    return rc;
}

KorResult opFdSetDestroy(KorMgrFdSet set) { return KorFdDestroy(kset(set)); }
KorResult opFdSetZero(KorMgrFdSet set) { return KorFdZero(kset(set)); }
KorResult opFdSetAdd(KorMgrSocket s, KorMgrFdSet set) { return KorFdSet(ks(s), kset(set)); }
KorResult opFdIsSet(KorMgrSocket s, KorMgrFdSet set) { return KorFdIsset(ks(s), kset(set)); }
KorResult opFdSetGetCount(KorMgrFdSet set, int32_t* count) { return KorFdSetGetCount(kset(set), count); }

// index is unsigned in the manager and signed in the layer. A value such as 3000000000 would go
// negative as int32_t, so it is answered here without asking the layer.
KorResult opFdSetGetSocket(KorMgrFdSet set, uint32_t index, KorMgrSocket* out)
{
    if (index > INT32_MAX)
        return KOR_NOK; // past the end, as the layer answers
    KorSocket* s = nullptr;
    KorResult rc = KorFdSetGetSocket(kset(set), static_cast<int32_t>(index), &s);
    if (rc == KOR_OK)
        *out = mgr(s);
    return rc;
}

KorResult opFdSetRemoveSocket(KorMgrFdSet set, KorMgrSocket s) { return KorFdSetRemoveSocket(kset(set), ks(s)); }

// A null set handle casts to a null KorSocketSet, so sets the caller leaves out reach the layer as
// null.
KorResult opSelect(KorMgrFdSet readSet, KorMgrFdSet writeSet, KorMgrFdSet exceptSet, uint64_t timeoutMs)
{
    return KorSelect(kset(readSet), kset(writeSet), kset(exceptSet), timeoutMs);
}

// Sleep, wake-up and spawn hand-over are real only in this mode; plain mode fills the same slots
// with a no-op.
KorResult opSleep(KorMgrSocket s) { return KorSleep(ks(s)); }
KorResult opWaitSleep(KorMgrSocket s) { return KorWaitSleep(ks(s)); }
KorResult opPreSpawn(KorMgrSocket s) { return KorPreSpawn(ks(s)); }
KorResult opPostSpawn(KorMgrSocket s) { return KorPostSpawn(ks(s)); }
KorResult opWakeUp(KorMgrSocket s) { return KorWakeUp(ks(s)); }

KorResult opGetPeerName(KorMgrSocket s, char** address, uint16_t* port)
{
    return KorGetPeerName(ks(s), address, port);
}

// Only idle and interval are bounded. The third value is cast to int32_t and passed on without a
// range check.
KorResult opSetIntervalTimeoutOpt(KorMgrSocket s, uint32_t idle, uint32_t interval, uint32_t unused)
{
    // Times the layer's signed seconds cannot carry are refused as the
    // system would refuse them.
    if (idle > INT32_MAX || interval > INT32_MAX)
        return kKeepaliveRefused;
    return KorSetKeepaliveValues(ks(s), static_cast<int32_t>(idle), static_cast<int32_t>(interval),
                                 static_cast<int32_t>(unused));
}

// CreateSocketFromFd is left null. KorMgr_CreateSocketFromFd therefore logs "CreateSocketFromFd
// Callback not defined !" and returns KOR_ERROR for modules in this mode.
void fillNetworkOps(KorMgrSocketOps& ops)
{
    ops.CreateSocket = opCreateSocket;
    ops.CreateSocketFromFd = nullptr; // the layer has no descriptor form
    ops.CreateSocketFromHdle = opCreateSocketFromHdle;
    ops.DestroySocket = opDestroySocket;
    ops.SetSockOpt = opSetSockOpt;
    ops.Bind = opBind;
    ops.Listen = opListen;
    ops.Accept = opAccept;
    ops.Connect = opConnect;
    ops.CloseSocket = opCloseSocket;
    ops.Shutdown = opShutdown;
    ops.CloseOnExec = opCloseOnExec;
    ops.GetFileNo = opGetFileNo;
    ops.GetOsHandle = opGetOsHandle;
    ops.SetBlockingSocket = opSetBlockingSocket;
    ops.Read = opRead;
    ops.ReadEx = opReadEx;
    ops.Write = opWrite;
    ops.FdSetCreate = opFdSetCreate;
    ops.FdSetDestroy = opFdSetDestroy;
    ops.FdSetZero = opFdSetZero;
    ops.FdSetAdd = opFdSetAdd;
    ops.FdIsSet = opFdIsSet;
    ops.FdSetGetCount = opFdSetGetCount;
    ops.FdSetGetSocket = opFdSetGetSocket;
    ops.FdSetRemoveSocket = opFdSetRemoveSocket;
    ops.Select = opSelect;
    ops.Sleep = opSleep;
    ops.WaitSleep = opWaitSleep;
    ops.PreSpawn = opPreSpawn;
    ops.PostSpawn = opPostSpawn;
    ops.WakeUp = opWakeUp;
    ops.GetPeerName = opGetPeerName;
    ops.SetIntervalTimeoutOpt = opSetIntervalTimeoutOpt;
}

// ---- the modules open in network-layer mode ----------------------------------------
// The library log function and context are process-wide. The modules open in
// this mode are kept in the order they were initialised; when the one that
// receives the library's lines closes, the latest one still open takes them
// over, or, with none left, the layer's default logger does. The profiles
// stay for the life of the process and are kept here, so that they remain
// reachable.
struct Registry {
    // Guards all three vectors; every access to them below takes this lock.
    std::mutex lock;
    // Network-layer modules in the order they were opened. back() is the latest one, which takes
    // over the library log when the current receiver closes.
    std::vector<KorMgrModule> open;
    // Each profile created by openNetworkLayer is recorded here.
    std::vector<KorProfile*> profiles;
    std::vector<KorMgrModule> live; // every module not yet closed, any mode
};

Registry& registry()
{
    // A function-local static is initialised once even with concurrent first calls.
    static Registry* r = new Registry; // never destroyed: lines may come late
    return *r;
}

} // namespace

KorResult openNetworkLayer(KorMgrModule m, const KorInitParam* init, const profilparam_st* prof)
{
    // The module's own allocator supplies the block; closeNetworkLayer returns it with m->free.
    m->params = static_cast<profilparam_st*>(m->alloc(sizeof(profilparam_st)));
    if (!m->params)
        return KOR_E_MEMORY;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // m is registered and made the log context before KorInit, so lines the layer writes while
        // initialising already reach m's callback. Each later open takes the context over from the
        // earlier ones.
        r.open.push_back(m);
        KorSetLibraryLogFunction(KorMgrLibraryLogCb);
        KorSetLibraryLogContext(m);
        KorSetLibraryLogLevel(3);
    }
    KorResult rc = KorInit(init);
    // Nothing is rolled back on a failed KorInit or profile creation. m stays in open and keeps
    // its params until closeNetworkLayer removes and frees them.
    if (rc != KOR_OK)
        return rc;
    // prof is copied into the module's own block, and the profile is built on that copy. The
    // caller's struct is therefore not referred to after this call.
    memcpy(m->params, prof, sizeof(profilparam_st));
    KorProfile* profile = nullptr;
    rc = KorCreateProfile(&profile, static_cast<KorConnectionPolicyType>(m->policy), m->params);
    if (rc != KOR_OK)
        return rc;
    m->profile = profile;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // Recording the profile keeps it reachable. closeNetworkLayer leaves m->profile as it is
        // and destroys nothing.
        r.profiles.push_back(profile);
    }
    // The table is filled only after every step succeeds; on an earlier failure m->ops is left as
    // it was.
    fillNetworkOps(m->ops);
    return KOR_OK;
}

void closeNetworkLayer(KorMgrModule m)
{
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // Only the first entry for m is removed.
        for (auto it = r.open.begin(); it != r.open.end(); ++it)
            if (*it == m) {
                r.open.erase(it);
                break;
            }
        // The context moves only when m is the one receiving lines; otherwise the current receiver
        // stays. Example: with A, B and C opened in that order and C receiving, closing C hands
        // the lines to B.
        if (KorGetLibraryLogContext() == m) {
            if (r.open.empty()) {
                KorSetLibraryLogFunction(nullptr);
                KorSetLibraryLogContext(nullptr);
            } else {
                KorSetLibraryLogFunction(KorMgrLibraryLogCb);
                KorSetLibraryLogContext(r.open.back());
            }
        }
    }
    // The block goes back through the module's own free, matching its alloc. Resetting to null
    // makes a second close skip the free.
    if (m->params)
        m->free(m->params);
    m->params = nullptr;
}

void setLibraryLogLevel(int32_t level) { KorSetLibraryLogLevel(level); }

// live holds modules of any mode. libraryLogTarget uses it to tell whether a context pointer still
// names a module that has not closed.
void moduleOpened(KorMgrModule m)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.live.push_back(m);
}

// Only the first entry for m is removed; a module added twice stays once.
void moduleClosed(KorMgrModule m)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto it = r.live.begin(); it != r.live.end(); ++it)
        if (*it == m) {
            r.live.erase(it);
            break;
        }
}

// Returns m while it is still in live. Otherwise it returns the latest module in open, or null
// when none is open.
KorMgrModule libraryLogTarget(KorMgrModule m)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (KorMgrModule live : r.live)
        if (live == m)
            return m;
    return r.open.empty() ? nullptr : r.open.back();
}

// Each of these casts the handle back and forwards it. socket_api calls them only for modules not
// in plain mode.
KorResult netFlush(KorMgrSocket socket) { return KorFlush(ks(socket)); }
KorResult netReadPending(KorMgrSocket socket) { return KorReadPending(ks(socket)); }
KorResult netWakeUpClient(KorMgrSocket socket) { return KorWakeUpClient(ks(socket)); }
KorResult netIsSocketCrypted(KorMgrSocket socket) { return KorIsSocketCrypted(ks(socket)); }
KorResult netReleaseSocket(KorMgrSocket socket) { return KorReleaseSocket(ks(socket)); }

KorResult netSocketGetLogLevel(KorMgrSocket socket, KorLogLevel* level)
{
    return KorSocketGetLogLevel(ks(socket), level);
}

KorResult netSocketSetLogCb(KorMgrSocket socket, KorSocketLogCb logCb, void* userData)
{
    return KorSocketSetLogCb(ks(socket), logCb, userData);
}

KorResult netSocketSetLogLevel(KorMgrSocket socket, KorLogLevel level)
{
    return KorSocketSetLogLevel(ks(socket), level);
}

// m->profile must come from a successful openNetworkLayer. The callback and its data are written
// into the parameter block the layer returns for that profile, not into m->params, so the layer's
// own copy carries them.
KorResult netSetNegociationCb(KorMgrModule m, KorNegociationCb callback, void* userData)
{
    profilparam_st* live = nullptr;
    KorResult rc = KorGetProfileParamFromProfile(static_cast<KorProfile*>(m->profile), &live);
    if (rc != KOR_OK)
        return rc;
    live->negoCb = callback;
    live->negoCbData = userData;
    return KOR_OK;
}

} // namespace kormgr

// Codes from both modes are named by the layer's KorResultString.
extern "C" const char* KorMgrResultString(KorResult result) { return KorResultString(result); }
