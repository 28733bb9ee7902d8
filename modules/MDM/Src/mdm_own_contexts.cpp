/*
 * The library's own contexts of the file access layer and the block
 * pipeline, made on first use and kept by the multiplexer's context; the
 * phase of the stream drivers.
 */
#include "mdm_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"

// Creates the library's own FAM and BMM contexts on first request and caches them in the
// MdmContext, so callers that pass none can borrow them. A context is stored in ctx->fam or
// ctx->bmm only after every setup step succeeds, so a failed call leaves nothing cached and the
// next call tries again. Later calls return the cached context, and a BMM context has its buffer
// reset first. BMM calls go through the mdm_bmm table, which points at the default Bmm* functions.
#define UNIT MDM_UNIT_MDM

// BMM entry points in the order MdmBmmCalls declares them. Every BMM call in MdmGetInternalBmmCtx
// goes through the mdm_bmm pointer, so repointing mdm_bmm changes which functions run.
const MdmBmmCalls mdm_bmm_default = {BmmInitModule, BmmCloseModule, BmmAllocMemoryBuffer,
                                     BmmResetBuffer};
const MdmBmmCalls* mdm_bmm = &mdm_bmm_default;

MdmRetCode MdmGetInternalFamCtx(MdmContext* ctx, FamContext** fam)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!fam) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // A context cached by an earlier successful call is returned as is, with no further setup.
    if (ctx->fam) {
        *fam = ctx->fam;
        return MDM_RC_OK;
    }
    FamContext* f = nullptr;
    FamRetCode rc = ZelFamInit(nullptr, nullptr, nullptr, &f, &ctx->famVersion, 0);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to initialize FAM module, retcode = %d",
                (int)rc);
        return rc;
    }
    // Each failure after ZelFamInit closes f before returning, so no half-configured context
    // reaches ctx->fam.
    rc = FamSetEncoding(f, 1);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set encoding, retcode = %d", (int)rc);
        ZelFamClose(&f);
        return rc;
    }
    // The log callback is forwarded only when the MdmContext has one; otherwise this step is
    // skipped.
    if (ctx->logCb) {
        rc = FamSetLogCb(f, ctx->logCb, ctx->logUserData);
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set log callback, retcode = %d",
                    (int)rc);
            ZelFamClose(&f);
            return rc;
        }
    }
    ctx->fam = f;
    *fam = f;
    return MDM_RC_OK;
}

MdmRetCode MdmGetInternalBmmCtx(MdmContext* ctx, BmmContext** bmm)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!bmm) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // A cached context is handed out only after its buffer reset succeeds, so each borrower starts
    // from a reset buffer. A failed reset returns its code and keeps the cache.
    if (ctx->bmm) {
        int32_t rc = mdm_bmm->resetBuffer(ctx->bmm, 0);
        if (rc != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)rc);
            return (MdmRetCode)rc;
        }
        *bmm = ctx->bmm;
        return MDM_RC_OK;
    }
    // The context's log callback and user data go to the BMM module through these settings.
    BmmLogSettings settings{};
    settings.logCb = ctx->logCb;
    settings.logUserData = ctx->logUserData;
    BmmContext* b = nullptr;
    int32_t rc = mdm_bmm->initModule(nullptr, nullptr, nullptr, &b, nullptr, &settings);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmInitModule failed with ret=%d", (int)rc);
        return (MdmRetCode)rc;
    }
    // Buffer sizing comes from ctx->bufConfigured. On failure the module is closed, so ctx->bmm
    // stays unset and a later call starts over.
    rc = mdm_bmm->allocMemoryBuffer(b, 64, ctx->bufConfigured, 64, ctx->bufConfigured, 0);
    if (rc != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmAllocMemoryBuffer failed with ret=%d", (int)rc);
        mdm_bmm->closeModule(&b);
        return (MdmRetCode)rc;
    }
    ctx->bmm = b;
    *bmm = b;
    return MDM_RC_OK;
}

MdmRetCode MdmGetCurrentPhase(MdmContext* ctx, uint32_t* phase)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!phase) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *phase = ctx->phase;
    return MDM_RC_OK;
}

// Chooses the pipeline for a stream. A caller's pipeline is used as given and is reset only when
// strict is set. With none given, the internal pipeline is used, and MdmGetInternalBmmCtx resets
// it on each reuse. Every failure is reported as MDM_RC_UNDEFINED_ERR.
MdmRetCode mdm_take_pipeline(MdmContext* ctx, const char* unit, BmmContext* given, bool strict,
                             BmmContext** out)
{
    *out = given;
    if (given) {
        int32_t r = strict ? mdm_bmm_ops->resetBuffer(given, 0) : 0;
        if (r != 0) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
            return MDM_RC_UNDEFINED_ERR;
        }
        return MDM_RC_OK;
    }
    MdmRetCode rc = MdmGetInternalBmmCtx(ctx, out);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}
