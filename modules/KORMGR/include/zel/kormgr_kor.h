/*
 * What the network manager shares with the network layer's flat interface:
 * its result numbers and its initialisation record. Declared here until the
 * network layer's own header takes their place.
 *
 * C and C++; fixed-width types, natural alignment.
 */
#ifndef ZEL_KORMGR_KOR_H
#define ZEL_KORMGR_KOR_H

#include <stdint.h>

#ifdef __cplusplus
#define KORMGR_KOR_ENUM(name) enum name : int32_t
extern "C" {
#else
#define KORMGR_KOR_ENUM(name) enum name
#endif

/* Result of every function of the network layer and of the manager. The
 * keep-alive setter also reports 42, which has no name. */
typedef KORMGR_KOR_ENUM(KorResult) {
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

/* The network layer's initialisation record. The manager reads only
 * connectionPolicyType: -1 selects plain sockets without the network
 * layer. */
typedef struct KorInitParam {
    int32_t callbackInitPolicy;
    int32_t connectionPolicyType;
    uint32_t sessionTimeout;
    const char* sessionDir;
    const char* dhFile512;
    const char* dhFile;
} KorInitParam;

/* Severity and threshold of the network layer's log lines. */
typedef KORMGR_KOR_ENUM(KorLogSeverity) {
    KOR_LOG_DEBUG = 0,
    KOR_LOG_INFO = 1,
    KOR_LOG_WARN = 2,
    KOR_LOG_ERROR = 3
} KorLogSeverity;
typedef int32_t KorLogLevel;

/* Log callback of the network layer: (user data, source file, line,
 * severity, text). */
typedef void (*KorSocketLogCb)(void* userData, const char* file, int32_t line,
                               KorLogSeverity severity, const char* text);

/* Server-side negotiation callback of a profile. */
typedef KORMGR_KOR_ENUM(KorConnectionMode) {
    KOR_CONNECTION_MODE_INVALID = -2,
    KOR_CONNECTION_MODE_REFUSED = -1,
    KOR_CONNECTION_MODE_ANY = 0,
    KOR_CONNECTION_MODE_UNENCRYPTED = 1,
    KOR_CONNECTION_MODE_ENCRYPTED = 2
} KorConnectionMode;
struct sockaddr;
typedef KorConnectionMode (*KorNegociationCb)(void* userData, uint32_t isKorRequest,
                                              KorConnectionMode currentMode,
                                              KorConnectionMode requestedMode,
                                              const struct sockaddr* peer, int32_t peerLen,
                                              const char* data, uint64_t dataLen);

/* Records of the network layer that the manager passes on without reading
 * them. */
typedef struct profilparam_st profilparam_st;
typedef struct connectoptions_st connectoptions_st;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_KORMGR_KOR_H */
