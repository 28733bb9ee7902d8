/*
 * Digest library: streamed digests on a context, one-shot buffer digests
 * and keyed digests (HMAC).
 *
 * A caller opens a DCMContext with DCMInitModule, chooses an algorithm with
 * DCMResetWithDigestType, feeds data with DCMWrite as often as it likes,
 * reads the result with DCMGetCurrResult in one of six forms, starts again
 * with DCMReset and frees the context with DCMCloseModule.
 *
 * C linkage, fixed-width types. A context is used by one thread at a time.
 */
#ifndef ZEL_DCM_H
#define ZEL_DCM_H

#include <stdint.h>

#include "zel/zel_common.h"
#include "zel/fam/fam_bar.h"

ZEL_BEGIN_C

/* Result of every operation. Streaming functions: 0 success, 1 memory,
 * 2 no context / bad argument / unknown type / reset without a type,
 * 3 the SHA-2 core took another bit count than it was given,
 * 5 xxHash or digest core failure, or a SHA-2 state naming no algorithm.
 * One-shot functions: 0 success, 1 bad argument, buffer too short or data
 * already hashed, 2 a streaming call failed, 5 keyed digest over a type
 * without HMAC sizes. */
typedef int32_t DCMRetCode;
#define DCM_RC_OK ((DCMRetCode)0)

/* Algorithm of a context (streaming functions). */
typedef int32_t DcmDigestType;
enum {
    DCM_DIGEST_NONE = 0,    /* bytes are counted, no digest */
    DCM_DIGEST_MD5 = 1,
    DCM_DIGEST_SHA1 = 2,
    DCM_DIGEST_SHA256 = 3,
    DCM_DIGEST_SHA384 = 4,
    DCM_DIGEST_SHA512 = 5,
    DCM_DIGEST_SHA224 = 6,
    DCM_DIGEST_XXH32 = 7,   /* seed 0 */
    DCM_DIGEST_XXH64 = 8,   /* seed 0 */
    DCM_DIGEST_SHA3_224 = 9,
    DCM_DIGEST_SHA3_256 = 10,
    DCM_DIGEST_SHA3_384 = 11,
    DCM_DIGEST_SHA3_512 = 12
};

/* Form of a result. Forms 1 to 5 are text followed by a zero byte that the
 * length does not count. */
typedef uint32_t DCMMRetFormat;
enum {
    DCMM_FORMAT_BIN = 0,        /* digest bytes, not terminated */
    DCMM_FORMAT_HEX = 1,        /* upper-case hexadecimal */
    DCMM_FORMAT_BASE64 = 2,     /* RFC 4648 Base64 with padding */
    DCMM_FORMAT_HEX_UPPER = 3,  /* as 1 */
    DCMM_FORMAT_HEX_LOWER = 4,  /* lower-case hexadecimal */
    DCMM_FORMAT_TAGGED_BASE64 = 5 /* Base64 of the digest tag, then of the digest */
};

/* The caller's digest choice of the one-shot functions: 1 MD5, 2 SHA-1,
 * 3 SHA-256, 4 SHA-384, 5 SHA-512, 6 HMAC-SHA-1, 7 HMAC-MD5, 8 SHA-224,
 * 9 HMAC-SHA-224, 10 HMAC-SHA-256, 11 HMAC-SHA-384, 12 SHA3-256,
 * 13 HMAC-SHA-512, 14 XXH32, 15 XXH64, 16 SHA3-224, 17 SHA3-384,
 * 18 SHA3-512, 19 to 22 keyed SHA3-224, -256, -384, -512 (block length 200). */
typedef uint32_t DCMMDigestType;

/* Opaque digest context. */
typedef struct DCMContext DCMContext;

/* The caller's log settings for one one-shot call. */
typedef struct DCMLogCtxt {
    ZelLogCb logCb;        /* also installed on the contexts the call uses */
    void* logUserData;
    uint32_t levelsSet;    /* 1: the two levels below are installed */
    uint32_t logLevel;     /* threshold of the one-shot functions' messages */
    uint32_t dcmLogLevel;  /* given to DCMSetLogLevel */
    uint32_t famLogLevel;  /* given to the file access layer's log level */
} DCMLogCtxt;

/* Streaming functions. */
ZEL_EXPORT DCMRetCode DCMInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb,
                                    ZelFreeCb freeCb, DCMContext** ctx,
                                    uint32_t* version);
ZEL_EXPORT DCMRetCode DCMCloseModule(DCMContext** ctx);
ZEL_EXPORT DCMRetCode DCMGetModuleVersion(DCMContext* ctx, uint32_t* version);
ZEL_EXPORT DCMRetCode DCMSetLogCb(DCMContext* ctx, ZelLogCb logCb, void* userData);
ZEL_EXPORT DCMRetCode DCMSetLogLevel(DCMContext* ctx, uint32_t level);
ZEL_EXPORT DCMRetCode DCMResetWithDigestType(DCMContext* ctx, DcmDigestType type);
ZEL_EXPORT DCMRetCode DCMReset(DCMContext* ctx);
ZEL_EXPORT DCMRetCode DCMWrite(DCMContext* ctx, const uint8_t* data, uint32_t length);
ZEL_EXPORT DCMRetCode DCMGetCurrResult(DCMContext* ctx, char** result, uint64_t* length,
                                       DCMMRetFormat format);
ZEL_EXPORT DCMRetCode DCMGetDataSize(DCMContext* ctx, uint64_t* size);
ZEL_EXPORT void* DCMMemAlloc(DCMContext* ctx, uint64_t size);
ZEL_EXPORT void* DCMMemRealloc(DCMContext* ctx, void* block, uint64_t size);
ZEL_EXPORT void DCMMemFree(DCMContext* ctx, void* block);
ZEL_EXPORT void DCMMemUnmanage(DCMContext* ctx, void* block);

/* One-shot digest of a buffer. result/resultLength: on entry the capacity,
 * on success the length without the zero byte. key/keyLength count only for
 * the keyed types. logCtxt and ctx may be null; a given context is restarted
 * with the chosen type and keeps this call's digest state afterwards. */
ZEL_EXPORT DCMRetCode DCMMComputeBufferDigest(const uint8_t* data, uint64_t length,
                                              DCMMDigestType type, DCMMRetFormat format,
                                              const uint8_t* key, uint64_t keyLength,
                                              char* result, uint64_t* resultLength,
                                              DCMLogCtxt* logCtxt, DCMContext* ctx);

/* One-shot digest of a file's standard data, read through the file access
 * layer in pieces of readSize bytes into readBuffer (at least readSize
 * bytes) or, when null, into a block taken with DCMMemAlloc. famCtx and ctx
 * may be null; given contexts stay open. openFlags get 0x1, 0x10000 and
 * the layer's read-ahead (0x1000000: small pieces cost no system call
 * each) added. 8: the file gave no data although its stat size is not 0 (the
 * result is written all the same). */
ZEL_EXPORT DCMRetCode DCMMComputeFileDigest(const char* path, uint64_t readSize,
                                            uint8_t* readBuffer, DCMMDigestType type,
                                            DCMMRetFormat format, const uint8_t* key,
                                            uint64_t keyLength, char* result,
                                            uint64_t* resultLength, DCMLogCtxt* logCtxt,
                                            FamContext* famCtx, DCMContext* ctx,
                                            FamBarOpenFlags openFlags);

/* Fills logCtxt from the context's log callback, user data and level (the
 * levels-set flag and the two other levels stay 0); nothing with a null
 * context. */
ZEL_EXPORT void DMC_get_log_ctxt(DCMContext* ctx, DCMLogCtxt* logCtxt);

ZEL_END_C

#endif /* ZEL_DCM_H */
