/*
 * The block-pipeline operators of the data formats: the archive-side
 * reader that pumps the pipeline and hands its output blocks over as
 * cells, and the restore-side writer that feeds the pipeline.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_pax.h"

// The unit tag that every MDM_LOG call in this file uses.
#define UNIT MDM_UNIT_PRIVATE

/* A pipeline output block queued for the archive-side operator. */
struct MdmBufCell {
    // Start of the block as the pipeline handed it over; this pointer is what gets returned
    // through freed.
    uint8_t* block;
    uint32_t length;
    // Read cursor within the block; unread counts the bytes left from it.
    uint8_t* next;
    uint32_t unread;
    // Set once unread reaches 0, either by copying or by skipping.
    uint32_t consumed;
    // Next cell, in either the queue or the spare list.
    MdmBufCell* link;
};

// Routes every pipeline call in this file through the Bmm functions; pointing mdm_bmm_ops at
// another table redirects all of them.
const MdmBmmOps mdm_bmm_ops_default = {BmmCallReadCallback, BmmProcessBuffer, BmmCallWriteCallback,
                                       BmmGetReadBuffer,    BmmCommitData,    BmmCommitEOF,
                                       BmmSetAction,        BmmResetBuffer};
const MdmBmmOps* mdm_bmm_ops = &mdm_bmm_ops_default;

// Each handle kind keeps its operator state in a different structure; other kinds give null, which
// callers treat as unsupported.
MdmOperatorState* mdm_operator_state(MdmInternalHandle* handle)
{
    switch (handle->kind) {
    case MDM_HANDLE_OBJECT: return &handle->op;
    case MDM_HANDLE_RAW: return &((MdmRawHandle*)(void*)handle)->op;
    case MDM_HANDLE_BUFFER: return &((MdmBufferHandle*)(void*)handle)->op;
    case MDM_HANDLE_PAX:
    case MDM_HANDLE_LTFS: return &((MdmWriterCore*)(void*)handle)->op;
    default: return nullptr;
    }
}

/* The first cell not yet consumed. */
static MdmBufCell* first_unread(MdmOperatorState* op)
{
    // Cells are read in queue order; consumed cells stay queued until the next write callback
    // returns their blocks.
    for (MdmBufCell* c = op->cellsFirst; c; c = c->link)
        if (!c->consumed)
            return c;
    return nullptr;
}

/* Moves every queued cell to the spare list. */
void mdm_cells_to_spare(MdmOperatorState* op)
{
    while (MdmBufCell* c = op->cellsFirst) {
        op->cellsFirst = c->link;
        c->link = op->cellsSpare;
        op->cellsSpare = c;
    }
    // The queue is empty now, so its tail is cleared too.
    op->cellsLast = nullptr;
}

/* The archive-side pump: read, process, hand one block over; again while
 * the hand-over answers that no block is ready. */
static MdmRetCode pump_read_side(MdmContext* ctx, MdmOperatorState* op, uint32_t wanted,
                                 int32_t readMode)
{
    for (;;) {
        // Once reading has reached END in read mode 0, it is not attempted again; only processing
        // and writing continue.
        if (!(op->lastRead == BMM_RC_END && readMode == 0)) {
            int32_t r;
            do
                r = mdm_bmm_ops->callReadCallback(op->bmm, wanted, readMode);
            while (r == BMM_RC_OK);
            op->lastRead = r;
            if (r != BMM_RC_END && r != BMM_RC_WAIT) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to read data, error = %d", (int)r);
                return MDM_RC_UNDEFINED_ERR;
            }
        }
        int32_t p;
        do
            p = mdm_bmm_ops->processBuffer(op->bmm);
        while (p == BMM_RC_OK);
        if (p != BMM_RC_END && p != BMM_RC_WAIT) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)p);
            return MDM_RC_UNDEFINED_ERR;
        }
        int32_t w = mdm_bmm_ops->callWriteCallback(op->bmm, nullptr);
        // Besides OK or END from the write step, an ended read in mode 0 also stops the loop, so
        // it cannot spin once there is no input; WAIT repeats the whole round.
        if (w == BMM_RC_OK || w == BMM_RC_END || (readMode == 0 && op->lastRead == BMM_RC_END))
            return MDM_RC_OK;
        if (w == BMM_RC_WAIT)
            continue;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d", (int)w);
        return MDM_RC_UNDEFINED_ERR;
    }
}

// Asks for the stream to be cancelled at the raw handle's current output offset and returns the
// send result, which its caller ignores.
static MdmRetCode send_cancel(MdmContext* ctx, MdmRawHandle* raw)
{
    MdmWriterEvent ev{};
    ev.type = MDM_WEVENT_CANCEL_STREAM;
    ev.offset = raw->outputOffset;
    ev.objectId = 0xffffffffu;
    MdmRetCode rc = MdmSendWriterEvent(ctx, (MdmInternalHandle*)(void*)raw, &ev);
    if (rc != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)rc);
    return rc;
}

// Fills *data with up to wanted bytes from the queued cells, pumping the pipeline whenever none is
// unread; *delivered counts the bytes copied.
MdmRetCode MdmOperatorReadData(uint32_t tag, void* record, void** data, uint32_t wanted,
                               uint32_t* delivered, uint32_t /*mode*/)
{
    *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return MDM_RC_ERR_PARAM;
    MdmContext* ctx = rec->ctx;
    MdmInternalHandle* h = rec->handle;
    int32_t readMode = 1;
    switch (h->kind) {
    case MDM_HANDLE_OBJECT:
        // Once an object handle's limit is used up, the call delivers nothing and succeeds.
        if (h->op.limitSet && h->op.limitLeft == 0)
            return MDM_RC_OK;
        break;
    case MDM_HANDLE_RAW: {
        MdmRawHandle* raw = (MdmRawHandle*)(void*)h;
        // Only a regular session with the standard-data tag is read, using the handle's read mode;
        // any other raw case marks the handle, cancels the stream and fails.
        if (raw->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR && tag == MDM_TAG_FAM_STANDARD_DATA) {
            readMode = (int32_t)raw->readMode;
            break;
        }
        if (raw->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Session type MDM_GLOBAL_SESSION_TYPE_REGULAR does not support tag %d", (int)tag);
        else if (raw->sessionType == MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Session type MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION is not supported (tag=%d)",
                    (int)tag);
        else
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Session type %d and tag %d are not supported",
                    (int)raw->sessionType, (int)tag);
        raw->error = 1;
        send_cancel(ctx, raw);
        return MDM_RC_UNDEFINED_ERR;
    }
    case MDM_HANDLE_BUFFER:
        break;
    default:
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "This Global Structure %d is not supported",
                (int)h->kind);
        return MDM_RC_UNDEFINED_ERR;
    }
    MdmOperatorState* op = mdm_operator_state(h);
    // The skip and the limit apply only to object handles.
    const bool zone = h->kind == MDM_HANDLE_OBJECT;
    uint8_t* out = (uint8_t*)*data;
    bool finished = false;
    while (wanted > 0 && !finished) {
        MdmBufCell* c = first_unread(op);
        if (!c) {
            MdmRetCode rc = pump_read_side(ctx, op, wanted, readMode);
            if (rc != MDM_RC_OK)
                return rc;
            // When a pump adds no cell, the call stops with what it has so far, which may be 0
            // bytes, as the end of the data.
            if (!first_unread(op))
                break; /* nothing more came out: the end of the data */
            continue;
        }
        // An unconsumed cell with no bytes could never make progress, so it is an error.
        if (c->unread == 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer");
            return MDM_RC_UNDEFINED_ERR;
        }
        // The skip discards bytes before any copy and can span cells. With skipLeft 100: a 60-byte
        // cell is consumed and 40 remain to skip; a following 50-byte cell advances by 40 and
        // keeps 10.
        if (zone && op->skipPending) {
            if (c->unread >= op->skipLeft) {
                c->next += op->skipLeft;
                c->unread -= (uint32_t)op->skipLeft;
                op->skipLeft = 0;
                op->skipPending = 0;
                if (c->unread == 0)
                    c->consumed = 1;
            } else {
                op->skipLeft -= c->unread;
                c->unread = 0;
                c->consumed = 1;
            }
            continue;
        }
        uint32_t n = wanted < c->unread ? wanted : c->unread;
        // With limitLeft 30 and n 50, n becomes 30, limitLeft becomes 0 and the read finishes; an
        // n equal to the limit also finishes it.
        if (zone && op->limitSet) {
            if (n >= op->limitLeft) {
                n = (uint32_t)op->limitLeft;
                finished = true;
            }
            op->limitLeft -= n;
        }
        memcpy(out + *delivered, c->next, n);
        c->next += n;
        c->unread -= n;
        if (c->unread == 0)
            c->consumed = 1;
        *delivered += n;
        wanted -= n;
    }
    // Once the limit is reached, any data still queued is dropped to the spare list and the
    // pipeline is reset, so nothing past the zone is delivered later.
    if (finished) {
        mdm_cells_to_spare(op);
        mdm_bmm_ops->resetBuffer(op->bmm, 1);
    }
    return MDM_RC_OK;
}

// The pipeline's write callback. It first hands back the blocks of consumed cells through freed,
// which must have room for each of them, then queues the new block. The whole size is reported as
// written.
int32_t MdmBufCellWriteCb(void* record, void* block, uint64_t size, uint64_t* written,
                          uint32_t /*flushEnd*/, uint32_t /*dataEnd*/, void** freed,
                          uint32_t* freedCount)
{
    *written = 0;
    *freedCount = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return MDM_RC_ERR_PARAM;
    MdmContext* ctx = rec->ctx;
    MdmOperatorState* op = mdm_operator_state(rec->handle);
    if (!op) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "This Global Structure %d is not supported",
                (int)rec->handle->kind);
        return MDM_RC_UNDEFINED_ERR;
    }
    /* Hand the consumed cells' blocks back, from the first consumed one on. */
    MdmBufCell** link = &op->cellsFirst;
    MdmBufCell* prev = nullptr;
    // Only the first unbroken run of consumed cells after any leading unconsumed ones is released.
    while (*link && !(*link)->consumed) {
        prev = *link;
        link = &(*link)->link;
    }
    uint32_t n = 0;
    while (*link && (*link)->consumed) {
        MdmBufCell* c = *link;
        freed[n++] = c->block;
        *link = c->link;
        c->link = op->cellsSpare;
        op->cellsSpare = c;
    }
    // If that run reached the end of the queue, the tail becomes the last cell kept, or null when
    // the queue is empty.
    if (!*link)
        op->cellsLast = prev;
    // A size of 0 only returns blocks and queues nothing.
    if (size != 0) {
        // A spare cell is reused before any new one is taken from pipeline memory.
        MdmBufCell* c = op->cellsSpare;
        if (c) {
            op->cellsSpare = c->link;
        } else {
            c = (MdmBufCell*)BmmMemAlloc(op->bmm, sizeof(MdmBufCell));
            if (!c) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory error: Unable to allocate %d bytes",
                        (int)sizeof(MdmBufCell));
                *freedCount = n;
                return MDM_RC_ERR_MEM;
            }
        }
        c->block = (uint8_t*)block;
        c->length = (uint32_t)size;
        c->next = (uint8_t*)block;
        c->unread = (uint32_t)size;
        c->consumed = 0;
        c->link = nullptr;
        // A queue with a head but no tail is inconsistent; the new cell goes back to the spare
        // list and the call fails.
        if (op->cellsFirst && !op->cellsLast) {
            c->link = op->cellsSpare;
            op->cellsSpare = c;
            *freedCount = n;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "The BufCalMgr.last is null");
            return MDM_RC_UNDEFINED_ERR;
        }
        if (op->cellsLast)
            op->cellsLast->link = c;
        else
            op->cellsFirst = c;
        op->cellsLast = c;
    }
    *freedCount = n;
    *written = size;
    return MDM_RC_OK;
}

// Returns every cell structure in the queue and the spare list to pipeline memory; the data blocks
// are not freed here. Handle kinds without operator state succeed with nothing to do.
MdmRetCode MdmFreeBufCells(MdmContext* ctx, MdmInternalHandle* handle, uint32_t afterFailure)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!handle) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NULL internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    MdmOperatorState* op = mdm_operator_state(handle);
    if (!op)
        return MDM_RC_OK;
    int queued = 0;
    for (MdmBufCell* c = op->cellsFirst; c; c = c->link)
        queued++;
    // Leftover queued cells are expected after a failure, so the warning appears only otherwise.
    if (queued && !afterFailure)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "%d cell(s) remain(s) in BufCell list (field first)",
                queued);
    for (MdmBufCell** list : {&op->cellsFirst, &op->cellsSpare}) {
        while (MdmBufCell* c = *list) {
            *list = c->link;
            BmmMemFree(op->bmm, c);
        }
    }
    op->cellsLast = nullptr;
    return MDM_RC_OK;
}

/* The restore-side failure: remembered in the handle, answered 21 once. */
static MdmRetCode write_failed(MdmOperatorState* op)
{
    // Latches the failure so that later writes are swallowed, and keeps the first error already
    // recorded.
    op->writeFailed = 1;
    if (op->writeError == 0)
        op->writeError = MDM_RC_UNDEFINED_ERR;
    return MDM_RC_ERR_WRITE;
}

/* Rounds of the end of data in which the pipeline answers "not yet". */
#define MDM_MAX_EOF_ROUNDS 1000u

/* Drains the pipeline after input: processing and writing until each
 * answers non-zero, repeated while a new processing step succeeds. Answers
 * the last processing answer. */
static int32_t pump_write_side(MdmContext* ctx, MdmOperatorState* op)
{
    int32_t p;
    for (;;) {
        // Processing repeats while it answers OK; a failure is returned at once.
        do
            p = mdm_bmm_ops->processBuffer(op->bmm);
        while (p == BMM_RC_OK);
        if (p != BMM_RC_END && p != BMM_RC_WAIT) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)p);
            return p;
        }
        int32_t w;
        do
            w = mdm_bmm_ops->callWriteCallback(op->bmm, nullptr);
        while (w == BMM_RC_OK);
        // Write failures are only logged and do not stop the drain.
        if (w != BMM_RC_END && w != BMM_RC_WAIT)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d",
                    (int)w);
        // One more processing step decides: OK starts another round, and any other answer ends the
        // drain and is returned.
        p = mdm_bmm_ops->processBuffer(op->bmm);
        if (p != BMM_RC_OK)
            break;
    }
    if (p != BMM_RC_END && p != BMM_RC_WAIT)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)p);
    return p;
}

/* Hands a kind-3 handle the multiplexer's internal buffer that holds the
 * data and gives the multiplexer a new one; *data then designates it. */
static MdmRetCode hand_over_buffer(MdmContext* ctx, MdmBufferHandle* bh, const uint8_t* at,
                                   void** data)
{
    void* current = nullptr;
    uint32_t size = 0;
    MdmRetCode rc = MdmGetCurrentBuffer(ctx, &current, &size);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    if (current != at) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "The current buffer %p is not equal to the buffer to write %p",
                current, (const void*)at);
        return MDM_RC_ERR_MEM;
    }
    bh->buffer = (uint8_t*)current;
    bh->capacity = size;
    bh->offset = 0;
    if (bh->newBufCb) {
        uint32_t configured = 0;
        rc = MdmGetBufferSize(ctx, &configured);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetBufferSize failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        void* fresh = nullptr;
        uint32_t freshSize = 0;
        rc = bh->newBufCb(bh->newBufUserData, &fresh, &freshSize, configured);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NewBufMgtCb failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        rc = MdmSetCurrentBuffer(ctx, fresh, freshSize);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetCurrentBuffer failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
    } else {
        rc = MdmResetBuffer(ctx);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmResetBuffer failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
    }
    rc = MdmGetCurrentBuffer(ctx, data, &size);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    return MDM_RC_OK;
}

// The first call chooses the operator from the tag's format and the target format; later calls
// must use the same tag. A size of 0 means end of data.
MdmRetCode MdmOperatorWriteData(uint32_t tag, void* record, void** data, uint32_t size,
                                uint32_t* taken, uint32_t /*mode*/)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return MDM_RC_ERR_PARAM;
    MdmContext* ctx = rec->ctx;
    MdmInternalHandle* h = rec->handle;
    MdmOperatorState* op = mdm_operator_state(h);
    if (!op) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "This Global Structure %d is not supported", (int)h->kind);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!op->operatorSet) {
        uint32_t src = mdm_tag_format(tag);
        if (src == MDM_TAG_NONE) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid source data format = %d", (int)tag);
            // An unknown tag fails and also latches the write failure.
            return write_failed(op);
        }
        MdmFormatPair pair;
        MdmRetCode rc = MdmFormatOperator(src, op->targetFormat, &pair);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to perform the requested operation (src format=%d, dst format=%d), "
                    "error=%d",
                    (int)src, (int)op->targetFormat, (int)rc);
            return rc;
        }
        int32_t r = mdm_bmm_ops->setAction(op->bmm, (int32_t)pair.action, (int32_t)pair.codec);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                    (int)pair.action, (int)pair.codec, (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        op->operatorSet = 1;
        op->operatorTag = tag;
    } else if (tag != op->operatorTag) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "The operator is setted for the tag has need changed (%d/%d)", (int)op->operatorTag,
                (int)tag);
        return MDM_RC_UNDEFINED_ERR;
    }
    // After a failure, input is accepted and dropped, so the caller keeps going without more
    // errors.
    if (op->writeFailed) {
        *taken = size;
        return MDM_RC_OK;
    }
    MdmRetCode result = MDM_RC_OK;
    // The end of data is committed again while the pipeline answers WAIT, up to MDM_MAX_EOF_ROUNDS
    // retries, draining after each attempt; a WAIT beyond that count is a failure.
    if (size == 0) {
        uint32_t rounds = 0;
        int32_t last;
        for (;;) {
            int32_t r = mdm_bmm_ops->commitEOF(op->bmm);
            bool done = true;
            if (r == BMM_RC_WAIT && ++rounds <= MDM_MAX_EOF_ROUNDS) {
                done = false;
            } else if (r != BMM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCommitEOF failed with error %d", (int)r);
                result = write_failed(op);
            }
            last = pump_write_side(ctx, op);
            if (done)
                break;
        }
        // Whatever happened with the commit, the last drain must end with END, or the write fails.
        if (last != BMM_RC_END)
            result = write_failed(op);
        return result;
    }
    const uint8_t* p = (const uint8_t*)*data;
    uint32_t remaining = size;
    // The request asks for all remaining bytes; after TOO_SMALL it asks for 0, taking whatever
    // room exists, and it returns to the remainder after a success.
    uint64_t ask = remaining;
    while (remaining > 0) {
        void* room = nullptr;
        uint64_t roomSize = 0;
        int32_t r = mdm_bmm_ops->getReadBuffer(op->bmm, ask, &room, &roomSize);
        if (r == BMM_RC_OK) {
            ask = remaining;
            uint32_t n = roomSize < remaining ? (uint32_t)roomSize : remaining;
            memcpy(room, p, n);
            bool replaced = false;
            // For a buffer handle with no buffer yet, when the whole remainder fits, the handle
            // takes over the caller's buffer and *data gets the replacement. p is not advanced
            // then, since nothing remains.
            if (h->kind == MDM_HANDLE_BUFFER && !((MdmBufferHandle*)(void*)h)->buffer &&
                n == remaining) {
                void* fresh = nullptr;
                MdmRetCode rc = hand_over_buffer(ctx, (MdmBufferHandle*)(void*)h, p, &fresh);
                if (rc != MDM_RC_OK)
                    return rc;
                *data = fresh;
                replaced = true;
            }
            r = mdm_bmm_ops->commitData(op->bmm, n);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCommitData failed with error %d", (int)r);
                return write_failed(op);
            }
            remaining -= n;
            *taken += n;
            if (!replaced)
                p += n;
            // The pipeline is drained after each commit; END and WAIT are both acceptable answers.
            int32_t last = pump_write_side(ctx, op);
            if (last != BMM_RC_END && last != BMM_RC_WAIT)
                result = write_failed(op);
            if (result != MDM_RC_OK)
                return result;
            continue;
        }
        // WAIT means the pipeline has no room; processing and one write are run to free some, and
        // the request is retried while the write answers OK or WAIT.
        if (r == BMM_RC_WAIT) {
            int32_t q;
            do
                q = mdm_bmm_ops->processBuffer(op->bmm);
            while (q == BMM_RC_OK);
            if (q != BMM_RC_END && q != BMM_RC_WAIT) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)q);
            } else {
                int32_t w = mdm_bmm_ops->callWriteCallback(op->bmm, nullptr);
                if (w == BMM_RC_OK || w == BMM_RC_WAIT)
                    continue;
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d",
                        (int)w);
            }
        } else if (r == BMM_RC_TOO_SMALL && ask > 0) {
            ask = 0;
            continue;
        }
        // Any other answer, and the failed WAIT paths above, end here as a latched write failure.
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmGetReadBuffer failed with error %d", (int)r);
        return write_failed(op);
    }
    return result;
}
