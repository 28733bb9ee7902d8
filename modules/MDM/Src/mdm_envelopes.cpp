/*
 * The envelopes: a multiplex or demultiplex session opened and closed
 * around the single-object calls that run inside it, each side through its
 * own list (OUT for the archive, IN for the restore).
 */
#include "mdm_internal.h"

#define UNIT MDM_UNIT_MISC

namespace {

/* A session call of the envelopes and its name in log lines. */
struct SessionCall {
    MdmRetCode (*call)(MdmContext*, void*);
    const char* name;
};

/* One envelope request of either side (`restore`: the demultiplex side).
 * The archive side moves from phase 0 (start) or 2 (between objects, end);
 * the restore side from phase 0 (start) or 1, 7 or 8 (end; in phase 8 a
 * single-object call read the end already, and the end request then closes
 * the session without reading). */
MdmRetCode envelope(MdmContext* ctx, bool restore, uint32_t request, MdmTagCb cb, void* userData,
                    MdmNotifyCb notifyCb, void* notifyUserData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    uint32_t phase = 0;
    MdmRetCode rc = MdmGetCurrentPhase(ctx, &phase);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to get Current Phase retcode=%#x", (unsigned)rc);
        return rc;
    }
    const bool known = restore ? (phase == 0 || phase == 1 || phase == 7 || phase == 8)
                               : (phase == 0 || phase == 2);
    if (!known) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s %d",
                restore ? "Current Phase is unknow" : "MDM is on a inespected phase", (int)phase);
        return MDM_RC_ERR_PARAM;
    }
    const bool allowed = (phase == 0 && request == MDM_ENVELOPE_START) ||
                         (phase != 0 && request == MDM_ENVELOPE_END && !ctx->noSession);
    if (!allowed) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to mode form Phase %d to Phase %d", (int)phase,
                (int)request);
        return MDM_RC_ERR_PARAM;
    }
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    MdmRetCode (*const freeList)(MdmContext*) = restore ? MdmFreeInCbList : MdmFreeOutCbList;
    freeList(ctx);
    rc = restore ? RegisterInCallback(ctx, MDM_TAG_STREAM_IN, cb)
                 : RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, cb);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return rc;
    }
    static const SessionCall kSessions[2][2] = {
        {{MdmStartMultiplexSession, "MdmStartMultiplexSession"},
         {MdmEndMultiplexSession, "MdmEndMultiplexSession"}},
        {{MdmStartDemultiplexSession, "MdmStartDemultiplexSession"},
         {MdmEndDemultiplexSession, "MdmEndDemultiplexSession"}}};
    const SessionCall& session = kSessions[restore][request == MDM_ENVELOPE_START ? 0 : 1];
    MdmEnvelopeHandle eh{MDM_HANDLE_ENVELOPE};
    MdmCallbackRecord rec{ctx, (MdmInternalHandle*)(void*)&eh, userData};
    if ((rc = session.call(ctx, &rec)) != MDM_RC_OK) {
        freeList(ctx);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s failed with error %d", session.name, (int)rc);
        return rc;
    }
    if ((rc = freeList(ctx)) != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, restore ? ZEL_LOG_SEV_WARNING : ZEL_LOG_SEV_DEBUG, "%s failed with error %d",
                restore ? "MdmFreeInCbList" : "MdmFreeOutCbList", (int)rc);
    return MDM_RC_OK;
}

} // namespace

MdmRetCode MultiplexObjectListEnvelop(MdmContext* ctx, uint32_t request, MdmTagCb outCb,
                                      void* userData, MdmNotifyCb notifyCb, void* notifyUserData)
{
    return envelope(ctx, false, request, outCb, userData, notifyCb, notifyUserData);
}

MdmRetCode DemultiplexObjectListEnvelop(MdmContext* ctx, uint32_t request, MdmTagCb inCb,
                                        void* userData, MdmNotifyCb notifyCb, void* notifyUserData)
{
    return envelope(ctx, true, request, inCb, userData, notifyCb, notifyUserData);
}
