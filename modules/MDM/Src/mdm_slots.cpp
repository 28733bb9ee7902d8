/*
 * The callback slots of a context: the notification callback (with the
 * built-in event check in its place while the caller installed none), the
 * object-type and post-processing callbacks.
 */
#include "mdm_internal.h"

// Keeps the callback slots of an MdmContext. The notification slot is filled with either the
// caller's callback or builtin_event_check, and `callerNotify` records which one it holds.
// MdmNotifyEvent calls whatever occupies that slot. MdmGetNotifyCb hides the built-in occupant, so
// reading the slot and then setting it again never hands the built-in check back in as if the
// caller had supplied it. The object-type and post-processing setters only overwrite their slot
// when given a non-null callback. The mutex setter only checks the context and then reports that
// it is not supported.
#define UNIT MDM_UNIT_MDM

/* The slot's occupant when the caller installed none. */
static MdmRetCode builtin_event_check(void* userData, MdmEvent* event)
{
    // `userData` is the context itself, because MdmSetNotifyCb pairs this function with `ctx` as
    // its user data.
    MdmContext* ctx = (MdmContext*)userData;
    // An event whose version differs from the context's version is rejected as a parameter error
    // before its type is looked at.
    if (!event || event->version != ctx->version) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid event");
        return MDM_RC_ERR_PARAM;
    }
    // A known type passes with no further checks; an unknown one is logged as a warning and
    // returns MDM_RC_UNDEFINED_ERR instead of OK.
    if (mdm_event_known(event->type))
        return MDM_RC_OK;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unknown event type: %d", (int)event->type);
    return MDM_RC_UNDEFINED_ERR;
}

MdmRetCode MdmSetNotifyCb(MdmContext* ctx, MdmNotifyCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // A null `cb` does not empty the slot: it puts back the built-in check with the context as its
    // data and clears `callerNotify`.
    if (cb) {
        ctx->notifyCb = cb;
        ctx->notifyUserData = userData;
        ctx->callerNotify = 1;
    } else {
        ctx->notifyCb = builtin_event_check;
        ctx->notifyUserData = ctx;
        ctx->callerNotify = 0;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmGetNotifyCb(MdmContext* ctx, MdmNotifyCb* cb, void** userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (!cb) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "NotifyCb cannot be null");
        return MDM_RC_ERR_PARAM;
    }
    *cb = ctx->callerNotify ? ctx->notifyCb : nullptr;
    if (userData)
        *userData = ctx->callerNotify ? ctx->notifyUserData : nullptr;
    return MDM_RC_OK;
}

MdmRetCode MdmNotifyEvent(MdmContext* ctx, MdmEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid event");
        return MDM_RC_ERR_PARAM;
    }
    // Whatever the installed callback returns is passed back unchanged, so with the built-in check
    // an unknown event type comes back as MDM_RC_UNDEFINED_ERR.
    return ctx->notifyCb(ctx->notifyUserData, event);
}

void mdm_notify_failed(MdmContext* ctx, MdmRetCode rc)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error On MdmNotifyEvent MdmRetCode = %#x", (unsigned)rc);
}

MdmRetCode MdmSetObjectTypeCb(MdmContext* ctx, MdmObjectTypeCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    // A null callback is ignored and keeps the previous one, unlike MdmSetNotifyCb, which treats
    // null as a reset.
    if (cb) {
        ctx->objectTypeCb = cb;
        ctx->objectTypeUserData = userData;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmSetPostProcessingCb(MdmContext* ctx, MdmPostProcessingCb cb, void* userData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_NO_CONTEXT);
    if (cb) {
        ctx->postCb = cb;
        ctx->postUserData = userData;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmSetMutexCallback(MdmContext* ctx, void* /*cb*/, void* /*userData*/)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    return MDM_RC_ERR_NOT_SUPP;
}
