/*
 * Internal handles and the callback record, pointers carried in events, and
 * the dispatch of the writers' progress events.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "mdm_internal.h"
#include "mdm_pax.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"
#include "zel/win/win.h"
#include "zel/zel_byteorder.h"

/* After the layer's header: APR defines TRUE and FALSE as macros. */
#include <apr_time.h>

#define UNIT MDM_UNIT_PRIVATE

// Stores the pointer's bytes at event field a when second is 0, or at field c otherwise. memcpy
// avoids any alignment or aliasing assumption about the 32-bit event values. The assertion
// guarantees that a pointer needs no more room than two such values.
void mdm_event_set_ptr(MdmEvent* event, int second, const void* ptr)
{
    static_assert(sizeof(void*) <= 2 * sizeof(uint32_t), "a pointer fills two event values");
    memcpy((uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)), &ptr,
           sizeof ptr);
}

// Reads a pointer back from the same place mdm_event_set_ptr wrote it. The reader must pass the
// same second flag that the writer used, or it reads unrelated event bytes.
void* mdm_event_get_ptr(const MdmEvent* event, int second)
{
    void* ptr;
    memcpy(&ptr,
           (const uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)),
           sizeof ptr);
    return ptr;
}

// Every internal handle begins with a 32-bit kind word, and this compares that word with the
// expected kind. The word is read with memcpy, so the handle needs no particular alignment. A null
// handle and a kind mismatch both give MDM_RC_ERR_HANDLE after logging. Otherwise the result is
// MDM_RC_OK.
MdmRetCode mdm_check_handle(MdmContext* ctx, const void* handle, uint32_t kind)
{
    if (!handle) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    uint32_t found;
    memcpy(&found, handle, sizeof found);
    if (found != kind) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)", (int)found,
                (int)kind);
        return MDM_RC_ERR_HANDLE;
    }
    return MDM_RC_OK;
}

/* Names of the writer events in the default log; types without a name
 * log an empty one. */
static const char* writer_event_name(uint32_t type)
{
    // Indexed directly by the event type, so the order of the entries must follow the type values.
    // For example, type 3 gives "START DATA", and any type of 14 or more gives the empty name.
    static const char* const names[] = {
        "",          "START STREAM", "START OBJECT", "START DATA",          "RESTART STREAM",
        "RESTART DATA", "END DATA", "END OBJECT",   "END STREAM",          "CANCEL STREAM",
        "INTERMEDIATE COMMIT",      "WRITE HEADER", "WRITE ALT STREAMS",   "COMMIT OFFSET"};
    return type < sizeof names / sizeof names[0] ? names[type] : "";
}

// Default handler used when a writer has no event callback. After the parameter checks it only
// logs the event's name, offset and object id, and it always answers MDM_RC_OK.
MdmRetCode MdmLogWriterEvent(MdmContext* ctx, MdmWriterEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Receiving event %s\t: offset = %llu, objId=%d",
            writer_event_name(event->type), (unsigned long long)event->offset,
            (int)event->objectId);
    return MDM_RC_OK;
}

// Routes a writer progress event for PAX, RAW and LTFS handles. The callback registered in the
// handle's writer head gets the event when one is set; otherwise the event goes to
// MdmLogWriterEvent. Any other handle kind is refused with MDM_RC_UNDEFINED_ERR.
MdmRetCode MdmSendWriterEvent(MdmContext* ctx, MdmInternalHandle* handle, MdmWriterEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!handle || !event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The cast assumes that each writer handle kind listed below starts with the MdmWriterHead
    // layout, including its kind, callback and user data.
    MdmWriterHead* head = (MdmWriterHead*)(void*)handle;
    switch (head->kind) {
    case MDM_HANDLE_PAX:
    case MDM_HANDLE_RAW:
    case MDM_HANDLE_LTFS:
        if (head->eventCb)
            return head->eventCb(head->eventUserData, event, event, handle);
        return MdmLogWriterEvent(ctx, event);
    default:
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Type %d is not supported", (int)head->kind);
        return MDM_RC_UNDEFINED_ERR;
    }
}

/* ---- Data formats ------------------------------------------------------------ */

#define NO_CONVERSION {0xffffffffu, 0xffffffffu}

/* Source format (row) by target format (column): {BmmAction, BmmCodec}. */
static const MdmFormatPair kFormatTable[MDM_DATA_FORMAT_COUNT * MDM_DATA_FORMAT_COUNT] = {
    {0, 0}, {2, 2},        {2, 1},        NO_CONVERSION, {0, 0},        NO_CONVERSION,
    {1, 2}, {0, 0},        NO_CONVERSION, NO_CONVERSION, {1, 2},        NO_CONVERSION,
    {1, 1}, NO_CONVERSION, {0, 0},        NO_CONVERSION, {1, 1},        NO_CONVERSION,
    {1, 3}, NO_CONVERSION, NO_CONVERSION, {0, 0},        NO_CONVERSION, NO_CONVERSION,
    {1, 4}, NO_CONVERSION, NO_CONVERSION, NO_CONVERSION, {0, 0},        NO_CONVERSION,
    {0, 0}, {2, 2},        {2, 1},        NO_CONVERSION, NO_CONVERSION, {0, 0},
};

// Looks up the conversion pair in the row-major table at src * MDM_DATA_FORMAT_COUNT + dst. For
// example, src 1 and dst 0 give index 6, which is {1, 2}. Cells marked NO_CONVERSION carry the
// all-ones action and are refused with MDM_RC_ERR_NOT_SUPP. Out-of-range formats and a null pair
// are refused the same way, and *pair is written only on success.
MdmRetCode MdmFormatOperator(uint32_t src, uint32_t dst, MdmFormatPair* pair)
{
    if (src >= MDM_DATA_FORMAT_COUNT || dst >= MDM_DATA_FORMAT_COUNT || !pair)
        return MDM_RC_ERR_NOT_SUPP;
    const MdmFormatPair& p = kFormatTable[src * MDM_DATA_FORMAT_COUNT + dst];
    if (p.action == 0xffffffffu)
        return MDM_RC_ERR_NOT_SUPP;
    *pair = p;
    return MDM_RC_OK;
}

/* Tags of the data formats, in format order. */
static const uint32_t kFormatTags[MDM_DATA_FORMAT_COUNT] = {
    MDM_TAG_FAM_STANDARD_DATA, MDM_TAG_MINILZO_DATA, MDM_TAG_ZLIB_DATA,
    MDM_TAG_SIDF_DATA,         MDM_TAG_QUOR_DATA,    MDM_TAG_RAW_DATA};

// Maps a format index to its tag through kFormatTags. An index of MDM_DATA_FORMAT_COUNT or more
// gives MDM_TAG_NONE.
uint32_t mdm_format_tag(uint32_t format)
{
    return format < MDM_DATA_FORMAT_COUNT ? kFormatTags[format] : MDM_TAG_NONE;
}

// Inverse of mdm_format_tag, found by a linear search over the tag table. An unknown tag answers
// MDM_TAG_NONE, and MdmOperatorWriteData checks for exactly that value before using the result as
// a format index.
uint32_t mdm_tag_format(uint32_t tag)
{
    for (uint32_t f = 0; f < MDM_DATA_FORMAT_COUNT; f++)
        if (kFormatTags[f] == tag)
            return f;
    return MDM_TAG_NONE;
}

/* ---- Operators and data cells -------------------------------------------------- */

/* A pipeline output block queued for the archive-side operator. */
struct MdmBufCell {
    // Start of the block exactly as the write callback received it. This is the pointer handed
    // back through the freed array once the cell is consumed.
    uint8_t* block;
    // Size of the whole block in bytes, as received.
    uint32_t length;
    // Read cursor inside block: the next byte that MdmOperatorReadData will copy or skip.
    uint8_t* next;
    // Bytes left from next to the end of the block. The reader sets consumed when this reaches
    // zero.
    uint32_t unread;
    // Nonzero once every byte has been read or skipped. MdmBufCellWriteCb then hands the block
    // back and moves the cell to the spare list.
    uint32_t consumed;
    // Next cell, either in the queue that runs from cellsFirst to cellsLast or in the spare list.
    MdmBufCell* link;
};

// Default binding of the pipeline entry points. Every pipeline call in this file goes through
// mdm_bmm_ops, so pointing it at another table changes all of them at once.
const MdmBmmOps mdm_bmm_ops_default = {BmmCallReadCallback, BmmProcessBuffer, BmmCallWriteCallback,
                                       BmmGetReadBuffer,    BmmCommitData,    BmmCommitEOF,
                                       BmmSetAction,        BmmResetBuffer};
const MdmBmmOps* mdm_bmm_ops = &mdm_bmm_ops_default;

// Finds the operator state embedded in each handle kind. PAX and LTFS handles share the
// MdmWriterCore layout. Any other kind answers null, so callers that may see other kinds must
// check for it.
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
    // Cells are queued and read in order, and consumed cells stay in the queue until the write
    // callback hands them back. The scan therefore skips past them.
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
    op->cellsLast = nullptr;
}

/* The archive-side pump: read, process, hand one block over; again while
 * the hand-over answers that no block is ready. */
static MdmRetCode pump_read_side(MdmContext* ctx, MdmOperatorState* op, uint32_t wanted,
                                 int32_t readMode)
{
    for (;;) {
        // Once a read in mode 0 has already answered END, there is no input left, so only
        // processing and hand-over remain.
        if (!(op->lastRead == BMM_RC_END && readMode == 0)) {
            int32_t r;
            // Keeps reading while the read callback answers BMM_RC_OK, so each pass reads as much
            // as is available.
            do
                r = mdm_bmm_ops->callReadCallback(op->bmm, wanted, readMode);
            while (r == BMM_RC_OK);
            // Remembered across calls. It decides whether the next pass reads at all, and whether
            // END input counts as success below.
            op->lastRead = r;
            if (r != BMM_RC_END && r != BMM_RC_WAIT) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to read data, error = %d", (int)r);
                return MDM_RC_UNDEFINED_ERR;
            }
        }
        int32_t p;
        // Drains processing until it stops answering OK. END and WAIT are normal stopping points;
        // any other answer is an error.
        do
            p = mdm_bmm_ops->processBuffer(op->bmm);
        while (p == BMM_RC_OK);
        if (p != BMM_RC_END && p != BMM_RC_WAIT) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)p);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Asks the write side for one block. The resulting cells are what MdmOperatorReadData
        // checks for after this pump returns.
        int32_t w = mdm_bmm_ops->callWriteCallback(op->bmm, nullptr);
        // Stops on a block handed over, on the end of output, or when the input is exhausted in
        // mode 0. WAIT means nothing is ready yet, so the loop reads and processes again.
        if (w == BMM_RC_OK || w == BMM_RC_END || (readMode == 0 && op->lastRead == BMM_RC_END))
            return MDM_RC_OK;
        if (w == BMM_RC_WAIT)
            continue;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d", (int)w);
        return MDM_RC_UNDEFINED_ERR;
    }
}

// Sends a CANCEL_STREAM event at the raw handle's current output offset, with the all-ones object
// id. A send failure is logged and returned, but MdmOperatorReadData returns its own error either
// way.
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

// Fills *data with up to wanted bytes, taken from the queued output cells. When no unread cell is
// left, the archive-side pipeline is pumped. Object handles also apply a pending skip and then a
// byte limit. Raw handles are served only in regular sessions for the standard-data tag, and
// buffer handles are copied plainly. A short *delivered with MDM_RC_OK means the data ended.
MdmRetCode MdmOperatorReadData(uint32_t tag, void* record, void** data, uint32_t wanted,
                               uint32_t* delivered, uint32_t /*mode*/)
{
    *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return MDM_RC_ERR_PARAM;
    MdmContext* ctx = rec->ctx;
    MdmInternalHandle* h = rec->handle;
    // Read mode 1 applies to object and buffer handles; a raw handle supplies its own mode.
    int32_t readMode = 1;
    switch (h->kind) {
    case MDM_HANDLE_OBJECT:
        // A limit that is already used up ends the zone, so the call succeeds with zero bytes
        // delivered.
        if (h->op.limitSet && h->op.limitLeft == 0)
            return MDM_RC_OK;
        break;
    case MDM_HANDLE_RAW: {
        MdmRawHandle* raw = (MdmRawHandle*)(void*)h;
        // This is the only raw combination served. Every other raw case logs a reason, flags the
        // handle and cancels the stream.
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
        // The handle is marked as failed before the cancel event goes out. The event is sent even
        // when the call then fails.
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
    // Never null here, because the switch above only lets object, raw and buffer handles through.
    MdmOperatorState* op = mdm_operator_state(h);
    // Skip and limit apply only to object handles, whose operator state holds the zone being read.
    const bool zone = h->kind == MDM_HANDLE_OBJECT;
    uint8_t* out = (uint8_t*)*data;
    bool finished = false;
    while (wanted > 0 && !finished) {
        MdmBufCell* c = first_unread(op);
        if (!c) {
            // Pumps once and then looks again. If the pump produced no cell, the data has ended
            // and the bytes gathered so far are returned.
            MdmRetCode rc = pump_read_side(ctx, op, wanted, readMode);
            if (rc != MDM_RC_OK)
                return rc;
            if (!first_unread(op))
                break; /* nothing more came out: the end of the data */
            continue;
        }
        // A cell that is not consumed must still hold bytes. Zero here means the queue's
        // bookkeeping is broken.
        if (c->unread == 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer");
            return MDM_RC_UNDEFINED_ERR;
        }
        // The skip is applied before any copying and takes no output room. For example, with
        // skipLeft 100 and cells of 60 and 80 unread bytes, the first cell is consumed and
        // skipLeft falls to 40. The second cell then advances 40 bytes, keeps 40 unread, and the
        // skip ends.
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
            // Looks again at the cell list, because the skip may have ended within this cell or
            // used it up.
            continue;
        }
        // Copies no more than the caller still wants or the cell still holds.
        uint32_t n = wanted < c->unread ? wanted : c->unread;
        // The limit clips the copy and ends the call when it is reached. For example, with
        // limitLeft 10, wanted 64 and a cell of 30 unread bytes, 10 bytes are copied, limitLeft
        // becomes 0 and finished is set. An exact fit counts as reaching the limit.
        if (zone && op->limitSet) {
            if (n >= op->limitLeft) {
                n = (uint32_t)op->limitLeft;
                finished = true;
            }
            op->limitLeft -= n;
        }
        // Appends at the caller's buffer position already filled in this call.
        memcpy(out + *delivered, c->next, n);
        c->next += n;
        c->unread -= n;
        if (c->unread == 0)
            c->consumed = 1;
        *delivered += n;
        wanted -= n;
    }
    // When the zone ends early, whatever the pipeline still holds is dropped. Cells go to the
    // spare list and the pipeline buffer is reset, so a later read starts clean.
    if (finished) {
        mdm_cells_to_spare(op);
        mdm_bmm_ops->resetBuffer(op->bmm, 1);
    }
    return MDM_RC_OK;
}

// Write callback of the archive-side pipeline, and the only place cells enter the queue. It first
// reports the blocks of the consumed cells at the head through freed and *freedCount. It then
// queues the new block as a cell without copying it, so the block must stay valid until a later
// call reports it freed. When it succeeds, *written is always the whole size.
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
    while (*link && !(*link)->consumed) {
        prev = *link;
        link = &(*link)->link;
    }
    uint32_t n = 0;
    // Unlinks the run of consumed cells onto the spare list and lists their blocks. The caller's
    // freed array needs one slot per consumed cell.
    while (*link && (*link)->consumed) {
        MdmBufCell* c = *link;
        freed[n++] = c->block;
        *link = c->link;
        c->link = op->cellsSpare;
        op->cellsSpare = c;
    }
    // If the removal reached the end of the queue, the tail is now prev, which is null when the
    // whole queue went. A run removed from the middle leaves the tail unchanged.
    if (!*link)
        op->cellsLast = prev;
    // Size zero only recycles cells; no cell is queued.
    if (size != 0) {
        // Spare cells are reused before new ones are allocated from the pipeline's memory.
        // MdmFreeBufCells releases both kinds with BmmMemFree.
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
        // A non-empty queue with no tail cannot be appended to. The fresh cell goes back to the
        // spare list and the call fails, still reporting the freed blocks.
        if (op->cellsFirst && !op->cellsLast) {
            c->link = op->cellsSpare;
            op->cellsSpare = c;
            *freedCount = n;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "The BufCalMgr.last is null");
            return MDM_RC_UNDEFINED_ERR;
        }
        // Appends at the tail, or starts the queue when it is empty.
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

// Releases every cell record of a handle, both queued and spare, with BmmMemFree on the handle's
// pipeline. It must therefore run while op->bmm is still usable. The blocks the cells point at are
// not touched. Handles without operator state succeed with nothing to do.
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
    // Cells left in the queue after a normal end mean output was not fully read. The count is
    // logged as a warning unless the caller says a failure came first.
    int queued = 0;
    for (MdmBufCell* c = op->cellsFirst; c; c = c->link)
        queued++;
    if (queued && !afterFailure)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "%d cell(s) remain(s) in BufCell list (field first)",
                queued);
    // Empties both lists, so cellsFirst and cellsSpare end null and cellsLast is reset to match.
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
    // The flag makes later MdmOperatorWriteData calls accept and drop their data. writeError keeps
    // the first error recorded, so a later failure does not overwrite it.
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
    // The loop processes until processing stops answering OK, and then writes until writing stops
    // answering OK. One more processing step follows, and the loop repeats only while that step
    // answers OK, because writing freed room for more work. For example: process WAIT, write END,
    // process END leaves the loop with END.
    int32_t p;
    for (;;) {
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
        // A write-side failure is only logged. The answer returned, which callers judge, comes
        // from processing.
        if (w != BMM_RC_END && w != BMM_RC_WAIT)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d",
                    (int)w);
        p = mdm_bmm_ops->processBuffer(op->bmm);
        if (p != BMM_RC_OK)
            break;
    }
    // Checks the processing answer that ended the loop. END or WAIT are the normal results callers
    // accept.
    if (p != BMM_RC_END && p != BMM_RC_WAIT)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmProcessBuffer failed with error %d", (int)p);
    return p;
}

/* Hands a kind-3 handle the multiplexer's internal buffer that holds the
 * data and gives the multiplexer a new one; *data then designates it. */
static MdmRetCode hand_over_buffer(MdmContext* ctx, MdmBufferHandle* bh, const uint8_t* at,
                                   void** data)
{
    // Gives the multiplexer buffer holding the data to a buffer handle that has none. at must be
    // exactly the multiplexer's current buffer, or the call fails. The handle takes that buffer
    // with offset 0, and the multiplexer gets a fresh one from newBufCb, sized by the configured
    // buffer size. Without the callback, the multiplexer's buffer is reset instead. *data then
    // points at the multiplexer's new current buffer, and every failure is answered as
    // MDM_RC_ERR_MEM.
    void* current = nullptr;
    uint32_t size = 0;
    MdmRetCode rc = MdmGetCurrentBuffer(ctx, &current, &size);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    // Compares by identity. The handover only works when the caller wrote straight from the
    // multiplexer's own buffer.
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
    // Reports the buffer the multiplexer uses from now on, so the caller's data pointer follows
    // the swap.
    rc = MdmGetCurrentBuffer(ctx, data, &size);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    return MDM_RC_OK;
}

// Restore-side feed: tagged data goes into the pipeline, which converts it to the handle's target
// format. The first call picks the operator from the tag's format and targetFormat, and later
// calls must carry the same tag. Size 0 marks the end of the data and commits EOF. After a write
// failure, data is reported as taken and dropped, so the stream can run on to its end.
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
    // The operator is chosen once per handle, from the first tag seen.
    if (!op->operatorSet) {
        uint32_t src = mdm_tag_format(tag);
        if (src == MDM_TAG_NONE) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid source data format = %d", (int)tag);
            // An unknown tag fails through write_failed, so later data for this handle is
            // swallowed rather than refused again.
            return write_failed(op);
        }
        MdmFormatPair pair;
        MdmRetCode rc = MdmFormatOperator(src, op->targetFormat, &pair);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to perform the requested operation (src format=%d, dst format=%d), "
                    "error=%d",
                    (int)src, (int)op->targetFormat, (int)rc);
            // An unsupported conversion is returned as it is and does not mark the write as
            // failed.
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
        // Remembered so that a later call with another tag is refused.
        op->operatorTag = tag;
    } else if (tag != op->operatorTag) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "The operator is setted for the tag has need changed (%d/%d)", (int)op->operatorTag,
                (int)tag);
        return MDM_RC_UNDEFINED_ERR;
    }
    // Once a failure is recorded, every byte is reported as taken without touching the pipeline.
    if (op->writeFailed) {
        *taken = size;
        return MDM_RC_OK;
    }
    MdmRetCode result = MDM_RC_OK;
    if (size == 0) {
        uint32_t rounds = 0;
        int32_t last;
        for (;;) {
            int32_t r = mdm_bmm_ops->commitEOF(op->bmm);
            bool done = true;
            // WAIT is retried while rounds stays at or under the maximum. Each round drains the
            // pipeline before committing again. Any other non-OK answer, including WAIT past the
            // bound, fails the write.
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
        // The end is complete only when the last drain answered END. Anything else, including a
        // lasting WAIT, marks the write as failed.
        if (last != BMM_RC_END)
            result = write_failed(op);
        return result;
    }
    const uint8_t* p = (const uint8_t*)*data;
    uint32_t remaining = size;
    // Room is first asked for the whole remainder. After a TOO_SMALL answer the ask drops to 0,
    // taking whatever room exists, and it is restored after each successful copy.
    uint64_t ask = remaining;
    while (remaining > 0) {
        void* room = nullptr;
        uint64_t roomSize = 0;
        int32_t r = mdm_bmm_ops->getReadBuffer(op->bmm, ask, &room, &roomSize);
        if (r == BMM_RC_OK) {
            ask = remaining;
            // Copies at most the room offered. For example, 10000 bytes left with 4096 of room
            // copies 4096 and loops for the rest.
            uint32_t n = roomSize < remaining ? (uint32_t)roomSize : remaining;
            memcpy(room, p, n);
            bool replaced = false;
            // A buffer handle without a buffer of its own takes over the source buffer when the
            // last chunk has been copied. The bytes are already in the pipeline by then, so the
            // caller's *data is switched to the multiplexer's new buffer.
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
            // When the buffer was handed over, n equals remaining, so remaining is now zero and
            // the loop ends without using p again.
            if (!replaced)
                p += n;
            // Drains after every commit. END or WAIT is normal; anything else marks the write as
            // failed and returns.
            int32_t last = pump_write_side(ctx, op);
            if (last != BMM_RC_END && last != BMM_RC_WAIT)
                result = write_failed(op);
            if (result != MDM_RC_OK)
                return result;
            continue;
        }
        // No room yet: process and write to free some, then ask again. A processing failure, or a
        // write answer other than OK or WAIT, falls through to the common failure below.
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
        // Shared exit for every getReadBuffer answer that could not be handled. It marks the write
        // as failed.
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmGetReadBuffer failed with error %d", (int)r);
        return write_failed(op);
    }
    return result;
}

/* ---- Waits ------------------------------------------------------------------- */

static void apr_sleeper(uint64_t microseconds)
{
    // apr_sleep takes its interval in microseconds.
    apr_sleep((apr_interval_time_t)microseconds);
}

// Every wait of this unit goes through this pointer, so replacing it changes how mdm_open_for_read
// waits between readiness polls.
void (*mdm_sleeper)(uint64_t microseconds) = apr_sleeper;

/* ---- Storage code mapping -------------------------------------------------------- */

MdmRetCode mdm_map_storage_code(uint32_t code)
{
    // These storage codes pass through unchanged, and the no-path code of the file layer is
    // translated. Every other code becomes MDM_RC_UNDEFINED_ERR.
    if (code <= 17 || code == 19)
        return code;
    if (code == ZEL_FAM_RC_ERR_NO_PATH)
        return MDM_RC_ERR_NO_PATH;
    return MDM_RC_UNDEFINED_ERR;
}

/* ---- The built-in storage over the file access layer ---------------------------- */

static MdmStorageInfo* builtin_info(void* storage)
{
    // The storage handle that builtin_init gives out is the MdmStorageInfo itself.
    return (MdmStorageInfo*)storage;
}

// Prepares the built-in storage. The file-layer fields are reset first, so builtin_close never
// meets stale pointers. FAM_EXIST storage needs a notify callback and gets a buffer for translated
// paths. The unit's shared FAM context is then attached, and *storage is set only on success. A
// failure to get the context frees the path buffer again.
static uint32_t builtin_init(MdmStorageInfo* info, ZelLogCb, void*, MdmNotifyCb notifyCb, void*,
                             uint32_t, void** storage)
{
    *storage = nullptr;
    MdmContext* ctx = info->ctx;
    info->u.fam.translatedPath = nullptr;
    info->u.fam.reportCache = nullptr;
    info->u.fam.altBuffer = nullptr;
    info->u.fam.altFromXattr = 0;
    if (info->storageType == MDM_STORAGE_TYPE_FAM_EXIST) {
        if (!notifyCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Storage Type Fam Exist need notifyCb setted");
            return MDM_RC_ERR_PARAM;
        }
        info->u.fam.translatedPath = (char*)MdmMemAlloc(ctx, MDM_TRANSLATED_PATH_SIZE);
        if (!info->u.fam.translatedPath) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate %d", (int)MDM_TRANSLATED_PATH_SIZE);
            return MDM_RC_ERR_MEM;
        }
    }
    FamContext* fam = nullptr;
    MdmRetCode rc = MdmGetInternalFamCtx(ctx, &fam);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to initialize FAM module, Mdmretcode = %d", (int)rc);
        if (info->u.fam.translatedPath) {
            MdmMemFree(ctx, info->u.fam.translatedPath);
            info->u.fam.translatedPath = nullptr;
        }
        return MDM_RC_ERR_PARAM;
    }
    info->u.fam.fam = fam;
    *storage = info;
    return 0;
}

// Releases what builtin_init and builtin_get_handle left in the info: the directory report cache
// and the translated path buffer. The path buffer is freed even if releasing the cache fails. The
// answer is the cache error, or 0.
static uint32_t builtin_close(void* storage)
{
    MdmStorageInfo* info = builtin_info(storage);
    MdmContext* ctx = info->ctx;
    uint32_t result = 0;
    if (info->u.fam.reportCache) {
        FamRetCode rc = FamFreeCreateDirectoryReportCache(info->u.fam.fam, &info->u.fam.reportCache);
        info->u.fam.reportCache = nullptr; /* the layer leaves the pointer */
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Error when releasing FamFreeCreateDirectoryReportCache FamRetCode=%#x", (unsigned)rc);
            result = rc;
        }
    }
    if (info->u.fam.translatedPath) {
        if (info->storageType != MDM_STORAGE_TYPE_FAM_EXIST)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                    "pathTranslated is not null and Storage Type is not MDM_STORAGE_TYPE_FAM_EXIST");
        MdmMemFree(ctx, info->u.fam.translatedPath);
        info->u.fam.translatedPath = nullptr;
    }
    return result;
}

// Passes straight through to the file layer on the attached context.
static uint32_t builtin_create(void* storage, const char* path, FamStat* stat, uint32_t flags)
{
    return FamCreateObjectMB(builtin_info(storage)->u.fam.fam, path, stat, flags);
}

// The report's counts are zeroed and not filled in, since the layer's delete is called without a
// report.
static uint32_t builtin_delete(void* storage, const char* path, uint32_t recursive,
                               uint32_t clearReadOnly, MdmDeleteReport* report)
{
    if (report) {
        report->count = 0;
        report->bytes = 0;
    }
    return FamDeleteObjMB(builtin_info(storage)->u.fam.fam, path, recursive, clearReadOnly, nullptr);
}

// The third parameter is not used by the built-in stat.
static uint32_t builtin_stat(void* storage, const char* path, uint32_t, uint32_t flags, FamStat* st)
{
    return ZelFamStatObjMB(builtin_info(storage)->u.fam.fam, path, flags, st);
}

static uint32_t builtin_free_stat(void* storage, FamStat* st)
{
    return FamFreeStatMemory(builtin_info(storage)->u.fam.fam, st);
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Opens a file-layer handle for path. Writing (access 2) to FAM_EXIST or FAM_RECURSIVE storage
// first creates the parent directory. For FAM_EXIST, the layer may answer another directory name,
// and the file is then opened under it. The opened path, possibly translated, is announced through
// MdmNotifyEvent. *object is set only when the open succeeds.
static uint32_t builtin_get_handle(void* storage, const char* path, uint64_t, uint32_t,
                                   uint32_t access, uint32_t flags, void** object)
{
    MdmStorageInfo* info = builtin_info(storage);
    MdmContext* ctx = info->ctx;
    FamContext* fam = info->u.fam.fam;
    const uint32_t type = info->storageType;
    *object = nullptr;
    const char* openPath = path;
    const bool createParents =
        (type == MDM_STORAGE_TYPE_FAM_EXIST || type == MDM_STORAGE_TYPE_FAM_RECURSIVE) && access == 2;
    if (createParents) {
        // Finds the last separator and counts all of them. For example, "a/b/c.txt" has two
        // separators, the last at index 3, so the parent is "a/b". A path with fewer than two
        // separators creates no directory.
        size_t separators = 0, cut = 0, len = strlen(path);
        for (size_t i = 0; i < len; i++)
            if (is_separator(path[i])) {
                separators++;
                cut = i;
            }
        if (separators >= 2) {
            // The separator found is kept, so the rebuilt path uses the same style as the
            // original.
            const char sep = path[cut];
            std::string parent(path, cut);
            if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
                char* used = nullptr;
                uint32_t report = 0;
                FamRetCode rc = FamCreateDirectoryRenameReportMB(fam, &info->u.fam.reportCache,
                                                                 parent.c_str(), &used, &report);
                // A failure to create the directory is only logged. The open below is still tried
                // on the untranslated path.
                if (rc != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to FamCreateDirectoryRenameReportMB of path %s, retFam=%#x",
                            parent.c_str(), (unsigned)rc);
                } else if (used) {
                    int n = snprintf(info->u.fam.translatedPath, MDM_TRANSLATED_PATH_SIZE, "%s%c%s",
                                     used, sep, path + cut + 1);
                    // A truncated or failed format is refused rather than opening a shortened
                    // path.
                    if (n < 0 || (size_t)n >= MDM_TRANSLATED_PATH_SIZE) {
                        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Path too long: \"%s%c%s\"", used, sep,
                                path + cut + 1);
                        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
                    }
                    openPath = info->u.fam.translatedPath;
                }
            } else {
                char* deleted = nullptr;
                uint32_t report = 0;
                FamRetCode rc = FamCreateDirectoryRecursiveReportMB(
                    fam, &info->u.fam.reportCache, parent.data(), 0, &report, &deleted);
                if (rc != 0)
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to FamCreateDirectoryRecursiveReportMB of path %s, retFam=%#x",
                            path, (unsigned)rc);
            }
        }
    }
    // FAM_EXIST writes ask the layer to create the object as part of the open.
    if (type == MDM_STORAGE_TYPE_FAM_EXIST && access == 2)
        flags |= FAM_BAR_CREATE_AT_OPEN;
    FamBarHandle* h = nullptr;
    FamRetCode rc = FamBarOpenMB(fam, openPath, access, flags, &h);
    if (rc != 0)
        return rc;
    *object = h;
    if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
        // The event carries openPath, which points either into the caller's path or into
        // translatedPath. It is valid only as long as those are.
        MdmEvent ev{1, 12, 0, 0, 0, 0, 0};
        mdm_event_set_ptr(&ev, 0, openPath);
        MdmNotifyEvent(ctx, &ev);
    }
    return 0;
}

static uint32_t builtin_read(void* storage, void* object, void* buffer, uint32_t size,
                             uint64_t* offset, uint32_t* read)
{
    return FamBarReadStandardData(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object,
                                  (uint8_t*)buffer, size, offset, read);
}

static uint32_t builtin_write(void* storage, void* object, const void* data, uint32_t size,
                              uint64_t* offset, uint32_t* written)
{
    return FamBarWriteStandardData(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object,
                                   (const uint8_t*)data, size, offset, written);
}

// Closes the object and clears the caller's pointer, so releasing an already released object
// answers 0. A null pointer-to-object is a parameter error.
static uint32_t builtin_release_handle(void* storage, void** object)
{
    if (!object)
        return MDM_RC_ERR_PARAM;
    if (!*object)
        return 0;
    FamRetCode rc = FamBarClose(builtin_info(storage)->u.fam.fam, (FamBarHandle*)*object);
    *object = nullptr;
    return rc;
}

// The built-in storage keeps no object metadata and always succeeds.
static uint32_t builtin_set_metadata(void*, void*, MdmObjAttributeList*)
{
    return 0;
}

// Fetches alternate streams from the sources enabled in the flags: the extended attribute first,
// then the compressed form. Which source owns the buffer is remembered, because
// builtin_release_alt_streams must free each kind differently. With neither flag set the call
// fails. An empty attribute counts as not found, and the compressed answer replaces the
// attribute's code.
static uint32_t builtin_get_alt_streams(void* storage, void* object, void** buffer, uint32_t* size)
{
    MdmStorageInfo* info = builtin_info(storage);
    FamContext* fam = info->u.fam.fam;
    *buffer = nullptr;
    *size = 0;
    const uint32_t flags = info->u.fam.flags;
    if (!(flags & (MDM_STORAGE_FLAG_ALT_XATTR | MDM_STORAGE_FLAG_ALT_COMPRESSED)))
        return MDM_RC_UNDEFINED_ERR;
    uint32_t rc = 0;
    if (flags & MDM_STORAGE_FLAG_ALT_XATTR) {
        void* b = nullptr;
        uint32_t n = 0;
        rc = FamReadAltStreamsFromXattr(fam, (FamBarHandle*)object, &b, &n);
        if (rc == 0 && b && n) {
            info->u.fam.altBuffer = b;
            info->u.fam.altFromXattr = 1;
            *buffer = b;
            *size = n;
            return 0;
        }
        // A buffer the layer returned without usable data is freed here, since it is not handed to
        // the caller.
        if (b)
            FamMemFree(fam, b);
        if (rc == 0)
            rc = ZEL_FAM_RC_ERR_NOT_FOUND; /* no attribute: not succeeded */
    }
    if (flags & MDM_STORAGE_FLAG_ALT_COMPRESSED) {
        void* b = nullptr;
        uint32_t n = 0;
        rc = FamGetCompressedAlternateStreams(fam, (FamBarHandle*)object, &b, &n, 2);
        if (rc == 0) {
            info->u.fam.altBuffer = b;
            info->u.fam.altFromXattr = 0;
            *buffer = b;
            *size = n;
        }
    }
    return rc;
}

// Writes the buffer to each enabled source. With both flags set, the answer is the attribute
// write's code, which replaces the compressed one.
static uint32_t builtin_set_alt_streams(void* storage, void* object, const void* buffer, uint32_t size)
{
    MdmStorageInfo* info = builtin_info(storage);
    uint32_t rc = 0;
    if (info->u.fam.flags & MDM_STORAGE_FLAG_ALT_COMPRESSED)
        rc = FamSetCompressedAlternateStreams(info->u.fam.fam, (FamBarHandle*)object, buffer, size);
    if (info->u.fam.flags & MDM_STORAGE_FLAG_ALT_XATTR)
        rc = FamWriteAltStreamsInXattr(info->u.fam.fam, (FamBarHandle*)object, buffer, size);
    return rc;
}

// Frees the buffer that the last builtin_get_alt_streams handed out, in the way its source needs,
// and forgets it. With nothing held, the call answers 0.
static uint32_t builtin_release_alt_streams(void* storage, void* object)
{
    MdmStorageInfo* info = builtin_info(storage);
    if (!info->u.fam.altBuffer)
        return 0;
    uint32_t rc = 0;
    if (info->u.fam.altFromXattr)
        FamMemFree(info->u.fam.fam, info->u.fam.altBuffer);
    else
        rc = FamReleaseCompBuffer(info->u.fam.fam, (FamBarHandle*)object);
    info->u.fam.altBuffer = nullptr;
    info->u.fam.altFromXattr = 0;
    return rc;
}

// Data zones are not used by the built-in storage, and this always succeeds.
static uint32_t builtin_set_data_zone(void*, void*, uint64_t*, uint64_t*)
{
    return 0;
}

// Quick stat to learn the object's type. On failure *type receives MDM_RC_UNDEFINED_ERR as a
// value. The stat starts zeroed, so freeing it is done whatever the answer.
static uint32_t builtin_obj_type(void* storage, const char* path, uint32_t* type)
{
    FamContext* fam = builtin_info(storage)->u.fam.fam;
    FamStat st{};
    FamRetCode rc = ZelFamStatObjMB(fam, path, FAM_STAT_QUICK, &st);
    *type = rc == 0 ? st.type : MDM_RC_UNDEFINED_ERR;
    FamFreeStatMemory(fam, &st);
    return rc;
}

// Object ids are not computed by the built-in storage.
static uint32_t builtin_calc_obj_id(void*, const char*, uint64_t*)
{
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}

static uint32_t builtin_set_status(void* storage, void* object, uint32_t status)
{
    return FamSetObjectStatus(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object, status);
}

// Recognizes a built-in table by its read callback, since only fill_builtin installs builtin_read.
bool mdm_reads_through_fam(const MdmStorageAccess* table)
{
    return table && table->readDataCb == builtin_read;
}

// Installs the built-in callback for each slot it supports and null for the others. The required
// slots checked by fill_table are all non-null here.
static void fill_builtin(MdmStorageAccess* t)
{
    t->initStorageAccessCb = builtin_init;
    t->closeStorageCb = builtin_close;
    t->createObjectCb = builtin_create;
    t->deleteObjectCb = builtin_delete;
    t->statObjectCb = builtin_stat;
    t->freeStatCb = builtin_free_stat;
    t->getHandleCb = builtin_get_handle;
    t->readDataCb = builtin_read;
    t->writeDataCb = builtin_write;
    t->releaseHandleCb = builtin_release_handle;
    t->setObjectMetadataCb = builtin_set_metadata;
    t->getAltStreamsCb = builtin_get_alt_streams;
    t->setAltStreamsCb = builtin_set_alt_streams;
    t->releaseAltStreamsBufCb = builtin_release_alt_streams;
    t->setDataZoneCb = builtin_set_data_zone;
    t->objTypeCb = builtin_obj_type;
    t->calcObjIdCb = builtin_calc_obj_id;
    t->reserved = nullptr;
    t->prefetchObjectCb = nullptr;
    t->waitObjectReadyCb = nullptr;
    t->setObjectStatusCb = builtin_set_status;
    t->listDirWithStatCb = nullptr;
    t->listObjectInstancesCb = nullptr;
    t->makeDirectoryCb = nullptr;
    t->unlinkDirectoryCb = nullptr;
    t->GetObjectRetentionCb = nullptr;
}

/* ---- Loading the table ------------------------------------------------------------ */

/* The slots of the table in order, with their entry-point names. */
static void** slot_at(MdmStorageAccess* t, uint32_t i)
{
    // Treats the callback members, from initStorageAccessCb on, as an array of pointers. Slot i is
    // the i-th member. The static_assert in fill_table checks that the last slot sits where this
    // arithmetic expects it.
    return (void**)((uint8_t*)&t->initStorageAccessCb + i * sizeof(void*));
}

// Exported entry-point names, one per slot in member order. The null entry marks the reserved
// slot, which is never looked up in a library.
static const char* const kSlotNames[MDM_STORAGE_SLOTS] = {
    "initStorageAccessCb", "closeStorageCb",   "createObjectCb",        "deleteObjectCb",
    "statObjectCb",        "freeStatCb",       "getHandleCb",           "readDataCb",
    "writeDataCb",         "releaseHandleCb",  "setObjectMetadataCb",   "getAltStreamsCb",
    "setAltStreamsCb",     "releaseAltStreamsBufCb", "setDataZoneCb",   "objTypeCb",
    "calcObjIdCb",         nullptr,            "prefetchObjectCb",      "waitObjectReadyCb",
    "setObjectStatusCb",   "listDirWithStatCb", "listObjectInstancesCb", "makeDirectoryCb",
    "unlinkDirectoryCb",   "GetObjectRetentionCb"};
// Slots 0 to 16 must be set for every storage type; the later slots are optional.
#define MDM_REQUIRED_SLOTS 17u
#define MDM_SLOT_CREATE 2u
#define MDM_SLOT_GET_HANDLE 6u

// Clears every slot and manageExist, then fills the table for the storage type. The file-layer
// types use the built-in callbacks, and FAM_EXIST also manages existing objects. ODA copies the
// caller's callback array slot by slot. Any other type resolves names in the loaded library. The
// type fails if any required slot is still null afterwards.
static MdmRetCode fill_table(MdmContext* ctx, MdmStorageAccess* t, uint32_t type,
                             MdmStorageInfo* info)
{
    static_assert(offsetof(MdmStorageAccess, GetObjectRetentionCb) ==
                      offsetof(MdmStorageAccess, initStorageAccessCb) +
                          (MDM_STORAGE_SLOTS - 1) * sizeof(void*),
                  "the slots follow each other");
    t->manageExist = 0;
    for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++)
        *slot_at(t, i) = nullptr;
    switch (type) {
    case MDM_STORAGE_TYPE_FAM:
    case MDM_STORAGE_TYPE_FAM_RECURSIVE:
        fill_builtin(t);
        break;
    case MDM_STORAGE_TYPE_FAM_EXIST:
        fill_builtin(t);
        t->manageExist = 1;
        break;
    case MDM_STORAGE_TYPE_ODA:
        if (!info) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Storage Type is ODA and saInfo should not be NULL");
            return MDM_RC_UNDEFINED_ERR;
        }
        for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++)
            *slot_at(t, i) = info->u.callbacks[i];
        t->manageExist = 1;
        break;
    default: {
        // With no library loaded, every lookup answers null, so the required-slot check below
        // fails the type.
        win::HMODULE lib = (win::HMODULE)t->library;
        auto resolve = [&](const char* name) -> void* {
            return lib ? (void*)win::GetProcAddress(lib, name) : nullptr;
        };
        for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++) {
            if (!kSlotNames[i])
                continue;
            // The create slot prefers the "_Exist" entry point, and finding it turns on
            // manageExist. Slot 2 comes before slot 6, so by the time the get-handle slot is
            // resolved, the library's mode is already known.
            if (i == MDM_SLOT_CREATE) {
                void* exist = resolve("createObjectCb_Exist");
                if (exist) {
                    t->manageExist = 1;
                    *slot_at(t, i) = exist;
                    continue;
                }
            } else if (i == MDM_SLOT_GET_HANDLE && t->manageExist) {
                *slot_at(t, i) = resolve("getHandleCb_Exist");
                continue;
            }
            *slot_at(t, i) = resolve(kSlotNames[i]);
        }
        break;
    }
    }
    // Only the first MDM_REQUIRED_SLOTS slots are checked, and the first missing one is named in
    // the log.
    for (uint32_t i = 0; i < MDM_REQUIRED_SLOTS; i++) {
        if (!*slot_at(t, i)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Callback %s is null for saType %d, manageExist %d",
                    kSlotNames[i], (int)type, (int)t->manageExist);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    return MDM_RC_OK;
}

/* Whether a file of that name exists (no search path: the name as given,
 * relative to the current directory). */
static bool file_exists(const char* name, uint32_t* error)
{
    // The first call, with length -1, measures the UTF-8 name including its terminator. The string
    // is sized to match, so the second call writes the terminator too.
    int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, nullptr, 0);
    if (n <= 0) {
        *error = win::GetLastError();
        return false;
    }
    std::u16string wide((size_t)n, u'\0');
    win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, wide.data(), n);
    win::WIN32_FIND_DATAW data;
    // The handle is closed at once; only whether something was found matters. On failure, *error
    // gets the system error code.
    win::HANDLE h = win::FindFirstFileW(wide.c_str(), &data);
    if (h == win::INVALID_HANDLE_VALUE) {
        *error = win::GetLastError();
        return false;
    }
    win::FindClose(h);
    return true;
}

// Fills table for storageType, recording the type and the library. Without a file name, no library
// is loaded; this serves the built-in and ODA types. With a file name, a missing file answers
// MDM_RC_ERR_NOT_FOUND, distinct from a load failure. If the table cannot be filled, the library
// is unloaded again and table->library is cleared.
MdmRetCode MdmLoadStorageAccessLib(MdmContext* ctx, const char* fileName, uint32_t storageType,
                                   MdmStorageAccess* table, MdmStorageInfo* info)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!table) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    table->storageType = storageType;
    table->library = nullptr;
    if (!fileName) {
        MdmRetCode rc = fill_table(ctx, table, storageType, info);
        if (rc != MDM_RC_OK) {
            MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load FAM symbols, retcode=%d", (int)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
        return MDM_RC_OK;
    }
    uint32_t error = 0;
    if (!file_exists(fileName, &error)) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Library \"%s\" not found, error=%d", fileName,
                 (int)error);
        return MDM_RC_ERR_NOT_FOUND;
    }
    win::HMODULE lib = win::LoadLibraryA(fileName);
    if (!lib) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load the library \"%s\", error=%d",
                 fileName, (int)win::GetLastError());
        return MDM_RC_UNDEFINED_ERR;
    }
    table->library = lib;
    if (fill_table(ctx, table, storageType, info) != MDM_RC_OK) {
        win::FreeLibrary(lib);
        table->library = nullptr;
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

// Built-in and ODA tables hold no library and succeed at once. For other types, the loaded library
// is freed and the pointer cleared, so a second release answers MDM_RC_ERR_PARAM.
MdmRetCode MdmReleaseStorageAccessLib(MdmContext* ctx, MdmStorageAccess* table)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!table) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    switch (table->storageType) {
    case MDM_STORAGE_TYPE_FAM:
    case MDM_STORAGE_TYPE_ODA:
    case MDM_STORAGE_TYPE_FAM_EXIST:
    case MDM_STORAGE_TYPE_FAM_RECURSIVE:
        return MDM_RC_OK;
    default:
        break;
    }
    if (!table->library) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Invalid handle");
        return MDM_RC_ERR_PARAM;
    }
    if (!win::FreeLibrary((win::HMODULE)table->library)) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load the library, OS error=%d",
                 (int)win::GetLastError());
        return MDM_RC_UNDEFINED_ERR;
    }
    table->library = nullptr;
    return MDM_RC_OK;
}

/* ---- Opening an object for reading ------------------------------------------------ */

/* Seconds between the readiness polls of an object that is not ready. */
#define MDM_READY_WAIT_US 900000000ull

// Opens h's object for reading through its storage table, with offset 0 and access 1. When the
// table has waitObjectReadyCb, the call then waits until the object is ready. Storage codes are
// translated through mdm_map_storage_code. logOpenFailure only decides whether a failed open is
// logged. A failed readiness wait leaves the handle marked opened and holding its object.
MdmRetCode mdm_open_for_read(MdmContext* ctx, MdmInternalHandle* h, bool logOpenFailure)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Object \"%s\" has not been opened yet, opening now",
            h->path ? h->path : "");
    MdmStorageAccess* t = h->storage;
    uint32_t rc = t->getHandleCb(h->storageHandle, h->path, 0, h->objectId, 1, h->attrMask,
                                 &h->object);
    if (rc != 0) {
        if (logOpenFailure)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open file \"%s\", retcode=%d",
                    h->path ? h->path : "", (int)rc);
        return mdm_map_storage_code(rc);
    }
    h->opened = 1;
    if (t->waitObjectReadyCb) {
        // Polls with no bound: as long as the callback answers not ready, the loop sleeps through
        // mdm_sleeper and asks again.
        for (;;) {
            rc = t->waitObjectReadyCb(h->storageHandle, h->object, h->path, &h->readyWord);
            if (rc != ZEL_FAM_RC_ERR_NOT_READY)
                break;
            mdm_sleeper(MDM_READY_WAIT_US);
        }
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "File \"%s\" not ready for read, retcode=%d",
                    h->path ? h->path : "", (int)rc);
            return mdm_map_storage_code(rc);
        }
    }
    return MDM_RC_OK;
}

/* The record and its kind-0 handle, for the callbacks of the file access
 * road. */
MdmRetCode mdm_object_handle(MdmCallbackRecord* rec, MdmInternalHandle** out)
{
    if (!rec)
        return MDM_RC_ERR_PARAM;
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "NULL internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    MdmRetCode rc = mdm_check_handle(rec->ctx, rec->handle, MDM_HANDLE_OBJECT);
    if (rc != MDM_RC_OK)
        return rc;
    *out = rec->handle;
    return MDM_RC_OK;
}

// Opens the record's object handle without logging a failed open; a failed readiness wait is still
// logged.
MdmRetCode MdmOpenAndWaitReady(MdmCallbackRecord* record)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(record, &h);
    if (rc != MDM_RC_OK)
        return rc;
    return mdm_open_for_read(record->ctx, h, false);
}

/* ---- Object-information records ------------------------------------------------- */

/* Widths of the fixed fields by id (1 to 35); 0 for texts, 0xff for the
 * attribute list. */
static const uint8_t kFieldWidth[36] = {
    0,    1, 1, 1, 4, 4, 4, 1, 8, 0, 0, /* 1..10 */
    1,    4, 4, 8, 4, 4, 4, 8, 8, 8,    /* 11..20 */
    0,    0, 0, 4, 4, 4, 4, 4, 1, 8,    /* 21..30 */
    1,    8, 8, 8, 0xff};               /* 31..35 */

/* The group bit that a field sets when it is read. */
static uint64_t field_group(uint32_t id)
{
    // Gives the mask bit for a field id. decode_v6 uses it to rebuild the mask from the fields it
    // meets. It is only called with ids 1 to 35.
    switch (id) {
    case 1: return MDM_OI_DUMMY_DATA;
    case 2: return MDM_OI_LAST_RECORD;
    case 3: return MDM_OI_STAT_VALID;
    case 4: return MDM_OI_DATA_FORMAT;
    case 5: case 6: return MDM_OI_MASKS;
    case 7: case 8: return MDM_OI_OFFSET;
    case 9: case 10: return MDM_OI_PATHS;
    case 11: return MDM_OI_STATUS;
    case 12: return MDM_OI_WRITER_TYPE;
    case 13: case 14: return MDM_OI_STAT_TYPE;
    case 15: case 16: return MDM_OI_STAT_IDS;
    case 17: return MDM_OI_STAT_MODE;
    case 18: case 19: case 20: return MDM_OI_STAT_TIMES;
    case 21: case 22: return MDM_OI_STAT_NAMES;
    case 23: return MDM_OI_STAT_LINK;
    case 24: case 25: return MDM_OI_STAT_DEVICE;
    case 26: return MDM_OI_STAT_HSM;
    case 27: return MDM_OI_RESULT;
    case 28: return MDM_OI_OBJECT_ID;
    case 33: case 34: return MDM_OI_POSITION;
    case 35: return MDM_OI_ATTRIBUTES;
    default: return MDM_OI_ZONE; /* 29 to 32 */
    }
}

/* Counts the bytes of a record's fields and writes those that fit in
 * `room` bytes of `out` (none when out is none). A field is written whole
 * or not at all: a record that did not fit is written again in full into
 * a larger buffer, so the bytes of a field that did not fit are never
 * read. */
namespace {
// Writes each field as a 6-byte head (big-endian 32-bit id, then 16-bit size) followed by its
// value. n counts bytes from the start of the record; mdm_build_info starts it at 8 to leave room
// for the record header.
struct Sink {
    uint8_t* out;
    uint64_t n;
    uint64_t room;
    /* Where the next k bytes go, or none when they do not fit; counted
     * either way. */
    uint8_t* take(uint64_t k)
    {
        // Counts the bytes even when they do not fit, so n ends as the full record size. For
        // example, with room 100 and n 96, take(6) answers null and n becomes 102.
        uint8_t* at = out && n + k <= room ? out + n : nullptr;
        n += k;
        return at;
    }
    void bytes(const void* p, size_t k)
    {
        uint8_t* at = take(k);
        if (at && k)
            memcpy(at, p, k);
    }
    static void putHead(uint8_t* at, uint32_t id, uint64_t size)
    {
        // The size is cut to 16 bits. check_field_sizes ensures beforehand that every variable
        // size fits.
        zel_put_be32(at, id);
        zel_put_be16(at + 4, (uint16_t)size);
    }
    void head(uint32_t id, uint64_t size)
    {
        if (uint8_t* at = take(6))
            putHead(at, id, size);
    }
    void u8(uint32_t id, uint8_t v)
    {
        // One byte of value after the 6-byte head.
        if (uint8_t* at = take(7)) {
            putHead(at, id, 1);
            at[6] = v;
        }
    }
    void u32(uint32_t id, uint32_t v)
    {
        // Four bytes of value after the 6-byte head.
        if (uint8_t* at = take(10)) {
            putHead(at, id, 4);
            zel_put_be32(at + 6, v);
        }
    }
    void u64(uint32_t id, uint64_t v)
    {
        // Eight bytes of value after the 6-byte head.
        if (uint8_t* at = take(14)) {
            putHead(at, id, 8);
            zel_put_be64(at + 6, v);
        }
    }
    /* A text of `k` bytes, its zero byte included; none is left out. */
    void text(uint32_t id, const char* t, uint64_t k)
    {
        // A text left out by the mask is passed as null and adds no bytes to the count.
        if (!t)
            return;
        if (uint8_t* at = take(6 + k)) {
            putHead(at, id, k);
            memcpy(at + 6, t, k);
        }
    }
};

/* The record's text fields as the mask sends them (none for a field left
 * out), each with its size, zero byte included: measured once for the
 * size check and the writing. */
struct RecordTexts {
    // Index into text and size for each text field. check_field_sizes maps these, in this order,
    // to field ids 9, 10, 21, 22 and 23.
    enum { kArchivePath, kStoragePath, kOwner, kGroup, kLink, kCount };
    const char* text[kCount];
    uint64_t size[kCount];
};
} // namespace

static bool utf8_names(const FamStat* st)
{
    // Owner, group and link names are sent only when the stat's names are not UTF-16.
    return st->encoding != FAM_ENCODING_UTF16;
}

static bool has_device_words(uint32_t type)
{
    // The two object types whose stat union holds device words instead of a link target.
    return type == 5 || type == 6;
}

/* Bytes of field 35's value: the count and every named entry. */
static uint64_t attribute_bytes(const MdmObjAttributeList& list, uint32_t* named)
{
    // The count takes 4 bytes. Each named entry takes a 2-byte name size, the name and its zero
    // byte, a 2-byte value length, the value and 4 bytes of flags. For example, name "ab" with a
    // 3-byte value adds 14 bytes, giving 18 in all. Entries without a name are left out of both
    // the bytes and the count.
    uint64_t n = 4;
    *named = 0;
    for (uint32_t i = 0; i < list.count; i++) {
        const MdmObjAttribute& a = list.attributes[i];
        if (!a.name)
            continue;
        (*named)++;
        n += 2 + strlen(a.name) + 1 + 2 + (uint64_t)a.valueLength + 4;
    }
    return n;
}

// Emits the fields selected by m in a fixed order. Both sizing passes must write the same fields,
// and they do because the inputs are unchanged between them. The stat fields need info->stat,
// which mdm_build_info requires whenever a stat group is selected. Field 13 is written before 23,
// 24 and 25, as decode_v6 needs the type first.
static void emit_record(Sink& s, const MdmObjInfo* info, uint64_t m, const RecordTexts& t)
{
    const FamStat* st = info->stat;
    if (m & MDM_OI_DUMMY_DATA)
        s.u8(1, info->dummyData);
    if (m & MDM_OI_LAST_RECORD)
        s.u8(2, info->lastRecord);
    if (m & MDM_OI_STAT_VALID)
        s.u8(3, info->statValid);
    if (m & MDM_OI_OBJECT_ID)
        s.u32(28, info->objectId);
    if (m & MDM_OI_DATA_FORMAT)
        s.u32(4, info->dataFormat);
    if (m & MDM_OI_MASKS) {
        s.u32(5, info->attributeMask);
        s.u32(6, info->createMask);
    }
    if (m & MDM_OI_OFFSET) {
        s.u8(7, info->moveToOffset);
        s.u64(8, info->offset);
    }
    if (m & MDM_OI_PATHS) {
        s.text(9, t.text[RecordTexts::kArchivePath], t.size[RecordTexts::kArchivePath]);
        s.text(10, t.text[RecordTexts::kStoragePath], t.size[RecordTexts::kStoragePath]);
    }
    if (m & MDM_OI_STAT_TYPE) {
        s.u32(13, st->type);
        s.u64(14, st->size);
    }
    if (m & MDM_OI_STAT_TIMES) {
        s.u64(18, st->modificationTime);
        s.u64(19, st->accessTime);
        s.u64(20, st->creationTime);
    }
    if (m & MDM_OI_STAT_MODE)
        s.u32(17, st->mode);
    if (m & MDM_OI_STAT_IDS) {
        s.u32(15, st->uid);
        s.u32(16, st->gid);
    }
    if ((m & MDM_OI_STAT_NAMES) && utf8_names(st)) {
        s.text(21, t.text[RecordTexts::kOwner], t.size[RecordTexts::kOwner]);
        s.text(22, t.text[RecordTexts::kGroup], t.size[RecordTexts::kGroup]);
    }
    if (m & MDM_OI_STAT_HSM)
        s.u32(26, 0); /* this system keeps no HSM status word */
    if ((m & MDM_OI_STAT_LINK) && st->type == FAM_OBJ_LINK && utf8_names(st))
        s.text(23, t.text[RecordTexts::kLink], t.size[RecordTexts::kLink]);
    // The first device word goes under id 25 and the second under id 24. decode_v6 and decode_old
    // map them back the same way.
    if ((m & MDM_OI_STAT_DEVICE) && has_device_words(st->type)) {
        s.u32(25, st->u.deviceNumbers[0]);
        s.u32(24, st->u.deviceNumbers[1]);
    }
    if (m & MDM_OI_STATUS)
        s.u8(11, info->objectStatus);
    if (m & MDM_OI_ZONE) {
        s.u8(29, info->zoneOffsetValid);
        s.u64(30, info->zoneOffset);
        s.u8(31, info->zoneLengthValid);
        s.u64(32, info->zoneLength);
    }
    if (m & MDM_OI_WRITER_TYPE)
        s.u32(12, info->writerType);
    if (m & MDM_OI_POSITION) {
        s.u64(33, info->mediumOffset);
        s.u64(34, info->mediumBlock);
    }
    if (m & MDM_OI_ATTRIBUTES) {
        uint32_t named = 0;
        uint64_t size = attribute_bytes(info->attributes, &named);
        // With no named attribute, field 35 is left out altogether, even when the group is
        // selected.
        if (named) {
            // The head's size is the byte count computed above, which matches exactly the bytes
            // written after it.
            s.head(35, size);
            uint8_t b[4];
            zel_put_be32(b, named);
            s.bytes(b, 4);
            for (uint32_t i = 0; i < info->attributes.count; i++) {
                const MdmObjAttribute& a = info->attributes.attributes[i];
                if (!a.name)
                    continue;
                const size_t k = strlen(a.name) + 1;
                // The name size includes its zero byte, as decode_v6 expects.
                zel_put_be16(b, (uint16_t)k);
                s.bytes(b, 2);
                s.bytes(a.name, k);
                zel_put_be16(b, (uint16_t)a.valueLength);
                s.bytes(b, 2);
                s.bytes(a.value, a.valueLength);
                zel_put_be32(b, a.flags);
                s.bytes(b, 4);
            }
        }
    }
    if (m & MDM_OI_RESULT)
        s.u32(27, info->resultCode);
}

/* The texts of the record (RecordTexts), measured. */
static void record_texts(const MdmObjInfo* info, uint64_t m, RecordTexts& t)
{
    // Chooses each text from the mask and the stat, and records its size including the zero byte.
    // An absent text gets size 0. The link target is taken only for link objects, since the stat
    // union holds device words for other types.
    t.text[RecordTexts::kArchivePath] = (m & MDM_OI_PATHS) ? info->archivePath : nullptr;
    t.text[RecordTexts::kStoragePath] = (m & MDM_OI_PATHS) ? info->storagePath : nullptr;
    const FamStat* st = info->stat;
    const bool names = st && utf8_names(st); // no stat without the stat groups
    t.text[RecordTexts::kOwner] = (m & MDM_OI_STAT_NAMES) && names ? (const char*)st->ownerName : nullptr;
    t.text[RecordTexts::kGroup] = (m & MDM_OI_STAT_NAMES) && names ? (const char*)st->groupName : nullptr;
    t.text[RecordTexts::kLink] =
        (m & MDM_OI_STAT_LINK) && names && st->type == FAM_OBJ_LINK ? (const char*)st->u.linkTarget : nullptr;
    for (int i = 0; i < RecordTexts::kCount; i++)
        t.size[i] = t.text[i] ? strlen(t.text[i]) + 1ull : 0;
}

/* Text and list sizes are u16: a longer value would be written with a
 * wrapped size and corrupt the record for every reader. */
static MdmRetCode check_field_sizes(MdmContext* ctx, const MdmObjInfo* info, uint64_t m, const RecordTexts& t)
{
    // Each text and the whole attribute list are written with a 16-bit size. Anything larger is
    // refused here, before any byte is written. Entries are checked one by one before the total is
    // computed, so the total is known to be built from valid entries.
    static const uint32_t kIds[RecordTexts::kCount] = {9, 10, 21, 22, 23};
    for (int i = 0; i < RecordTexts::kCount; i++) {
        if (t.text[i] && t.size[i] > 0xffffu) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", (int)kIds[i],
                    (unsigned long long)t.size[i]);
            return MDM_RC_ERR_PARAM;
        }
    }
    if (m & MDM_OI_ATTRIBUTES) {
        const MdmObjAttributeList& l = info->attributes;
        // A list that claims entries but has no array is refused.
        if (l.count && !l.attributes) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
            return MDM_RC_ERR_PARAM;
        }
        for (uint32_t i = 0; i < l.count; i++) {
            const MdmObjAttribute& a = l.attributes[i];
            if (a.name && (strlen(a.name) + 1 > 0xffffu || a.valueLength > 0xffffu ||
                           (a.valueLength && !a.value))) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", 35,
                        (unsigned long long)(strlen(a.name) + 1 + a.valueLength));
                return MDM_RC_ERR_PARAM;
            }
        }
        uint32_t named = 0;
        uint64_t size = attribute_bytes(l, &named);
        if (named && size > 0xffffu) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", 35,
                    (unsigned long long)size);
            return MDM_RC_ERR_PARAM;
        }
    }
    return MDM_RC_OK;
}

MdmInfoBuffer* mdm_info_buffer(MdmInternalHandle* handle)
{
    // Only object and raw handles carry an information buffer; other kinds answer null.
    switch (handle->kind) {
    case MDM_HANDLE_OBJECT: return &handle->info;
    case MDM_HANDLE_RAW: return &((MdmRawHandle*)(void*)handle)->info;
    default: return nullptr;
    }
}

// Builds the object-information record into buf. The record is an 8-byte header (big-endian total
// length, including the header, then the version) followed by the fields that the mask selects.
// The first pass writes into the current buffer; if the record did not fit, the buffer grows and
// the record is written again. position and left are then set so that MdmReadInfoBuffer serves the
// record from its start.
MdmRetCode mdm_build_info(MdmContext* ctx, MdmObjInfo* info, bool statOptional, bool pathsOptional,
                          MdmInfoBuffer* buf, uint32_t* length)
{
    if (!info || !buf || !length) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *length = 0;
    if (info->version < MDM_OBJINFO_VERSION) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid version = %d", (int)info->version);
        return MDM_RC_ERR_PARAM;
    }
    uint64_t m = info->mask;
    if (!info->stat) {
        if (!statOptional) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
            return MDM_RC_ERR_PARAM;
        }
        // A record without a stat must declare its stat as not valid. Both an omitted validity
        // field and a validity of 1 are refused.
        if (!(m & MDM_OI_STAT_VALID) || info->statValid == 1) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter (mask=0x%llx, isStatOk=%d)",
                    (unsigned long long)m, (int)info->statValid);
            return MDM_RC_ERR_PARAM;
        }
    }
    // When the stat is declared not valid, the stat groups are dropped from the mask with a
    // warning, instead of failing the record.
    if (info->statValid == 0 && (m & MDM_OI_STAT_GROUPS)) {
        m &= ~MDM_OI_STAT_GROUPS;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Invalid parameter (mask=0x%llx)",
                (unsigned long long)info->mask);
    }
    if ((m & MDM_OI_STAT_GROUPS) && !info->stat) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (!pathsOptional && (!info->archivePath || !info->storagePath)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    RecordTexts texts;
    record_texts(info, m, texts);
    MdmRetCode rc = check_field_sizes(ctx, info, m, texts);
    if (rc != MDM_RC_OK)
        return rc;
    /* One pass into the buffer as it is; a record that did not fit is
     * written again once the buffer has grown. */
    Sink out{buf->buffer, 8, buf->capacity};
    emit_record(out, info, m, texts);
    const uint64_t total = out.n;
    if (total > buf->capacity) {
        // The buffer grows with 1024 bytes to spare. For example, capacity 256 and a 300-byte
        // record give 1324 bytes, and the second pass then writes everything.
        const uint64_t want = total + 1024;
        void* grown = MdmMemRealloc(ctx, buf->buffer, want);
        if (!grown) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)want);
            return MDM_RC_ERR_MEM;
        }
        buf->buffer = (uint8_t*)grown;
        buf->capacity = (uint32_t)want;
        out = Sink{buf->buffer, 8, buf->capacity};
        emit_record(out, info, m, texts);
    }
    // The header is written last, once the total is known. total already counts the 8 header
    // bytes, because n started at 8.
    zel_put_be32(buf->buffer, (uint32_t)total);
    zel_put_be32(buf->buffer + 4, info->version);
    buf->position = 0;
    buf->left = (uint32_t)total;
    *length = (uint32_t)total;
    return MDM_RC_OK;
}

/* The information buffer of a record's handle (13 without a record). */
static MdmRetCode record_info_buffer(MdmCallbackRecord* rec, MdmInfoBuffer** out)
{
    // Answers MDM_RC_ERR_HANDLE when the handle's kind has no information buffer.
    if (!rec)
        return MDM_RC_ERR_PARAM;
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *out = mdm_info_buffer(rec->handle);
    if (!*out) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)",
                (int)rec->handle->kind, (int)MDM_HANDLE_OBJECT);
        return MDM_RC_ERR_HANDLE;
    }
    return MDM_RC_OK;
}

// Builds the record into the information buffer of the record's handle. The file-layer context is
// not used.
MdmRetCode MdmBuildFamObjInfoStream(MdmCallbackRecord* record, FamContext* /*fam*/,
                                    MdmObjInfo* info, uint32_t* length, uint32_t statOptional,
                                    uint32_t pathsOptional)
{
    MdmInfoBuffer* buf = nullptr;
    MdmRetCode rc = record_info_buffer(record, &buf);
    if (rc != MDM_RC_OK)
        return rc;
    return mdm_build_info(record->ctx, info, statOptional != 0, pathsOptional != 0, buf, length);
}

MdmRetCode MdmBuildRetCodeInfoStream(MdmCallbackRecord* record, FamContext* fam, MdmObjInfo* info,
                                     uint32_t* length)
{
    if (!record || !info)
        return MDM_RC_ERR_PARAM;
    // Only the two failure result codes have a short form; any other result code is refused.
    if (info->resultCode != MDM_OI_RC_STAT_FAILED && info->resultCode != MDM_OI_RC_OPEN_FAILED) {
        MDM_LOG(record->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unknow Retcode InfoStream %d",
                (int)info->resultCode);
        return MDM_RC_UNDEFINED_ERR;
    }
    // A minimal record holding the object id, the status and the result code. The stat is declared
    // not valid, and neither stat nor paths are supplied, so both are passed as optional.
    MdmObjInfo form{};
    form.version = MDM_OBJINFO_VERSION;
    form.mask = MDM_OI_RETCODE_FORM;
    form.statValid = 0;
    form.objectId = info->objectId;
    form.objectStatus = info->objectStatus;
    form.resultCode = info->resultCode;
    return MdmBuildFamObjInfoStream(record, fam, &form, length, 1, 1);
}

/* ---- Decoding ------------------------------------------------------------------ */

namespace {

/* Reads a record within its total length. */
struct Reader {
    // base is the start of the record, header included. total comes from the header, and pos is
    // the cursor.
    const uint8_t* base;
    uint32_t total;
    uint32_t pos;
    // The sum is computed in 64 bits, so a large n cannot wrap past total.
    bool fits(uint64_t n) const { return pos + n <= total; }
};

struct Damage {
    // Identifies the failing field, its size and its offset in the log.
    uint32_t id, size, offset;
};

} // namespace

static MdmRetCode damaged(MdmContext* ctx, const Damage& d)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
            "Object information record damaged (field ID=%d, size=%d, offset=%u)", (int)d.id,
            (int)d.size, (unsigned)d.offset);
    return MDM_RC_UNDEFINED_ERR;
}

/* A text value: none for size 0, else its last byte must be its zero
 * byte. */
static bool take_text(const uint8_t* p, uint32_t size, const char** out)
{
    if (size == 0) {
        *out = nullptr;
        return true;
    }
    if (p[size - 1] != 0)
        return false;
    *out = (const char*)p;
    return true;
}

/* Field 35: u32 count, then entries (u16 name size, name and its zero
 * byte, u16 value length, value, u32 flags) that fill the value exactly. */
static MdmRetCode take_attributes(MdmContext* ctx, const uint8_t* p, uint32_t size,
                                  MdmObjAttributeList* list)
{
    /* the smallest entry: a one-byte name (its zero), no value */
    const uint32_t minEntry = 2 + 1 + 2 + 4;
    if (size < 4)
        return MDM_RC_UNDEFINED_ERR;
    const uint32_t count = zel_get_be32(p);
    // The count is bounded by the smallest possible entry (9 bytes), which caps the allocation by
    // the field size. For example, size 22 allows at most 2 entries.
    if (count > (size - 4) / minEntry)
        return MDM_RC_UNDEFINED_ERR;
    MdmObjAttribute* a = nullptr;
    if (count) {
        a = (MdmObjAttribute*)MdmMemAlloc(ctx, (uint64_t)count * sizeof(MdmObjAttribute));
        if (!a) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(count * sizeof(MdmObjAttribute)));
            return MDM_RC_ERR_MEM;
        }
    }
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        // Each step is checked before its bytes are read. The name must hold at least its zero
        // byte and end with it.
        bool ok = at + 2 <= size;
        uint32_t nameSize = ok ? zel_get_be16(p + at) : 0;
        ok = ok && nameSize >= 1 && at + 2 + nameSize + 2 <= size && p[at + 2 + nameSize - 1] == 0;
        uint32_t valueLength = ok ? zel_get_be16(p + at + 2 + nameSize) : 0;
        uint32_t valueAt = at + 2 + nameSize + 2;
        ok = ok && valueAt + valueLength + 4 <= size;
        if (!ok) {
            MdmMemFree(ctx, a);
            return MDM_RC_UNDEFINED_ERR;
        }
        a[i].name = (const char*)(p + at + 2);
        a[i].value = p + valueAt;
        a[i].valueLength = valueLength;
        a[i].flags = zel_get_be32(p + valueAt + valueLength);
        at = valueAt + valueLength + 4;
    }
    // Bytes left over after the last entry make the field damaged.
    if (at != size) {
        MdmMemFree(ctx, a);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (list->attributes)
        MdmMemFree(ctx, list->attributes);
    list->attributes = a;
    list->count = count;
    return MDM_RC_OK;
}

static void free_attributes(MdmContext* ctx, MdmObjInfo* info)
{
    if (info->attributes.attributes)
        MdmMemFree(ctx, info->attributes.attributes);
    info->attributes.attributes = nullptr;
    info->attributes.count = 0;
}

// Reads version-6 fields, each a head and a value, until the record's length is used up. Each
// known field sets its mask group, and unknown ids are skipped with a warning. Stat fields go to
// st, or to a local scratch stat when the caller gave none, so the type checks still work. Text
// pointers refer into the stream.
static MdmRetCode decode_v6(MdmContext* ctx, Reader& r, MdmObjInfo* info, FamStat* st,
                            uint32_t* objectStatus)
{
    FamStat scratch{};
    FamStat* s = st ? st : &scratch;
    while (r.pos < r.total) {
        const uint32_t at = r.pos;
        // Fewer than 6 bytes left: the id is read from what remains, padded with zeros, only for
        // the damage report.
        if (!r.fits(6)) {
            uint32_t id = 0;
            uint8_t word[4] = {0, 0, 0, 0};
            memcpy(word, r.base + at, r.total - at < 4 ? r.total - at : 4);
            id = zel_get_be32(word);
            return damaged(ctx, {id, 0, at});
        }
        const uint32_t id = zel_get_be32(r.base + at);
        const uint32_t size = zel_get_be16(r.base + at + 4);
        r.pos += 6;
        // A size that runs past the end of the record is damage.
        if (!r.fits(size))
            return damaged(ctx, {id, size, at});
        const uint8_t* v = r.base + r.pos;
        r.pos += size;
        // Unknown ids are skipped by their size, so newer fields do not stop the decode.
        if (id < 1 || id > 35) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unknown field ID=%d (size=%d, mask=0x%x), skipping",
                    (int)id, (int)size, (unsigned)info->mask);
            continue;
        }
        const uint8_t width = kFieldWidth[id];
        if (width != 0 && width != 0xff && size != width)
            return damaged(ctx, {id, size, at});
        uint32_t w32 = width == 4 ? zel_get_be32(v) : 0;
        uint64_t w64 = width == 8 ? zel_get_be64(v) : 0;
        uint8_t w8 = width == 1 ? v[0] : 0;
        const char* text = nullptr;
        if (width == 0 && !take_text(v, size, &text))
            return damaged(ctx, {id, size, at});
        // Field 23 needs a link type, and fields 24 and 25 need a device type, already read from
        // field 13. Field 13 must therefore come first, as emit_record writes it.
        if ((id == 23 && s->type != FAM_OBJ_LINK) ||
            ((id == 24 || id == 25) && !has_device_words(s->type))) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Incorrect object type=%d", (int)s->type);
            return MDM_RC_UNDEFINED_ERR;
        }
        /* The link target and the device words share the stat record's
         * storage: a later object type must still fit the one taken, or
         * the device words would be read as a link target (or a pointer
         * as device words). */
        if (id == 13 && (((info->mask & MDM_OI_STAT_LINK) && w32 != FAM_OBJ_LINK) ||
                         ((info->mask & MDM_OI_STAT_DEVICE) && !has_device_words(w32)))) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Incorrect object type=%d", (int)w32);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Widths have been checked, so each case takes the value decoded for its width.
        switch (id) {
        case 1: info->dummyData = w8; break;
        case 2: info->lastRecord = w8; break;
        case 3: info->statValid = w8; break;
        case 4: info->dataFormat = w32; break;
        case 5: info->attributeMask = w32; break;
        case 6: info->createMask = w32; break;
        case 7: info->moveToOffset = w8; break;
        case 8: info->offset = w64; break;
        case 9: info->archivePath = text; break;
        case 10: info->storagePath = text; break;
        case 11:
            info->objectStatus = w8;
            *objectStatus = w8;
            break;
        case 12: info->writerType = w32; break;
        case 13: s->type = w32; break;
        case 14: s->size = w64; break;
        case 15: s->uid = w32; break;
        case 16: s->gid = w32; break;
        case 17: s->mode = w32; break;
        case 18: s->modificationTime = w64; break;
        case 19: s->accessTime = w64; break;
        case 20: s->creationTime = w64; break;
        case 21: s->ownerName = (void*)text; break;
        case 22: s->groupName = (void*)text; break;
        case 23: s->u.linkTarget = (void*)text; break;
        case 24: s->u.deviceNumbers[1] = w32; break;
        case 25: s->u.deviceNumbers[0] = w32; break;
        case 26: break; /* no HSM status word on this system */
        case 27: info->resultCode = w32; break;
        case 28: info->objectId = w32; break;
        case 29: info->zoneOffsetValid = w8; break;
        case 30: info->zoneOffset = w64; break;
        case 31: info->zoneLengthValid = w8; break;
        case 32: info->zoneLength = w64; break;
        case 33: info->mediumOffset = w64; break;
        case 34: info->mediumBlock = w64; break;
        case 35: {
            // A memory failure is returned as it is; any other failure counts as damage to this
            // field.
            MdmRetCode rc = take_attributes(ctx, v, size, &info->attributes);
            if (rc == MDM_RC_ERR_MEM)
                return rc;
            if (rc != MDM_RC_OK)
                return damaged(ctx, {id, size, at});
            break;
        }
        }
        // Built up field by field, so the mask describes what the record actually held.
        info->mask |= field_group(id);
    }
    return MDM_RC_OK;
}

/* The fixed layouts of versions 1 to 5. */
namespace {
// Reads the fixed layouts with a sticky failure. After the first short read, every take answers
// null and the values answer 0, so decode_old reads straight through and checks once at the end.
// field holds the last field tried, for the damage report.
struct OldReader {
    Reader& r;
    uint32_t field = 0; /* the field being read, for the damage report */
    bool ok = true;
    const uint8_t* take(uint32_t n)
    {
        if (!ok || !r.fits(n)) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = r.base + r.pos;
        r.pos += n;
        return p;
    }
    uint8_t u8(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint32_t u32(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(4);
        return p ? zel_get_be32(p) : 0;
    }
    uint64_t u64(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(8);
        return p ? zel_get_be64(p) : 0;
    }
    /* A u32-length-prefixed text: absent for length 0, else it ends with
     * its zero byte. */
    const char* text(uint32_t f)
    {
        // Old texts carry a 32-bit length prefix instead of a field head.
        uint32_t n = u32(f);
        if (!ok || n == 0)
            return nullptr;
        const uint8_t* p = take(n);
        if (!p || p[n - 1] != 0) {
            ok = false;
            return nullptr;
        }
        return (const char*)p;
    }
};
} // namespace

// Decodes versions 1 to 5, whose fields come in a fixed order that depends on the version. Version
// 4 and later start with the medium position, and version 3 and later carry the stat validity
// byte. The stat block is read when the stat is valid or the version is below 3. The zone fields
// are cleared and the mask is set from what the version holds.
static MdmRetCode decode_old(MdmContext* ctx, Reader& r, uint32_t version, MdmObjInfo* info,
                             FamStat* st, uint32_t* objectStatus)
{
    FamStat scratch{};
    FamStat* s = st ? st : &scratch;
    OldReader o{r};
    uint64_t m = 0;
    if (version >= 4) {
        info->mediumOffset = o.u64(33);
        info->mediumBlock = o.u64(34);
        m |= MDM_OI_POSITION;
    }
    info->statValid = 1;
    if (version >= 3) {
        info->statValid = o.u8(3);
        m |= MDM_OI_STAT_VALID;
    }
    if (info->statValid == 1 || version < 3) {
        s->type = o.u32(13);
        s->size = o.u64(14);
        s->uid = o.u32(15);
        s->gid = o.u32(16);
        s->mode = o.u32(17);
        s->modificationTime = o.u64(18);
        // Before version 3 only the modification time exists, and it is copied into the access and
        // creation times.
        s->accessTime = s->creationTime = s->modificationTime;
        if (version >= 3) {
            s->accessTime = o.u64(19);
            s->creationTime = o.u64(20);
        }
        // The device words and the three texts are always present in the stat block. They are used
        // according to the object type read above.
        const uint32_t dev2 = o.u32(24);
        const uint32_t dev1 = o.u32(25);
        const char* owner = o.text(21);
        const char* group = o.text(22);
        const char* link = o.text(23);
        s->ownerName = (void*)owner;
        s->groupName = (void*)group;
        m |= MDM_OI_STAT_TYPE | MDM_OI_STAT_TIMES | MDM_OI_STAT_MODE | MDM_OI_STAT_IDS;
        if (owner || group)
            m |= MDM_OI_STAT_NAMES;
        if (s->type == FAM_OBJ_LINK && link) {
            s->u.linkTarget = (void*)link;
            m |= MDM_OI_STAT_LINK;
        } else if (has_device_words(s->type)) {
            s->u.deviceNumbers[0] = dev1;
            s->u.deviceNumbers[1] = dev2;
            m |= MDM_OI_STAT_DEVICE;
        }
    }
    info->dummyData = o.u8(1);
    info->lastRecord = o.u8(2);
    info->moveToOffset = o.u8(7);
    info->objectId = o.u32(28);
    info->attributeMask = o.u32(5);
    info->createMask = o.u32(6);
    info->offset = o.u64(8);
    const uint32_t status = o.u32(11);
    info->objectStatus = (uint8_t)status;
    *objectStatus = status;
    info->storagePath = o.text(10);
    info->archivePath = o.text(9);
    m |= MDM_OI_DUMMY_DATA | MDM_OI_LAST_RECORD | MDM_OI_OFFSET | MDM_OI_OBJECT_ID |
         MDM_OI_MASKS | MDM_OI_STATUS | MDM_OI_PATHS;
    const uint32_t countAt = r.pos;
    const uint32_t count = o.u32(35);
    // The smallest entry is a 4-byte name length, a one-byte name, a 4-byte value length and, from
    // version 5, 4 bytes of flags. For example, 130 bytes left in version 5 allow at most 10
    // entries.
    const uint32_t minEntry = 4 + 1 + 4 + (version >= 5 ? 4 : 0);
    if (o.ok && count > (r.total - r.pos) / minEntry)
        return damaged(ctx, {35, count, countAt});
    if (o.ok && count) {
        MdmObjAttribute* a = (MdmObjAttribute*)MdmMemAlloc(ctx, (uint64_t)count * sizeof(MdmObjAttribute));
        if (!a) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(count * sizeof(MdmObjAttribute)));
            return MDM_RC_ERR_MEM;
        }
        // Stored before parsing, so a damaged list is freed by the caller through free_attributes.
        info->attributes.attributes = a;
        info->attributes.count = count;
        for (uint32_t i = 0; i < count && o.ok; i++) {
            a[i].name = o.text(35);
            if (o.ok && !a[i].name)
                o.ok = false; /* an attribute without a name */
            const uint32_t n = o.u32(35);
            // The value points into the stream. After a failure it is null with the length still
            // recorded, but the record is then reported damaged anyway.
            a[i].value = o.take(n);
            a[i].valueLength = n;
            a[i].flags = version >= 5 ? o.u32(35) : 0;
        }
        m |= MDM_OI_ATTRIBUTES;
    }
    if (version >= 2) {
        info->writerType = o.u32(12);
        m |= MDM_OI_WRITER_TYPE;
    }
    // Damage is reported against the last field tried, with size 0.
    if (!o.ok)
        return damaged(ctx, {o.field, 0, r.pos});
    info->zoneOffsetValid = 0;
    info->zoneOffset = 0;
    info->zoneLength = 0;
    info->mask = m;
    return MDM_RC_OK;
}

// Decodes an object-information record into info. Every field is cleared, but the caller's stat
// and codecInfo pointers are kept, and the stat is zeroed to UTF-8. The total length comes from
// the first 4 bytes, so the stream must hold at least those. Decoded texts point into the stream,
// which must outlive info. On success, an event carrying both paths is sent, and the answer is the
// record's result code when it holds one, else MDM_RC_OK.
MdmRetCode MdmDecodeFamObjInfoStream(MdmContext* ctx, FamContext* /*fam*/, const void* stream,
                                     MdmObjInfo* info, uint32_t* objectStatus)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!stream || !info || !objectStatus) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *objectStatus = 0;
    FamStat* st = info->stat;
    const uint64_t* codec = info->codecInfo;
    memset(info, 0, sizeof *info);
    info->stat = st;
    info->codecInfo = codec;
    if (st) {
        memset(st, 0, sizeof *st);
        st->encoding = FAM_ENCODING_UTF8;
    }
    const uint8_t* p = (const uint8_t*)stream;
    Reader r{p, zel_get_be32(p), 0};
    const uint32_t version = r.total >= 8 ? zel_get_be32(p + 4) : 0;
    // The version-0 short form needs 16 bytes; every other version needs the unit's minimum
    // length.
    const uint32_t least = version == 0 ? 16u : MDM_OBJINFO_MIN_LENGTH;
    if (r.total < least || r.total > MDM_OBJINFO_MAX_LENGTH) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u",
                (unsigned)r.total);
        return MDM_RC_UNDEFINED_ERR;
    }
    r.pos = 8;
    info->version = version;
    MdmRetCode rc;
    MdmRetCode result;
    // Short form: the object id and a word at offsets 8 and 12. Word 2 gives status 1 and word 1
    // gives status 0. The answer is MDM_OI_RC_STAT_FAILED rather than OK.
    if (version == 0) {
        info->objectId = zel_get_be32(p + 8);
        const uint32_t word = zel_get_be32(p + 12);
        if (word != 1 && word != 2) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unknow retcode %d", (int)word);
            return MDM_RC_UNDEFINED_ERR;
        }
        info->objectStatus = word == 2 ? 1 : 0;
        *objectStatus = info->objectStatus;
        info->resultCode = MDM_OI_RC_STAT_FAILED;
        info->mask = MDM_OI_OBJECT_ID | MDM_OI_STATUS | MDM_OI_RESULT;
        return MDM_OI_RC_STAT_FAILED;
    }
    if (version < MDM_OBJINFO_VERSION)
        rc = decode_old(ctx, r, version, info, st, objectStatus);
    else
        rc = decode_v6(ctx, r, info, st, objectStatus);
    // On failure the attribute list is freed and the status reset. The other fields may hold what
    // was decoded before the damage.
    if (rc != MDM_RC_OK) {
        free_attributes(ctx, info);
        *objectStatus = 0;
        return rc;
    }
    result = (info->mask & MDM_OI_RESULT) ? info->resultCode : MDM_RC_OK;
    MdmEvent ev{1, 11, 0, 0, 0, 0, 0};
    mdm_event_set_ptr(&ev, 0, info->storagePath);
    mdm_event_set_ptr(&ev, 1, info->archivePath);
    MdmNotifyEvent(ctx, &ev);
    return result;
}

/* ---- Callbacks of the lists ------------------------------------------------------ */

MdmRetCode MdmReadInfoBuffer(uint32_t, void* record, void** data, uint32_t wanted,
                             uint32_t* delivered, uint32_t)
{
    if (delivered)
        *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !delivered || !data)
        return MDM_RC_ERR_PARAM;
    MdmInfoBuffer* buf = rec->handle ? mdm_info_buffer(rec->handle) : nullptr;
    if (!buf || (buf->left && !buf->buffer))
        return MDM_RC_UNDEFINED_ERR;
    if (buf->left == 0)
        return MDM_RC_OK;
    const uint32_t n = wanted < buf->left ? wanted : buf->left;
    memcpy(*data, buf->buffer + buf->position, n);
    buf->left -= n;
    buf->position = buf->left ? buf->position + n : 0;
    *delivered = n;
    return MDM_RC_OK;
}

// Reports the object type stored in an object or raw handle. Other kinds are parameter errors, and
// a type of 0 is treated as not set.
MdmRetCode MdmHandleObjectTypeCb(void* userData, uint32_t* objectType)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)userData;
    if (!rec || !rec->handle || !objectType)
        return MDM_RC_ERR_PARAM;
    uint32_t type;
    if (rec->handle->kind == MDM_HANDLE_OBJECT)
        type = rec->handle->objectType;
    else if (rec->handle->kind == MDM_HANDLE_RAW)
        type = ((MdmRawHandle*)(void*)rec->handle)->objectType;
    else
        return MDM_RC_ERR_PARAM;
    if (type == 0) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Request a objType, but objectType is 0");
        return MDM_RC_ERR_PARAM;
    }
    *objectType = type;
    return MDM_RC_OK;
}
