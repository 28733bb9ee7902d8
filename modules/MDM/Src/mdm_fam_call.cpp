/*
 * What the calls of the file access road share, written once for the
 * single-object functions and the object lists: the storage opened and
 * released around a call, the check of a callback's handle, and the
 * registration of the restore's consumers.
 */
#include "mdm_fam.h"

#define UNIT MDM_UNIT_FAM

/* Storage types whose objects have alternate streams. */
static bool has_alt_streams(uint32_t type)
{
    // Storage types are compared as raw numbers, and only those listed here pass
    // mdm_fam_alt_handle; the alternate-stream callbacks of any other type are refused there with
    // MDM_RC_UNDEFINED_ERR.
    switch (type) {
    case 1: case 9: case 16: case 17: case 21: case 22: case 23: return true;
    default: return false;
    }
}

// Resolves the record's object handle, then checks that the handle has a storage table whose type
// has alternate streams. The alternate-stream producers and consumers reach their handle through
// here, directly or through mdm_fam_on_object with MDM_FAM_ALT. On this refusal `*out` already
// holds the handle that mdm_object_handle found, so callers go by the return code only.
MdmRetCode mdm_fam_alt_handle(MdmCallbackRecord* rec, MdmInternalHandle** out)
{
    MdmRetCode rc = mdm_object_handle(rec, out);
    if (rc != MDM_RC_OK)
        return rc;
    const MdmInternalHandle* h = *out;
    // A handle without a storage table is refused here as well, so the storage callbacks that
    // follow never run through a null table.
    if (!h->storage || !has_alt_streams(h->storage->storageType)) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Inconstistancy detected: current storage does not support alternate streams");
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

MdmRetCode mdm_fam_pipeline_handle(void* record, uint32_t needs, MdmInternalHandle** h)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    // Without a record the raw value 1 is returned, not a named MdmRetCode; the pipeline callbacks
    // pass it on as their int32_t result.
    if (!rec)
        return 1;
    MdmRetCode rc = mdm_object_handle(rec, h);
    // The open happens only when `needs` asks for it, and a handle that is already opened is not
    // opened again.
    if (rc == MDM_RC_OK && (needs & MDM_FAM_OPEN) && !(*h)->opened)
        rc = mdm_open_for_read(rec->ctx, *h, false);
    return rc;
}

// Only these three types get the built-in settings in mdm_fam_call_open (a null library name, the
// context and the flags); any other type is loaded by the library name in its description.
bool mdm_fam_builtin_type(uint32_t type)
{
    return type == MDM_STORAGE_TYPE_FAM || type == MDM_STORAGE_TYPE_FAM_EXIST ||
           type == MDM_STORAGE_TYPE_FAM_RECURSIVE;
}

MdmRetCode mdm_fam_call_open(MdmContext* ctx, MdmFamCall& c, MdmStorageInfo* given, uint32_t flags,
                             uint32_t nonPlainTarget, MdmNotifyCb notifyCb, void* notifyUserData,
                             const char* initMessage)
{
    // With no description given, the call's zero-initialized ownInfo is used and set to the
    // built-in type. A given description is changed in place, so the caller's copy keeps the
    // library name, context, flags and nonPlainTarget written here.
    c.info = given ? given : &c.ownInfo;
    MdmStorageInfo* info = c.info;
    if (!given)
        info->storageType = MDM_STORAGE_TYPE_FAM;
    if (mdm_fam_builtin_type(info->storageType)) {
        info->libraryName = nullptr;
        info->ctx = ctx;
        /* The built-in storage reads and writes the alternate streams as
         * one compressed buffer. */
        info->u.fam.flags = flags | MDM_STORAGE_FLAG_ALT_COMPRESSED;
    }
    info->nonPlainTarget = nonPlainTarget;
    MdmRetCode rc = MdmLoadStorageAccessLib(ctx, info->libraryName, info->storageType, &c.table, info);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to load library \"%s\", retcode = %d",
                info->libraryName ? info->libraryName : "FAM", (int)rc);
        return rc;
    }
    // tableLoaded and storageOpen record how far the open got, so mdm_fam_call_close can run after
    // a failure at any later step and gives back only what was taken.
    c.tableLoaded = true;
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    ZelLogCb logCb = nullptr;
    void* logUserData = nullptr;
    if ((rc = MdmGetLogCb(ctx, &logCb, &logUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "failed retcode = 0x%x", (unsigned)rc);
        return rc;
    }
    // initMessage is used as the format string, with the storage's code as its only argument, so
    // it must hold exactly one unsigned conversion, as kInitFailed does.
    uint32_t r = c.table.initStorageAccessCb(info, logCb, logUserData, notifyCb, notifyUserData, 1,
                                             &c.storage);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, initMessage, (unsigned)r);
        return mdm_map_storage_code(r);
    }
    c.storageOpen = true;
    FamContext* fam = nullptr;
    if ((rc = MdmGetInternalFamCtx(ctx, &fam)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
        return mdm_map_storage_code(rc);
    }
    // The handle is filled only after every step has succeeded. It points into c (table and
    // storage), so c must outlive every callback that is given &c.record.
    MdmInternalHandle& h = c.handle;
    h.kind = MDM_HANDLE_OBJECT;
    h.fam = fam;
    h.storage = &c.table;
    h.storageHandle = c.storage;
    h.objectType = MDM_TAG_NONE;
    // The record starts with null user data; callers set it after this call returns.
    c.record = MdmCallbackRecord{ctx, &h, nullptr};
    return MDM_RC_OK;
}

void mdm_fam_call_close(MdmContext* ctx, MdmFamCall& c)
{
    MdmInternalHandle& h = c.handle;
    // Each buffer is freed and its fields are reset, so a second close finds nothing to free. path
    // is cleared together with the name buffer.
    if (h.info.buffer) {
        MdmMemFree(ctx, h.info.buffer);
        h.info = MdmInfoBuffer{};
    }
    if (h.altBuffer) {
        MdmMemFree(ctx, h.altBuffer);
        h.altBuffer = nullptr;
        h.altCapacity = h.altUsed = 0;
    }
    if (h.nameBuffer) {
        MdmMemFree(ctx, h.nameBuffer);
        h.nameBuffer = nullptr;
        h.nameCapacity = 0;
        h.path = nullptr;
    }
    // A failed storage close is only logged at debug level, because close has no result to report
    // it in.
    if (c.storageOpen) {
        uint32_t r = c.table.closeStorageCb(c.storage);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Unable to close storage, retcode=%d", (int)r);
        c.storageOpen = false;
    }
    // Only a table that holds a library is given back through MdmReleaseStorageAccessLib.
    if (c.tableLoaded && c.table.library) {
        MdmReleaseStorageAccessLib(ctx, &c.table);
        c.tableLoaded = false;
    }
}

void mdm_fam_list_release(MdmContext* ctx, MdmFamCall& c, bool freeLists, bool freeCells, bool cellWarning)
{
    // Cells are freed before the close, while the handle still holds its buffers. cellWarning true
    // passes 0 to MdmFreeBufCells and false passes 1.
    if (freeCells && c.handle.op.bmm)
        MdmFreeBufCells(ctx, &c.handle, cellWarning ? 0 : 1);
    mdm_fam_call_close(ctx, c);
    if (freeLists) {
        MdmRetCode rc = MdmFreeInCbList(ctx);
        if (rc != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeInCbList failed with error %d", (int)rc);
        rc = MdmFreeOutCbList(ctx);
        if (rc != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeOutCbList failed with error %d", (int)rc);
    }
    // The object-type and post-processing slots are emptied only when they point at this call's
    // record. Slots installed by someone else stay as they are, and no slot is left pointing at a
    // record that goes away with c.
    if (ctx->objectTypeUserData == &c.record) {
        ctx->objectTypeCb = nullptr;
        ctx->objectTypeUserData = nullptr;
    }
    if (ctx->postUserData == &c.record) {
        ctx->postCb = nullptr;
        ctx->postUserData = nullptr;
    }
}

bool mdm_fam_formats_valid(MdmContext* ctx, uint32_t srcFormat, uint32_t dstFormat)
{
    // Both formats must be at or below MDM_DATA_FORMAT_ZLIB. For example, a source of 0 and a
    // target of ZLIB pass, while a value above ZLIB on either side is logged and refused.
    if (srcFormat <= MDM_DATA_FORMAT_ZLIB && dstFormat <= MDM_DATA_FORMAT_ZLIB)
        return true;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)srcFormat,
            (int)dstFormat);
    return false;
}

bool mdm_fam_streams_asked(MdmContext* ctx, uint32_t streams)
{
    // `streams` is the caller's mode already masked to the data and alternate-stream bits, so any
    // nonzero value passes.
    if (streams)
        return true;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d",
            (int)MDM_RC_ERR_PARAM);
    return false;
}

MdmRetCode mdm_fam_register_restore(MdmContext* ctx, bool alt, bool data, uint32_t dstFormat,
                                    MdmAltStreamsCb sideCb, uint32_t userCount,
                                    const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb,
                                    bool freeOnFailure)
{
    MdmRetCode rc;
    // The lambda captures rc by reference and returns it, so the caller gets the failed
    // registration's own code after the message and the optional free of the OUT list.
    auto failed = [&](const char* message) -> MdmRetCode {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s", message);
        if (freeOnFailure)
            MdmFreeOutCbList(ctx);
        return rc;
    };
    if (alt) {
        // A side callback and the MDM_TAG_FAM_ALT_STREAMS consumer would both take the alternate
        // streams, so the pair is refused before anything is registered, and nothing is freed.
        if (sideCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Inconsistant parameters");
            return MDM_RC_ERR_PARAM;
        }
        if ((rc = RegisterOutCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_write_alt_streams)) != 0)
            return failed("Unable to register callback to write FAM alternate stream");
    }
    if (data) {
        // Each source format except RAW that has an operator to dstFormat gets a consumer. The
        // source equal to dstFormat is written by mdm_fam_write_standard_data; every other source
        // goes through MdmOperatorWriteData. A source with no operator is skipped without error.
        for (uint32_t src = 0; src < MDM_DATA_FORMAT_COUNT; src++) {
            MdmFormatPair pair;
            if (src == MDM_DATA_FORMAT_RAW || MdmFormatOperator(src, dstFormat, &pair) != MDM_RC_OK)
                continue;
            rc = RegisterOutCallback(ctx, mdm_format_tag(src),
                                     src == dstFormat ? mdm_fam_write_standard_data : MdmOperatorWriteData);
            if (rc != MDM_RC_OK)
                return failed("Unable to register callback to write FAM standard data stream");
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != 0)
            return failed("Unable to register user defined callbacks");
    }
    // The default consumer is registered only when given, but the stream producer of
    // MDM_TAG_STREAM_IN always is. The short-circuit leaves rc holding the code of whichever
    // registration failed.
    if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != 0) ||
        (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != 0)
        return failed("Unable to register callback to write streams");
    return MDM_RC_OK;
}
