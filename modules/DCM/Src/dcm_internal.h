/*
 * Internals of the digest library shared by its two sources: the context
 * record, the digest sizes and the log writers.
 */
#ifndef ZEL_DCM_INTERNAL_H
#define ZEL_DCM_INTERNAL_H

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif

#include <openssl/evp.h>
#include <xxhash.h>

#include <cstdarg>
#include <cstdint>

#include "zel/dcm.h"

namespace dcm {

inline constexpr uint32_t kVersion = 1000;
inline constexpr uint32_t kDefaultLogLevel = 3;
inline constexpr size_t kResultSize = 153;
inline constexpr size_t kLogTextSize = 2048;
inline constexpr DcmDigestType kMaxType = DCM_DIGEST_SHA3_512;

/* The 18-byte tag in front of form 5 results, and its Base64. */
inline constexpr uint8_t kDigestTag[18] = {0xD2, 0x87, 0xA5, 0x49, 0x94, 0x5A,
                                           0x78, 0x2D, 0x00, 0x01, 0x00, 0x0A,
                                           0xEB, 0x7C, 0x01, 0x60, 0x4F, 0xBE};
inline constexpr size_t kDigestTagB64Len = 24;

/* Message levels and severities of the library. */
inline constexpr uint32_t kLevelError = 1;
inline constexpr uint32_t kLevelTrace = 4;

/* Digest size in bytes of a streaming type (0 for none or unknown). */
uint32_t digestSize(DcmDigestType type);

} // namespace dcm

/* The context record. The libcrypto digests (MD5, SHA-1, SHA-2, SHA-3) keep
 * their running state in `evp`, made with the context; xxHash keeps its
 * state inline. */
struct DCMContext {
    DcmDigestType type;
    uint32_t version;
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;
    ZelLogCb logCb;
    void* logUserData;
    uint32_t logLevel;
    union {
        XXH32_state_t xxh32;
        XXH64_state_t xxh64;
    } state;
    uint32_t shaAlg;   /* SHA-2 algorithm number: 224, 256, 384 or 512 */
    EVP_MD_CTX* evp;   /* running libcrypto state */
    EVP_MD_CTX* evpRead; /* the copy a reading finishes */
    char result[dcm::kResultSize];
    uint64_t byteCount;
};

namespace dcm {

/* Formats a message (at most 2,047 characters kept) and sends it to the
 * callback, or writes the library's standard-error line when there is none.
 * No level check here: callers decide. */
void emit(ZelLogCb cb, void* userData, const char* file, const char* func,
          uint32_t line, int32_t severity, const char* fmt, va_list ap);

/* Standard-error line only (no context or no callback). */
void emitStderr(const char* file, const char* func, uint32_t line,
                int32_t severity, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace dcm

#endif /* ZEL_DCM_INTERNAL_H */
