/*
 * Reading and writing through the callback lists: the steps of the stream
 * drivers (mdm_multiplex.cpp, mdm_demultiplex.cpp) that move bytes through
 * the current IN and OUT entries. Made in place in the drivers; the rare
 * path of a write lives in mdm_stream_io.cpp. Internal to the library.
 */
#ifndef ZEL_MDM_STREAM_IO_H
#define ZEL_MDM_STREAM_IO_H

#include <cstring>

#include "mdm_internal.h"

/* A free entry of a list: tag MDM_TAG_NONE and no callback. */
static inline bool mdm_entry_free(const MdmCbEntry* e)
{
    return e->cb == nullptr;
}

static inline const MdmCbEntry* mdm_current_entry(const MdmCbList* list, uint32_t index)
{
    if (index >= list->count || mdm_entry_free(list->entries[index]))
        return nullptr;
    return list->entries[index];
}

/* Whether a list holds a callback. */
static inline bool mdm_list_has_callback(const MdmCbList* list)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (!mdm_entry_free(list->entries[i]))
            return true;
    return false;
}

/* The current size a driver call starts with: the configured size, within
 * what the buffer holds (a caller's block of MdmSetCurrentBuffer whose
 * growth was refused stays smaller). */
static inline uint32_t mdm_driver_buffer_size(const MdmContext* ctx)
{
    return ctx->bufConfigured < ctx->bufAllocated ? ctx->bufConfigured : ctx->bufAllocated;
}

/* Reads up to `wanted` bytes through the current IN entry. *data holds the
 * destination; a producer may store the address of its own bytes there.
 * *data keeps that address when one answer holds the whole read (or in mode
 * 1); bytes lent in pieces are copied to the destination, since the caller
 * reads all it asked for from one place. *got receives the bytes gathered.
 * Made in place in its callers (each reads in one mode only). */
static inline __attribute__((always_inline)) MdmRetCode
mdm_stream_read(MdmContext* ctx, void* record, void** data, uint32_t wanted, uint32_t mode, uint32_t* got)
{
    *got = 0;
    if (ctx->endOfInput)
        return MDM_RC_OK;
    const MdmCbEntry* e = mdm_current_entry(&ctx->in, ctx->curIn);
    if (!e) {
        MDM_LOGL(ctx, MDM_LEVEL, MDM_UNIT_MDM, ZEL_LOG_SEV_WARNING, "No input stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    void* start = *data;
    if (mode == 1 && wanted > 0) {
        /* One delivery ends the read: the data pointer keeps an address
         * the producer stored, and is put back otherwise. */
        uint32_t n = 0;
        MdmRetCode rc = e->cb(ctx->curTag, record, data, wanted, &n, mode);
        if (rc == MDM_RC_OK && n > 0 && n <= wanted) {
            *got = n;
            return MDM_RC_OK;
        }
        *data = start;
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, MDM_UNIT_MDM, ZEL_LOG_SEV_ERROR, "Read error (retcode=%d)", (int)rc);
            return rc;
        }
        if (n > wanted) {
            MDM_LOG(ctx, MDM_UNIT_MDM, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Read nToRead %d is lower than n %d", (int)wanted, (int)n);
            return MDM_RC_ERR_PARAM;
        }
        ctx->endOfInput = 1;
        return MDM_RC_OK;
    }
    /* Every delivery lands at the destination after what has been gathered:
     * a producer that stored the address of its own bytes is copied from,
     * unless its first answer was the whole request, whose address *data
     * then keeps. */
    uint8_t* const dest = (uint8_t*)start;
    uint32_t total = 0;
    while (total < wanted) {
        void* at = dest + total;
        *data = at;
        uint32_t n = 0;
        uint32_t asked = wanted - total;
        MdmRetCode rc = e->cb(ctx->curTag, record, data, asked, &n, mode);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, MDM_UNIT_MDM, ZEL_LOG_SEV_ERROR, "Read error (retcode=%d)", (int)rc);
            *data = start;
            *got = total;
            return rc;
        }
        if (n > asked) {
            MDM_LOG(ctx, MDM_UNIT_MDM, ZEL_LOG_SEV_ERROR,
                    "Unable to validate Read nToRead %d is lower than n %d", (int)asked, (int)n);
            *data = start;
            *got = total;
            return MDM_RC_ERR_PARAM;
        }
        if (n == 0) {
            ctx->endOfInput = 1;
            break;
        }
        if (*data != at) {
            if (total == 0 && n == wanted) {
                *got = n;
                return MDM_RC_OK;
            }
            memmove(at, *data, n);
        }
        total += n;
        if (mode == 1)
            break;
    }
    *data = start;
    *got = total;
    return MDM_RC_OK;
}


/* The rest of an offer whose first call did not take everything at once
 * (mdm_stream_io.cpp). `rc` and `n` are the first call's. */
MdmRetCode mdm_offer_rest(MdmContext* ctx, const MdmCbEntry* e, void* record, const void* data,
                          uint32_t size, MdmRetCode rc, uint32_t n, uint32_t* taken);

/* Offers `size` bytes to the current OUT entry until all are taken. A size
 * of 0 with no data is the end of one tag's data: offered once. The usual
 * case, everything taken by the first call, costs that call only. *taken
 * (when asked) receives the bytes taken, also when the write fails. */
static inline MdmRetCode mdm_stream_write(MdmContext* ctx, void* record, const void* data, uint32_t size,
                                      uint32_t* taken = nullptr)
{
    uint32_t rest = 0;
    if (!taken)
        taken = &rest;
    *taken = 0;
    const MdmCbEntry* e = mdm_current_entry(&ctx->out, ctx->curOut);
    if (!e) {
        MDM_LOGL(ctx, MDM_LEVEL, MDM_UNIT_MDM, ZEL_LOG_SEV_WARNING, "No output stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    void* p = (void*)data;
    uint32_t n = 0;
    MdmRetCode rc = e->cb(ctx->curTag, record, &p, size, &n, 0);
    if (rc == MDM_RC_OK && n == size) {
        *taken = n;
        return MDM_RC_OK;
    }
    return mdm_offer_rest(ctx, e, record, data, size, rc, n, taken);
}

#endif /* ZEL_MDM_STREAM_IO_H */
