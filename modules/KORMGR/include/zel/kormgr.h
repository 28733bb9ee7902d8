/*
 * The network manager (libzelkormgr): one flat socket interface that runs
 * either over the network layer (plain or TLS connections under a
 * connection policy) or over plain Windows sockets, chosen once per module
 * from the policy type of the KorInitParam given to KorMgrInitModule (-1:
 * plain sockets, and the network layer is never touched). On top of it,
 * the typed value stream: a one-byte tag and a big-endian payload per
 * value.
 *
 * C and C++. Every function returns a KorResult (0 success) unless said
 * otherwise, and lets no exception out. A null module is refused with the
 * line "Module not initialized" on standard error and 7.
 */
#ifndef ZEL_KORMGR_H
#define ZEL_KORMGR_H

#include <stddef.h>
#include <stdint.h>

#include "zel/kor.h"
#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. A socket is a network-layer socket or, in plain mode, a cell
 * holding the Windows socket; a set likewise. */
typedef struct KorMgrModuleRec* KorMgrModule;
typedef struct KorMgrSocketRec* KorMgrSocket;
typedef struct KorMgrFdSetRec* KorMgrFdSet;

/* Option codes of KorMgr_SetSockOpt, all at level SOL_SOCKET with a 4-byte
 * int value. */
typedef enum KorMgrSockOpt {
    KORMGR_SO_EXCLUSIVEADDRUSE = 0,
    KORMGR_SO_KEEPALIVE = 1,
    KORMGR_SO_RCVBUF = 2,
    KORMGR_SO_SNDBUF = 3,
    KORMGR_SO_RCVTIMEO = 4,
    KORMGR_SO_SNDTIMEO = 5
} KorMgrSockOpt;

/* Tags of the typed value stream. */
typedef enum KorMgrValueType {
    KORMGR_TYPE_U8 = 1,
    KORMGR_TYPE_U16 = 2,
    KORMGR_TYPE_U32 = 3,
    KORMGR_TYPE_STRING = 4,
    KORMGR_TYPE_U64 = 5,
    KORMGR_TYPE_STRING_ARRAY = 6,
    KORMGR_TYPE_U16_ARRAY = 7,
    KORMGR_TYPE_U32_ARRAY = 8,
    KORMGR_TYPE_U64_ARRAY = 9
} KorMgrValueType;

/* ---- Module ------------------------------------------------------------------ */

/* Creates a module. The memory callbacks come all three or none (else
 * "Inconsistant memory callbacks params" and 2); without them the C run
 * time's allocator serves. init is required (2). With a policy type other
 * than -1, prof is required too (2, before the network layer is touched):
 * the network layer is initialised and a profile with that policy made from
 * a copy of prof. 1 when Windows sockets cannot start ("WSAStartup failed
 * !"), 3 without memory, or the network layer's result. The log level of a
 * new module is 1. *module is written only on success. */
ZEL_EXPORT KorResult KorMgrInitModule(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                      KorMgrModule* module, const KorInitParam* init,
                                      const profilparam_st* prof, ZelLogCb logCb, void* userData);

/* Frees the module and clears *module (7 for a null one). Sockets and sets
 * are the caller's to destroy first. */
ZEL_EXPORT KorResult KorMgrCloseModule(KorMgrModule* module);

/* Sets the log callback (null: the default line on standard error). */
ZEL_EXPORT KorResult KorMgrSetLogCb(KorMgrModule module, ZelLogCb logCb, void* userData);

/* Sets the log level (messages of a greater level are dropped); a level
 * above 0x7ffffffe gives "Invalid log level (%d)" and 2. */
ZEL_EXPORT KorResult KorMgrSetLogLevel(KorMgrModule module, uint32_t level);

/* The module's one log path. A message of a level above the module's is
 * dropped (0). The text is formatted into 1,024 bytes (a longer one is cut
 * to 1,023 bytes at a character boundary) and goes to the log callback,
 * whose result is returned, or as "%s : %s (l.%u) : %s\n" (severity name,
 * the source file's name after its last slash or backslash, line, text) to
 * standard error: 0, or 0x7fffffff when the write fails. */
ZEL_EXPORT int32_t KorMgrLogMessage(KorMgrModule module, int32_t level, const char* file,
                                    uint32_t line, ZelLogSeverity severity, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

/* Memory of the module's allocator. Calloc gives count x size bytes rounded
 * up to a multiple of 8, cleared; null when the size overflows. Realloc of
 * null allocates. Free of null does nothing. ManagePtr does nothing. */
ZEL_EXPORT void* KorMgrMemAlloc(KorMgrModule module, size_t size);
ZEL_EXPORT void* KorMgrMemCalloc(KorMgrModule module, size_t count, size_t size);
ZEL_EXPORT void* KorMgrMemRealloc(KorMgrModule module, void* block, size_t size);
ZEL_EXPORT void KorMgrMemFree(KorMgrModule module, void* block);
ZEL_EXPORT void KorMgrManagePtr(KorMgrModule module, void* pointer);

/* The library log function a module in network-layer mode installs: hands
 * each network-layer line to the module given as user data, as a message
 * of level 0 with the line's severity. */
ZEL_EXPORT void KorMgrLibraryLogCb(void* userData, const char* file, int32_t line,
                                   KorLogSeverity severity, const char* text);

/* The network layer's name of a result ("KOR_OK" ...; "Unknown KorResult"
 * for a number without one), in either mode and without a module. */
ZEL_EXPORT const char* KorMgrResultString(KorResult result);

/* Byte order. */
ZEL_EXPORT uint32_t korhtonl(uint32_t value);
ZEL_EXPORT uint16_t korhtons(uint16_t value);
ZEL_EXPORT uint32_t korntohl(uint32_t value);
ZEL_EXPORT uint16_t korntohs(uint16_t value);

/* ---- Sockets --------------------------------------------------------------------
 * Checks, in this order: null module 7; null required argument 2; a
 * missing operation "<name> Callback not defined !" and 1; then the
 * operation's result. Messages go through the module's log (level 1,
 * severity 3). */

/* An IPv4 stream socket with the protocol number of "tcp"; in plain mode
 * with Nagle's algorithm off (TCP_NODELAY). */
ZEL_EXPORT KorResult KorMgr_CreateSocket(KorMgrModule module, KorMgrSocket* socket);
ZEL_EXPORT KorResult KorMgr_CreateSocketFromFd(KorMgrModule module, KorMgrSocket* socket, int32_t fd);
/* profile: a network-layer profile, or null for the module's. */
ZEL_EXPORT KorResult KorMgr_CreateSocketFromHdle(KorMgrModule module, KorMgrSocket* socket,
                                                 uint64_t handle, void* profile);
ZEL_EXPORT KorResult KorMgr_DestroySocket(KorMgrModule module, KorMgrSocket socket);
/* Binds to port on host (resolved for IPv4) or, without one, on every
 * address. */
ZEL_EXPORT KorResult KorMgr_Bind(KorMgrModule module, KorMgrSocket socket, uint16_t port, const char* host);
ZEL_EXPORT KorResult KorMgr_Listen(KorMgrModule module, KorMgrSocket socket, uint16_t backlog);
ZEL_EXPORT KorResult KorMgr_Accept(KorMgrModule module, KorMgrSocket listening, KorMgrSocket* accepted);
/* Connects to host (30 when it does not resolve) at port. */
ZEL_EXPORT KorResult KorMgr_Connect(KorMgrModule module, KorMgrSocket socket, const char* host, uint16_t port,
                                    const connectoptions_st* options);
ZEL_EXPORT KorResult KorMgr_CloseSocket(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_Shutdown(KorMgrModule module, KorMgrSocket socket);
/* flag non-zero: not inherited by child processes. */
ZEL_EXPORT KorResult KorMgr_SetCloseOnExec(KorMgrModule module, KorMgrSocket socket, int32_t flag);
ZEL_EXPORT KorResult KorMgr_GetFileNo(KorMgrModule module, KorMgrSocket socket, int32_t* fd);
ZEL_EXPORT KorResult KorMgr_GetOsHandle(KorMgrModule module, KorMgrSocket socket, uint64_t* handle);
/* flag 1 blocking, any other value non-blocking. */
ZEL_EXPORT KorResult KorMgr_SetBlockingSocket(KorMgrModule module, KorMgrSocket socket, int32_t flag);
/* TCP keep-alive on, idle time and interval in seconds; the fourth value
 * is not read. 42 when the system refuses (in network-layer mode also for
 * a time above 0x7fffffff seconds, which the layer cannot take). */
ZEL_EXPORT KorResult KorMgr_SetKeepaliveParams(KorMgrModule module, KorMgrSocket socket, uint32_t idle,
                                               uint32_t interval, uint32_t unused);
/* "Unknown socket flag : 0x%x" and 13 for a code outside KorMgrSockOpt. */
ZEL_EXPORT KorResult KorMgr_SetSockOpt(KorMgrModule module, KorMgrSocket socket, int32_t option, int32_t value);
/* Exactly length bytes: 18 when the peer closed before any, 25 when fewer
 * came or the read failed. In network-layer mode a length of Read or Write
 * above 0x7fffffff gives 2 (the layer's lengths are signed). */
ZEL_EXPORT KorResult KorMgr_Read(KorMgrModule module, KorMgrSocket socket, void* buffer, uint32_t length);
/* One receive of at most *length bytes; the count comes back in *length. */
ZEL_EXPORT KorResult KorMgr_ReadEx(KorMgrModule module, KorMgrSocket socket, void* buffer, int32_t* length);
ZEL_EXPORT KorResult KorMgr_Write(KorMgrModule module, KorMgrSocket socket, const void* buffer, uint32_t length,
                                  int32_t* written);
/* One byte (0 to 255), or -1 when the read fails. */
ZEL_EXPORT int32_t KorMgr_Getc(KorMgrModule module, KorMgrSocket socket);
/* Writes the low byte of value. */
ZEL_EXPORT KorResult KorMgr_Putc(KorMgrModule module, KorMgrSocket socket, int32_t value);
/* The peer's dotted IPv4 address (release it with the C run time's free)
 * and port in host order. */
ZEL_EXPORT KorResult KorMgr_GetPeerName(KorMgrModule module, KorMgrSocket socket, char** address,
                                        uint16_t* port);

/* Sets: a socket may be added twice (plain mode keeps both entries and
 * waits on it once). Select: 0 when a socket is ready, 28 when the
 * time-out (milliseconds, 0 for none) ran out, 29 on error ("KORMGR : Error
 * on select, errno : %d"). FdIsSet: 0 when the last select marked the
 * socket, 4 when not. */
ZEL_EXPORT KorResult KorMgr_CreateFdSet(KorMgrModule module, KorMgrFdSet* set);
ZEL_EXPORT KorResult KorMgr_DestroyFdSet(KorMgrModule module, KorMgrFdSet set);
ZEL_EXPORT KorResult KorMgr_FdClear(KorMgrModule module, KorMgrFdSet set);
ZEL_EXPORT KorResult KorMgr_FdSetAdd(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_FdIsSet(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_FdSet_GetCount(KorMgrModule module, KorMgrFdSet set, int32_t* count);
ZEL_EXPORT KorResult KorMgr_FdSet_GetSocket(KorMgrModule module, KorMgrFdSet set, uint32_t index,
                                            KorMgrSocket* socket);
ZEL_EXPORT KorResult KorMgr_FdSet_RemoveSocket(KorMgrModule module, KorMgrFdSet set, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_Select(KorMgrModule module, KorMgrFdSet readSet, KorMgrFdSet writeSet,
                                   KorMgrFdSet exceptSet, uint64_t timeoutMs);

/* Sleep, wake-up and hand-over: network-layer mode only (plain mode: 0,
 * nothing done). */
ZEL_EXPORT KorResult KorMgr_Sleep(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_WaitSleep(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_PreSpawn(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_PostSpawn(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_WakeUp(KorMgrModule module, KorMgrSocket socket);
ZEL_EXPORT KorResult KorMgr_WakeUpClient(KorMgrModule module, KorMgrSocket socket);

/* Network-layer calls; the plain-mode answer in brackets. */
ZEL_EXPORT KorResult KorMgr_Flush(KorMgrModule module, KorMgrSocket socket);       /* 0 */
ZEL_EXPORT KorResult KorMgr_ReadPending(KorMgrModule module, KorMgrSocket socket); /* 0 */
ZEL_EXPORT KorResult KorMgr_IsSocketCrypted(KorMgrModule module, KorMgrSocket socket); /* 4 */
/* Detaches the system socket from the handle and clears *socket (0). */
ZEL_EXPORT KorResult KorMgr_ReleaseSocket(KorMgrModule module, KorMgrSocket* socket);
ZEL_EXPORT KorResult KorMgr_SocketGetLogLevel(KorMgrModule module, KorMgrSocket socket, KorLogLevel* level); /* 4 */
ZEL_EXPORT KorResult KorMgr_SocketSetLogCb(KorMgrModule module, KorMgrSocket socket, KorSocketLogCb logCb,
                                           void* userData); /* 4 */
ZEL_EXPORT KorResult KorMgr_SocketSetLogLevel(KorMgrModule module, KorMgrSocket socket, KorLogLevel level); /* 4 */
/* Stores the server-side negotiation callback in the module's profile (a
 * null callback: 2, even before the module is looked at). */
ZEL_EXPORT KorResult KorMgr_SetNegociationCb(KorMgrModule module, KorNegociationCb callback,
                                             void* userData); /* 0 */

/* Always 4. */
ZEL_EXPORT KorResult KorMgr_DupSocket(void);
/* The calling thread's last Windows-socket error. */
ZEL_EXPORT int32_t KorMgr_GetLastError(void);

/* ---- Typed value stream ------------------------------------------------------------
 * Writers send the tag then the payload, each part through the module's
 * Write operation until it is taken; lengths and counts are 16-bit, so a
 * string of more than 65,535 bytes or a count above 65,535 is refused with
 * 2 before anything is sent. Readers check the tag ("Protocol Error :
 * Needed Type %d, received %d" and 1; the byte is consumed), then read the
 * payload; strings and arrays come from the module's allocator and are the
 * caller's (KorMgrMemFree; for a string array each string, then the
 * array). A failed read leaves nothing allocated and the outputs
 * unwritten. A module without Write or Read operations gives 7. */

ZEL_EXPORT KorResult KorMGr_SetCNextU8(KorMgrModule module, KorMgrSocket socket, int32_t value);
ZEL_EXPORT KorResult KorMGr_SetCNextU16(KorMgrModule module, KorMgrSocket socket, int32_t value);
ZEL_EXPORT KorResult KorMGr_SetCNextU32(KorMgrModule module, KorMgrSocket socket, int32_t value);
ZEL_EXPORT KorResult KorMGr_SetCNextU64(KorMgrModule module, KorMgrSocket socket, uint64_t value);
ZEL_EXPORT KorResult KorMGr_SetCNextString(KorMgrModule module, KorMgrSocket socket, const char* value);
/* Null entries are skipped ("Incorrect string in tab, skipping") and not
 * counted. count 0: 2. */
ZEL_EXPORT KorResult KorMGr_SetCNextStringArray(KorMgrModule module, KorMgrSocket socket,
                                                const char* const* values, uint32_t count);
/* count 0: 2 (the U64 array sends 09 00 00 for it). */
ZEL_EXPORT KorResult KorMGr_SetCNextU16Array(KorMgrModule module, KorMgrSocket socket, const uint16_t* values,
                                             uint32_t count);
ZEL_EXPORT KorResult KorMGr_SetCNextU32Array(KorMgrModule module, KorMgrSocket socket, const uint32_t* values,
                                             uint32_t count);
ZEL_EXPORT KorResult KorMGr_SetCNextU64Array(KorMgrModule module, KorMgrSocket socket, const uint64_t* values,
                                             uint32_t count);

ZEL_EXPORT KorResult KorMGr_GetCNextU8(KorMgrModule module, KorMgrSocket socket, uint8_t* value);
ZEL_EXPORT KorResult KorMGr_GetCNextU16(KorMgrModule module, KorMgrSocket socket, uint16_t* value);
ZEL_EXPORT KorResult KorMGr_GetCNextU32(KorMgrModule module, KorMgrSocket socket, uint32_t* value);
ZEL_EXPORT KorResult KorMGr_GetCNextU64(KorMgrModule module, KorMgrSocket socket, uint64_t* value);
/* A zero-terminated copy and its length in bytes. */
ZEL_EXPORT KorResult KorMgr_GetCNextString(KorMgrModule module, KorMgrSocket socket, char** value,
                                           int32_t* length);
ZEL_EXPORT KorResult KorMgr_GetCNextStringArray(KorMgrModule module, KorMgrSocket socket, char*** values,
                                                int32_t* count);
ZEL_EXPORT KorResult KorMGr_GetCNextU16Array(KorMgrModule module, KorMgrSocket socket, uint16_t** values,
                                             uint16_t* count);
ZEL_EXPORT KorResult KorMGr_GetCNextU32Array(KorMgrModule module, KorMgrSocket socket, uint32_t** values,
                                             uint16_t* count);
ZEL_EXPORT KorResult KorMGr_GetCNextU64Array(KorMgrModule module, KorMgrSocket socket, uint64_t** values,
                                             uint16_t* count);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_KORMGR_H */
