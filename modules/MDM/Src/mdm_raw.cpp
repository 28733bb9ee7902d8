/* Raw object lists: a duplication stream's data onto a raw medium (each
 * object placed by the caller, padded to the block size), and objects read
 * from a raw medium into a native stream session. */
#include <cstring>
#include <new>
#include <vector>

#include "mdm_internal.h"
#include "zel/zel_byteorder.h"

// Every MDM_LOG and MDM_NO_CONTEXT call in this file names UNIT as the unit that reports the
// message.
#define UNIT MDM_UNIT_RAW

namespace {

/* The raw writer's zero block, one for the library (cleared at every call
 * of the writer). */
uint8_t g_rawZero[512];

/* The raw handle (kind 2) with the state of one call. */
struct RawState {
    // Must stay the first member. The state's address is passed around as an MdmInternalHandle,
    // and check_handle reads the kind through that pointer before casting it back with raw_of.
    MdmRawHandle pub; /* first: the library's kind-2 handle */
    MdmContext* ctx = nullptr;
    FamContext* fam = nullptr;
    MdmMediaWriteCb writeCb = nullptr;
    MdmMediaReadCb readCb = nullptr;
    void* mediaUserData = nullptr;
    uint32_t blockSize = 0;
    // The writer resets this to the output offset when each object starts. The reader uses it as
    // the medium offset of its next read, counted from 0 for each object.
    uint64_t objectOffset = 0; /* writer: offset at the object's start; reader: its bytes delivered */
    // Writer only: the object's data bytes accepted by the medium. It goes back to 0 for each
    // object.
    uint64_t objectData = 0;
    // Writer only: all bytes the medium took, padding included. pad_to_block_size works its
    // remainder against the block size from this count.
    uint64_t total = 0;
    bool objectStarted = false;
    bool endSent = false;
    /* the writer: the first answer of the medium that cut its data off
     * (mapped), 0 while every write went through */
    MdmRetCode mediumError = MDM_RC_OK;
    // Reader: whether the buffer is committed at each end of file. BmmSetCodecInfo may rewrite it
    // through its pointer. It decides whether a SIDF or QUOR object may start without a buffer
    // reset.
    uint32_t eofOnEof = 1;
    // Reader: the format of the last SIDF or QUOR object handed to the codec. UINT32_MAX means
    // none since the last raw object.
    uint32_t previousDecode = UINT32_MAX;
    // Handed to Demultiplex and Multiplex by pointer. The writer overwrites it with the status
    // word that decoding the object information yields.
    uint32_t statusWord = 0;
    /* the writer's object information */
    std::vector<uint8_t> record;
    // The record's 4-byte big-endian length prefix. It may arrive split over several tag calls, so
    // it is gathered here until lengthHave reaches 4.
    uint8_t lengthWord[4] = {0, 0, 0, 0};
    uint32_t lengthHave = 0;
    // Record bytes still owed after the prefix. A chunk longer than this is refused.
    uint32_t recordLeft = 0;
    // Set only after a successful decode. While it is false, raw data for the object is consumed
    // without reaching the medium.
    bool infoDecoded = false;
    MdmObjInfo info{};
    FamStat stat{};
};

// The cast is valid only because pub is the first member of RawState and the handle was built from
// a RawState.
RawState* raw_of(MdmCallbackRecord* rec)
{
    return (RawState*)(void*)rec->handle;
}

// Every writer event carries the current output offset. The state itself is passed as the internal
// handle, so the library can find the caller's event callback in pub.head.
MdmRetCode send_event(RawState* s, uint16_t kind, uint64_t value, uint32_t objectId, uint64_t extra = 0)
{
    MdmWriterEvent ev{};
    ev.type = kind;
    ev.value = value;
    ev.offset = s->pub.outputOffset;
    ev.objectId = objectId;
    ev.extra = extra;
    return MdmSendWriterEvent(s->ctx, (MdmInternalHandle*)(void*)s, &ev);
}

// Sets the error flag before sending the cancel event, so the error state holds even if the event
// fails. Without an id, the event carries 0xffffffff, the same id as the stream start and end
// events.
MdmRetCode cancel(RawState* s, uint32_t objectId = 0xffffffffu)
{
    s->pub.error = 1;
    MdmRetCode rc = send_event(s, MDM_WEVENT_CANCEL_STREAM, 0, objectId);
    if (rc != MDM_RC_OK)
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
    return rc;
}

// noRecord lets each caller choose the code for a missing record. The tag callbacks pass
// MDM_RC_ERR_PARAM; the buffer read callback passes 1.
MdmRetCode check_handle(MdmCallbackRecord* rec, RawState** out, MdmRetCode noRecord)
{
    if (!rec)
        return noRecord;
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "NULL internal handle");
        return MDM_RC_ERR_HANDLE;
    }
    if (rec->handle->kind != MDM_HANDLE_RAW) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)", (int)rec->handle->kind,
                (int)MDM_HANDLE_RAW);
        return MDM_RC_ERR_HANDLE;
    }
    *out = raw_of(rec);
    return MDM_RC_OK;
}

/* ---- The writer ------------------------------------------------------------------------ */

/* Keeps the medium's answer `code` (0: a success the writer cannot take)
 * as its failure, unless one is kept already. */
void medium_failed(RawState* s, MdmRetCode code)
{
    // Only the first failure is kept, so later consequential failures do not hide the cause. An
    // answer of 0 here stands for a medium result the writer cannot accept, such as 0 bytes taken,
    // and becomes MDM_RC_UNDEFINED_ERR.
    if (s->mediumError == MDM_RC_OK)
        s->mediumError = code == MDM_RC_OK ? MDM_RC_UNDEFINED_ERR : mdm_map_storage_code(code);
}

/* One call of the caller's write function at the current offset; a failure,
 * a count above the bytes offered or a full medium that took bytes is kept
 * (a full medium is judged where it is met). */
MdmRetCode medium_write(RawState* s, uint32_t objectId, const uint8_t* data, uint32_t size, uint32_t* written,
                        uint32_t flag)
{
    *written = 0;
    // written is cleared first, so a callback that never sets it counts as having taken nothing.
    // The last argument is 1 only for the zero-length positioning writes.
    MdmRetCode rc = s->writeCb(s->mediaUserData, objectId, s->pub.outputOffset, data, size, written, flag);
    // A full medium that took no bytes is not kept, because start_object answers it with a stream
    // restart. Taking some bytes and then reporting full is kept as a failure.
    if (*written > size || (rc == MDM_RC_ERR_NO_SPACE && *written))
        medium_failed(s, MDM_RC_UNDEFINED_ERR);
    else if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NO_SPACE)
        medium_failed(s, rc);
    // The medium's raw answer is returned unchanged; callers decide for themselves whether to go
    // on.
    return rc;
}

/* What the writer's call answers for data that a failure cut off: the
 * medium's refusal, or 0x7fffffff when the writer entered its error state
 * for another reason (a tag it refused), since everything after that point
 * was dropped. 0 when every object went out whole. */
MdmRetCode cut_off(RawState* s)
{
    // The medium's own failure takes precedence over the generic code for a writer that stopped
    // for another reason.
    if (s->mediumError != MDM_RC_OK) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "The medium refused a write, the data are cut off, error=%d",
                (int)s->mediumError);
        return s->mediumError;
    }
    if (!s->pub.error)
        return MDM_RC_OK;
    MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "The writer stopped on a failure, the data are cut off, error=%d",
            (int)MDM_RC_UNDEFINED_ERR);
    return MDM_RC_UNDEFINED_ERR;
}

// Loops until the medium has taken the whole chunk. For example, 1000 bytes accepted as 512 and
// then 488 take two calls, and outputOffset, total and objectData each grow by 1000.
MdmRetCode write_data(RawState* s, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    *taken = 0;
    while (*taken < size) {
        const uint32_t left = size - *taken;
        uint32_t n = 0;
        MdmRetCode rc = medium_write(s, s->info.objectId, data + *taken, left, &n, 0);
        // medium_write has already kept an over-count as a failure. This only stops the loop and
        // reports it.
        if (rc == MDM_RC_OK && n > left) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten (%d) is above the %d bytes offered", (int)n, (int)left);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (rc != MDM_RC_OK) {
            if (rc == MDM_RC_ERR_NO_SPACE)
                MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Write return ERR_NO_SPACE");
            else
                MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error= %d", (int)rc);
            medium_failed(s, rc);
            cancel(s);
            return MDM_RC_UNDEFINED_ERR;
        }
        // A success with 0 bytes taken would make the loop spin forever, so it ends the object
        // with a failure.
        if (n == 0) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "nWritten cannot be \"0\"");
            medium_failed(s, MDM_RC_OK);
            return MDM_RC_UNDEFINED_ERR;
        }
        *taken += n;
        s->pub.outputOffset += n;
        s->total += n;
        s->objectData += n;
    }
    return MDM_RC_OK;
}

// Pads the medium to the next block-size multiple of total. For example, total 1300 with block
// size 512 gives rest 276 and 236 zero bytes. Total 100 with block size 4096 gives 3996 bytes,
// sent as seven 512-byte pieces and one of 412.
MdmRetCode pad_to_block_size(RawState* s)
{
    const uint64_t rest = s->total % s->blockSize;
    const uint64_t padding = rest ? s->blockSize - rest : 0;
    uint64_t left = padding;
    while (left > 0) {
        // Pieces are capped at the size of the zero block, since that is the only source of
        // padding bytes.
        const uint32_t piece = left < sizeof g_rawZero ? (uint32_t)left : (uint32_t)sizeof g_rawZero;
        uint32_t n = 0;
        // Padding is written with object id 0. Only total grows, not outputOffset or objectData.
        MdmRetCode rc = medium_write(s, 0, g_rawZero, piece, &n, 0);
        if (rc != MDM_RC_OK || n == 0 || n > piece) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write padding, error= %d",
                    (int)(rc != MDM_RC_OK ? rc : MDM_RC_UNDEFINED_ERR));
            medium_failed(s, rc);
            // Returns the cancel event's result. When that event succeeds the answer is 0, and the
            // caller must look at pub.error to see that the object was cut off.
            return cancel(s);
        }
        left -= n;
        s->total += n;
    }
    // Sent even when no padding was needed, with a value of 0.
    MdmRetCode rc = send_event(s, MDM_WEVENT_BLOCK_PADDING, padding, 0xffffffffu);
    if (rc != MDM_RC_OK)
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
    return rc;
}

// A zero-length write with flag 1 at the current offset for this object. The medium can use it to
// report, before any data, whether it has room.
MdmRetCode positioning_write(RawState* s)
{
    uint32_t n = 0;
    return medium_write(s, s->info.objectId, g_rawZero, 0, &n, 1);
}

/* The first call of an object's tag 114: its place on the medium and its
 * events. Answers 0 to go on; otherwise the error state is set (cancel
 * path: the cancel's result) or the code of a failed event. */
MdmRetCode start_object(RawState* s, bool* cancelled)
{
    // The size announced in the events is the file size from the decoded stat when it is valid,
    // and 0 otherwise.
    const uint32_t id = s->info.objectId;
    const uint64_t size = s->info.statValid ? s->stat.size : 0;
    *cancelled = false;
    // Paths that go through here set *cancelled, so raw_tag returns the cancel's result as it is
    // instead of passing through failure_exit again.
    auto cancelPath = [&]() {
        *cancelled = true;
        return cancel(s, id);
    };
    // The object's medium offset travels as the event's extra value.
    MdmRetCode rc = send_event(s, MDM_WEVENT_MOVE_TO_OFFSET, size, id, s->info.mediumOffset);
    if (rc != MDM_RC_OK) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return cancelPath();
    }
    rc = positioning_write(s);
    // A full medium on the first positioning write is answered once: a restart event, then the
    // positioning write, the move event and the positioning write are repeated. A second full
    // medium cancels.
    if (rc == MDM_RC_ERR_NO_SPACE) {
        // A failed restart event is only logged. The repeated positioning write decides whether to
        // go on.
        if ((rc = send_event(s, MDM_WEVENT_RESTART_STREAM, 0, id)) != MDM_RC_OK)
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
        if ((rc = positioning_write(s)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write change Media header, error= %d", (int)rc);
            medium_failed(s, rc);
            return cancelPath();
        }
        if ((rc = send_event(s, MDM_WEVENT_MOVE_TO_OFFSET, size, id, s->info.mediumOffset)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return cancelPath();
        }
        rc = positioning_write(s);
        // Besides a full medium, an answer of 23 also cancels here. It is kept as the medium's
        // failure.
        if (rc == MDM_RC_ERR_NO_SPACE || rc == 23) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Return ERR_NO_SPACE on write on Header after change media");
            medium_failed(s, rc);
            return cancelPath();
        }
        if (rc != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write dummy header after change Media, error= %d",
                    (int)rc);
            return cancelPath();
        }
    } else if (rc == 23) {
        return cancelPath();
    } else if (rc != MDM_RC_OK) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write dummy header, error= %d", (int)rc);
        return cancelPath();
    }
    if ((rc = send_event(s, MDM_WEVENT_WRITE_HEADER, 0, id)) != MDM_RC_OK) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error= %d", (int)rc);
        *cancelled = true; /* returned as it is */
        return rc;
    }
    // A failure of either event returns its code with *cancelled false, so raw_tag puts the writer
    // in its error state through failure_exit.
    if ((rc = send_event(s, MDM_WEVENT_START_OBJECT, size, id)) != MDM_RC_OK ||
        (rc = send_event(s, MDM_WEVENT_START_DATA, 0, id)) != MDM_RC_OK) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        return rc;
    }
    // Set only once all events went out. Further raw data calls for this object skip straight to
    // writing.
    s->objectStarted = true;
    return MDM_RC_OK;
}

// Collects one object information record across any number of tag calls, then decodes it. For
// example, with chunks of 2 and then 10 bytes: the first call keeps 2 prefix bytes and returns.
// The second uses 2 bytes to finish the prefix (say length 40), keeps the 4 prefix bytes as the
// record start with 36 left, and appends 8 bytes, leaving 28.
MdmRetCode object_info(RawState* s, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    uint32_t used = 0;
    if (s->lengthHave < 4) {
        // Takes only as many bytes as the prefix still lacks. A chunk shorter than that leaves the
        // prefix partial for the next call.
        const uint32_t k = size < 4 - s->lengthHave ? size : 4 - s->lengthHave;
        memcpy(s->lengthWord + s->lengthHave, data, k);
        s->lengthHave += k;
        used = k;
        *taken = used;
        if (s->lengthHave < 4)
            return MDM_RC_OK;
        const uint32_t length = zel_get_be32(s->lengthWord);
        // A length outside the library's bounds fails before any allocation, so a corrupt prefix
        // cannot size the vector.
        if (length < MDM_OBJINFO_MIN_LENGTH || length > MDM_OBJINFO_MAX_LENGTH) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u", (unsigned)length);
            return MDM_RC_UNDEFINED_ERR;
        }
        // The prefix is kept at the front, so the decoder receives the whole record, length
        // included.
        s->record.assign(s->lengthWord, s->lengthWord + 4);
        s->recordLeft = length - 4;
    }
    const uint32_t piece = size - used;
    // Data past the end of the record in the same chunk is refused, not carried to a next record.
    if (piece > s->recordLeft)
        return MDM_RC_UNDEFINED_ERR;
    s->record.insert(s->record.end(), data + used, data + size);
    s->recordLeft -= piece;
    *taken = size;
    if (s->recordLeft > 0)
        return MDM_RC_OK;
    // Clears the previous object's decoded fields and points the decoder at this state's stat
    // storage.
    s->info = MdmObjInfo{};
    s->info.stat = &s->stat;
    uint32_t status = 0;
    MdmRetCode rc = MdmDecodeFamObjInfoStream(s->ctx, s->fam, s->record.data(), &s->info, &status);
    s->statusWord = status;
    // A stat failure is reported to the caller's notification callback and the callback is then
    // cleared. 0 is returned with infoDecoded still false, so the object's raw data is drained
    // without writing. The outer loop reinstalls the callback after each Demultiplex.
    if (rc == MDM_OI_RC_STAT_FAILED) {
        mdm_notify(s->ctx, MDM_EVENT_OBJECT_FAILED, MDM_OBJECT_FAILED_STAT, s->info.objectId, 0, 0, 0);
        if (s->info.objectStatus == 1 && (rc = send_event(s, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, s->info.objectId)))
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
        if ((rc = MdmSetNotifyCb(s->ctx, nullptr, nullptr)) != MDM_RC_OK)
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return MDM_RC_OK;
    }
    if (rc != MDM_RC_OK)
        return rc;
    // Only writer type 0 is kept; any other is overwritten with a warning.
    if (s->info.writerType != 0) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_WARNING, "invalid write Type force to default");
        s->info.writerType = 0;
    }
    // A regular session with a move-to-offset request only draws a warning. The request is not
    // removed.
    if (s->pub.sessionType == MDM_GLOBAL_SESSION_TYPE_REGULAR && s->info.moveToOffset)
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_WARNING, "Invalid move-to-offset request");
    s->infoDecoded = true;
    return MDM_RC_OK;
}

// Only the first failure sends the cancel event, and it answers MDM_RC_ERR_NOT_READY. Once
// pub.error is set, later failures pass their own code through. raw_tag_cb then swallows every
// further chunk.
MdmRetCode failure_exit(RawState* s, MdmRetCode rc)
{
    if (s->pub.error)
        return rc;
    s->pub.error = 1;
    MdmRetCode e = send_event(s, MDM_WEVENT_CANCEL_STREAM, 0, 0xffffffffu);
    if (e != MDM_RC_OK)
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)e);
    return MDM_RC_ERR_NOT_READY;
}

MdmRetCode raw_tag(uint32_t tag, RawState* s, const uint8_t* data, uint32_t size, uint32_t* taken)
{
    MdmRetCode rc;
    switch (tag) {
    case MDM_TAG_OBJECT_INFO:
        // An empty object information chunk is ignored without touching the partial record.
        if (size == 0)
            return MDM_RC_OK;
        if ((rc = object_info(s, data, size, taken)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write object information, error=%d", (int)rc);
            return failure_exit(s, rc);
        }
        return MDM_RC_OK;
    // Alternate streams are registered only when MDM_LIST_ALT_STREAMS is set without altCb, and
    // every chunk that arrives here stops the writer.
    case MDM_TAG_FAM_ALT_STREAMS:
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write alternate streams, error=%d", (int)MDM_RC_ERR_PARAM);
        return failure_exit(s, MDM_RC_ERR_PARAM);
    // Standard and compressed data cannot go to a raw medium in any session. SIDF and QUOR chunks,
    // though registered on this callback, reach the default branch instead.
    case MDM_TAG_FAM_STANDARD_DATA:
    case MDM_TAG_MINILZO_DATA:
    case MDM_TAG_ZLIB_DATA:
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)s->pub.sessionType);
        return failure_exit(s, MDM_RC_ERR_PARAM);
    case MDM_TAG_RAW_DATA:
        if (s->pub.sessionType != MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid session type=%d", (int)s->pub.sessionType);
            return failure_exit(s, MDM_RC_ERR_PARAM);
        }
        // *taken is set to the full size so the demultiplexer counts the chunk as consumed.
        if (!s->infoDecoded) { /* no usable record: nothing to place */
            *taken = size;
            return MDM_RC_OK;
        }
        if (!s->objectStarted) {
            bool cancelled = false;
            rc = start_object(s, &cancelled);
            if (cancelled)
                return rc;
            if (rc != MDM_RC_OK)
                return failure_exit(s, rc);
        }
        // A non-empty chunk is object data. A zero-size chunk marks the end of the object's data
        // and leads to END_DATA, padding, END_OBJECT and, when objectStatus is 1,
        // INTERMEDIATE_COMMIT.
        if (size) {
            if ((rc = write_data(s, data, size, taken)) != MDM_RC_OK) {
                MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write data, error=%d", (int)rc);
                return failure_exit(s, rc);
            }
            return MDM_RC_OK;
        }
        if ((rc = send_event(s, MDM_WEVENT_END_DATA, 0, s->info.objectId)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return failure_exit(s, rc);
        }
        if ((rc = pad_to_block_size(s)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to pad to blocksize, retcode=%d", (int)rc);
            return failure_exit(s, rc);
        }
        // pad_to_block_size can answer 0 after a successful cancel. The error flag then keeps
        // END_OBJECT and the commit from being sent for a cut-off object.
        if (s->pub.error)
            return MDM_RC_OK;
        if ((rc = send_event(s, MDM_WEVENT_END_OBJECT, 0, s->info.objectId)) != MDM_RC_OK ||
            (s->info.objectStatus == 1 &&
             (rc = send_event(s, MDM_WEVENT_INTERMEDIATE_COMMIT, 0, s->info.objectId)) != MDM_RC_OK)) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return failure_exit(s, rc);
        }
        return MDM_RC_OK;
    default:
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid tag=%d", (int)tag);
        return failure_exit(s, MDM_RC_UNDEFINED_ERR);
    }
}

// The library's entry for every tag the writer registered. Once the writer is in its error state,
// it accepts each chunk whole and does nothing, so the stream is read to its end.
MdmRetCode raw_tag_cb(uint32_t tag, void* record, void** data, uint32_t size, uint32_t* taken, uint32_t)
{
    RawState* s = nullptr;
    MdmRetCode rc = check_handle((MdmCallbackRecord*)record, &s, MDM_RC_ERR_PARAM);
    if (rc != MDM_RC_OK)
        return rc;
    *taken = 0;
    if (s->pub.error) {
        *taken = size;
        return MDM_RC_OK;
    }
    try {
        // A null data pointer reaches raw_tag as a null buffer. A bad_alloc from growing the
        // record vector becomes a memory failure through failure_exit.
        return raw_tag(tag, s, (const uint8_t*)(data ? *data : nullptr), size, taken);
    } catch (const std::bad_alloc&) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)size);
        return failure_exit(s, MDM_RC_ERR_MEM);
    }
}

/* ---- The reader ------------------------------------------------------------------------ */

/* One read of the object's bytes; 0 bytes (or, in duplication sessions,
 * 7 and 11) end its data. */
MdmRetCode read_media(RawState* s, void* area, uint32_t wanted, uint32_t* got, uint32_t mode, MdmRetCode* own)
{
    *got = 0;
    // START_OBJECT is sent lazily on the first read of each object and carries the object's medium
    // offset as extra. objectStarted keeps it to one event per object.
    if (s->objectOffset == 0 && !s->endSent && !s->objectStarted) {
        MdmRetCode rc = send_event(s, MDM_WEVENT_START_OBJECT, 0, s->info.objectId, s->info.mediumOffset);
        if (rc != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
        s->objectStarted = true;
    }
    uint32_t n = 0;
    // The read is made at the object's own offset. The medium's answer is also handed back through
    // own, which the callers here do not look at.
    MdmRetCode rc = s->readCb(s->mediaUserData, s->info.objectId, s->objectOffset, area, wanted, &n, mode);
    *own = rc;
    const bool dup = s->pub.sessionType == MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION;
    // In duplication sessions, MDM_RC_OBJECT_READ and MDM_RC_ERR_NO_SPACE are taken as the end of
    // the object's data. Any other failure cancels the stream.
    if (rc != MDM_RC_OK && !(dup && (rc == MDM_RC_OBJECT_READ || rc == MDM_RC_ERR_NO_SPACE))) {
        s->pub.error = 1;
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable read data, error = %d", (int)rc);
        MdmRetCode e = send_event(s, MDM_WEVENT_CANCEL_STREAM, 0, 0xffffffffu);
        if (e != MDM_RC_OK)
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)e);
        return MDM_RC_UNDEFINED_ERR;
    }
    // An accepted end-of-data answer counts as 0 bytes whatever count the medium reported. A
    // success with an over-count keeps its count so the next test rejects it.
    if (rc != MDM_RC_OK || n > wanted)
        n = rc != MDM_RC_OK ? 0 : n;
    if (n > wanted) {
        MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "unable read data, error = %d", (int)MDM_RC_UNDEFINED_ERR);
        return MDM_RC_UNDEFINED_ERR;
    }
    s->objectOffset += n;
    s->pub.outputOffset += n;
    *got = n;
    // The first 0-byte read sends END_OBJECT. endSent keeps later empty reads from repeating it.
    if (n == 0 && !s->endSent) {
        s->endSent = true;
        if ((rc = send_event(s, MDM_WEVENT_END_OBJECT, 0, s->info.objectId)) != MDM_RC_OK) {
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error=%d", (int)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
    return MDM_RC_OK;
}

// The data-tag callback for NONE and RAW objects. The library's buffer pointer *data is the
// destination of the read.
MdmRetCode raw_read_data(uint32_t tag, void* record, void** data, uint32_t wanted, uint32_t* got, uint32_t mode)
{
    *got = 0;
    RawState* s = nullptr;
    MdmRetCode rc = check_handle((MdmCallbackRecord*)record, &s, MDM_RC_ERR_PARAM);
    if (rc != MDM_RC_OK)
        return rc;
    const uint32_t type = s->pub.sessionType;
    // Regular sessions accept only the standard data tag and duplication sessions only the raw
    // data tag. Other session types are not checked here.
    if ((type == MDM_GLOBAL_SESSION_TYPE_REGULAR && tag != MDM_TAG_FAM_STANDARD_DATA) ||
        (type == MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION && tag != MDM_TAG_RAW_DATA)) {
        if (type == MDM_GLOBAL_SESSION_TYPE_REGULAR)
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "MDM_GLOBAL_SESSION_TYPE_REGULAR, Only MDM_TAG_FAM_STANDARD_DATA are supported %d", (int)tag);
        else
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION, Only MDM_TAG_RAW_DATA is supported %d", (int)tag);
        s->pub.error = 1;
        MdmRetCode e = send_event(s, MDM_WEVENT_CANCEL_STREAM, 0, 0xffffffffu);
        if (e != MDM_RC_OK)
            MDM_LOG(s->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to send event, error = %d", (int)e);
        return MDM_RC_UNDEFINED_ERR;
    }
    MdmRetCode own = 0;
    return read_media(s, *data, wanted, got, mode, &own);
}

// The buffer manager's pull callback, registered with BmmSetReadCb. It answers in the buffer
// manager's int convention, 0 for success.
int32_t raw_bmm_read(void* record, void* area, uint64_t wanted, uint64_t* got)
{
    *got = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec)
        return 1;
    RawState* s = nullptr;
    MdmRetCode rc = check_handle(rec, &s, 1);
    if (rc != MDM_RC_OK)
        return (int32_t)rc;
    // After the object's end has been sent, it makes a zero-length read with mode 1 at the same
    // offset and returns the medium's answer directly, without moving or sending events.
    if (s->endSent) {
        uint32_t n = 0;
        MdmRetCode r = s->readCb(s->mediaUserData, s->info.objectId, s->objectOffset, area, 0, &n, 1);
        return (int32_t)r;
    }
    uint32_t n = 0;
    MdmRetCode own = 0;
    // Requests above 32 bits are clamped. For example, a request of 2^33 bytes reads at most
    // 0xffffffff.
    rc = read_media(s, area, wanted > 0xffffffffull ? 0xffffffffu : (uint32_t)wanted, &n, 1, &own);
    *got = n;
    return (int32_t)rc;
}

} // namespace

/* ---- Exported functions ---------------------------------------------------------------- */

MdmRetCode DemultiplexObjectListToRaw(MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t flags,
                                      MdmAltStreamsCb altCb, void* userData, uint32_t userCount,
                                      const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb,
                                      MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
                                      void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData,
                                      uint32_t blockSize)
{
    // Without a context there is nowhere to log, so the no-context macro reports the failure.
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!(flags & MDM_LIST_DATA)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Need flag for Data or Alternate Streams, retcode=%d", (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    // A zero block size would make the padding's modulo divide by zero.
    if (blockSize == 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BlockSize can not be 0, retcode=%d", (int)MDM_RC_ERR_PARAM);
        return MDM_RC_ERR_PARAM;
    }
    if (!writeCb || !inCb || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc;
    // The notification callback is installed before anything else. The object loop puts it back
    // after every object.
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    try {
        // The state lives on this call's stack and record points to it, so every callback
        // registered here is valid only until the call returns.
        RawState s;
        s.pub = MdmRawHandle{};
        s.pub.head = MdmWriterHead{MDM_HANDLE_RAW, eventCb, eventUserData};
        s.pub.sessionType = sessionType;
        s.ctx = ctx;
        if ((rc = MdmGetInternalFamCtx(ctx, &s.fam)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
            return mdm_map_storage_code(rc);
        }
        if (bmm) {
            // A caller-supplied buffer manager is reset first. Otherwise the context's own one is
            // used.
            int32_t r = mdm_bmm_ops->resetBuffer(bmm, 0);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                return MDM_RC_UNDEFINED_ERR;
            }
        } else if ((rc = MdmGetInternalBmmCtx(ctx, &bmm)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
            return MDM_RC_UNDEFINED_ERR;
        }
        s.pub.op.bmm = bmm;
        // The record ties the context, this state (as the internal handle) and the caller's user
        // data together for every tag callback.
        MdmCallbackRecord record{ctx, (MdmInternalHandle*)(void*)&s, userData};
        MdmResetInCbList(ctx);
        MdmResetOutCbList(ctx);
        if ((rc = RegisterOutCallback(ctx, MDM_TAG_OBJECT_INFO, raw_tag_cb)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback for the tag \"%d\", retcode=%d",
                    (int)MDM_TAG_OBJECT_INFO, (int)rc);
            return rc;
        }
        // Cleans up with whatever rc holds, so each path must set rc before calling it, as the
        // alternate streams check does.
        auto registrationFailed = [&](const char* message) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%s", message);
            MdmFreeOutCbList(ctx);
            return rc;
        };
        // altCb together with the alternate streams flag is refused as inconsistent. Without
        // altCb, alternate stream chunks go to raw_tag_cb, which refuses them.
        if (flags & MDM_LIST_ALT_STREAMS) {
            if (altCb) {
                rc = MDM_RC_ERR_PARAM;
                return registrationFailed("Inconsistant parameters");
            }
            if ((rc = RegisterOutCallback(ctx, MDM_TAG_FAM_ALT_STREAMS, raw_tag_cb)) != MDM_RC_OK)
                return registrationFailed("Unable to register callback to write FAM alternate stream");
        }
        for (uint32_t tag : {MDM_TAG_FAM_STANDARD_DATA, MDM_TAG_MINILZO_DATA, MDM_TAG_ZLIB_DATA, MDM_TAG_SIDF_DATA,
                             MDM_TAG_QUOR_DATA, MDM_TAG_RAW_DATA})
            if ((rc = RegisterOutCallback(ctx, tag, raw_tag_cb)) != MDM_RC_OK)
                return registrationFailed("Unable to register callback to write FAM standard data stream");
        // User callbacks are registered after the built-in tags, one per entry.
        for (uint32_t i = 0; i < userCount; i++)
            if ((rc = RegisterOutCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK)
                return registrationFailed("Unable to register user defined callbacks");
        if ((outCb && (rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) ||
            (rc = RegisterInCallback(ctx, MDM_TAG_STREAM_IN, inCb)) != MDM_RC_OK)
            return registrationFailed("Unable to register callback to write streams");
        auto freeLists = [&]() {
            MdmRetCode f = MdmFreeInCbList(ctx);
            if (f != MDM_RC_OK)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "MdmFreeInCbList failed with error %d", (int)f);
            f = MdmFreeOutCbList(ctx);
            if (f != MDM_RC_OK)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "MdmFreeOutCbList failed with error %d", (int)f);
        };
        if ((rc = MdmStartDemultiplexSession(ctx, &record)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartDemultiplexSession failed with error %d", (int)rc);
            freeLists();
            return rc;
        }
        // The shared zero block is cleared for this run before any padding or positioning write
        // uses it.
        memset(g_rawZero, 0, sizeof g_rawZero);
        s.blockSize = blockSize;
        // The medium callbacks are set only after the session started, but before the START_STREAM
        // event.
        s.writeCb = writeCb;
        s.mediaUserData = writeUserData;
        if ((rc = send_event(&s, MDM_WEVENT_START_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
            freeLists();
            return rc;
        }
        // Runs before and after each object. It frees the attribute list the decoder allocated and
        // clears the record gathering. It also sets objectOffset to where the next object starts
        // on the output.
        auto objectReset = [&]() {
            if (s.info.attributes.attributes)
                MdmMemFree(ctx, s.info.attributes.attributes);
            s.info = MdmObjInfo{};
            s.stat = FamStat{};
            s.lengthHave = 0;
            s.recordLeft = 0;
            s.infoDecoded = false;
            s.objectStarted = false;
            s.statusWord = 0;
            s.objectData = 0;
            s.objectOffset = s.pub.outputOffset;
        };
        for (;;) {
            objectReset();
            int32_t r = mdm_bmm_ops->resetBuffer(bmm, 0);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                objectReset();
                freeLists();
                return MDM_RC_UNDEFINED_ERR;
            }
            uint32_t id = 0, status = 0;
            rc = Demultiplex(ctx, &record, &id, &status, &s.statusWord);
            // object_info clears the notification callback after a stat failure, so it is
            // reinstalled after every object.
            if (notifyCb && MdmSetNotifyCb(ctx, notifyCb, notifyUserData) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
                objectReset();
                freeLists();
                return rc;
            }
            // Both a finished object and MDM_RC_OBJECT_READ go on to the next object. Only end of
            // stream leaves the loop normally.
            if (rc == MDM_RC_OK || rc == MDM_RC_OBJECT_READ)
                continue;
            if (rc == MDM_RC_END_OF_STREAM)
                break;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
            // After a failed object, the buffer is reset with 1 before cleanup. A failure here
            // replaces rc with MDM_RC_UNDEFINED_ERR.
            if (mdm_bmm_ops->resetBuffer(bmm, 1) != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", -1);
                rc = MDM_RC_UNDEFINED_ERR;
            }
            objectReset();
            freeLists();
            const MdmRetCode cut = cut_off(&s);
            // A medium failure or writer error state is reported ahead of the demultiplexer's own
            // code.
            return cut != MDM_RC_OK ? cut : rc;
        }
        objectReset();
        if ((rc = MdmEndDemultiplexSession(ctx, &record)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndDemultiplexSession failed with error %d", (int)rc);
            freeLists();
            return rc;
        }
        if ((rc = send_event(&s, MDM_WEVENT_END_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
            freeLists();
            return rc;
        }
        freeLists();
        /* The stream was read to its end, but what the medium holds stops
         * where the writer met its failure. */
        return cut_off(&s);
    } catch (const std::bad_alloc&) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", 0);
        // A memory failure in the setup or loop frees both callback lists. The result codes of
        // these frees are not checked.
        MdmFreeInCbList(ctx);
        MdmFreeOutCbList(ctx);
        return MDM_RC_ERR_MEM;
    }
}

MdmRetCode MultiplexObjectListFromRaw(MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t srcFormat,
                                      uint32_t dstFormat, void* userData, uint32_t userCount,
                                      const MdmUserCallback* userCallbacks, MdmTagCb outCb, MdmNextObjectCb nextCb,
                                      MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaReadCb readCb,
                                      void* readUserData, MdmWriterEventCb eventCb, void* eventUserData)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    // Both formats must be at most MDM_DATA_FORMAT_ZLIB. The destination is then checked against
    // NONE with MdmFormatOperator before any setup.
    if (srcFormat > MDM_DATA_FORMAT_ZLIB || dstFormat > MDM_DATA_FORMAT_ZLIB) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "Invalid format (src = %d, dst = %d)", (int)srcFormat, (int)dstFormat);
        return MDM_RC_ERR_NOT_SUPP;
    }
    // Data for every object is produced by reading the medium through readCb. outCb receives the
    // multiplexed stream and nextCb names each object.
    if (!outCb || !nextCb || !readCb || (userCount && !userCallbacks)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmRetCode rc;
    if (notifyCb && (rc = MdmSetNotifyCb(ctx, notifyCb, notifyUserData)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
        return rc;
    }
    RawState s;
    s.pub = MdmRawHandle{};
    s.pub.head = MdmWriterHead{MDM_HANDLE_RAW, eventCb, eventUserData};
    s.pub.sessionType = sessionType;
    s.ctx = ctx;
    if ((rc = MdmGetInternalFamCtx(ctx, &s.fam)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalFamCtx failed retcode = 0x%x", (unsigned)rc);
        return mdm_map_storage_code(rc);
    }
    MdmFormatPair pair;
    if ((rc = MdmFormatOperator(MDM_DATA_FORMAT_NONE, dstFormat, &pair)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to perform the requested operation (src format=%d, dst format=%d), error=%d", (int)srcFormat,
                (int)dstFormat, (int)rc);
        return rc;
    }
    if (!bmm && (rc = MdmGetInternalBmmCtx(ctx, &bmm)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmGetInternalBmmCtx failed retcode = 0x%x", (unsigned)rc);
        return MDM_RC_UNDEFINED_ERR;
    }
    s.pub.op.bmm = bmm;
    MdmCallbackRecord record{ctx, (MdmInternalHandle*)(void*)&s, userData};
    auto freeLists = [&]() {
        MdmRetCode f = MdmFreeInCbList(ctx);
        if (f != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeInCbList failed with error %d", (int)f);
        f = MdmFreeOutCbList(ctx);
        if (f != MDM_RC_OK)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "MdmFreeOutCbList failed with error %d", (int)f);
    };
    // Frees the object information buffer and the callback lists. With true it also frees the
    // buffer cells; that is used once Multiplex has run.
    auto releaseAll = [&](bool cells) {
        if (s.pub.info.buffer) {
            MdmMemFree(ctx, s.pub.info.buffer);
            s.pub.info = MdmInfoBuffer{};
        }
        freeLists();
        if (cells)
            MdmFreeBufCells(ctx, (MdmInternalHandle*)(void*)&s, 1);
    };
    MdmResetInCbList(ctx);
    MdmResetOutCbList(ctx);
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_DEFAULT_OUT, outCb)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to write streams");
        return rc;
    }
    // The buffer manager pulls object bytes through raw_bmm_read and pushes its output through the
    // library's cell writer, both with this call's record.
    int32_t b = BmmSetReadCb(bmm, raw_bmm_read, &record);
    if (b != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetReadCb failed with ret=%d", (int)b);
        freeLists();
        return MDM_RC_UNDEFINED_ERR;
    }
    if ((b = BmmSetWriteCb(bmm, MdmBufCellWriteCb, &record)) != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
        freeLists();
        return MDM_RC_UNDEFINED_ERR;
    }
    if ((rc = MdmSetObjectTypeCb(ctx, MdmHandleObjectTypeCb, &record)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmSetObjectTypeCb failed with error %d", (int)rc);
        freeLists();
        return rc;
    }
    if ((rc = MdmStartMultiplexSession(ctx, &record)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartMultiplexSession failed with error %d", (int)rc);
        freeLists();
        return rc;
    }
    s.readCb = readCb;
    s.mediaUserData = readUserData;
    s.eofOnEof = 1;
    if ((rc = send_event(&s, MDM_WEVENT_START_STREAM, 0, 0xffffffffu)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
        releaseAll(false);
        return rc;
    }
    // One information block is reused for every object. The fields the caller may fill are reset
    // before each nextCb call.
    MdmObjInfo info{};
    info.version = MDM_OBJINFO_VERSION;
    bool lastEnded = true;
    for (;;) {
        // The between-objects notification is sent before the first object and after each object
        // whose lastRecord was 1.
        if (lastEnded)
            mdm_notify(ctx, MDM_EVENT_BETWEEN_OBJECTS, 0, 0, 0, 0, 0);
        info.stat = nullptr;
        info.attributes = MdmObjAttributeList{};
        info.zoneOffsetValid = info.zoneLengthValid = 0;
        info.zoneOffset = info.zoneLength = 0;
        info.moveToOffset = 0;
        info.offset = 0;
        info.writerType = 0;
        info.objectStatus = 0;
        // lastRecord defaults to 1, so a nextCb that leaves it untouched marks every object as
        // complete.
        info.lastRecord = 1;
        MdmRetCode next = nextCb(userData, &info);
        // MDM_RC_ERR_NOT_FOUND ends the list quietly. Any other answer is logged but also ends the
        // loop, and the session is then closed normally.
        if (next != MDM_RC_OK) {
            if (next != MDM_RC_ERR_NOT_FOUND)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to get next object to process, retcode=%d", (int)next);
            break;
        }
        lastEnded = info.lastRecord == 1;
        info.version = MDM_OBJINFO_VERSION;
        // Zone offsets are always dropped. Zone lengths survive only for writer type 6.
        if (info.zoneOffsetValid == 1) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "SrcFamMoveToOffset is not supported on DemultiplexRaw, force to false");
            info.zoneOffsetValid = 0;
        }
        if (info.zoneLengthValid == 1 && info.writerType != 6) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "srcFamLimitSize is not supported on DemultiplexRaw, force to false");
            info.zoneLengthValid = 0;
        }
        uint32_t length = 0;
        // Builds the encoded object information into s.pub.info. MdmReadInfoBuffer, registered
        // below, serves it from position 0 for length bytes.
        if ((rc = MdmBuildFamObjInfoStream(&record, s.fam, &info, &length, 1, 1)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmBuildFamObjInfoStream failed with error %d", (int)rc);
            releaseAll(false);
            return rc;
        }
        s.pub.info.position = 0;
        s.pub.info.left = length;
        s.info = info;
        s.objectOffset = 0;
        s.endSent = false;
        s.objectStarted = false;
        s.pub.objectType = FAM_OBJ_FILE;
        s.statusWord = info.objectStatus;
        s.pub.op.targetFormat = dstFormat;
        s.pub.op.operatorSet = 0;
        const uint32_t format = info.dataFormat;
        uint32_t tag;
        MdmTagCb dataCb;
        uint32_t pairSrc = format, pairDst;
        // NONE and RAW objects are read as they are under their own tag through raw_read_data.
        // SIDF and QUOR objects go through the operator, which decodes them to NONE and emits them
        // under the destination format's tag.
        if (format == MDM_DATA_FORMAT_NONE || format == MDM_DATA_FORMAT_RAW) {
            tag = mdm_format_tag(format);
            dataCb = raw_read_data;
            pairDst = format;
            s.eofOnEof = 1;
            // A raw object restarts the codec bookkeeping, so the next SIDF or QUOR object is not
            // compared with one before it.
            s.previousDecode = UINT32_MAX;
        } else if (format == MDM_DATA_FORMAT_SIDF || format == MDM_DATA_FORMAT_QUOR) {
            tag = mdm_format_tag(dstFormat);
            dataCb = MdmOperatorReadData;
            pairDst = MDM_DATA_FORMAT_NONE;
        } else {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize operator with srcFormat(%d) != MDM_DATA_FORMAT_NONE", (int)format);
            releaseAll(false);
            return MDM_RC_UNDEFINED_ERR;
        }
        if ((rc = MdmFormatOperator(pairSrc, pairDst, &pair)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to perform the requested operation (src format=%d, dst format=%d), error=%d", (int)format,
                    (int)dstFormat, (int)rc);
            releaseAll(false);
            return rc;
        }
        if ((b = mdm_bmm_ops->setAction(bmm, (int32_t)pair.action, (int32_t)pair.codec)) != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to initialize the requested operator (action=%d, codec=%d), error=%d", (int)pair.action,
                    (int)pair.codec, (int)b);
            releaseAll(false);
            return MDM_RC_UNDEFINED_ERR;
        }
        // The input list is rebuilt for each object, because the data tag and its callback depend
        // on the object's format.
        MdmResetInCbList(ctx);
        if ((rc = RegisterInCallback(ctx, MDM_TAG_OBJECT_INFO, MdmReadInfoBuffer)) != MDM_RC_OK) {
            releaseAll(false);
            return rc;
        }
        if (format == MDM_DATA_FORMAT_SIDF || format == MDM_DATA_FORMAT_QUOR) {
            static const uint64_t kNoCodecInfo[7] = {};
            // Without codec information, a zero block is used, so the new-file test reads 0.
            const uint64_t* codec = info.codecInfo ? info.codecInfo : kNoCodecInfo;
            const bool newFile = (codec[0] & 4u) != 0;
            if (!s.eofOnEof && newFile)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "bmmcommitEofOnEof is FALSE and New file is requested %#x",
                        (unsigned)codec[0]);
            // When the codec commits at end of file or the object asks for a new file, the
            // leftover cells are spared and the buffer is reset. Otherwise the object must keep
            // the previous decode format.
            if (s.eofOnEof || newFile) {
                mdm_cells_to_spare(&s.pub.op);
                if (mdm_bmm_ops->resetBuffer(bmm, 1) != 0) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", -1);
                    releaseAll(false);
                    return MDM_RC_UNDEFINED_ERR;
                }
            } else if (s.previousDecode != format) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Unable to set change codec during bmmcommitEofOnEof=FALSE last_dstformat=%d srcformat=%d",
                        (int)s.previousDecode, (int)format);
                releaseAll(false);
                return MDM_RC_UNDEFINED_ERR;
            }
            // BmmSetCodecInfo may change eofOnEof. The new value governs the next object's check
            // and the cell cleanup after Multiplex.
            if ((b = BmmSetCodecInfo(bmm, codec, &s.eofOnEof)) != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Unable to set information for the current operator (action=%d, codec=%d), error=%d",
                        (int)pair.action, (int)pair.codec, (int)b);
                releaseAll(false);
                return MDM_RC_UNDEFINED_ERR;
            }
            s.previousDecode = format;
        }
        if ((rc = RegisterInCallback(ctx, tag, dataCb)) != MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read FAM standard data stream");
            releaseAll(false);
            return rc;
        }
        for (uint32_t i = 0; i < userCount; i++) {
            if ((rc = RegisterInCallback(ctx, userCallbacks[i].tag, userCallbacks[i].cb)) != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback to read user defined stream");
                releaseAll(false);
                return rc;
            }
        }
        // The error flag is per object. MDM_RC_ERR_NOT_READY from Multiplex is accepted like
        // success, so one cancelled object does not end the list.
        s.pub.error = 0;
        rc = Multiplex(ctx, info.objectId, &record, &s.statusWord);
        if (rc != MDM_RC_OK && rc != MDM_RC_ERR_NOT_READY) {
            // On a failed object, the cells are spared and the buffer is reset with 1 before
            // everything is freed. The reset's result is ignored here.
            mdm_cells_to_spare(&s.pub.op);
            mdm_bmm_ops->resetBuffer(bmm, 1);
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object transmission failed");
            releaseAll(true);
            return rc;
        }
        // With commit at end of file, cells still queued after the object are spared and the
        // buffer is reset, so they do not run into the next object.
        if (s.eofOnEof && s.pub.op.cellsFirst) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_DEBUG, "BufCell list not empty");
            mdm_cells_to_spare(&s.pub.op);
            if (mdm_bmm_ops->resetBuffer(bmm, 1) != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", -1);
                releaseAll(true);
                return MDM_RC_UNDEFINED_ERR;
            }
        }
    }
    if ((rc = MdmEndMultiplexSession(ctx, &record)) != MDM_RC_OK) {
        releaseAll(true);
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndMultiplexSession failed with error %d", (int)rc);
        return rc;
    }
    // The information buffer is freed before END_STREAM, since no further object will read it.
    if (s.pub.info.buffer) {
        MdmMemFree(ctx, s.pub.info.buffer);
        s.pub.info = MdmInfoBuffer{};
    }
    // A failed END_STREAM event is only logged. The call still frees its lists and cells and
    // answers 0.
    if ((rc = send_event(&s, MDM_WEVENT_END_STREAM, 0, 0xffffffffu)) != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to notify event, error=%d", (int)rc);
    freeLists();
    // The final cell release passes 0, unlike the failure paths, which pass 1.
    MdmFreeBufCells(ctx, (MdmInternalHandle*)(void*)&s, 0);
    return MDM_RC_OK;
}
