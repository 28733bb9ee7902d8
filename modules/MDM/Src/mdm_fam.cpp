/*
 * Archiving and restoring one object through the storage table of the file
 * access layer: the read callbacks of the archive side, the writers of the
 * restore side, and the four single-object functions.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdm_fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"
#include "zel/zel_byteorder.h"

// Every MDM_LOG and MDM_NO_CONTEXT call below tags its line with this unit, so a change here moves
// all of this file's log lines to another unit.
#define UNIT MDM_UNIT_FAM


/* ---- Shared checks ----------------------------------------------------------- */

/* Storage types whose objects have alternate streams. */
static bool has_alt_streams(uint32_t type)
{
    // Only these storage type values count as having alternate streams. Any other value makes
    // check_alt_storage refuse every alternate-stream callback of both sides.
    switch (type) {
    case 1: case 9: case 16: case 17: case 21: case 22: case 23: return true;
    default: return false;
    }
}

// Guards the four alternate-stream entry points: the archive reader, the archive side sender, the
// restore writer and the restore side receiver. A handle with no storage table fails here as well,
// and the result is MDM_RC_UNDEFINED_ERR, not a parameter error.
static MdmRetCode check_alt_storage(MdmContext* ctx, MdmInternalHandle* h)
{
    if (!h->storage || !has_alt_streams(h->storage->storageType)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Inconstistancy detected: current storage does not support alternate streams");
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}


/* ---- Archive side: reading ----------------------------------------------------- */

/* Applies the truncate and pad rules to a read of `got` bytes at `out`
 * (asked: `asked`); answers the bytes to deliver. */
static uint32_t apply_size_rules(MdmContext* ctx, MdmInternalHandle* h, uint8_t* out,
                                 uint32_t asked, uint32_t got)
{
    // The remainder saturates at zero, so a bytesRead already past expectedSize cannot wrap
    // around. For example, expectedSize 100 with bytesRead 120 gives left 0, not a huge unsigned
    // value.
    const uint64_t left = h->expectedSize > h->bytesRead ? h->expectedSize - h->bytesRead : 0;
    // The object grew after the stat. Delivery is cut to the announced size, and the truncated
    // flag makes every later read of this object deliver 0 bytes. For example, expectedSize 1000,
    // bytesRead 900 and a read of 150 deliver 100 and set bytesRead to 1000.
    if (got > left) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "The size of file \"%s\" changed, the file will be truncated to %llu",
                h->path ? h->path : "", (unsigned long long)h->expectedSize);
        got = (uint32_t)left;
        h->truncated = 1;
    } else if (got == 0 && left > 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "The size of file \"%s\" changed, the file will be padded to %llu",
                h->path ? h->path : "", (unsigned long long)h->expectedSize);
        h->padded = 1;
        got = asked < left ? asked : (uint32_t)left;
        memset(out, 0, got);
    } else if (got > 0 && got < asked && got == left && h->objectType == FAM_OBJ_FILE &&
               mdm_reads_through_fam(h->storage)) {
        /* A short read of a regular file ending at the announced size is
         * its end: the next read would find nothing, and is not made
         * (a file that grows after it is cut at that size all the same). */
        h->truncated = 1;
    }
    // bytesRead advances by the delivered count, not by the raw read, so after a cut it equals
    // expectedSize exactly and left becomes 0.
    h->bytesRead += got;
    return got;
}

/* Zero bytes up to the size seen at stat time. */
static uint32_t pad_zeros(MdmInternalHandle* h, uint8_t* out, uint32_t asked)
{
    // Uses the same saturating remainder as apply_size_rules. Once bytesRead reaches expectedSize
    // it delivers 0, which ends the object's data. For example, expectedSize 10000 with bytesRead
    // 8000 and asked 4096 gives 2000 zeros, and the next call gives 0.
    const uint64_t left = h->expectedSize > h->bytesRead ? h->expectedSize - h->bytesRead : 0;
    uint32_t n = asked < left ? asked : (uint32_t)left;
    memset(out, 0, n);
    h->bytesRead += n;
    return n;
}

// The archive-side reader of the data tag when no conversion is needed. It pulls bytes straight
// from the storage table into the caller's buffer. A return of MDM_RC_OK with delivered 0 ends the
// tag. The first and last parameters are not used.
MdmRetCode mdm_fam_read_standard_data(uint32_t, void* record, void** data, uint32_t wanted,
                                      uint32_t* delivered, uint32_t)
{
    *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    // The object is opened lazily. MultiplexFAMStreamsOp and the list loop usually open it
    // earlier; opened is 0 here only when that open failed or was not done.
    if (!h->opened && (rc = mdm_open_for_read(ctx, h, false)) != MDM_RC_OK)
        return rc;
    uint64_t* offset = nullptr;
    // The data zone goes to the storage only on the first read of the object. Its offset pointer
    // is also handed to that first readDataCb. Later reads pass a null offset and continue from
    // where the storage left off. The pointers given to setDataZoneCb are the handle's own fields.
    if (h->zonePending) {
        uint64_t* zoneOffset = h->zoneOffsetValid ? &h->zoneOffset : nullptr;
        uint32_t z = h->storage->setDataZoneCb(h->storageHandle, h->object, zoneOffset,
                                               h->zoneLimitValid ? &h->zoneLimitLeft : nullptr);
        h->zonePending = 0;
        if (z != 0)
            return mdm_map_storage_code(z);
        offset = zoneOffset;
    }
    // An exhausted zone limit ends the data with delivered 0. Otherwise the request is capped by
    // the limit. For example, 1000 bytes left in the zone and wanted 4096 gives a request of 1000.
    if (h->zoneLimitValid) {
        if (h->zoneLimitLeft == 0)
            return MDM_RC_OK;
        if (wanted > h->zoneLimitLeft)
            wanted = (uint32_t)h->zoneLimitLeft;
    }
    uint8_t* out = (uint8_t*)*data;
    uint32_t n = 0;
    uint32_t r = 0;
    // Once the object was cut or padded, the storage is no longer read. Truncated delivers
    // nothing, and padded delivers zeros until the announced size.
    if (h->truncated) {
        n = 0;
    } else if (h->padded) {
        n = pad_zeros(h, out, wanted);
    } else {
        // The size rules apply only to a successful read. A storage error delivers 0 bytes and its
        // code is mapped below.
        r = h->storage->readDataCb(h->storageHandle, h->object, out, wanted, offset, &n);
        if (r == 0)
            n = apply_size_rules(ctx, h, out, wanted, n);
        else
            n = 0;
    }
    // The zone budget shrinks by what was delivered, padding zeros included, so a padded object
    // still stops at the zone length.
    if (h->zoneLimitValid)
        h->zoneLimitLeft -= n;
    *delivered = n;
    // In the truncated and padded branches r stays 0, so those calls report success.
    return mdm_map_storage_code(r);
}

/* Fetches the object's alternate streams once. */
static void fetch_alt_streams(MdmInternalHandle* h)
{
    // A fetch is made at most once per object. It moves NOT_FETCHED to FETCHED or to FETCH_FAILED,
    // and after a failure every later read keeps returning the saved altReadError.
    if (h->altStreamsFetched != MDM_ALT_NOT_FETCHED)
        return;
    void* buffer = nullptr;
    uint32_t size = 0;
    uint32_t rc = h->storage->getAltStreamsCb(h->storageHandle, h->object, &buffer, &size);
    if (rc == 0) {
        h->altStreamsFetched = MDM_ALT_FETCHED;
        h->altReadPtr = (const uint8_t*)buffer;
        // A null buffer is treated as empty, whatever size the storage reported.
        h->altReadLeft = buffer ? size : 0;
        h->altReadError = 0;
    } else {
        h->altStreamsFetched = MDM_ALT_FETCH_FAILED;
        h->altReadPtr = nullptr;
        h->altReadLeft = 0;
        h->altReadError = rc;
    }
}

/* Hands the whole buffer to the side callback. */
static MdmRetCode side_write(MdmCallbackRecord* rec, MdmInternalHandle* h)
{
    // Works on local copies of the cursor. The handle's altReadPtr and altReadLeft are left
    // untouched, so the same bytes can still be served through the alternate-streams tag
    // afterwards.
    const uint8_t* p = h->altReadPtr;
    uint32_t left = h->altReadLeft;
    while (left > 0) {
        uint32_t count = 0;
        MdmRetCode rc = h->altStreamsCb(rec, h->objectId, (void*)p, left, &count);
        if (rc != MDM_RC_OK)
            return rc;
        // A callback that claims more than it was offered is refused. A callback that takes 0
        // bytes is also refused, because the loop would otherwise never end.
        if (count > left) {
            MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Write nToWrite %d is lower than n %d", (int)left, (int)count);
            return MDM_RC_ERR_PARAM;
        }
        if (count == 0)
            return MDM_RC_ERR_WRITE; /* a side callback that takes nothing */
        p += count;
        left -= count;
    }
    return MDM_RC_OK;
}

// The archive-side reader of the alternate-streams tag. It fetches the object's buffer once and
// copies it out in pieces of at most `wanted`. With the ALT_TO_SIDE handle flag, the whole buffer
// is also pushed once to the side callback before the first piece.
MdmRetCode mdm_fam_read_alt_streams(uint32_t, void* record, void** data, uint32_t wanted,
                                    uint32_t* delivered, uint32_t)
{
    *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    if ((rc = check_alt_storage(ctx, h)) != MDM_RC_OK)
        return rc;
    if (!h->opened && (rc = mdm_open_for_read(ctx, h, false)) != MDM_RC_OK)
        return rc;
    fetch_alt_streams(h);
    // side_write does not move the handle's cursor, so with ALT_TO_SIDE the side callback gets the
    // whole buffer and the tag still carries every byte. altStreamsSent keeps the push to one per
    // object.
    if ((h->handleFlags & MDM_HANDLE_FLAG_ALT_TO_SIDE) && !h->altStreamsSent) {
        if (!h->altStreamsCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid OUT callback");
            return MDM_RC_ERR_PARAM;
        }
        rc = side_write(rec, h);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)rc);
            return rc;
        }
        h->altStreamsSent = 1;
    }
    // Serves the buffer in request-sized pieces. For example, 10000 bytes read with wanted 4096
    // give 4096, 4096, 1808, and then 0, which ends the tag.
    uint32_t n = wanted < h->altReadLeft ? wanted : h->altReadLeft;
    if (n) {
        memcpy(*data, h->altReadPtr, n);
        h->altReadPtr += n;
        h->altReadLeft -= n;
    }
    *delivered = n;
    // After a failed fetch this reports the saved storage error with delivered 0; after a good
    // fetch the saved error is 0.
    return mdm_map_storage_code(h->altReadError);
}

/* Gives the alternate-streams buffer back once. */
static uint32_t release_alt_streams(MdmInternalHandle* h)
{
    // Only a FETCHED buffer goes back to the storage. The state then becomes RELEASED, so a second
    // call (close_all after an explicit release) returns 0 without calling the storage.
    if (h->altStreamsFetched != MDM_ALT_FETCHED)
        return 0;
    h->altStreamsFetched = MDM_ALT_RELEASED;
    h->altReadPtr = nullptr;
    h->altReadLeft = 0;
    return h->storage->releaseAltStreamsBufCb(h->storageHandle, h->object);
}

// Used when the caller gave a side callback but no ALT_TO_SIDE flag. The whole alternate-streams
// buffer goes to the side callback before Multiplex runs. The object is opened with the third
// argument true, unlike the tag readers.
MdmRetCode mdm_fam_send_alt_streams(MdmCallbackRecord* rec)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    if ((rc = check_alt_storage(ctx, h)) != MDM_RC_OK)
        return rc;
    if (!h->opened && (rc = mdm_open_for_read(ctx, h, true)) != MDM_RC_OK)
        return rc;
    // The fetch is tried only from NOT_FETCHED. A failed fetch is logged here, and its storage
    // code is returned mapped.
    if (h->altStreamsFetched == MDM_ALT_NOT_FETCHED) {
        fetch_alt_streams(h);
        if (h->altStreamsFetched != MDM_ALT_FETCHED) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable read alternate streams, retcode = %d",
                    (int)h->altReadError);
            return mdm_map_storage_code(h->altReadError);
        }
    }
    if (!h->altStreamsCb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid OUT callback");
        return MDM_RC_ERR_PARAM;
    }
    rc = side_write(rec, h);
    if (rc != MDM_RC_OK) {
        // A failed side write gives the buffer back at once, before the error is returned.
        release_alt_streams(h);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)rc);
        return rc;
    }
    h->altStreamsSent = 1;
    return MDM_RC_OK;
}

// The read callback handed to the buffer pipeline (BmmSetReadCb) when a format operator is active.
// It returns 0 on success and 1 for a null record. It reads with a null offset and applies the
// same truncate and pad rules as the tag reader, but no zone limit.
int32_t mdm_fam_bmm_read_data(void* record, void* area, uint64_t wanted, uint64_t* got)
{
    *got = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec)
        return 1;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    MdmContext* ctx = rec->ctx;
    if (!h->opened && (rc = mdm_open_for_read(ctx, h, false)) != MDM_RC_OK)
        return (int32_t)rc;
    // The storage read takes a 32-bit count, so the request is capped. For example, a request of 5
    // GiB becomes 2147483647 bytes, and the pipeline asks again for the rest.
    const uint32_t asked = wanted > 0x7fffffffu ? 0x7fffffffu : (uint32_t)wanted;
    uint8_t* out = (uint8_t*)area;
    // A truncated object reports success with got 0, which ends the pipeline's input.
    if (h->truncated)
        return 0;
    if (h->padded) {
        *got = pad_zeros(h, out, asked);
        return 0;
    }
    uint32_t n = 0;
    uint32_t r = h->storage->readDataCb(h->storageHandle, h->object, out, asked, nullptr, &n);
    if (r != 0)
        return (int32_t)mdm_map_storage_code(r);
    *got = apply_size_rules(ctx, h, out, asked, n);
    return 0;
}

/* ---- Restore side: writing ------------------------------------------------------ */

/* A storage write, retried on 22 under list flag 0x1000. */
static uint32_t storage_write(MdmInternalHandle* h, const void* data, uint32_t size,
                              uint64_t* offset, uint32_t* written)
{
    // Each attempt resets *written and goes to the caller's writer in writer mode, or to the
    // storage table otherwise. Only ZEL_FAM_RC_ERR_NO_PATH under MDM_LIST_FLAG_RETRY_NO_PATH is
    // retried, sleeping MDM_RETRY_WAIT_US between attempts. At most MDM_RETRY_COUNT + 1 calls are
    // made.
    uint32_t rc;
    uint32_t retries = 0;
    for (;;) {
        *written = 0;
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

// Uses the same retry rule as storage_write, for the single call that applies a whole
// alternate-streams buffer to the storage object.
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
    // In writer mode only writerHandle counts and the storage object is ignored; in storage mode
    // it is the other way round.
    return h->writerMode ? h->writerHandle != nullptr : h->object != nullptr;
}

/* The pending write offset, consumed by the next write. */
static uint64_t* take_write_offset(MdmInternalHandle* h)
{
    // The offset is one-shot. Only the first write after a record that asked to move gets it, and
    // later writes pass null and continue sequentially.
    if (!h->writeOffsetPending)
        return nullptr;
    h->writeOffsetPending = 0;
    return &h->writeOffset;
}

// The restore-side writer of the data tag whose format equals the target format. Bytes go straight
// to the storage object or the caller's writer. After the first failure, the rest of the object's
// data is consumed and dropped, so the stream can go on to the next object.
MdmRetCode mdm_fam_write_standard_data(uint32_t, void* record, void** data, uint32_t size,
                                       uint32_t* taken, uint32_t)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    // A failed object swallows the rest of its data: everything is reported taken with success.
    if (h->op.writeFailed) {
        *taken = size;
        return MDM_RC_OK;
    }
    if (size == 0)
        return MDM_RC_OK; /* the end of the tag's data */
    // With nothing to write to, the failure is reported once as MDM_RC_ERR_WRITE. Later calls for
    // the same object take the writeFailed path above.
    if (!has_target(h)) {
        h->op.writeFailed = 1;
        h->op.writeError = MDM_RC_UNDEFINED_ERR;
        return MDM_RC_ERR_WRITE;
    }
    uint32_t written = 0;
    uint32_t r = storage_write(h, *data, size, take_write_offset(h), &written);
    if (r != 0) {
        h->op.writeFailed = 1;
        h->op.writeError = r;
        return MDM_RC_ERR_WRITE;
    }
    *taken = written > size ? size : written;
    return MDM_RC_OK;
}

/* Grows the alternate-streams collector to hold `needed` bytes, at least
 * doubling it; false beyond 0xFFFFFFFF bytes or when memory is refused. */
static bool grow_collector(MdmContext* ctx, MdmInternalHandle* h, uint64_t needed, uint64_t step)
{
    // Grows in one of two ways. With step 0 the capacity doubles, starting at 32768. With a fixed
    // step, the capacity grows by that step. Sizes are capped at 0xFFFFFFFF. For example: capacity
    // 0 and needed 100 give 32768; capacity 32768 and needed 40000 give 65536; capacity 65536 with
    // step 32768 gives 98304.
    if (needed <= h->altCapacity)
        return true;
    if (needed > 0xffffffffull)
        return false;
    uint64_t capacity = h->altCapacity + step;
    if (step == 0) {
        capacity = h->altCapacity ? h->altCapacity * 2 : 32768;
        if (capacity < needed)
            capacity = needed;
    }
    if (capacity > 0xffffffffull)
        capacity = 0xffffffffull;
    // Refuses a capped size or a fixed step that still falls short of what is needed.
    if (capacity < needed)
        return false;
    void* grown = MdmMemRealloc(ctx, h->altBuffer, capacity);
    // On failure the handle's buffer and capacity are left as they were, so the bytes already
    // collected stay owned by the handle.
    if (!grown)
        return false;
    h->altBuffer = (uint8_t*)grown;
    h->altCapacity = capacity;
    return true;
}

// The restore-side writer of the alternate-streams tag. In storage mode it collects every piece in
// the handle's collector and applies the whole buffer with one setAltStreamsCb at the size-0 end
// call. In writer mode it forwards each piece as it comes. Any failure sets altStreamsFailed, and
// the rest of the tag is then swallowed.
MdmRetCode mdm_fam_write_alt_streams(uint32_t, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    if ((rc = check_alt_storage(ctx, h)) != MDM_RC_OK)
        return rc;
    if (h->altStreamsFailed) {
        *taken = size;
        return MDM_RC_OK;
    }
    // The writer takes pieces one by one, so the end call has nothing left to apply.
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
    // Appends a piece to the collector. For example, altUsed 30000 and a piece of 5000 make needed
    // 35000, and a 32768 collector doubles to 65536 first.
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
    // At the end of the tag, the collected buffer becomes the object's alternate streams in one
    // call. altUsed fits in 32 bits because grow_collector caps the capacity at 0xFFFFFFFF.
    if (!has_target(h) || storage_set_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed) != 0) {
        h->altStreamsFailed = 1;
        return MDM_RC_ERR_NOT_READY;
    }
    return MDM_RC_OK;
}

/* The collector's room handed to the side callback in one step. */
#define MDM_COLLECTOR_STEP 32768u

// Pulls an object's alternate streams from the side callback into the collector until the callback
// returns 0 bytes. It then applies them to the open object or writer, unless drainOnly is set.
// altUsed restarts at 0, so each object collects its own streams.
MdmRetCode mdm_fam_receive_alt_streams(MdmCallbackRecord* rec, uint32_t objectId, bool drainOnly)
{
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    if ((rc = check_alt_storage(ctx, h)) != MDM_RC_OK)
        return rc;
    h->altUsed = 0;
    for (;;) {
        // A full collector grows by a fixed 32768-byte step before each pull. On the first call of
        // a fresh handle, capacity 0 becomes 32768.
        if (h->altUsed == h->altCapacity &&
            !grow_collector(ctx, h, h->altCapacity + MDM_COLLECTOR_STEP, MDM_COLLECTOR_STEP)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(h->altCapacity + MDM_COLLECTOR_STEP));
            return MDM_RC_ERR_MEM;
        }
        const uint32_t room = (uint32_t)(h->altCapacity - h->altUsed);
        uint32_t count = 0;
        rc = h->altStreamsCb(rec, objectId, h->altBuffer + h->altUsed, room, &count);
        // A callback that claims more than the room it was given counts as a parameter error.
        if (rc == MDM_RC_OK && count > room)
            rc = MDM_RC_ERR_PARAM;
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable read alternate streams, retcode = %d", (int)rc);
            return rc;
        }
        if (count == 0)
            break;
        h->altUsed += count;
    }
    // skip_object drains with drainOnly set, so the side callback's bytes for an object with no
    // target are read and dropped.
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
        return mdm_map_storage_code(r);
    }
    return MDM_RC_OK;
}

// The write callback handed to the buffer pipeline on the restore side. It writes the whole block
// in pieces of at most 0x7fffffff bytes, then reports it all written and hands the block back
// through freed[0]. After a failure the object's later blocks are reported written without being
// stored, so the pipeline drains.
int32_t mdm_fam_bmm_write_data(void* record, void* block, uint64_t size, uint64_t* written,
                               uint32_t, uint32_t, void** freed, uint32_t* freedCount)
{
    *written = 0;
    *freedCount = 0;
    if (size == 0)
        return 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec)
        return 1;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    // A missing target is reported once. After that, writeFailed makes later blocks skip the write
    // loop.
    if (!h->op.writeFailed && !has_target(h)) {
        h->op.writeFailed = 1;
        h->op.writeError = MDM_RC_UNDEFINED_ERR;
        return (int32_t)MDM_RC_UNDEFINED_ERR;
    }
    if (!h->op.writeFailed) {
        const uint8_t* p = (const uint8_t*)block;
        uint64_t left = size;
        // Only the first piece of a block can carry the pending offset; the following pieces
        // continue from there.
        uint64_t* offset = take_write_offset(h);
        while (left > 0) {
            uint32_t n = 0;
            uint32_t piece = left > 0x7fffffffu ? 0x7fffffffu : (uint32_t)left;
            uint32_t r = storage_write(h, p, piece, offset, &n);
            offset = nullptr;
            // A write that succeeds but takes nothing is turned into an I/O error; otherwise the
            // loop would spin forever.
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
    // The block goes back to the pipeline both after a full write and when the object's data is
    // being swallowed.
    freed[0] = block;
    *freedCount = 1;
    return 0;
}

/* ---- The single-object functions ---------------------------------------------- */

namespace {

/* What one call of the four functions holds. */
struct ObjectCall {
    // A value-initialised storage description, filled by open_storage for the built-in storage.
    MdmStorageInfo info{};
    MdmStorageAccess table{};
    // record holds the address of this handle, so an ObjectCall must stay where it is once the
    // record is set.
    MdmInternalHandle handle{};
    MdmCallbackRecord record{};
    // The storage handle returned by initStorageAccessCb; storageOpen tells close_all whether it
    // must still be closed.
    void* storage = nullptr;
    bool storageOpen = false;
};

/* Loads the built-in table and opens the storage (steps 2 to 4 of both
 * roads). */
MdmRetCode open_storage(MdmContext* ctx, ObjectCall& c, uint32_t mode, uint32_t nonPlainTarget)
{
    // The caller's mode bits become the storage flags, together with the compressed
    // alternate-streams flag.
    c.info.storageType = MDM_STORAGE_TYPE_FAM;
    c.info.nonPlainTarget = nonPlainTarget;
    c.info.ctx = ctx;
    c.info.u.fam.flags = mode | MDM_STORAGE_FLAG_ALT_COMPRESSED;
    // A null library name asks for the built-in table of the FAM storage type.
    MdmRetCode rc = MdmLoadStorageAccessLib(ctx, nullptr, MDM_STORAGE_TYPE_FAM, &c.table, nullptr);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load library \"FAM\", retcode = %d", (int)rc);
        return rc;
    }
    ZelLogCb logCb = nullptr;
    void* logUserData = nullptr;
    rc = MdmGetLogCb(ctx, &logCb, &logUserData);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "failed retcode = 0x%x", (unsigned)rc);
        return rc;
    }
    uint32_t r = c.table.initStorageAccessCb(&c.info, logCb, logUserData, nullptr, nullptr, 1,
                                             &c.storage);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to initialize storage, retcode = 0x%x", (unsigned)r);
        return mdm_map_storage_code(r);
    }
    // Set as soon as the storage is open, so every later failure that goes through fail() closes
    // it.
    c.storageOpen = true;
    FamContext* fam = nullptr;
    rc = MdmGetInternalFamCtx(ctx, &fam);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
        return mdm_map_storage_code(rc);
    }
    c.handle.kind = MDM_HANDLE_OBJECT;
    c.handle.fam = fam;
    c.handle.storage = &c.table;
    c.handle.storageHandle = c.storage;
    // The object type stays NONE until a stat or a record sets it.
    c.handle.objectType = MDM_TAG_NONE;
    return MDM_RC_OK;
}

/* Releases what a call still holds: the alternate-streams buffer, the
 * object, the collector and the storage. Answers the first failure. */
void close_all(MdmContext* ctx, ObjectCall& c)
{
    // Order matters. The alternate-streams buffer is returned while the object and storage handles
    // are still valid, then the object is released, the collector freed, and the storage closed
    // last. Each step resets its fields, so a repeated call releases nothing twice.
    MdmInternalHandle& h = c.handle;
    if (h.storage) {
        release_alt_streams(&h);
        if (h.object)
            h.storage->releaseHandleCb(h.storageHandle, &h.object);
    }
    if (h.altBuffer) {
        MdmMemFree(ctx, h.altBuffer);
        h.altBuffer = nullptr;
        h.altCapacity = h.altUsed = 0;
    }
    if (c.storageOpen) {
        uint32_t r = c.table.closeStorageCb(c.storage);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Unable to close storage, retcode=%d", (int)r);
        c.storageOpen = false;
    }
}

/* The caller's pipeline, emptied in strict mode, or the library's own. */
MdmRetCode take_pipeline(MdmContext* ctx, BmmContext* given, BmmContext** out)
{
    *out = given;
    // Returns the caller's pipeline after emptying it with reset argument 0, or the context's own
    // pipeline untouched. A failed reset or lookup becomes MDM_RC_UNDEFINED_ERR.
    if (given) {
        int32_t r = mdm_bmm_ops->resetBuffer(given, 0);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        return MDM_RC_OK;
    }
    MdmRetCode rc = MdmGetInternalBmmCtx(ctx, out);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

// The failure exit of the single-object functions: it releases everything and then frees the
// handle's buffer cells with argument 1. The success paths free them with argument 0.
MdmRetCode fail(MdmContext* ctx, ObjectCall& c, MdmRetCode rc)
{
    close_all(ctx, c);
    if (c.handle.op.bmm)
        MdmFreeBufCells(ctx, &c.handle, 1);
    return rc;
}

} // namespace

// The plain form: no caller pipeline, and source and target formats 0.
MdmRetCode MultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId, uint32_t mode,
                               uint32_t mask, MdmAltStreamsCb sideCb, void* userData,
                               uint32_t userCount, const MdmUserCallback* userCallbacks,
                               MdmTagCb outCb)
{
    return MultiplexFAMStreamsOp(ctx, nullptr, path, objectId, mode, mask, 0, 0, sideCb, userData,
                                 userCount, userCallbacks, outCb);
}

// Archives one object in order: check the arguments, open the storage, pick a format operator,
// open and stat the object, register the tag readers and the output writer, optionally push the
// alternate streams to the side, then run Multiplex and release. Every failure after open_storage
// goes through fail().
MdmRetCode MultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                 uint32_t objectId, uint32_t mode, uint32_t mask,
                                 uint32_t srcFormat, uint32_t dstFormat, MdmAltStreamsCb sideCb,
                                 void* userData, uint32_t userCount,
                                 const MdmUserCallback* userCallbacks, MdmTagCb outCb)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Formats above ZLIB are refused before any resource is taken, so no cleanup is needed.
    if (srcFormat > MDM_DATA_FORMAT_ZLIB || dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)srcFormat,
                (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    // At least one of the data and alternate-streams mode bits is required.
    if (!(mode & (MDM_MODE_ALT_STREAMS | MDM_MODE_DATA))) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d",
                (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    ObjectCall c;
    MdmRetCode rc = open_storage(ctx, c, mode, 0);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    MdmInternalHandle& h = c.handle;
    c.record = MdmCallbackRecord{ctx, &h, userData};

    MdmFormatPair pair{};
    rc = MdmFormatOperator(srcFormat, dstFormat, &pair);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to perform the requested operation (src format=%d, dst format=%d), error=%d",
                (int)srcFormat, (int)dstFormat, (int)rc);
        return fail(ctx, c, MDM_RC_ERR_NOT_SUPP);
    }
    // With no action the data tag is read straight from the storage and the pipeline is not
    // touched. Only a real action takes a pipeline and sets its operator.
    const bool conversion = pair.action != BMM_ACTION_NONE;
    if (conversion) {
        BmmContext* b = nullptr;
        if ((rc = take_pipeline(ctx, bmm, &b)) != MDM_RC_OK)
            return fail(ctx, c, rc);
        int32_t r = mdm_bmm_ops->setAction(b, (int32_t)pair.action, (int32_t)pair.codec);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                    (int)pair.action, (int)pair.codec, (int)r);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
        h.op.bmm = b;
    }
    h.path = path;
    h.objectId = objectId;
    h.attrMask = mask;
    h.op.targetFormat = dstFormat;
    // zonePending makes the first data read call setDataZoneCb. The zone fields are still
    // value-initialised here, so it is called with null offset and limit pointers.
    h.zonePending = 1;

    /* The object is opened at once and its open's description serves as
     * the stat: one look at it where a stat by path and the open's own
     * took two. An object that does not open is looked at by path, as
     * before, and its open is tried again (and reported) where it is
     * read. */
    FamStat st{};
    // r starts nonzero, so a null path or a failed open falls through to the stat by path.
    uint32_t r = 1;
    if (path && mdm_open_for_read(ctx, &h, false) == MDM_RC_OK)
        r = FamBarGetOpenStat(h.fam, (FamBarHandle*)h.object, &st);
    // An open whose description cannot be read is released and its stat cleared, so the stat by
    // path starts from a clean structure.
    if (r != 0 && h.object) {
        c.table.releaseHandleCb(c.storage, &h.object);
        st = FamStat{};
    }
    // opened mirrors whether an object handle is held; with 0 the read callbacks try the open
    // again.
    h.opened = h.object ? 1 : 0;
    if (r != 0) {
        // The FOLLOW bit of the caller's attribute mask decides whether the stat follows a link.
        const uint32_t statFlags = FAM_STAT_QUICK | ((mask & FAM_BAR_FOLLOW) ? 0u : FAM_STAT_NOFOLLOW);
        r = c.table.statObjectCb(c.storage, path, objectId, statFlags, &st);
    }
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Stat failed on \"%s\", retcode=%d", path ? path : "",
                (int)r);
        // The stat is freed even after a failed stat, and the object is dropped before anything is
        // registered.
        c.table.freeStatCb(c.storage, &st);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    // The announced size drives the truncate and pad rules of both readers.
    h.expectedSize = st.size;
    h.objectType = st.type;
    c.table.freeStatCb(c.storage, &st);

    if (conversion) {
        // The pipeline reads through mdm_fam_bmm_read_data and writes into buffer cells through
        // MdmBufCellWriteCb, both with this call's record.
        int32_t b = BmmSetReadCb(h.op.bmm, mdm_fam_bmm_read_data, &c.record);
        if (b != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetReadCb failed with ret=%d", (int)b);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
        b = BmmSetWriteCb(h.op.bmm, MdmBufCellWriteCb, &c.record);
        if (b != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
    }
    // The alternate-streams tag and a side callback are two ways of delivering the same streams,
    // and this function accepts only one of them.
    if (mode & MDM_MODE_ALT_STREAMS) {
        if (sideCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Inconsistant parameters");
            return fail(ctx, c, MDM_RC_ERR_PARAM);
        }
        if ((rc = RegisterInCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_read_alt_streams)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM alternate stream");
            return fail(ctx, c, rc);
        }
    }
    if (mode & MDM_MODE_DATA) {
        // The data tag follows the target format; with an operator the operator's reader stands in
        // for the direct one.
        rc = RegisterInCallback(ctx, mdm_format_tag(dstFormat),
                                conversion ? MdmOperatorReadData : mdm_fam_read_standard_data);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to register callback to read FAM standard data stream");
            return fail(ctx, c, rc);
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read user defined stream");
            return fail(ctx, c, rc);
        }
    }
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return fail(ctx, c, rc);
    }
    // A failed push to the side is only logged, and Multiplex still runs.
    if (sideCb) {
        h.altStreamsCb = sideCb;
        if (mdm_fam_send_alt_streams(&c.record) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams");
    }
    // Multiplex drives every registered reader for this object through the record. The status word
    // argument is null here.
    rc = Multiplex(ctx, objectId, &c.record, nullptr);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
        if (conversion) {
            // A failed transmission empties the pipeline with argument 1. If that reset fails, the
            // result becomes MDM_RC_UNDEFINED_ERR in place of Multiplex's code.
            int32_t b = mdm_bmm_ops->resetBuffer(h.op.bmm, 1);
            if (b != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)b);
                rc = MDM_RC_UNDEFINED_ERR;
            }
        }
        return fail(ctx, c, rc);
    }
    // On success the buffer and the object are released explicitly, so their errors become the
    // result. close_all is then left with the storage only.
    r = release_alt_streams(&h);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
        return fail(ctx, c, mdm_map_storage_code(r));
    }
    if (h.object) {
        r = c.table.releaseHandleCb(c.storage, &h.object);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            return fail(ctx, c, mdm_map_storage_code(r));
        }
    }
    close_all(ctx, c);
    if (h.op.bmm)
        MdmFreeBufCells(ctx, &h, 0);
    return MDM_RC_OK;
}

MdmRetCode DemultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId,
                                 uint32_t create, uint32_t mode, MdmAltStreamsCb sideCb,
                                 void* userData, uint32_t userCount,
                                 const MdmUserCallback* userCallbacks, MdmTagCb inCb,
                                 MdmTagCb outCb)
{
    // Passes objectId through, with target format 0 and no extra mask.
    return DemultiplexFAMStreamsOp(ctx, nullptr, path, objectId, 0, create, mode, sideCb, userData,
                                   userCount, userCallbacks, inCb, outCb, 0);
}

/* The write mask of the restore open. */
#define MDM_RESTORE_WRITE_MASK 0xDEu

MdmRetCode DemultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                   uint32_t /*objectId*/, uint32_t dstFormat, uint32_t create,
                                   uint32_t mode, MdmAltStreamsCb sideCb, void* userData,
                                   uint32_t userCount, const MdmUserCallback* userCallbacks,
                                   MdmTagCb inCb, MdmTagCb outCb, uint32_t extraMask)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)dstFormat,
                (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    ObjectCall c;
    // The storage is told the target is not plain whenever a non-zero target format is asked.
    MdmRetCode rc = open_storage(ctx, c, mode, dstFormat != 0 ? 1 : 0);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    MdmInternalHandle& h = c.handle;
    c.record = MdmCallbackRecord{ctx, &h, userData};
    // With create set, a regular file is made first. An existing object is only logged at debug
    // level and the call goes on.
    if (create) {
        FamStat st{};
        st.type = FAM_OBJ_FILE;
        FamRetCode r = FamCreateObjectMB(h.fam, path, &st, 0);
        if (r == ZEL_FAM_RC_ERR_EXIST) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Object \"%s\" already exist", path ? path : "");
        } else if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to create the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            return fail(ctx, c, mdm_map_storage_code(r));
        }
    }
    if (!(mode & (MDM_MODE_ALT_STREAMS | MDM_MODE_DATA))) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d",
                (int)MDM_RC_ERR_PARAM);
        return fail(ctx, c, MDM_RC_ERR_PARAM);
    }
    // The write mask is the fixed restore mask plus the caller's extra bits. KEEP_EXISTING is
    // added when only alternate streams are restored.
    uint32_t writeMask = MDM_RESTORE_WRITE_MASK | extraMask;
    if (!(mode & MDM_MODE_DATA))
        writeMask |= FAM_BAR_KEEP_EXISTING; /* streams only: an existing file keeps its data */
    FamBarHandle* object = nullptr;
    FamRetCode fr = FamBarOpenMB(h.fam, path, 2, writeMask, &object);
    if (fr != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d",
                path ? path : "", (int)fr);
        return fail(ctx, c, mdm_map_storage_code(fr));
    }
    h.object = object;
    h.opened = 1;
    BmmContext* b = nullptr;
    // A pipeline is taken even without conversion, because buffer blocks reach the object through
    // mdm_fam_bmm_write_data.
    if ((rc = take_pipeline(ctx, bmm, &b)) != MDM_RC_OK)
        return fail(ctx, c, rc);
    h.op.bmm = b;
    h.op.targetFormat = dstFormat;
    int32_t br = BmmSetWriteCb(b, mdm_fam_bmm_write_data, &c.record);
    if (br != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)br);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    if (mode & MDM_MODE_ALT_STREAMS) {
        if (sideCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Inconsistant parameters");
            return fail(ctx, c, MDM_RC_ERR_PARAM);
        }
        if ((rc = RegisterOutCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_write_alt_streams)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write FAM alternate stream");
            return fail(ctx, c, rc);
        }
    }
    // Registers a writer for every source format with an operator to the target, except RAW. The
    // target's own tag gets the direct writer; each other format goes through the operator writer
    // and then the pipeline. For example, with a target format of 2, tag 2 is written directly and
    // any other convertible format is converted first.
    if (mode & MDM_MODE_DATA) {
        for (uint32_t src = 0; src < MDM_DATA_FORMAT_COUNT; src++) {
            MdmFormatPair pair;
            if (src == MDM_DATA_FORMAT_RAW || MdmFormatOperator(src, dstFormat, &pair) != MDM_RC_OK)
                continue;
            rc = RegisterOutCallback(ctx, mdm_format_tag(src),
                                     src == dstFormat ? mdm_fam_write_standard_data : MdmOperatorWriteData);
            if (rc != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Unable to register callback to write FAM standard data stream");
                return fail(ctx, c, rc);
            }
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register user defined callbacks");
            return fail(ctx, c, rc);
        }
    }
    // outCb is optional, while the stream source is always registered for the input tag.
    if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != 0) ||
        (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return fail(ctx, c, rc);
    }
    // With a side callback the alternate streams are pulled and applied before the data arrives. A
    // failure is only logged.
    if (sideCb) {
        h.altStreamsCb = sideCb;
        if (mdm_fam_receive_alt_streams(&c.record, 0, false) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
    }
    uint32_t readId = 0, readStatus = 0;
    // readId and readStatus are received but not looked at afterwards.
    rc = Demultiplex(ctx, &c.record, &readId, &readStatus, nullptr);
    /* Inside an envelope's session one object read is the success. */
    if (rc == MDM_RC_OBJECT_READ)
        rc = MDM_RC_OK;
    /* With a caller notification callback a refused write does not reach
     * the result: the handle's flags tell. */
    if (rc == MDM_RC_OK && !h.op.writeFailed && !h.altStreamsFailed) {
        // On success the buffer cells are freed with argument 0 and the object is released. A
        // close error becomes the result.
        MdmFreeBufCells(ctx, &h, 0);
        uint32_t r = c.table.releaseHandleCb(c.storage, &h.object);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            close_all(ctx, c);
            return mdm_map_storage_code(r);
        }
        close_all(ctx, c);
        return MDM_RC_OK;
    }
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
    // On failure the object is released without checking its result, and the pipeline is emptied
    // with argument 1.
    if (h.object)
        c.table.releaseHandleCb(c.storage, &h.object);
    int32_t r = mdm_bmm_ops->resetBuffer(b, 1);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    // The error is chosen in this order: a data write failure gives MDM_RC_ERR_WRITE, then an
    // alternate-streams failure gives MDM_RC_ERR_NOT_READY, and only then is Demultiplex's own
    // code returned.
    if (h.op.writeFailed) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Error while writing data, error=%d", (int)h.op.writeError);
        return fail(ctx, c, MDM_RC_ERR_WRITE);
    }
    if (h.altStreamsFailed)
        return fail(ctx, c, MDM_RC_ERR_NOT_READY);
    return fail(ctx, c, rc);
}

/* ---- Object lists ---------------------------------------------------------------- */

namespace {

/* What one list call holds. */
/* A name cut into its components at either separator, without empty and
 * "." components: "C:\\a//b/./c" and "C:/a/b/c" are the same name. */
std::vector<std::string> name_components(const char* name)
{
    // For example, "C:\\a//b/./c" gives C:, a, b, c. Only "." components are dropped; a ".."
    // component is kept like any other.
    std::vector<std::string> parts;
    const char* p = name;
    for (;;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end > p && !(end - p == 1 && p[0] == '.'))
            parts.emplace_back(p, (size_t)(end - p));
        if (!*end)
            return parts;
        p = end + 1;
    }
}

/* The objects a list restore created as symbolic links. A later object of
 * the same stream whose name passes through one of them (a link to /etc,
 * then "link/passwd") would be written wherever the link leads: the file
 * access layer sees one path at a time and cannot tell. */
struct RestoredLinks {
    // Each restored link's name as components, in restore order.
    std::vector<std::vector<std::string>> names;

    void add(const char* name) { names.push_back(name_components(name)); }

    /* The name lies below a link restored earlier. */
    bool below_link(const char* name) const
    {
        // Checks for a strict component prefix. For example, a link "out/lnk" matches
        // "out/lnk/passwd" but not "out/lnk" itself, so the link object's own later records are
        // not refused. The comparison is case-sensitive.
        if (names.empty())
            return false;
        const std::vector<std::string> parts = name_components(name);
        for (const auto& link : names) {
            // A link name made only of separators has no components and is skipped; otherwise it
            // would be a prefix of every name.
            if (link.empty() || link.size() >= parts.size())
                continue;
            bool prefix = true;
            for (size_t i = 0; i < link.size() && prefix; i++)
                prefix = link[i] == parts[i];
            if (prefix)
                return true;
        }
        return false;
    }
};

struct ListCall {
    // Used when the caller gives no storage description; info then points here, or else at the
    // caller's one.
    MdmStorageInfo ownInfo{};
    MdmStorageInfo* info = nullptr;
    MdmStorageAccess table{};
    // Tells list_release to release a loaded plug-in table.
    bool tableLoaded = false;
    MdmInternalHandle handle{};
    MdmCallbackRecord record{};
    void* storage = nullptr;
    bool storageOpen = false;
    BmmContext* bmm = nullptr;
    // The restore loop gives its address to the handle as restoredLinks; the archive side leaves
    // it unused.
    RestoredLinks links; /* the handle's restoredLinks */
};

bool builtin_type(uint32_t type)
{
    // Only these three types are treated as the built-in storage. Other types keep the caller's
    // library name, context and flags.
    return type == MDM_STORAGE_TYPE_FAM || type == MDM_STORAGE_TYPE_FAM_EXIST ||
           type == MDM_STORAGE_TYPE_FAM_RECURSIVE;
}

/* Completes or builds the storage description, loads the table, installs
 * the caller's notification callback and opens the storage (set-up steps
 * shared by both lists). */
MdmRetCode list_open_storage(MdmContext* ctx, ListCall& c, MdmStorageInfo* given,
                             uint32_t listFlags, uint32_t nonPlainTarget, MdmNotifyCb notifyCb,
                             void* notifyUserData, const char* initMessage)
{
    // A caller's description is written in place: libraryName, ctx, flags for built-in types, and
    // nonPlainTarget.
    c.info = given ? given : &c.ownInfo;
    MdmStorageInfo* info = c.info;
    if (!given)
        info->storageType = MDM_STORAGE_TYPE_FAM;
    if (builtin_type(info->storageType)) {
        info->libraryName = nullptr;
        info->ctx = ctx;
        /* The built-in storage reads and writes the alternate streams as
         * one compressed buffer, as the single-object road asks it to. */
        info->u.fam.flags = listFlags | MDM_STORAGE_FLAG_ALT_COMPRESSED;
    }
    info->nonPlainTarget = nonPlainTarget;
    MdmRetCode rc = MdmLoadStorageAccessLib(ctx, info->libraryName, info->storageType, &c.table, info);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load library \"%s\", retcode = %d",
                info->libraryName ? info->libraryName : "FAM", (int)rc);
        return rc;
    }
    c.tableLoaded = true;
    // The notification callback is installed on the context before the storage starts, and it is
    // also handed to initStorageAccessCb.
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    ZelLogCb logCb = nullptr;
    void* logUserData = nullptr;
    if ((rc = MdmGetLogCb(ctx, &logCb, &logUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "failed retcode = 0x%x", (unsigned)rc);
        return rc;
    }
    uint32_t r = c.table.initStorageAccessCb(info, logCb, logUserData, notifyCb, notifyUserData, 1,
                                             &c.storage);
    if (r != 0) {
        // initMessage is used as the format string, so each caller passes a format with exactly
        // one %x.
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, initMessage, (unsigned)r);
        return mdm_map_storage_code(r);
    }
    c.storageOpen = true;
    FamContext* fam = nullptr;
    if ((rc = MdmGetInternalFamCtx(ctx, &fam)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
        return mdm_map_storage_code(rc);
    }
    MdmInternalHandle& h = c.handle;
    h.kind = MDM_HANDLE_OBJECT;
    h.fam = fam;
    h.storage = &c.table;
    h.storageHandle = c.storage;
    h.objectType = MDM_TAG_NONE;
    // storage_write's retry and the restore opens read the list flags from the handle.
    h.listFlags = listFlags;
    // The record's user data starts null, and both lists set it right after this returns.
    c.record = MdmCallbackRecord{ctx, &h, nullptr};
    return MDM_RC_OK;
}

/* Releases what a list call holds (the buffers of its handle, the storage
 * and a loaded plug-in) and empties the callback slots it filled, whose
 * user data is the call's record. */
void list_release(MdmContext* ctx, ListCall& c, bool freeLists, bool freeCells, bool cellWarning)
{
    MdmInternalHandle& h = c.handle;
    // Cells are freed first, while the pipeline link in op is still set. Argument 0 is used when
    // cellWarning is set, otherwise 1.
    if (freeCells && h.op.bmm)
        MdmFreeBufCells(ctx, &h, cellWarning ? 0 : 1);
    if (h.info.buffer) {
        MdmMemFree(ctx, h.info.buffer);
        h.info = MdmInfoBuffer{};
    }
    if (h.altBuffer) {
        MdmMemFree(ctx, h.altBuffer);
        h.altBuffer = nullptr;
        h.altCapacity = h.altUsed = 0;
    }
    if (h.nameBuffer) {
        MdmMemFree(ctx, h.nameBuffer);
        h.nameBuffer = nullptr;
        h.nameCapacity = 0;
        // path pointed into the freed name buffer, so it is cleared with it.
        h.path = nullptr;
    }
    if (c.storageOpen) {
        uint32_t r = c.table.closeStorageCb(c.storage);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Unable to close storage, retcode=%d", (int)r);
        c.storageOpen = false;
    }
    // A plug-in is released only when the loaded table names a library.
    if (c.tableLoaded && c.table.library) {
        MdmReleaseStorageAccessLib(ctx, &c.table);
        c.tableLoaded = false;
    }
    if (freeLists) {
        MdmRetCode rc = MdmFreeInCbList(ctx);
        if (rc != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeInCbList failed with error %d", (int)rc);
        rc = MdmFreeOutCbList(ctx);
        if (rc != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeOutCbList failed with error %d", (int)rc);
    }
    // The object-type and post-processing slots are cleared only when their user data is this
    // call's record, so callbacks set by someone else stay in place.
    if (ctx->objectTypeUserData == &c.record) {
        ctx->objectTypeCb = nullptr;
        ctx->objectTypeUserData = nullptr;
    }
    if (ctx->postUserData == &c.record) {
        ctx->postCb = nullptr;
        ctx->postUserData = nullptr;
    }
}

/* The caller's pipeline (emptied in strict mode when asked) or the
 * library's own. */
MdmRetCode list_pipeline(MdmContext* ctx, BmmContext* given, bool strict, BmmContext** out)
{
    *out = given;
    if (given) {
        // Only the restore side asks for the strict reset. The archive empties the pipeline object
        // by object in its loop.
        int32_t r = strict ? mdm_bmm_ops->resetBuffer(given, 0) : 0;
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        return MDM_RC_OK;
    }
    MdmRetCode rc = MdmGetInternalBmmCtx(ctx, out);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* Notification events of the lists carry the context's version word. */
void list_event(MdmContext* ctx, uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    mdm_notify(ctx, type, a, b, c, 0, 0);
}

/* The list flags that the archive accepts: at least one of bits 0 to 2;
 * bit 0 without bit 2 only without a side callback; bit 2 only with bit 0
 * and a side callback. */
bool archive_flags_valid(uint32_t flags, bool side)
{
    // Worked cases: DATA alone passes. ALT_STREAMS without a side callback passes. ALT_STREAMS
    // with a side callback but no ALT_TO_SIDE fails. ALT_TO_SIDE with ALT_STREAMS and a side
    // callback passes. ALT_TO_SIDE without a side callback fails.
    const uint32_t alt = flags & MDM_LIST_ALT_STREAMS, toSide = flags & MDM_LIST_ALT_TO_SIDE;
    if (!(flags & (MDM_LIST_ALT_STREAMS | MDM_LIST_DATA | MDM_LIST_ALT_TO_SIDE)))
        return false;
    if (alt && !toSide && side)
        return false;
    if (toSide && !(alt && side))
        return false;
    return true;
}

/* Whether DISABLE_ACL_TEXT_STREAM turns the access-control text off. */
bool acl_text_disabled(MdmContext* ctx)
{
    // The variable is read on a copy and parsed with atoi. "1" turns the text off, while "0" or a
    // non-numeric value such as "yes" leaves it on. If the copy cannot be allocated the text also
    // stays on.
    const char* env = getenv("DISABLE_ACL_TEXT_STREAM");
    if (!env)
        return false;
    size_t n = strlen(env) + 1;
    char* copy = (char*)MdmMemAlloc(ctx, n);
    if (!copy) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate memory");
        return false;
    }
    memcpy(copy, env, n);
    const bool off = atoi(copy) != 0;
    MdmMemFree(ctx, copy);
    return off;
}

} // namespace

// Archives a list of objects in one multiplex session. nextCb is called for each object until it
// returns a non-OK code. Each object is stat'ed, opened, described by an info record, given its
// readers, and sent through Multiplex. After the loop the session is ended. Failures that return
// through abort_list leave the stream without its end.
MdmRetCode MultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t listFlags,
                               uint32_t srcFormat, uint32_t dstFormat, MdmAltStreamsCb sideCb,
                               void* userData, uint32_t userCount,
                               const MdmUserCallback* userCallbacks, MdmTagCb outCb,
                               MdmNextObjectCb nextCb, MdmNotifyCb notifyCb, void* notifyUserData,
                               MdmStorageInfo* storage)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Either stat flag asks for the extended stat; the ACL bit also asks for access-control text
    // unless the environment turns it off.
    const bool extended = (listFlags & (MDM_LIST_EXTENDED_STAT | MDM_LIST_EXTENDED_STAT_ACL)) != 0;
    const bool aclText = (listFlags & MDM_LIST_EXTENDED_STAT_ACL) && !acl_text_disabled(ctx);
    if (srcFormat > MDM_DATA_FORMAT_ZLIB || dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)srcFormat,
                (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    if (!archive_flags_valid(listFlags, sideCb != nullptr)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid flags=0x%x, retcode=%d", (unsigned)listFlags,
                (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    // nextCb is required, and a user callback array is required whenever userCount is non-zero.
    if (!nextCb || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    ListCall c;
    MdmRetCode rc = list_open_storage(ctx, c, storage, listFlags, 0, notifyCb, notifyUserData,
                                      "initStorageAccessCb failed retcode = 0x%x");
    // Nothing is registered yet, so the release leaves the callback lists alone.
    if (rc != MDM_RC_OK) {
        list_release(ctx, c, false, false, false);
        return rc;
    }
    MdmInternalHandle& h = c.handle;
    MdmCallbackRecord& rec = c.record;
    rec.userData = userData;
    h.attrMask = FAM_BAR_FOLLOW;
    // mdm_fam_read_alt_streams reads the ALT_TO_SIDE bit from handleFlags.
    h.handleFlags = listFlags;
    // Not strict: the caller's pipeline is emptied per object inside the loop instead.
    if ((rc = list_pipeline(ctx, bmm, false, &c.bmm)) != MDM_RC_OK) {
        list_release(ctx, c, false, false, false);
        return rc;
    }
    h.op.bmm = c.bmm;
    // Both lists start empty. The output writer is registered once for the whole list, while the
    // input list is rebuilt object by object.
    MdmResetInCbList(ctx);
    MdmResetOutCbList(ctx);
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        MdmFreeInCbList(ctx);
        list_release(ctx, c, false, false, false);
        return rc;
    }
    // Both pipeline callbacks work on the list record, which holds the one handle reused for every
    // object.
    int32_t b = BmmSetReadCb(c.bmm, mdm_fam_bmm_read_data, &rec);
    if (b != 0 || (b = BmmSetWriteCb(c.bmm, MdmBufCellWriteCb, &rec)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s failed with ret=%d",
                b == 0 ? "BmmSetWriteCb" : "BmmSetReadCb", (int)b);
        list_release(ctx, c, true, false, false);
        return MDM_RC_UNDEFINED_ERR;
    }
    // The object-type callback's user data is the list record, so list_release clears it at the
    // end.
    if ((rc = MdmSetObjectTypeCb(ctx, MdmHandleObjectTypeCb, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetObjectTypeCb failed with error %d", (int)rc);
        list_release(ctx, c, true, false, false);
        return rc;
    }
    if ((rc = MdmStartMultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartMultiplexSession failed with error %d", (int)rc);
        list_release(ctx, c, true, false, false);
        return rc;
    }

    // One info structure serves every object. The loop resets its per-object fields before each
    // nextCb call.
    MdmObjInfo info{};
    info.version = MDM_OBJINFO_VERSION;
    FamStat ownStat{};
    bool ownStatMade = false;
    // Starting true makes the first iteration emit the between-objects event.
    bool previousEnded = true;
    /* The library's own pipeline, emptied and left untouched since: the
     * objects read straight from the storage (no operator, no caller's
     * producer) do not use it, and emptying it again changes nothing. */
    bool pipelineEmpty = false;

    /* Releases the object of the current iteration (and its stat). */
    auto release_object = [&](bool logStat) -> uint32_t {
        // Frees the storage's own stat, then returns the alternate-streams buffer and releases the
        // object handle. Only the first storage error is returned; a close error is reported only
        // when the buffer release succeeded.
        uint32_t first = 0;
        if (ownStatMade) {
            uint32_t r = c.table.freeStatCb(c.storage, &ownStat);
            if (r != 0 && logStat)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Unable to release structure memory, retcode=%d",
                        (int)r);
            ownStatMade = false;
        }
        if (h.opened) {
            uint32_t r = release_alt_streams(&h);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
                first = r;
            }
            r = c.table.releaseHandleCb(c.storage, &h.object);
            h.object = nullptr;
            h.opened = 0;
            if (r != 0 && first == 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                        h.path ? h.path : "", (int)r);
                first = r;
            }
        }
        return first;
    };
    /* A failure that aborts the list: the stream is left without its end. */
    auto abort_list = [&](MdmRetCode code, bool freeLists) -> MdmRetCode {
        // abort_list skips MdmEndMultiplexSession, so the stream is left without its end.
        release_object(false);
        list_release(ctx, c, freeLists, true, false);
        return code;
    };

    for (;;) {
        // A buffer still held from the previous object is returned before the state is reset, so
        // each object fetches its own.
        if (h.altStreamsFetched == MDM_ALT_FETCHED) {
            uint32_t r = release_alt_streams(&h);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
                return abort_list(mdm_map_storage_code(r), false);
            }
        }
        h.altStreamsFetched = MDM_ALT_NOT_FETCHED;
        h.altStreamsSent = 0;
        // The event is sent only when the previous record was its file's last one, not between
        // segments of one file.
        if (previousEnded)
            list_event(ctx, MDM_EVENT_BETWEEN_OBJECTS, 0, 0, 0);

        // These fields are cleared so nothing from the previous object leaks into nextCb's answer;
        // lastRecord defaults to 1.
        info.stat = nullptr;
        info.mask = 0;
        info.zoneOffsetValid = info.zoneLengthValid = 0;
        info.zoneOffset = info.zoneLength = 0;
        info.objectStatus = 0;
        info.lastRecord = 1;
        MdmRetCode next = nextCb(userData, &info);
        // MDM_RC_ERR_NOT_FOUND ends the list quietly. Any other code is logged, and the list still
        // ends through the normal end of the session.
        if (next != MDM_RC_OK) {
            if (next != MDM_RC_ERR_NOT_FOUND)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to get next object to process, retcode=%d",
                        (int)next);
            break;
        }
        previousEnded = info.lastRecord == 1;

        /* The stat: the caller's, or the storage's. */
        uint32_t resultCode = 0;
        // The storage stats the object only when the caller gave no stat. ownStatMade is set even
        // when the stat fails, so freeStatCb still runs.
        if (!info.stat) {
            uint32_t flags = extended ? MDM_LIST_STAT_EXTENDED : (uint32_t)FAM_STAT_QUICK;
            if (!(info.attributeMask & FAM_BAR_FOLLOW))
                flags |= FAM_STAT_NOFOLLOW;
            ownStat = FamStat{};
            uint32_t r = c.table.statObjectCb(c.storage, info.storagePath, info.objectId, flags, &ownStat);
            ownStatMade = true;
            if (r == 0) {
                info.stat = &ownStat;
                info.statValid = 1;
                info.mask |= MDM_OI_STAT_VALID | MDM_OI_STAT_TYPE | (extended ? MDM_OI_STAT_GROUPS : 0);
            } else {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Stat failed on \"%s\", retcode=%d",
                        info.storagePath ? info.storagePath : "", (int)r);
                // A stat failure does not stop the list. The object is sent as a record carrying
                // only its result code.
                resultCode = MDM_OI_RC_STAT_FAILED;
            }
        }

        /* The object's state. */
        h.objectId = info.objectId;
        // The path points into the caller's info, and it is used only during this iteration.
        h.path = info.storagePath;
        h.op.bmm = c.bmm;
        h.op.writeFailed = h.op.writeError = 0;
        h.op.operatorSet = 0;
        h.op.targetFormat = dstFormat;
        h.op.lastRead = 0;
        h.altStreamsCb = sideCb;
        // The access-control text bit is added to the caller's attribute mask.
        h.attrMask = info.attributeMask | (aclText ? (uint32_t)FAM_BAR_ACL_TEXT : 0u);
        h.object = nullptr;
        h.opened = 0;
        h.altStreamsFailed = 0;
        h.altReadPtr = nullptr;
        h.altReadLeft = 0;
        h.altReadError = 0;
        h.zonePending = 1;
        // Only a validity value of exactly 1 counts.
        h.zoneOffsetValid = info.zoneOffsetValid == 1;
        h.zoneOffset = info.zoneOffset;
        h.zoneLimitValid = info.zoneLengthValid == 1;
        h.zoneLimitLeft = info.zoneLength;
        // The pipeline side gets the same zone: a skip of the zone offset and a limit of the zone
        // length.
        h.op.skipPending = h.zoneOffsetValid;
        h.op.skipLeft = h.zoneOffsetValid ? info.zoneOffset : 0;
        h.op.limitSet = h.zoneLimitValid;
        h.op.limitLeft = h.zoneLimitValid ? info.zoneLength : 0;
        h.readyWord = (uint32_t)info.waitWord;
        h.bytesRead = 0;
        h.truncated = h.padded = 0;
        h.objectType = info.stat ? info.stat->type : MDM_TAG_NONE;
        h.expectedSize = 0;
        // For a file with a zone, the announced size is what the zone leaves. For example, size
        // 10000, offset 4000 and length 3000 give 6000 and then 3000, and the stat is rewritten so
        // the info record announces 3000. An offset of 12000 gives 0.
        if (info.stat && info.stat->type == FAM_OBJ_FILE) {
            /* The object travels with exactly the size it announces: the
             * size from the zone's offset on, at most the zone's length. */
            uint64_t size = info.stat->size;
            if (h.zoneOffsetValid)
                size = size > info.zoneOffset ? size - info.zoneOffset : 0;
            if (h.zoneLimitValid && info.zoneLength < size)
                size = info.zoneLength;
            if (h.zoneOffsetValid || h.zoneLimitValid)
                info.stat->size = size;
            h.expectedSize = size;
        }

        /* Open it and describe it, or describe the failure. */
        if (resultCode == 0) {
            // The object is opened only after a good stat; a failed open turns into a result-code
            // record.
            rc = mdm_open_for_read(ctx, &h, false);
            if (rc != MDM_RC_OK)
                resultCode = MDM_OI_RC_OPEN_FAILED;
        }
        uint32_t length = 0;
        if (resultCode == 0) {
            // If the info record cannot be built, the object is released, event 3 is sent, and the
            // list moves on to the next object without calling Multiplex.
            rc = MdmBuildFamObjInfoStream(&rec, h.fam, &info, &length, 0, 0);
            if (rc != MDM_RC_OK) {
                release_object(true);
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmBuildFamObjInfoStream failed with error %d", (int)rc);
                list_event(ctx, MDM_EVENT_OBJECT_FAILED, 3, info.objectId, info.objectStatus);
                continue;
            }
        } else {
            // The result-code record carries only the result code: no stat and no data tags.
            info.version = MDM_OBJINFO_VERSION;
            info.mask = MDM_OI_RETCODE_FORM;
            info.resultCode = resultCode;
            info.statValid = 0;
            info.stat = nullptr;
            rc = MdmBuildRetCodeInfoStream(&rec, h.fam, &info, &length);
            if (rc != MDM_RC_OK) {
                release_object(true);
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmBuildRetCodeInfoStream failed with error %d", (int)rc);
                list_event(ctx, MDM_EVENT_OBJECT_FAILED, 3, info.objectId, info.objectStatus);
                continue;
            }
            // The caller's notifications are off while this stub object is multiplexed; they are
            // turned back on right after Multiplex.
            MdmSetNotifyCb(ctx, nullptr, nullptr);
        }

        /* The data format, and the pipeline emptied. */
        const bool whole = resultCode == 0;
        bool direct = true;
        uint32_t dataTag = mdm_format_tag(dstFormat);
        if (whole) {
            const uint32_t own = info.dataFormat;
            // When the object's own format and the target format are both non-zero and differ, the
            // data goes out unchanged under the object's own format tag, with no operator.
            if (dstFormat != 0 && own != 0 && own != dstFormat && own < MDM_DATA_FORMAT_COUNT) {
                dataTag = mdm_format_tag(own);
                h.op.targetFormat = own;
            } else {
                // Otherwise an operator converts the object's format into the target format.
                // direct stays true only when that operator has nothing to do.
                MdmFormatPair pair{};
                if ((rc = MdmFormatOperator(own, dstFormat, &pair)) != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to perform the requested operation (src format=%d, dst format=%d), "
                            "error=%d",
                            (int)own, (int)dstFormat, (int)rc);
                    return abort_list(MDM_RC_ERR_NOT_SUPP, false);
                }
                int32_t r = mdm_bmm_ops->setAction(c.bmm, (int32_t)pair.action, (int32_t)pair.codec);
                if (r != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                            (int)pair.action, (int)pair.codec, (int)r);
                    return abort_list(MDM_RC_UNDEFINED_ERR, false);
                }
                direct = pair.action == BMM_ACTION_NONE;
            }
            // The reset is skipped only when the pipeline is known to be empty and this object
            // does not use it.
            if (!(pipelineEmpty && direct)) {
                int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 0);
                if (r != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                    return abort_list(MDM_RC_UNDEFINED_ERR, true);
                }
            }
            // The pipeline stays known-empty only for a direct object with no caller pipeline and
            // no user callbacks, since either of those could leave data in it.
            pipelineEmpty = direct && !bmm && userCount == 0;
        }

        /* The object's producers: as the previous object's, most of the
         * time, and then left registered (the tags of `want` ascend as the
         * list keeps them: 50, 100, then a data tag above 100). */
        const bool altTag =
            whole && (((listFlags & MDM_LIST_ALT_STREAMS) && !sideCb) || (listFlags & MDM_LIST_ALT_TO_SIDE));
        // Data goes out only for regular files. info.stat is non-null here because whole implies a
        // stat was given or made.
        const bool dataOn = whole && (listFlags & MDM_LIST_DATA) && info.stat->type == FAM_OBJ_FILE;
        // The readers this object needs, in ascending tag order. mdm_in_list_holds compares them
        // with the registered list.
        MdmCbEntry want[3] = {{MDM_TAG_OBJECT_INFO, MDM_DIR_IN, MdmReadInfoBuffer}};
        uint32_t wanted = 1;
        if (altTag)
            want[wanted++] = {MDM_TAG_FAM_ALT_STREAMS, MDM_DIR_IN, mdm_fam_read_alt_streams};
        if (dataOn)
            want[wanted++] = {dataTag, MDM_DIR_IN, direct ? mdm_fam_read_standard_data : MdmOperatorReadData};
        // The previous registration is reused only when there are no user callbacks or the object
        // is a stub; otherwise the list is rebuilt each time.
        const bool registered = (userCount == 0 || !whole) && mdm_in_list_holds(ctx, want, wanted);
        if (!registered)
            MdmResetInCbList(ctx);
        // A stub object gets only the info-record reader.
        if (!registered && (rc = RegisterInCallback(ctx, MDM_TAG_OBJECT_INFO, MdmReadInfoBuffer)) != MDM_RC_OK)
            return abort_list(rc, false);
        if (whole && !registered) {
            if (altTag) {
                rc = RegisterInCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_read_alt_streams);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM alternate stream");
                    return abort_list(rc, false);
                }
            }
            if (dataOn) {
                rc = RegisterInCallback(ctx, dataTag, direct ? mdm_fam_read_standard_data : MdmOperatorReadData);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Unable to register callback to read FAM standard data stream, retcode=%d", (int)rc);
                    // On this failure and on a user callback failure, the input list is freed
                    // before the abort.
                    MdmFreeInCbList(ctx);
                    return abort_list(rc, false);
                }
            }
            for (uint32_t i = 0; i < userCount; i++) {
                if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read user defined stream");
                    MdmFreeInCbList(ctx);
                    return abort_list(rc, false);
                }
            }
        }
        // Without ALT_TO_SIDE the side callback gets the whole buffer before Multiplex runs. A
        // failure is only logged.
        if (whole && sideCb && !(listFlags & MDM_LIST_ALT_TO_SIDE) && mdm_fam_send_alt_streams(&rec) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams");

        uint32_t statusWord = info.objectStatus;
        // Multiplex gets a copy of the object status word, so info.objectStatus is still sent with
        // the events below.
        rc = Multiplex(ctx, info.objectId, &rec, &statusWord);

        if (!whole) {
            // Turns the caller's notifications back on after a stub object. The failure event
            // carries a = 4 for a stat failure and 7 otherwise.
            MdmRetCode n = notifyCb ? MdmSetNotifyCb(ctx, notifyCb, notifyUserData) : MDM_RC_OK;
            if (n != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)n);
                return abort_list(n, false);
            }
            list_event(ctx, MDM_EVENT_OBJECT_FAILED, resultCode == MDM_OI_RC_STAT_FAILED ? 4 : 7,
                       info.objectId, info.objectStatus);
        }
        // MDM_RC_ERR_NOT_READY does not end the list. Any other failure moves the cells to the
        // spare list, releases the object, empties the pipeline with argument 1, and releases
        // everything.
        if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NOT_READY) {
            mdm_cells_to_spare(&h.op);
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
            release_object(false);
            int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                rc = MDM_RC_UNDEFINED_ERR;
            }
            list_release(ctx, c, true, true, false);
            return rc;
        }
        // Cells left over after a good object are logged at debug level and recycled.
        if (h.op.cellsFirst) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "BufCell list not empty");
            mdm_cells_to_spare(&h.op);
        }
        // A release error aborts the list with both callback lists freed.
        uint32_t r = release_object(true);
        if (r != 0)
            return abort_list(mdm_map_storage_code(r), true);
    }

    // Only a normal end of the loop writes the session's end. The final release frees cells with
    // argument 0.
    if ((rc = MdmEndMultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndMultiplexSession failed with error %d", (int)rc);
        return abort_list(rc, true);
    }
    list_release(ctx, c, true, true, true);
    return MDM_RC_OK;
}

/* ---- Restoring object lists ------------------------------------------------------ */

namespace {

/* Both failure flags: the rest of the object's data and alternate streams
 * are consumed and dropped. */
void fail_object(MdmInternalHandle* h, bool keepError)
{
    // keepError true always writes MDM_RC_UNDEFINED_ERR. With false, an earlier non-zero error is
    // kept. For example, writeError 5 stays 5 with keepError false.
    h->op.writeFailed = 1;
    h->altStreamsFailed = 1;
    if (keepError || h->op.writeError == 0)
        h->op.writeError = MDM_RC_UNDEFINED_ERR;
}

/* The handle's name buffer holding at least `size` bytes. */
bool name_room(MdmContext* ctx, MdmInternalHandle* h, uint64_t size, uint64_t grow)
{
    // The buffer grows to `grow` bytes, not just `size`, so later and longer names fit without
    // another realloc. For example, a 40-byte name needs 41 bytes and gets a 1064-byte buffer.
    if (size <= h->nameCapacity)
        return true;
    if (grow > 0xffffffffull)
        return false;
    void* p = MdmMemRealloc(ctx, h->nameBuffer, grow);
    if (!p) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to alloc %d", (int)grow);
        return false;
    }
    h->nameBuffer = (char*)p;
    h->nameCapacity = (uint32_t)grow;
    return true;
}

/* A name with a ".." component (after either separator) could climb out of
 * the place meant: only a damaged or hostile stream holds one. */
bool climbs(const char* name)
{
    // Only an exact ".." component counts. For example, "a/../b" and "a\\..\\b" climb, while
    // "a/..b" and "a../b" do not.
    const char* p = name;
    for (;;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return true;
        if (!*end)
            return false;
        p = end + 1;
    }
}

/* The next name of a clashing object, built from the original name into
 * the name buffer: "base (n).ext", "base (n)" + marker, or "base (n)". */
MdmRetCode rename_object(MdmContext* ctx, MdmInternalHandle* h, const char* name, uint32_t attempt)
{
    // Each new name is built from the record's name, not from the previous rename, so attempts 1,
    // 2, 3 give "x (1)", "x (2)", "x (3)".
    const size_t length = strlen(name);
    if (length == 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to open the file \"%s\" because file name size is 0 lenght", name);
        return MDM_RC_ERR_NOT_SUPP;
    }
    if (!name_room(ctx, h, length + 10, length + 1024))
        return MDM_RC_ERR_MEM;
    // Renaming stops after 999999 attempts; that bound also keeps the number at six digits.
    if (attempt > 999999u) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Rename more than %d times the file %s, abort openning",
                (int)attempt - 1, name);
        return 3;
    }
    // The extension is searched only in the last component, after the last '/' or, when there is
    // none, after the last '\\'. For example, "dir/report.txt" with attempt 2 gives "dir/report
    // (2).txt", and "a.b/notes" gives "a.b/notes (2)".
    const char* slash = strrchr(name, '/');
    const char* back = strrchr(name, '\\');
    const char* file = slash ? slash + 1 : back ? back + 1 : name;
    const char* dot = strrchr(file, '.');
    const char last = name[length - 1];
    int n;
    if (dot) {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%.*s (%u).%s", (int)(dot - name), name,
                     (unsigned)attempt, dot + 1);
    } else if (last == 1 || last == 2) {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%.*s (%u)%c", (int)(length - 1), name,
                     (unsigned)attempt, last);
    } else {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%s (%u)", name, (unsigned)attempt);
    }
    (void)n; /* the buffer holds the name plus ten bytes: always enough */
    h->path = h->nameBuffer;
    return MDM_RC_OK;
}

/* Opens the object of a record through the storage for writing (step 8 of
 * the object-information writer). */
MdmRetCode open_storage_object(MdmContext* ctx, MdmInternalHandle* h, MdmObjInfo* info)
{
    // The record's create mask decides the open. KEEP_EXISTING is added when data is not restored,
    // and FAIL_IF_EXIST needs a storage that manages existing objects.
    const char* name = info->archivePath ? info->archivePath : "";
    uint32_t mask = info->createMask;
    if (!(h->listFlags & MDM_LIST_DATA))
        mask |= FAM_BAR_KEEP_EXISTING;
    if ((mask & MDM_FILE_FAIL_IF_EXIST) && !h->storage->manageExist) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to open the file \"%s\" because request FILE_FAIL_IF_EXIST but Handle does not support it",
                name);
        fail_object(h, false);
        return MDM_RC_ERR_NOT_SUPP;
    }
    const size_t length = strlen(name);
    if (!name_room(ctx, h, length + 1, length + 1024)) {
        fail_object(h, true);
        return MDM_RC_ERR_MEM;
    }
    // The record's name is copied into the name buffer, so the path stays valid after the record
    // is freed. A rename overwrites the buffer while still reading from the record's name.
    memcpy(h->nameBuffer, name, length + 1);
    h->path = h->nameBuffer;
    // The announced size is handed to the storage only when the stat is valid; otherwise it is 0.
    const uint64_t size = info->stat && info->statValid ? info->stat->size : 0;
    uint32_t attempt = 0, retries = 0;
    for (;;) {
        uint32_t r = h->storage->getHandleCb(h->storageHandle, h->path, size, info->objectId, 2,
                                             mask, &h->object);
        if (r == 0)
            break;
        h->object = nullptr;
        // A clash under FAIL_IF_EXIST picks the next renamed path and tries the open again.
        // Renames have no limit of their own apart from rename_object's.
        if (r == ZEL_FAM_RC_ERR_EXIST && (mask & MDM_FILE_FAIL_IF_EXIST)) {
            MdmRetCode rc = rename_object(ctx, h, name, ++attempt);
            if (rc != MDM_RC_OK) {
                fail_object(h, true);
                return rc;
            }
            continue;
        }
        // A missing path is retried like storage_write, and counted separately from renames.
        if (r == ZEL_FAM_RC_ERR_NO_PATH && (h->listFlags & MDM_LIST_FLAG_RETRY_NO_PATH)) {
            if (retries < MDM_RETRY_COUNT) {
                retries++;
                mdm_sleeper(MDM_RETRY_WAIT_US);
                continue;
            }
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\" (after %d retry), retcode=%d",
                    h->path, (int)MDM_RETRY_COUNT, (int)r);
        } else {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d", h->path, (int)r);
        }
        fail_object(h, false);
        return mdm_map_storage_code(r);
    }
    // opened is set as soon as the object is held; a metadata failure only warns.
    h->opened = 1;
    uint32_t r = h->storage->setObjectMetadataCb(h->storageHandle, h->object, &info->attributes);
    if (r != 0)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unable to set metadata on \"%s\", retcode=%d", h->path,
                (int)r);
    return MDM_RC_OK;
}

/* Opens the caller's writer for a record, or starts its next segment. */
MdmRetCode open_writer(MdmContext* ctx, MdmInternalHandle* h, MdmObjInfo* info)
{
    // The size hint prefers the zone length, then the stat size, then 0. A first record opens the
    // writer; a continuing file only starts a new segment when the writer offers one.
    const char* name = info->archivePath ? info->archivePath : "";
    uint32_t mask = info->createMask;
    if (!(h->listFlags & MDM_LIST_DATA))
        mask |= FAM_BAR_KEEP_EXISTING;
    const uint64_t size = info->zoneLengthValid == 1 ? info->zoneLength
                          : info->stat && info->statValid ? info->stat->size
                                                          : 0;
    if (!h->writerHandle) {
        // Writers cannot refuse an existing object, so FAIL_IF_EXIST is refused before any open.
        if (mask & MDM_FILE_FAIL_IF_EXIST) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to open the file \"%s\" because request FILE_FAIL_IF_EXIST but WriteHandle does not support it",
                    name);
            fail_object(h, false);
            return MDM_RC_ERR_NOT_SUPP;
        }
        uint32_t r = h->writers.openWriterCb(h->writerContext, info, 2, mask, &h->writerHandle,
                                             h->storage, h->storageHandle, size);
        if (r != 0) {
            h->writerHandle = nullptr;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d", name, (int)r);
            fail_object(h, false);
            /* Nothing is open: the writer is released now, as the next
             * stream object of a continued file asks for one again. */
            uint32_t released = h->writers.releaseWriterCb(h->writerContext);
            if (released != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d",
                        (int)released);
            // The callback table is cleared, so the next record of a writer type asks
            // getWriterTypeCb again.
            h->writers = MdmWriterCallbacks{};
            h->writerContext = nullptr;
            return mdm_map_storage_code(r);
        }
        return MDM_RC_OK;
    }
    if (h->writers.newSegmentCb) {
        uint32_t r = h->writers.newSegmentCb(h->writerContext, size);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to start a new segment the file \"%s\" size=%llu, retcode=%d", name,
                    (unsigned long long)size, (int)r);
            fail_object(h, false);
            return mdm_map_storage_code(r);
        }
    }
    return MDM_RC_OK;
}

/* The record of a stream object that creates nothing: event 9 (a = 2) and
 * the built-in notification check for the rest of the object. */
void skip_object(MdmCallbackRecord* rec, MdmInternalHandle* h, uint32_t objectId)
{
    MdmContext* ctx = rec->ctx;
    /* A file left open by the previous stream object takes nothing of
     * this one: it is closed with what it has at this object's end. */
    if (h->object || h->writerHandle)
        fail_object(h, false);
    /* The rest of the object (alternate streams, data) is consumed and
     * dropped, whatever tags it has: an object with alternate streams only
     * would otherwise fail its tag 100 with nothing to write to, and end
     * the list. */
    h->op.writeFailed = 1;
    // endOfFile 1 makes the post-processing step close whatever file is still open at this
    // object's end.
    h->altStreamsFailed = 1;
    h->endOfFile = 1;
    // The side callback's bytes for this object are drained, so the next object starts at its own
    // streams.
    if (h->altStreamsCb)
        mdm_fam_receive_alt_streams(rec, objectId, true);
    list_event(ctx, MDM_EVENT_OBJECT_FAILED, 2, objectId, h->statusWord);
    // The caller hears nothing more about this object. The list loop installs the notification
    // callback again before the next object.
    MdmRetCode rc = MdmSetNotifyCb(ctx, nullptr, nullptr);
    if (rc != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
}

} // namespace

/* Acts on a whole record: opens (or renames, or continues) its object. */
static MdmRetCode apply_record(MdmCallbackRecord* rec, MdmInternalHandle* h)
{
    // Decodes a complete info record and acts on it. The name is checked against ".." components
    // and restored links only on the storage road. Then a storage object or writer is opened,
    // renamed or continued, and the side streams are pulled. The record's attribute list is freed
    // on every exit path below.
    MdmContext* ctx = rec->ctx;
    MdmObjInfo info{};
    FamStat st{};
    info.stat = &st;
    uint32_t status = 0;
    MdmRetCode rc = MdmDecodeFamObjInfoStream(ctx, h->fam, h->info.buffer, &info, &status);
    h->statusWord = status;
    const bool writer = info.writerType != 0;
    const RestoredLinks* links = (const RestoredLinks*)h->restoredLinks;
    // The name check needs a successful decode and a name. A record with no name is not checked.
    const bool badName = rc == MDM_RC_OK && !writer && info.archivePath &&
                         (climbs(info.archivePath) || (links && links->below_link(info.archivePath)));
    if (badName)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object name \"%s\"", info.archivePath);
    if (rc != MDM_RC_OK || badName) {
        if (info.attributes.attributes)
            MdmMemFree(ctx, info.attributes.attributes);
        skip_object(rec, h, info.objectId);
        return MDM_RC_OK;
    }
    /* A file that goes on from the previous stream object keeps the road
     * that opened it: a record naming the other road is dropped, and the
     * file is closed through its own road at this object's end. */
    if ((writer && h->object) || (!writer && h->writerHandle)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid writer type %d for the continued file \"%s\"",
                (int)info.writerType, info.archivePath ? info.archivePath : "");
        if (info.attributes.attributes)
            MdmMemFree(ctx, info.attributes.attributes);
        fail_object(h, false);
        skip_object(rec, h, info.objectId);
        return MDM_RC_OK;
    }
    // The first record of a writer file asks getWriterTypeCb for a callback table and context, and
    // all five callbacks are required.
    if (writer && !h->writerHandle) {
        if (!h->getWriterTypeCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to manage writerType because getWriterTypeCb is not defined, File \"%s\" writerType %d",
                    info.archivePath ? info.archivePath : "", (int)info.writerType);
            fail_object(h, true);
            MdmMemFree(ctx, info.attributes.attributes);
            return MDM_RC_UNDEFINED_ERR;
        }
        h->writers = MdmWriterCallbacks{};
        h->writerContext = nullptr;
        uint32_t r = h->getWriterTypeCb(rec->userData, h->fam, &info, &h->writers, &h->writerContext);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "setwritertypecb error, ret=%d", (int)r);
            fail_object(h, false);
            MdmMemFree(ctx, info.attributes.attributes);
            return mdm_map_storage_code(r);
        }
        const MdmWriterCallbacks& w = h->writers;
        if (!w.openWriterCb || !w.closeWriterCb || !w.writerCb || !w.writeAltCb || !w.releaseWriterCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "All Callback are not initialized Type %d, open %p close %p, writerCb %p, writeAltCb %p, releaseWriterCb %p",
                    (int)info.writerType, (void*)w.openWriterCb, (void*)w.closeWriterCb,
                    (void*)w.writerCb, (void*)w.writeAltCb, (void*)w.releaseWriterCb);
            h->writers = MdmWriterCallbacks{};
            fail_object(h, false);
            MdmMemFree(ctx, info.attributes.attributes);
            // An incomplete table fails the object but returns MDM_RC_OK, so the list goes on and
            // the object's data is dropped.
            return MDM_RC_OK;
        }
    }
    h->objectId = info.objectId;
    h->endOfFile = info.lastRecord;
    // The record's offset is used only by the next write; take_write_offset consumes it.
    h->writeOffsetPending = info.moveToOffset;
    h->writeOffset = info.offset;
    // Restored data carries no zone request for the storage, so the zone is not sent.
    h->zonePending = 0;
    h->zoneOffsetValid = info.zoneOffsetValid;
    h->zoneOffset = info.zoneOffset;
    h->zoneLimitValid = info.zoneLengthValid;
    h->zoneLimitLeft = info.zoneLength;
    h->writerMode = info.writerType;
    if (!writer) {
        // A continuing storage file keeps its open handle and is not opened again.
        if (!h->object) {
            rc = open_storage_object(ctx, h, &info);
            if (rc != MDM_RC_OK) {
                MdmMemFree(ctx, info.attributes.attributes);
                return rc;
            }
            // A link is noted here by the record's stat type. note_restored_link also checks what
            // the storage actually made, at close.
            if (info.statValid && st.type == FAM_OBJ_LINK && h->restoredLinks)
                ((RestoredLinks*)h->restoredLinks)->add(h->path);
        }
    } else {
        rc = open_writer(ctx, h, &info);
        if (rc != MDM_RC_OK) {
            MdmMemFree(ctx, info.attributes.attributes);
            return rc;
        }
    }
    MdmMemFree(ctx, info.attributes.attributes);
    info.attributes = MdmObjAttributeList{};
    if (h->altStreamsCb && mdm_fam_receive_alt_streams(rec, info.objectId, false) != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
    const uint32_t type = h->storage->storageType;
    // A regular file of the built-in storage whose record asks for dummy data gets a zero-length
    // write when no side streams were collected for it. A failure is only logged.
    if (!writer && info.dummyData == 1 && info.statValid && st.type == FAM_OBJ_FILE &&
        builtin_type(type) && (!h->altStreamsCb || h->altUsed == 0)) {
        uint32_t written = 0;
        uint32_t r = storage_write(h, "", 0, nullptr, &written);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to Write Dummy Data \"%s\", retcode=%d",
                    h->path ? h->path : "", (int)r);
    }
    return MDM_RC_OK;
}

// The restore writer of the info-record tag. It collects a record across calls: first a 4-byte
// big-endian length, then the rest into the handle's info buffer. The record is applied once
// complete. The list loop resets position to 0, left to 4 and lengthComplete to 0 before each
// object.
MdmRetCode mdm_fam_write_object_info(uint32_t, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
    MdmInfoBuffer& b = h->info;
    if (size == 0) {
        /* The end of the tag: a record still incomplete is a damaged one. */
        if (!(b.lengthComplete && b.left == 0)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Object information record damaged (field ID=%d, size=%d, offset=%u)", 0, 0,
                    (unsigned)b.position);
            b.lengthComplete = 1;
            b.left = 0;
            skip_object(rec, h, 0);
        }
        return MDM_RC_OK;
    }
    const uint8_t* p = (const uint8_t*)*data;
    uint32_t n = size;
    if (!b.lengthComplete) {
        if (b.left == 0) { /* a second record in one tag */
            fail_object(h, true);
            skip_object(rec, h, h->objectId);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Takes only what is still missing of the header. For example, with position 1 and a
        // 10-byte piece, 3 bytes complete the length and 7 go to the body.
        const uint32_t k = n < 4 - b.position ? n : 4 - b.position;
        memcpy(b.length + b.position, p, k);
        b.position += k;
        b.left -= k;
        p += k;
        n -= k;
        if (b.position == 4) {
            // The length covers the whole record, header included. For example, total 200 leaves
            // 196 bytes to come, and the buffer will hold all 200 from offset 0.
            const uint32_t total = zel_get_be32(b.length);
            // An out-of-range length fails and skips the object, and no memory is allocated for
            // it.
            if (total < MDM_OBJINFO_MIN_LENGTH || total > MDM_OBJINFO_MAX_LENGTH) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u",
                        (unsigned)total);
                b.left = 0;
                b.lengthComplete = 1;
                fail_object(h, true);
                skip_object(rec, h, 0);
                return MDM_RC_UNDEFINED_ERR;
            }
            // The buffer grows with 1024 spare bytes, so slightly longer later records reuse it.
            if (total > b.capacity) {
                const uint64_t want = (uint64_t)total + 1024;
                void* grown = MdmMemRealloc(ctx, b.buffer, want);
                if (!grown) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)want);
                    b.left = 0;
                    b.lengthComplete = 1;
                    fail_object(h, false);
                    return MDM_RC_ERR_MEM;
                }
                b.buffer = (uint8_t*)grown;
                b.capacity = (uint32_t)want;
            }
            memcpy(b.buffer, b.length, 4);
            b.lengthComplete = 1;
            b.left = total - 4;
        }
    }
    // Bytes beyond the announced record in the same tag mean a damaged record.
    if (n > b.left) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Object information record damaged (field ID=%d, size=%d, offset=%u)", 0, (int)n,
                (unsigned)b.position);
        b.lengthComplete = 1;
        b.left = 0;
        fail_object(h, true);
        skip_object(rec, h, h->objectId);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (n) {
        memcpy(b.buffer + b.position, p, n);
        b.position += n;
        b.left -= n;
    }
    *taken = size;
    // The result of applying the record is the writer's result.
    if (b.lengthComplete && b.left == 0)
        return apply_record(rec, h);
    return MDM_RC_OK;
}

/* A restored object that the storage made a symbolic link. Its type comes
 * with its alternate streams, which the object-information record does not
 * bind: a record may say a file, or no stat at all, for an object that the
 * storage then makes a link. So the list looks at what was made. */
static void note_restored_link(MdmInternalHandle* h)
{
    // Works only on the built-in storage and only when a stat callback exists. It stats without
    // following, so a link is seen as a link and not as its target.
    RestoredLinks* links = (RestoredLinks*)h->restoredLinks;
    if (!links || !h->path || !builtin_type(h->storage->storageType) || !h->storage->statObjectCb)
        return;
    FamStat st{};
    uint32_t r = h->storage->statObjectCb(h->storageHandle, h->path, h->objectId,
                                          FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
    if (r == 0 && st.type == FAM_OBJ_LINK)
        links->add(h->path);
    if (h->storage->freeStatCb)
        h->storage->freeStatCb(h->storageHandle, &st);
}

MdmRetCode mdm_fam_close_object(MdmContext* ctx, MdmInternalHandle* h)
{
    // A file that continues in the next stream object is left open; only a record marked last
    // closes it.
    if (h->endOfFile != 1)
        return MDM_RC_OK; /* the file goes on in the next stream object */
    if (!h->writerMode) {
        if (!h->object)
            return MDM_RC_OK;
        uint32_t r = h->storage->releaseHandleCb(h->storageHandle, &h->object);
        // The handle is dropped even when the release fails. The link check still runs, and the
        // error is kept in writeError.
        h->object = nullptr;
        h->opened = 0;
        note_restored_link(h);
        if (r != 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file, retcode=%d", (int)r);
            return mdm_map_storage_code(r);
        }
        return MDM_RC_OK;
    }
    // Writer road: the writer is closed and then released, both are tried, and the first error is
    // kept. The table is cleared so the next file asks for a new one.
    uint32_t first = 0;
    if (h->writerHandle && h->writers.closeWriterCb) {
        uint32_t r = h->writers.closeWriterCb(h->writerContext, h->writerHandle);
        if (r != 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d", (int)r);
            first = r;
        }
    }
    h->writerHandle = nullptr;
    if (h->writers.releaseWriterCb) {
        uint32_t r = h->writers.releaseWriterCb(h->writerContext);
        if (r != 0 && first == 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d", (int)r);
            first = r;
        }
    }
    h->writers = MdmWriterCallbacks{};
    h->writerContext = nullptr;
    return first ? mdm_map_storage_code(first) : MDM_RC_OK;
}

// Installed as the context's post-processing callback for the restore list. A non-zero object
// status marks the storage object with 1 before the close. A failed close sets the event's b field
// to 2.
MdmRetCode mdm_fam_post_process(void* userData, MdmEvent* event, uint32_t objectStatus)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)userData;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    if (objectStatus != 0 && !h->writerMode && h->storage->setObjectStatusCb && h->object)
        h->storage->setObjectStatusCb(h->storageHandle, h->object, 1);
    rc = mdm_fam_close_object(rec->ctx, h);
    if (rc != MDM_RC_OK && event)
        event->b = 2;
    return rc;
}

/* A file whose last stream object never came: given its status (unless
 * the failed stream object already gave it) and closed, so that the
 * storage is not closed under it. */
static void close_incomplete(MdmContext* ctx, MdmInternalHandle* h, bool statusGiven)
{
    // Writer mode counts the writer handle, while storage mode counts the object.
    const bool open = h->writerMode ? h->writerHandle != nullptr : h->object != nullptr;
    if (!open)
        return;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
            "Object \"%s\" was not complete at the end of the stream, closing it",
            h->path ? h->path : "");
    if (!h->writerMode && h->storage->setObjectStatusCb && !statusGiven)
        h->storage->setObjectStatusCb(h->storageHandle, h->object, 1);
    // endOfFile is forced so that mdm_fam_close_object actually closes the file.
    h->endOfFile = 1;
    mdm_fam_close_object(ctx, h);
}

// Restores a stream of objects in one demultiplex session. Every object goes through Demultiplex.
// Its info record is decoded by mdm_fam_write_object_info, and its file is closed by post
// processing or by the loop. A write failure drops only that object; other failures end the list
// after closing any half-restored file.
MdmRetCode DemultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t dstFormat,
                                 uint32_t listFlags, MdmAltStreamsCb sideCb, void* userData,
                                 uint32_t userCount, const MdmUserCallback* userCallbacks,
                                 MdmTagCb inCb, MdmTagCb outCb, MdmNotifyCb notifyCb,
                                 void* notifyUserData, MdmGetWriterTypeCb getWriterTypeCb,
                                 MdmStorageInfo* storage)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)dstFormat,
                (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    if (userCount && !userCallbacks) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    ListCall c;
    // The fail lambda also serves a failed storage open, because list_release and close_incomplete
    // skip whatever was not set up.
    MdmRetCode rc = list_open_storage(ctx, c, storage, listFlags, dstFormat != 0 ? 1 : 0, notifyCb,
                                      notifyUserData, "Unable to initialize storage, retcode = 0x%x");
    MdmInternalHandle& h = c.handle;
    MdmCallbackRecord& rec = c.record;
    bool statusGiven = false;
    auto fail = [&](MdmRetCode code, bool freeLists) -> MdmRetCode {
        close_incomplete(ctx, &h, statusGiven);
        list_release(ctx, c, freeLists, true, false);
        return code;
    };
    if (rc != MDM_RC_OK)
        return fail(rc, false);
    rec.userData = userData;
    // The list of restored links lives in the ListCall and is reachable from the handle.
    h.restoredLinks = &c.links;
    h.attrMask = (listFlags & MDM_LIST_DATA) ? 0 : FAM_BAR_KEEP_EXISTING;
    h.getWriterTypeCb = getWriterTypeCb;
    if (!(listFlags & (MDM_LIST_ALT_STREAMS | MDM_LIST_DATA))) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d",
                (int)MDM_RC_ERR_PARAM);
        return fail(MDM_RC_ERR_PARAM, false);
    }
    // The caller's pipeline is emptied once at the start, strict mode; each object empties it
    // again in the loop.
    if ((rc = list_pipeline(ctx, bmm, true, &c.bmm)) != MDM_RC_OK)
        return fail(rc, false);
    h.op.bmm = c.bmm;
    h.op.targetFormat = dstFormat;
    // Post processing closes each object through the list record's handle.
    if ((rc = MdmSetPostProcessingCb(ctx, mdm_fam_post_process, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set objcet post processing callback, retcode = %d",
                (int)rc);
        return fail(rc, false);
    }
    int32_t b = BmmSetWriteCb(c.bmm, mdm_fam_bmm_write_data, &rec);
    if (b != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
        return fail(MDM_RC_UNDEFINED_ERR, false);
    }
    MdmResetInCbList(ctx);
    MdmResetOutCbList(ctx);
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_OBJECT_INFO, mdm_fam_write_object_info)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback for the tag \"%d\", retcode=%d",
                (int)MDM_TAG_OBJECT_INFO, (int)rc);
        return fail(rc, false);
    }
    if (listFlags & MDM_LIST_ALT_STREAMS) {
        if (sideCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Inconsistant parameters");
            return fail(MDM_RC_ERR_PARAM, false);
        }
        if ((rc = RegisterOutCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_write_alt_streams)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write FAM alternate stream");
            MdmFreeOutCbList(ctx);
            return fail(rc, false);
        }
    }
    if (listFlags & MDM_LIST_DATA) {
        // Uses the same format registration as the single-object restore: every convertible source
        // format except RAW.
        for (uint32_t src = 0; src < MDM_DATA_FORMAT_COUNT; src++) {
            MdmFormatPair pair;
            if (src == MDM_DATA_FORMAT_RAW || MdmFormatOperator(src, dstFormat, &pair) != MDM_RC_OK)
                continue;
            rc = RegisterOutCallback(ctx, mdm_format_tag(src),
                                     src == dstFormat ? mdm_fam_write_standard_data : MdmOperatorWriteData);
            if (rc != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write FAM standard data stream");
                MdmFreeOutCbList(ctx);
                return fail(rc, false);
            }
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register user defined callbacks");
            MdmFreeOutCbList(ctx);
            return fail(rc, false);
        }
    }
    if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != 0) ||
        (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        MdmFreeOutCbList(ctx);
        return fail(rc, false);
    }
    h.altStreamsCb = sideCb;
    // Starting with endOfFile 1 makes the first object a fresh one and not a continuation.
    h.endOfFile = 1;
    if ((rc = MdmStartDemultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartDemultiplexSession failed with error %d", (int)rc);
        return fail(rc, true);
    }

    for (;;) {
        /* The object's state; a continuation keeps its open file and
         * drops its alternate streams. */
        const bool continuing = h.endOfFile != 1;
        // statusGiven is per object; close_incomplete reads it if the list fails.
        statusGiven = false;
        // A continuation drops its alternate streams, because they were applied with the file's
        // first record.
        h.altStreamsFailed = continuing;
        h.op.writeFailed = h.op.writeError = 0;
        h.op.operatorSet = 0;
        // Cells are recycled before each object's Demultiplex.
        mdm_cells_to_spare(&h.op);
        h.altUsed = 0;
        // The info buffer now expects a new 4-byte length.
        h.info.position = 0;
        h.info.lengthComplete = 0;
        h.info.left = 4;
        /* Each record says whether its file ends with it; until one comes
         * (a stream that ends, or fails), a continuing file stays open for
         * the end-of-session steps. */
        h.endOfFile = continuing ? 0 : 1;
        h.writeOffsetPending = 0;
        h.writeOffset = 0;
        h.zonePending = h.zoneOffsetValid = h.zoneLimitValid = 0;
        h.zoneOffset = h.zoneLimitLeft = 0;
        h.statusWord = 0;

        uint32_t id = 0, status = 0;
        // The pipeline is emptied before each object. A failed reset skips Demultiplex and ends
        // the list below.
        int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 0);
        if (r != 0)
            rc = MDM_RC_UNDEFINED_ERR;
        else
            rc = Demultiplex(ctx, &rec, &id, &status, &h.statusWord);
        // skip_object and stubs turn notifications off, so the caller's callback is installed
        // again after every object.
        if (notifyCb) {
            MdmRetCode n = MdmSetNotifyCb(ctx, notifyCb, notifyUserData);
            if (n != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)n);
                return fail(n, true);
            }
        }
        if (h.op.cellsFirst) {
            if (h.op.writeError)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BufCell list not empty");
            mdm_cells_to_spare(&h.op);
        }
        // A storage object that failed, or that came with a non-zero status, is marked before it
        // closes. The mark is 2 when rc is 25 and 1 otherwise.
        if (!h.writerMode && rc != MDM_RC_END_OF_STREAM &&
            (!(rc == MDM_RC_OK || rc == MDM_RC_OBJECT_READ) || status != 0) &&
            c.table.setObjectStatusCb && h.object) {
            c.table.setObjectStatusCb(c.storage, h.object, rc == 25 ? 2 : 1);
            statusGiven = true;
        }
        // Closes the file only if its last record came. A close failure ends the list.
        MdmRetCode closed = mdm_fam_close_object(ctx, &h);
        if (closed != MDM_RC_OK)
            return fail(closed, true);
        // A write failure costs only this object: the pipeline is emptied with argument 1 and the
        // list goes on.
        if (h.op.writeFailed && rc != MDM_RC_END_OF_STREAM) {
            if (h.op.writeError)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while writing data, FamError=%d, mdmDemultiplexRet=%d",
                        (int)h.op.writeError, (int)rc);
            r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                return fail(MDM_RC_UNDEFINED_ERR, true);
            }
            continue;
        }
        // MDM_RC_OBJECT_READ is the normal result of each object. MDM_RC_OK is logged as
        // unexpected but accepted, and MDM_RC_END_OF_STREAM leaves the loop.
        if (rc == MDM_RC_OBJECT_READ)
            continue;
        if (rc == MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "We received MDM_RC_OK");
            continue;
        }
        if (rc == MDM_RC_END_OF_STREAM)
            break;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
        r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
        return fail(rc, true);
    }
    // A file whose last record never arrived is closed before the session ends.
    close_incomplete(ctx, &h, false);
    if ((rc = MdmEndDemultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndDemultiplexSession failed with error %d", (int)rc);
        return fail(rc, true);
    }
    // A normal end releases everything, with cells freed using argument 0.
    list_release(ctx, c, true, true, true);
    return MDM_RC_OK;
}
