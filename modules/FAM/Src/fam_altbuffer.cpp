// The alternate-stream buffer's compressed form: the context's compressor
// table, compression into the context's compression buffer (lent to a
// handle), decompression, and an object's streams read into or written
// from one buffer.
#include <algorithm>
#include <climits>
#include <cstring>

#include "fam_be.h"
#include "fam_internal.h"

#define FAM_SRC "FAM/Src/fam_altbuffer"

namespace {

// Size of the big-endian record header that putHeader writes at the start of the form;
// FamDecompressAltStreams also treats anything shorter as not being a form.
constexpr uint32_t kRecHead = 36;
// Three 32-bit fields follow the record header: plain length at 36, payload length at 40 and
// compressor type at 44.
constexpr uint32_t kSizeRecord = 12;
constexpr uint32_t kFormHead = kRecHead + kSizeRecord;
constexpr uint32_t kFormKind = 10, kFormId = 10;
// Growth step for both the compression buffer and the read buffer; each retry after
// ZEL_FAM_RC_ERR_NO_BUF adds one step.
constexpr uint64_t kStep = 0x1000000;             // 16 MiB
// The starting capacity leaves 16 MiB of payload room after the 48-byte head.
constexpr uint64_t kFirstSize = kStep + kFormHead; // 16 MiB + 48
// Largest buffer size, because capacities are held in 32 bits; a larger request is reported as out
// of memory without calling the allocator.
constexpr uint64_t kMaxSize = 0xFFFFFFFFull;

void nomem(FamContext* ctx, uint64_t size)
{
    FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(size));
}

// Returns the first registered entry of this type that has a callback, so an entry registered with
// a null callback counts as absent. The miss is logged here, so callers only return
// ZEL_FAM_RC_ERR_PARAM.
const FamCompressorInfo* findCompressor(FamContext* ctx, uint32_t type)
{
    for (const FamCompressorInfo& e : ctx->compressors)
        if (e.type == type && e.callback)
            return &e;
    FAM_LOG(ctx, 1, kError, "No callback has been defined for the requested compression algo (type=%d)",
            int32_t(type));
    return nullptr;
}

// Grows the compression buffer to `size` bytes (kept when larger).
FamRetCode growComp(FamContext* ctx, uint64_t size)
{
    if (ctx->compBuffer && ctx->compBufferSize >= size)
        return ZEL_FAM_RC_OK;
    // The 32-bit size stored below is exact because sizes above kMaxSize are refused before
    // famRealloc is called; on failure the context's pointer and size are not updated.
    void* p = size <= kMaxSize ? famRealloc(ctx, ctx->compBuffer, size) : nullptr;
    if (!p) {
        nomem(ctx, size);
        return ZEL_FAM_RC_ERR_MEM;
    }
    ctx->compBuffer = p;
    ctx->compBufferSize = uint32_t(size);
    return ZEL_FAM_RC_OK;
}

// Adds one step to the current capacity, e.g. 16 MiB + 48 becomes 32 MiB + 48. Once that would
// pass kMaxSize it fails with ZEL_FAM_RC_ERR_MEM, which bounds the retry loops that call it.
FamRetCode growStep(FamContext* ctx)
{
    const uint64_t size = uint64_t(ctx->compBufferSize) + kStep;
    FamRetCode rc = growComp(ctx, size);
    if (rc == ZEL_FAM_RC_OK)
        FAM_LOG(ctx, 1, kInfo, "Reallocating buffer for alternate streams (new size=%d)", int32_t(size));
    return rc;
}

} // namespace

// Builds the form at the start of ctx->compBuffer and reports its total size in *length; the form
// stays valid only until that buffer is next written or resized. Type 0 stores the bytes as they
// are. Any other type needs a registered compressor, or ZEL_FAM_RC_ERR_PARAM is returned before
// anything is allocated.
FamRetCode famCompressInto(FamContext* ctx, const void* plain, uint32_t plainLength, uint32_t type,
                           uint32_t* length)
{
    const FamCompressorInfo* comp = nullptr;
    if (type != 0 && !(comp = findCompressor(ctx, type)))
        return ZEL_FAM_RC_ERR_PARAM;
    // Even a small input brings the buffer to at least kFirstSize, so the first compressor call
    // always has 16 MiB of room.
    FamRetCode rc = growComp(ctx, kFirstSize);
    if (rc)
        return rc;
    uint32_t payload = 0;
    // used is the type recorded in the form; it drops to 0 when the data ends up stored.
    uint32_t used = type;
    while (comp) {
        auto* at = static_cast<uint8_t*>(ctx->compBuffer) + kFormHead;
        const uint32_t room = ctx->compBufferSize - kFormHead;
        uint32_t produced = 0;
        uint32_t r = comp->callback(comp->userData, FAM_COMPRESS, plain, plainLength, at, room, &produced);
        // A callback that reports success but claims more bytes than the room it was given is
        // handled like a failed one and falls through to storing the bytes.
        if (r == ZEL_FAM_RC_OK && produced <= room) {
            payload = produced;
            break;
        }
        // Only ZEL_FAM_RC_ERR_NO_BUF asks for more room: the buffer grows by one step and the
        // whole input is compressed again from its start.
        if (r == ZEL_FAM_RC_ERR_NO_BUF) {
            if ((rc = growStep(ctx)))
                return rc;
            continue;
        }
        comp = nullptr; // the compressor failed: the bytes are stored instead
        used = 0;
    }
    if (used == 0) {
        // Stored data needs room for all of plainLength: e.g. a 20 MiB input in the 16 MiB + 48
        // buffer grows once, to 32 MiB + 48.
        while (ctx->compBufferSize - kFormHead < plainLength)
            if ((rc = growStep(ctx)))
                return rc;
        // With an empty input, plain is never read.
        if (plainLength)
            std::memcpy(static_cast<uint8_t*>(ctx->compBuffer) + kFormHead, plain, plainLength);
        payload = plainLength;
    }
    uint8_t* b = static_cast<uint8_t*>(ctx->compBuffer);
    // The header is followed by the size record. The payload is everything after the 48-byte head,
    // so the form is 48 + payload bytes in all.
    fambe::putHeader(b, 1, kFormKind, kFormId, 0, ctx->platform, 0x7fffffff, kSizeRecord, payload);
    fambe::put32(b + 36, plainLength);
    fambe::put32(b + 40, payload);
    fambe::put32(b + 44, used);
    *length = kFormHead + payload;
    return ZEL_FAM_RC_OK;
}

extern "C" {

// Reads exactly two entries from table, and each must be type 1 or 2. Entries are copied in order,
// so when the second is refused the first is already in place. Clearing the borrowed bit makes the
// context responsible for each entry's userData, which FamReleaseCompressorInfo then frees.
ZEL_EXPORT FamRetCode FamSetCompressorInfo(FamContext* ctx, const FamCompressorInfo* table)
{
    FAM_CHECK_CTX(ctx);
    if (!table) {
        FAM_LOG(ctx, 1, kError, "Invalid array");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    for (int i = 0; i < 2; ++i) {
        if (table[i].type != 1 && table[i].type != 2) {
            FAM_LOG(ctx, 1, kError, "Invalid compression type (%d)", int32_t(table[i].type));
            return ZEL_FAM_RC_ERR_PARAM;
        }
        ctx->compressors[i] = table[i];
        ctx->compressorsBorrowed &= ~(1u << i);
    }
    return ZEL_FAM_RC_OK;
}

// Frees the userData of each slot whose borrowed bit is clear and nulls both slots' userData
// either way, so a second call frees nothing. Types and callbacks stay registered.
ZEL_EXPORT FamRetCode FamReleaseCompressorInfo(FamContext* ctx)
{
    FAM_CHECK_CTX(ctx);
    for (uint32_t i = 0; i < 2; ++i) {
        if (!(ctx->compressorsBorrowed & (1u << i)))
            famFree(ctx, ctx->compressors[i].userData);
        ctx->compressors[i].userData = nullptr;
    }
    return ZEL_FAM_RC_OK;
}

// Compresses length bytes with the given type, where 0 stores them, and returns the form and its
// size. plain must be non-null even when length is 0.
ZEL_EXPORT FamRetCode FamCompressAltStreams(FamContext* ctx, FamBarHandle* handle, const void* plain,
                                            uint32_t length, void** out, uint32_t* outLength, uint32_t type)
{
    FAM_CHECK_CTX(ctx);
    if (!plain || !out || !outLength) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    uint32_t total = 0;
    FamRetCode rc = famCompressInto(ctx, plain, length, type, &total);
    if (rc)
        return rc;
    // The form's address is taken before FamAllocCompBuffer runs, so *out is the block holding the
    // form whatever that call does to ctx->compBuffer.
    void* form = ctx->compBuffer;
    if ((rc = FamAllocCompBuffer(ctx, handle))) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate the compression buffer, FAM error=%d)", rc);
        return rc;
    }
    *out = form;
    *outLength = total;
    return ZEL_FAM_RC_OK;
}

// Turns a form back into plain bytes. *allocated is 1 when *plain is a new block to free with
// famFree on this context. It is 0 when *plain points into buffer itself, which must then outlive
// its use.
ZEL_EXPORT FamRetCode FamDecompressAltStreams(FamContext* ctx, const void* buffer, uint32_t length,
                                              void** plain, uint32_t* plainLength, uint32_t* allocated)
{
    FAM_CHECK_CTX(ctx);
    if (!plain || !plainLength || !allocated || (!buffer && length)) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *plain = nullptr;
    *plainLength = 0;
    *allocated = 0;
    const auto* b = static_cast<const uint8_t*>(buffer);
    // Anything shorter than a record header, or without the form's kind and id, is not a form and
    // is handed back untouched as plain data. A null buffer of length 0 therefore yields a null,
    // empty result.
    if (length < kRecHead || fambe::get32(b + 4) != kFormKind || fambe::get32(b + 8) != kFormId) {
        *plain = const_cast<void*>(buffer);
        *plainLength = length;
        return ZEL_FAM_RC_OK;
    }
    // Read only for the log message below.
    const uint32_t nameLength = fambe::get32(b + 24);
    if (length < kFormHead) {
        FAM_LOG(ctx, 1, kError, "Invalid buffer size (%d, expected %d+%d+%d)", int32_t(length),
                int32_t(kRecHead), int32_t(nameLength), int32_t(fambe::get64(b + 28)));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const uint32_t plainLen = fambe::get32(b + 36), payload = fambe::get32(b + 40), type = fambe::get32(b + 44);
    // Computed in 64 bits so that a payload near 4 GiB cannot wrap the sum.
    const uint64_t expected = uint64_t(kFormHead) + payload;
    if (length < expected) {
        FAM_LOG(ctx, 1, kError, "Invalid buffer size (%d, expected %d+%d+%d)", int32_t(length),
                int32_t(kRecHead), int32_t(kSizeRecord), int32_t(payload));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    // Trailing bytes past the payload are ignored after a warning.
    if (length > expected)
        FAM_LOG(ctx, 1, ZEL_LOG_SEV_WARNING,
                "The alternate stream buffer is bigger than expected (%d, expected %d+%d+%d), alternate "
                "streams restored",
                int32_t(length), int32_t(kRecHead), int32_t(kSizeRecord), int32_t(payload));
    // For a stored form no copy is made: the result points 48 bytes into the caller's buffer.
    if (type == 0) {
        if (plainLen != payload) {
            FAM_LOG(ctx, 1, kDebug, "Inconsistent stream size (found:%d, expected:%d)", int32_t(payload),
                    int32_t(plainLen));
            return ZEL_FAM_RC_ERR_FORMAT;
        }
        *plain = const_cast<uint8_t*>(b + kFormHead);
        *plainLength = plainLen;
        return ZEL_FAM_RC_OK;
    }
    const FamCompressorInfo* comp = findCompressor(ctx, type);
    if (!comp)
        return ZEL_FAM_RC_ERR_PARAM;
    // The recorded plain length is the buffer's word: no codec makes more
    // than kMaxRatio bytes of one (deflate's greatest ratio, above LZO's),
    // so a larger length is refused before anything is allocated for it.
    constexpr uint64_t kMaxRatio = 1032;
    // E.g. a 100-byte payload allows at most 100 * 1032 + 64 = 103264 plain bytes; the product
    // cannot overflow 64 bits because payload is 32-bit.
    const uint64_t most = uint64_t(payload) * kMaxRatio + 64;
    if (plainLen > most) {
        FAM_LOG(ctx, 1, kDebug, "Inconsistent stream size (found:%d, expected:%d)",
                int32_t(std::min<uint64_t>(most, INT32_MAX)), int32_t(plainLen));
        return ZEL_FAM_RC_ERR_FORMAT;
    }
    // A zero plain length still gets a one-byte block, so the callback always receives a real
    // output pointer.
    void* out = famAlloc(ctx, plainLen ? plainLen : 1);
    if (!out) {
        nomem(ctx, plainLen);
        return ZEL_FAM_RC_ERR_MEM;
    }
    uint32_t produced = 0;
    uint32_t r = comp->callback(comp->userData, FAM_DECOMPRESS, b + kFormHead, payload, out, plainLen, &produced);
    if (r != ZEL_FAM_RC_OK) {
        famFree(ctx, out);
        FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d", int32_t(r));
        // A callback failure is returned to the caller with the callback's own code.
        return static_cast<FamRetCode>(r);
    }
    if (produced != plainLen) {
        // Handing back nothing here would drop the object's security,
        // owner and named streams without a word: the caller is told.
        famFree(ctx, out);
        FAM_LOG(ctx, 1, kDebug, "Inconsistent stream size (found:%d, expected:%d)", int32_t(produced),
                int32_t(plainLen));
        return ZEL_FAM_RC_ERR_FORMAT;
    }
    *plain = out;
    *plainLength = plainLen;
    *allocated = 1;
    return ZEL_FAM_RC_OK;
}

// Reads all of the handle's alternate streams into the work buffer that is shared with the
// builder, leaving its first 48 bytes unused, then compresses them as FamCompressAltStreams does.
// Taking the work buffer ends any build or walk in progress on the context.
ZEL_EXPORT FamRetCode FamGetCompressedAlternateStreams(FamContext* ctx, FamBarHandle* handle, void** out,
                                                       uint32_t* outLength, uint32_t type)
{
    FAM_CHECK_CTX(ctx);
    if (!out || !outLength) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    uint8_t* buf = nullptr;
    uint64_t cap = 0;
    FamRetCode rc = famAltWorkBuffer(ctx, kFirstSize, &buf, &cap);
    if (rc)
        return rc;
    uint64_t total = 0;
    for (;;) {
        // room is never 0 here, because a full buffer is grown before the next pass.
        const uint64_t room = cap - kFormHead - total;
        uint32_t placed = 0;
        rc = FamBarReadAlternateStreams(ctx, handle, buf + kFormHead + total, uint32_t(room), &placed);
        if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_ERR_NO_BUF) {
            FAM_LOG(ctx, 1, kDebug, "Unable to read alternate streams, FAM error=%d", rc);
            return rc;
        }
        total += placed;
        // The read ends only when a call succeeds without placing anything; a call that places
        // bytes and returns OK is simply made again.
        if (placed == 0 && rc == ZEL_FAM_RC_OK)
            break;
        // Grows by one step when the reader asks for room or the buffer is exactly full. buf and
        // cap are reloaded from famAltWorkBuffer, so the next write offset is taken in the new
        // block.
        if (rc == ZEL_FAM_RC_ERR_NO_BUF || total == cap - kFormHead) {
            // Past 4 GiB - 1 the read is abandoned with ZEL_FAM_RC_ERR_MEM.
            if (cap + kStep > kMaxSize) {
                nomem(ctx, cap + kStep);
                return ZEL_FAM_RC_ERR_MEM;
            }
            if ((rc = famAltWorkBuffer(ctx, cap + kStep, &buf, &cap)))
                return rc;
        }
    }
    rc = FamCompressAltStreams(ctx, handle, buf + kFormHead, uint32_t(total), out, outLength, type);
    if (rc)
        FAM_LOG(ctx, 1, kError, "Unable to compression the alternate streams, FAM error=%d)", rc);
    return rc;
}

// Writes a form's streams back through the handle. A null or empty buffer is accepted and writes
// nothing. A buffer of 1 to 47 bytes is refused, so unlike FamDecompressAltStreams a short raw
// buffer is not passed through.
ZEL_EXPORT FamRetCode FamSetCompressedAlternateStreams(FamContext* ctx, FamBarHandle* handle,
                                                       const void* buffer, uint32_t length)
{
    FAM_CHECK_CTX(ctx);
    if (!buffer || length == 0)
        return ZEL_FAM_RC_OK;
    if (length < kFormHead) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter (buffer size=%d)", int32_t(length));
        return ZEL_FAM_RC_ERR_PARAM;
    }
    void* plain = nullptr;
    uint32_t plainLength = 0, allocated = 0;
    FamRetCode rc = FamDecompressAltStreams(ctx, buffer, length, &plain, &plainLength, &allocated);
    if (rc) {
        FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d", rc);
        return rc;
    }
    uint32_t consumed = 0;
    rc = FamBarWriteAlternateStreams(ctx, handle, static_cast<const uint8_t*>(plain), plainLength, &consumed);
    // The decompressed block is freed only after the write, because plain may point into it. When
    // allocated is 0, plain points into buffer and is not freed.
    if (allocated)
        famFree(ctx, plain);
    // ZEL_FAM_RC_ERR_NO_PATH is returned without a log, and a short write is logged but still
    // reported as success.
    if (rc != ZEL_FAM_RC_OK && rc != ZEL_FAM_RC_ERR_NO_PATH)
        FAM_LOG(ctx, 1, kDebug, "Unable to write alternate streams, FAM error=%d", rc);
    else if (rc == ZEL_FAM_RC_OK && consumed < plainLength)
        FAM_LOG(ctx, 1, kDebug, "Error writing write alternate streams: ntoWrite=%d, nWritten=%d",
                int32_t(plainLength), int32_t(consumed));
    return rc;
}

} // extern "C"
