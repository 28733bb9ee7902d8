/* Input and output sides: producer area and commits, flush, callbacks, pull
 * mode, plugging and the single-thread driver. */
#include <cstring>

#include "bmm_internal.h"

// Short and long spellings of a flag's state, used only to print flags in log messages.
static const char* yn(bool v) { return v ? "Y" : "N"; }
static const char* yesNo(bool v) { return v ? "YES" : "NO"; }

// Stores the producer's read callback and its user data, replacing any earlier pair. A null
// callback is refused and leaves the old one in place. BmmCallReadCallback and
// BmmAutoProcessBuffer both require it to be set.
extern "C" ZEL_EXPORT int32_t BmmSetReadCb(BmmContext* c, BmmReadCb cb, void* ud)
{
    BMM_CHECK_CTX(c);
    if (!cb) {
        BMM_ERR(c, "Read callback cannot be NULL");
        return BMM_RC_BAD_PARAM;
    }
    BMM_TRACE(c, "BmmSetReadCb : %p (%p)", (void*)cb, ud);
    c->readCb = cb;
    c->readUd = ud;
    return BMM_RC_OK;
}

// Stores the consumer's write callback and its user data, replacing any earlier pair; a null
// callback is refused. BmmCallWriteCallback and BmmAutoProcessBuffer call it to hand out finished
// blocks.
extern "C" ZEL_EXPORT int32_t BmmSetWriteCb(BmmContext* c, BmmWriteCb cb, void* ud)
{
    BMM_CHECK_CTX(c);
    if (!cb) {
        BMM_ERR(c, "Write callback cannot be NULL");
        return BMM_RC_BAD_PARAM;
    }
    BMM_TRACE(c, "BmmSetWriteCb : %p (%p)", (void*)cb, ud);
    c->writeCb = cb;
    c->writeUd = ud;
    return BMM_RC_OK;
}

/* ---- producer side ---- */

int32_t bmmReadBufferChecks(BmmContext* c, uint64_t minWanted, void** area, uint64_t* areaSize)
{
    // An end was committed without a flush, and every committed input byte is already usable
    // (rdOffset <= rdUsable). No further producer area is handed out for this stream.
    if (!c->flush && c->noMoreData && c->rdOffset <= c->rdUsable) {
        BMM_ERR(c, "The Buffer is on EOF");
        return BMM_RC_INTERNAL;
    }
    // A pending reset, or a flush fully delivered (end-of-buffer sent, all input consumed, no
    // block locked), resets the buffer here. The next area then belongs to a fresh stream.
    if (c->needsReset || bmmFlushCompleted(c)) {
        BMM_TRACE(c, "Needs reset...");
        int32_t r = BmmResetBuffer(c, 0);
        if (r) {
            BMM_ERR(c, "BmmResetBuffer error : %d", r);
            return r;
        }
    }
    // With no action, data goes straight into the write buffer, so committed blocks are pushed
    // first. A WAIT from the push is returned as is, not logged as an error.
    if (c->action == BMM_ACTION_NONE) {
        int32_t r = updateProcessedBMM(c);
        if (r == BMM_RC_WAIT)
            return r;
        if (r) {
            BMM_ERR(c, "updateProcessedBMM error : %d", r);
            return r;
        }
    }
    // While a flush is still going on, no area is given out; the caller retries until the flush
    // has ended and the buffer was reset.
    if (c->flush)
        return BMM_RC_WAIT;
    if (c->action != BMM_ACTION_NONE) {
        if (!c->rdStart) {
            BMM_ERR(c, "Memory Buffer not allocated call BmmAllocMemoryBuffer");
            return BMM_RC_BAD_PARAM;
        }
        /* The flag is read once. The processing role lowers the offset
         * before it clears the flag, so a second look could find the flag
         * cleared next to an offset lowered after the first look, and call
         * a buffer that was only waiting for its compaction too small. */
        const bool compacting = c->compactRead;
        BMM_INTERLEAVE(c, "compaction flag read");
        if (compacting) {
            BMM_TRACE(c, "Wait read buffer resetting");
            return BMM_RC_WAIT;
        }
        /* With no compaction asked for, only this role moves the offset. */
        const uint64_t offset = c->rdOffset;
        // The area runs from the offset to the end of the read buffer. Example: rdTotal 1024 and
        // offset 900 give 124 bytes, so a request for 100 succeeds and one for 200 does not.
        // Testing offset < rdTotal first keeps the subtraction from underflowing and never hands
        // out an empty area.
        if (offset < c->rdTotal && minWanted <= c->rdTotal - offset) {
            if (area)
                *area = c->rdStart + offset;
            if (areaSize)
                *areaSize = c->rdTotal - offset;
            return BMM_RC_OK;
        }
        // Compaction is asked for only once at least one read block's worth of bytes lies before
        // the offset. Below that the request is refused as too small. Example: rdBlockSize 256,
        // offset 200, 900 bytes wanted from a 1024-byte buffer gives TOO_SMALL.
        if (offset < c->rdBlockSize)
            return BMM_RC_TOO_SMALL;
        // Raising compactRead asks the processing role to compact the read buffer. Until that role
        // clears the flag, every call stops at the check above with WAIT.
        c->compactRead = 1;
        BMM_TRACE(c, "Wait read buffer resetting");
        return BMM_RC_WAIT;
    }
    if (!c->wrStart) {
        BMM_ERR(c, "Memory Buffer not allocated call BmmAllocMemoryBuffer");
        return BMM_RC_BAD_PARAM;
    }
    if (c->wrOffset == c->wrProcessed && c->wrOffset && bmmWord(&c->lockCount) == 0) {
        /* Nothing pending and every block free: start again at the first
         * block, so that a stream whose blocks are released at once keeps
         * reusing the same memory, still in the caches, instead of walking
         * through the whole buffer. */
        BMM_TRACE(c, "Write buffer empty -> back to block 0");
        c->wrOffset = c->wrProcessed = 0;
        c->wrRemaining = 0;
    }
    // The write buffer's free room is below the request, so blocks are expanded or moved first.
    // WAIT passes through. TOO_SMALL for a request larger than the whole write buffer is logged,
    // since no amount of freeing can meet it.
    if (c->wrRemaining == 0 || c->wrRemaining < minWanted) {
        int32_t r = tryExpandOrMoveWriteBufferFreeMemBMM(c);
        if (r == BMM_RC_WAIT) {
            BMM_TRACE(c, "Wait write buffer resetting");
            return r;
        }
        if (r == BMM_RC_TOO_SMALL && minWanted > c->wrTotal) {
            BMM_ERR(c, "minWantedSize %ld B is bigger than Total Size %ld B", (long)minWanted,
                    (long)c->wrTotal);
            return r;
        }
        if (r)
            return r;
        // The attempt worked but the room is still short of the request, so the caller waits and
        // retries later.
        if (c->wrRemaining == 0 || c->wrRemaining < minWanted) {
            BMM_TRACE(c, "Still too small...");
            return BMM_RC_WAIT;
        }
    }
    // The area starts at the write offset and spans exactly the room left in the current run of
    // free blocks.
    if (area)
        *area = c->wrStart + c->wrOffset;
    if (areaSize)
        *areaSize = c->wrRemaining;
    return BMM_RC_OK;
}

// Public form of the producer checks. BmmCommitEOF and BmmCallReadCallback run the same checks
// internally.
extern "C" ZEL_EXPORT int32_t BmmGetReadBuffer(BmmContext* c, uint64_t minWantedSize, void** area,
                                               uint64_t* areaSize)
{
    BMM_CHECK_CTX(c);
    return bmmReadBufferChecks(c, minWantedSize, area, areaSize);
}

extern "C" ZEL_EXPORT int32_t BmmCommitData(BmmContext* c, uint64_t n)
{
    BMM_CHECK_CTX(c);
    c->totalIn += n;
    if (c->action != BMM_ACTION_NONE) {
        // With an action, the bytes land in the read buffer and must fit between rdOffset and
        // rdTotal.
        if (n > c->rdTotal - c->rdOffset) {
            BMM_ERR(c, "written size is larger than remaining size");
            return BMM_RC_TOO_SMALL;
        }
        c->rdOffset += n;
        // Without an IN digest, bytes become usable as soon as they are committed. With one,
        // rdUsable stays behind until the digest has covered them, which is what
        // bmmInDigestPending looks at.
        if (!c->dIn && !bmmTmpInOn(c)) {
            BMM_TRACE(c, "No in DCM context set -> update read buffer's usable offset too");
            c->rdUsable = c->rdOffset;
        }
        return BMM_RC_OK;
    }
    // Without an action, the commit moves the write offset and shrinks the free room, then pushes
    // any completed blocks. Example: 4096 bytes of room and n = 1000 leave 3096, and the offset
    // moves 1000 bytes on.
    if (n > c->wrRemaining) {
        BMM_ERR(c, "written size is larger than remaining size");
        return BMM_RC_TOO_SMALL;
    }
    c->wrOffset += n;
    c->wrRemaining -= n;
    return updateProcessedBMM(c);
}

/* Pushes the last, possibly short, block once the end is declared. */
int32_t bmmPushLast(BmmContext* c)
{
    // Called after noMoreData is set, so the push is expected to send the short last block and
    // mark the end as processed. Any error other than WAIT becomes INTERNAL.
    int32_t r = updateProcessedBMM(c);
    if (r == BMM_RC_WAIT)
        return r;
    if (r) {
        BMM_ERR(c, "BMM updateProcessed not return BMM_RC_OK ret=%d", r);
        return BMM_RC_INTERNAL;
    }
    // A successful push that still leaves the end unprocessed means the last block was not pushed.
    if (!c->noMoreDataProcessed) {
        BMM_ERR(c, "EOF is not processed");
        return BMM_RC_INTERNAL;
    }
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmCommitEOF(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    // Runs the producer checks with a size of 0 and no outputs. Resets, pending pushes and
    // compaction waits thus all happen before the end is declared.
    int32_t r = bmmReadBufferChecks(c, 0, nullptr, nullptr);
    if (r)
        return r;
    if (c->flush)
        return BMM_RC_WAIT;
    // A repeated end is an error only once all IN-digest work is done. While digesting is still
    // pending, a repeated call is taken as a retry after WAIT.
    if (c->noMoreData && !bmmInDigestPending(c)) {
        BMM_ERR(c, "The Buffer is already on EOF");
        return BMM_RC_INTERNAL;
    }
    // Without an action, the end is held back while blocks remain in the IN digest queue; the
    // caller gets WAIT and retries.
    if (c->action == BMM_ACTION_NONE &&
        c->writeDigestsInOffsetRead != c->writeDigestsInOffsetWrite)
        return BMM_RC_WAIT;
    // With an action, the processing role picks up the end from noMoreData. Without one, the last
    // short block is pushed right here.
    c->noMoreData = 1;
    if (c->action != BMM_ACTION_NONE)
        return BMM_RC_OK;
    return bmmPushLast(c);
}

extern "C" ZEL_EXPORT int32_t BmmFlush(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    // First call: marks both the flush and the end of data. Later calls return WAIT until the
    // consumer side has sent the end-of-buffer.
    if (!c->flush) {
        if (c->noMoreData && !bmmInDigestPending(c)) {
            BMM_ERR(c, "The Buffer is on EOF");
            return BMM_RC_INTERNAL;
        }
        c->flush = 1;
        c->noMoreData = 1;
        if (c->action != BMM_ACTION_NONE)
            return BMM_RC_OK;
        int32_t r = bmmPushLast(c);
        // The flush is recorded either way. A WAIT from the push is not reported, because later
        // calls to bmmReadBufferChecks run updateProcessedBMM again before they look at the flush
        // flag.
        return r == BMM_RC_WAIT ? BMM_RC_OK : r;
    }
    if (!c->eobSent)
        return BMM_RC_WAIT;
    // Clearing eobSent makes this call report the completed flush once. A further call with the
    // flush still set returns WAIT again.
    c->eobSent = 0;
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmCallReadCallback(BmmContext* c, uint64_t wanted,
                                                  int32_t commitEofAtEnd)
{
    BMM_CHECK_CTX(c);
    if (!c->readCb) {
        BMM_ERR(c, "Read callback is mandatory call BmmSetReadCb");
        return BMM_RC_BAD_PARAM;
    }
    // The stream has ended, there is no flush, and all committed input is usable, so END is
    // returned without calling the read callback.
    if (!c->flush && c->noMoreData && c->rdOffset <= c->rdUsable)
        return BMM_RC_END;
    void* area = nullptr;
    uint64_t areaSize = 0;
    int32_t r = bmmReadBufferChecks(c, wanted, &area, &areaSize);
    if (r == BMM_RC_WAIT)
        return r;
    if (r) {
        BMM_TRACE(c, "BmmGetReadBuffer error ; ret = %d", r);
        return r;
    }
    uint64_t got = 0;
    // The callback is given the area and asked for `wanted` bytes, even when the area is larger.
    // It reports in `got` how many it wrote.
    r = c->readCb(c->readUd, area, wanted, &got);
    if (r) {
        BMM_ERR(c, "Read Callback error ; ret = %d", r);
        return r;
    }
    if (got > 0) {
        r = BmmCommitData(c, got);
        if (r)
            BMM_TRACE(c, "BmmCommitData error ; ret = %d", r);
        return r;
    }
    // Zero bytes read means the source is at its end. The end is committed only when
    // commitEofAtEnd is exactly 1; any other value returns END and leaves the stream open.
    if (commitEofAtEnd != 1)
        return BMM_RC_END;
    r = BmmCommitEOF(c);
    // On WAIT the caller calls again, and that retry calls the read callback again, which then has
    // to report 0 bytes once more.
    if (r == BMM_RC_WAIT)
        return r;
    if (r) {
        BMM_ERR(c, "BmmCommitEOF error ; ret = %d", r);
        return r;
    }
    return BMM_RC_END;
}

/* ---- consumer side ---- */

static int32_t freeBlocksBMM(BmmContext* c, int64_t count)
{
    // Each entry must be the start of a block that the consumer holds. Null entries are skipped.
    // An invalid entry stops the loop, and the entries before it stay released.
    for (int64_t i = 0; i < count; ++i) {
        void* p = c->blocksToFree[i];
        if (!p)
            continue;
        int64_t id = bmmBlockIndex(c, p);
        if (id < 0) {
            BMM_ERR(c, "Free blocks error : %p is not the address of a block", p);
            return BMM_RC_BAD_PARAM;
        }
        if (!(bmmWord(&c->states[id]) & BMM_BLOCK_HELD_WR)) {
            BMM_ERR(c, "Free blocks error : block ID %d (%p) is not busy", (int)id, p);
            return BMM_RC_BAD_PARAM;
        }
        // Clears the consumer's hold bit and lowers lockCountWr, and also lockCount once the
        // block's word has dropped to 0.
        bmmReleaseBit(c, id, BMM_BLOCK_HELD_WR, &c->lockCountWr);
        BMM_TRACE(c, "Free block ID %d -> lockCountWr = %u ; lockCount = %u", (int)id,
                  c->lockCountWr, c->lockCount);
    }
    return BMM_RC_OK;
}

/* The count a write callback reported, bounded by the array it filled. */
static int64_t freeCount(const BmmContext* c, uint32_t n)
{
    // Keeps a reported count within the wrCount entries of blocksToFree. Example: wrCount 8 and a
    // reported 20 give 8.
    return n > (uint32_t)c->wrCount ? c->wrCount : (int64_t)n;
}

extern "C" ZEL_EXPORT int32_t BmmCallWriteCallback(BmmContext* c, uint64_t* delivered)
{
    BMM_CHECK_CTX(c);
    // BmmGetData clears writeCbAllowed, so pull mode and the write callback are never mixed on one
    // context.
    if (!c->writeCbAllowed) {
        BMM_ERR(c, "Cannot call write callback (BmmGetData was called and not all flushed)");
        return BMM_RC_BAD_PARAM;
    }
    if (!c->writeCb) {
        BMM_ERR(c, "Write callback cannot be NULL");
        return BMM_RC_BAD_PARAM;
    }
    // A completed flush or a pending reset leaves nothing to deliver until the producer side
    // resets the buffer.
    if (c->needsReset || bmmFlushCompleted(c))
        return BMM_RC_WAIT;
    const bool consumed = bmmAllInputConsumed(c);
    // At the end of the stream, the end-of-buffer waits until the OUT digest queue is empty.
    if (c->noMoreData && consumed &&
        c->writeDigestsOutOffsetRead != c->writeDigestsOutOffsetWrite)
        return BMM_RC_WAIT;
    // Chooses which end flag the callback will see: the flush end when flushing or resetting, the
    // data end otherwise.
    const uint32_t flushEnd = (c->flush || c->needsReset) ? 1 : 0;
    if (c->writeProcessedOffsetRead == c->writeProcessedOffsetWrite) {
        if (!(c->noMoreDataProcessed && c->noMoreData && consumed)) {
            BMM_TRACE(c, "No blocks available -> wait");
            return BMM_RC_WAIT;
        }
        BMM_TRACE(c, "BmmCallWriteCallback -> no more data");
        uint64_t taken = 0;
        uint32_t nFree = 0;
        // The end-of-buffer goes out only once the consumer holds no blocks, and only once. Later
        // calls return END, plus 1 when flushing.
        if (bmmWord(&c->lockCountWr) == 0) {
            if (c->eobSent)
                return BMM_RC_END + (int32_t)flushEnd;
            c->eobSent = 1;
            // Null block and size 0, with exactly one of the two end flags set. The callback must
            // neither take bytes nor free blocks here.
            int32_t r = c->writeCb(c->writeUd, nullptr, 0, &taken, flushEnd, !flushEnd,
                                   c->blocksToFree, &nFree);
            if (r) {
                BMM_ERR(c, "Write Callback error ; ret = %d", r);
                return r;
            }
            if (taken) {
                BMM_ERR(c, "bytesWritten %ld B written on sending eob callback", (long)taken);
                return BMM_RC_INTERNAL;
            }
            if (nFree) {
                BMM_ERR(c, "nFreeBlocks %d block to Freeon sending eob callback", (int)nFree);
                return BMM_RC_INTERNAL;
            }
            return BMM_RC_END + (int32_t)flushEnd;
        }
        // A block may have been pushed since the first look at the ring; OK tells the caller to
        // call again and deliver it.
        if (c->writeProcessedOffsetRead != c->writeProcessedOffsetWrite)
            return BMM_RC_OK;
        BMM_TRACE(c, "Call callback to free blocks...");
        // The consumer still holds blocks: the callback is called without data so that it can hand
        // blocks back through blocksToFree.
        int32_t r = c->writeCb(c->writeUd, nullptr, 0, &taken, 0, 0, c->blocksToFree, &nFree);
        if (r) {
            BMM_ERR(c, "Write Callback error ; ret = %d", r);
            return r;
        }
        if (taken) {
            BMM_ERR(c, "bytesWritten %ld B written on free last block callback", (long)taken);
            return BMM_RC_INTERNAL;
        }
        return freeBlocksBMM(c, freeCount(c, nFree));
    }
    uint64_t slot = c->writeProcessedOffsetRead;
    void* block = c->ringAddr[slot];
    uint64_t size = c->ringSize[slot];
    BMM_TRACE(c, "Pop block from ID %ld : addr. %p, size %ld B & call callback", (long)slot,
              block, (long)size);
    if (size > c->blocksSize) {
        BMM_ERR(c, "Size of current block is greater than block size : %luB>%luB",
                (unsigned long)size, (unsigned long)c->blocksSize);
        return BMM_RC_INTERNAL;
    }
    // The ring cursor moves on before the callback, so the slot is free for the producer once the
    // callback returns.
    c->writeProcessedOffsetRead = bmmRingNext(c, slot);
    const bool queueEmpty = c->writeProcessedOffsetRead == c->writeProcessedOffsetWrite;
    /* The end state is read again now that the block was seen: with the
     * processing role on another thread, what was read on entry may predate
     * the push of this very block, and a short last block would then look
     * like a short block in the middle of the stream. The producer may also
     * be halfway through pushing the next block, the data's end already
     * counted as pushed while the ring's cursor has not moved yet: the block
     * is the last one only when the pushed data ends where it ends. */
    const uint64_t blockEnd = (uint64_t)(static_cast<uint8_t*>(block) - c->wrStart) + size;
    const bool last = queueEmpty && c->noMoreData && bmmAllInputConsumed(c) &&
                      blockEnd == c->wrProcessed;
    // Only the last block of the stream may be short. Example: with 4096-byte blocks, a 1000-byte
    // block that is not last gives INTERNAL.
    if (size < c->blocksSize && !last) {
        BMM_ERR(c,
                "Incomplete block (%luB<%luB) sent, but should not be incomplete : NO_MORE_DATA = "
                "%s ; BLOCKS_AVAILABLE = %s",
                (unsigned long)size, (unsigned long)c->blocksSize, yn(c->noMoreData),
                yn(!queueEmpty));
        return BMM_RC_INTERNAL;
    }
    // eobSent is set when the last block carries the end flag. The queue-empty path above then
    // returns END instead of sending a separate end call.
    c->eobSent = last ? 1 : 0;
    uint64_t taken = 0;
    uint32_t nFree = 0;
    int32_t r = c->writeCb(c->writeUd, block, size, &taken, last && flushEnd, last && !flushEnd,
                           c->blocksToFree, &nFree);
    if (r) {
        BMM_ERR(c, "Write Callback error ret = %d", r);
        return r;
    }
    // The callback must take the whole block; a partial take is refused, and `delivered` and
    // totalOut are left as they were.
    if (taken != size) {
        BMM_ERR(c, "Callback didn't use all data");
        return BMM_RC_BAD_PARAM;
    }
    if (delivered)
        *delivered = taken;
    c->totalOut += taken;
    BMM_TRACE(c, "BmmCallWriteCallback -> %ld B written", (long)taken);
    return freeBlocksBMM(c, freeCount(c, nFree));
}

/* ---- pull mode ---- */

static BmmPieceNode* newNode(BmmContext* c, void* addr, uint32_t endsBlock, uint32_t internal)
{
    // Node reuse: a node is taken from the free list, otherwise allocated through mallocCb, and
    // appended at the tail. On allocation failure the list is left as it was and null is returned.
    BmmPieceNode* n = c->freeNodes;
    if (n)
        c->freeNodes = n->next;
    else
        n = static_cast<BmmPieceNode*>(c->mallocCb(sizeof(BmmPieceNode)));
    if (!n)
        return nullptr;
    n->addr = addr;
    n->endsBlock = endsBlock;
    n->internal = internal;
    n->next = nullptr;
    if (c->pieceTail)
        c->pieceTail->next = n;
    else
        c->pieceHead = n;
    c->pieceTail = n;
    return n;
}

/* Reports the end of the pull stream through one of the flags. */
static int32_t reportPullEnd(BmmContext* c, uint64_t wanted, void** piece, uint32_t* flushEnd,
                             uint32_t* dataEnd)
{
    // The first end report sets the flag. Later reports set it only for a probe (wanted 0 with no
    // piece pointer). It returns WAIT when flushing or resetting, and END otherwise.
    bool first = !c->eobSent;
    c->eobSent = 1;
    bool fe = c->flush || c->needsReset;
    uint32_t* flag = fe ? flushEnd : dataEnd;
    if (flag && (first || (wanted == 0 && !piece)))
        *flag = 1;
    return fe ? BMM_RC_WAIT : BMM_RC_END;
}

extern "C" ZEL_EXPORT int32_t BmmGetData(BmmContext* c, uint64_t wanted, void** piece,
                                         uint64_t* pieceSize, uint32_t* flushEnd,
                                         uint32_t* dataEnd)
{
    BMM_CHECK_CTX(c);
    if (!c->aligned || !c->wrStart) {
        BMM_ERR(c, "Cannot use BmmGetData with not aligned write buffer");
        return BMM_RC_BAD_PARAM;
    }
    // Because pullRem < wanted <= blocksSize whenever a block is popped, at most one block is
    // popped per call.
    if (wanted > c->blocksSize) {
        BMM_ERR(c, "BmmGetData should ask a size between 0 and write buffer blocks size (%lu)",
                (unsigned long)c->blocksSize);
        return BMM_RC_BAD_PARAM;
    }
    if (flushEnd)
        *flushEnd = 0;
    if (dataEnd)
        *dataEnd = 0;
    // Pulling turns the write callback off for this context.
    c->writeCbAllowed = 0;
    if (c->needsReset || bmmFlushCompleted(c))
        return BMM_RC_WAIT;
    const bool final = c->noMoreDataProcessed && c->noMoreData && bmmAllInputConsumed(c);
    bool queueEmpty = c->writeProcessedOffsetRead == c->writeProcessedOffsetWrite;
    // Nothing queued, no remainder and the stream fully processed: only the end is reported.
    if (final && c->pullRem == 0 && queueEmpty) {
        BMM_TRACE(c, "BmmGetData -> no blocks available & no more data : %s",
                  (c->flush || c->needsReset) ? "wait (flush)" : "end");
        return reportPullEnd(c, wanted, piece, flushEnd, dataEnd);
    }
    // Not enough bytes and nothing queued yet. When the stream is final, a short remainder is
    // handed out instead.
    if (c->pullRem < wanted && queueEmpty && !final) {
        BMM_TRACE(c, "BmmGetData -> no blocks available : wait");
        return BMM_RC_WAIT;
    }
    bool endsBlock;
    if (c->pullRem < wanted && !queueEmpty) {
        uint64_t slot = c->writeProcessedOffsetRead;
        uint8_t* blk = static_cast<uint8_t*>(c->ringAddr[slot]);
        uint64_t size = c->ringSize[slot];
        BMM_TRACE(c, "BmmGetData -> pop block from ID %ld : addr. %p, size %ld B", (long)slot,
                  (void*)blk, (long)size);
        if (size > c->blocksSize || bmmBlockIndex(c, blk) < 0) {
            BMM_ERR(c, "Size of current block is greater than block size : %luB>%luB",
                    (unsigned long)size, (unsigned long)c->blocksSize);
            return BMM_RC_INTERNAL;
        }
        uint64_t rem = c->pullRem;
        // A piece must be contiguous memory. When the next block does not follow the remainder
        // directly, it has to be block 0 after a wrap.
        if (rem > 0 && blk != c->pullPtr + rem) {
            if (blk != c->wrStart) {
                BMM_ERR(c, "Next block should be block ID 0, but is block %p (curr = %p ; rem = %ld B)",
                        (void*)blk, (void*)c->pullPtr, (long)rem);
                return BMM_RC_INTERNAL;
            }
            /* The remainder moves to the spare block just before block 0. */
            uint8_t* copy = c->wrStart - rem;
            uint8_t* old = c->pullPtr;
            memmove(copy, old, rem);
            // The old block's bytes now live in the copy, so an internal node releases that block.
            // The piece itself starts below wrStart and releases nothing. Example: 100 bytes left
            // at the end of the last block are moved to wrStart-100, and a 500-byte piece runs on
            // into block 0.
            if (!newNode(c, old, 1, 1))
                return BMM_RC_NO_MEMORY;
            c->pullPtr = copy;
            endsBlock = false;
        } else {
            endsBlock = true;
        }
        // Starting at a fresh block, the piece ends the block only when it takes the whole block.
        // When a piece spans the remainder and the whole new block, an internal node releases the
        // new block.
        if (rem == 0)
            c->pullPtr = blk;
        else if (wanted >= rem + size && !newNode(c, blk, 1, 1))
            return BMM_RC_NO_MEMORY;
        if (rem == 0)
            endsBlock = wanted >= size;
        c->writeProcessedOffsetRead = bmmRingNext(c, slot);
        c->pullRem = rem + size;
    } else {
        // Served from the remainder alone: the piece ends its block when it takes everything left.
        endsBlock = wanted >= c->pullRem;
    }
    uint64_t n = c->pullRem < wanted ? c->pullRem : wanted;
    if (n > 0 && !piece) {
        BMM_ERR(c,
                "GetData return NULL Ptr and Size(%lu) != 0, NO_MORE_DATA %s, "
                "NO_MORE_DATA_PROCESSED %s, BLOCKS_AVAILABLE %s",
                (unsigned long)n, yesNo(c->noMoreData), yesNo(c->noMoreDataProcessed),
                yesNo(!queueEmpty));
        return BMM_RC_INTERNAL;
    }
    if (n > 0) {
        // The node records the piece's start address. Its endsBlock flag decides whether
        // BmmFreeData releases the block containing that address.
        if (!newNode(c, c->pullPtr, endsBlock ? 1 : 0, 0))
            return BMM_RC_NO_MEMORY;
        *piece = c->pullPtr;
        if (pieceSize)
            *pieceSize = n;
        c->pullPtr += n;
        c->pullRem -= n;
        if (c->pullRem == 0)
            c->pullPtr = nullptr;
        c->totalOut += n;
        queueEmpty = c->writeProcessedOffsetRead == c->writeProcessedOffsetWrite;
        // The end is reported together with the last piece, and the call still returns OK.
        bool atEnd = final && queueEmpty && c->pullRem == 0;
        if (atEnd)
            reportPullEnd(c, wanted, piece, flushEnd, dataEnd);
        BMM_TRACE(c, "BmmGetData OK : ptr = %p (%luB) ; endOfBuffer = %s", *piece,
                  (unsigned long)n, atEnd ? "Y" : "N");
        return BMM_RC_OK;
    }
    if (final)
        return reportPullEnd(c, wanted, piece, flushEnd, dataEnd);
    // A probe with wanted 0 and bytes still to come returns OK with a size of 0.
    if (wanted == 0) {
        if (pieceSize)
            *pieceSize = 0;
        return BMM_RC_OK;
    }
    BMM_ERR(c,
            "GetData return Size == 0, NO_MORE_DATA %s, NO_MORE_DATA_PROCESSED %s, "
            "BLOCKS_AVAILABLE %s, Ptr = %p",
            yesNo(c->noMoreData), yesNo(c->noMoreDataProcessed), yesNo(!queueEmpty),
            (void*)c->pullPtr);
    return BMM_RC_INTERNAL;
}

/* Pops the list head; releases its block when the node ends one. */
static int32_t testFreeDataBMM(BmmContext* c)
{
    // Each popped node goes back to the free list. Nodes below wrStart, such as the wrap copy,
    // release nothing.
    BmmPieceNode* n = c->pieceHead;
    if (!n) {
        BMM_ERR(c, "testFreeDataBMM error : adresses list empty");
        return BMM_RC_INTERNAL;
    }
    c->pieceHead = n->next;
    if (!c->pieceHead)
        c->pieceTail = nullptr;
    uint8_t* a = static_cast<uint8_t*>(n->addr);
    bool inBuffer = a >= c->wrStart && a < c->wrStart + c->wrTotal;
    bool ends = n->endsBlock;
    n->next = c->freeNodes;
    c->freeNodes = n;
    if (!ends || !inBuffer)
        return BMM_RC_OK;
    // Block index by division. Example: 4096-byte blocks and an address 5000 bytes past wrStart
    // give block 1.
    int64_t id = (int64_t)((uint64_t)(a - c->wrStart) / c->blocksSize);
    if (!(bmmWord(&c->states[id]) & BMM_BLOCK_HELD_WR)) {
        BMM_ERR(c, "Free blocks error : block ID %d (%p) is not busy", (int)id, (void*)a);
        return BMM_RC_INTERNAL;
    }
    bmmReleaseBit(c, id, BMM_BLOCK_HELD_WR, &c->lockCountWr);
    BMM_TRACE(c, "testFreeDataBMM -> Free block ID %d", (int)id);
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmFreeData(BmmContext* c, void* piece)
{
    BMM_CHECK_CTX(c);
    if (c->needsReset || bmmFlushCompleted(c)) {
        BMM_ERR(c, "BmmFreeData error : needs reset");
        return BMM_RC_BAD_PARAM;
    }
    // Pieces must be freed in the order they were handed out. Internal nodes are skipped to find
    // the oldest real piece, which must be the one given.
    BmmPieceNode* n = c->pieceHead;
    while (n && n->internal)
        n = n->next;
    if (!n) {
        BMM_ERR(c, "BmmFreeData error : currently not waiting for data free");
        return BMM_RC_BAD_PARAM;
    }
    if (n->addr != piece) {
        BMM_ERR(c, "BmmFreeData error : waits for free of %p ; given : %p", n->addr, piece);
        return BMM_RC_BAD_PARAM;
    }
    // Internal nodes ahead of the piece are popped first, releasing the blocks they stand for.
    while (c->pieceHead != n) {
        int32_t r = testFreeDataBMM(c);
        if (r)
            return r;
    }
    int32_t r = testFreeDataBMM(c);
    if (r)
        return r;
    // Internal nodes directly behind the piece belong to its span and are released along with it.
    while (c->pieceHead && c->pieceHead->internal) {
        r = testFreeDataBMM(c);
        if (r)
            return r;
    }
    return BMM_RC_OK;
}

extern "C" ZEL_EXPORT int32_t BmmPlugOutput(BmmContext* c, BmmContext* target)
{
    BMM_CHECK_CTX(c);
    if (c->action == BMM_ACTION_NONE) {
        BMM_ERR(c, "BmmPlugOutput cannot be used with BMM_ACTION_NONE action");
        return BMM_RC_BAD_PARAM;
    }
    // With a plug set, bmmAllInputConsumed stops requiring wrOffset == wrProcessed, and
    // BmmAutoProcessBuffer refuses to run. A null target clears the plug.
    c->plug = target;
    return BMM_RC_OK;
}

/* ---- single-thread driver ---- */

static bool hasInDigest(const BmmContext* c) { return c->dIn || bmmTmpInOn(c); }

static int32_t autoInDigest(BmmContext* c)
{
    // END and WAIT both count as success here, so the driver simply goes on with its next step.
    if (!hasInDigest(c))
        return BMM_RC_OK;
    int32_t r = BmmComputeInDigest(c);
    if (r == BMM_RC_END || r == BMM_RC_WAIT)
        return BMM_RC_OK;
    BMM_ERR(c, "BmmComputeInDigest error : ret = %d", r);
    return r;
}

static int32_t autoOutDigest(BmmContext* c)
{
    if (!c->dOut)
        return BMM_RC_OK;
    int32_t r = BmmComputeOutDigest(c);
    if (r == BMM_RC_END || r == BMM_RC_WAIT)
        return BMM_RC_OK;
    BMM_ERR(c, "BmmComputeOutDigest error : ret = %d", r);
    return r;
}

static int32_t autoProcess(BmmContext* c)
{
    // Alternates IN digesting with processing as long as processing makes progress (returns 0).
    for (;;) {
        int32_t r = autoInDigest(c);
        if (r)
            return r;
        r = BmmProcessBuffer(c);
        if (r == 0)
            continue;
        if (r == BMM_RC_END || r == BMM_RC_WAIT)
            return BMM_RC_OK;
        BMM_ERR(c, "BmmProcessBuffer error : ret = %d", r);
        return r;
    }
}

static int32_t autoDrain(BmmContext* c)
{
    // Each round processes, then runs the OUT digest and write callback until they stop, then
    // digests and processes once more. A round ends the drain when processing reports END or WAIT.
    for (;;) {
        int32_t r;
        if (c->action != BMM_ACTION_NONE && (r = autoProcess(c)))
            return r;
        for (;;) {
            if ((r = autoOutDigest(c)))
                return r;
            r = BmmCallWriteCallback(c, nullptr);
            if (r == 0)
                continue;
            if (r == BMM_RC_END || r == BMM_RC_WAIT)
                break;
            BMM_ERR(c, "BmmCallWriteCallback error : ret = %d", r);
            return r;
        }
        // Without an action there is no processing step, so a single delivery pass is the whole
        // drain.
        if (c->action == BMM_ACTION_NONE)
            return BMM_RC_OK;
        if ((r = autoInDigest(c)))
            return r;
        r = BmmProcessBuffer(c);
        if (r == BMM_RC_END || r == BMM_RC_WAIT)
            return BMM_RC_OK;
        if (r) {
            BMM_ERR(c, "BmmProcessBuffer error : ret = %d", r);
            return r;
        }
    }
}

/* A cheap picture of the context's progress, to stop a driver that cannot
 * move any more. */
static uint64_t progressMark(const BmmContext* c)
{
    // Used only to compare the state before and after a driver round; an unchanged value is taken
    // to mean no progress.
    return c->totalOut + c->rdProcessed * 3 + c->wrProcessed * 5 + c->lockCount * 7 +
           c->writeDigestsInOffsetRead * 11 + c->writeDigestsOutOffsetRead * 13 +
           c->writeProcessedOffsetRead * 17 + c->rdUsable * 19 + c->noMoreDataProcessed;
}

extern "C" ZEL_EXPORT int32_t BmmAutoProcessBuffer(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    if (c->plug) {
        BMM_ERR(c, "BmmAutoProcessBuffer cannot be used with the use of BmmPlugOutput");
        return BMM_RC_BAD_PARAM;
    }
    if (!c->wrStart || (c->action != BMM_ACTION_NONE && !c->rdStart)) {
        BMM_ERR(c, "Main memory buffer(s) need to be allocated call BmmAllocMemoryBuffer before");
        return BMM_RC_BAD_PARAM;
    }
    if (!c->readCb || !c->writeCb) {
        BMM_ERR(c, "Read and Write callbacks are mandatory call BmmSetReadCb and BmmSetWriteCb");
        return BMM_RC_BAD_PARAM;
    }
    // Reads in chunks of one read block, or of one write block when there are no read blocks.
    const uint64_t want = c->rdBlockSize ? c->rdBlockSize : c->blocksSize;
    for (;;) {
        void* area = nullptr;
        uint64_t areaSize = 0;
        int32_t r = BmmGetReadBuffer(c, want, &area, &areaSize);
        // Without an action, this thread has no processing step that could free room, so WAIT is
        // an error. With an action, one processing pass runs and the request is tried again.
        if (r == BMM_RC_WAIT) {
            if (c->action == BMM_ACTION_NONE) {
                BMM_ERR(c, "BmmGetReadBuffer error : ret = %d", r);
                return r;
            }
            int32_t p = BmmProcessBuffer(c);
            if (p && p != BMM_RC_WAIT) {
                BMM_ERR(c, "BmmProcessBuffer error : ret = %d", p);
                return p;
            }
            r = BmmGetReadBuffer(c, want, &area, &areaSize);
        }
        if (r) {
            BMM_ERR(c, "BmmGetReadBuffer error : ret = %d", r);
            return r;
        }
        uint64_t got = 0;
        r = c->readCb(c->readUd, area, want, &got);
        if (r) {
            BMM_ERR(c, "Read Callback error : ret = %d", r);
            return r;
        }
        bool ended = false;
        if (got) {
            r = BmmCommitData(c, got);
            if (r) {
                BMM_ERR(c, "BmmCommitData error : ret = %d", r);
                return r;
            }
            if ((r = autoInDigest(c)))
                return r;
        } else {
            // Committing the end is retried while digests, processing and delivery run. The driver
            // gives up with WAIT when a whole round changes nothing.
            for (;;) {
                uint64_t mark = progressMark(c);
                r = BmmCommitEOF(c);
                if (r != BMM_RC_WAIT)
                    break;
                if ((r = autoInDigest(c)) || (r = autoProcess(c)) || (r = autoDrain(c)))
                    return r;
                if (progressMark(c) == mark) {
                    BMM_ERR(c, "BmmCommitEOF error : ret = %d", BMM_RC_WAIT);
                    return BMM_RC_WAIT;
                }
            }
            if (r) {
                BMM_ERR(c, "BmmCommitEOF error : ret = %d", r);
                return r;
            }
            ended = true;
        }
        // Each read is followed by a drain, so blocks reach the consumer while input is still
        // arriving.
        if ((r = autoDrain(c)))
            return r;
        if (ended) {
            /* Digests and consumer see the stream to its end. */
            for (;;) {
                uint64_t mark = progressMark(c);
                if ((r = autoInDigest(c)) || (r = autoDrain(c)))
                    return r;
                if (progressMark(c) == mark)
                    break;
            }
            return BMM_RC_OK;
        }
    }
}
