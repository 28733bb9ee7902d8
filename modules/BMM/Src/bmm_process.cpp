/* Processing step: action and codec, compress/decompress, write area
 * management and block pushing. */
#include <cstring>

#include "bmm_internal.h"

// Upper bound for one CDMM call. Both the chunk and the output capacity are clamped to it before
// the uint32_t casts in BmmProcessBuffer, so those casts cannot truncate.
static const uint32_t kMaxCodecSize = 0xFFFFFFFFu;

// Converts this module's BMM_CODEC_* constant into the codec number the CDMM calls take. Any value
// not listed maps to 0.
static uint32_t cdmmCodec(int32_t codec)
{
    switch (codec) {
    case BMM_CODEC_ZLIB: return 2;
    case BMM_CODEC_MINILZO: return 1;
    case BMM_CODEC_SIDF: return 3;
    case BMM_CODEC_QUOR: return 4;
    default: return 0;
    }
}

// Turns a CDMM return code into a BMM code. Zero becomes success, and two specific codes become
// TOO_SMALL and NEED_MORE, which BmmProcessBuffer answers by finding more output space or by
// waiting for input. Every other code becomes BMM_RC_CODEC.
static int32_t mapCodecAnswer(int32_t r)
{
    switch (r) {
    case 0: return BMM_RC_OK;
    case 12: return BMM_RC_TOO_SMALL;
    case 14: return BMM_RC_NEED_MORE;
    default: return BMM_RC_CODEC;
    }
}

// Used only for trace text. Any value other than NONE and INFLATE, including an invalid one, is
// reported as "Compress".
static const char* actionName(int32_t a)
{
    return a == BMM_ACTION_NONE ? "None" : a == BMM_ACTION_INFLATE ? "Decompress" : "Compress";
}

static const char* codecName(int32_t codec)
{
    // The range check guards the bmmCodecString lookup, so an out-of-range codec prints "?".
    return codec >= 0 && codec <= 4 ? bmmCodecString[codec] : "?";
}

/* Output capacity a compress call of n bytes needs; 0 when not checked. */
static uint64_t compressBound(int32_t codec, uint64_t n)
{
    // Worked example: zlib with n = 1000 needs 1000 + 22 + (1999 / 1000 = 1) = 1023 bytes of
    // output capacity.
    if (codec == BMM_CODEC_ZLIB)
        return n + 22 + (n + 999) / 1000;
    // Worked example: MiniLZO with n = 1000 needs 1000 + (1015 / 16 = 63) + 72 = 1135 bytes.
    if (codec == BMM_CODEC_MINILZO)
        return n + (n + 15) / 16 + 72;
    // SIDF and QUOR get 0, so runCodec skips its capacity pre-check and leaves size errors to the
    // codec itself.
    return 0;
}

// The codec range 0..4 is checked before the action, so NONE accepts any codec in that range and
// never stores it. INFLATE and DEFLATE need a codec from 1 to 4. The first such call creates the
// CDMM handle, hooks up logging and sets progressive mode; later calls reuse the handle. The
// action is stored only after every step succeeds.
extern "C" ZEL_EXPORT int32_t BmmSetAction(BmmContext* c, int32_t action, int32_t codec)
{
    BMM_CHECK_CTX(c);
    if (codec < 0 || codec > 4) {
        BMM_ERR(c, "Invalid codec=%d", codec);
        return BMM_RC_BAD_PARAM;
    }
    BMM_TRACE(c, "BmmSetAction : action = %s ; codec = %s", actionName(action), codecName(codec));
    // NONE leaves the codec and the CDMM handle untouched. It is refused on a plugged context,
    // because output to a plug only happens through the codec path.
    if (action == BMM_ACTION_NONE) {
        if (c->plug) {
            BMM_ERR(c, "BMM_ACTION_NONE action cannot be used with BmmPlugOutput");
            return BMM_RC_BAD_PARAM;
        }
        c->action = action;
        return BMM_RC_OK;
    }
    if (action != BMM_ACTION_INFLATE && action != BMM_ACTION_DEFLATE) {
        BMM_ERR(c,
                "Action not allowed (%d) ; must be one of the following constant : "
                "BMM_ACTION_NONE (%d), BMM_ACTION_INFLATE (%d) or BMM_ACTION_DEFLATE (%d)",
                action, BMM_ACTION_NONE, BMM_ACTION_INFLATE, BMM_ACTION_DEFLATE);
        return BMM_RC_BAD_PARAM;
    }
    if (codec < 1 || codec > 4) {
        BMM_ERR(c,
                "Codec not implemented (%d) ; must be one of the following constant : MINILZO "
                "(%d), ZLIB (%d), SIDF (%d) or QUOR (%d)",
                codec, BMM_CODEC_MINILZO, BMM_CODEC_ZLIB, BMM_CODEC_SIDF, BMM_CODEC_QUOR);
        return BMM_RC_BAD_PARAM;
    }
    // The codec is stored before CDMM setup, so if setup fails the new codec stays while the
    // action keeps its old value.
    c->codec = codec;
    // The handle is created at most once per context; a second BmmSetAction only changes the
    // action and codec.
    if (!c->cdmm) {
        int32_t r = CDMM_InitModule(nullptr, nullptr, nullptr, &c->cdmm, nullptr);
        if (r) {
            BMM_ERR(c, "CDMM_InitModule Error : %d", r);
            // Putting the handle back to null makes the next BmmSetAction try the initialisation
            // again.
            c->cdmm = nullptr;
            return BMM_RC_CODEC;
        }
        // Logs are forwarded only when a callback is set, and the level is passed on only when
        // levelsSet is exactly 1.
        if (c->logCb) {
            r = CDMMSetLogCb(c->cdmm, c->logCb, c->logUd);
            if (r) {
                BMM_ERR(c, "CDMMSetLogCb Error : %d", r);
                // The handle is already stored at this point, so a failure here is not retried by
                // later BmmSetAction calls; they skip the whole setup block.
                return BMM_RC_CODEC;
            }
            if (c->levelsSet == 1) {
                r = CDMMSetLogLevel(c->cdmm, c->cdmmLogLevel);
                if (r) {
                    BMM_ERR(c, "CDMMSetLogLevel Error : %d", r);
                    return BMM_RC_CODEC;
                }
            }
        }
        // The return value is not checked.
        CDMMSetModeProgressive(c->cdmm);
    }
    c->action = action;
    return BMM_RC_OK;
}

// Needs a CDMM handle, which exists only after a successful INFLATE or DEFLATE BmmSetAction. When
// codecInfo is given, sizeof info.words bytes are read from it. passThrough goes to CDMM
// unchanged.
extern "C" ZEL_EXPORT int32_t BmmSetCodecInfo(BmmContext* c, const uint64_t* codecInfo,
                                              void* passThrough)
{
    BMM_CHECK_CTX(c);
    if (c->codec >= 5) {
        BMM_ERR(c, "Invalid codec : %d", c->codec);
        return BMM_RC_BAD_PARAM;
    }
    if (!c->cdmm) {
        BMM_ERR(c, "CDMM not initialized");
        return BMM_RC_BAD_PARAM;
    }
    CDMMCodecInfo info;
    // Zeroing first means a null codecInfo hands CDMM an all-zero info block.
    memset(&info, 0, sizeof info);
    if (codecInfo)
        memcpy(info.words, codecInfo, sizeof info.words);
    int32_t r = CDMMSetCodecInfo(c->cdmm, cdmmCodec(c->codec), &info, passThrough);
    if (r) {
        BMM_ERR(c, "Unable to set codec information, Error : %d", r);
        return BMM_RC_CODEC;
    }
    return BMM_RC_OK;
}

/* ---- write area ---- */

static bool alignedEnd(BmmContext* c)
{
    // The write window must end on a block boundary, because the expand loop starts at block ID
    // end / blocksSize. Example: blocksSize 4096, offset 1000, remaining 7192 gives end 8192,
    // which is block 2.
    uint64_t end = c->wrOffset + c->wrRemaining;
    if (end % c->blocksSize == 0)
        return true;
    BMM_ERR(c, "Alignment issue (offset+remainingSize)%%blocksSize != 0 : (%ld+%ld)%%%ld != 0",
            (long)c->wrOffset, (long)c->wrRemaining, (long)c->blocksSize);
    return false;
}

// Makes room in the write area in two stages. First it grows the window forward over consecutive
// free blocks right after its end. If there are none, it looks for a free run of blocks and moves
// the pending bytes there. Returns OK on success and INTERNAL on misalignment. When nothing is
// found, it returns TOO_SMALL if less than one block lies outside the window, otherwise WAIT for
// held blocks to be released.
int32_t tryExpandOrMoveWriteBufferFreeMemBMM(BmmContext* c)
{
    if (!alignedEnd(c))
        return BMM_RC_INTERNAL;
    const uint64_t bs = c->blocksSize;
    const int32_t n = c->wrCount;
    int32_t added = 0;
    uint64_t before = c->wrRemaining;
    // A nonzero state word means the block is still held. The loop stops at the first held block
    // or at the end of the state array.
    for (int64_t id = (int64_t)((c->wrOffset + c->wrRemaining) / bs); id < n && !bmmWord(&c->states[id]);
         ++id) {
        BMM_TRACE(c, "Trying expand -> block ID %d free", (int)id);
        c->wrRemaining += bs;
        ++added;
    }
    if (added) {
        BMM_TRACE(c, "%d free block(s) found ; remaining size = %ld B expanded to %ld B", added,
                  (long)before, (long)c->wrRemaining);
        return BMM_RC_OK;
    }
    // Pending bytes are already written but not yet pushed as blocks, so they have to travel with
    // the window if it moves.
    uint64_t pending = c->wrOffset - c->wrProcessed;
    BMM_TRACE(c, "Remaining size = %ld B too small, search bigger location to move %ld B",
              (long)c->wrRemaining, (long)pending);
    int32_t bestStart = -1, bestLen = 0;
    // Without c->aligned this finds the longest free run anywhere. With it, the loop stops at the
    // first block or run, so only a free run that starts at block 0 is considered.
    for (int32_t i = 0; i < n;) {
        if (bmmWord(&c->states[i])) {
            if (c->aligned)
                break;
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < n && !bmmWord(&c->states[j]))
            ++j;
        if (j - i > bestLen) {
            bestLen = j - i;
            bestStart = i;
        }
        if (c->aligned)
            break;
        i = j;
    }
    uint64_t runBytes = (uint64_t)bestLen * bs;
    if (bestStart >= 0) {
        BMM_TRACE(c, "larger size = %ld B at ID %d (%s)", (long)runBytes, bestStart,
                  c->aligned ? "aligned" : "not aligned");
    }
    // A move happens only when the run holds more than the current window plus pending. Example:
    // bs 4096 and a 3-block run give 12288 bytes; with remaining 2000 and pending 5000 (7000 in
    // all), the move proceeds.
    if (bestStart >= 0 && runBytes > c->wrRemaining + pending) {
        uint8_t* dst = c->wrStart + (uint64_t)bestStart * bs;
        uint8_t* src = c->wrStart + c->wrProcessed;
        // memmove is used because the old and new places can overlap; no copy is done when they
        // are the same.
        if (pending && dst != src) {
            BMM_TRACE(c, "Move %ld B from %p to %p (Write)", (long)pending, (void*)src,
                      (void*)dst);
            memmove(dst, src, pending);
        }
        // The processed cursor goes to the start of the run, so it sits on a block boundary for
        // the block-ID checks in updateProcessedBMM, and the window end becomes the run's end.
        c->wrProcessed = (uint64_t)bestStart * bs;
        c->wrOffset = c->wrProcessed + pending;
        c->wrRemaining = runBytes - pending;
        BMM_TRACE(c, "Write buffer resetted : ByteProcessed = %ld B ; Offset = %ld",
                  (long)c->wrProcessed, (long)c->wrOffset);
        return alignedEnd(c) ? BMM_RC_OK : BMM_RC_INTERNAL;
    }
    BMM_TRACE(c, "Unable to get more free space in the write buffer");
    // TOO_SMALL means waiting cannot help, since the window already spans all but less than one
    // block of the buffer.
    return c->wrTotal - c->wrRemaining < bs ? BMM_RC_TOO_SMALL : BMM_RC_WAIT;
}

/* ---- pushing finished blocks ---- */

int32_t updateProcessedBMM(BmmContext* c)
{
    /* The end flag is read before the cursors: the producer commits its
     * last bytes before it declares the end, so cursors read after the flag
     * hold them. Read the other way round, bytes committed between the two
     * reads would be left out of a stream already marked as ended. */
    const bool ended = c->noMoreData;
    BMM_INTERLEAVE(c, "end flag read");
    // Action NONE does not track read-side consumption here, so only the input catch-up check
    // applies to it.
    const bool readDone = c->action == BMM_ACTION_NONE || c->rdOffset == c->rdProcessed;
    const bool last = ended && readDone && bmmInCaughtUp(c);
    const uint64_t bs = c->blocksSize;
    uint64_t pending = c->wrOffset - c->wrProcessed;
    // A plugged context never pushes blocks from here. A partial block stays pending until the
    // stream's last push.
    if (c->plug || pending == 0 || (pending < bs && !last)) {
        if (!c->plug && pending && !last)
            BMM_TRACE(c, "No blocks completed");
        if (last) {
            c->noMoreDataProcessed = 1;
            return BMM_RC_OK;
        }
        // Returns WAIT once the end is declared and input is caught up but the last push cannot
        // happen yet, for example because the read side still has bytes.
        return c->noMoreData && bmmInCaughtUp(c) ? BMM_RC_WAIT : BMM_RC_OK;
    }
    // Example: bs 4096, pending 9000. Not last gives 2 blocks (8192 bytes) and 808 bytes stay
    // pending. Last gives 3 blocks, the third only 808 bytes.
    uint64_t nBlocks = last ? (pending + bs - 1) / bs : pending / bs;
    uint64_t first = c->wrProcessed / bs;
    // The pushed blocks, counted from the block under wrProcessed, must all exist in the state
    // array.
    if (first + nBlocks > (uint64_t)c->wrCount) {
        BMM_ERR(c,
                "nBlocks is oversized : push %d blocks (offset = %lu ; bytesProcessed = %lu B, "
                "internalTest = %d, nBlocks = %d, blocksSize %lu)",
                (int)nBlocks, (unsigned long)c->wrOffset, (unsigned long)c->wrProcessed,
                (int)(first + nBlocks), (int)nBlocks, (unsigned long)bs);
        return BMM_RC_INTERNAL;
    }
    // Only with action NONE do pushed blocks also get an IN-digest wait bit and lock count.
    const bool inMark = c->action == BMM_ACTION_NONE && (c->dIn || bmmTmpInOn(c));
    for (uint64_t k = 0; k < nBlocks; ++k) {
        uint64_t rest = c->wrOffset - c->wrProcessed;
        // Only the final block of a last push can be shorter than blocksSize.
        uint64_t size = (k + 1 == nBlocks && last) ? rest : bs;
        if (size > bs) {
            BMM_ERR(c, "The Write size (%lu) is grater than BlockSize (%lu)",
                    (unsigned long)size, (unsigned long)bs);
            return BMM_RC_INTERNAL;
        }
        // Block IDs are wrProcessed / bs. This holds because pushes advance by whole blocks and a
        // move resets the cursor to a block start.
        if (c->wrProcessed % bs) {
            BMM_ERR(c, "Cannot calculate block ID, (%zu/%lu)", (size_t)c->wrProcessed,
                    (unsigned long)bs);
            return BMM_RC_INTERNAL;
        }
        uint64_t id = c->wrProcessed / bs;
        // A block can be locked only when its state word is zero.
        if (bmmWord(&c->states[id])) {
            BMM_ERR(c, "Trying lock block not free ID %d", (int)id);
            return BMM_RC_INTERNAL;
        }
        volatile uint32_t* w = &c->states[id];
        bmmInc(c, &c->lockCountWr);
        bmmInc(c, &c->lockCount);
        bmmSetBits(c, w, BMM_BLOCK_HELD_WR);
        if (c->dOut) {
            bmmInc(c, &c->lockCountOutDg);
            bmmSetBits(c, w, BMM_BLOCK_WAIT_OUT_DG);
        }
        if (inMark) {
            bmmInc(c, &c->lockCountInDg);
            bmmSetBits(c, w, BMM_BLOCK_WAIT_IN_DG);
        }
        BMM_TRACE(c,
                  "Lock block ID %d -> lockCount = %u ; lockCountWr = %u ; lockCountOutDg = %d, "
                  "lockCountInDg = %d",
                  (int)id, c->lockCount, c->lockCountWr, (int)c->lockCountOutDg,
                  (int)c->lockCountInDg);
        uint8_t* addr = c->wrStart + c->wrProcessed;
        uint64_t slot = c->writeProcessedOffsetWrite;
        // The ring slot records the block's address and size, and the processed write cursor
        // advances to the next slot.
        c->ringAddr[slot] = addr;
        c->ringSize[slot] = size;
        BMM_TRACE(c, "Push block addr. %p, size %zu B on ID %ld", (void*)addr, (size_t)size,
                  (long)slot);
        c->wrProcessed += size;
        c->writeProcessedOffsetWrite = bmmRingNext(c, slot);

        // The OUT-digest write cursor must sit on the same slot as the processed cursor. Without
        // an OUT digest its read cursor must sit there too, and it is then advanced along with it
        // (305) so the block skips that stage.
        if (c->writeDigestsOutOffsetWrite != slot ||
            (!c->dOut && c->writeDigestsOutOffsetRead != slot)) {
            if (c->dOut)
                BMM_ERR(c, "writeProcessedOffsetWrite %zu!=bc->writeDigestsOutOffsetWrite %zu",
                        (size_t)slot, (size_t)c->writeDigestsOutOffsetWrite);
            else
                BMM_ERR(c,
                        "writeProcessedOffsetWrite %zu!=bc->writeDigestsOutOffsetWrite %zu or "
                        "bc->writeDigestsOutOffsetWrite %zu!=bc->writeDigestsOutOffsetRead %zu",
                        (size_t)slot, (size_t)c->writeDigestsOutOffsetWrite,
                        (size_t)c->writeDigestsOutOffsetWrite,
                        (size_t)c->writeDigestsOutOffsetRead);
            return BMM_RC_INTERNAL;
        }
        c->writeDigestsOutOffsetWrite = c->writeProcessedOffsetWrite;
        BMM_TRACE(c, "Push (digests Out) block addr. %p, size %zu B on ID %zu", (void*)addr,
                  (size_t)size, (size_t)slot);
        if (!c->dOut)
            c->writeDigestsOutOffsetRead = c->writeDigestsOutOffsetWrite;

        // With IN marking, only the IN write cursor advances, leaving the block for the IN digest
        // to read.
        if (inMark) {
            if (c->writeDigestsInOffsetWrite != slot) {
                BMM_ERR(c, "writeProcessedOffsetWrite %zu!=bc->writeDigestsInOffsetWrite %zu",
                        (size_t)slot, (size_t)c->writeDigestsInOffsetWrite);
                return BMM_RC_INTERNAL;
            }
            c->writeDigestsInOffsetWrite = c->writeProcessedOffsetWrite;
            BMM_TRACE(c, "Push (digests In) block addr. %p, size %zu B on ID %ld", (void*)addr,
                      (size_t)size, (long)slot);
        } else {
            if (c->writeDigestsInOffsetWrite != slot || c->writeDigestsInOffsetRead != slot) {
                BMM_ERR(c,
                        "writeProcessedOffsetWrite %zu!= bc->writeDigestsInOffsetWrite %zu or "
                        "bc->writeDigestsInOffsetWrite %zu != bc->writeDigestsInOffsetRead %zu",
                        (size_t)slot, (size_t)c->writeDigestsInOffsetWrite,
                        (size_t)c->writeDigestsInOffsetWrite,
                        (size_t)c->writeDigestsInOffsetRead);
                return BMM_RC_INTERNAL;
            }
            // Without IN marking, both IN cursors jump together, so the block skips the IN-digest
            // stage.
            c->writeDigestsInOffsetWrite = c->writeDigestsInOffsetRead =
                c->writeProcessedOffsetWrite;
        }
    }
    // Setting noMoreDataProcessed lets BmmProcessBuffer return END once everything is consumed.
    if (last) {
        c->noMoreDataProcessed = 1;
        return BMM_RC_OK;
    }
    return c->noMoreData && bmmInCaughtUp(c) ? BMM_RC_WAIT : BMM_RC_OK;
}

/* ---- processing ---- */

/* Ends a plugged target once this context has consumed everything. The
 * end flag is read before the cursors: the producer commits its last bytes
 * before it declares the end, so the offset read after the flag is the
 * last one. A caller that found nothing left to process may have looked
 * before those bytes came; the target's end must then wait for them. */
static int32_t endPlugged(BmmContext* c)
{
    // WAIT is returned until the end is declared and all input is consumed; the target's EOF is
    // committed only after that.
    if (!c->noMoreData || !bmmAllInputConsumed(c))
        return BMM_RC_WAIT;
    int32_t r = BmmCommitEOF(c->plug);
    // A WAIT from the target leaves noMoreDataProcessed clear, so a later call commits the EOF
    // again.
    if (r == BMM_RC_WAIT)
        return r;
    if (r) {
        BMM_ERR(c, "BmmCommitEOF error : ret = %d", r);
        return r;
    }
    c->noMoreDataProcessed = 1;
    return BMM_RC_OK;
}

static int32_t runCodec(BmmContext* c, const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                        uint32_t cap, uint32_t* produced, uint32_t* left)
{
    // CDMM takes the output as a pointer to a pointer, so a copy of dst is passed; any value CDMM
    // writes back into it is not used.
    uint8_t* out = dst;
    *produced = 0;
    *left = 0;
    int32_t r;
    if (c->action == BMM_ACTION_DEFLATE) {
        // A capacity below the bound returns TOO_SMALL without calling the codec. Example: zlib,
        // 1000 bytes into cap 1000 (bound 1023) sends BmmProcessBuffer to find more space.
        uint64_t bound = compressBound(c->codec, srcLen);
        if (bound && cap < bound)
            return BMM_RC_TOO_SMALL;
        r = CDMMCompressBuffer2Buffer(c->cdmm, src, srcLen, &out, cap, cdmmCodec(c->codec),
                                      produced);
    } else if (c->action == BMM_ACTION_INFLATE) {
        // Only decompression reports left, the input bytes it did not consume.
        r = CDMMDecompressBuffer2Buffer(c->cdmm, src, srcLen, &out, cap, cdmmCodec(c->codec),
                                        produced, left);
    } else {
        BMM_ERR(c, "Bad action : %d", c->action);
        return BMM_RC_BAD_PARAM;
    }
    return mapCodecAnswer(r);
}

// Runs one processing step per call: it compacts the read buffer if asked, runs a single codec
// call on the unprocessed input, then pushes finished blocks or commits to the plugged target. The
// return code tells the caller whether to call again, wait or stop.
extern "C" ZEL_EXPORT int32_t BmmProcessBuffer(BmmContext* c)
{
    BMM_CHECK_CTX(c);
    // WAIT is returned while a reset is needed or after a flush has completed; no processing
    // happens then.
    if (c->needsReset || bmmFlushCompleted(c))
        return BMM_RC_WAIT;
    /* The compaction flag is read before the cursors are compared: the
     * producer asks for a compaction after its last commit, so a digest
     * found caught up then stays so (the producer waits for the
     * compaction). Seen the other way round, bytes committed in between
     * could be moved while the IN digest reads them. */
    const bool compact = c->compactRead;
    BMM_INTERLEAVE(c, "input checks");
    // Nothing is processed until every byte written to the read buffer is usable.
    if (c->rdOffset != c->rdUsable)
        return BMM_RC_WAIT;
    // Compacts only when requested and when the read buffer has stopped being useful: action NONE,
    // inflate waiting for more bytes, or less than one read block left unprocessed.
    if (compact &&
        (c->action == BMM_ACTION_NONE || (c->action == BMM_ACTION_INFLATE && c->needBytes) ||
         c->rdUsable - c->rdProcessed < c->rdBlockSize)) {
        // Example: rdProcessed 3000, rdOffset 5000. The 2000 kept bytes move to the start, and the
        // offsets drop by 3000 to 2000.
        uint64_t keep = c->rdOffset - c->rdProcessed;
        if (keep && c->rdProcessed) {
            BMM_TRACE(c, "Move %ld B from %p to %p (Read)", (long)keep,
                      (void*)(c->rdStart + c->rdProcessed), (void*)c->rdStart);
            memmove(c->rdStart, c->rdStart + c->rdProcessed, keep);
        }
        /* The offset goes down first: an IN digest role that looks in
         * between then finds nothing to digest (it reads the usable
         * offset before the offset), never bytes that were digested
         * already or were moved away. */
        c->rdOffset -= c->rdProcessed;
        BMM_INTERLEAVE(c, "read cursors lowered");
        c->rdUsable -= c->rdProcessed;
        c->rdProcessed = 0;
        BMM_TRACE(c, "Read buffer resetted : byteProcessed = %ld ; offset = %ld ; usableOffset = %ld",
                  (long)c->rdProcessed, (long)c->rdOffset, (long)c->rdUsable);
        c->compactRead = 0;
    }
    // END requires that the processed end was recorded, the input end was declared and all input
    // was consumed. A pending flush or reset turns it into WAIT.
    if (c->noMoreDataProcessed && c->noMoreData && bmmAllInputConsumed(c))
        return (c->flush || c->needsReset) ? BMM_RC_WAIT : BMM_RC_END;

    if (c->action != BMM_ACTION_NONE && c->rdProcessed < c->rdUsable) {
        uint64_t avail = c->rdUsable - c->rdProcessed;
        uint64_t chunk;
        bool lastChance = false;
        if (c->action == BMM_ACTION_DEFLATE) {
            // Deflate waits for a full read block unless the end is declared. Example: rdBlockSize
            // 65536, avail 10000 waits; after EOF those 10000 bytes are compressed as one chunk.
            if (!c->noMoreData && avail < c->rdBlockSize)
                return BMM_RC_WAIT;
            chunk = avail < c->rdBlockSize ? avail : c->rdBlockSize;
        } else {
            chunk = avail;
            // Inflate gives the codec everything available. needBytes comes from an earlier
            // NEED_MORE answer and holds the step back until that many bytes have arrived.
            if (c->needBytes) {
                // After EOF no more bytes will come, so the need is set to what is available.
                // Unless flushing, another NEED_MORE then counts as a codec error.
                if (c->noMoreData && c->needBytes != avail) {
                    BMM_TRACE(c, "Uncompress with ZLIB & EOF -> overwrite NeedsMoreBytes)");
                    c->needBytes = avail;
                    if (!c->flush)
                        lastChance = true;
                }
                if (avail < c->needBytes)
                    return BMM_RC_WAIT;
            }
        }
        /* Codec sizes are 32-bit: a larger chunk goes in several calls. */
        if (chunk > kMaxCodecSize)
            chunk = kMaxCodecSize;
        uint8_t* dst;
        uint64_t cap;
        // When plugged, output is written straight into the target's read buffer; the target may
        // answer WAIT while it has no room.
        if (c->plug) {
            void* area = nullptr;
            uint64_t areaSize = 0;
            int32_t r = BmmGetReadBuffer(c->plug, 0, &area, &areaSize);
            if (r == BMM_RC_WAIT)
                return r;
            if (r) {
                BMM_ERR(c, "BmmGetReadBuffer error : ret = %d", r);
                return r;
            }
            dst = static_cast<uint8_t*>(area);
            cap = areaSize;
        } else {
            if (!c->wrStart) {
                BMM_ERR(c, "No memory buffer allocated");
                return BMM_RC_BAD_PARAM;
            }
            // When not plugged, output goes into the write window at its current offset.
            dst = c->wrStart + c->wrOffset;
            cap = c->wrRemaining;
        }
        if (cap > kMaxCodecSize)
            cap = kMaxCodecSize;
        if (c->codec >= 5) {
            BMM_ERR(c, "Invalid codec : %d", c->codec);
            return BMM_RC_BAD_PARAM;
        }
        const uint8_t* src = c->rdStart + c->rdProcessed;
        BMM_TRACE(c, "%s (%s) %ld B from buffer %p to buffer %p (%ld B)", actionName(c->action),
                  codecName(c->codec), (long)chunk, (const void*)src, (void*)dst, (long)cap);
        uint32_t produced = 0, left = 0;
        int32_t r = runCodec(c, src, (uint32_t)chunk, dst, (uint32_t)cap, &produced, &left);
        // A call that neither consumed nor produced anything is treated as NEED_MORE with a need
        // one byte past avail, so the step waits for new input.
        if (r == BMM_RC_OK && produced == 0 && left >= chunk) {
            /* Nothing consumed, nothing produced: the decoder waits for more. */
            r = BMM_RC_NEED_MORE;
            left = (uint32_t)(avail < kMaxCodecSize ? avail + 1 : kMaxCodecSize);
        }
        switch (r) {
        case BMM_RC_OK: {
            c->needBytes = 0;
            // left is clamped so that the consumed count chunk - left cannot underflow.
            if (left > chunk)
                left = (uint32_t)chunk;
            if (produced > cap) {
                BMM_ERR(c, "action to process on the read buffer failed");
                return BMM_RC_CODEC;
            }
            BMM_TRACE(c, "%ld =(%s-%s)=> %ld", (long)(chunk - left), actionName(c->action),
                      codecName(c->codec), (long)produced);
            if (!c->plug) {
                /* The output is counted before the input it came from is
                 * marked consumed: a role on another thread that sees every
                 * input byte consumed then sees this output too, and cannot
                 * take the block before it for the stream's last. */
                c->wrOffset += produced;
                c->wrRemaining -= produced;
                c->rdProcessed += chunk - left;
                return updateProcessedBMM(c);
            }
            // Plugged output is committed to the target; the end goes through endPlugged once the
            // end is declared and every read byte has been processed.
            c->rdProcessed += chunk - left;
            int32_t rc = BmmCommitData(c->plug, produced);
            if (rc) {
                BMM_ERR(c, "BmmCommitData error : ret = %d", rc);
                return rc;
            }
            if (c->noMoreData && c->rdProcessed == c->rdOffset)
                return endPlugged(c);
            return BMM_RC_OK;
        }
        case BMM_RC_TOO_SMALL: {
            // Not plugged: expand or move the write window. The caller retries on OK.
            if (!c->plug)
                return tryExpandOrMoveWriteBufferFreeMemBMM(c);
            // Asks the target for one byte more than it gave; only a hard error from that request
            // is passed back, otherwise the step waits.
            int32_t rc = BmmGetReadBuffer(c->plug, cap + 1, nullptr, nullptr);
            if (rc && rc != BMM_RC_WAIT) {
                BMM_ERR(c, "BmmGetReadBuffer error : ret = %d", rc);
                return rc;
            }
            return BMM_RC_WAIT;
        }
        case BMM_RC_NEED_MORE: {
            uint64_t need = left;
            BMM_TRACE(c, "Decompression need %ld B to proceed", (long)need);
            // A need larger than the whole read buffer can never be met.
            if (need > c->rdTotal) {
                BMM_ERR(c,
                        "Decompression need %ld B to proceed but the Buffer size if only %ld B "
                        "you should increase the Buffer Size",
                        (long)need, (long)c->rdTotal);
                return BMM_RC_TOO_SMALL;
            }
            if (lastChance) {
                BMM_ERR(c,
                        "Error on decompression, Still need more bytes after a readerEOF (need "
                        "%ld B, Total to Process %ld B)",
                        (long)need, (long)avail);
                return BMM_RC_CODEC;
            }
            // The need is kept above avail so the check at 438 holds the step until new bytes
            // arrive. Example: avail 100, codec need 50 stores 101.
            if (need <= avail)
                need = avail + 1;
            c->needBytes = need;
            return BMM_RC_WAIT;
        }
        case BMM_RC_CODEC:
            BMM_ERR(c, "action to process on the read buffer failed");
            return BMM_RC_CODEC;
        case BMM_RC_BAD_PARAM:
            return r;
        default:
            return BMM_RC_UNKNOWN;
        }
    }

    BMM_INTERLEAVE(c, "input all processed");
    // Reached when there is nothing to process. The stream's end is handled only once it is
    // declared and input has caught up: a plugged target gets its EOF, otherwise the final partial
    // block is pushed.
    if (!c->noMoreData || !bmmInCaughtUp(c))
        return BMM_RC_WAIT;
    if (c->plug)
        return endPlugged(c);
    return updateProcessedBMM(c);
}
