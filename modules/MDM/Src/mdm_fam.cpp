/*
 * Archiving and restoring one object through the storage table of the file
 * access layer: the read callbacks of the archive side, the writers of the
 * restore side, and the four single-object functions.
 */
#include <cstring>

#include "mdm_fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"

#define UNIT MDM_UNIT_FAM

uint32_t (*mdm_writer_data)(MdmInternalHandle*, const void*, uint32_t, uint64_t*, uint32_t*) = nullptr;
uint32_t (*mdm_writer_alt_streams)(MdmInternalHandle*, const void*, uint32_t, uint32_t*) = nullptr;

/* ---- Shared checks ----------------------------------------------------------- */

/* Storage types whose objects have alternate streams. */
static bool has_alt_streams(uint32_t type)
{
    switch (type) {
    case 1: case 9: case 16: case 17: case 21: case 22: case 23: return true;
    default: return false;
    }
}

static MdmRetCode check_alt_storage(MdmContext* ctx, MdmInternalHandle* h)
{
    if (!h->storage || !has_alt_streams(h->storage->storageType)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Inconstistancy detected: current storage does not support alternate streams");
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* Waits between the attempts of a write answered 22 under list flag 0x1000,
 * and the number of attempts after the first. */
#define MDM_RETRY_WAIT_US 100000ull
#define MDM_RETRY_COUNT 3000u

/* ---- Archive side: reading ----------------------------------------------------- */

/* Applies the truncate and pad rules to a read of `got` bytes at `out`
 * (asked: `asked`); answers the bytes to deliver. */
static uint32_t apply_size_rules(MdmContext* ctx, MdmInternalHandle* h, uint8_t* out,
                                 uint32_t asked, uint32_t got)
{
    const uint64_t left = h->expectedSize > h->bytesRead ? h->expectedSize - h->bytesRead : 0;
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
    }
    h->bytesRead += got;
    return got;
}

/* Zero bytes up to the size seen at stat time. */
static uint32_t pad_zeros(MdmInternalHandle* h, uint8_t* out, uint32_t asked)
{
    const uint64_t left = h->expectedSize > h->bytesRead ? h->expectedSize - h->bytesRead : 0;
    uint32_t n = asked < left ? asked : (uint32_t)left;
    memset(out, 0, n);
    h->bytesRead += n;
    return n;
}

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
    if (!h->opened && (rc = mdm_open_for_read(ctx, h, false)) != MDM_RC_OK)
        return rc;
    uint64_t* offset = nullptr;
    if (h->zonePending) {
        uint64_t* zoneOffset = h->zoneOffsetValid ? &h->zoneOffset : nullptr;
        uint32_t z = h->storage->setDataZoneCb(h->storageHandle, h->object, zoneOffset,
                                               h->zoneLimitValid ? &h->zoneLimitLeft : nullptr);
        h->zonePending = 0;
        if (z != 0)
            return mdm_map_storage_code(z);
        offset = zoneOffset;
    }
    if (h->zoneLimitValid) {
        if (h->zoneLimitLeft == 0)
            return MDM_RC_OK;
        if (wanted > h->zoneLimitLeft)
            wanted = (uint32_t)h->zoneLimitLeft;
    }
    uint8_t* out = (uint8_t*)*data;
    uint32_t n = 0;
    uint32_t r = 0;
    if (h->truncated) {
        n = 0;
    } else if (h->padded) {
        n = pad_zeros(h, out, wanted);
    } else {
        r = h->storage->readDataCb(h->storageHandle, h->object, out, wanted, offset, &n);
        if (r == 0)
            n = apply_size_rules(ctx, h, out, wanted, n);
        else
            n = 0;
    }
    if (h->zoneLimitValid)
        h->zoneLimitLeft -= n;
    *delivered = n;
    return mdm_map_storage_code(r);
}

/* Fetches the object's alternate streams once. */
static void fetch_alt_streams(MdmInternalHandle* h)
{
    if (h->altStreamsFetched != MDM_ALT_NOT_FETCHED)
        return;
    void* buffer = nullptr;
    uint32_t size = 0;
    uint32_t rc = h->storage->getAltStreamsCb(h->storageHandle, h->object, &buffer, &size);
    if (rc == 0) {
        h->altStreamsFetched = MDM_ALT_FETCHED;
        h->altReadPtr = (const uint8_t*)buffer;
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
    const uint8_t* p = h->altReadPtr;
    uint32_t left = h->altReadLeft;
    while (left > 0) {
        uint32_t count = 0;
        MdmRetCode rc = h->altStreamsCb(rec, h->objectId, (void*)p, left, &count);
        if (rc != MDM_RC_OK)
            return rc;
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
    uint32_t n = wanted < h->altReadLeft ? wanted : h->altReadLeft;
    if (n) {
        memcpy(*data, h->altReadPtr, n);
        h->altReadPtr += n;
        h->altReadLeft -= n;
    }
    *delivered = n;
    return mdm_map_storage_code(h->altReadError);
}

/* Gives the alternate-streams buffer back once. */
static uint32_t release_alt_streams(MdmInternalHandle* h)
{
    if (h->altStreamsFetched != MDM_ALT_FETCHED)
        return 0;
    h->altStreamsFetched = MDM_ALT_RELEASED;
    h->altReadPtr = nullptr;
    h->altReadLeft = 0;
    return h->storage->releaseAltStreamsBufCb(h->storageHandle, h->object);
}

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
        release_alt_streams(h);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)rc);
        return rc;
    }
    h->altStreamsSent = 1;
    return MDM_RC_OK;
}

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
    const uint32_t asked = wanted > 0x7fffffffu ? 0x7fffffffu : (uint32_t)wanted;
    uint8_t* out = (uint8_t*)area;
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
    uint32_t rc;
    uint32_t retries = 0;
    for (;;) {
        *written = 0;
        if (h->writerMode && mdm_writer_data)
            rc = mdm_writer_data(h, data, size, offset, written);
        else
            rc = h->storage->writeDataCb(h->storageHandle, h->object, data, size, offset, written);
        if (rc != ZEL_FAM_RC_ERR_NO_PATH || !(h->listFlags & MDM_LIST_FLAG_RETRY_NO_PATH) ||
            retries >= MDM_RETRY_COUNT)
            return rc;
        retries++;
        mdm_sleeper(MDM_RETRY_WAIT_US);
    }
}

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

/* The pending write offset, consumed by the next write. */
static uint64_t* take_write_offset(MdmInternalHandle* h)
{
    if (!h->writeOffsetPending)
        return nullptr;
    h->writeOffsetPending = 0;
    return &h->writeOffset;
}

MdmRetCode mdm_fam_write_standard_data(uint32_t, void* record, void** data, uint32_t size,
                                       uint32_t* taken, uint32_t)
{
    *taken = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    if (h->op.writeFailed) {
        *taken = size;
        return MDM_RC_OK;
    }
    if (size == 0)
        return MDM_RC_OK; /* the end of the tag's data */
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
    if (capacity < needed)
        return false;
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
    if (h->writerMode && mdm_writer_alt_streams) {
        if (size == 0)
            return MDM_RC_OK;
        uint32_t count = 0;
        if (mdm_writer_alt_streams(h, *data, size, &count) != 0) {
            h->altStreamsFailed = 1;
            return MDM_RC_ERR_NOT_READY;
        }
        *taken = count > size ? size : count;
        return MDM_RC_OK;
    }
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
    if (storage_set_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed) != 0) {
        h->altStreamsFailed = 1;
        return MDM_RC_ERR_NOT_READY;
    }
    return MDM_RC_OK;
}

/* The collector's room handed to the side callback in one step. */
#define MDM_COLLECTOR_STEP 32768u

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
        if (h->altUsed == h->altCapacity &&
            !grow_collector(ctx, h, h->altCapacity + MDM_COLLECTOR_STEP, MDM_COLLECTOR_STEP)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(h->altCapacity + MDM_COLLECTOR_STEP));
            return MDM_RC_ERR_MEM;
        }
        const uint32_t room = (uint32_t)(h->altCapacity - h->altUsed);
        uint32_t count = 0;
        rc = h->altStreamsCb(rec, objectId, h->altBuffer + h->altUsed, room, &count);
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
    if (drainOnly)
        return MDM_RC_OK;
    uint32_t r;
    if (h->writerMode && mdm_writer_alt_streams) {
        uint32_t count = 0;
        r = mdm_writer_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed, &count);
    } else {
        r = storage_set_alt_streams(h, h->altBuffer, (uint32_t)h->altUsed);
    }
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)r);
        return mdm_map_storage_code(r);
    }
    return MDM_RC_OK;
}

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
    if (!h->op.writeFailed) {
        const uint8_t* p = (const uint8_t*)block;
        uint64_t left = size;
        uint64_t* offset = take_write_offset(h);
        while (left > 0) {
            uint32_t n = 0;
            uint32_t piece = left > 0x7fffffffu ? 0x7fffffffu : (uint32_t)left;
            uint32_t r = storage_write(h, p, piece, offset, &n);
            offset = nullptr;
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
    freed[0] = block;
    *freedCount = 1;
    return 0;
}

/* ---- The single-object functions ---------------------------------------------- */

namespace {

/* What one call of the four functions holds. */
struct ObjectCall {
    MdmStorageInfo info{};
    MdmStorageAccess table{};
    MdmInternalHandle handle{};
    MdmCallbackRecord record{};
    void* storage = nullptr;
    bool storageOpen = false;
};

/* Loads the built-in table and opens the storage (steps 2 to 4 of both
 * roads). */
MdmRetCode open_storage(MdmContext* ctx, ObjectCall& c, uint32_t mode, uint32_t nonPlainTarget)
{
    c.info.storageType = MDM_STORAGE_TYPE_FAM;
    c.info.nonPlainTarget = nonPlainTarget;
    c.info.ctx = ctx;
    c.info.u.fam.flags = mode | MDM_STORAGE_FLAG_ALT_COMPRESSED;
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
    c.handle.objectType = MDM_TAG_NONE;
    return MDM_RC_OK;
}

/* Releases what a call still holds: the alternate-streams buffer, the
 * object, the collector and the storage. Answers the first failure. */
void close_all(MdmContext* ctx, ObjectCall& c)
{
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

MdmRetCode fail(MdmContext* ctx, ObjectCall& c, MdmRetCode rc)
{
    close_all(ctx, c);
    if (c.handle.op.bmm)
        MdmFreeBufCells(ctx, &c.handle, 1);
    return rc;
}

} // namespace

MdmRetCode MultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId, uint32_t mode,
                               uint32_t mask, MdmAltStreamsCb sideCb, void* userData,
                               uint32_t userCount, const MdmUserCallback* userCallbacks,
                               MdmTagCb outCb)
{
    return MultiplexFAMStreamsOp(ctx, nullptr, path, objectId, mode, mask, 0, 0, sideCb, userData,
                                 userCount, userCallbacks, outCb);
}

MdmRetCode MultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                 uint32_t objectId, uint32_t mode, uint32_t mask,
                                 uint32_t srcFormat, uint32_t dstFormat, MdmAltStreamsCb sideCb,
                                 void* userData, uint32_t userCount,
                                 const MdmUserCallback* userCallbacks, MdmTagCb outCb)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (srcFormat > MDM_DATA_FORMAT_ZLIB || dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)srcFormat,
                (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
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
    h.zonePending = 1;

    FamStat st{};
    const uint32_t statFlags = FAM_STAT_QUICK | ((mask & FAM_BAR_FOLLOW) ? 0u : FAM_STAT_NOFOLLOW);
    uint32_t r = c.table.statObjectCb(c.storage, path, objectId, statFlags, &st);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Stat failed on \"%s\", retcode=%d", path ? path : "",
                (int)r);
        c.table.freeStatCb(c.storage, &st);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    h.expectedSize = st.size;
    h.objectType = st.type;
    c.table.freeStatCb(c.storage, &st);

    if (conversion) {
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
    if (sideCb) {
        h.altStreamsCb = sideCb;
        if (mdm_fam_send_alt_streams(&c.record) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams");
    }
    rc = Multiplex(ctx, objectId, &c.record, nullptr);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
        if (conversion) {
            int32_t b = mdm_bmm_ops->resetBuffer(h.op.bmm, 1);
            if (b != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)b);
                rc = MDM_RC_UNDEFINED_ERR;
            }
        }
        return fail(ctx, c, rc);
    }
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
    MdmRetCode rc = open_storage(ctx, c, mode, dstFormat != 0 ? 1 : 0);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    MdmInternalHandle& h = c.handle;
    c.record = MdmCallbackRecord{ctx, &h, userData};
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
    if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != 0) ||
        (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return fail(ctx, c, rc);
    }
    if (sideCb) {
        h.altStreamsCb = sideCb;
        if (mdm_fam_receive_alt_streams(&c.record, 0, false) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
    }
    uint32_t readId = 0, readStatus = 0;
    rc = Demultiplex(ctx, &c.record, &readId, &readStatus, nullptr);
    /* With a caller notification callback a refused write does not reach
     * the result: the handle's flags tell. */
    if (rc == MDM_RC_OK && !h.op.writeFailed && !h.altStreamsFailed) {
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
    if (h.object)
        c.table.releaseHandleCb(c.storage, &h.object);
    int32_t r = mdm_bmm_ops->resetBuffer(b, 1);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    if (h.op.writeFailed) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Error while writing data, error=%d", (int)h.op.writeError);
        return fail(ctx, c, MDM_RC_ERR_WRITE);
    }
    if (h.altStreamsFailed)
        return fail(ctx, c, MDM_RC_ERR_NOT_READY);
    return fail(ctx, c, rc);
}
