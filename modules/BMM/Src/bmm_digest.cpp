/* IN, OUT and temporary digests of the data passing through a context. */
#include <cstring>

#include "bmm_internal.h"

/* One digest write takes fewer than 2^29 bytes. */
static const uint64_t kMaxDigestWrite = 256u << 20;

// Types 1 to 6 pass through unchanged, XXH32 becomes 7 and XXH64 becomes 8. Anything else,
// including 0, becomes 0.
int32_t bmmMapDigestType(int64_t type)
{
    if (type >= 1 && type <= 6)
        return (int32_t)type;
    if (type == BMM_DIGEST_TYPE_XXH32)
        return 7;
    if (type == BMM_DIGEST_TYPE_XXH64)
        return 8;
    return 0;
}

// Splits the data into writes of at most 256 MiB so each length fits the uint32 that DCMWrite
// takes. 600 MiB becomes 256, 256 and 88 MiB. The first error stops it, and zero bytes makes no
// call.
static int32_t digestWrite(DCMContext* d, const uint8_t* p, uint64_t n)
{
    while (n) {
        uint64_t k = n < kMaxDigestWrite ? n : kMaxDigestWrite;
        int32_t r = DCMWrite(d, p, (uint32_t)k);
        if (r)
            return r;
        p += k;
        n -= k;
    }
    return 0;
}

// Opens a digest with the default allocators and gives it the context's log callback. It passes on
// the log level only once one has been set. If a later step fails, the opened digest stays in *d,
// so the module close still releases it.
int32_t bmmOpenDigest(BmmContext* c, DCMContext** d, const char* which)
{
    int32_t r = DCMInitModule(nullptr, nullptr, nullptr, d, nullptr);
    if (r) {
        BMM_ERR(c, "DCMInitModule %s error : %d", which, r);
        *d = nullptr;
        return BMM_RC_DIGEST;
    }
    r = DCMSetLogCb(*d, c->logCb, c->logUd);
    if (r) {
        BMM_ERR(c, "DCMSetLogCb %s Error : %d", which, r);
        return BMM_RC_DIGEST;
    }
    if (c->levelsSet == 1) {
        r = DCMSetLogLevel(*d, c->dcmLogLevel);
        if (r) {
            BMM_ERR(c, "DCMSetLogLevel %s Error : %d", which, r);
            return BMM_RC_DIGEST;
        }
    }
    return BMM_RC_OK;
}

// The result must be shorter than size to leave room for the final zero. A 32-byte result needs a
// size of at least 33, and otherwise gives BAD_PARAM.
int32_t bmmReadDigest(BmmContext* c, DCMContext* d, char* text, uint64_t size)
{
    char* res = nullptr;
    uint64_t len = 0;
    int32_t r = DCMGetCurrResult(d, &res, &len, 1);
    if (r) {
        BMM_ERR(c, "DCMGetDigestString error : %d", r);
        return BMM_RC_DIGEST;
    }
    if (!res || !len) {
        BMM_ERR(c, "DCMGetDigestString returned NULL");
        return BMM_RC_DIGEST;
    }
    if (len >= size) {
        BMM_ERR(c, "buffer too small");
        return BMM_RC_BAD_PARAM;
    }
    memcpy(text, res, len);
    text[len] = 0;
    BMM_TRACE(c, "Result : %s", text);
    return BMM_RC_OK;
}

// Must come before the buffers are allocated and may be called only once. Any non-zero flag opens
// the digest, although the trace prints Y only for 1.
extern "C" ZEL_EXPORT int32_t BmmSetDigestCompute(BmmContext* c, int32_t computeIn,
                                                  int32_t computeOut)
{
    BMM_CHECK_CTX(c);
    BMM_TRACE(c, "BmmSetDigestCompute : in = %s ; out = %s", computeIn == 1 ? "Y" : "N",
              computeOut == 1 ? "Y" : "N");
    if (c->dIn || c->dOut) {
        BMM_ERR(c, "BmmSetDigestCompute has already been called");
        return BMM_RC_BAD_PARAM;
    }
    if (c->rdAlloc || c->wrAlloc) {
        BMM_ERR(c, "BmmAllocMemoryBuffer has already been called");
        return BMM_RC_BAD_PARAM;
    }
    int32_t r;
    if (computeIn && (r = bmmOpenDigest(c, &c->dIn, "(in)")))
        return r;
    if (computeOut && (r = bmmOpenDigest(c, &c->dOut, "(out)")))
        return r;
    return BMM_RC_OK;
}

// A non-zero type needs its digest to be open. Each open digest is reset to its mapped type, so
// NONE maps to 0.
extern "C" ZEL_EXPORT int32_t BmmSetDigestTypes(BmmContext* c, int32_t inType, uint32_t outType)
{
    BMM_CHECK_CTX(c);
    BMM_TRACE(c, "BmmSetDigestTypes : in = %d ; out = %d", inType, (int)outType);
    if (inType && !c->dIn) {
        BMM_ERR(c, "Digest computation (in) context was not initialized, inType should be "
                   "BMM_DIGEST_TYPE_NONE");
        return BMM_RC_BAD_PARAM;
    }
    if (outType && !c->dOut) {
        BMM_ERR(c, "Digest computation (out) context was not initialized, outType should be "
                   "BMM_DIGEST_TYPE_NONE");
        return BMM_RC_BAD_PARAM;
    }
    int32_t r;
    if (c->dIn && (r = DCMResetWithDigestType(c->dIn, bmmMapDigestType(inType)))) {
        BMM_ERR(c, "DCMResetWithDigestType (in) error : %d", r);
        return BMM_RC_DIGEST;
    }
    if (c->dOut && (r = DCMResetWithDigestType(c->dOut, bmmMapDigestType(outType)))) {
        BMM_ERR(c, "DCMResetWithDigestType (out) error : %d", r);
        return BMM_RC_DIGEST;
    }
    return BMM_RC_OK;
}

/* Feeds the temporary IN digest through the segment callback. */
static int32_t feedSegments(BmmContext* c, const uint8_t* p, uint64_t len)
{
    // Hands the remaining bytes to the segment callback. It reports count segments, as offset and
    // length from p + done, and how many bytes it consumed. A count larger than wrCount would
    // overrun segOffsets and segLengths. A consumed of 0 with result 0 would never advance. Both
    // are refused.
    uint64_t done = 0;
    while (done < len) {
        uint32_t count = 0;
        uint64_t consumed = 0;
        BMM_TRACE(c, "Call the callback...");
        int32_t r = c->segCb(c->segUd, p + done, len - done, c->segOffsets, c->segLengths, &count,
                             &consumed);
        if (r != 0 && r != BMM_RC_NEED_MORE) {
            BMM_ERR(c, "Error in callback : %d", r);
            return r;
        }
        const uint64_t part = len - done;
        if (count > (uint32_t)c->wrCount || consumed > part || (consumed == 0 && r == 0)) {
            BMM_ERR(c, "Error in callback : %d", BMM_RC_INTERNAL);
            return BMM_RC_INTERNAL;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t off = c->segOffsets[i], n = c->segLengths[i];
            // Checked without adding off and n, so nothing can wrap. For part 100, off 90 and n
            // 20: 20 > 10, so the segment is refused.
            if (off > part || n > part - off) {
                BMM_ERR(c, "Error in callback : %d", BMM_RC_INTERNAL);
                return BMM_RC_INTERNAL;
            }
            BMM_TRACE(c, "BmmComputeInDigest : compute %lu B at offset %lu (%p)",
                      (unsigned long)n, (unsigned long)off, (const void*)(p + done + off));
            int32_t w = digestWrite(c->dTmpIn, p + done + off, n);
            if (w) {
                BMM_ERR(c, "DCMwrite (temp in) error : %d", w);
                return BMM_RC_DIGEST;
            }
        }
        done += consumed;
        // After NEED_MORE the callback is called once more with null arguments and zero length
        // before the loop goes on.
        if (r == BMM_RC_NEED_MORE) {
            r = c->segCb(c->segUd, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
            if (r && r != BMM_RC_NEED_MORE) {
                BMM_ERR(c, "Error in callback : %d", r);
                return r;
            }
        }
    }
    return BMM_RC_OK;
}

// The IN digest is used when it is open, and the temporary IN digest is not fed in that case.
// Otherwise the temporary digest gets the whole range directly when there is no segment callback,
// or only the segments the callback picks.
static int32_t feedIn(BmmContext* c, const uint8_t* p, uint64_t n)
{
    if (c->dIn) {
        int32_t r = digestWrite(c->dIn, p, n);
        if (r) {
            BMM_ERR(c, "DCMwrite (in) error : %d", r);
            return BMM_RC_DIGEST;
        }
        return BMM_RC_OK;
    }
    if (!c->segCb) {
        int32_t r = digestWrite(c->dTmpIn, p, n);
        if (r) {
            BMM_ERR(c, "DCMwrite (temp in) error : %d", r);
            return BMM_RC_DIGEST;
        }
        return BMM_RC_OK;
    }
    return feedSegments(c, p, n);
}

// Has two modes. With an action, it digests read-buffer bytes between rdUsable and rdOffset and
// moves rdUsable forward, so rdUsable marks what has been digested. Without one, it takes
// write-ring slots whose block has the IN-digest wait bit, feeds each block, clears the bit and
// advances the ring. It returns END only once all input is marked ended, processed and digested,
// and WAIT otherwise.
extern "C" ZEL_EXPORT int32_t BmmComputeInDigest(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    const bool withAction = c->action != BMM_ACTION_NONE;
    if (withAction)
        BMM_TRACE(c, "BmmComputeInDigest ; delta = %lu",
                  (unsigned long)(c->rdOffset - c->rdUsable));
    else
        BMM_TRACE(c, "BmmComputeInDigest ; availalble %d",
                  (int)(c->writeDigestsInOffsetRead != c->writeDigestsInOffsetWrite));
    for (;;) {
        /* With an action the usable offset is read before the offset: the
         * compaction of the read buffer lowers the offset first, so a pair
         * read in this order never shows bytes that are not there. */
        const uint64_t usable = c->rdUsable;
        const uint64_t offset = c->rdOffset;
        bool work = withAction ? offset > usable
                               : c->writeDigestsInOffsetRead != c->writeDigestsInOffsetWrite;
        if (!work)
            break;
        if (c->needsReset || bmmFlushCompleted(c))
            return BMM_RC_WAIT;
        // With nothing to feed, the data stays where it is for a later call.
        if (!c->dIn && !bmmTmpInOn(c))
            return BMM_RC_WAIT;
        if (withAction) {
            uint64_t n = offset - usable;
            // Work is done at most one read block at a time. With rdBlockSize 65536 and 200000
            // bytes pending, the loop feeds 65536, 65536, 65536 and then 3392.
            if (c->rdBlockSize && n > c->rdBlockSize)
                n = c->rdBlockSize;
            BMM_INTERLEAVE(c, "in digest chunk chosen");
            int32_t r = feedIn(c, c->rdStart + usable, n);
            if (r)
                return r;
            c->rdUsable += n;
            BMM_TRACE(c, "BmmComputeInDigest : %lu B computed -> usableOffset = %lu (offset = %lu)",
                      (unsigned long)n, (unsigned long)c->rdUsable, (unsigned long)c->rdOffset);
            continue;
        }
        uint64_t slot = c->writeDigestsInOffsetRead;
        uint8_t* blk = static_cast<uint8_t*>(c->ringAddr[slot]);
        uint64_t size = c->ringSize[slot];
        int64_t id = bmmBlockIndex(c, blk);
        // A slot whose address is not a block of the write area, or whose size is larger than a
        // block, is an internal error.
        if (id < 0 || size > c->blocksSize) {
            BMM_ERR(c, "Cannot calculate block ID (%p/%p/%lu/(%ld/%ld))", (void*)blk,
                    (void*)c->wrStart, (unsigned long)c->blocksSize, (long)slot,
                    (long)c->writeDigestsInOffsetWrite);
            return BMM_RC_INTERNAL;
        }
        volatile uint32_t* w = &c->states[id];
        // The block has not been handed to this digest yet. The slot stays put and the next call
        // tries again.
        if (!(bmmWord(w) & BMM_BLOCK_WAIT_IN_DG))
            return BMM_RC_WAIT;
        int32_t r = feedIn(c, blk, size);
        if (r)
            return r;
        bmmReleaseBit(c, id, BMM_BLOCK_WAIT_IN_DG, &c->lockCountInDg);
        BMM_TRACE(c, "Free block ID %d -> lockCountInDg = %u ; lockCount = %u", (int)id,
                  c->lockCountInDg, c->lockCount);
        c->writeDigestsInOffsetRead = bmmRingNext(c, slot);
    }
    if (c->flush || c->needsReset)
        return BMM_RC_WAIT;
    bool ended = c->noMoreDataProcessed && c->noMoreData;
    if (withAction)
        ended = ended && c->rdOffset <= c->rdUsable;
    else
        ended = ended && bmmAllInputConsumed(c) &&
                c->writeDigestsInOffsetRead == c->writeDigestsInOffsetWrite;
    return ended ? BMM_RC_END : BMM_RC_WAIT;
}

// Walks the OUT ring. Each block carrying the OUT-digest wait bit is written to the OUT digest
// when it is open and to the temporary OUT digest when that is active. The bit is then cleared and
// the ring moves on. It returns END only when the input is finished and fully used, the ring is
// empty and no flush or reset is pending.
extern "C" ZEL_EXPORT int32_t BmmComputeOutDigest(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    if (c->needsReset)
        return BMM_RC_WAIT;
    for (;;) {
        if (bmmFlushCompleted(c))
            return BMM_RC_WAIT;
        /* The end flags are read before the ring: the processing role
         * pushes the last block before it marks the end, so a ring read
         * after the flags holds that block. Read the other way round, the
         * last block could arrive between the two reads and never be
         * digested, and the writer would wait for it for ever. */
        const bool ended = c->noMoreDataProcessed && c->noMoreData;
        BMM_INTERLEAVE(c, "out digest end flags read");
        const bool empty = c->writeDigestsOutOffsetRead == c->writeDigestsOutOffsetWrite;
        if (ended && bmmAllInputConsumed(c) && !c->flush && !c->needsReset && empty)
            return BMM_RC_END;
        if (empty)
            return BMM_RC_WAIT;
        uint64_t slot = c->writeDigestsOutOffsetRead;
        uint8_t* blk = static_cast<uint8_t*>(c->ringAddr[slot]);
        uint64_t size = c->ringSize[slot];
        int64_t id = bmmBlockIndex(c, blk);
        if (id < 0 || size > c->blocksSize) {
            BMM_ERR(c, "Cannot calculate block ID (%p/%p/%lu/(%ld/%ld))", (void*)blk,
                    (void*)c->wrStart, (unsigned long)c->blocksSize, (long)slot,
                    (long)c->writeDigestsOutOffsetWrite);
            BMM_ERR(c, "Pointer is not aligned on write buffer : %p", (void*)blk);
            return BMM_RC_INTERNAL;
        }
        volatile uint32_t* w = &c->states[id];
        if (!(bmmWord(w) & BMM_BLOCK_WAIT_OUT_DG))
            return BMM_RC_WAIT;
        BMM_TRACE(c, "Pop block (digests) from ID %ld : addr. %p, size %ld B", (long)slot,
                  (void*)blk, (long)size);
        // Without an OUT digest the block is still released, so the ring keeps moving and the
        // writer is not blocked.
        int32_t r = c->dOut ? digestWrite(c->dOut, blk, size) : 0;
        if (r) {
            BMM_ERR(c, "DCMwrite (out) error : %d", r);
            return BMM_RC_DIGEST;
        }
        if (c->dTmpOut && c->tmpOutActive && (r = digestWrite(c->dTmpOut, blk, size))) {
            BMM_ERR(c, "DCMwrite (temp out) error : %d", r);
            return BMM_RC_DIGEST;
        }
        bmmReleaseBit(c, id, BMM_BLOCK_WAIT_OUT_DG, &c->lockCountOutDg);
        BMM_TRACE(c, "Free block ID %d -> lockCountOutDg = %u ; lockCount = %u", (int)id,
                  c->lockCountOutDg, c->lockCount);
        c->writeDigestsOutOffsetRead = bmmRingNext(c, slot);
        // A reset requested while this loop runs stops it after the current block.
        if (c->needsReset)
            return BMM_RC_WAIT;
    }
}

/* The refusals shared by the two result getters. */
static int32_t resultArgs(BmmContext* c, const DCMContext* d, const char* which, const char* text,
                          uint64_t size)
{
    // Checks that the digest is open and that a non-empty buffer was given.
    if (!d) {
        BMM_ERR(c, "Digest compute %s context not defined", which);
        return BMM_RC_BAD_PARAM;
    }
    if (!text || !size) {
        BMM_ERR(c, "str should be != NULL and strSz>0");
        return BMM_RC_BAD_PARAM;
    }
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmGetInDigestResult(BmmContext* c, char* text, uint64_t size)
{
    BMM_CHECK_CTX(c);
    if (int32_t r = resultArgs(c, c->dIn, "(in)", text, size))
        return r;
    // The result is read only once the end of input is marked and every byte in the read buffer
    // has been digested. A flush or reset in progress means WAIT.
    bool ready = !c->flush && !c->needsReset && c->noMoreData && c->rdOffset <= c->rdUsable;
    /* Without an action the IN digest reads the pushed blocks: it is complete
     * only once the last block is pushed and read. */
    if (c->action == BMM_ACTION_NONE)
        ready = ready && c->noMoreDataProcessed &&
                c->writeDigestsInOffsetRead == c->writeDigestsInOffsetWrite;
    if (!ready)
        return BMM_RC_WAIT;
    return bmmReadDigest(c, c->dIn, text, size);
}

extern "C" ZEL_EXPORT int32_t BmmGetOutDigestResult(BmmContext* c, char* text, uint64_t size)
{
    BMM_CHECK_CTX(c);
    if (int32_t r = resultArgs(c, c->dOut, "(out)", text, size))
        return r;
    // Every condition must hold: no reset or flush, the end of input marked and processed, all
    // input used, and the OUT ring empty.
    if (c->needsReset || c->flush || bmmFlushCompleted(c) || !c->noMoreDataProcessed ||
        !c->noMoreData || !bmmAllInputConsumed(c) ||
        c->writeDigestsOutOffsetRead != c->writeDigestsOutOffsetWrite)
        return BMM_RC_WAIT;
    return bmmReadDigest(c, c->dOut, text, size);
}

/* Texts of one temporary digest's get-and-reset. */
struct TempTexts {
    // Also passed to bmmOpenDigest as the label in its error messages.
    const char* which;
    const char* calculate;
    const char* deactivated;
    const char* activated;
    // Error text used when a buffer or size is given but no temporary digest is active.
    const char* notActive;
};

/* Reads (when asked) and deactivates a temporary digest, then restarts it
 * with newType unless that is 0. */
static int32_t tempGetAndReset(BmmContext* c, DCMContext** d, BmmShared32* active, char* text,
                               uint64_t size, uint32_t newType, const TempTexts& t)
{
    // A result is read only when both text and size are given. With only one of them and an active
    // digest, nothing is read and the digest is deactivated. With no active digest, giving either
    // one is BAD_PARAM.
    if (*d && *active) {
        BMM_TRACE(c, "%s", t.calculate);
        if (text && size) {
            int32_t r = bmmReadDigest(c, *d, text, size);
            if (r)
                return r;
        }
        *active = 0;
        BMM_TRACE(c, "%s", t.deactivated);
    } else if (text || size) {
        BMM_ERR(c, "%s", t.notActive);
        return BMM_RC_BAD_PARAM;
    }
    // With type 0 the digest stays open but inactive.
    if (newType == 0)
        return BMM_RC_OK;
    // The digest is opened on first use and kept open until the module close.
    if (!*d) {
        int32_t r = bmmOpenDigest(c, d, t.which);
        if (r)
            return r;
    }
    *active = 1;
    BMM_TRACE(c, "%s", t.activated);
    // The digest is marked active before its type is reset, so if the reset fails, DIGEST is
    // returned with the flag already set.
    int32_t r = DCMResetWithDigestType(*d, bmmMapDigestType(newType));
    if (r) {
        BMM_ERR(c, "DCMResetWithDigestType %s error : %d", t.which, r);
        return BMM_RC_DIGEST;
    }
    return BMM_RC_OK;
}

// First waits until all earlier input has been digested, so the result covers exactly the data so
// far. Without an action, unflushed write bytes start BmmFlush and give WAIT, and pending IN-ring
// slots also give WAIT. With an action, undigested read bytes give WAIT. Then it installs the
// segment callback; a null one means feedIn writes everything directly.
extern "C" ZEL_EXPORT int32_t BmmGetTempInDigestResultAndReset(BmmContext* c, char* text,
                                                               uint64_t size, uint32_t newType,
                                                               BmmDigestSegmentCb cb,
                                                               void* cbUserData)
{
    BMM_CHECK_CTX(c);
    BMM_TRACE(c, "BmmGetTempInDigestResultAndReset : newType = %d", (int)newType);
    if (c->action == BMM_ACTION_NONE) {
        if (c->wrOffset > c->wrProcessed) {
            int32_t r = BmmFlush(c);
            if (r == 0 || r == BMM_RC_WAIT)
                return BMM_RC_WAIT;
            BMM_TRACE(c, "bmmFlush return %#x", (unsigned)r);
            return r;
        }
        if (c->writeDigestsInOffsetRead != c->writeDigestsInOffsetWrite)
            return BMM_RC_WAIT;
    } else if (c->rdOffset > c->rdUsable) {
        return BMM_RC_WAIT;
    }
    c->segCb = cb;
    c->segUd = cbUserData;
    // The segment arrays hold wrCount entries, which is the limit feedSegments checks count
    // against. They are allocated once and freed at module close.
    if (c->wrCount > 0 && (!c->segOffsets || !c->segLengths)) {
        size_t n = (size_t)c->wrCount * sizeof(uint64_t);
        if (!c->segOffsets)
            c->segOffsets = static_cast<uint64_t*>(c->mallocCb(n));
        if (!c->segLengths)
            c->segLengths = static_cast<uint64_t*>(c->mallocCb(n));
        // If only one allocation fails, the other is kept and reused on the next call.
        if (!c->segOffsets || !c->segLengths) {
            BMM_ERR(c, "Insufficient memory");
            return BMM_RC_NO_MEMORY;
        }
    }
    static const TempTexts in = {"(temp in)", "DCM in temp context set -> calculate",
                                 "DCM in temp context deactivated",
                                 "DCM in temp context activated",
                                 "BmmGetTempInDigestResultAndReset called with not NULL buffer, "
                                 "but the temp in digest computation context is not defined or "
                                 "deactivated"};
    return tempGetAndReset(c, &c->dTmpIn, &c->tmpInActive, text, size, newType, in);
}

// Does not wait for pending input and does not deactivate. When the temporary IN digest is on, it
// reads the result if asked and restarts the digest with its current type. When it is off, giving
// text or size is BAD_PARAM and giving neither is OK.
extern "C" ZEL_EXPORT int32_t BmmGetTempInDigestResultAndResetOnDigestCallBack(BmmContext* c,
                                                                               char* text,
                                                                               uint64_t size)
{
    BMM_CHECK_CTX(c);
    if (bmmTmpInOn(c)) {
        if (text && size) {
            int32_t r = bmmReadDigest(c, c->dTmpIn, text, size);
            if (r)
                return r;
        }
        int32_t r = DCMReset(c->dTmpIn);
        if (r) {
            BMM_ERR(c, "DCMReset (temp in) error : %d", r);
            return BMM_RC_DIGEST;
        }
        return BMM_RC_OK;
    }
    if (text || size) {
        BMM_ERR(c, "BmmGetTempInDigestResultAndReset called with not NULL buffer, but the temp in "
                   "digest computation context is not defined or deactivated");
        return BMM_RC_BAD_PARAM;
    }
    return BMM_RC_OK;
}

// Unlike the IN form, it does not wait for pending blocks before reading. It goes straight to the
// read-and-reset step.
extern "C" ZEL_EXPORT int32_t BmmGetTempOutDigestResultAndReset(BmmContext* c, char* text,
                                                                uint64_t size, uint32_t newType)
{
    BMM_CHECK_CTX(c);
    BMM_TRACE(c, "BmmGetTempOutDigestResultAndReset : newType = %d", (int)newType);
    static const TempTexts out = {"(temp out)", "DCM out temp context activated -> calculate",
                                  "DCM out temp context deactivated", "DCM out temp context set",
                                  "BmmGetTempOutDigestResultAndReset called with not NULL buffer, "
                                  "but the temp out digest computation context is not defined or "
                                  "deactivated"};
    return tempGetAndReset(c, &c->dTmpOut, &c->tmpOutActive, text, size, newType, out);
}
