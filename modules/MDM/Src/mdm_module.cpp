/*
 * The module's life cycle: a context made with its allocator, lists,
 * buffer and defaults, and closed with everything it holds.
 */
#include <cstdlib>
#include <cstring>

#include "mdm_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

#define UNIT MDM_UNIT_MDM

MdmRetCode MdmInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                         MdmContext** out, uint32_t* version)
{
    // The callbacks are taken as a set of all three or none. For example, malloc and free given
    // without realloc counts 2 and fails with MDM_RC_ERR_PARAM before anything is allocated.
    const int given = (mallocCb != nullptr) + (reallocCb != nullptr) + (freeCb != nullptr);
    if (given != 0 && given != 3) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Inconsistant memory callbacks value");
        return MDM_RC_ERR_PARAM;
    }
    if (!out || !version) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // The context itself comes from the C library's calloc, not from the caller's callback, which
    // is why every failure path and MdmCloseModule release it with free. Calloc also leaves every
    // field not set below at zero.
    MdmContext* ctx = (MdmContext*)calloc(1, sizeof(MdmContext));
    if (!ctx) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return MDM_RC_ERR_MEM;
    }
    ctx->version = MDM_VERSION;
    // When no callbacks are given, the C library's allocator is used and ownAllocator records that
    // choice.
    ctx->mallocCb = given ? mallocCb : malloc;
    ctx->reallocCb = given ? reallocCb : realloc;
    ctx->freeCb = given ? freeCb : free;
    ctx->ownAllocator = given ? 0 : 1;
    MdmSetNotifyCb(ctx, nullptr, nullptr); /* the built-in event check */
    ctx->logLevel = 0x7fffffffu;
    // All three buffer sizes start at the default. Each Multiplex call later replaces bufCurrent
    // with the driver's size.
    ctx->bufCurrent = ctx->bufAllocated = ctx->bufConfigured = MDM_DEFAULT_BUFFER_SIZE;
    // While noSession is set, Multiplex writes its own stream start and end around a single
    // object. MdmStartMultiplexSession clears it.
    ctx->noSession = 1;
    ctx->curTag = MDM_TAG_NONE;

    // Each failure below undoes only what was created before it, in reverse order, and then frees
    // the context.
    MdmRetCode rc = mdm_list_create(ctx, &ctx->in, MDM_DIR_IN);
    if (rc != MDM_RC_OK) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Unable initialize IN callback list");
        free(ctx);
        return rc;
    }
    rc = mdm_list_create(ctx, &ctx->out, MDM_DIR_OUT);
    if (rc != MDM_RC_OK) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        mdm_list_free(ctx, &ctx->in);
        free(ctx);
        return rc;
    }
    ctx->buf = (uint8_t*)mdm_buffer_alloc(ctx, MDM_DEFAULT_BUFFER_SIZE);
    ctx->bufOwned = 1;
    if (!ctx->buf) {
        mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        mdm_list_free(ctx, &ctx->out);
        mdm_list_free(ctx, &ctx->in);
        free(ctx);
        return MDM_RC_ERR_MEM;
    }
    // The variable is copied through the context's allocator before atoi reads it. Any nonzero
    // number turns debug on. A failed copy only logs and leaves debug at zero, so initialisation
    // still succeeds.
    const char* env = getenv("ZEL_MDM_LOG_DEBUG");
    if (env) {
        size_t n = strlen(env) + 1;
        char* copy = (char*)ctx->mallocCb(n);
        if (!copy) {
            mdm_default_line(UNIT, __LINE__, ZEL_LOG_SEV_ERROR, "Unable to allocate memory");
        } else {
            memcpy(copy, env, n);
            ctx->debug = atoi(copy) != 0 ? 1 : 0;
            ctx->freeCb(copy);
        }
    }
    *out = ctx;
    *version = MDM_VERSION;
    return MDM_RC_OK;
}

MdmRetCode MdmCloseModule(MdmContext** pctx)
{
    if (!pctx || !*pctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    MdmContext* ctx = *pctx;
    // FAM and the bmm module are closed before the buffer and lists are released with the
    // context's callbacks. The context goes last with free, matching its calloc.
    if (ctx->fam)
        ZelFamClose(&ctx->fam);
    if (ctx->bmm)
        mdm_bmm->closeModule(&ctx->bmm);
    if (ctx->buf)
        ctx->freeCb(ctx->buf);
    mdm_list_free(ctx, &ctx->in);
    mdm_list_free(ctx, &ctx->out);
    free(ctx);
    *pctx = nullptr;
    return MDM_RC_OK;
}
