/*
 * Threaded block pipeline: one call runs a whole transfer through one or
 * more sessions of block buffer contexts, each role in a thread of its own,
 * with optional rate smoothing, a progress monitor and a statistics file.
 *
 * Included by <zel/bmm.h>.
 */
#ifndef ZEL_BMMU_H
#define ZEL_BMMU_H

#include <stdint.h>

#include <zel/zel_common.h>

ZEL_BEGIN_C

/* Launcher result codes. */
#define BMMU_RC_OK 0
#define BMMU_RC_BAD_PARAM 1
#define BMMU_RC_PIPELINE 2
#define BMMU_RC_IO 3
#define BMMU_RC_THREAD 4
#define BMMU_RC_CALLBACK 5
#define BMMU_RC_CANCEL 6
#define BMMU_RC_OTHER 0x7fffffff

/* Session error flags. */
#define BMMU_ERR_IO 1u
#define BMMU_ERR_PIPELINE 2u
#define BMMU_ERR_THREAD 4u
#define BMMU_ERR_CALLBACK 8u
#define BMMU_ERR_OTHER 16u
#define BMMU_ERR_CANCEL 32u

typedef struct BmmUBuffersArg {
    uint32_t readBlocks;
    uint64_t readBlockSize;
    uint32_t writeBlocks;
    uint64_t writeBlockSize;
    int32_t stage2Blocks; /* > 0 adds a second stage */
    uint64_t stage2BlockSize;
    uint32_t aligned;
} BmmUBuffersArg;

typedef struct BmmUActionArg {
    int32_t action;
    int32_t codec;
    int32_t stage2Action;
    int32_t stage2Codec;
} BmmUActionArg;

/* Producer: fills up to areaSize bytes, reports them in *written and the
 * area it wants next time in *wantedNext; 0 and 0 end the data. */
typedef int32_t (*BmmUReadCb)(void* readCtx, void* area, uint64_t areaSize, uint64_t* written,
                              uint64_t* wantedNext);
/* Consumer: takes the whole block; a null block of size 0 with one flag set
 * ends the data. */
typedef int32_t (*BmmUWriteCb)(void* writeCtx, void* block, uint64_t size, uint32_t flushEnd,
                               uint32_t dataEnd);
/* Takes one side of a session's context over; may or bits into *errFlags. */
typedef int32_t (*BmmUSlaveInitCb)(void* ctx, BmmContext* bmm, uint32_t* errFlags);
/* Takes one side of every session over at once. */
typedef int32_t (*BmmUGlobalSlaveInitCb)(void* globalCtx, uint32_t nSessions, void** ctxs,
                                         BmmContext** bmms, uint32_t* errFlags);

typedef struct BmmUCallbacksArg {
    void* readCtx;
    BmmUReadCb readCb;
    BmmUSlaveInitCb slaveReadInitCb;
    void* globalReadCtx;
    BmmUGlobalSlaveInitCb globalSlaveReadInitCb;
    void* writeCtx;
    BmmUWriteCb writeCb;
    BmmUSlaveInitCb slaveWriteInitCb;
    void* globalWriteCtx;
    BmmUGlobalSlaveInitCb globalSlaveWriteInitCb;
} BmmUCallbacksArg;

typedef struct BmmUDigestArg {
    int32_t inType;
    char* inResult;
    uint64_t inResultSize;
    int32_t outType;
    char* outResult;
    uint64_t outResultSize;
    int32_t midType;
    char* midResult;
    uint64_t midResultSize;
    uint32_t inDigestThread; /* 1: run the IN digest thread even with IN type 0 */
} BmmUDigestArg;

typedef struct BmmUSmoothArg {
    uint64_t* rates; /* bytes per second, ascending */
    uint32_t nRates;
    uint32_t rateIndex;
    uint64_t increment; /* bytes per second */
    uint32_t mode;      /* 1 rate table, 2 increment, other: no smoothing */
    uint32_t lowMark;   /* blocks in use */
    uint32_t highMark;
    uint32_t step;
    uint32_t deltaTime; /* microseconds between two adjustments */
    uint32_t catchUp;   /* 1: slow periods are caught up later */
} BmmUSmoothArg;

/* One per session, handed to the statistics callback. */
typedef struct BmmUArgCbStat {
    BmmContext* first;
    BmmContext* second;
    uint64_t* rate; /* current write rate, bytes per second; may be changed */
    uint32_t writeBlocks;
} BmmUArgCbStat;

typedef struct BmmUStatsArg BmmUStatsArg;
typedef int32_t (*BmmUStatsCb)(const BmmUStatsArg* stats, uint16_t nSessions,
                               BmmUArgCbStat* sessions, uint32_t finished, uint64_t sinceStart,
                               uint64_t sincePrevious);
struct BmmUStatsArg {
    const char* fileName;
    uint32_t nLines;     /* 0: the file grows; N: a ring of N lines */
    uint32_t deltaTime;  /* microseconds between two rounds */
    uint32_t perSession; /* 1: one line per session each round */
    BmmUStatsCb statsCb; /* set: no file is written */
};

typedef int32_t (*BmmUMonitorCb)(void* userData, uint64_t totalIn, uint64_t totalOut,
                                 uint64_t rateIn, uint64_t rateOut, uint64_t avgRateIn,
                                 uint64_t avgRateOut, uint32_t blocksInUse, uint32_t finished,
                                 uint64_t sinceStart, uint64_t sincePrevious);

typedef struct BmmUMonitorArg {
    uint32_t deltaTime; /* microseconds between two reports */
    BmmUMonitorCb monitorCb;
    void* userData;
} BmmUMonitorArg;

typedef struct BmmULogArg {
    ZelLogCb logCb;
    void* userData;
    uint32_t levelsSet;
    uint32_t launcherLevel;
    uint32_t ctxLevel;
    uint32_t cdmmLevel;
    uint32_t dcmLevel;
    uint32_t famLevel;
} BmmULogArg;

typedef int32_t (*BmmUCtxDuplicateCb)(void* userData, uint16_t session,
                                      const BmmUCallbacksArg* orig, BmmUCallbacksArg** copy);
typedef int32_t (*BmmUCtxDeleteCb)(void* userData, uint16_t session,
                                   const BmmUCallbacksArg* orig, BmmUCallbacksArg* copy);

typedef struct BmmUSessionArg {
    uint16_t nSessions; /* 0: one session */
    BmmUCtxDuplicateCb cbCtxDuplicate;
    BmmUCtxDeleteCb cbCtxDelete;
    void* userData;
} BmmUSessionArg;

typedef struct BmmUThreadArg {
    uint32_t pollInterval; /* microseconds; 0: 1000 */
    BmmUSessionArg* sessions;
} BmmUThreadArg;

ZEL_EXPORT int32_t BMMULaunchBMM(const BmmUBuffersArg* buffersArg, const BmmUActionArg* actionArg,
                                 const BmmUCallbacksArg* callbacksArgs,
                                 const BmmUDigestArg* digestArg, const BmmUSmoothArg* smoothArg,
                                 const BmmUStatsArg* statsArg, const BmmULogArg* logArg,
                                 const BmmUThreadArg* threadArg,
                                 const BmmUMonitorArg* monitorArg);

/* Adds the flag of a launcher code to *flags (atomically). */
ZEL_EXPORT void BMMUUpdateErrCode(int32_t code, uint32_t* flags);
/* 1 when the flag of that code is set in flags (0 for code 0). */
ZEL_EXPORT uint32_t BMMUErrorInternalIsRetCode(uint32_t flags, int32_t code);

/* Rate limiter for callers that run their own loop. */
ZEL_EXPORT int32_t BMMUInitSmoothContext(BmmContext* ctx, void** smooth,
                                         const BmmUSmoothArg* smoothArg);
ZEL_EXPORT int32_t BMMUManageSmooth(void* smooth, const BmmUSmoothArg* smoothArg, uint64_t bytes);
ZEL_EXPORT int32_t BMMUCloseSmoothContext(BmmContext* ctx, void** smooth);

/* Digest of one file's data as text, read through the file access layer in
 * blocks of blockSize. ctx and famCtx may be lent by the caller (left open);
 * openFlags are added to those always used. Result: a launcher result code. */
typedef struct FamContext FamContext;
ZEL_EXPORT int32_t BMMUComputeFileDigest(const char* path, int32_t digestType, uint64_t blockSize,
                                         char* result, uint64_t resultSize,
                                         const BmmULogArg* logArg, BmmContext* ctx,
                                         FamContext* famCtx, uint32_t openFlags);

ZEL_END_C

#endif /* ZEL_BMMU_H */
