/*
 * The internal buffer of a context: the block a driver call reads data
 * blocks into, its configured and current sizes, its growth, and the
 * buffer a caller lends or takes.
 */
#include <cstdlib>
#include <cstring>

#include "mdm_internal.h"

#define UNIT MDM_UNIT_MDM

/* The internal buffer of the standard allocator starts on a page: the
 * kernel then copies whole lines and pages into it and out of it. Memory of
 * the caller's allocator is taken as it comes. Both kinds are released with
 * the context's free callback. */
#define MDM_PAGE 4096u

void* mdm_buffer_alloc(MdmContext* ctx, uint32_t size)
{
    if (!ctx->ownAllocator)
        return ctx->mallocCb(size);
    void* p = nullptr;
    return posix_memalign(&p, MDM_PAGE, size ? size : 1) == 0 ? p : nullptr;
}

static void* buffer_realloc(MdmContext* ctx, void* old, uint32_t keep, uint32_t size)
{
    if (!ctx->ownAllocator)
        return ctx->reallocCb(old, size);
    void* p = mdm_buffer_alloc(ctx, size);
    if (p) {
        memcpy(p, old, keep < size ? keep : size);
        free(old);
    }
    return p;
}

/* Growth step: reallocates to exactly `wanted` when that passes the
 * allocation; the current size becomes `wanted` (never shrinks the block). */
MdmRetCode mdm_buffer_grow(MdmContext* ctx, uint32_t wanted)
{
    if (wanted > ctx->bufAllocated || !ctx->buf) {
        void* grown = ctx->buf ? buffer_realloc(ctx, ctx->buf, ctx->bufAllocated, wanted)
                               : mdm_buffer_alloc(ctx, wanted);
        if (!grown) {
            MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR,
                     "Insufficient memory (Increasing internal buffer size from %d to %d)",
                     (int)ctx->bufCurrent, (int)wanted);
            return MDM_RC_ERR_MEM;
        }
        ctx->buf = (uint8_t*)grown;
        ctx->bufAllocated = wanted;
        ctx->bufOwned = 1;
    }
    ctx->bufCurrent = wanted;
    return MDM_RC_OK;
}

MdmRetCode MdmSetBufferSize(MdmContext* ctx, uint32_t size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (size == 0) {
        /* A buffer of no byte would end every tag before its first byte. */
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer size=%u", (unsigned)size);
        return MDM_RC_ERR_PARAM;
    }
    uint32_t previous = ctx->bufCurrent;
    MdmRetCode rc = mdm_buffer_grow(ctx, size);
    if (rc != MDM_RC_OK) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR,
                 "Unable to Increase internal buffer size from %d to %d, retcode=%d",
                 (int)previous, (int)size, (int)rc);
        return rc;
    }
    ctx->bufConfigured = size;
    return MDM_RC_OK;
}

MdmRetCode MdmGetBufferSize(MdmContext* ctx, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!size) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *size = ctx->bufConfigured;
    return MDM_RC_OK;
}

MdmRetCode MdmResetBuffer(MdmContext* ctx)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    void* fresh = mdm_buffer_alloc(ctx, ctx->bufConfigured);
    if (!fresh) {
        MDM_LOGL(ctx, 2, UNIT, ZEL_LOG_SEV_ERROR, "Unable to allocate memory, requested size=%d",
                 (int)ctx->bufConfigured);
        return MDM_RC_ERR_MEM;
    }
    /* The previous block belongs to whoever took it. */
    ctx->buf = (uint8_t*)fresh;
    ctx->bufOwned = 1;
    ctx->bufCurrent = ctx->bufAllocated = ctx->bufConfigured;
    ctx->bufOffset = 0;
    return MDM_RC_OK;
}

MdmRetCode MdmSetCurrentBuffer(MdmContext* ctx, void* buffer, uint32_t size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer || size == 0) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "buf/Size not initialized");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc = MdmMemManage(ctx, buffer);
    if (rc != MDM_RC_OK)
        return rc;
    ctx->buf = (uint8_t*)buffer;
    ctx->bufAllocated = size;
    ctx->bufOffset = 0;
    ctx->bufOwned = 0;
    if (size >= ctx->bufConfigured) {
        ctx->bufCurrent = ctx->bufConfigured;
        return MDM_RC_OK;
    }
    ctx->bufCurrent = size;
    return mdm_buffer_grow(ctx, ctx->bufConfigured);
}

MdmRetCode MdmGetCurrentBuffer(MdmContext* ctx, void** buffer, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer || !size) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "buf/Size pointers not initialized");
        return MDM_RC_ERR_PARAM;
    }
    *buffer = ctx->buf;
    *size = ctx->bufAllocated;
    return MDM_RC_OK;
}

MdmRetCode MdmMoveBufferPtr(MdmContext* ctx, void** buffer, uint32_t n, uint32_t* size)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    ctx->bufOffset += n;
    *buffer = ctx->buf;
    if (size)
        *size = ctx->bufAllocated;
    return MDM_RC_OK;
}
