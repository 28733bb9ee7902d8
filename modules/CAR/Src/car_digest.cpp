// Digest and MIME requests (48, 52).
#include <cstring>

#include "car_internal.h"
#include "zel/dcm.h"
#include "zel/fam/fam.h"
#include "zel/zelmime.h"

namespace car {

namespace {

// This magic file name is used when the session names none. It is loaded together with the MIME
// context on the first MIME request.
constexpr char kDefaultMagic[] = "mimemagic.bgc";
// This is also the length handed to the digest call. The last byte is zeroed afterwards, so at
// most 128 characters are logged and sent.
constexpr uint32_t kDigestTextSize = 129;

} // namespace

// The request reads a path string and a U16 digest type. The reply is the translated code,
// followed by the digest text only on success. A failed computation is still a handled request and
// returns ok; only read and send failures go through fail.
int32_t handleDigest(CarSession* s, CarConnection* c)
{
    enter(s);
    char* path = nullptr;
    uint16_t type = 0;
    int32_t r = CAR_Get_String(s, c, &path, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read file path, error=%d\n", r);
        return fail(s, r);
    }
    if ((r = CAR_Get_Short(s, c, &type)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Unable to read flag, error=%d\n", r);
        memFree(s, path);
        return fail(s, r);
    }
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Object to compute digest = %s\n", path);
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Digest type=%d\n", type);
    // Cleared first: a failed digest leaves nothing of an earlier one.
    char digest[kDigestTextSize] = {};
    uint64_t length = sizeof digest;
    DCMLogCtxt log{};
    log.logCb = s->logCb;
    int32_t drc = DCMMComputeFileDigest(path, 32768, static_cast<uint8_t*>(s->dcmBuffer),
                                        static_cast<DCMMDigestType>(type), static_cast<DCMMRetFormat>(1), nullptr, 0,
                                        digest, &length, &log, static_cast<FamContext*>(s->famCtx),
                                        static_cast<DCMContext*>(s->dcmCtx), 0);
    digest[sizeof digest - 1] = 0;
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "DCMComputeFileDigest returned %d\n", drc);
    CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Object %s, digest=%s\n", path, digest);
    memFree(s, path);
    // Any nonzero result from the digest call counts as failure; its value is only logged.
    int32_t code = drc == 0 ? CAR_RC_OK : CAR_RC_FAILED;
    r = CAR_Send_Short(s, c, static_cast<uint16_t>(CarTranslateRCToPerl(code)));
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 3, ZEL_LOG_SEV_DEBUG, "Impossible to send result, error=%d)\n", r);
        return fail(s, r);
    }
    if (code != CAR_RC_OK)
        return ok(s);
    if ((r = CAR_Send_String(s, c, digest)) != CAR_RC_OK) {
        CAR_LOG(s, 2, ZEL_LOG_SEV_DEBUG, "Impossible to connect to AGENT (CAR_Send_String returned error %d)\n", r);
        return fail(s, CAR_RC_CONNECTION);
    }
    return ok(s);
}

// The MIME context is created on the first request and kept in s->mimeCtx for later ones until
// closeMime. Exactly one string is always sent back. An initialisation failure is returned after
// the reply as the library's own code and stored in lastCode without fail.
int32_t handleMimeType(CarSession* s, CarConnection* c)
{
    enter(s);
    char* path = nullptr;
    int32_t r = CAR_Get_String(s, c, &path, nullptr);
    if (r != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_DEBUG, "Unable to read file Path, error=%d\n", r);
        return fail(s, r);
    }
    // The default text goes out also when the library cannot be opened:
    // the agent service waits for an answer.
    char type[ZELMIME_BUFFER_SIZE];
    std::strcpy(type, "application/octet-stream");
    int32_t result = CAR_RC_OK;
    uint32_t mrc = 0;
    if (!s->mimeCtx) {
        ZelMimeContext* ctx = nullptr;
        mrc = ZelMimeInitModule(s->memAlloc, s->memRealloc, s->memFree, &ctx);
        if (mrc == 0) {
            s->mimeCtx = ctx;
            mrc = ZelMimeMagicInit(ctx, s->mimeMagic ? s->mimeMagic : kDefaultMagic);
        }
        if (mrc != 0) {
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "ZelMimeInitModule failed for %s, error=%d\n", path, (int)mrc);
            result = static_cast<int32_t>(mrc);
        }
    }
    if (result == CAR_RC_OK) {
        // A lookup failure only warns; the buffer is sent as the lookup left it.
        mrc = ZelMimeGetMime(static_cast<ZelMimeContext*>(s->mimeCtx), path, type);
        if (mrc != 0)
            CAR_LOG(s, 1, ZEL_LOG_SEV_WARNING, "ZelMimeGetMime failed for %s - using default values, error=%d\n", path,
                    (int)mrc);
    }
    memFree(s, path);
    type[sizeof type - 1] = 0;
    if ((r = CAR_Send_String(s, c, type)) != CAR_RC_OK) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to send back the mime type, error=%d\n", r);
        return fail(s, CAR_RC_CONNECTION);
    }
    if (result != CAR_RC_OK) {
        s->lastCode = result;
        return result;
    }
    return ok(s);
}

// The context pointer is cleared even when closing reports an error, so the next MIME request sets
// up a new context.
void closeMime(CarSession* s)
{
    if (!s->mimeCtx)
        return;
    auto* ctx = static_cast<ZelMimeContext*>(s->mimeCtx);
    uint32_t rc = ZelMimeCloseModule(&ctx);
    if (rc != 0)
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "ZelMimeCloseModule returned Error %i", (int)rc);
    s->mimeCtx = nullptr;
}

} // namespace car
