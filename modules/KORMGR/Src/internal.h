// The manager's module record, its table of socket operations and the
// helpers every part of the manager shares.
#pragma once

#include <cstdint>

#include "zel/kormgr.h"
#include "zel/win/winsock.h"

// The 34 socket operations a module runs on, in this order; filled with the
// plain Windows-socket operations or with the network layer's functions.
struct KorMgrSocketOps {
    KorResult (*CreateSocket)(KorMgrSocket* out, int32_t family, int32_t type, int32_t protocol, void* profile);
    KorResult (*CreateSocketFromFd)(KorMgrSocket* out, int32_t fd);
    KorResult (*CreateSocketFromHdle)(KorMgrSocket* out, uint64_t handle, void* profile);
    KorResult (*DestroySocket)(KorMgrSocket socket);
    KorResult (*SetSockOpt)(KorMgrSocket socket, int32_t level, int32_t option, const char* value, int32_t length);
    KorResult (*Bind)(KorMgrSocket socket, const void* address, int32_t length);
    KorResult (*Listen)(KorMgrSocket socket, int32_t backlog);
    KorResult (*Accept)(KorMgrSocket listening, KorMgrSocket* out);
    KorResult (*Connect)(KorMgrSocket socket, const void* address, int32_t length, const connectoptions_st* options);
    KorResult (*CloseSocket)(KorMgrSocket socket);
    KorResult (*Shutdown)(KorMgrSocket socket);
    KorResult (*CloseOnExec)(KorMgrSocket socket, int32_t flag);
    KorResult (*GetFileNo)(KorMgrSocket socket, int32_t* fd);
    KorResult (*GetOsHandle)(KorMgrSocket socket, uint64_t* handle);
    KorResult (*SetBlockingSocket)(KorMgrSocket socket, int32_t flag);
    KorResult (*Read)(KorMgrSocket socket, void* buffer, uint32_t length);
    KorResult (*ReadEx)(KorMgrSocket socket, void* buffer, int32_t* length);
    KorResult (*Write)(KorMgrSocket socket, const void* buffer, uint32_t length, int32_t* written);
    KorResult (*FdSetCreate)(KorMgrFdSet* out);
    KorResult (*FdSetDestroy)(KorMgrFdSet set);
    KorResult (*FdSetZero)(KorMgrFdSet set);
    KorResult (*FdSetAdd)(KorMgrSocket socket, KorMgrFdSet set);
    KorResult (*FdIsSet)(KorMgrSocket socket, KorMgrFdSet set);
    KorResult (*FdSetGetCount)(KorMgrFdSet set, int32_t* count);
    KorResult (*FdSetGetSocket)(KorMgrFdSet set, uint32_t index, KorMgrSocket* out);
    KorResult (*FdSetRemoveSocket)(KorMgrFdSet set, KorMgrSocket socket);
    KorResult (*Select)(KorMgrFdSet readSet, KorMgrFdSet writeSet, KorMgrFdSet exceptSet, uint64_t timeoutMs);
    KorResult (*Sleep)(KorMgrSocket socket);
    KorResult (*WaitSleep)(KorMgrSocket socket);
    KorResult (*PreSpawn)(KorMgrSocket socket);
    KorResult (*PostSpawn)(KorMgrSocket socket);
    KorResult (*WakeUp)(KorMgrSocket socket);
    KorResult (*GetPeerName)(KorMgrSocket socket, char** address, uint16_t* port);
    KorResult (*SetIntervalTimeoutOpt)(KorMgrSocket socket, uint32_t idle, uint32_t interval, uint32_t unused);
};

// The plain socket cell and set record behind the opaque handles.
struct KorMgrSocketRec {
    win::SOCKET handle;
};

struct KorMgrFdSetRec {
    uint64_t largestHandle;             // the greatest handle ever added
    KorMgrSocket members[win::FD_SETSIZE]; // in the order added; twice allowed
    uint32_t count;
    win::fd_set fds;                    // rebuilt by each select, then its result
};

// The policy type that selects plain Windows sockets.
constexpr int32_t kPlainPolicy = -1;

struct KorMgrModuleRec {
    uint32_t version;
    ZelMallocCb alloc;
    ZelReallocCb realloc;
    ZelFreeCb free;
    ZelLogCb logCb;
    void* logData;
    int32_t logLevel;
    int32_t policy;
    profilparam_st* params;
    void* profile;
    KorMgrSocketOps ops;

    bool plain() const { return policy == kPlainPolicy; }
};

namespace kormgr {

// The plain Windows-socket operations.
void fillPlainOps(KorMgrSocketOps& ops);
// Release of a plain socket cell and set record (the manager's own step).
void freePlainSocket(KorMgrSocket socket);
void freePlainSet(KorMgrFdSet set);

// Network-layer mode: initialises the network layer and the module's
// profile and fills the table with the layer's functions; on failure the
// caller calls closeNetworkLayer and frees the module.
KorResult openNetworkLayer(KorMgrModule m, const KorInitParam* init, const profilparam_st* prof);
// Releases what openNetworkLayer made for the module (never the profile or
// the layer itself, which stay for the life of the process).
void closeNetworkLayer(KorMgrModule m);
// Passes the module's log level on to the network layer's library logger.
void setLibraryLogLevel(int32_t level);
// Every module, whatever its mode, from its creation to its release.
void moduleOpened(KorMgrModule m);
void moduleClosed(KorMgrModule m);
// Where a library log line addressed to `m` goes: `m` while it is open,
// else the latest network-layer module still open, else none. A socket
// keeps the library log context of the moment it was made, which may be a
// module closed since.
KorMgrModule libraryLogTarget(KorMgrModule m);

// The network-layer calls the manager makes itself (network-layer mode
// only).
KorResult netFlush(KorMgrSocket socket);
KorResult netReadPending(KorMgrSocket socket);
KorResult netWakeUpClient(KorMgrSocket socket);
KorResult netIsSocketCrypted(KorMgrSocket socket);
KorResult netReleaseSocket(KorMgrSocket socket);
KorResult netSocketGetLogLevel(KorMgrSocket socket, KorLogLevel* level);
KorResult netSocketSetLogCb(KorMgrSocket socket, KorSocketLogCb logCb, void* userData);
KorResult netSocketSetLogLevel(KorMgrSocket socket, KorLogLevel level);
KorResult netSetNegociationCb(KorMgrModule m, KorNegociationCb callback, void* userData);

// The default line of a module-less message, straight to standard error.
void defaultLine(ZelLogSeverity severity, const char* file, uint32_t line, const char* text);
// "Module not initialized" on standard error; returns 7.
KorResult notInitialized(const char* file, uint32_t line);

} // namespace kormgr

// Logs through the module (level, severity, printf format).
#define KORMGR_LOG(module, level, severity, ...) \
    KorMgrLogMessage((module), (level), __FILE__, __LINE__, (severity), __VA_ARGS__)
#define KORMGR_NULL_MODULE() kormgr::notInitialized(__FILE__, __LINE__)
