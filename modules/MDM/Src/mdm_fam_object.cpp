/*
 * The four single-object functions: one object archived into a native
 * stream, or restored from one, through the built-in storage.
 */
#include "mdm_fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"

#define UNIT MDM_UNIT_FAM

namespace {

// Passed to mdm_fam_call_open as initMessage; its single %x receives the storage's code.
const char kInitFailed[] = "Unable to initialize storage, retcode = 0x%x";

/* Releases what a call still holds: the alternate-streams buffer, the
 * object, the collector and the storage. */
void close_all(MdmContext* ctx, MdmFamCall& c)
{
    // The buffer and the object are given back through the handle's table only when it is set,
    // which mdm_fam_call_open does as its last step; after an earlier failure only
    // mdm_fam_call_close runs. mdm_fam_release_alt_streams does nothing unless the buffer is still
    // fetched.
    MdmInternalHandle& h = c.handle;
    if (h.storage) {
        mdm_fam_release_alt_streams(&h);
        if (h.object)
            h.storage->releaseHandleCb(h.storageHandle, &h.object);
    }
    mdm_fam_call_close(ctx, c);
}

// Common failure exit: releases everything the call holds, then frees the pipeline cells (passing
// 1) when a pipeline was placed on the handle, and hands back rc unchanged.
MdmRetCode fail(MdmContext* ctx, MdmFamCall& c, MdmRetCode rc)
{
    close_all(ctx, c);
    if (c.handle.op.bmm)
        MdmFreeBufCells(ctx, &c.handle, 1);
    return rc;
}

} // namespace

MdmRetCode MultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId, uint32_t mode,
                               uint32_t mask, MdmAltStreamsCb sideCb, void* userData,
                               uint32_t userCount, const MdmUserCallback* userCallbacks,
                               MdmTagCb outCb)
{
    // The plain archive passes no pipeline and formats 0 and 0, so a pipeline is taken only if
    // MdmFormatOperator names an action for that pair.
    return MultiplexFAMStreamsOp(ctx, nullptr, path, objectId, mode, mask, 0, 0, sideCb, userData,
                                 userCount, userCallbacks, outCb);
}

MdmRetCode MultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                 uint32_t objectId, uint32_t mode, uint32_t mask,
                                 uint32_t srcFormat, uint32_t dstFormat, MdmAltStreamsCb sideCb,
                                 void* userData, uint32_t userCount,
                                 const MdmUserCallback* userCallbacks, MdmTagCb outCb)
{
    // With no context there is nothing to log through, so MDM_NO_CONTEXT reports the failure under
    // the unit name.
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!mdm_fam_formats_valid(ctx, srcFormat, dstFormat))
        return MDM_RC_ERR_NOT_SUPP;
    if (!mdm_fam_streams_asked(ctx, mode & (MDM_MODE_ALT_STREAMS | MDM_MODE_DATA)))
        return MDM_RC_ERR_PARAM;
    MdmFamCall c;
    // `mode` goes in as the built-in storage's flags, so its bits reach the storage too. No
    // notification callback is installed for a single object.
    MdmRetCode rc = mdm_fam_call_open(ctx, c, nullptr, mode, 0, nullptr, nullptr, kInitFailed);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    MdmInternalHandle& h = c.handle;
    // This is set after the open, because mdm_fam_call_open rebuilds the record with null user
    // data.
    c.record.userData = userData;

    MdmFormatPair pair{};
    rc = MdmFormatOperator(srcFormat, dstFormat, &pair);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to perform the requested operation (src format=%d, dst format=%d), error=%d",
                (int)srcFormat, (int)dstFormat, (int)rc);
        return fail(ctx, c, MDM_RC_ERR_NOT_SUPP);
    }
    // A conversion is needed exactly when the pair names an action. Only then is a pipeline taken,
    // and the data producer becomes MdmOperatorReadData, which reads through
    // mdm_fam_bmm_read_data.
    const bool conversion = pair.action != BMM_ACTION_NONE;
    if (conversion) {
        BmmContext* b = nullptr;
        if ((rc = mdm_take_pipeline(ctx, UNIT, bmm, true, &b)) != MDM_RC_OK)
            return fail(ctx, c, rc);
        int32_t r = mdm_bmm_ops->setAction(b, (int32_t)pair.action, (int32_t)pair.codec);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize the requested operator (action=%d, codec=%d), error=%d",
                    (int)pair.action, (int)pair.codec, (int)r);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
        // Kept on the handle, where the pipeline read callback, the cell writer and fail look for
        // it.
        h.op.bmm = b;
    }
    h.path = path;
    h.objectId = objectId;
    h.attrMask = mask;
    h.op.targetFormat = dstFormat;
    // zonePending makes the first data read call setDataZoneCb before it reads; the flag is then
    // cleared.
    h.zonePending = 1;

    /* The object is opened at once and its open's description serves as
     * the stat: one look at it where a stat by path and the open's own
     * took two. An object that does not open is looked at by path, as
     * before, and its open is tried again (and reported) where it is
     * read. */
    FamStat st{};
    // r starts nonzero, so the stat by path below runs when there is no path or when the open
    // fails.
    uint32_t r = 1;
    if (path && mdm_open_for_read(ctx, &h, false) == MDM_RC_OK)
        r = FamBarGetOpenStat(h.fam, (FamBarHandle*)h.object, &st);
    // If the open succeeded but its description could not be read, the object is released and st
    // is cleared, so the stat by path starts from an empty description.
    if (r != 0 && h.object) {
        c.table.releaseHandleCb(c.storage, &h.object);
        st = FamStat{};
    }
    // opened follows whether an object is held. When this open did not keep one, the producers
    // open the object later through mdm_open_for_read.
    h.opened = h.object ? 1 : 0;
    if (r != 0) {
        // A mask without FAM_BAR_FOLLOW gives FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, so a link is
        // described as itself; with FAM_BAR_FOLLOW only FAM_STAT_QUICK is passed.
        const uint32_t statFlags = FAM_STAT_QUICK | ((mask & FAM_BAR_FOLLOW) ? 0u : FAM_STAT_NOFOLLOW);
        r = c.table.statObjectCb(c.storage, path, objectId, statFlags, &st);
    }
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Stat failed on \"%s\", retcode=%d", path ? path : "",
                (int)r);
        c.table.freeStatCb(c.storage, &st);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    // The read side holds the data to this size. For example, a file seen here at 1000 bytes that
    // grows to 1200 is delivered as 1000 bytes, and one that shrinks to 800 is padded with 200
    // zero bytes.
    h.expectedSize = st.size;
    h.objectType = st.type;
    c.table.freeStatCb(c.storage, &st);

    if (conversion) {
        // The pipeline reads the object through mdm_fam_bmm_read_data and hands its output to the
        // buffer cells. Both get &c.record, which lives until this function returns.
        int32_t b = BmmSetReadCb(h.op.bmm, mdm_fam_bmm_read_data, &c.record);
        if (b != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetReadCb failed with ret=%d", (int)b);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
        b = BmmSetWriteCb(h.op.bmm, MdmBufCellWriteCb, &c.record);
        if (b != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
            return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
        }
    }
    // The alternate streams go either into the stream under MDM_TAG_FAM_ALT_STREAMS or to the side
    // callback, so asking for both is refused.
    if (mode & MDM_MODE_ALT_STREAMS) {
        if (sideCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Inconsistant parameters");
            return fail(ctx, c, MDM_RC_ERR_PARAM);
        }
        if ((rc = RegisterInCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, mdm_fam_read_alt_streams)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM alternate stream");
            return fail(ctx, c, rc);
        }
    }
    if (mode & MDM_MODE_DATA) {
        // The data is registered under the target format's tag, because the stream carries the
        // data after any conversion.
        rc = RegisterInCallback(ctx, mdm_format_tag(dstFormat),
                                conversion ? MdmOperatorReadData : mdm_fam_read_standard_data);
        if (rc != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to register callback to read FAM standard data stream");
            return fail(ctx, c, rc);
        }
    }
    for (uint32_t i = 0; i < userCount; i++) {
        if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read user defined stream");
            return fail(ctx, c, rc);
        }
    }
    // Here the default consumer is registered whether or not outCb is given, unlike the restore's
    // registration.
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return fail(ctx, c, rc);
    }
    // The side callback gets the alternate streams before the object is multiplexed. A failure is
    // only logged, and the data is still sent.
    if (sideCb) {
        h.altStreamsCb = sideCb;
        if (mdm_fam_send_alt_streams(&c.record) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams");
    }
    // Multiplex drives the registered producers, which all reach the object through c.record's
    // handle.
    rc = Multiplex(ctx, objectId, &c.record, nullptr);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
        // After a failed transmission the pipeline buffer is reset; an error in the reset replaces
        // the transmission's code with MDM_RC_UNDEFINED_ERR.
        if (conversion) {
            int32_t b = mdm_bmm_ops->resetBuffer(h.op.bmm, 1);
            if (b != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)b);
                rc = MDM_RC_UNDEFINED_ERR;
            }
        }
        return fail(ctx, c, rc);
    }
    // The buffer and the object are given back here, each with its code checked, so a failure to
    // give them back fails the call; close_all reports no such code.
    r = mdm_fam_release_alt_streams(&h);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to release memory, retcode=%d", (int)r);
        return fail(ctx, c, mdm_map_storage_code(r));
    }
    if (h.object) {
        r = c.table.releaseHandleCb(c.storage, &h.object);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            return fail(ctx, c, mdm_map_storage_code(r));
        }
    }
    close_all(ctx, c);
    // On success the cells are freed with 0, where fail passes 1.
    if (h.op.bmm)
        MdmFreeBufCells(ctx, &h, 0);
    return MDM_RC_OK;
}

MdmRetCode DemultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId,
                                 uint32_t create, uint32_t mode, MdmAltStreamsCb sideCb,
                                 void* userData, uint32_t userCount,
                                 const MdmUserCallback* userCallbacks, MdmTagCb inCb,
                                 MdmTagCb outCb)
{
    // The plain restore passes no pipeline, target format 0 and no extra mask.
    return DemultiplexFAMStreamsOp(ctx, nullptr, path, objectId, 0, create, mode, sideCb, userData,
                                   userCount, userCallbacks, inCb, outCb, 0);
}

/* The write mask of the restore open. */
#define MDM_RESTORE_WRITE_MASK 0xDEu

MdmRetCode DemultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                   uint32_t /*objectId*/, uint32_t dstFormat, uint32_t create,
                                   uint32_t mode, MdmAltStreamsCb sideCb, void* userData,
                                   uint32_t userCount, const MdmUserCallback* userCallbacks,
                                   MdmTagCb inCb, MdmTagCb outCb, uint32_t extraMask)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Only the target format is checked, given as both source and target.
    if (!mdm_fam_formats_valid(ctx, dstFormat, dstFormat))
        return MDM_RC_ERR_NOT_SUPP;
    MdmFamCall c;
    // A target format other than 0 marks the storage's target as non-plain.
    MdmRetCode rc = mdm_fam_call_open(ctx, c, nullptr, mode, dstFormat != 0 ? 1 : 0, nullptr, nullptr, kInitFailed);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    MdmInternalHandle& h = c.handle;
    c.record.userData = userData;
    // An object that already exists is not an error: it is logged at debug level and then opened
    // below like a new one.
    if (create) {
        FamStat st{};
        st.type = FAM_OBJ_FILE;
        FamRetCode r = FamCreateObjectMB(h.fam, path, &st, 0);
        if (r == ZEL_FAM_RC_ERR_EXIST) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Object \"%s\" already exist", path ? path : "");
        } else if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to create the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            return fail(ctx, c, mdm_map_storage_code(r));
        }
    }
    if (!mdm_fam_streams_asked(ctx, mode & (MDM_MODE_ALT_STREAMS | MDM_MODE_DATA)))
        return fail(ctx, c, MDM_RC_ERR_PARAM);
    // The open's mask is MDM_RESTORE_WRITE_MASK plus the caller's extraMask.
    uint32_t writeMask = MDM_RESTORE_WRITE_MASK | extraMask;
    if (!(mode & MDM_MODE_DATA))
        writeMask |= FAM_BAR_KEEP_EXISTING; /* streams only: an existing file keeps its data */
    FamBarHandle* object = nullptr;
    // The object is opened for writing before any consumer is registered, and the handle is marked
    // opened with it.
    FamRetCode fr = FamBarOpenMB(h.fam, path, 2, writeMask, &object);
    if (fr != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d",
                path ? path : "", (int)fr);
        return fail(ctx, c, mdm_map_storage_code(fr));
    }
    h.object = object;
    h.opened = 1;
    BmmContext* b = nullptr;
    // The restore takes a pipeline whether or not the formats differ, and sets its write callback
    // to mdm_fam_bmm_write_data.
    if ((rc = mdm_take_pipeline(ctx, UNIT, bmm, true, &b)) != MDM_RC_OK)
        return fail(ctx, c, rc);
    h.op.bmm = b;
    h.op.targetFormat = dstFormat;
    int32_t br = BmmSetWriteCb(b, mdm_fam_bmm_write_data, &c.record);
    if (br != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)br);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    // freeOnFailure is false: after a failed registration, fail releases the call but leaves the
    // OUT list as it is.
    rc = mdm_fam_register_restore(ctx, mode & MDM_MODE_ALT_STREAMS, mode & MDM_MODE_DATA, dstFormat, sideCb,
                                  userCount, userCallbacks, inCb, outCb, false);
    if (rc != MDM_RC_OK)
        return fail(ctx, c, rc);
    if (sideCb) {
        h.altStreamsCb = sideCb;
        // Object id 0 and drainOnly false: the side callback's alternate streams are applied
        // before demultiplexing. A failure is only logged here, and the handle's flags decide the
        // result later.
        if (mdm_fam_receive_alt_streams(&c.record, 0, false) != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
    }
    uint32_t readId = 0, readStatus = 0;
    // readId and readStatus are filled by Demultiplex but not used further.
    rc = Demultiplex(ctx, &c.record, &readId, &readStatus, nullptr);
    /* Inside an envelope's session one object read is the success. */
    if (rc == MDM_RC_OBJECT_READ)
        rc = MDM_RC_OK;
    /* With a caller notification callback a refused write does not reach
     * the result: the handle's flags tell. */
    if (rc == MDM_RC_OK && !h.op.writeFailed && !h.altStreamsFailed) {
        // The cells are freed before the object is closed, and a close failure still releases the
        // rest of the call.
        MdmFreeBufCells(ctx, &h, 0);
        uint32_t r = c.table.releaseHandleCb(c.storage, &h.object);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file \"%s\", retcode=%d",
                    path ? path : "", (int)r);
            // close_all is called here rather than fail, because the cells are already freed.
            close_all(ctx, c);
            return mdm_map_storage_code(r);
        }
        close_all(ctx, c);
        return MDM_RC_OK;
    }
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
    // On failure the object is released with its code ignored, and the pipeline buffer is reset;
    // an error in the reset takes precedence over every other result.
    if (h.object)
        c.table.releaseHandleCb(c.storage, &h.object);
    int32_t r = mdm_bmm_ops->resetBuffer(b, 1);
    if (r != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
        return fail(ctx, c, MDM_RC_UNDEFINED_ERR);
    }
    // After a good reset the result is, in order: a write failure (MDM_RC_ERR_WRITE, with its
    // error logged), then an alternate-streams failure (MDM_RC_ERR_NOT_READY), then Demultiplex's
    // own code.
    if (h.op.writeFailed) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Error while writing data, error=%d", (int)h.op.writeError);
        return fail(ctx, c, MDM_RC_ERR_WRITE);
    }
    if (h.altStreamsFailed)
        return fail(ctx, c, MDM_RC_ERR_NOT_READY);
    return fail(ctx, c, rc);
}
