/* The steps the PAX and LTFS medium writers share (mdm_writer.h): their
 * call with its object loop, the object-information and alternate-streams
 * collectors, the event sending and the data writes with their medium
 * change. */
#include <cstring>
#include <new>

#include "mdm_pax.h"
#include "zel/fam/fam.h"
#include "zel/fam/fam_altbuffer.h"
#include "zel/zel_byteorder.h"

// Unit for the handle-kind error in writer_tag_cb; every other log here takes its unit from
// w->ops.
#define UNIT MDM_UNIT_PAX

// An offset of UINT64_MAX stands for the writer's current offset. extra is both input and output:
// its value is sent, and whatever the event handler left in ev.extra is written back.
MdmRetCode mdm_writer_event(MdmWriterCore* w, uint16_t kind, uint64_t value, uint32_t objectId, uint64_t* extra,
                            uint64_t offset)
{
    MdmWriterEvent ev{};
    ev.type = kind;
    ev.value = value;
    ev.offset = offset == UINT64_MAX ? w->offset : offset;
    ev.objectId = objectId;
    ev.extra = extra ? *extra : 0;
    MdmRetCode rc = MdmSendWriterEvent(w->ctx, (MdmInternalHandle*)(void*)w, &ev);
    if (extra)
        *extra = ev.extra;
    return rc;
}

void mdm_writer_medium_failed(MdmWriterCore* w, MdmRetCode code)
{
    // Keeps the first failure only. A code of MDM_RC_OK becomes MDM_RC_UNDEFINED_ERR so a recorded
    // failure never reads as success; other codes go through mdm_map_storage_code.
    if (w->mediumError == MDM_RC_OK)
        w->mediumError = code == MDM_RC_OK ? MDM_RC_UNDEFINED_ERR : mdm_map_storage_code(code);
}

MdmRetCode mdm_writer_medium_write(MdmWriterCore* w, uint32_t objectId, const uint8_t* data, uint32_t size,
                                   uint32_t* written, uint32_t flag)
{
    *written = 0;
    // Writes at w->offset without advancing it; mdm_writer_write_data moves the offset by what was
    // written.
    MdmRetCode rc = w->writeCb(w->writeUserData, objectId, w->offset, data, size, written, flag);
    // A full medium that took nothing is not recorded here, because mdm_writer_write_data may
    // change the medium. A count above the offer, a full answer after bytes were taken, or any
    // other error is recorded as a medium failure.
    if (*written > size || (rc == MDM_RC_ERR_NO_SPACE && *written))
        mdm_writer_medium_failed(w, MDM_RC_UNDEFINED_ERR);
    else if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NO_SPACE)
        mdm_writer_medium_failed(w, rc);
    return rc;
}

MdmRetCode mdm_writer_cancel(MdmWriterCore* w, uint32_t objectId)
{
    // Set before the event so that writer_tag_cb reports every later piece of the stream as taken
    // while nothing more reaches the medium.
    w->error = 1;
    MdmRetCode rc = mdm_writer_event(w, MDM_WEVENT_CANCEL_STREAM, 0, objectId);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)rc);
    return rc;
}

/* The stat of the object (from its alternate streams when the record had
 * none). */
void mdm_writer_stat_from_alt(MdmWriterCore* w)
{
    // Runs only when the record carried no stat, alternate streams were collected and no stat was
    // built from them yet, so repeated calls do nothing.
    if (w->info.statValid || w->alt.empty() || w->statFromAlt)
        return;
    FamStat st{};
    uint32_t r = FamGetStatFromAlternateStreams(w->fam, (uint32_t)w->alt.size(), w->alt.data(), &st);
    if (r != 0) {
        MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Unable to get stat information on current object, retcode=%d",
                (int)r);
        return;
    }
    w->stat = st;
    // Marks the stat as FAM memory, which writer_object_reset releases with FamFreeStatMemory.
    w->statFromAlt = true;
}

MdmRetCode mdm_writer_collect_alt(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    // Null data or a size of 0 append nothing but still count as taken.
    if (size && data) {
        // The collected streams stay within 32-bit sizes because their count is passed as
        // uint32_t. With 0xfffffff0 bytes held, a piece of 0x20 is refused with MDM_RC_ERR_MEM.
        if (w->alt.size() + size > 0xffffffffull)
            return MDM_RC_ERR_MEM;
        w->alt.insert(w->alt.end(), data, data + size);
    }
    *taken = size;
    return MDM_RC_OK;
}

namespace {

void writer_object_reset(MdmWriterCore* w)
{
    // Memory owned by the finished object is released before its fields are cleared. The
    // kind-specific objectReset runs last, after the shared state is reset.
    if (w->info.attributes.attributes)
        MdmMemFree(w->ctx, w->info.attributes.attributes);
    if (w->statFromAlt)
        FamFreeStatMemory(w->fam, &w->stat);
    w->info = MdmObjInfo{};
    w->stat = FamStat{};
    w->statFromAlt = false;
    w->infoDecoded = w->infoFailed = false;
    w->lengthHave = 0;
    w->recordLeft = 0;
    w->alt.clear();
    w->dataStarted = w->objectEnded = w->objectStarted = false;
    w->dataWritten = 0;
    // The new object begins where the previous one ended on the medium.
    w->objectStart = w->offset;
    w->op.writeFailed = 0;
    w->op.operatorSet = 0;
    w->ops->objectReset(w);
}

/* The OUT callback of tags 50, 100 and the data tags of every writer kind. */
MdmRetCode writer_tag_cb(uint32_t tag, void* record, void** data, uint32_t size, uint32_t* taken, uint32_t)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return MDM_RC_ERR_PARAM;
    MdmWriterCore* w = (MdmWriterCore*)(void*)rec->handle;
    // Both writer kinds share this callback, so either kind passes; the log names MDM_HANDLE_PAX
    // as the expected kind in both cases.
    if (w->head.kind != MDM_HANDLE_PAX && w->head.kind != MDM_HANDLE_LTFS) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)", (int)w->head.kind,
                (int)MDM_HANDLE_PAX);
        return MDM_RC_ERR_HANDLE;
    }
    *taken = 0;
    // After a failure, pieces are reported fully taken with success, so demultiplexing goes on to
    // the end of the stream while the data are dropped.
    if (w->error) {
        *taken = size;
        return MDM_RC_OK;
    }
    // Allocation failures in the kind-specific handler become a return code here instead of being
    // thrown through the callback list; tagFailure decides the answer.
    try {
        return w->ops->tag(tag, rec, w, data, size, taken);
    } catch (const std::bad_alloc&) {
        MDM_LOG(rec->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)size);
        return w->ops->tagFailure(w, MDM_RC_ERR_MEM);
    }
}

/* The pipeline's write callback of converted data: at most what the object
 * still lacks of its size, the rest dropped. */
int32_t writer_bmm_write(void* record, void* block, uint64_t size, uint64_t* written, uint32_t, uint32_t,
                         void** freed, uint32_t* freedCount)
{
    *written = 0;
    *freedCount = 0;
    if (size == 0)
        return 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !rec->handle)
        return 1;
    MdmWriterCore* w = (MdmWriterCore*)(void*)rec->handle;
    if (w->head.kind != MDM_HANDLE_PAX && w->head.kind != MDM_HANDLE_LTFS)
        return MDM_RC_ERR_HANDLE;
    // Only a file has room for data; for any other type room is 0 and every block is dropped.
    // Example: for a 1000-byte file with 900 bytes written, a 300-byte block writes 100 bytes and
    // drops 200.
    const uint64_t objectSize = w->stat.type == FAM_OBJ_FILE ? w->stat.size : 0;
    const uint64_t room = objectSize > w->dataWritten ? objectSize - w->dataWritten : 0;
    const uint32_t n = (uint32_t)(size < room ? size : room);
    if (n && !w->error) {
        uint32_t taken = 0;
        MdmRetCode rc = mdm_writer_write_data(w, (const uint8_t*)block, n, &taken, true);
        if (rc != MDM_RC_OK) {
            // writeFailed lets writer_cut_off answer with the mapped write code; only the first
            // error code is kept.
            w->op.writeFailed = 1;
            if (!w->op.writeError)
                w->op.writeError = rc;
            return (int32_t)rc;
        }
    }
    *written = size;
    // The whole block is reported written and handed back through freed, even when part or all of
    // it was dropped.
    freed[0] = block;
    *freedCount = 1;
    return 0;
}

MdmRetCode read_alt_streams(MdmWriterCore* w)
{
    // Each round grows the buffer by altReadStep and lets the callback fill it from the previous
    // end. The buffer is then trimmed to the bytes actually delivered, and a delivery of 0 ends
    // the read.
    w->alt.clear();
    for (;;) {
        const size_t at = w->alt.size();
        w->alt.resize(at + w->altReadStep);
        uint32_t n = 0;
        MdmRetCode rc = w->altCb(w->record, mdm_writer_object_id(w), w->alt.data() + at, 32768, &n);
        // A count above 32768 counts as a failure, and the buffer is trimmed back to the streams
        // gathered before this round.
        if (rc != MDM_RC_OK || n > 32768) {
            w->alt.resize(at);
            MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Unable read alternate streams, retcode = %d",
                    (int)(rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR));
            return rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR;
        }
        w->alt.resize(at + n);
        if (n == 0)
            return MDM_RC_OK;
    }
}

} // namespace

void mdm_writer_object_info_end(MdmWriterCore* w)
{
    /* The end of the tag with the record still incomplete: a damaged
     * record, the object fails as one that does not decode (its data are
     * dropped, the caller is told). */
    if (w->infoDecoded || w->infoFailed || (w->lengthHave == 4 && w->recordLeft == 0))
        return;
    // While the length word is incomplete, the logged offset is the number of length bytes
    // gathered; after that, it is the number of record bytes gathered.
    MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR,
            "Object information record damaged (field ID=%d, size=%d, offset=%u)", 0, 0,
            (unsigned)(w->lengthHave < 4 ? w->lengthHave : w->record50.size()));
    // The record is marked complete and failed, so a second end of tag for the same object returns
    // at once.
    w->lengthHave = 4;
    w->recordLeft = 0;
    w->infoFailed = true;
    mdm_notify(w->ctx, MDM_EVENT_OBJECT_FAILED, MDM_OBJECT_FAILED_RECORD, mdm_writer_object_id(w), 0, 0, 0);
    // Notifications are switched off for the rest of this object; mdm_writer_run installs the
    // caller's callback again after each object.
    MdmSetNotifyCb(w->ctx, nullptr, nullptr);
}

MdmRetCode mdm_writer_object_info(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    const char* const unit = w->ops->unit;
    uint32_t used = 0;
    // The record opens with a 4-byte big-endian length that counts itself. It may arrive split
    // across calls, so its bytes are gathered in lengthWord. Example: 00 00 01 00 gives 256,
    // leaving 252 bytes to gather.
    if (w->lengthHave < 4) {
        const uint32_t k = size < 4 - w->lengthHave ? size : 4 - w->lengthHave;
        memcpy(w->lengthWord + w->lengthHave, data, k);
        w->lengthHave += k;
        used = k;
        *taken = used;
        // Only part of the length word has arrived, so its bytes are taken and the rest waits for
        // the next piece.
        if (w->lengthHave < 4)
            return MDM_RC_OK;
        const uint32_t length = zel_get_be32(w->lengthWord);
        if (length < MDM_OBJINFO_MIN_LENGTH || length > MDM_OBJINFO_MAX_LENGTH) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u",
                    (unsigned)length);
            return MDM_RC_UNDEFINED_ERR;
        }
        w->record50.assign(w->lengthWord, w->lengthWord + 4);
        // The length word stays at the front of record50, and the decoder is given record50 from
        // its first byte, length included.
        w->record50.reserve((size_t)length + 128);
        w->recordLeft = length - 4;
    }
    const uint32_t piece = size - used;
    // A piece that reaches past the declared end of the record is treated as damage; this also
    // refuses any piece after a completed record.
    if (piece > w->recordLeft) {
        MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Object information record damaged (field ID=%d, size=%d, offset=%u)",
                0, (int)piece, (unsigned)w->record50.size());
        return MDM_RC_UNDEFINED_ERR;
    }
    w->record50.insert(w->record50.end(), data + used, data + size);
    w->recordLeft -= piece;
    *taken = size;
    // Decoding waits until exactly the declared length has been gathered.
    if (w->recordLeft > 0)
        return MDM_RC_OK;
    w->info = MdmObjInfo{};
    w->info.stat = &w->stat;
    uint32_t status = 0;
    MdmRetCode rc = MdmDecodeFamObjInfoStream(w->ctx, w->fam, w->record50.data(), &w->info, &status);
    // A record that does not decode fails the object, not the call. The caller is notified,
    // notifications stop for this object, and the stream goes on. A stat failure with status 1
    // also sends an intermediate-commit event.
    if (rc != MDM_RC_OK) {
        w->infoFailed = true;
        mdm_notify(w->ctx, MDM_EVENT_OBJECT_FAILED,
                   rc == MDM_OI_RC_STAT_FAILED ? MDM_OBJECT_FAILED_STAT : MDM_OBJECT_FAILED_RECORD, w->info.objectId,
                   status, 0, 0);
        if (rc == MDM_OI_RC_STAT_FAILED && status == 1)
            mdm_writer_event(w, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, w->info.objectId);
        MdmSetNotifyCb(w->ctx, nullptr, nullptr);
        return MDM_RC_OK;
    }
    if (w->info.writerType != 0) {
        MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_WARNING, "invalid write Type force to default");
        w->info.writerType = 0;
    }
    // Regular sessions require an archive path, ignore move-to-offset and then run the
    // kind-specific pathStep; duplication sessions skip all three.
    if (w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR) {
        if (w->info.moveToOffset) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_WARNING, "Invalid move-to-offset request");
            w->info.moveToOffset = 0;
        }
        if (!w->info.archivePath) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Invalid structure: missing object's path");
            return MDM_RC_UNDEFINED_ERR;
        }
        if ((rc = w->ops->pathStep(w)) != MDM_RC_OK)
            return rc;
    }
    // Set only once the record is decoded and accepted; mdm_writer_run tests it to decide on
    // objectWithoutData.
    w->infoDecoded = true;
    // A failure to read the alternate streams is logged but does not fail the object.
    if (w->altCb && read_alt_streams(w) != MDM_RC_OK)
        MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
    return MDM_RC_OK;
}

MdmRetCode mdm_writer_write_data(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken,
                                 bool pipeline)
{
    const char* const unit = w->ops->unit;
    *taken = 0;
    bool fresh = false; /* a new medium that has taken nothing yet */
    // Loops until every byte is written, moving to a new medium when the medium answers full.
    // Example: with 10000 bytes and a medium that takes 6000 and then answers full, dataMediumFull
    // changes the medium and the next round writes the remaining 4000.
    while (*taken < size) {
        const uint32_t left = size - *taken;
        uint32_t n = 0;
        MdmRetCode rc = mdm_writer_medium_write(w, mdm_writer_object_id(w), data + *taken, left, &n, w->dataFlag);
        if (n > left) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered", (int)n,
                    (int)left);
            w->op.writeError = MDM_RC_UNDEFINED_ERR;
            return MDM_RC_UNDEFINED_ERR;
        }
        // A full answer must come with a count of 0; any other count fails the call.
        if (rc == MDM_RC_ERR_NO_SPACE) {
            if (n) {
                MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR,
                        "nWritten (%d) need to be 0 in case of retcode MDM_RC_ERR_NO_SPACE", (int)n);
                return MDM_RC_UNDEFINED_ERR;
            }
            if (fresh) { /* the new medium is full before its first data byte */
                MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to write data, error= %d", (int)rc);
                mdm_writer_medium_failed(w, rc);
                if (!w->op.writeError)
                    w->op.writeError = rc;
                mdm_writer_cancel(w);
                return MDM_RC_UNDEFINED_ERR;
            }
            // From here until a byte is accepted, a second full answer fails and cancels the write
            // instead of changing the medium again.
            fresh = true;
            bool stop = false;
            if ((rc = w->ops->dataMediumFull(w, pipeline, &stop)) != MDM_RC_OK)
                return rc;
            // stop lets the kind-specific handler end the write early with success, with *taken
            // holding the bytes written so far.
            if (stop)
                return MDM_RC_OK;
            continue;
        }
        if (rc != MDM_RC_OK) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to write data, error= %d", (int)rc);
            if (!w->op.writeError)
                w->op.writeError = rc;
            mdm_writer_cancel(w);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Success with nothing written would loop forever, so it is recorded as a medium failure.
        if (n == 0) {
            MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            mdm_writer_medium_failed(w, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        // An accepted byte clears fresh, so a later full medium may be changed again.
        fresh = false;
        *taken += n;
        // offset is the position on the medium, total is the writer's running count, and
        // dataWritten is the object's count that bounds writer_bmm_write.
        w->offset += n;
        w->total += n;
        w->dataWritten += n;
        if (w->ops->written && (rc = w->ops->written(w)) != MDM_RC_OK)
            return rc;
    }
    return MDM_RC_OK;
}

// Offers no bytes at the current offset, with flag 1 in place of dataFlag. Because it goes through
// mdm_writer_medium_write, a refusal is recorded in mediumError.
MdmRetCode mdm_writer_positioning_write(MdmWriterCore* w, const uint8_t* zero, uint32_t objectId)
{
    uint32_t n = 0;
    return mdm_writer_medium_write(w, objectId, zero, 0, &n, 1);
}

/* What the call answers for an archive that a failure cut off: the
 * medium's refusal; else the failed data write's code; else, when the
 * writer entered its error state for another reason (an object it could
 * not enter, a tag it refused), 0x7fffffff, since everything after that
 * point was dropped. 0 for a whole archive. */
static MdmRetCode writer_cut_off(MdmWriterCore* w)
{
    const char* const unit = w->ops->unit;
    // A recorded medium failure is answered before anything else.
    if (w->mediumError != MDM_RC_OK) {
        MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "The medium refused a write, the archive is cut off, error=%d",
                (int)w->mediumError);
        return w->mediumError;
    }
    if (!w->error)
        return MDM_RC_OK;
    // writeFailed is set in writer_bmm_write; without it the answer is MDM_RC_UNDEFINED_ERR,
    // whatever op.writeError holds.
    const MdmRetCode rc = w->op.writeFailed ? mdm_map_storage_code(w->op.writeError) : MDM_RC_UNDEFINED_ERR;
    MDM_LOG(w->ctx, unit, ZEL_LOG_SEV_ERROR, "The writer stopped on a failure, the archive is cut off, error=%d",
            (int)rc);
    return rc;
}

MdmRetCode mdm_writer_run(MdmWriterCore* w, MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode,
                          MdmAltStreamsCb altCb, void* userData, uint32_t userCount,
                          const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb, MdmNotifyCb notifyCb,
                          void* notifyUserData, MdmMediaWriteCb writeCb, void* writeUserData,
                          MdmWriterEventCb eventCb, void* eventUserData, uint32_t blockSize, const void* arg)
{
    const char* const unit = w->ops->unit;
    if (!(mode & MDM_LIST_DATA)) {
        MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d",
                (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    // Only regular and MDS-duplication sessions are accepted, and a nonzero user count needs its
    // array.
    if (!writeCb || !inCb || (userCount && !userCallbacks) ||
        (sessionType != MDM_GLOBAL_SESSION_TYPE_REGULAR && sessionType != MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION)) {
        MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc;
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    try {
        w->head = MdmWriterHead{w->ops->kind, eventCb, eventUserData};
        w->op = MdmOperatorState{};
        w->ctx = ctx;
        w->sessionType = sessionType;
        if ((rc = MdmGetInternalFamCtx(ctx, &w->fam)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
            return mdm_map_storage_code(rc);
        }
        // A caller's pipeline is reset before use; without one, the context's internal pipeline is
        // used.
        if (bmm) {
            int32_t r = mdm_bmm_ops->resetBuffer(bmm, 0);
            if (r != 0) {
                MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                return MDM_RC_UNDEFINED_ERR;
            }
        } else if ((rc = MdmGetInternalBmmCtx(ctx, &bmm)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
        w->op.bmm = bmm;
        w->op.targetFormat = 0;
        // The record lives in this stack frame, and both w->record and the pipeline's write
        // callback point at it, so they are valid only while this call runs.
        MdmCallbackRecord record{ctx, (MdmInternalHandle*)(void*)w, userData};
        w->record = &record;
        int32_t b = BmmSetWriteCb(bmm, writer_bmm_write, &record);
        if (b != 0) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Both lists are emptied before registration, so no callback from an earlier call remains.
        MdmResetInCbList(ctx);
        MdmResetOutCbList(ctx);
        const MdmTagCb tagCb = writer_tag_cb;
        if ((rc = RegisterOutCallback(ctx, MDM_TAG_OBJECT_INFO, tagCb)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to register callback for the tag \"%d\", retcode=%d",
                    (int)MDM_TAG_OBJECT_INFO, (int)rc);
            return rc;
        }
        auto registrationFailed = [&](const char* message) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "%s", message);
            MdmFreeOutCbList(ctx);
            return rc;
        };
        // Alternate streams come either from the stream's tag or from altCb; asking for both is
        // refused.
        if (mode & MDM_LIST_ALT_STREAMS) {
            if (altCb) {
                rc = MDM_RC_ERR_PARAM;
                return registrationFailed("Inconsistant parameters");
            }
            if ((rc = RegisterOutCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, tagCb)) != MDM_RC_OK)
                return registrationFailed("Unable to register callback to write FAM alternate stream");
        }
        // Every data encoding goes to the same callback, which dispatches through w->ops->tag.
        for (uint32_t tag : {MDM_TAG_FAM_STANDARD_DATA, MDM_TAG_MINILZO_DATA, MDM_TAG_ZLIB_DATA, MDM_TAG_SIDF_DATA,
                             MDM_TAG_QUOR_DATA, MDM_TAG_RAW_DATA})
            if ((rc = RegisterOutCallback(ctx, tag, tagCb)) != MDM_RC_OK)
                return registrationFailed("Unable to register callback to write FAM standard data stream");
        for (uint32_t i = 0; i < userCount; i++)
            if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK)
                return registrationFailed("Unable to register user defined callbacks");
        if (outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK)
            return registrationFailed("Unable to register callback to write streams");
        if ((rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != MDM_RC_OK)
            return registrationFailed("Unable to register callback to write streams");
        w->altCb = altCb;
        w->writeCb = writeCb;
        w->writeUserData = writeUserData;
        // Frees both lists and lets the writer kind release its own resources. Every return from
        // here on calls it, and the allocation-failure handler repeats its steps.
        auto freeLists = [&]() {
            MdmRetCode f = MdmFreeInCbList(ctx);
            if (f != MDM_RC_OK)
                MDM_LOG(ctx, unit, ZEL_LOG_SEV_WARNING, "MdmFreeInCbList failed with error %d", (int)f);
            f = MdmFreeOutCbList(ctx);
            if (f != MDM_RC_OK)
                MDM_LOG(ctx, unit, ZEL_LOG_SEV_WARNING, "MdmFreeOutCbList failed with error %d", (int)f);
            if (w->ops->release)
                w->ops->release(w);
        };
        if ((rc = MdmStartDemultiplexSession(ctx, &record)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "MdmStartDemultiplexSession failed with error %d", (int)rc);
            freeLists();
            return rc;
        }
        w->blockSize = blockSize;
        // Regular sessions write data with flag 1 and duplication sessions with flag 0.
        w->dataFlag = sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR ? 1 : 0;
        if ((rc = w->ops->begin(w, arg)) != MDM_RC_OK) {
            freeLists();
            return rc;
        }
        for (;;) {
            // Each round handles one object: the per-object state and the pipeline are reset
            // first, then Demultiplex reads that object.
            writer_object_reset(w);
            int32_t r = mdm_bmm_ops->resetBuffer(bmm, 0);
            if (r != 0) {
                MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                writer_object_reset(w);
                freeLists();
                return MDM_RC_UNDEFINED_ERR;
            }
            uint32_t id = 0, status = 0;
            rc = Demultiplex(ctx, &record, &id, &status, nullptr);
            // The notification callback is installed again because a failed object switches
            // notifications off.
            if (notifyCb) {
                MdmRetCode n = MdmSetNotifyCb(ctx, notifyCb, notifyUserData);
                if (n != MDM_RC_OK) {
                    MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d",
                            (int)n);
                    writer_object_reset(w);
                    freeLists();
                    return rc;
                }
            }
            // In a regular session without error, an object whose record was accepted but that was
            // never ended by its data is finished through objectWithoutData.
            if (rc == MDM_RC_OBJECT_READ && w->infoDecoded && !w->error && !w->objectEnded &&
                w->sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR)
                w->ops->objectWithoutData(w);
            if (rc == MDM_RC_OK || rc == MDM_RC_OBJECT_READ)
                continue;
            if (rc == MDM_RC_END_OF_STREAM)
                break;
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
            // On failure the pipeline is reset with 1. A failing reset turns the answer into
            // MDM_RC_UNDEFINED_ERR unless a cut-off code outranks it.
            if (bmm && mdm_bmm_ops->resetBuffer(bmm, 1) != 0)
                rc = MDM_RC_UNDEFINED_ERR;
            const MdmRetCode cut = writer_cut_off(w);
            const MdmRetCode result = cut != MDM_RC_OK ? cut : rc;
            writer_object_reset(w);
            freeLists();
            return result;
        }
        writer_object_reset(w);
        if ((rc = MdmEndDemultiplexSession(ctx, &record)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "MdmEndDemultiplexSession failed with error %d", (int)rc);
            freeLists();
            return rc;
        }
        // Regular sessions close the archive through finishRegular unless the writer stopped on an
        // error; duplication sessions send an end-of-stream event instead.
        if (sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR) {
            if (!w->error && (rc = w->ops->finishRegular(w)) != MDM_RC_OK) {
                MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to write End Of Archive, error=%d", (int)rc);
                freeLists();
                return rc;
            }
        } else if ((rc = mdm_writer_event(w, MDM_WEVENT_END_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
            MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
            freeLists();
            return rc;
        }
        freeLists();
        /* The stream was read to its end, but what the medium holds stops
         * where the writer met its failure. */
        return writer_cut_off(w);
    } catch (const std::bad_alloc&) {
        // An allocation failure outside a tag callback ends the call after the same cleanup steps
        // as freeLists.
        MDM_LOG(ctx, unit, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", 0);
        MdmFreeInCbList(ctx);
        MdmFreeOutCbList(ctx);
        if (w->ops->release)
            w->ops->release(w);
        return MDM_RC_ERR_MEM;
    }
}

MdmRetCode mdm_writer_info_tag(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    // An empty piece marks the end of the tag, and a record that is still incomplete then fails
    // its object.
    if (size == 0) {
        mdm_writer_object_info_end(w);
        return MDM_RC_OK;
    }
    MdmRetCode rc = mdm_writer_object_info(w, data, size, taken);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Unable to write object information, error=%d", (int)rc);
    return rc;
}

MdmRetCode mdm_writer_alt_tag(MdmWriterCore* w, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    // Pieces are appended to w->alt, which mdm_writer_stat_from_alt reads to build the stat.
    MdmRetCode rc = mdm_writer_collect_alt(w, data, size, taken);
    if (rc != MDM_RC_OK)
        MDM_LOG(w->ctx, w->ops->unit, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams, error=%d", (int)rc);
    return rc;
}
