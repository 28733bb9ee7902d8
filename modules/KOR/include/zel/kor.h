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

#ifdef __cplusplus
}
#endif

#endif /* ZEL_KOR_H */
