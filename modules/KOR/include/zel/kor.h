/*
 * Flat interface of the network layer (libzelkor): the records and
 * enumerations shared with its callers.
 *
 * C and C++. Fixed-width types, natural alignment; addresses are the
 * system's struct sockaddr. Every function of the flat interface returns a
 * KorResult and lets no exception out.
 */
#ifndef ZEL_KOR_H
#define ZEL_KOR_H

#include <netdb.h>
#include <stdint.h>
#include <sys/socket.h>

#include "zel/zel_common.h"

/* The enumerations are 32-bit signed: in C++ with that fixed type, so that
 * every value a caller passes (an unnamed result, a severity out of the
 * table) is a valid value of the type. */
#ifdef __cplusplus
#define KOR_ENUM(name) enum name : int32_t
#else
#define KOR_ENUM(name) enum name
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every flat function and the code a KOR::Exception carries.
 * The layer also produces 42 (the system refused the keep-alive settings),
 * which has no name. */
typedef KOR_ENUM(KorResult) {
    KOR_OK = 0,
    KOR_ERROR = 1,
    KOR_E_INVALID_ARGUMENT = 2,
    KOR_E_MEMORY = 3,
    KOR_NOK = 4,
    KOR_E_OS_INITIALIZE = 5,
    KOR_E_OPENSSL_CALLBACK = 6,
    KOR_E_NOT_INITIALIZED = 7,
    KOR_E_PROFILE_PARAM = 8,
    KOR_E_SOCKET_NOT_INITIALIZED = 9,
    KOR_E_SOCKET_INITIALIZED = 10,
    KOR_E_SOCKET_MODE = 11,
    KOR_E_MUTEX_INIT = 12,
    KOR_E_MUTEX_ACQUIRE = 13,
    KOR_E_MUTEX_RELEASE = 14,
    KOR_E_SOCKET_CREATE = 15,
    KOR_E_SOCKET_CONNECT = 16,
    KOR_E_SOCKET_BIND = 17,
    KOR_E_SOCKET_CLOSE = 18,
    KOR_E_SOCKET_OPTION = 19,
    KOR_E_SOCKET_ACCEPT1 = 20,
    KOR_E_SOCKET_ACCEPT2 = 21,
    KOR_E_SOCKET_ACCEPT3 = 22,
    KOR_E_SOCKET_CONNECT_NEGO = 23,
    KOR_E_SOCKET_CONNECT_REFUSED = 24,
    KOR_E_SOCKET_READ = 25,
    KOR_E_SOCKET_WRITE = 26,
    KOR_E_SOCKET_SHUTDOWN = 27,
    KOR_E_SOCKET_TIMEOUT = 28,
    KOR_E_SOCKET_SELECT = 29,
    KOR_E_GETADDRINFO = 30,
    KOR_E_NO_ADDRINFO = 31,
    KOR_E_SSL_CREATE = 32,
    KOR_E_SSL_CONNECT = 33,
    KOR_E_SSL_ACCEPT = 34,
    KOR_E_SSL_READ = 35,
    KOR_E_SSL_WRITE = 36,
    KOR_E_SSL_SHUTDOWN = 37,
    KOR_E_SSL_CONTEXT_CREATE = 38,
    KOR_E_SSL_CONTEXT_CONFIG = 39,
    KOR_E_SSL_RENEGOCIATE = 40,
    KOR_E_SLEEP = 41
} KorResult;

/* Severity of a log line. */
typedef KOR_ENUM(KorLogSeverity) {
    KOR_LOG_DEBUG = 0,
    KOR_LOG_INFO = 1,
    KOR_LOG_WARN = 2,
    KOR_LOG_ERROR = 3
} KorLogSeverity;

/* Verbosity threshold: a line of level L is written when the threshold is
 * at least L (signed comparison). */
typedef int32_t KorLogLevel;

/* Per-object log callback: (user data, source file, line, severity, text). */
typedef void (*KorSocketLogCb)(void* userData, const char* file, int32_t line,
                               KorLogSeverity severity, const char* text);

/* What the first KorInit does about the TLS library's thread callbacks. */
typedef KOR_ENUM(KorOpenSSLCallbackInitPolicy) {
    KOR_OPENSSL_CALLBACK_INIT_INSTALL = 0,
    KOR_OPENSSL_CALLBACK_INIT_REPLACE = 1,
    KOR_OPENSSL_CALLBACK_INIT_KEEP = 2,
    KOR_OPENSSL_CALLBACK_INIT_NONE = 3
} KorOpenSSLCallbackInitPolicy;

/* What the last KorFini does about them. */
typedef KOR_ENUM(KorOpenSSLCallbackFiniPolicy) {
    KOR_OPENSSL_CALLBACK_FINI_CLEAR = 0,
    KOR_OPENSSL_CALLBACK_FINI_KEEP = 1
} KorOpenSSLCallbackFiniPolicy;

/* How the connections of a profile are made. */
typedef KOR_ENUM(KorConnectionPolicyType) {
    KOR_POLICY_UNENCRYPTED = 0,
    KOR_POLICY_ENCRYPTED = 1,
    KOR_POLICY_UNENCRYPTED_THEN_NEGOTIATED = 2,
    KOR_POLICY_ENCRYPTED_THEN_NEGOTIATED = 3
} KorConnectionPolicyType;

/* Mode requested by a client, granted by a server. */
typedef KOR_ENUM(KorConnectionMode) {
    KOR_CONNECTION_MODE_INVALID = -2,
    KOR_CONNECTION_MODE_REFUSED = -1,
    KOR_CONNECTION_MODE_ANY = 0,
    KOR_CONNECTION_MODE_UNENCRYPTED = 1,
    KOR_CONNECTION_MODE_ENCRYPTED = 2
} KorConnectionMode;

/* Connect options of a negotiated connect. `data` is not copied: it must
 * stay valid during the connect; DATA is sent only when `data` is not NULL
 * and `dataLen` is not 0. */
typedef struct connectoptions_st {
    const char* data;
    uint32_t dataLen;
    KorConnectionMode requestedMode;
} connectoptions_st;

/* Server-side negotiation callback: (user data, 1 for a KOR0 request or 0
 * for a pattern peer, the server's current mode, the requested mode (-2 for
 * a pattern peer), the peer's address and its length, the DATA bytes (""
 * without DATA, NULL for a pattern peer), their count) -> the granted mode
 * (1, 2, -1 or -2). */
typedef KorConnectionMode (*KorNegociationCb)(void* userData, uint32_t isKorRequest,
                                              KorConnectionMode currentMode,
                                              KorConnectionMode requestedMode,
                                              const struct sockaddr* peer, int32_t peerLen,
                                              const char* data, uint64_t dataLen);

/* Pass-phrase callback of the private key, of the TLS library's shape:
 * (buffer, its size, 1 when writing, user data) -> length of the phrase. */
typedef int (*KorPasswordCb)(char* buf, int size, int rwflag, void* userData);

/* Certificate verification callback, of the TLS library's shape. */
struct x509_store_ctx_st;
typedef int (*KorVerifyCb)(int preverifyOk, struct x509_store_ctx_st* ctx);

/* Parameters of a profile. Zero (KorZeroProfileParam) is the default of
 * every field. Strings are NUL-terminated; "" counts as not given. */
typedef struct profilparam_st {
    uint32_t maxNegoDataLen;      /* largest DATA a server takes; 0: no bound */
    KorNegociationCb negoCb;      /* server-side negotiation callback */
    void* negoCbData;             /* its user data */
    uint32_t writeBufferLen;      /* write buffer capacity; 0: none */
    const char* patternBuf;       /* first bytes of a non-negotiating peer */
    uint32_t patternLen;          /* 0 or at least 4 */
    uint32_t nonBlocking;         /* non-zero: waits go through select */
    uint32_t timeout;             /* one wait, in milliseconds; 0: no bound */
    uint32_t Method;              /* TLS protocol choice, 1 to 5 */
    uint32_t sslOptions;          /* bits OR-ed into the TLS context options */
    const char* CARootFile;       /* trusted CA certificates (file) */
    const char* CARootPath;       /* trusted CA certificates (directory) */
    const char* CertFile;         /* this side's certificate chain */
    const char* PrivKeyFile;      /* this side's private key */
    KorPasswordCb passwordCb;     /* pass phrase of PrivKeyFile */
    uint32_t verifyPeer;          /* non-zero: the peer must verify */
    int32_t verifyDepth;          /* deepest chain accepted */
    KorVerifyCb verifyCb;         /* consulted for each certificate */
    const char* cipherList;       /* TLS cipher list */
    uint32_t clientSessionCache;  /* client sessions stored and resumed */
    uint32_t serverSessionCache;  /* server sessions cached on disk */
    uint32_t noInternalSessionCache; /* TLS library's own cache unused */
    const char* sessionDir;       /* session files of sessionDirPort */
    uint16_t sessionDirPort;      /* local port (host order) sessionDir is for */
} profilparam_st;


/* What a connected socket hands to another process or socket object. */
typedef struct info_st {
    uint32_t isA;           /* accepted */
    uint32_t isC;           /* connected */
    uint32_t isAN;          /* an accept-side negotiation took place */
    uint32_t isCN;          /* a connect-side negotiation took place */
    uint32_t isKor;         /* the peer opened with "KOR0" */
    int32_t RM;             /* mode requested by the client */
    int32_t AM;             /* mode accepted by the server */
    uint32_t reserved;
    uint32_t mode;          /* the socket's mode */
    uint64_t handle;        /* the operating-system socket */
    uint64_t timeout;       /* the profile's time-out, milliseconds */
    uint32_t sessionReused; /* the TLS session was resumed */
} info_st;

/* The record of KorInit. The layer never reads connectionPolicyType (the
 * network manager does: -1 there means plain sockets without this layer).
 * The texts are copied; NULL counts as empty. */
typedef struct KorInitParam {
    int32_t callbackInitPolicy;    /* KorOpenSSLCallbackInitPolicy */
    int32_t connectionPolicyType;  /* KorConnectionPolicyType */
    uint32_t sessionTimeout;       /* TLS session time-out (ms); 0: default */
    const char* sessionDir;        /* server session files */
    const char* dhFile512;         /* DH parameters for 512-bit keys */
    const char* dhFile;            /* DH parameters for other lengths */
} KorInitParam;

/* Handles: pointers to the layer's objects. */
#ifdef __cplusplus
}
namespace KOR {
class Socket;
class Profile;
class SocketContainer;
}
typedef KOR::Socket KorSocket;
typedef KOR::Profile KorProfile;
typedef KOR::SocketContainer KorSocketSet;
extern "C" {
#else
typedef struct KorSocket KorSocket;
typedef struct KorProfile KorProfile;
typedef struct KorSocketSet KorSocketSet;
#endif

/*
 * The flat functions. Each returns a KorResult (but where said) and lets
 * no exception out. A missing required argument gives KOR_ERROR (only
 * KorFdSetGetCount, KorFdSetGetSocket and KorFdSetRemoveSocket answer
 * KOR_E_INVALID_ARGUMENT); a failure of the layer gives its own code and,
 * for the functions that work on one socket, becomes that socket's last
 * error (KorGetLastSocketError, KorGetLastSocketErrorText); the next such
 * call on the socket clears it. KOR_NOK is a negative answer, no failure.
 */

/* ---- library, logging, profiles ---- */

/* Starts the layer (counted): the TLS library's callback policy, then the
 * TLS settings of the record. NULL: KOR_ERROR. */
ZEL_EXPORT KorResult KorInit(const KorInitParam* param);
/* Ends one KorInit; KOR_E_NOT_INITIALIZED when none is left. */
ZEL_EXPORT KorResult KorFini(KorOpenSSLCallbackFiniPolicy policy);
/* Zeroes the record but its connectionPolicyType. */
ZEL_EXPORT KorResult KorZeroInitParam(KorInitParam* param);
ZEL_EXPORT KorResult KorZeroProfileParam(profilparam_st* param);
/* A profile copying `param` (NULL allowed for type 0 only) with the policy
 * of `type` (0 to 3; any other value: 0). Nothing is stored on failure. */
ZEL_EXPORT KorResult KorCreateProfile(KorProfile** profile, KorConnectionPolicyType type,
                                      const profilparam_st* param);
/* Destroys a profile (NULL: nothing); its sockets must be gone. */
ZEL_EXPORT KorResult KorDestroyProfile(KorProfile* profile);
/* The profile's own live parameters: writes through it change the profile. */
ZEL_EXPORT KorResult KorGetProfileParamFromProfile(KorProfile* profile, profilparam_st** param);
ZEL_EXPORT KorResult KorGetProfileParam(KorSocket* socket, profilparam_st** param);
/* The socket's profile; it stays the caller's (or, for an accepted socket,
 * the socket's). */
ZEL_EXPORT KorResult KorGetSocketProfile(KorSocket* socket, KorProfile** profile);
/* The library's log function (NULL: the default logger on standard error),
 * level and user data. Sockets created afterwards log through the function
 * with that user data; earlier ones keep what they had. */
ZEL_EXPORT void KorSetLibraryLogFunction(KorSocketLogCb function);
ZEL_EXPORT KorSocketLogCb KorGetLibraryLogFunction(void);
ZEL_EXPORT void KorSetLibraryLogLevel(KorLogLevel level);
ZEL_EXPORT KorLogLevel KorGetLibraryLogLevel(void);
ZEL_EXPORT void KorSetLibraryLogContext(void* context);
ZEL_EXPORT void* KorGetLibraryLogContext(void);
/* The default logger on standard error at level 3, no user data. */
ZEL_EXPORT KorResult KorResetLibraryLogging(void);
/* "KOR_OK" ... "KOR_E_SLEEP"; "Unknown KorResult" for any other value. */
ZEL_EXPORT const char* KorResultString(KorResult result);
/* The system's entries; NULL before KorInit. */
ZEL_EXPORT struct hostent* KorGethostbyname(const char* name);
ZEL_EXPORT struct servent* KorGetservbyname(const char* name, const char* protocol);
/* Frees what the layer returned (the text of KorGetPeerName). */
ZEL_EXPORT void KorFree(void* memory);
/* KOR_ERROR for NULL, KOR_OK without a last error, else its code. */
ZEL_EXPORT KorResult KorGetLastSocketError(const KorSocket* socket);
/* "" for NULL or without a last error; valid until it is replaced. */
ZEL_EXPORT const char* KorGetLastSocketErrorText(const KorSocket* socket);

/* ---- sockets ---- */

ZEL_EXPORT KorResult KorCreateSocket(KorSocket** socket, int32_t family, int32_t type, int32_t protocol,
                                     KorProfile* profile);
/* Takes over a socket a parent handed over (KorPreSpawn there): its state
 * comes from the environment entry KOR_SSLCTX_<handle>. Without the entry:
 * KOR_E_SOCKET_NOT_INITIALIZED, the handle stays open and the caller's. */
ZEL_EXPORT KorResult KorCreateSocketFromHandle(KorSocket** socket, uint64_t handle, KorProfile* profile);
ZEL_EXPORT KorResult KorCreateSocketFromInfo(KorSocket** socket, info_st* info, KorProfile* profile);
ZEL_EXPORT KorResult KorDestroySocket(KorSocket* socket);
/* Deletes the object but leaves the operating-system socket open. */
ZEL_EXPORT KorResult KorReleaseSocket(KorSocket* socket);
ZEL_EXPORT KorResult KorBind(KorSocket* socket, const struct sockaddr* address, int32_t addressLen);
ZEL_EXPORT KorResult KorListen(KorSocket* socket, int32_t backlog);
ZEL_EXPORT KorResult KorAccept(KorSocket* listening, KorSocket** accepted);
ZEL_EXPORT KorResult KorAccept1(KorSocket* listening, KorSocket** accepted);
ZEL_EXPORT KorResult KorAccept2(KorSocket* socket);
ZEL_EXPORT KorResult KorConnect(KorSocket* socket, const struct sockaddr* serverAddr, int32_t addressLen,
                                const connectoptions_st* options);
ZEL_EXPORT KorResult KorClose(KorSocket* socket);
ZEL_EXPORT KorResult KorShutdown(KorSocket* socket);
/* Exactly `length` bytes: KOR_E_SOCKET_CLOSE when none came (the peer
 * ended the connection), KOR_E_SOCKET_READ when fewer came. */
ZEL_EXPORT KorResult KorRead(KorSocket* socket, char* buffer, int32_t length);
/* One receive of at most *length bytes; the count replaces *length. */
ZEL_EXPORT KorResult KorReadEx(KorSocket* socket, char* buffer, int32_t* length);
/* Every byte (through the write buffer); *written is set to 0 first. */
ZEL_EXPORT KorResult KorWrite(KorSocket* socket, const char* buffer, int32_t length, int32_t* written);
ZEL_EXPORT KorResult KorFlush(KorSocket* socket);
/* KOR_OK when decoded data already waits, else KOR_NOK. */
ZEL_EXPORT KorResult KorReadPending(KorSocket* socket);
/* KOR_OK when the data travel over TLS, else KOR_NOK. */
ZEL_EXPORT KorResult KorIsSocketCrypted(KorSocket* socket);
ZEL_EXPORT KorResult KorSetSockOpt(KorSocket* socket, int32_t level, int32_t name, const char* value,
                                   int32_t length);
/* 1: blocking; any other value: non-blocking. */
ZEL_EXPORT KorResult KorSetBlockingSocket(KorSocket* socket, int32_t blocking);
ZEL_EXPORT KorResult KorSetCloseOnExec(KorSocket* socket, ZEL_bool_t value);
/* Keep-alive on, after `idle` seconds, probes every `interval` seconds;
 * 42 when the system refuses. */
ZEL_EXPORT KorResult KorSetKeepaliveValues(KorSocket* socket, int32_t idle, int32_t interval, int32_t unused);
ZEL_EXPORT KorResult KorRenegociate(KorSocket* socket, int32_t wait);
ZEL_EXPORT KorResult KorGetHandle(KorSocket* socket, uint64_t* handle);
ZEL_EXPORT KorResult KorGetFileNo(KorSocket* socket, int32_t* fileNo);
/* The peer's dotted address (free it with KorFree) and port (host order). */
ZEL_EXPORT KorResult KorGetPeerName(KorSocket* socket, char** host, uint16_t* port);
ZEL_EXPORT KorResult KorGetInfo(KorSocket* socket, info_st* info);
ZEL_EXPORT KorResult KorGetInfoStr(KorSocket* socket, char* strInfo, int32_t length);
/* The hand-over: sleep (requesting side), waitsleep (answering side),
 * prespawn (sets KOR_SSLCTX_<handle>), postspawn (removes it, closes the
 * parent's socket), wakeup (the child), wakeupclient (the answering side). */
ZEL_EXPORT KorResult KorPreSpawn(KorSocket* socket);
ZEL_EXPORT KorResult KorPostSpawn(KorSocket* socket);
ZEL_EXPORT KorResult KorSleep(KorSocket* socket);
ZEL_EXPORT KorResult KorWaitSleep(KorSocket* socket);
ZEL_EXPORT KorResult KorWakeUp(KorSocket* socket);
ZEL_EXPORT KorResult KorWakeUpClient(KorSocket* socket);
ZEL_EXPORT KorResult KorSocketSetLogCb(KorSocket* socket, KorSocketLogCb callback, void* userData);
ZEL_EXPORT KorResult KorSocketSetLogLevel(KorSocket* socket, KorLogLevel level);
ZEL_EXPORT KorResult KorSocketGetLogLevel(KorSocket* socket, KorLogLevel* level);

/* ---- socket sets ---- */

ZEL_EXPORT KorResult KorFdCreate(KorSocketSet** socketset);
ZEL_EXPORT KorResult KorFdDestroy(KorSocketSet* socketset);
ZEL_EXPORT KorResult KorFdZero(KorSocketSet* socketset);
ZEL_EXPORT KorResult KorFdSet(KorSocket* socket, KorSocketSet* socketset);
ZEL_EXPORT KorResult KorFdClr(KorSocket* socket, KorSocketSet* socketset);
/* KOR_OK when the last select marked the socket, else KOR_NOK. */
ZEL_EXPORT KorResult KorFdIsset(KorSocket* socket, KorSocketSet* socketset);
ZEL_EXPORT KorResult KorFdSetGetCount(KorSocketSet* socketset, int32_t* count);
/* The socket at `index` in ascending handle order; KOR_NOK past the end. */
ZEL_EXPORT KorResult KorFdSetGetSocket(KorSocketSet* socketset, int32_t index, KorSocket** socket);
ZEL_EXPORT KorResult KorFdSetRemoveSocket(KorSocketSet* socketset, KorSocket* socket);
/* Waits (0: without a limit): KOR_OK, KOR_E_SOCKET_TIMEOUT or
 * KOR_E_SOCKET_SELECT. */
ZEL_EXPORT KorResult KorSelect(KorSocketSet* readSet, KorSocketSet* writeSet, KorSocketSet* exceptSet,
                               uint64_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_KOR_H */
