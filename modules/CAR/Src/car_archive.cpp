// Archive and restore requests (12, 13, 14, 22, 23): the multiplexer reads
// or writes one object, the agent moves its native stream over the server
// connection.
#include <cstring>
#include <vector>

#include "car_internal.h"
#include "zel/fam/fam.h"
#include "zel/fam/zelfam.h"
#include "zel/mdm.h"
#include "zel/zel_byteorder.h"

namespace car {

namespace {

// Passed to MultiplexFAMStreams: kMaskFollow when the selector byte is 1, kMaskNoFollow for any
// other selector.
constexpr uint32_t kMaskFollow = 0x100DE;
constexpr uint32_t kMaskNoFollow = 0xDE;
// Largest read that streamDrain makes for one piece of payload.
constexpr uint32_t kDrainPiece = 64 * 1024;

// The session keeps the two contexts untyped; these casts recover them.
MdmContext* mdmOf(CarSession* s) { return static_cast<MdmContext*>(s->mdmCtx); }
FamContext* famOf(CarSession* s) { return static_cast<FamContext*>(s->famCtx); }

// Stream mode from the flag byte: 0 when neither bit 0 nor bit 1 is set.
uint32_t modeOf(uint8_t flags)
{
    // The two low flag bits swap places in the mode. Flags 0x1 give mode 2, 0x2 give 1, 0x3 give
    // 3. Higher bits are ignored, so 0x4 gives 0.
    uint32_t mode = 0;
    if (flags & 1)
        mode |= 2;
    if (flags & 2)
        mode |= 1;
    return mode;
}

void freeLists(CarSession* s, const char* inText, const char* outText)
{
    // Both lists are freed even when the first free fails; each failure is logged with the
    // caller's text.
    uint32_t r = MdmFreeInCbList(mdmOf(s));
    if (r != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, inText, (int)r);
    r = MdmFreeOutCbList(mdmOf(s));
    if (r != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, outText, (int)r);
}

// Reads the values common to the five requests.
int32_t readObjectRequest(CarSession* s, CarConnection* c, bool restore, uint8_t* flags, char** path,
                          uint32_t* id)
{
    // Wire order is the flag byte, then the path string, then the 32-bit object id. On failure the
    // error is returned through fail(s, r), and callers return it unchanged.
    int32_t r = CAR_Get_U8(s, c, flags);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG,
                restore ? "Unable to read restore flags, error=%d\n" : "Unable to read archive flags, error=%d\n", r);
        return fail(s, r);
    }
    if (restore)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Restore flag=0x%x\n", *flags);
    if ((r = CAR_Get_String(s, c, path, nullptr)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read object path, error=%d\n", r);
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, restore ? "Object to restore = %s\n" : "Object to archive = %s\n", *path);
    if ((r = CAR_Get_U32(s, c, id)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read object Id, error=%d\n", r);
        // The id failed after the path was allocated, so it is freed and nulled here; the caller
        // gets nothing to free.
        memFree(s, *path);
        *path = nullptr;
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Object ID = %d\n", (int)*id);
    return CAR_RC_OK;
}

int32_t sendResult(CarSession* s, CarConnection* c, int32_t code)
{
    // The result is translated by CarTranslateRCToPerl and sent as 16 bits, so only the low 16
    // bits of the translated code are sent.
    int32_t r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Unable to send result, error=%d)\n", r);
        return fail(s, r);
    }
    return CAR_RC_OK;
}

// The three archive handlers differ only in these two switches: whether a result is sent back, and
// whether a selector byte follows the id.
int32_t archiveRequest(CarSession* s, CarConnection* c, bool reply, bool withMask)
{
    enter(s);
    uint8_t flags = 0;
    char* path = nullptr;
    uint32_t id = 0;
    int32_t r = readObjectRequest(s, c, false, &flags, &path, &id);
    if (r != CAR_RC_OK)
        return r;
    // Without a selector byte the default of 1 picks kMaskFollow.
    uint8_t selector = 1;
    if (withMask && (r = CAR_Get_U8(s, c, &selector)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read archive flags, error=%d\n", r);
        memFree(s, path);
        return fail(s, r);
    }
    int32_t result = archiveObject(s, c, path, flags, selector, id);
    if (result == CAR_RC_OK)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Object %s has been archived with Id=%d\n", path, (int)id);
    else
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to archive \"%s\", retcode = %d\n", path, result);
    memFree(s, path);
    if (!reply)
        return result == CAR_RC_OK ? ok(s) : fail(s, result);
    r = sendResult(s, c, result);
    // A send failure has already gone through fail inside sendResult, so r is returned as it is.
    return r == CAR_RC_OK ? ok(s) : r;
}

int32_t restoreRequest(CarSession* s, CarConnection* c, bool reply)
{
    enter(s);
    uint8_t flags = 0;
    char* path = nullptr;
    uint32_t id = 0;
    int32_t r = readObjectRequest(s, c, true, &flags, &path, &id);
    if (r != CAR_RC_OK)
        return r;
    int32_t result = restoreObject(s, c, path, flags, id);
    if (result == CAR_RC_OK)
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Object %s has been restored\n", path);
    else
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to restore \"%s\", retcode=%d\n", path, result);
    memFree(s, path);
    // A stream that could not be followed leaves nothing to reply on.
    if (c->socketUsable != 1)
        return fail(s, result == CAR_RC_OK ? CAR_RC_READ : result);
    if (!reply)
        return result == CAR_RC_OK ? ok(s) : fail(s, result);
    r = sendResult(s, c, result);
    return r == CAR_RC_OK ? ok(s) : r;
}

} // namespace

// ---- The restore stream's block follower ----------------------------------------

void streamReset(CarSession* s)
{
    // Value-initialising clears the header fill, payload count and the bad and ended marks, so a
    // new stream starts at a header.
    s->track = CarStreamTrack{};
}

// The stream is a sequence of 8-byte headers: a big-endian block id, then a big-endian value. A
// DATA header is followed by that many payload bytes. Headers may be split across calls, with
// partial bytes kept in t.header. Once the END block is seen, or a bad header is seen, later bytes
// are ignored.
void streamFeed(CarSession* s, const uint8_t* data, uint32_t count)
{
    CarStreamTrack& t = s->track;
    while (count && !t.bad && !t.ended) {
        if (t.payloadLeft) {
            // Payload bytes are only counted off, never stored; at most count of them are taken
            // per call.
            uint32_t n = t.payloadLeft < count ? static_cast<uint32_t>(t.payloadLeft) : count;
            t.payloadLeft -= n;
            data += n;
            count -= n;
            continue;
        }
        // Takes only what completes the 8-byte header. For example, 5 bytes now and 3 on the next
        // call decode once.
        uint32_t n = 8 - t.headerFill < count ? 8 - t.headerFill : count;
        std::memcpy(t.header + t.headerFill, data, n);
        t.headerFill += n;
        data += n;
        count -= n;
        if (t.headerFill < 8)
            continue;
        t.headerFill = 0;
        uint32_t block = zel_get_be32(t.header);
        uint32_t value = zel_get_be32(t.header + 4);
        // A block id outside the stream's range is bad, and so is a DATA block of length 0.
        if (block < MDM_BLOCK_START_STREAM || block > MDM_BLOCK_END_STREAM ||
            (block == MDM_BLOCK_DATA && value == 0)) {
            t.bad = 1;
            t.badId = block;
        } else if (block == MDM_BLOCK_DATA) {
            t.payloadLeft = value;
        } else if (block == MDM_BLOCK_END_STREAM) {
            t.ended = 1;
        }
    }
}

// Reads and drops what remains of a restore stream up to its end block.
void streamDrain(CarSession* s, CarConnection* c)
{
    CarStreamTrack& t = s->track;
    std::vector<uint8_t> piece;
    while (!t.ended && !t.bad && c->socketUsable == 1) {
        // Asks only for bytes the stream still owes: the rest of the current payload, capped at 64
        // KiB, or the rest of a header. A payload of 100000 is read as 65536 then 34464. Reads
        // therefore never go past the END header.
        uint32_t want = t.payloadLeft ? (t.payloadLeft < kDrainPiece ? static_cast<uint32_t>(t.payloadLeft)
                                                                     : kDrainPiece)
                                      : 8 - t.headerFill;
        piece.resize(want);
        int32_t r = s->readCb(c, piece.data(), want);
        // A zero or negative read marks the connection unusable and ends the drain; -r is logged
        // as the error.
        if (r <= 0) {
            c->socketUsable = 0;
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Send Message : Unable to read from socket, recv returned error %i\n",
                    -r);
            return;
        }
        streamFeed(s, piece.data(), static_cast<uint32_t>(r));
    }
    // A malformed stream also makes the connection unusable, which restoreRequest then sees.
    if (t.bad && c->socketUsable == 1) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid restore stream (block id %u), connection unusable\n", t.badId);
    }
}

int32_t archiveObject(CarSession* s, CarConnection* /*c*/, const char* path, uint8_t flags, uint8_t selector,
                      uint32_t id)
{
    uint32_t mode = modeOf(flags);
    // Invalid flags fail before any data is read or written.
    if (!mode) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid flag=0x%x\n", flags);
        return fail(s, CAR_RC_INVALID);
    }
    uint32_t mask = selector == 1 ? kMaskFollow : kMaskNoFollow;
    // The session is handed over as the write callback's context.
    uint32_t r = MultiplexFAMStreams(mdmOf(s), path, id, mode, mask, nullptr, s, 0, nullptr, CARWriteCBForMdm);
    if (r != 0) {
        // After a failed multiplex, the list-free results are neither checked nor logged.
        MdmFreeInCbList(mdmOf(s));
        MdmFreeOutCbList(mdmOf(s));
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "MultiplexFAMStreams failed with error %i \n", (int)r);
        return fail(s, CAR_RC_ERROR);
    }
    freeLists(s, "MdmFreeInCbList returned error %i \n", "MdmFreeOutCbList returned error %i \n");
    return ok(s);
}

int32_t restoreObject(CarSession* s, CarConnection* c, const char* path, uint8_t flags, uint32_t id)
{
    // Reset first, so the drain below starts from a clean tracker.
    streamReset(s);
    uint32_t mode = modeOf(flags);
    if (!mode) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Invalid flag=0x%x\n", flags);
        // Even with invalid flags the incoming stream is drained, so its bytes do not stay on the
        // connection.
        streamDrain(s, c);
        return fail(s, CAR_RC_INVALID);
    }
    // Whether the object was there decides whether a failure may delete it.
    FamStat st{};
    uint32_t had = ZelFamStatObjMB(famOf(s), path, 0x80000001u, &st);
    // Stat memory is released only when the stat returned 0.
    if (had == 0)
        FamFreeStatMemory(famOf(s), &st);
    // Only result 5 counts as absent; any other stat failure is treated as existing, so a failed
    // restore will not delete the object.
    bool existed = had != 5;
    // The create argument is 1 only for mode 2, which comes from flag bit 0 alone.
    uint32_t create = mode == 2 ? 1 : 0;
    uint32_t r = DemultiplexFAMStreamsOp(mdmOf(s), nullptr, path, id, 0, create, mode, nullptr, s, 0, nullptr,
                                         CARReadCBForMdm, nullptr, 0);
    // Drained whatever the demultiplex result, so the rest of the stream is consumed before any
    // reply.
    streamDrain(s, c);
    if (r != 0) {
        MdmFreeInCbList(mdmOf(s));
        MdmFreeOutCbList(mdmOf(s));
        // Result 18 is reported as CAR_RC_NO_ALT_STREAMS, and the object is neither deleted nor
        // reported left in place.
        if (r == 18) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Alternate streams could not be restored \n");
            return fail(s, CAR_RC_NO_ALT_STREAMS);
        }
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "DemultiplexFAMStreamsOp failed with error %d \n", (int)r);
        if (existed) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Object \"%s\" existed before the restore and is left in place\n",
                    path);
        } else {
            // Only an object created by this restore is deleted. A delete result of 5 is not
            // logged.
            uint32_t d = FamDeleteObjMB(famOf(s), path, 0, 1, nullptr);
            if (d != 0 && d != 5)
                CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to delete object, retcode = %d\n", (int)d);
        }
        return fail(s, CAR_RC_ERROR);
    }
    freeLists(s, "MdmFreeInCbList failed with error %d \n", "MdmFreeOutCbList failed with error %d \n");
    return ok(s);
}

// The five request handlers, each mapping to one combination of reply, mask and direction.
int32_t handleArchive(CarSession* s, CarConnection* c) { return archiveRequest(s, c, false, false); }
int32_t handleArchiveWithResult(CarSession* s, CarConnection* c) { return archiveRequest(s, c, true, false); }
int32_t handleArchiveWithMask(CarSession* s, CarConnection* c) { return archiveRequest(s, c, true, true); }
int32_t handleRestore(CarSession* s, CarConnection* c) { return restoreRequest(s, c, false); }
int32_t handleRestoreWithResult(CarSession* s, CarConnection* c) { return restoreRequest(s, c, true); }

} // namespace car
