/* Block buffer context: layout and helpers shared by the library's sources. */
#ifndef ZEL_BMM_INTERNAL_H
#define ZEL_BMM_INTERNAL_H

#include <zel/bmm.h>

#include "bmm_ext.h"

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
/* The atomic callbacks run in code the thread sanitizer does not see: tell it
 * that each one both publishes and acquires through its word. */
#define BMM_TSAN_RELEASE(p) __tsan_release((void*)(p))
#define BMM_TSAN_ACQUIRE(p) __tsan_acquire((void*)(p))
#else
#define BMM_TSAN_RELEASE(p) ((void)0)
#define BMM_TSAN_ACQUIRE(p) ((void)0)
#endif

/* A cursor or flag that one role thread hands to another. Reads acquire and
 * writes release, so whatever the writer stored before (block contents, ring
 * slots, other cursors) is visible to the reader that sees the new value. On
 * the usual targets these are plain loads and stores; only the additions are
 * locked instructions, and they happen once per call or per block. */
template <class T>
class BmmShared {
public:
    BmmShared() = default;
    BmmShared(const BmmShared& o) : v(o) {}
    operator T() const
    {
        return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_acquire);
    }
    T operator=(T x)
    {
        std::atomic_ref<T>(v).store(x, std::memory_order_release);
        return x;
    }
    T operator=(const BmmShared& o) { return *this = (T)o; }
    T operator+=(T d)
    {
        return std::atomic_ref<T>(v).fetch_add(d, std::memory_order_acq_rel) + d;
    }
    T operator-=(T d)
    {
        return std::atomic_ref<T>(v).fetch_sub(d, std::memory_order_acq_rel) - d;
    }

private:
    T v;
};
using BmmShared64 = BmmShared<uint64_t>;
using BmmShared32 = BmmShared<uint32_t>;

/* Reads a lock count or block state word changed by another role's atomic
 * callback; the acquire hands over the block (and its ring slot) with it. */
static inline uint32_t bmmWord(const volatile uint32_t* w)
{
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(w)).load(std::memory_order_acquire);
}

/* One handed-out pull piece, or an internal node standing for a whole block
 * consumed by a piece across a block boundary. */
struct BmmPieceNode {
    void* addr;
    uint32_t endsBlock;
    uint32_t internal;
    BmmPieceNode* next;
};

struct BmmContext {
    CDMMHandle* cdmm;
    int32_t action;
    int32_t codec;

    uint8_t* rdStart;
    uint8_t* rdAlloc;
    uint64_t rdTotal;
    BmmShared64 rdOffset;
    BmmShared64 rdUsable;
    BmmShared64 rdProcessed;
    int32_t rdCount;
    uint64_t rdBlockSize;
    BmmShared64 needBytes;

    uint8_t* wrStart;
    uint8_t* wrAlloc;
    uint64_t wrTotal;
    BmmShared64 wrRemaining;
    BmmShared64 wrOffset;
    BmmShared64 wrProcessed;
    int32_t wrCount;
    uint64_t blocksSize;

    volatile uint32_t* states;
    void** ringAddr;
    uint64_t* ringSize;

    BmmShared64 writeProcessedOffsetRead;
    BmmShared64 writeProcessedOffsetWrite;
    BmmShared64 writeDigestsOutOffsetRead;
    BmmShared64 writeDigestsOutOffsetWrite;
    BmmShared64 writeDigestsInOffsetRead;
    BmmShared64 writeDigestsInOffsetWrite;

    BmmReadCb readCb;
    BmmShared32 noMoreData;
    BmmShared32 noMoreDataProcessed;
    BmmShared32 eobSent;
    void* readUd;
    BmmWriteCb writeCb;
    void* writeUd;

    uint32_t version;
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;

    void** blocksToFree;

    BmmShared32 compactRead;
    BmmShared32 flush;
    BmmShared32 needsReset;
    BmmShared32 writeCbAllowed;

    BmmContext* plug;

    uint8_t* pullPtr;
    uint64_t pullRem;

    BmmPieceNode* pieceHead;
    BmmPieceNode* pieceTail;
    BmmPieceNode* freeNodes;

    uint32_t aligned;
    bool ownAllocator; /* no memory callbacks given: malloc and free */

    DCMContext* dIn;
    DCMContext* dOut;
    DCMContext* dTmpIn;
    BmmShared32 tmpInActive;
    DCMContext* dTmpOut;
    BmmShared32 tmpOutActive;

    BmmShared64 totalIn;
    BmmShared64 totalOut;

    volatile uint32_t lockCount;
    volatile uint32_t lockCountWr;
    volatile uint32_t lockCountOutDg;
    volatile uint32_t lockCountInDg;

    BmmDigestSegmentCb segCb;
    void* segUd;

    BmmAtomicIncCb atomInc;
    BmmAtomicDecCb atomDec;
    BmmAtomicSetBitsCb atomSet;
    BmmAtomicClearBitsCb atomClear;

    ZelLogCb logCb;
    void* logUd;
    uint32_t levelsSet;
    uint32_t logLevel;
    uint32_t cdmmLogLevel;
    uint32_t dcmLogLevel;

    uint64_t* segOffsets;
    uint64_t* segLengths;
};

/* Message levels. */
#define BMM_LVL_ERR 1u
#define BMM_LVL_TRACE 4u

int32_t bmmLog(const BmmContext* c, uint32_t level, int32_t severity, const char* func,
               uint32_t line, const char* fmt, ...) __attribute__((format(printf, 6, 7)));

#define BMM_ERR(c, ...) bmmLog((c), BMM_LVL_ERR, ZEL_LOG_SEV_ERROR, __func__, __LINE__, __VA_ARGS__)
#define BMM_WARN(c, ...) \
    bmmLog((c), BMM_LVL_ERR, ZEL_LOG_SEV_WARNING, __func__, __LINE__, __VA_ARGS__)
#define BMM_TRACE(c, ...)                                                                      \
    do {                                                                                       \
        if (BMM_LVL_TRACE < (c)->logLevel)                                                     \
            bmmLog((c), BMM_LVL_TRACE, ZEL_LOG_SEV_DEBUG, __func__, __LINE__, __VA_ARGS__);    \
    } while (0)

/* The null-context refusal. */
int32_t bmmNoContext(const char* func, uint32_t line);
#define BMM_CHECK_CTX(c)                              \
    do {                                                  \
        if (!(c))                                         \
            return bmmNoContext(__func__, __LINE__);      \
    } while (0)

/* Ring arithmetic and flag tests. */
static inline uint64_t bmmRingNext(const BmmContext* c, uint64_t cur)
{
    return cur >= (uint64_t)c->wrCount ? 0 : cur + 1;
}

static inline bool bmmInCaughtUp(const BmmContext* c) { return c->rdOffset <= c->rdUsable; }

static inline bool bmmAllInputConsumed(const BmmContext* c)
{
    if (c->rdOffset > c->rdUsable)
        return false;
    if (c->action != BMM_ACTION_NONE && c->rdOffset != c->rdProcessed)
        return false;
    if (!c->plug && c->wrOffset != c->wrProcessed)
        return false;
    return true;
}

static inline bool bmmFlushCompleted(const BmmContext* c)
{
    return c->eobSent && c->flush && c->noMoreDataProcessed && c->noMoreData &&
           bmmAllInputConsumed(c) && bmmWord(&c->lockCount) == 0;
}

static inline bool bmmTmpInOn(const BmmContext* c) { return c->dTmpIn && c->tmpInActive; }

/* IN-digest work still pending: bytes not digested (with an action) or
 * blocks in the IN queue (without). */
static inline bool bmmInDigestPending(const BmmContext* c)
{
    if (c->rdOffset > c->rdUsable)
        return true;
    return c->action == BMM_ACTION_NONE &&
           c->writeDigestsInOffsetRead != c->writeDigestsInOffsetWrite;
}

/* A named point inside one role's step at which a role on another thread may
 * act on the context. The white-box tests build the sources with a hook here
 * that runs that other role at this very moment. */
#ifdef BMM_INTERLEAVE_HOOK
void BMM_INTERLEAVE_HOOK(BmmContext* c, const char* point);
#define BMM_INTERLEAVE(c, point) BMM_INTERLEAVE_HOOK((c), (point))
#else
#define BMM_INTERLEAVE(c, point) ((void)0)
#endif

/* Lock counts and block state words, through the atomic callbacks when set.
 * Their reads are the acquire loads of bmmWord. */
#define BMM_ATOMIC_CALL(w, call)  \
    (BMM_TSAN_RELEASE(w), (call), BMM_TSAN_ACQUIRE(w))
static inline void bmmInc(BmmContext* c, volatile uint32_t* w)
{
    if (c->atomInc)
        BMM_ATOMIC_CALL(w, c->atomInc(w));
    else
        *w = *w + 1;
}
static inline void bmmDec(BmmContext* c, volatile uint32_t* w)
{
    if (c->atomDec)
        BMM_ATOMIC_CALL(w, c->atomDec(w));
    else
        *w = *w - 1;
}
static inline void bmmSetBits(BmmContext* c, volatile uint32_t* w, uint32_t bits)
{
    if (c->atomSet)
        BMM_ATOMIC_CALL(w, c->atomSet(w, bits));
    else
        *w = *w | bits;
}
static inline uint32_t bmmClearBits(BmmContext* c, volatile uint32_t* w, uint32_t bits)
{
    if (c->atomClear) {
        BMM_TSAN_RELEASE(w);
        uint32_t left = c->atomClear(w, bits);
        BMM_TSAN_ACQUIRE(w);
        return left;
    }
    *w = *w & ~bits;
    return *w;
}

/* Clears one bit of block id's word and lowers its lock count, and
 * lockCount when the word became 0. */
static inline void bmmReleaseBit(BmmContext* c, int64_t id, uint32_t bit,
                                 volatile uint32_t* counter)
{
    uint32_t left = bmmClearBits(c, &c->states[id], bit);
    bmmDec(c, counter);
    if (!left)
        bmmDec(c, &c->lockCount);
}

/* Index of the write block starting at p, or -1 when p is no block start. */
int64_t bmmBlockIndex(const BmmContext* c, const void* p);

/* Shared steps. */
int32_t updateProcessedBMM(BmmContext* c);
int32_t tryExpandOrMoveWriteBufferFreeMemBMM(BmmContext* c);
int32_t bmmReadBufferChecks(BmmContext* c, uint64_t minWantedSize, void** area,
                            uint64_t* areaSize);
int32_t bmmPushLast(BmmContext* c);
int32_t bmmReadDigest(BmmContext* c, DCMContext* d, char* text, uint64_t size);
int32_t bmmOpenDigest(BmmContext* c, DCMContext** d, const char* which);
int32_t bmmMapDigestType(int64_t type);
void bmmFreePieceLists(BmmContext* c);

#endif
