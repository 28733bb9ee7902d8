/*
 * Multiplex: the objects of a session (or one object with its own stream
 * start and end) read through the IN list and written as native stream
 * blocks through the OUT list; the start and end of a multiplex session.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_stream_io.h"
#include "zel/zel_byteorder.h"

#define UNIT MDM_UNIT_MDM

/* Writes one block header, each word offered by a call of its own; made
 * in place (fourteen headers an object). */
static inline __attribute__((always_inline)) MdmRetCode
write_header(MdmContext* ctx, void* record, uint32_t id, uint32_t value)
{
    uint8_t word[4];
    zel_put_be32(word, id);
    MdmRetCode rc = mdm_stream_write(ctx, record, word, 4);
    if (rc != MDM_RC_OK)
        return rc;
    zel_put_be32(word, value);
    return mdm_stream_write(ctx, record, word, 4);
}

/* Writes a block of Multiplex from byte `*done` of it (header words first,
 * each offered by a call of its own, then the payload of `length` bytes);
 * *done follows the bytes taken, so that the next call of a session
 * resumes a failed write where it stopped, rewriting nothing. */
static MdmRetCode write_block(MdmContext* ctx, void* record, uint32_t id, uint32_t value,
                              const void* data, uint32_t length, uint32_t* done)
{
    uint8_t head[8];
    zel_put_be32(head, id);
    zel_put_be32(head + 4, value);
    while (*done < 8) {
        const uint32_t end = *done < 4 ? 4 : 8;
        uint32_t taken = 0;
        MdmRetCode rc = mdm_stream_write(ctx, record, head + *done, end - *done, &taken);
        *done += taken;
        if (rc != MDM_RC_OK)
            return rc;
    }
    const uint32_t at = *done - 8;
    if (at >= length)
        return MDM_RC_OK;
    uint32_t taken = 0;
    MdmRetCode rc = mdm_stream_write(ctx, record, (const uint8_t*)data + at, length - at, &taken);
    *done += taken;
    return rc;
}

static uint32_t map_read_failure(MdmRetCode rc)
{
    if (rc == 19)
        return 6;
    if (rc == 24)
        return 7;
    return 1;
}

static MdmRetCode write_failed(MdmContext* ctx, MdmRetCode rc)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to write output stream, retcode = %d", (int)rc);
    return rc;
}

/* Writes a block of headers only, from where a failed call left it; a
 * failure is logged. */
static MdmRetCode write_marker(MdmContext* ctx, void* record, uint32_t id, uint32_t value)
{
    MdmRetCode rc = write_block(ctx, record, id, value, nullptr, 0, &ctx->pendingDone);
    if (rc != MDM_RC_OK)
        return write_failed(ctx, rc);
    ctx->pendingDone = 0;
    return MDM_RC_OK;
}

MdmRetCode Multiplex(MdmContext* ctx, uint32_t objectId, void* record, uint32_t* extraStatus)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!mdm_list_has_callback(&ctx->in)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "Object has not been multiplexed (ID=%d): no input stream defined", (int)objectId);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!mdm_list_has_callback(&ctx->out)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                "Object has not been multiplexed (ID=%d): no output stream defined", (int)objectId);
        return MDM_RC_UNDEFINED_ERR;
    }
    if (!ctx->noSession && (ctx->phase == MDM_PHASE_NONE || ctx->phase > MDM_BLOCK_END_STREAM)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for Multiplex (phase=%d)",
                (int)ctx->phase);
        return MDM_RC_UNDEFINED_ERR;
    }
    ctx->bufCurrent = mdm_driver_buffer_size(ctx);
    ctx->extraStatus = extraStatus;
    ctx->endOfInput = 0;
    ctx->curOut = 0;
    if (ctx->noSession) {
        ctx->phase = 1;
        ctx->pendingDone = 0;
    }
    /* A call that resumes inside an object keeps its tag position and the
     * statuses found so far. */
    if (ctx->phase <= 2) {
        ctx->curIn = 0;
        ctx->objectStatus = 0;
        ctx->tagStatus = 0;
        ctx->pendingBlock = 0;
    }
    MdmRetCode rc;
    for (;;) {
        switch (ctx->phase) {
        case 1:
            if ((rc = write_marker(ctx, record, MDM_BLOCK_START_STREAM, MDM_VERSION)) != MDM_RC_OK)
                return rc;
            ctx->objectCount = 0;
            mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 1, 0, 0, 0);
            ctx->phase = 2;
            break;
        case 2: {
            if ((rc = write_marker(ctx, record, MDM_BLOCK_START_OBJECT, objectId)) != MDM_RC_OK)
                return rc;
            ctx->phase = 3;
            ctx->curIn = 0;
            ctx->objectStatus = 0;
            ctx->tagStatus = 0;
            ctx->curTag = ctx->in.entries[0]->tag;
            ctx->objectCount++;
            ctx->tagCount = 0;
            mdm_notify(ctx, MDM_EVENT_START_OBJECT, objectId, 0, 0, 0, 0);
            if (ctx->objectTypeCb) {
                MdmEvent ev{ctx->version, MDM_EVENT_OBJECT_TYPE, objectId, 0, 0, 0, 0};
                rc = ctx->objectTypeCb(ctx->objectTypeUserData, &ev.b);
                if (rc != MDM_RC_OK)
                    return write_failed(ctx, rc);
                mdm_notify(ctx, MDM_EVENT_OBJECT_TYPE, objectId, ev.b, 0, 0, 0);
            }
            break;
        }
        case 3: {
            const MdmCbEntry* e = mdm_current_entry(&ctx->in, ctx->curIn);
            if (!e) {
                /* The list changed under a resumed object. */
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
                        "Object has not been multiplexed (ID=%d): no input stream defined",
                        (int)objectId);
                return MDM_RC_UNDEFINED_ERR;
            }
            ctx->curTag = e->tag;
            if ((rc = write_marker(ctx, record, MDM_BLOCK_START_DATA, e->tag)) != MDM_RC_OK)
                return rc;
            ctx->tagCount++;
            ctx->tagStatus = 0;
            ctx->endOfInput = 0;
            ctx->tagBytes = 0;
            ctx->readCount = 0;
            ctx->firstData = 0;
            ctx->pendingBlock = 0;
            ctx->phase = 4;
            mdm_notify(ctx, MDM_EVENT_START_TAG, objectId, ctx->curTag, 0, 0, 0);
            break;
        }
        case 4: {
            void* data = ctx->buf;
            uint32_t length = ctx->pendingLength;
            if (!ctx->pendingBlock) {
                ctx->readCount++;
                length = 0;
                rc = mdm_stream_read(ctx, record, &data, ctx->bufCurrent, 1, &length);
                if (rc != MDM_RC_OK) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                            "Errror while reading the stream associated to the tag %d, retcode=%d",
                            (int)ctx->curTag, (int)rc);
                    ctx->tagStatus = ctx->objectStatus = map_read_failure(rc);
                    length = 0;
                }
                ctx->tagBytes += length;
                if (!ctx->firstData) {
                    ctx->firstData = 1;
                    mdm_notify(ctx, MDM_EVENT_FIRST_DATA, objectId, ctx->curTag, 0, 0, 0);
                }
                ctx->pendingDone = 0;
            }
            const uint32_t block = length == 0 ? MDM_BLOCK_END_DATA : MDM_BLOCK_DATA;
            rc = write_block(ctx, record, block, length, data, length, &ctx->pendingDone);
            if (rc != MDM_RC_OK) {
                /* The block read is written by the next call, from where
                 * this one stopped: it is not read again, and a producer's
                 * own bytes need not outlive this call. */
                if (!ctx->pendingBlock && length && data != ctx->buf)
                    memmove(ctx->buf, data, length);
                ctx->pendingBlock = 1;
                ctx->pendingLength = length;
                return write_failed(ctx, rc);
            }
            ctx->pendingBlock = 0;
            ctx->pendingDone = 0;
            if (length == 0)
                ctx->phase = 5;
            mdm_notify(ctx, MDM_EVENT_DATA_BLOCK, length, 0, 0, 0, 0);
            break;
        }
        case 5:
            mdm_notify(ctx, MDM_EVENT_END_DATA, ctx->readCount, 0, 0, 0, 0);
            ctx->phase = 6;
            break;
        case 6: {
            if ((rc = write_marker(ctx, record, MDM_BLOCK_END_TAG, ctx->tagStatus)) != MDM_RC_OK)
                return rc;
            mdm_notify(ctx, MDM_EVENT_END_TAG, ctx->curTag, objectId, ctx->tagStatus, 0,
                       ctx->tagBytes);
            ctx->curIn++;
            const MdmCbEntry* next = mdm_current_entry(&ctx->in, ctx->curIn);
            if (next) {
                ctx->curTag = next->tag;
                ctx->phase = 3;
            } else {
                ctx->curTag = MDM_TAG_NONE;
                ctx->phase = 7;
            }
            break;
        }
        case 7: {
            if ((rc = write_marker(ctx, record, MDM_BLOCK_END_OBJECT, ctx->objectStatus)) != MDM_RC_OK)
                return rc;
            ctx->phase = ctx->noSession ? 8 : 2;
            mdm_notify(ctx, MDM_EVENT_END_OBJECT, objectId, ctx->objectStatus, ctx->tagCount,
                       ctx->extraStatus ? *ctx->extraStatus : 0, 0);
            if (!ctx->noSession)
                return (ctx->objectStatus || ctx->tagStatus) ? MDM_RC_ERR_NOT_READY : MDM_RC_OK;
            break;
        }
        case 8:
            if ((rc = write_marker(ctx, record, MDM_BLOCK_END_STREAM, 0)) != MDM_RC_OK)
                return rc;
            ctx->phase = MDM_PHASE_NONE;
            mdm_notify(ctx, MDM_EVENT_END_STREAM, 0, ctx->objectCount, 0, 0, 0);
            return (ctx->objectStatus || ctx->tagStatus) ? MDM_RC_ERR_NOT_READY : MDM_RC_OK;
        default:
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid phase for Multiplex (phase=%d)",
                    (int)ctx->phase);
            return MDM_RC_UNDEFINED_ERR;
        }
    }
}

MdmRetCode MdmStartMultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    /* The session's objects go through the first OUT entry (Multiplex);
     * so does its start, whatever an earlier call of the context selected. */
    ctx->curOut = 0;
    MdmRetCode rc = write_header(ctx, record, MDM_BLOCK_START_STREAM, MDM_VERSION);
    if (rc != MDM_RC_OK)
        return write_failed(ctx, rc);
    ctx->phase = 2;
    ctx->noSession = 0;
    ctx->pendingBlock = 0;
    ctx->pendingDone = 0;
    ctx->tagCount = 0;
    ctx->tagBytes = 0;
    ctx->readCount = 0;
    ctx->objectCount = 0;
    mdm_notify(ctx, MDM_EVENT_START_STREAM, MDM_VERSION, 1, 0, 0, 0);
    return MDM_RC_OK;
}

MdmRetCode MdmEndMultiplexSession(MdmContext* ctx, void* record)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    ctx->noSession = 1;
    MdmRetCode rc = write_header(ctx, record, MDM_BLOCK_END_STREAM, 0);
    if (rc != MDM_RC_OK)
        return write_failed(ctx, rc);
    ctx->phase = MDM_PHASE_NONE;
    mdm_notify(ctx, MDM_EVENT_END_STREAM, 0, ctx->objectCount, 0, 0, 0);
    return MDM_RC_OK;
}
