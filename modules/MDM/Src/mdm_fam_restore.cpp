/*
 * The restore side of the file access road: the consumers that write an
 * object's data and alternate streams through its storage table or the
 * caller's writer, the side path of the alternate streams, and the
 * pipeline's write callback of a format conversion.
 */
#include <cstring>

#include "mdm_fam.h"
#include "zel/fam/zelfam.h"

#define UNIT MDM_UNIT_FAM

/* A storage write, retried on 22 under list flag 0x1000. */
uint32_t mdm_fam_storage_write(MdmInternalHandle* h, const void* data, uint32_t size,
                               uint64_t* offset, uint32_t* written)
{
    // Tries the writer or storage once, then again after MDM_RETRY_WAIT_US for each retry; with
    // MDM_RETRY_COUNT of 3 that is at most four attempts. Any other code, success included,
    // returns at once.
    uint32_t rc;
    uint32_t retries = 0;
    for (;;) {
        *written = 0;
        // Writer mode sends the bytes to the caller's writer; otherwise they go to the open object
        // through the storage table.
        if (h->writerMode)
            rc = h->writers.writerCb(h->writerContext, h->writerHandle, data, size, offset, written);
        else
            rc = h->storage->writeDataCb(h->storageHandle, h->object, data, size, offset, written);
        if (rc != ZEL_FAM_RC_ERR_NO_PATH || !(h->listFlags & MDM_LIST_FLAG_RETRY_NO_PATH) ||
            retries >= MDM_RETRY_COUNT)
            return rc;
        retries++;
        mdm_sleeper(MDM_RETRY_WAIT_US);
    }
}

// Uses the same retry rule as mdm_fam_storage_write but only through the storage table. In writer
// mode the callers go to writeAltCb instead.
static uint32_t storage_set_alt_streams(MdmInternalHandle* h, const void* data, uint32_t size)
{
    uint32_t rc;
    uint32_t retries = 0;
    for (;;) {
        rc = h->storage->setAltStreamsCb(h->storageHandle, h->object, data, size);
        if (rc != ZEL_FAM_RC_ERR_NO_PATH || !(h->listFlags & MDM_LIST_FLAG_RETRY_NO_PATH) ||
            retries >= MDM_RETRY_COUNT)
            return rc;
        retries++;
        mdm_sleeper(MDM_RETRY_WAIT_US);
    }
}

/* Whether the restore has something to write to: the open object, or the
 * writer's handle in writer mode. A stream object whose record opened
 * nothing (a damaged or hostile stream) has neither. */
static bool has_target(const MdmInternalHandle* h)
{
    return h->writerMode ? h->writerHandle != nullptr : h->object != nullptr;
}

/* The pending write offset, consumed by the next write. */
static uint64_t* take_write_offset(MdmInternalHandle* h)
{
    // The offset applies once: only the first write after it is set gets it, and later writes pass
    // no offset.
    if (!h->writeOffsetPending)
        return nullptr;
    h->writeOffsetPending = 0;
    return &h->writeOffset;
}

MdmRetCode mdm_fam_write_standard_data(uint32_t, void* record, void** data, uint32_t size,
                                       uint32_t* taken, uint32_t)
{
    return mdm_fam_on_object(record, taken, 0,
                             [&](MdmContext*, MdmCallbackRecord*, MdmInternalHandle* h) -> MdmRetCode {
        // After a failed write, the rest of the object's data is reported as taken without being
        // written. The caller keeps moving and the first error stays in writeError.
        if (h->op.writeFailed) {
            *taken = size;
            return MDM_RC_OK;
        }
        if (size == 0)
            return MDM_RC_OK; /* the end of the tag's data */
        if (!has_target(h)) {
            h->op.writeFailed = 1;
            h->op.writeError = MDM_RC_UNDEFINED_ERR;
            return MDM_RC_ERR_WRITE;
        }
        uint32_t written = 0;
        // Consumes any pending offset even if this write fails.
        uint32_t r = mdm_fam_storage_write(h, *data, size, take_write_offset(h), &written);
        if (r != 0) {
            h->op.writeFailed = 1;
            h->op.writeError = r;
            return MDM_RC_ERR_WRITE;
        }
        *taken = written > size ? size : written;
        return MDM_RC_OK;
    });
}

/* Grows the alternate-streams collector to hold `needed` bytes, at least
 * doubling it; false beyond 0xFFFFFFFF bytes or when memory is refused. */
static bool grow_collector(MdmContext* ctx, MdmInternalHandle* h, uint64_t needed, uint64_t step)
{
    if (needed <= h->altCapacity)
        return true;
    if (needed > 0xffffffffull)
        return false;
    // A nonzero step grows by exactly that step. Step 0 doubles the buffer, starting from 32768;
    // for example, 32768 with 40000 needed becomes 65536, and it grows straight to `needed` when
    // doubling is not enough.
    uint64_t capacity = h->altCapacity + step;
    if (step == 0) {
        capacity = h->altCapacity ? h->altCapacity * 2 : 32768;
        if (capacity < needed)
            capacity = needed;
    }
    // The collector's length is passed on as uint32_t, so capacity stops at 0xFFFFFFFF.
    if (capacity > 0xffffffffull)
        capacity = 0xffffffffull;
    if (capacity < needed)
        return false;
    // On failure h->altBuffer is left as it was, so the bytes already collected are kept.
    void* grown = MdmMemRealloc(ctx, h->altBuffer, capacity);
    if (!grown)
        return false;
    h->altBuffer = (uint8_t*)grown;
    h->altCapacity = capacity;
    return true;
}

MdmRetCode mdm_fam_write_alt_streams(uint32_t, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t)
{
    return mdm_fam_on_object(record, taken, MDM_FAM_ALT,
                             [&](MdmContext* ctx, MdmCallbackRecord*, MdmInternalHandle* h) -> MdmRetCode {
        // After one failure, later chunks are swallowed so the object's other tags can still be
        // restored.
        if (h->altStreamsFailed) {
            *taken = size;
            return MDM_RC_OK;
        }
        // In writer mode each chunk goes straight to the writer, and the end marker (size 0) has
        // nothing to flush.
        if (h->writerMode) {
            if (size == 0)
                return MDM_RC_OK;
            uint32_t count = 0;
            if (!h->writerHandle ||
                h->writers.writeAltCb(h->writerContext, h->writerHandle, *data, size, &count) != 0) {
                h->altStreamsFailed = 1;
                return MDM_RC_ERR_NOT_READY;
            }
            *taken = count > size ? size : count;
            return MDM_RC_OK;
        }
        // With the storage table, every chunk is appended to the collector. The end marker (size
        // 0) then hands the whole set to setAltStreamsCb in one call.
        if (size > 0) {
            const uint64_t needed = h->altUsed + size;
            if (!grow_collector(ctx, h, needed, 0)) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)needed);
                h->altStreamsFailed = 1;
                return MDM_RC_ERR_NOT_READY;
            }
            memcpy(h->altBuffer + h->altUsed, *data, size);
            h->altUsed = needed;
            *taken = size;
            return MDM_RC_OK;
        }
        if (!has_target(h) || storage_set_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed) != 0) {
            h->altStreamsFailed = 1;
            return MDM_RC_ERR_NOT_READY;
        }
        return MDM_RC_OK;
    });
}

/* The collector's room handed to the side callback in one step. */
#define MDM_COLLECTOR_STEP 32768u

MdmRetCode mdm_fam_receive_alt_streams(MdmCallbackRecord* rec, uint32_t objectId, bool drainOnly)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_fam_alt_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    // Starts with an empty collector but keeps its buffer and capacity from earlier objects.
    h->altUsed = 0;
    for (;;) {
        // The collector grows only when it is full, by one MDM_COLLECTOR_STEP. For example, a new
        // handle with capacity 0 grows to 32768 and offers all of it as room.
        if (h->altUsed == h->altCapacity &&
            !grow_collector(ctx, h, h->altCapacity + MDM_COLLECTOR_STEP, MDM_COLLECTOR_STEP)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(h->altCapacity + MDM_COLLECTOR_STEP));
            return MDM_RC_ERR_MEM;
        }
        const uint32_t room = (uint32_t)(h->altCapacity - h->altUsed);
        uint32_t count = 0;
        rc = h->altStreamsCb(rec, objectId, h->altBuffer + h->altUsed, room, &count);
        // A callback that reports more than the room it was given would have written past the
        // buffer, so this is treated as a parameter error.
        if (rc == MDM_RC_OK && count > room)
            rc = MDM_RC_ERR_PARAM;
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable read alternate streams, retcode = %d", (int)rc);
            return rc;
        }
        // A zero count ends the alternate streams.
        if (count == 0)
            break;
        h->altUsed += count;
    }
    // Drain-only reads the streams to the end but writes none of them.
    if (drainOnly)
        return MDM_RC_OK;
    uint32_t r;
    if (!has_target(h)) {
        r = MDM_RC_UNDEFINED_ERR;
    } else if (h->writerMode) {
        uint32_t count = 0;
        r = h->writers.writeAltCb(h->writerContext, h->writerHandle, h->altBuffer,
                                  (uint32_t)h->altUsed, &count);
    } else {
        r = storage_set_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed);
    }
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)r);
        // Storage and writer codes are mapped into the library's return codes.
        return mdm_map_storage_code(r);
    }
    return MDM_RC_OK;
}

int32_t mdm_fam_bmm_write_data(void* record, void* block, uint64_t size, uint64_t* written,
                               uint32_t, uint32_t, void** freed, uint32_t* freedCount)
{
    *written = 0;
    *freedCount = 0;
    // An empty block writes nothing and frees nothing.
    if (size == 0)
        return 0;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_fam_pipeline_handle(record, 0, &h);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    // The missing target is reported only the first time. Later blocks find writeFailed set and
    // are dropped.
    if (!h->op.writeFailed && !has_target(h)) {
        h->op.writeFailed = 1;
        h->op.writeError = MDM_RC_UNDEFINED_ERR;
        return (int32_t)MDM_RC_UNDEFINED_ERR;
    }
    // Once a write has failed, the block is not written, but it is still reported as written and
    // freed so the pipeline can finish.
    if (!h->op.writeFailed) {
        const uint8_t* p = (const uint8_t*)block;
        uint64_t left = size;
        uint64_t* offset = take_write_offset(h);
        while (left > 0) {
            uint32_t n = 0;
            // Each storage write takes a uint32_t size, so large blocks go out in pieces of at
            // most 0x7fffffff bytes.
            uint32_t piece = left > 0x7fffffffu ? 0x7fffffffu : (uint32_t)left;
            uint32_t r = mdm_fam_storage_write(h, p, piece, offset, &n);
            // Only the first piece carries the pending offset; later pieces follow on from it.
            offset = nullptr;
            // Without this, a writer that keeps taking nothing would loop forever.
            if (r == 0 && n == 0)
                r = ZEL_FAM_RC_ERR_IO; /* a write that takes nothing */
            if (r != 0) {
                /* The rest of the object's data is dropped. */
                h->op.writeFailed = 1;
                h->op.writeError = r;
                return (int32_t)MDM_RC_UNDEFINED_ERR;
            }
            n = n > piece ? piece : n;
            p += n;
            left -= n;
        }
    }
    *written = size;
    // The whole block goes back to the pipeline as freed memory.
    freed[0] = block;
    *freedCount = 1;
    return 0;
}
