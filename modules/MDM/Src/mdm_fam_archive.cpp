/*
 * The archive side of the file access road: the producers that read an
 * object through its storage table (its data with the size rules, its
 * alternate streams, to the stream or to the side callback) and the
 * pipeline's read callback of a format conversion.
 */
#include <cstring>

#include "mdm_fam.h"
#include "zel/fam/fam_obj.h"

#define UNIT MDM_UNIT_FAM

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
    } else if (got > 0 && got < asked && got == left && h->objectType == FAM_OBJ_FILE &&
               mdm_reads_through_fam(h->storage)) {
        /* A short read of a regular file ending at the announced size is
         * its end: the next read would find nothing, and is not made
         * (a file that grows after it is cut at that size all the same). */
        h->truncated = 1;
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
    return mdm_fam_on_object(record, delivered, MDM_FAM_OPEN,
                             [&](MdmContext* ctx, MdmCallbackRecord*, MdmInternalHandle* h) -> MdmRetCode {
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
    });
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

/* The object's alternate streams handed to the side callback, which must
 * be there; a failure gives the buffer back first when `release`. */
static MdmRetCode side_send(MdmCallbackRecord* rec, MdmInternalHandle* h, bool release)
{
    MdmContext* ctx = rec->ctx;
    if (!h->altStreamsCb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid OUT callback");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc = side_write(rec, h);
    if (rc != MDM_RC_OK) {
        if (release)
            mdm_fam_release_alt_streams(h);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable write alternate streams, retcode = %d", (int)rc);
        return rc;
    }
    h->altStreamsSent = 1;
    return MDM_RC_OK;
}

MdmRetCode mdm_fam_read_alt_streams(uint32_t, void* record, void** data, uint32_t wanted,
                                    uint32_t* delivered, uint32_t)
{
    return mdm_fam_on_object(record, delivered, MDM_FAM_ALT | MDM_FAM_OPEN,
                             [&](MdmContext*, MdmCallbackRecord* rec, MdmInternalHandle* h) -> MdmRetCode {
        MdmRetCode rc;
        fetch_alt_streams(h);
        if ((h->handleFlags & MDM_HANDLE_FLAG_ALT_TO_SIDE) && !h->altStreamsSent) {
            if ((rc = side_send(rec, h, false)) != MDM_RC_OK)
                return rc;
        }
        uint32_t n = wanted < h->altReadLeft ? wanted : h->altReadLeft;
        if (n) {
            memcpy(*data, h->altReadPtr, n);
            h->altReadPtr += n;
            h->altReadLeft -= n;
        }
        *delivered = n;
        return mdm_map_storage_code(h->altReadError);
    });
}

/* Gives the alternate-streams buffer back once. */
uint32_t mdm_fam_release_alt_streams(MdmInternalHandle* h)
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
    MdmRetCode rc = mdm_fam_alt_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    MdmContext* ctx = rec->ctx;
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
    return side_send(rec, h, true);
}

int32_t mdm_fam_bmm_read_data(void* record, void* area, uint64_t wanted, uint64_t* got)
{
    *got = 0;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_fam_pipeline_handle(record, MDM_FAM_OPEN, &h);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    MdmContext* ctx = ((MdmCallbackRecord*)record)->ctx;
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
