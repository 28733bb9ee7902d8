/* Block buffer context: creation, memory, logging, buffers, reset, stats. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>

#include "bmm_internal.h"

// Source tag used both for standard-error lines and for the log callback, so both kinds of output
// name the same origin.
static const char kSrcFile[] = "BMM/Src/bmm";

// Exported with C linkage: five codec names, at indexes 0 to 4.
extern "C" ZEL_EXPORT const char* const bmmCodecString[5] = {"NONE", "ZLIB", "MINILZO", "SIDF",
                                                              "QUOR"};

/* Standard-error line of the context functions; 0x7fffffff when it cannot be
 * written. */
static int32_t bmmStderr(const char* func, uint32_t line, int32_t severity, const char* text)
{
    // The error flag is cleared first, so ferror below reflects only this line and not an earlier
    // failed write.
    clearerr(stderr);
    // A first argument of 0 puts the newline after the text, as the shared writer's test shows.
    zel_stderr_line_fn(0, kSrcFile, func, line, severity, text);
    return ferror(stderr) ? BMM_RC_UNKNOWN : BMM_RC_OK;
}

// Turns the log callback's answer into a BMM code. Listed values map directly, 1 and 13 both
// become BAD_PARAM, and any value not listed becomes BMM_RC_INTERNAL.
static int32_t mapLogAnswer(ZelRetCode r)
{
    switch (r) {
    case 0: return BMM_RC_OK;
    case 1:
    case 13: return BMM_RC_BAD_PARAM;
    case 2: return BMM_RC_NO_MEMORY;
    case 16: return BMM_RC_TOO_SMALL;
    case 6: return BMM_RC_END;
    case 11: return BMM_RC_NO_SPACE;
    case 0x7fffffff: return BMM_RC_UNKNOWN;
    default: return BMM_RC_INTERNAL;
    }
}

// With a context, a message is sent only when level is below c->logLevel; the default level 3 lets
// levels 0 to 2 through. Without a context nothing is filtered and the text always goes to
// standard error. Text longer than 2047 bytes is cut by vsnprintf. The result is the mapped
// callback answer or the standard-error status.
int32_t bmmLog(const BmmContext* c, uint32_t level, int32_t severity, const char* func,
               uint32_t line, const char* fmt, ...)
{
    if (c && !(level < c->logLevel))
        return BMM_RC_OK;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (c && c->logCb)
        return mapLogAnswer(
            c->logCb(c->logUd, kSrcFile, line, (ZelLogSeverity)severity, text));
    return bmmStderr(func, line, severity, text);
}

// Always writes to standard error, because there is no context to find a callback in. It returns
// BAD_PARAM whether or not the write worked.
int32_t bmmNoContext(const char* func, uint32_t line)
{
    bmmStderr(func, line, ZEL_LOG_SEV_ERROR, "Module not initialized");
    return BMM_RC_BAD_PARAM;
}

// Gives the block number of p inside the write area. It gives -1 when there is no write buffer,
// when p is null or outside [wrStart, wrStart + wrTotal), or when p is not on a block boundary.
// With blocksSize 4096, wrStart + 8192 gives 2 and wrStart + 8200 gives -1. c must not be null.
int64_t bmmBlockIndex(const BmmContext* c, const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (!c->wrStart || !b || b < c->wrStart || b >= c->wrStart + c->wrTotal)
        return -1;
    uint64_t off = (uint64_t)(b - c->wrStart);
    if (off % c->blocksSize)
        return -1;
    return (int64_t)(off / c->blocksSize);
}

/* ---- creation and close ---- */

extern "C" ZEL_EXPORT int32_t BmmInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb,
                                            ZelFreeCb freeCb, BmmContext** ctx,
                                            uint32_t* version, const BmmLogSettings* ls)
{
    // The three memory callbacks are all given or all null. Any mix, such as malloc and free
    // without realloc, is refused before anything is allocated.
    if ((!mallocCb && (reallocCb || freeCb)) || (mallocCb && (!reallocCb || !freeCb))) {
        bmmLog(nullptr, BMM_LVL_ERR, ZEL_LOG_SEV_ERROR, __func__, __LINE__,
               "Inconsistant memory callbacks value");
        return BMM_RC_BAD_PARAM;
    }
    // The context itself always comes from calloc, whatever allocator the caller gives, and is
    // released with free. calloc starts every offset, count, flag and pointer at zero.
    BmmContext* c = static_cast<BmmContext*>(calloc(1, sizeof(BmmContext)));
    if (!c) {
        bmmLog(nullptr, BMM_LVL_ERR, ZEL_LOG_SEV_ERROR, __func__, __LINE__,
               "Insufficient memory");
        return BMM_RC_NO_MEMORY;
    }
    c->version = 1000;
    c->mallocCb = mallocCb ? mallocCb : malloc;
    c->reallocCb = mallocCb ? reallocCb : realloc;
    c->freeCb = mallocCb ? freeCb : free;
    // ownAllocator tells allocBuffer that the C library allocator is in use, so buffers can be
    // over-aligned.
    c->ownAllocator = !mallocCb;
    c->writeCbAllowed = 1;
    // Without settings, logLevel is 3 and levelsSet stays 0, so digests opened later keep their
    // own level: bmmOpenDigest sets it only when levelsSet is 1.
    if (ls) {
        c->logCb = ls->logCb;
        c->logUd = ls->logUserData;
        c->levelsSet = ls->levelsSet;
        c->logLevel = ls->logLevel;
        c->cdmmLogLevel = ls->cdmmLogLevel;
        c->dcmLogLevel = ls->dcmLogLevel;
    } else {
        c->logLevel = 3;
    }
    if (version)
        *version = c->version;
    // With no place to return the context, it is freed at once. The call then only checks the
    // callbacks and reports the version.
    if (ctx)
        *ctx = c;
    else
        free(c);
    return BMM_RC_OK;
}

// Frees every node of the in-use list and of the free-node list through freeCb, then clears all
// three list pointers. It uses a range-for with an init-statement over the two heads.
void bmmFreePieceLists(BmmContext* c)
{
    for (BmmPieceNode* lists[2] = {c->pieceHead, c->freeNodes}; BmmPieceNode* n : lists) {
        while (n) {
            BmmPieceNode* next = n->next;
            c->freeCb(n);
            n = next;
        }
    }
    c->pieceHead = c->pieceTail = c->freeNodes = nullptr;
}

// A digest that is not open is skipped. A close error is only logged, and the pointer is cleared
// anyway so the module close goes on with the rest.
static void closeDigest(BmmContext* c, DCMContext** d, const char* which)
{
    if (!*d)
        return;
    int32_t r = DCMCloseModule(d);
    if (r)
        BMM_ERR(c, "DCMCloseModule %s error : %d", which, r);
    *d = nullptr;
}

// Refuses to close while pieces from BmmGetData are still out. Otherwise it closes the codec and
// the four digests, warns about data or locks left behind, frees every buffer through freeCb and
// the context through free, and clears *ctx. After the first two checks it always returns OK, even
// after close errors or warnings.
extern "C" ZEL_EXPORT int32_t BmmCloseModule(BmmContext** ctx)
{
    if (!ctx || !*ctx)
        return bmmNoContext(__func__, __LINE__);
    BmmContext* c = *ctx;
    /* Pieces still held by the caller keep the context (and everything it
     * holds) alive: refuse before anything is closed. */
    if (c->pieceHead) {
        BMM_ERR(c, "All buffers got with BmmGetData were not freed (%p)", c->pieceHead->addr);
        return BMM_RC_BAD_PARAM;
    }
    if (c->cdmm) {
        int32_t r = CDMMCloseModule(&c->cdmm);
        if (r)
            BMM_ERR(c, "CDMMCloseModule error : %d", r);
        c->cdmm = nullptr;
    }
    closeDigest(c, &c->dIn, "(in)");
    closeDigest(c, &c->dOut, "(out)");
    closeDigest(c, &c->dTmpIn, "(temp in)");
    closeDigest(c, &c->dTmpOut, "(temp out)");

    // Leftover bytes are only reported. Nothing here stops the close.
    if (c->rdStart && c->rdOffset != c->rdProcessed)
        BMM_WARN(c, "The read buffer is not empty ; still %ld B buffered",
                 (long)(c->rdOffset - c->rdProcessed));
    // With plug set, the write-side checks are skipped entirely.
    if (!c->plug && c->wrStart) {
        if (c->wrOffset != c->wrProcessed)
            BMM_WARN(c, "The write buffer is not empty ; still %ld B buffered",
                     (long)(c->wrOffset - c->wrProcessed));
        if (c->lockCount)
            BMM_WARN(c, "Bad lockCount (%u)", c->lockCount);
        if (c->lockCountWr)
            BMM_WARN(c, "Bad lockCountWr (%u)", c->lockCountWr);
        if (c->lockCountOutDg)
            BMM_WARN(c, "Bad lockCountOutDg (%u) (R=%zu,W=%zu)", c->lockCountOutDg,
                     (size_t)c->writeDigestsOutOffsetRead, (size_t)c->writeDigestsOutOffsetWrite);
        if (c->lockCountInDg)
            BMM_WARN(c, "Bad lockCountInDg (%u) (R=%zu,W=%zu)", c->lockCountInDg,
                     (size_t)c->writeDigestsInOffsetRead, (size_t)c->writeDigestsInOffsetWrite);
        // Counts the blocks whose state word is still not zero, meaning the writer callback or the
        // OUT digest has not let them go.
        int busy = 0;
        for (int32_t i = 0; i < c->wrCount; ++i)
            busy += bmmWord(&c->states[i]) != 0;
        if (busy)
            BMM_WARN(c,
                     "There is %d blocks in %d blocks has not been freed by the writer callback "
                     "and/or by the digest (out)",
                     busy, c->wrCount);
    }
    bmmFreePieceLists(c);
    // The allocation base pointers are freed, not rdStart or wrStart. wrStart lies one block past
    // wrAlloc.
    c->freeCb(c->rdAlloc);
    c->freeCb(c->wrAlloc);
    c->freeCb((void*)c->states);
    c->freeCb(c->ringAddr);
    c->freeCb(c->ringSize);
    c->freeCb(c->blocksToFree);
    c->freeCb(c->segOffsets);
    c->freeCb(c->segLengths);
    free(c);
    *ctx = nullptr;
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmGetModuleVersion(BmmContext* c, uint32_t* version)
{
    BMM_CHECK_CTX(c);
    if (version)
        *version = c->version;
    return BMM_RC_OK;
}

/* ---- logging ---- */

/* Runs f on each open digest context; the first failure is logged as
 * "<what> (in) error : %d" (or out, temp in, temp out) and gives 5. */
template <class F>
static int32_t eachDigest(BmmContext* c, const char* what, F f)
{
    // The order is in, out, temp in, temp out. Digests that are not open are skipped, and after
    // the first failure the remaining ones are not called.
    const struct {
        DCMContext* d;
        const char* which;
    } ds[] = {{c->dIn, "(in)"}, {c->dOut, "(out)"}, {c->dTmpIn, "(temp in)"},
              {c->dTmpOut, "(temp out)"}};
    for (auto& d : ds) {
        int32_t r = d.d ? f(d.d) : 0;
        if (r) {
            BMM_ERR(c, "%s %s error : %d", what, d.which, r);
            return BMM_RC_DIGEST;
        }
    }
    return BMM_RC_OK;
}

// The callback is stored on the context before the others are updated, so the context uses it even
// if a later step fails. A codec failure returns CODEC before any digest is changed.
extern "C" ZEL_EXPORT int32_t BmmSetLogCb(BmmContext* c, ZelLogCb cb, void* ud)
{
    BMM_CHECK_CTX(c);
    c->logCb = cb;
    c->logUd = ud;
    if (c->cdmm) {
        int32_t r = CDMMSetLogCb(c->cdmm, cb, ud);
        if (r) {
            BMM_ERR(c, "CDMMSetLogCb error : %d", r);
            return BMM_RC_CODEC;
        }
    }
    return eachDigest(c, "DCMSetLogCb", [&](DCMContext* d) { return DCMSetLogCb(d, cb, ud); });
}

// Setting levelsSet makes digests opened later with bmmOpenDigest also receive dcmLevel.
extern "C" ZEL_EXPORT int32_t BmmSetLogLevel(BmmContext* c, uint32_t level, uint32_t cdmmLevel,
                                             uint32_t dcmLevel)
{
    BMM_CHECK_CTX(c);
    c->logLevel = level;
    c->cdmmLogLevel = cdmmLevel;
    c->dcmLogLevel = dcmLevel;
    c->levelsSet = 1;
    if (c->cdmm) {
        int32_t r = CDMMSetLogLevel(c->cdmm, cdmmLevel);
        if (r) {
            BMM_ERR(c, "CDMMSetLogLevel error : %d", r);
            return BMM_RC_CODEC;
        }
    }
    return eachDigest(c, "DCMSetLogLevel",
                      [&](DCMContext* d) { return DCMSetLogLevel(d, dcmLevel); });
}

/* ---- buffers ---- */

static bool mulOverflows(uint64_t a, uint64_t b, uint64_t* out)
{
    // Returns true when a × b does not fit in 64 bits. The wrapped product is still stored in out.
    return __builtin_mul_overflow(a, b, out);
}

/* Read and write buffers of the default allocator start on a page, or on a
 * large page when they span several, with large pages asked for: the kernel
 * then copies into whole lines and pages, and the first pass through a large
 * ring costs a fault per 2 MiB instead of per 4 KiB (the hint may be
 * refused; nothing depends on it). Memory of the caller's allocator is taken
 * as it comes. Both kinds are given back with the context's free callback. */
static void* allocBuffer(const BmmContext* c, size_t size)
{
    // Memory from the caller's allocator is requested as is, with no alignment or hint.
    if (!c->ownAllocator)
        return c->mallocCb(size);
    constexpr size_t kPage = 4096, kLarge = 2u << 20;
    // A buffer of 4 MiB or more is aligned to 2 MiB; a 3 MiB buffer gets 4 KiB alignment.
    const size_t align = size >= 2 * kLarge ? kLarge : kPage;
    void* p = nullptr;
    if (posix_memalign(&p, align, size))
        return nullptr;
    if (align == kLarge)
        (void)madvise(p, size & ~(kLarge - 1), MADV_HUGEPAGE);
    return p;
}

// May be called only once. A negative block count means 10. A zero count or zero block size leaves
// that side without a buffer. Each side checks its size for overflow of both uint64 and size_t
// before allocating.
extern "C" ZEL_EXPORT int32_t BmmAllocMemoryBuffer(BmmContext* c, int32_t readBlocks,
                                                   uint64_t readBlockSize, int32_t writeBlocks,
                                                   uint64_t writeBlockSize, uint32_t aligned)
{
    BMM_CHECK_CTX(c);
    if (c->rdAlloc || c->wrAlloc) {
        BMM_ERR(c, "BmmAllocMemoryBuffer has already been called");
        return BMM_RC_BAD_PARAM;
    }
    if (readBlocks < 0)
        readBlocks = 10;
    if (writeBlocks < 0)
        writeBlocks = 10;
    c->aligned = aligned;
    if (readBlocks && readBlockSize) {
        uint64_t total = 0;
        void* p = nullptr;
        bool over = mulOverflows((uint64_t)readBlocks, readBlockSize, &total) || total > SIZE_MAX;
        if (!over)
            p = allocBuffer(c, (size_t)total);
        if (!p) {
            // When the size overflowed, -1 is logged as the size needed.
            BMM_ERR(c, "Insufficent memory to allocated Read Buffer (%ld B needed)",
                    over ? -1L : (long)total);
            return BMM_RC_NO_MEMORY;
        }
        c->rdAlloc = c->rdStart = static_cast<uint8_t*>(p);
        c->rdTotal = total;
        c->rdCount = readBlocks;
        c->rdBlockSize = readBlockSize;
    }
    if (writeBlocks && writeBlockSize) {
        // The write buffer has one extra block before wrStart. For 4 blocks of 1 MiB, 5 MiB is
        // allocated, wrStart = wrAlloc + 1 MiB and wrTotal = 4 MiB.
        uint64_t total = 0, full = 0;
        bool over = mulOverflows((uint64_t)writeBlocks, writeBlockSize, &total) ||
                    __builtin_add_overflow(total, writeBlockSize, &full) || full > SIZE_MAX;
        void* buf = over ? nullptr : allocBuffer(c, (size_t)full);
        size_t n = (size_t)writeBlocks;
        // Each allocation is tried only if the one before it worked, so a null btf means one step
        // failed. Every earlier allocation is then given back and nothing is stored on the
        // context. The ring arrays have one more entry than there are blocks.
        void* states = buf ? c->mallocCb(n * sizeof(uint32_t)) : nullptr;
        void* ringA = states ? c->mallocCb((n + 1) * sizeof(void*)) : nullptr;
        void* ringS = ringA ? c->mallocCb((n + 1) * sizeof(uint64_t)) : nullptr;
        void* btf = ringS ? c->mallocCb(n * sizeof(void*)) : nullptr;
        if (!btf) {
            for (void* p : {buf, states, ringA, ringS})
                if (p)
                    c->freeCb(p);
            BMM_ERR(c, "Insufficent memory to allocated Write Buffer (%ld B needed)",
                    over ? -1L : (long)full);
            return BMM_RC_NO_MEMORY;
        }
        // The arrays are cleared by hand because the caller's mallocCb need not return zeroed
        // memory.
        memset(states, 0, n * sizeof(uint32_t));
        memset(ringA, 0, (n + 1) * sizeof(void*));
        memset(ringS, 0, (n + 1) * sizeof(uint64_t));
        memset(btf, 0, n * sizeof(void*));
        c->wrAlloc = static_cast<uint8_t*>(buf);
        c->wrStart = c->wrAlloc + writeBlockSize;
        c->wrTotal = total;
        c->wrRemaining = total;
        c->wrCount = writeBlocks;
        c->blocksSize = writeBlockSize;
        c->states = static_cast<volatile uint32_t*>(states);
        c->ringAddr = static_cast<void**>(ringA);
        c->ringSize = static_cast<uint64_t*>(ringS);
        c->blocksToFree = static_cast<void**>(btf);
    }
    return BMM_RC_OK;
}

// Gives the usable start of each side, with the write start past the leading block, or null for a
// side that has no buffer.
extern "C" ZEL_EXPORT int32_t BmmAllocatedBuffers(BmmContext* c, void** rd, void** wr)
{
    BMM_CHECK_CTX(c);
    if (rd)
        *rd = c->rdStart;
    if (wr)
        *wr = c->wrStart;
    return BMM_RC_OK;
}

// Needs at least one side allocated. The counts are returned as unsigned 32-bit values.
extern "C" ZEL_EXPORT int32_t BmmInfoMemoryBuffer(BmmContext* c, uint32_t* readBlocks,
                                                  uint64_t* readBlockSize, uint32_t* writeBlocks,
                                                  uint64_t* writeBlockSize, uint32_t* aligned)
{
    BMM_CHECK_CTX(c);
    if (!c->rdAlloc && !c->wrAlloc) {
        BMM_ERR(c, "BmmAllocMemoryBuffer not yet called");
        return BMM_RC_BAD_PARAM;
    }
    if (readBlocks)
        *readBlocks = (uint32_t)c->rdCount;
    if (readBlockSize)
        *readBlockSize = c->rdBlockSize;
    if (writeBlocks)
        *writeBlocks = (uint32_t)c->wrCount;
    if (writeBlockSize)
        *writeBlockSize = c->blocksSize;
    if (aligned)
        *aligned = c->aligned;
    return BMM_RC_OK;
}

/* ---- reset and statistics ---- */

extern "C" ZEL_EXPORT int32_t BmmResetBuffer(BmmContext* c, uint32_t force)
{
    BMM_CHECK_CTX(c);
    // needsReset is set first, so the digest functions return WAIT while the reset runs. It is
    // cleared only at the end of a reset that succeeds; an early refusal leaves it set.
    c->needsReset = 1;
    // Any non-zero force turns each refusal below into a warning and continues. Only force == 1
    // also clears the lock counts, ring offsets, needBytes and the segment callback further down.
    int32_t sev = force ? ZEL_LOG_SEV_WARNING : ZEL_LOG_SEV_ERROR;
    // Unconsumed read bytes count only when an action is set.
    if (c->action != BMM_ACTION_NONE && c->rdOffset != c->rdProcessed) {
        bmmLog(c, BMM_LVL_ERR, sev, __func__, __LINE__,
               "The read buffer is not empty ; still %ld B buffered",
               (long)(c->rdOffset - c->rdProcessed));
        if (!force)
            return BMM_RC_BAD_PARAM;
    }
    if (!c->plug) {
        if (c->wrOffset != c->wrProcessed) {
            bmmLog(c, BMM_LVL_ERR, sev, __func__, __LINE__,
                   "The write buffer is not empty ; still %ld B buffered",
                   (long)(c->wrOffset - c->wrProcessed));
            if (!force)
                return BMM_RC_BAD_PARAM;
        }
        struct {
            uint32_t v;
            const char* fmt;
        } counts[] = {{c->lockCountWr, "Bad lockCountWr (%u)"},
                      {c->lockCountOutDg, "Bad lockCountOutDg (%u)"},
                      {c->lockCountInDg, "Bad lockCountInDg (%u)"},
                      {c->lockCount, "Bad lockCount (%u)"}};
        // Without force, a non-zero lock count returns INTERNAL, where other refusals return
        // BAD_PARAM.
        for (auto& k : counts) {
            if (!k.v)
                continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            bmmLog(c, BMM_LVL_ERR, sev, __func__, __LINE__, k.fmt, k.v);
#pragma GCC diagnostic pop
            if (!force)
                return BMM_RC_INTERNAL;
        }
        // Without force, the first busy block stops the reset. With force, each busy block's state
        // word is set to 0.
        for (int32_t i = 0; i < c->wrCount; ++i) {
            if (!bmmWord(&c->states[i]))
                continue;
            bmmLog(c, BMM_LVL_ERR, sev, __func__, __LINE__,
                   "At least one block has not been freed by the writer callback and/or by the "
                   "digest (out) computation : ID %u = %.2X",
                   (unsigned)i, (unsigned)c->states[i]);
            if (!force)
                return BMM_RC_BAD_PARAM;
            c->states[i] = 0;
        }
    }
    if (c->pieceHead) {
        bmmLog(c, BMM_LVL_ERR, sev, __func__, __LINE__,
               "All buffers got with BmmGetData were not freed (%p)", c->pieceHead->addr);
        if (!force)
            return BMM_RC_BAD_PARAM;
        // With force, outstanding pieces are moved onto the free-node list for reuse, not freed.
        // This relies on pieceTail being set whenever pieceHead is.
        c->pieceTail->next = c->freeNodes;
        c->freeNodes = c->pieceHead;
        c->pieceHead = nullptr;
    }
    // The pull position, tail and end and flush flags are cleared by every reset that gets this
    // far, whatever force was.
    c->pullPtr = nullptr;
    c->pullRem = 0;
    c->pieceTail = nullptr;
    c->writeCbAllowed = 1;
    c->flush = 0;
    c->noMoreData = 0;
    c->noMoreDataProcessed = 0;
    c->eobSent = 0;
    if (force == 1) {
        c->lockCount = 0;
        c->lockCountWr = 0;
        c->lockCountOutDg = 0;
        c->lockCountInDg = 0;
        c->writeProcessedOffsetRead = c->writeProcessedOffsetWrite = 0;
        c->writeDigestsOutOffsetRead = c->writeDigestsOutOffsetWrite = 0;
        c->writeDigestsInOffsetRead = c->writeDigestsInOffsetWrite = 0;
    }
    // Offsets are reset only for sides that have a buffer. The write side gets its full free space
    // back.
    if (c->rdStart) {
        c->rdOffset = c->rdUsable = c->rdProcessed = 0;
        if (force == 1)
            c->needBytes = 0;
    }
    if (c->wrStart) {
        c->wrRemaining = c->wrTotal;
        c->wrOffset = c->wrProcessed = 0;
    }
    if (force == 1) {
        c->segCb = nullptr;
        c->segUd = nullptr;
    }
    c->compactRead = 0;
    c->needsReset = 0;
    return BMM_RC_OK;
}

// Copies the counters. During a reset or a flush it always returns OK. Otherwise it returns END
// once the end of input is marked and processed and the read buffer is fully digested, and, with
// no action and no plug, the write buffer is also fully processed.
extern "C" ZEL_EXPORT int32_t BmmGetStats(BmmContext* c, uint64_t* totalIn, uint64_t* totalOut,
                                          uint32_t* lockCount)
{
    BMM_CHECK_CTX(c);
    if (totalIn)
        *totalIn = c->totalIn;
    if (totalOut)
        *totalOut = c->totalOut;
    if (lockCount)
        *lockCount = bmmWord(&c->lockCount);
    if (c->needsReset || c->flush)
        return BMM_RC_OK;
    bool ended = c->noMoreDataProcessed && c->noMoreData && c->rdOffset <= c->rdUsable;
    if (c->action == BMM_ACTION_NONE && !c->plug)
        ended = ended && c->wrOffset == c->wrProcessed;
    return ended ? BMM_RC_END : BMM_RC_OK;
}

/* ---- callbacks and memory ---- */

extern "C" ZEL_EXPORT int32_t BmmSetAtomicCallbacks(BmmContext* c, BmmAtomicIncCb inc,
                                                    BmmAtomicDecCb dec, BmmAtomicSetBitsCb set,
                                                    BmmAtomicClearBitsCb clear)
{
    // The four callbacks are stored as given; null ones are accepted.
    BMM_CHECK_CTX(c);
    c->atomInc = inc;
    c->atomDec = dec;
    c->atomSet = set;
    c->atomClear = clear;
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmSetMutexCallback(BmmContext* c, BmmMutexCb)
{
    (void)c;
    return BMM_RC_NOT_IMPLEMENTED;
}

// Uses the context's allocator, so the memory can be given back with BmmMemFree. A size beyond
// size_t gives null.
extern "C" ZEL_EXPORT void* BmmMemAlloc(BmmContext* c, uint64_t size)
{
    if (!c) {
        bmmNoContext(__func__, __LINE__);
        return nullptr;
    }
    if (size > SIZE_MAX)
        return nullptr;
    return c->mallocCb((size_t)size);
}

// A null block is treated as a new allocation, not passed to reallocCb.
extern "C" ZEL_EXPORT void* BmmMemRealloc(BmmContext* c, void* block, uint64_t size)
{
    if (!c) {
        bmmNoContext(__func__, __LINE__);
        return nullptr;
    }
    if (size > SIZE_MAX)
        return nullptr;
    return block ? c->reallocCb(block, (size_t)size) : c->mallocCb((size_t)size);
}

// A null block is ignored.
extern "C" ZEL_EXPORT void BmmMemFree(BmmContext* c, void* block)
{
    if (!c) {
        bmmNoContext(__func__, __LINE__);
        return;
    }
    if (block)
        c->freeCb(block);
}

extern "C" ZEL_EXPORT void BmmMemUnmanage(BmmContext* c, void*)
{
    if (!c)
        bmmNoContext(__func__, __LINE__);
}
