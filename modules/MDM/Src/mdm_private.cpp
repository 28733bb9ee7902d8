/*
 * Internal handles and the callback record, pointers carried in events, and
 * the dispatch of the writers' progress events.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "mdm_internal.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"
#include "zel/win/win.h"

/* After the layer's header: APR defines TRUE and FALSE as macros. */
#include <apr_time.h>

#define UNIT MDM_UNIT_PRIVATE

void mdm_event_set_ptr(MdmEvent* event, int second, const void* ptr)
{
    static_assert(sizeof(void*) <= 2 * sizeof(uint32_t), "a pointer fills two event values");
    memcpy((uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)), &ptr,
           sizeof ptr);
}

void* mdm_event_get_ptr(const MdmEvent* event, int second)
{
    void* ptr;
    memcpy(&ptr,
           (const uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)),
           sizeof ptr);
    return ptr;
}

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
    static const char* const names[] = {
        "",          "START STREAM", "START OBJECT", "START DATA",          "RESTART STREAM",
        "RESTART DATA", "END DATA", "END OBJECT",   "END STREAM",          "CANCEL STREAM",
        "INTERMEDIATE COMMIT",      "WRITE HEADER", "WRITE ALT STREAMS",   "COMMIT OFFSET"};
    return type < sizeof names / sizeof names[0] ? names[type] : "";
}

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

MdmRetCode MdmSendWriterEvent(MdmContext* ctx, MdmInternalHandle* handle, MdmWriterEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!handle || !event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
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

uint32_t mdm_format_tag(uint32_t format)
{
    return format < MDM_DATA_FORMAT_COUNT ? kFormatTags[format] : MDM_TAG_NONE;
}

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
    uint8_t* block;
    uint32_t length;
    uint8_t* next;
    uint32_t unread;
    uint32_t consumed;
    MdmBufCell* link;
};

const MdmBmmOps mdm_bmm_ops_default = {BmmCallReadCallback, BmmProcessBuffer, BmmCallWriteCallback,
                                       BmmGetReadBuffer,    BmmCommitData,    BmmCommitEOF,
                                       BmmSetAction,        BmmResetBuffer};
const MdmBmmOps* mdm_bmm_ops = &mdm_bmm_ops_default;

MdmOperatorState* mdm_operator_state(MdmInternalHandle* handle)
{
    switch (handle->kind) {
    case MDM_HANDLE_OBJECT: return &handle->op;
    case MDM_HANDLE_RAW: return &((MdmRawHandle*)(void*)handle)->op;
    case MDM_HANDLE_BUFFER: return &((MdmBufferHandle*)(void*)handle)->op;
    default: return nullptr;
    }
}

/* The first cell not yet consumed. */
static MdmBufCell* first_unread(MdmOperatorState* op)
{
    for (MdmBufCell* c = op->cellsFirst; c; c = c->link)
        if (!c->consumed)
            return c;
    return nullptr;
}

/* Moves every queued cell to the spare list. */
static void cells_to_spare(MdmOperatorState* op)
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
        if (w == BMM_RC_OK || w == BMM_RC_END || (readMode == 0 && op->lastRead == BMM_RC_END))
            return MDM_RC_OK;
        if (w == BMM_RC_WAIT)
            continue;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d", (int)w);
        return MDM_RC_UNDEFINED_ERR;
    }
}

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
        if (h->op.limitSet && h->op.limitLeft == 0)
            return MDM_RC_OK;
        break;
    case MDM_HANDLE_RAW: {
        MdmRawHandle* raw = (MdmRawHandle*)(void*)h;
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
    const bool zone = h->kind == MDM_HANDLE_OBJECT;
    uint8_t* out = (uint8_t*)*data;
    bool finished = false;
    while (wanted > 0 && !finished) {
        MdmBufCell* c = first_unread(op);
        if (!c) {
            MdmRetCode rc = pump_read_side(ctx, op, wanted, readMode);
            if (rc != MDM_RC_OK)
                return rc;
            if (!first_unread(op))
                break; /* nothing more came out: the end of the data */
            continue;
        }
        if (c->unread == 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer");
            return MDM_RC_UNDEFINED_ERR;
        }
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
    if (finished) {
        cells_to_spare(op);
        mdm_bmm_ops->resetBuffer(op->bmm, 1);
    }
    return MDM_RC_OK;
}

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
    while (*link && (*link)->consumed) {
        MdmBufCell* c = *link;
        freed[n++] = c->block;
        *link = c->link;
        c->link = op->cellsSpare;
        op->cellsSpare = c;
    }
    if (!*link)
        op->cellsLast = prev;
    if (size != 0) {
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
        if (w != BMM_RC_END && w != BMM_RC_WAIT)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmCallWriteCallback failed with error %d",
                    (int)w);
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
        if (last != BMM_RC_END)
            result = write_failed(op);
        return result;
    }
    const uint8_t* p = (const uint8_t*)*data;
    uint32_t remaining = size;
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
            int32_t last = pump_write_side(ctx, op);
            if (last != BMM_RC_END && last != BMM_RC_WAIT)
                result = write_failed(op);
            if (result != MDM_RC_OK)
                return result;
            continue;
        }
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
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmGetReadBuffer failed with error %d", (int)r);
        return write_failed(op);
    }
    return result;
}

/* ---- Waits ------------------------------------------------------------------- */

static void apr_sleeper(uint64_t microseconds)
{
    apr_sleep((apr_interval_time_t)microseconds);
}

void (*mdm_sleeper)(uint64_t microseconds) = apr_sleeper;

/* ---- Storage code mapping -------------------------------------------------------- */

MdmRetCode mdm_map_storage_code(uint32_t code)
{
    if (code <= 17 || code == 19)
        return code;
    if (code == ZEL_FAM_RC_ERR_NO_PATH)
        return MDM_RC_ERR_NO_PATH;
    return MDM_RC_UNDEFINED_ERR;
}

/* ---- The built-in storage over the file access layer ---------------------------- */

static MdmStorageInfo* builtin_info(void* storage)
{
    return (MdmStorageInfo*)storage;
}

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

static uint32_t builtin_create(void* storage, const char* path, FamStat* stat, uint32_t flags)
{
    return FamCreateObjectMB(builtin_info(storage)->u.fam.fam, path, stat, flags);
}

static uint32_t builtin_delete(void* storage, const char* path, uint32_t recursive,
                               uint32_t clearReadOnly, MdmDeleteReport* report)
{
    if (report) {
        report->count = 0;
        report->bytes = 0;
    }
    return FamDeleteObjMB(builtin_info(storage)->u.fam.fam, path, recursive, clearReadOnly, nullptr);
}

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
        size_t separators = 0, cut = 0, len = strlen(path);
        for (size_t i = 0; i < len; i++)
            if (is_separator(path[i])) {
                separators++;
                cut = i;
            }
        if (separators >= 2) {
            const char sep = path[cut];
            std::string parent(path, cut);
            if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
                char* used = nullptr;
                uint32_t report = 0;
                FamRetCode rc = FamCreateDirectoryRenameReportMB(fam, &info->u.fam.reportCache,
                                                                 parent.c_str(), &used, &report);
                if (rc != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to FamCreateDirectoryRenameReportMB of path %s, retFam=%#x",
                            parent.c_str(), (unsigned)rc);
                } else if (used) {
                    int n = snprintf(info->u.fam.translatedPath, MDM_TRANSLATED_PATH_SIZE, "%s%c%s",
                                     used, sep, path + cut + 1);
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
    if (type == MDM_STORAGE_TYPE_FAM_EXIST && access == 2)
        flags |= FAM_BAR_CREATE_AT_OPEN;
    FamBarHandle* h = nullptr;
    FamRetCode rc = FamBarOpenMB(fam, openPath, access, flags, &h);
    if (rc != 0)
        return rc;
    *object = h;
    if (type == MDM_STORAGE_TYPE_FAM_EXIST) {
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

static uint32_t builtin_set_metadata(void*, void*, MdmObjAttributeList*)
{
    return 0;
}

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

static uint32_t builtin_set_data_zone(void*, void*, uint64_t*, uint64_t*)
{
    return 0;
}

static uint32_t builtin_obj_type(void* storage, const char* path, uint32_t* type)
{
    FamContext* fam = builtin_info(storage)->u.fam.fam;
    FamStat st{};
    FamRetCode rc = ZelFamStatObjMB(fam, path, FAM_STAT_QUICK, &st);
    *type = rc == 0 ? st.type : MDM_RC_UNDEFINED_ERR;
    FamFreeStatMemory(fam, &st);
    return rc;
}

static uint32_t builtin_calc_obj_id(void*, const char*, uint64_t*)
{
    return ZEL_FAM_RC_ERR_NOT_SUPP;
}

static uint32_t builtin_set_status(void* storage, void* object, uint32_t status)
{
    return FamSetObjectStatus(builtin_info(storage)->u.fam.fam, (FamBarHandle*)object, status);
}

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
    return (void**)((uint8_t*)&t->initStorageAccessCb + i * sizeof(void*));
}

static const char* const kSlotNames[MDM_STORAGE_SLOTS] = {
    "initStorageAccessCb", "closeStorageCb",   "createObjectCb",        "deleteObjectCb",
    "statObjectCb",        "freeStatCb",       "getHandleCb",           "readDataCb",
    "writeDataCb",         "releaseHandleCb",  "setObjectMetadataCb",   "getAltStreamsCb",
    "setAltStreamsCb",     "releaseAltStreamsBufCb", "setDataZoneCb",   "objTypeCb",
    "calcObjIdCb",         nullptr,            "prefetchObjectCb",      "waitObjectReadyCb",
    "setObjectStatusCb",   "listDirWithStatCb", "listObjectInstancesCb", "makeDirectoryCb",
    "unlinkDirectoryCb",   "GetObjectRetentionCb"};
#define MDM_REQUIRED_SLOTS 17u
#define MDM_SLOT_CREATE 2u
#define MDM_SLOT_GET_HANDLE 6u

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
        win::HMODULE lib = (win::HMODULE)t->library;
        auto resolve = [&](const char* name) -> void* {
            return lib ? (void*)win::GetProcAddress(lib, name) : nullptr;
        };
        for (uint32_t i = 0; i < MDM_STORAGE_SLOTS; i++) {
            if (!kSlotNames[i])
                continue;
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
    int32_t n = win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, nullptr, 0);
    if (n <= 0) {
        *error = win::GetLastError();
        return false;
    }
    std::u16string wide((size_t)n, u'\0');
    win::MultiByteToWideChar(win::CP_UTF8, 0, name, -1, wide.data(), n);
    win::WIN32_FIND_DATAW data;
    win::HANDLE h = win::FindFirstFileW(wide.c_str(), &data);
    if (h == win::INVALID_HANDLE_VALUE) {
        *error = win::GetLastError();
        return false;
    }
    win::FindClose(h);
    return true;
}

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

MdmRetCode MdmOpenAndWaitReady(MdmCallbackRecord* record)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(record, &h);
    if (rc != MDM_RC_OK)
        return rc;
    return mdm_open_for_read(record->ctx, h, false);
}
