/*
 * Block buffer pipeline: moves a byte stream from a producer to a consumer
 * through a read buffer and a write buffer of fixed-size blocks, with an
 * optional compress or decompress step and optional digests of what goes in
 * and what comes out.
 *
 * A context is used by one thread at a time, except that with atomic
 * callbacks installed one thread per role may drive it.
 */
#ifndef ZEL_BMM_H
#define ZEL_BMM_H

#include <stdint.h>

#include <zel/zel_common.h>

ZEL_BEGIN_C

typedef struct BmmContext BmmContext;

/* Result codes. */
#define BMM_RC_OK 0
#define BMM_RC_BAD_PARAM 1
#define BMM_RC_NO_MEMORY 2
#define BMM_RC_TOO_SMALL 3
#define BMM_RC_CODEC 4
#define BMM_RC_DIGEST 5
#define BMM_RC_NEED_MORE 6
#define BMM_RC_NO_SPACE 7
#define BMM_RC_END 8
#define BMM_RC_WAIT 9
#define BMM_RC_INTERNAL 10
#define BMM_RC_NOT_IMPLEMENTED 12
#define BMM_RC_UNKNOWN 0x7fffffff

/* Transformation between the read buffer and the write buffer. */
typedef int32_t BmmAction;
#define BMM_ACTION_NONE 0
#define BMM_ACTION_INFLATE 1
#define BMM_ACTION_DEFLATE 2

/* Codec of the transformation; names in bmmCodecString. */
typedef int32_t BmmCodec;
#define BMM_CODEC_NONE 0
#define BMM_CODEC_ZLIB 1
#define BMM_CODEC_MINILZO 2
#define BMM_CODEC_SIDF 3
#define BMM_CODEC_QUOR 4

ZEL_EXPORT extern const char* const bmmCodecString[5];

/* Digest kinds of the IN, OUT and temporary digests. */
typedef int32_t BmmDigestType;
#define BMM_DIGEST_TYPE_NONE 0
#define BMM_DIGEST_TYPE_MD5 1
#define BMM_DIGEST_TYPE_SHA1 2
#define BMM_DIGEST_TYPE_SHA256 3
#define BMM_DIGEST_TYPE_SHA384 4
#define BMM_DIGEST_TYPE_SHA512 5
#define BMM_DIGEST_TYPE_SHA224 6
#define BMM_DIGEST_TYPE_XXH32 14
#define BMM_DIGEST_TYPE_XXH64 15

/* Block state bits. */
#define BMM_BLOCK_HELD_WR 1u
#define BMM_BLOCK_WAIT_OUT_DG 2u
#define BMM_BLOCK_WAIT_IN_DG 4u

/* Initial log settings (optional last argument of BmmInitModule). */
typedef struct BmmLogSettings {
    ZelLogCb logCb;
    void* logUserData;
    uint32_t levelsSet;
    uint32_t logLevel;
    uint32_t cdmmLogLevel;
    uint32_t dcmLogLevel;
} BmmLogSettings;

/* Producer callback: writes up to `wanted` bytes at `area` and reports the
 * count in *got; 0 bytes means the end of the data. */
typedef int32_t (*BmmReadCb)(void* userData, void* area, uint64_t wanted, uint64_t* got);

/* Consumer callback: takes the whole block (size in *taken) and lists in
 * blocksToFree (at most one entry per write block, count in *nFree) the
 * blocks it is done with. */
typedef int32_t (*BmmWriteCb)(void* userData, void* block, uint64_t size, uint64_t* taken,
                              uint32_t flushEnd, uint32_t dataEnd, void** blocksToFree,
                              uint32_t* nFree);

/* Digest segment callback: chooses the pieces of `data` to digest for the
 * temporary IN digest; answers 0, 6 (end of a segment) or a failure. */
typedef int32_t (*BmmDigestSegmentCb)(void* userData, const void* data, uint64_t size,
                                      uint64_t* offsets, uint64_t* lengths,
                                      uint32_t* nPieces, uint64_t* consumed);

/* Atomic operations on 32-bit words. */
typedef uint32_t (*BmmAtomicIncCb)(volatile uint32_t* word);
typedef uint32_t (*BmmAtomicDecCb)(volatile uint32_t* word);
typedef uint32_t (*BmmAtomicSetBitsCb)(volatile uint32_t* word, uint32_t bits);
/* Clears the bits and answers the word's new value. */
typedef uint32_t (*BmmAtomicClearBitsCb)(volatile uint32_t* word, uint32_t bits);

typedef int32_t (*BmmMutexCb)(void* mutex, int32_t op);

/* Context, memory, logging. */
ZEL_EXPORT int32_t BmmInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                 BmmContext** ctx, uint32_t* version,
                                 const BmmLogSettings* logSettings);
ZEL_EXPORT int32_t BmmCloseModule(BmmContext** ctx);
ZEL_EXPORT int32_t BmmGetModuleVersion(BmmContext* ctx, uint32_t* version);
ZEL_EXPORT int32_t BmmSetLogCb(BmmContext* ctx, ZelLogCb cb, void* userData);
ZEL_EXPORT int32_t BmmSetLogLevel(BmmContext* ctx, uint32_t level, uint32_t cdmmLevel,
                                  uint32_t dcmLevel);
ZEL_EXPORT int32_t BmmAllocMemoryBuffer(BmmContext* ctx, int32_t readBlocks, uint64_t readBlockSize,
                                        int32_t writeBlocks, uint64_t writeBlockSize,
                                        uint32_t aligned);
ZEL_EXPORT int32_t BmmAllocatedBuffers(BmmContext* ctx, void** readBuffer, void** writeBuffer);
ZEL_EXPORT int32_t BmmInfoMemoryBuffer(BmmContext* ctx, uint32_t* readBlocks,
                                       uint64_t* readBlockSize, uint32_t* writeBlocks,
                                       uint64_t* writeBlockSize, uint32_t* aligned);
ZEL_EXPORT int32_t BmmResetBuffer(BmmContext* ctx, uint32_t force);
ZEL_EXPORT int32_t BmmGetStats(BmmContext* ctx, uint64_t* totalIn, uint64_t* totalOut,
                               uint32_t* lockCount);
ZEL_EXPORT int32_t BmmSetAtomicCallbacks(BmmContext* ctx, BmmAtomicIncCb inc, BmmAtomicDecCb dec,
                                         BmmAtomicSetBitsCb setBits,
                                         BmmAtomicClearBitsCb clearBits);
ZEL_EXPORT int32_t BmmSetMutexCallback(BmmContext* ctx, BmmMutexCb cb);
ZEL_EXPORT void* BmmMemAlloc(BmmContext* ctx, uint64_t size);
ZEL_EXPORT void* BmmMemRealloc(BmmContext* ctx, void* block, uint64_t size);
ZEL_EXPORT void BmmMemFree(BmmContext* ctx, void* block);
ZEL_EXPORT void BmmMemUnmanage(BmmContext* ctx, void* block);

/* Input and output sides. */
ZEL_EXPORT int32_t BmmSetReadCb(BmmContext* ctx, BmmReadCb cb, void* userData);
ZEL_EXPORT int32_t BmmSetWriteCb(BmmContext* ctx, BmmWriteCb cb, void* userData);
ZEL_EXPORT int32_t BmmGetReadBuffer(BmmContext* ctx, uint64_t minWantedSize, void** area,
                                    uint64_t* areaSize);
ZEL_EXPORT int32_t BmmCommitData(BmmContext* ctx, uint64_t size);
ZEL_EXPORT int32_t BmmCommitEOF(BmmContext* ctx);
ZEL_EXPORT int32_t BmmFlush(BmmContext* ctx);
ZEL_EXPORT int32_t BmmCallReadCallback(BmmContext* ctx, uint64_t wanted, int32_t commitEofAtEnd);
ZEL_EXPORT int32_t BmmCallWriteCallback(BmmContext* ctx, uint64_t* delivered);
ZEL_EXPORT int32_t BmmGetData(BmmContext* ctx, uint64_t wanted, void** piece, uint64_t* pieceSize,
                              uint32_t* flushEnd, uint32_t* dataEnd);
ZEL_EXPORT int32_t BmmFreeData(BmmContext* ctx, void* piece);
ZEL_EXPORT int32_t BmmPlugOutput(BmmContext* ctx, BmmContext* target);
ZEL_EXPORT int32_t BmmAutoProcessBuffer(BmmContext* ctx);

/* Processing step. */
ZEL_EXPORT int32_t BmmSetAction(BmmContext* ctx, int32_t action, int32_t codec);
ZEL_EXPORT int32_t BmmSetCodecInfo(BmmContext* ctx, const uint64_t* codecInfo, void* passThrough);
ZEL_EXPORT int32_t BmmProcessBuffer(BmmContext* ctx);

/* Digests. */
ZEL_EXPORT int32_t BmmSetDigestCompute(BmmContext* ctx, int32_t computeIn, int32_t computeOut);
ZEL_EXPORT int32_t BmmSetDigestTypes(BmmContext* ctx, int32_t inType, uint32_t outType);
ZEL_EXPORT int32_t BmmComputeInDigest(BmmContext* ctx);
ZEL_EXPORT int32_t BmmComputeOutDigest(BmmContext* ctx);
ZEL_EXPORT int32_t BmmGetInDigestResult(BmmContext* ctx, char* text, uint64_t size);
ZEL_EXPORT int32_t BmmGetOutDigestResult(BmmContext* ctx, char* text, uint64_t size);
ZEL_EXPORT int32_t BmmGetTempInDigestResultAndReset(BmmContext* ctx, char* text, uint64_t size,
                                                    uint32_t newType, BmmDigestSegmentCb cb,
                                                    void* cbUserData);
ZEL_EXPORT int32_t BmmGetTempInDigestResultAndResetOnDigestCallBack(BmmContext* ctx, char* text,
                                                                    uint64_t size);
ZEL_EXPORT int32_t BmmGetTempOutDigestResultAndReset(BmmContext* ctx, char* text, uint64_t size,
                                                     uint32_t newType);

ZEL_END_C

#include <zel/bmmu.h>

#endif /* ZEL_BMM_H */
