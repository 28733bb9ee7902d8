/*
 * Memory through the context's allocator: the allocation calls callers
 * use for what they hand to the library or take from it.
 */
#include <cstdint>

#include "mdm_internal.h"

#define UNIT MDM_UNIT_MDM

void* MdmMemAlloc(MdmContext* ctx, uint64_t size)
{
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return nullptr;
    }
    // A 64-bit request larger than size_t can hold returns null here. Without this check the cast
    // below would truncate it to a smaller allocation.
    if (size > SIZE_MAX)
        return nullptr;
    return ctx->mallocCb((size_t)size);
}

void* MdmMemRealloc(MdmContext* ctx, void* ptr, uint64_t size)
{
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return nullptr;
    }
    if (size > SIZE_MAX)
        return nullptr;
    // A null pointer is served by the allocation callback, so the realloc callback is only ever
    // given a block it returned before.
    if (!ptr)
        return ctx->mallocCb((size_t)size);
    return ctx->reallocCb(ptr, (size_t)size);
}

void MdmMemFree(MdmContext* ctx, void* ptr)
{
    if (!ctx) {
        MDM_NO_CONTEXT(UNIT, 0);
        return;
    }
    ctx->freeCb(ptr);
}

MdmRetCode MdmMemManage(MdmContext* ctx, void* ptr)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // A null pointer gets the same return code as a missing context. Apart from these checks
    // nothing is recorded for the pointer.
    if (!ptr) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Ptr not initialized");
        return MDM_RC_ERR_NO_CONTEXT;
    }
    return MDM_RC_OK;
}

// Only the context is checked. The pointer is ignored and the call always succeeds when a context
// is given.
MdmRetCode MdmMemUnmanage(MdmContext* ctx, void* /*ptr*/)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    return MDM_RC_OK;
}
