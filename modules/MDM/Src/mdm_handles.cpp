/*
 * Internal handles and the callback record: the check of a handle's kind,
 * the object handle of a record, pointers carried in events, the dispatch
 * of the writers' progress events, and the object-type callback of the
 * lists.
 */
#include <cstddef>
#include <cstring>

#include "mdm_internal.h"
#include "mdm_pax.h"

#define UNIT MDM_UNIT_PRIVATE

// Copies the pointer's bytes from field a (or c) onward, so a and b (or c and d) together carry
// one pointer. memcpy avoids any alignment or type assumption.
void mdm_event_set_ptr(MdmEvent* event, int second, const void* ptr)
{
    static_assert(sizeof(void*) <= 2 * sizeof(uint32_t), "a pointer fills two event values");
    memcpy((uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)), &ptr,
           sizeof ptr);
}

// Reads back the bytes stored by mdm_event_set_ptr from the same field.
void* mdm_event_get_ptr(const MdmEvent* event, int second)
{
    void* ptr;
    memcpy(&ptr,
           (const uint8_t*)event + (second ? offsetof(MdmEvent, c) : offsetof(MdmEvent, a)),
           sizeof ptr);
    return ptr;
}

MdmRetCode mdm_check_handle(MdmContext* ctx, const void* handle, uint32_t kind)
{
    if (!handle) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    uint32_t found;
    // The handle's first uint32_t is read as its kind, so a handle of any type can be checked.
    memcpy(&found, handle, sizeof found);
    if (found != kind) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)", (int)found,
                (int)kind);
        return MDM_RC_ERR_HANDLE;
    }
    return MDM_RC_OK;
}

/* Names of the writer events in the default log; types without a name
 * log an empty one. */
static const char* writer_event_name(uint32_t type)
{
    // Indexed by event type: index 0 and type 9 have empty names.
    static const char* const names[] = {
        "",          "START STREAM", "START OBJECT", "START DATA",          "RESTART STREAM",
        "RESTART DATA", "END DATA", "END OBJECT",   "END STREAM",          "CANCEL STREAM",
        "INTERMEDIATE COMMIT",      "WRITE HEADER", "WRITE ALT STREAMS",   "COMMIT OFFSET"};
    // Types past the table's end also get an empty name.
    return type < sizeof names / sizeof names[0] ? names[type] : "";
}

MdmRetCode MdmLogWriterEvent(MdmContext* ctx, MdmWriterEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // Logged at error severity for every event, as the default when no writer event callback is
    // set.
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Receiving event %s\t: offset = %llu, objId=%d",
            writer_event_name(event->type), (unsigned long long)event->offset,
            (int)event->objectId);
    return MDM_RC_OK;
}

MdmRetCode MdmSendWriterEvent(MdmContext* ctx, MdmInternalHandle* handle, MdmWriterEvent* event)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!handle || !event) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // All three writer kinds begin with MdmWriterHead, so the kind is read before the handle is
    // treated as a specific writer.
    MdmWriterHead* head = (MdmWriterHead*)(void*)handle;
    switch (head->kind) {
    case MDM_HANDLE_PAX:
    case MDM_HANDLE_RAW:
    case MDM_HANDLE_LTFS:
        // The callback gets the event twice and the handle. Without a callback the event is only
        // logged.
        if (head->eventCb)
            return head->eventCb(head->eventUserData, event, event, handle);
        return MdmLogWriterEvent(ctx, event);
    default:
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Type %d is not supported", (int)head->kind);
        return MDM_RC_UNDEFINED_ERR;
    }
}

/* The record and its kind-0 handle, for the callbacks of the file access
 * road. */
MdmRetCode mdm_object_handle(MdmCallbackRecord* rec, MdmInternalHandle** out)
{
    if (!rec)
        return MDM_RC_ERR_PARAM;
    // A record without a handle is logged; a missing record is not, since there is no context to
    // log to.
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "NULL internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    MdmRetCode rc = mdm_check_handle(rec->ctx, rec->handle, MDM_HANDLE_OBJECT);
    if (rc != MDM_RC_OK)
        return rc;
    *out = rec->handle;
    return MDM_RC_OK;
}


MdmRetCode MdmHandleObjectTypeCb(void* userData, uint32_t* objectType)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)userData;
    if (!rec || !rec->handle || !objectType)
        return MDM_RC_ERR_PARAM;
    uint32_t type;
    // Object handles and raw handles keep the object type in different structures, so the field is
    // read according to the handle's kind.
    if (rec->handle->kind == MDM_HANDLE_OBJECT)
        type = rec->handle->objectType;
    else if (rec->handle->kind == MDM_HANDLE_RAW)
        type = ((MdmRawHandle*)(void*)rec->handle)->objectType;
    else
        return MDM_RC_ERR_PARAM;
    // Type 0 means no object type was set, so it is refused rather than passed to the caller.
    if (type == 0) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Request a objType, but objectType is 0");
        return MDM_RC_ERR_PARAM;
    }
    *objectType = type;
    return MDM_RC_OK;
}
