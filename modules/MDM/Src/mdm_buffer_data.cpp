/*
 * Buffers as the standard data of one object: a caller's buffer
 * multiplexed as an object's data, and an object's data demultiplexed into
 * a buffer, both through the buffer handle's callbacks (and the pipeline
 * when a format converts).
 */
#include <cstring>

#include "mdm_internal.h"

#define UNIT MDM_UNIT_MISC

/* ---- Callbacks of the buffer handle ---------------------------------------------- */

/* The kind-3 handle of a record; `noRecord` is the answer without one. */
static MdmRetCode buffer_handle(MdmCallbackRecord* rec, MdmRetCode noRecord, MdmBufferHandle** out)
{
    // A null record yields the answer the caller chose. The MDM-style callbacks pass
    // MDM_RC_ERR_PARAM, and the pipeline-style callbacks, which return 0 on success, pass 1.
    if (!rec)
        return noRecord;
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "NULL internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    // The handle must be checked as a buffer handle before the cast below. The record holds it as
    // a generic internal handle, and every callback here reinterprets it as MdmBufferHandle.
    MdmRetCode rc = mdm_check_handle(rec->ctx, rec->handle, MDM_HANDLE_BUFFER);
    if (rc != MDM_RC_OK)
        return rc;
    *out = (MdmBufferHandle*)(void*)rec->handle;
    return MDM_RC_OK;
}

// Plain read path: serves the caller's buffer in chunks of at most `wanted` bytes without copying.
// Example: count 10 and wanted 4 give 4, 4, 2 and then 0, which marks the end of the data. On that
// last call *data is left untouched.
MdmRetCode MdmBufferReadData(uint32_t, void* record, void** data, uint32_t wanted,
                             uint32_t* delivered, uint32_t)
{
    *delivered = 0;
    MdmBufferHandle* bh = nullptr;
    MdmRetCode rc = buffer_handle((MdmCallbackRecord*)record, MDM_RC_ERR_PARAM, &bh);
    if (rc != MDM_RC_OK)
        return rc;
    const uint32_t n = wanted < bh->count ? wanted : bh->count;
    if (n == 0)
        return MDM_RC_OK; /* the end of the data */
    /* No copy: the producer's own bytes. */
    *data = bh->buffer + bh->offset;
    // Offset and count move together, so offset plus count stays at the size the handle started
    // with.
    bh->offset += n;
    bh->count -= n;
    *delivered = n;
    return MDM_RC_OK;
}

// Pipeline read path: like MdmBufferReadData, but it copies into the pipeline's area. The clamp to
// count keeps n within u32, so the casts below lose nothing. Returning 0 with *got set to 0
// signals that the data are used up.
int32_t MdmBufferBmmReadData(void* record, void* area, uint64_t wanted, uint64_t* got)
{
    *got = 0;
    MdmBufferHandle* bh = nullptr;
    MdmRetCode rc = buffer_handle((MdmCallbackRecord*)record, 1, &bh);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    const uint64_t n = wanted < bh->count ? wanted : bh->count;
    if (n)
        memcpy(area, bh->buffer + bh->offset, n);
    bh->offset += (uint32_t)n;
    bh->count -= (uint32_t)n;
    *got = n;
    return 0;
}

// Plain write path for standard-format data. The bytes must end up at the internal buffer's fill
// offset; this callback puts them there if needed, advances the offset and adds them to the
// handle's count.
MdmRetCode MdmBufferWriteData(uint32_t tag, void* record, void** data, uint32_t size,
                              uint32_t* taken, uint32_t)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmBufferHandle* bh = nullptr;
    MdmRetCode rc = buffer_handle(rec, MDM_RC_ERR_PARAM, &bh);
    if (rc != MDM_RC_OK)
        return rc;
    if (size == 0)
        return MDM_RC_OK;
    /* One object's data come through one road: plain data stay in the
     * internal buffer, and a buffer the pipeline collected would not hold
     * them. */
    if (bh->buffer) {
        // A buffer the pipeline collected already exists for this object, so compressed data of
        // the same object came first.
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Data of one object in more than one format (tag=%d)",
                (int)tag);
        return MDM_RC_UNDEFINED_ERR;
    }
    /* The block is kept in the internal buffer at its fill offset, where
     * the reader put it; a reader that lends its own bytes leaves them
     * elsewhere, and they are copied there (the room was made for them). */
    MdmContext* ctx = rec->ctx;
    // `at` is where this block belongs. The fill offset moves by each block's size, so consecutive
    // blocks lie back to back from where the offset stood when reading began.
    uint8_t* at = ctx->buf + ctx->bufOffset;
    // A null data pointer, or one already equal to `at`, means the reader wrote in place, and
    // nothing is copied.
    if (data && *data != at) {
        // The sum is widened to 64 bits so a large size cannot wrap below bufCurrent. For example,
        // bufOffset 100 with size 0xFFFFFFF0 would wrap to 84 in 32 bits and pass the check.
        if (!*data || ctx->bufOffset + (uint64_t)size > ctx->bufCurrent) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid data block length=%u", (unsigned)size);
            return MDM_RC_UNDEFINED_ERR;
        }
        // memmove is used because the lent bytes may lie inside the internal buffer itself and
        // overlap the destination.
        memmove(at, *data, size);
    }
    void* start = nullptr;
    // Advances ctx->bufOffset by size so the next block lands after this one; the buffer pointer
    // it reports is not needed here.
    rc = MdmMoveBufferPtr(rec->ctx, &start, size, nullptr);
    if (rc != MDM_RC_OK) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmMoveBufferPtr returned error %i\n", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    // count is the object's total length so far, later returned to the caller as the data size.
    bh->count += size;
    *taken = size;
    return MDM_RC_OK;
}

/* Largest buffer the pipeline path may collect. */
#define MDM_BUFFER_MAX 0xffffffffull

// Pipeline write path: collects the pipeline's output in a separate growing buffer held by the
// handle, not in the context's internal buffer.
int32_t MdmBufferBmmWriteData(void* record, void* block, uint64_t size, uint64_t* written,
                              uint32_t, uint32_t, void** freed, uint32_t* freedCount)
{
    *written = 0;
    *freedCount = 0;
    if (size == 0)
        return 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmBufferHandle* bh = nullptr;
    MdmRetCode rc = buffer_handle(rec, 1, &bh);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    MdmContext* ctx = rec->ctx;
    // A nonzero count with no separate buffer means plain blocks already went through
    // MdmBufferWriteData.
    if (!bh->buffer && bh->count) {
        /* Plain data of the object already lie in the internal buffer. */
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Data of one object in more than one format (tag=%d)",
                (int)ctx->curTag);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!bh->buffer) {
        // The first allocation takes the larger of the internal buffer's current size and this
        // block. For example, bufCurrent 4096 and size 100 allocate 4096, while size 9000
        // allocates 9000.
        uint64_t want = ctx->bufCurrent > size ? ctx->bufCurrent : size;
        if (want > MDM_BUFFER_MAX) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate %d", (int)want);
            return MDM_RC_ERR_MEM;
        }
        if (bh->newBufCb) {
            void* given = nullptr;
            uint32_t givenSize = 0;
            rc = bh->newBufCb(bh->newBufUserData, &given, &givenSize, (uint32_t)want);
            // A refused, null or too-small buffer fails the call; there is no fallback to the
            // library allocator once a callback is set.
            if (rc != MDM_RC_OK || !given || givenSize < want) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NewBufMgtCb failed, retcode=%d", (int)rc);
                return MDM_RC_ERR_MEM;
            }
            // The caller's buffer is registered with the context's memory management before use,
            // as MdmSetCurrentBuffer does for a lent buffer.
            if ((rc = MdmMemManage(ctx, given)) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetCurrentBuffer failed, retcode=%d", (int)rc);
                return MDM_RC_ERR_MEM;
            }
            bh->buffer = (uint8_t*)given;
            bh->capacity = givenSize;
        } else {
            bh->buffer = (uint8_t*)MdmMemAlloc(ctx, want);
            if (!bh->buffer) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate %d", (int)want);
                return MDM_RC_ERR_MEM;
            }
            bh->capacity = (uint32_t)want;
        }
        bh->count = 0;
    }
    const uint64_t needed = (uint64_t)bh->count + size;
    // Example: capacity 4096, count 4000 and size 200 need 4200, so the capacity doubles to 8192.
    // At capacity 0x90000000, doubling is capped at 0xFFFFFFFF, and a need above that cap fails
    // instead of being truncated into the u32 count.
    if (needed > bh->capacity) {
        /* Geometric growth, bounded by what a u32 count can hold. */
        uint64_t grow = (uint64_t)bh->capacity * 2;
        if (grow < needed)
            grow = needed;
        if (grow > MDM_BUFFER_MAX)
            grow = MDM_BUFFER_MAX;
        void* p = needed > MDM_BUFFER_MAX ? nullptr : MdmMemRealloc(ctx, bh->buffer, grow);
        if (!p) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate %d", (int)needed);
            return MDM_RC_ERR_MEM;
        }
        bh->buffer = (uint8_t*)p;
        bh->capacity = (uint32_t)grow;
    }
    // Each block is appended right after the bytes counted so far, so the data run contiguously
    // from the buffer's start.
    memcpy(bh->buffer + bh->count, block, size);
    bh->count += (uint32_t)size;
    *written = size;
    // The input block is listed in `freed` with a count of one, reporting the whole block as
    // consumed.
    freed[0] = block;
    *freedCount = 1;
    return 0;
}

// Sends one object's data from the caller's buffer. With no conversion, the plain read callback
// lends the caller's bytes directly. Otherwise the pipeline reads them through
// MdmBufferBmmReadData and its output goes to MdmBufCellWriteCb before the format's tag is sent.
MdmRetCode MultiplexBufferAsFAMData(MdmContext* ctx, BmmContext* bmm, uint32_t objectId,
                                    uint32_t dstFormat, uint32_t size, const void* buffer,
                                    void* userData, uint32_t userCount,
                                    const MdmUserCallback* userCallbacks, MdmTagCb outCb)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Any format number above MDM_DATA_FORMAT_ZLIB is refused before anything is registered.
    if (dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (dst = %d)", (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    // A zero size with a null buffer is allowed; the handle then has count 0, and the first read
    // reports the end of the data.
    if ((size && !buffer) || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmFormatPair pair{};
    // The source is always MDM_DATA_FORMAT_NONE, so pair describes how plain bytes become
    // dstFormat; BMM_ACTION_NONE selects the plain path.
    MdmRetCode rc = MdmFormatOperator(MDM_DATA_FORMAT_NONE, dstFormat, &pair);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to perform the requested operation (src format=%d, dst format=%d), error=%d",
                0, (int)dstFormat, (int)rc);
        return rc;
    }
    // bh{} leaves op.bmm null, which the cleanup below tests to tell whether a pipeline was taken.
    // bh and rec live in this stack frame, so the callbacks given &rec must not be used after this
    // call returns.
    MdmBufferHandle bh{};
    bh.kind = MDM_HANDLE_BUFFER;
    bh.buffer = (uint8_t*)buffer;
    bh.count = size;
    bh.capacity = size;
    MdmCallbackRecord rec{ctx, (MdmInternalHandle*)(void*)&bh, userData};
    const bool conversion = pair.action != BMM_ACTION_NONE;
    if (conversion) {
        if ((rc = mdm_take_pipeline(ctx, UNIT, bmm, true, &bh.op.bmm)) != MDM_RC_OK)
            return rc;
        int32_t r = mdm_bmm_ops->setAction(bh.op.bmm, (int32_t)pair.action, (int32_t)pair.codec);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                    (int)pair.action, (int)pair.codec, (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        if ((r = BmmSetReadCb(bh.op.bmm, MdmBufferBmmReadData, &rec)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetReadCb failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        if ((r = BmmSetWriteCb(bh.op.bmm, MdmBufCellWriteCb, &rec)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    bh.op.targetFormat = dstFormat;
    // The format's tag gets its read callback here: MdmOperatorReadData when the pipeline
    // converts, and MdmBufferReadData when the bytes go out as they are.
    rc = RegisterInCallback(ctx, mdm_format_tag(dstFormat),
                            conversion ? MdmOperatorReadData : MdmBufferReadData);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM standard data stream");
        return rc;
    }
    // User streams are registered as further input callbacks. The first failure returns its code,
    // and earlier registrations are not undone.
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to register callback to read userd defined stream, retcode=%d", (int)rc);
            return rc;
        }
    }
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams, retcode=%d", (int)rc);
        return rc;
    }
    rc = Multiplex(ctx, objectId, &rec, nullptr);
    if (rc == MDM_RC_OK) {
        // Buffer cells are freed only when a pipeline was taken, since bh.op.bmm stays null on the
        // plain path.
        if (bh.op.bmm)
            MdmFreeBufCells(ctx, rec.handle, 1);
        return MDM_RC_OK;
    }
    void* current = nullptr;
    uint32_t currentSize = 0;
    // The return value is ignored; on failure current stays null and currentSize stays 0, which
    // only affects the log line.
    MdmGetCurrentBuffer(ctx, &current, &currentSize);
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed, retcode=%d, curBuf = %p, curBufSize = %d",
            (int)rc, current, (int)currentSize);
    if (bh.op.bmm) {
        // The pipeline's buffer is reset before the cells are freed. A reset failure replaces the
        // transmission's code with MDM_RC_UNDEFINED_ERR.
        int32_t r = mdm_bmm_ops->resetBuffer(bh.op.bmm, 1);
        MdmFreeBufCells(ctx, rec.handle, 1);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    return rc;
}

/* Gives the context a new internal buffer after its buffer was handed over:
 * from the caller's callback, else a fresh one. */
static MdmRetCode renew_internal_buffer(MdmContext* ctx, MdmBufferHandle* bh, uint32_t configured)
{
    // A callback that succeeds but gives a null or zero-sized buffer falls through to
    // MdmResetBuffer, so success always leaves the context with a buffer.
    if (bh->newBufCb) {
        void* fresh = nullptr;
        uint32_t freshSize = 0;
        MdmRetCode rc = bh->newBufCb(bh->newBufUserData, &fresh, &freshSize, configured);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NewBufMgtCb failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        if (fresh && freshSize) {
            // MdmSetCurrentBuffer grows a lent buffer that is smaller than the configured size to
            // that size.
            if ((rc = MdmSetCurrentBuffer(ctx, fresh, freshSize)) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetCurrentBuffer failed, retcode=%d", (int)rc);
                return MDM_RC_ERR_MEM;
            }
            return MDM_RC_OK;
        }
    }
    // MdmResetBuffer allocates bufConfigured bytes and does not free the old block, which has been
    // handed out. `configured` is used only as the size requested from the callback.
    MdmRetCode rc = MdmResetBuffer(ctx);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmResetBuffer failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    return MDM_RC_OK;
}

// Receives one object into a buffer handed to the caller. Standard data land in the context's
// internal buffer through MdmBufferWriteData, while compressed tags go through the pipeline into
// the handle's own buffer. On success the block holding the data is returned and unmanaged. *size
// is read as the expected size and written with the byte count.
MdmRetCode DemultiplexFAMDataToBuffer(MdmContext* ctx, BmmContext* bmm, void* /*unused*/,
                                      uint32_t* size, void** buffer, uint32_t* bufferSize,
                                      void* userData, uint32_t userCount,
                                      const MdmUserCallback* userCallbacks, MdmTagCb inCb,
                                      MdmTagCb outCb, NewBufMgtCb newBufCb, void* newBufUserData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!size || !buffer || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmBufferHandle bh{};
    bh.kind = MDM_HANDLE_BUFFER;
    bh.newBufCb = newBufCb;
    bh.newBufUserData = newBufUserData;
    MdmCallbackRecord rec{ctx, (MdmInternalHandle*)(void*)&bh, userData};
    // The pipeline is taken whatever format the object turns out to have, and its output goes to
    // MdmBufferBmmWriteData with this record.
    MdmRetCode rc = mdm_take_pipeline(ctx, UNIT, bmm, true, &bh.op.bmm);
    if (rc != MDM_RC_OK)
        return rc;
    bh.op.targetFormat = MDM_DATA_FORMAT_NONE;
    int32_t r = BmmSetWriteCb(bh.op.bmm, MdmBufferBmmWriteData, &rec);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)r);
        return MDM_RC_UNDEFINED_ERR;
    }
    const struct {
        uint32_t tag;
        MdmTagCb cb;
    } writers[] = {{MDM_TAG_FAM_STANDARD_DATA, MdmBufferWriteData},
                   {MDM_TAG_MINILZO_DATA, MdmOperatorWriteData},
                   {MDM_TAG_ZLIB_DATA, MdmOperatorWriteData}};
    for (auto& w : writers) {
        if ((rc = RegisterOutCallback(ctx, w.tag, w.cb)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write FAM standard data stream");
            return rc;
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register userd defined callbacks, retcode = %d", (int)rc);
            return rc;
        }
    }
    // outCb is optional: when it is null, the first clause is false and only the stream input
    // callback is registered, with inCb passed as given.
    if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) ||
        (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams, retcode = %d", (int)rc);
        return rc;
    }
    uint32_t configured = 0;
    if ((rc = MdmGetBufferSize(ctx, &configured)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetBufferSize failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    if (newBufCb) {
        void* current = nullptr;
        uint32_t currentSize = 0;
        if ((rc = MdmGetCurrentBuffer(ctx, &current, &currentSize)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        void* given = nullptr;
        uint32_t givenSize = 0;
        // The callback is asked for a buffer of the expected *size. A null result, or the current
        // buffer itself, keeps the current buffer.
        rc = newBufCb(newBufUserData, &given, &givenSize, *size);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NewBufMgtCb failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        if (given && given != current) {
            /* The buffer dropped: the library's own is freed, a caller's
             * goes back to the caller. */
            const bool owned = ctx->bufOwned != 0;
            if ((rc = MdmMemUnmanage(ctx, current)) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to unmanage buffer");
                return rc;
            }
            if ((rc = MdmSetCurrentBuffer(ctx, given, givenSize)) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetCurrentBuffer failed, retcode=%d", (int)rc);
                return MDM_RC_ERR_MEM;
            }
            if (owned)
                MdmMemFree(ctx, current);
        }
    }
    // Example: an expected size of 10000 with 4096 configured makes the current size 10000, while
    // an expected size of 0 keeps it at 4096. bufConfigured itself is unchanged.
    if ((rc = mdm_buffer_grow(ctx, *size > configured ? *size : configured)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmIncreaseBufferSize failed, retcode=%d", (int)rc);
        return MDM_RC_ERR_MEM;
    }
    /* The data are kept from the internal buffer's start on. */
    ctx->bufOffset = 0;
    uint32_t objectId = 0, objectStatus = 0;
    rc = Demultiplex(ctx, &rec, &objectId, &objectStatus, nullptr);
    /* Inside an envelope's session one object read is the success. */
    if (rc == MDM_RC_OBJECT_READ)
        rc = MDM_RC_OK;
    if (rc != MDM_RC_OK) {
        // MDM_RC_END_OF_STREAM is returned like any other failure, but without the log line.
        if (rc != MDM_RC_END_OF_STREAM)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Object reception failed, retcode=%d, curBuf = %p, curBufSize = %d", (int)rc,
                    (void*)bh.buffer, (int)bh.count);
        // The fill offset is rewound so a later call starts at the buffer's start even after
        // partial data.
        ctx->bufOffset = 0;
        /* What the pipeline collected is the library's, unless the
         * caller's callback gave it. */
        if (bh.buffer && !newBufCb)
            MdmMemFree(ctx, bh.buffer);
        // Both failure and success free the buffer cells, with 1 here and 0 on success.
        MdmFreeBufCells(ctx, rec.handle, 1);
        return rc;
    }
    void* memory = nullptr;
    uint32_t memorySize = 0;
    // A pipeline buffer means the data came through the pipeline, and its capacity, not its count,
    // is reported as the block size. Otherwise the data sit from offset 0 of the internal buffer,
    // whose allocated size is reported.
    if (bh.buffer) {
        memory = bh.buffer;
        memorySize = bh.capacity;
    } else {
        if ((rc = MdmGetCurrentBuffer(ctx, &memory, &memorySize)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetCurrentBuffer failed, retcode=%d", (int)rc);
            return MDM_RC_ERR_MEM;
        }
        // The internal block is taken before renewing, because renew_internal_buffer replaces
        // ctx->buf and its size.
        if ((rc = renew_internal_buffer(ctx, &bh, configured)) != MDM_RC_OK)
            return rc;
    }
    ctx->bufOffset = 0;
    // The returned block is unmanaged, as the replaced buffer was above.
    if ((rc = MdmMemUnmanage(ctx, memory)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to unmanage buffer");
        return rc;
    }
    *size = bh.count;
    *buffer = memory;
    if (bufferSize)
        *bufferSize = memorySize;
    MdmFreeBufCells(ctx, rec.handle, 0);
    return MDM_RC_OK;
}
