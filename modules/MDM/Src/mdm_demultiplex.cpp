/*
 * Demultiplex: native stream blocks read through the IN list, checked for
 * their order, and their data handed to the OUT entry of each tag; the
 * start and end of a demultiplex session, and the decoder of one block
 * header.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_stream_io.h"
#include "zel/zel_byteorder.h"

#define UNIT MDM_UNIT_MDM

/* Reads one big-endian header word in mode 0; bytes missing at the end of
 * the input read as 0. */
static MdmRetCode read_word(MdmContext* ctx, void* record, uint32_t* value, uint32_t* got)
{
    uint8_t word[4] = {0, 0, 0, 0};
    // mdm_stream_read may repoint p at bytes of its own instead of filling word. In that case the
    // bytes it got are copied into word so the decode below reads them.
    void* p = word;
    MdmRetCode rc = mdm_stream_read(ctx, record, &p, 4, 0, got);
    if (rc != MDM_RC_OK)
        return rc;
    if (p != word && *got > 0)
        memcpy(word, p, *got);
    *value = zel_get_be32(word);
    return MDM_RC_OK;
}

/* Whether block `id` may follow the last block read. */
static bool block_allowed(uint32_t phase, uint32_t id)
{
    switch (id) {
    case MDM_BLOCK_START_STREAM: return phase == 0;
    case MDM_BLOCK_START_OBJECT: return phase == 1 || phase == 7;
    case MDM_BLOCK_START_DATA: return phase == 2 || phase == 6;
    case MDM_BLOCK_DATA:
    // DATA and END DATA are both accepted straight after START DATA, so a tag may carry no data
    // blocks. END TAG is accepted only after END DATA.
    case MDM_BLOCK_END_DATA: return phase == 3 || phase == 4;
    case MDM_BLOCK_END_TAG: return phase == 5;
    case MDM_BLOCK_END_OBJECT: return phase == 2 || phase == 6;
    case MDM_BLOCK_END_STREAM: return phase == 1 || phase == 7;
    default: return false;
    }
}

/* Reads a block's value word; a word cut by the end of the input is a
 * short read. */
static MdmRetCode read_value(MdmContext* ctx, void* record, uint32_t* value)
{
    uint32_t got = 0;
    MdmRetCode rc = read_word(ctx, record, value, &got);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream");
        return rc;
    }
    // read_word zero-fills missing bytes, so without this check a stream cut mid-word would be
    // read as a value padded with zeros.
    if (got != 4) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Error while reading input stream:read %d bytes, expcted %d bytes", (int)got, 4);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

static MdmRetCode read_block_id(MdmContext* ctx, void* record, uint32_t* id)
{
    uint32_t got = 0;
    MdmRetCode rc = read_word(ctx, record, id, &got);
    if (rc != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream, retcode=%d",
                (int)rc);
        return rc;
    }
    if (*id < MDM_BLOCK_START_STREAM || *id > MDM_BLOCK_END_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block identifier=%d", (int)*id);
        return MDM_RC_UNDEFINED_ERR;
    }
    return MDM_RC_OK;
}

/* Picks the OUT entry of a tag, else the default consumer of tag 1. */
static bool select_consumer(MdmContext* ctx, uint32_t tag)
{
    // The first pass looks for the exact tag and the second for tag 1. Example: with OUT tags 1
    // and 4, tag 4 selects its own entry while tag 9 falls back to tag 1's entry. Only an in-use
    // entry's index is stored in curOut.
    for (uint32_t pass = 0; pass < 2; pass++) {
        uint32_t wanted = pass == 0 ? tag : 1u;
        for (uint32_t i = 0; i < ctx->out.count; i++) {
            const MdmCbEntry* e = ctx->out.entries[i];
            if (!mdm_entry_free(e) && e->tag == wanted) {
                ctx->curOut = i;
                return true;
            }
        }
    }
    return false;
}

/* The start of a stream read: its version checked, the objects counted
 * from 0, START STREAM sent with `origin` (1: Demultiplex, 2: a session's
 * start). */
static MdmRetCode stream_started(MdmContext* ctx, uint32_t version, uint32_t origin)
{
    // A wrong version leaves phase and objectCount untouched, and its error code ends the caller.
    if (version != MDM_VERSION) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid version:%d", (int)version);
        return MDM_RC_UNDEFINED_ERR;
    }
    ctx->phase = 1;
    ctx->objectCount = 0;
    mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, origin, 0, 0, 0);
    return MDM_RC_OK;
}

/* Reads the block a session call expects: its id (another is refused) and
 * its value. */
static MdmRetCode read_expected(MdmContext* ctx, void* record, uint32_t expected, uint32_t* value)
{
    uint32_t id = 0;
    MdmRetCode rc = read_block_id(ctx, record, &id);
    if (rc != MDM_RC_OK)
        return rc;
    if (id != expected) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block identifier=%d", (int)id);
        return MDM_RC_UNDEFINED_ERR;
    }
    return read_value(ctx, record, value);
}

/* What one Demultiplex call found so far. */
struct DemultiplexCall {
    // Set when a consumer refuses data or post-processing fails. It makes the END TAG and END
    // OBJECT events report status 2 and can turn the call's result into MDM_RC_DATA_DROPPED.
    bool dropped = false; /* a consumer refused data */
    bool stop = false;
    MdmRetCode result = MDM_RC_OK;
};

/* Hands data (none: the end of the tag's data) to the tag's consumer. A
 * refused write drops that data and goes on (logged with `skipped`);
 * another failure ends the call with it. */
static inline __attribute__((always_inline)) void
to_consumer(MdmContext* ctx, void* record, const void* data, uint32_t size, const char* skipped,
            DemultiplexCall& call)
{
    MdmRetCode rc = mdm_stream_write(ctx, record, data, size);
    if (rc == MDM_RC_ERR_WRITE) {
        MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR, skipped, (int)ctx->curTag, (int)rc);
        call.dropped = true;
    } else if (rc != MDM_RC_OK) {
        MDM_LOGL(ctx, 20, UNIT, ZEL_LOG_SEV_ERROR, "Error while writing data to output stream (tag=%d)",
                 (int)ctx->curTag);
        call.stop = true;
        call.result = rc;
    }
}

/* The largest data block accepted: no writer makes blocks above its buffer
 * size. */
#define MDM_MAX_DATA_BLOCK (64u << 20)

MdmRetCode Demultiplex(MdmContext* ctx, void* record, uint32_t* objectId, uint32_t* objectStatus,
                       uint32_t* extraStatus)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!objectId || !objectStatus) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    // Both lists must hold a callback before any byte is read; otherwise the call returns a
    // warning and an error without touching the stream.
    if (!mdm_list_has_callback(&ctx->in)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "No input stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!mdm_list_has_callback(&ctx->out)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "No output stream defined");
        return MDM_RC_UNDEFINED_ERR;
    }
    // The pointer may be null. It is read back into the END OBJECT event.
    ctx->extraStatus = extraStatus;
    ctx->bufCurrent = mdm_driver_buffer_size(ctx);
    // Without a session, each call expects a stream from START STREAM onward. Within a session,
    // phase carries over from the previous call, so reading resumes after the last object.
    if (ctx->noSession)
        ctx->phase = MDM_PHASE_NONE;
    ctx->curTag = MDM_TAG_NONE;
    ctx->endOfInput = 0;
    ctx->curIn = 0;
    ctx->curOut = 0;
    DemultiplexCall call;
    uint32_t dataBlocks = 0;

    // Each pass handles one block: its id is read and checked against phase, its value word is
    // read, and then the block is acted on.
    for (;;) {
        // The BETWEEN_OBJECTS event fires before each block read while the stream sits between
        // objects, that is, after START STREAM or after END OBJECT.
        if (ctx->phase == 1 || ctx->phase == 7)
            mdm_notify(ctx, MDM_EVENT_BETWEEN_OBJECTS, 0, 0, 0, 0, 0);
        uint32_t id = 0;
        MdmRetCode rc = read_block_id(ctx, record, &id);
        if (rc != MDM_RC_OK)
            return rc;
        if (!block_allowed(ctx->phase, id)) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block: read %d", (int)id);
            return MDM_RC_UNDEFINED_ERR;
        }
        uint32_t value = 0;
        rc = read_value(ctx, record, &value);
        if (rc != MDM_RC_OK)
            return rc;

        switch (id) {
        case MDM_BLOCK_START_STREAM:
            if ((rc = stream_started(ctx, value, 1)) != MDM_RC_OK)
                return rc;
            break;
        case MDM_BLOCK_START_OBJECT:
            // objectCount runs over the whole stream and is reported at END STREAM. tagCount
            // restarts for each object and is reported at END OBJECT.
            ctx->objectCount++;
            ctx->tagCount = 0;
            *objectId = value;
            ctx->phase = 2;
            mdm_notify(ctx, MDM_EVENT_START_OBJECT, value, 0, 0, 0, 0);
            break;
        case MDM_BLOCK_START_DATA:
            // A tag with neither its own OUT entry nor a tag 1 entry ends the call, even though
            // the block header has already been read.
            if (!select_consumer(ctx, value)) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "No callback defined to read current stream (tag=%d)", (int)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            ctx->curTag = value;
            ctx->tagCount++;
            ctx->tagBytes = 0;
            // dataBlocks restarts for each tag and is reported in the END DATA event.
            dataBlocks = 0;
            ctx->firstData = 0;
            ctx->phase = 3;
            mdm_notify(ctx, MDM_EVENT_START_TAG, 0, value, 0, 0, 0);
            break;
        case MDM_BLOCK_DATA: {
            dataBlocks++;
            if (value == 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Empty data block");
                return MDM_RC_UNDEFINED_ERR;
            }
            const uint64_t offset = ctx->bufOffset;
            // The limit is the larger of the configured buffer size and 64 MiB. Example: with 1
            // MiB configured, a 70 MiB block is refused. offset + value must also fit in 32 bits,
            // because that sum is the size mdm_buffer_grow receives.
            const uint64_t limit = ctx->bufConfigured > MDM_MAX_DATA_BLOCK ? ctx->bufConfigured
                                                                           : MDM_MAX_DATA_BLOCK;
            if (offset + value > 0xffffffffull || value > limit) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid data block length=%u",
                        (unsigned)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            // room is the space left past offset. Example: bufCurrent 4096, offset 0 and value
            // 10000 give room 4096, so the buffer is grown to 10000 before the read.
            const uint64_t room = ctx->bufCurrent > offset ? ctx->bufCurrent - offset : 0;
            if (value > room) {
                rc = mdm_buffer_grow(ctx, (uint32_t)(offset + value));
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to increase internal buffer size");
                    return rc;
                }
            }
            // mdm_stream_read may repoint data at bytes of its own, and the consumer receives
            // whatever data points to after the read.
            void* data = ctx->buf + offset;
            uint32_t got = 0;
            rc = mdm_stream_read(ctx, record, &data, value, 0, &got);
            if (rc != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while reading input stream");
                return rc;
            }
            if (got < value) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Error while reading input stream:read %d bytes, expcted %d bytes",
                        (int)got, (int)value);
                return MDM_RC_UNDEFINED_ERR;
            }
            // START DATA clears firstData, so FIRST_DATA fires once per tag, on its first data
            // block.
            if (!ctx->firstData) {
                ctx->firstData = 1;
                mdm_notify(ctx, MDM_EVENT_FIRST_DATA, 0, ctx->curTag, 0, 0, 0);
            }
            // A refused write only marks the call dropped, and reading goes on. tagBytes still
            // counts the dropped block's size.
            to_consumer(ctx, record, data, value,
                        "Error while writing data to output stream (tag=%d); the corresponding "
                        "data will be skipped, retcode=%d",
                        call);
            ctx->tagBytes += value;
            ctx->phase = 4;
            mdm_notify(ctx, MDM_EVENT_DATA_BLOCK, value, 0, 0, 0, 0);
            break;
        }
        case MDM_BLOCK_END_DATA:
            // END DATA must carry a value of 0; any other value ends the call.
            if (value != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block");
                return MDM_RC_UNDEFINED_ERR;
            }
            // A null, zero-length write tells the consumer that the tag's data has ended.
            to_consumer(ctx, record, nullptr, 0,
                        "Error while writing data to output stream (tag=%d); the corresponding "
                        "data will be skipped retcode=%d",
                        call);
            mdm_notify(ctx, MDM_EVENT_END_DATA, dataBlocks, 0, 0, 0, 0);
            ctx->phase = 5;
            break;
        case MDM_BLOCK_END_TAG:
            // A non-zero END TAG status only warns. It is passed on in the END TAG event unless
            // data was dropped, in which case the event reports 2.
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Current stream is corrupted (tag=%d); continuing", (int)ctx->curTag);
            ctx->phase = 6;
            mdm_notify(ctx, MDM_EVENT_END_TAG, 0, ctx->curTag, call.dropped ? 2 : value, 0,
                       ctx->tagBytes);
            ctx->curTag = MDM_TAG_NONE;
            break;
        case MDM_BLOCK_END_OBJECT: {
            *objectStatus = value;
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Current object (ID=%d) is corrupted: status=%d ", (int)*objectId,
                        (int)value);
            ctx->phase = 7;
            // Within a session, each END OBJECT ends the call with MDM_RC_OBJECT_READ, so each
            // call yields one object. Without a session, the loop reads on to END STREAM.
            if (!ctx->noSession) {
                call.result = MDM_RC_OBJECT_READ;
                call.stop = true;
            }
            // The event is built before post-processing, so a failing post callback leaves this
            // event's status unchanged and only marks the call dropped. The post callback also
            // receives the raw object status.
            MdmEvent ev{ctx->version, MDM_EVENT_END_OBJECT, *objectId, call.dropped ? 2 : value,
                        ctx->tagCount, ctx->extraStatus ? *ctx->extraStatus : 0, 0};
            if (ctx->postCb) {
                rc = ctx->postCb(ctx->postUserData, &ev, value);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Post processing of object (ID=%d) failed, retcode = %d",
                            (int)*objectId, (int)rc);
                    call.dropped = true;
                }
            }
            // A failure of the notify callback is only logged, and the object still counts as
            // read.
            rc = ctx->notifyCb(ctx->notifyUserData, &ev);
            if (rc != MDM_RC_OK)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error On MdmNotifyEvent MdmRetCode = %#x",
                        (unsigned)rc);
            break;
        }
        case MDM_BLOCK_END_STREAM:
            if (value != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Session termintaed with error status %d",
                        (int)value);
            ctx->phase = 8;
            mdm_notify(ctx, MDM_EVENT_END_STREAM, value, ctx->objectCount, 0, 0, 0);
            // END STREAM ends the call with MDM_RC_END_OF_STREAM within a session, or with
            // MDM_RC_OK without one.
            call.result = ctx->noSession ? MDM_RC_OK : MDM_RC_END_OF_STREAM;
            call.stop = true;
            break;
        }
        if (call.stop)
            break;
    }
    // Unless callerNotify is set, dropped data replaces any other result, including a write
    // failure's code.
    if (call.dropped && !ctx->callerNotify)
        call.result = MDM_RC_DATA_DROPPED;
    return call.result;
}

// Leaves the context with noSession cleared and phase 1, so the following Demultiplex calls each
// return one object and continue from where the previous one stopped.
MdmRetCode MdmStartDemultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    ctx->noSession = 0;
    ctx->endOfInput = 0;
    ctx->curTag = MDM_TAG_NONE;
    /* The stream comes through the first IN entry (Demultiplex), whatever
     * entry an earlier Multiplex of the context ended on. */
    ctx->curIn = 0;
    uint32_t version = 0;
    MdmRetCode rc = read_expected(ctx, record, MDM_BLOCK_START_STREAM, &version);
    if (rc != MDM_RC_OK)
        return rc;
    return stream_started(ctx, version, 2);
}

MdmRetCode MdmEndDemultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    ctx->noSession = 1;
    // Phase 8 means Demultiplex already read END STREAM, so nothing more is read from the stream.
    if (ctx->phase == 8)
        return MDM_RC_OK;
    // The end block can only be read between objects. Ending in the middle of an object is
    // refused, although noSession has already been set.
    if (ctx->phase != 1 && ctx->phase != 7) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for MdmEndDemultiplexSession");
        return MDM_RC_UNDEFINED_ERR;
    }
    uint32_t status = 0;
    MdmRetCode rc = read_expected(ctx, record, MDM_BLOCK_END_STREAM, &status);
    if (rc != MDM_RC_OK)
        return rc;
    if (status != 0)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Session termintaed with error status %d",
                (int)status);
    mdm_notify(ctx, MDM_EVENT_END_STREAM, status, ctx->objectCount, 0, 0, 0);
    ctx->phase = 8;
    return MDM_RC_OK;
}

// Decodes two big-endian words, the block id and its value, from the caller's buffer without
// reading the stream or changing any context state. On an invalid id, id stays 0 while rawId and
// value still hold the decoded words.
MdmRetCode MdmDecodeMdmHeader(MdmContext* ctx, const void* buffer, uint32_t size,
                              MdmDecodedBlock* out)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!buffer) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid buffer");
        return MDM_RC_ERR_PARAM;
    }
    if (!out) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (size < MDM_BLOCK_HEADER_SIZE) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Buffer too small (size=%d)", (int)size);
        return MDM_RC_ERR_NO_BUF;
    }
    const uint8_t* p = (const uint8_t*)buffer;
    out->rawId = zel_get_be32(p);
    out->id = 0;
    out->value = zel_get_be32(p + 4);
    if (out->rawId < MDM_BLOCK_START_STREAM || out->rawId > MDM_BLOCK_END_STREAM) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid block Id: %d", (int)out->rawId);
        return MDM_RC_ERR_FORMAT;
    }
    out->id = out->rawId;
    return MDM_RC_OK;
}
