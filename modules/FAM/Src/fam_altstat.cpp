// The stat record and the owner and group names of an alternate-stream
// buffer, and a buffer made of a stat record. Every header, name and data
// read from a buffer is checked to lie inside it, in 64-bit arithmetic.
#include <algorithm>
#include <cstring>

#include "fam_bar_internal.h"
#include "fam_be.h"

#define FAM_SRC "FAM/Src/fam_altstat"

namespace {

// Bytes of each record header; a record is this header, then nameLength name bytes, then
// dataLength data bytes.
constexpr uint32_t kRecHead = 36;
constexpr uint32_t kOwnerStream = 106;
constexpr uint32_t kPortableStream = 1000;

// Logs the buffer size and the offset a read would have needed, which may pass 32 bits, and
// returns the no-buffer code.
FamRetCode tooSmall(FamContext* ctx, uint64_t size, uint64_t requested)
{
    FAM_LOG(ctx, 1, kError, "buffer too small (size=%llu, requested size=%llu)",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(requested));
    return ZEL_FAM_RC_ERR_NO_BUF;
}

// One record of a plain buffer: its header and where its data lies.
struct Record {
    FamStreamHeader h;
    uint64_t data; // offset of the data
};

// Where a record's data ends, saturated.
uint64_t dataEnd(const Record& r)
{
    const uint64_t len = r.h.dataLength; // the header is packed: read by value
    // Example: data = ~0ull - 5 and len = 10 give ~0ull, not a wrapped 4, so a caller comparing
    // against its 32-bit length still reports the buffer too small.
    return len > ~0ull - r.data ? ~0ull : r.data + len;
}

enum class Step { Found, End, Error };

// Walks the records from the start to the first one `match` accepts. A
// record that runs past the end stops the walk with End; the version of
// each header must be 1 (13).
template <class Match>
Step findRecord(FamContext* ctx, const uint8_t* b, uint64_t size, Match match, Record* out, uint64_t* stop,
                FamRetCode* rc)
{
    uint64_t pos = 0;
    // Stops once fewer than kRecHead bytes remain: with size 50 and pos 20, 30 bytes are left, so
    // the walk ends with stop = 20.
    while (pos < size && size - pos >= kRecHead) {
        const FamStreamHeader h = fambe::getHeader(b + pos);
        if (h.version != 1) {
            FAM_LOG(ctx, 1, kError, "Invalid version=%d", int32_t(h.version));
            *rc = ZEL_FAM_RC_ERR_PARAM;
            return Step::Error;
        }
        const uint64_t data = pos + kRecHead + h.nameLength;
        // A match is returned before its name and data are bounds-checked; each caller checks
        // dataEnd against its length.
        if (match(h)) {
            *out = Record{h, data};
            return Step::Found;
        }
        // data > size is tested first so that size - data cannot wrap.
        if (data > size || h.dataLength > size - data) {
            pos = size; // runs past the end
            break;
        }
        pos = data + h.dataLength;
    }
    *stop = pos;
    return Step::End;
}

// A name of the owner stream: u32 word 1, u32 length (0xFFFFFFFF: none),
// the bytes. `end` bounds the record's data.
FamRetCode readName(FamContext* ctx, const uint8_t* b, uint64_t* at, uint64_t end, uint64_t size, char** out)
{
    // Requires *at <= end: the caller starts at the record's data offset and each advance below is
    // checked, so the subtraction never wraps.
    if (end - *at < 8)
        return tooSmall(ctx, size, *at + 8);
    const uint32_t word = fambe::get32(b + *at), len = fambe::get32(b + *at + 4);
    if (word != 1) {
        FAM_LOG(ctx, 1, kError, "Inavlid encoding = %d", int32_t(word));
        return ZEL_FAM_RC_UNDEFINED_ERR;
    }
    *at += 8;
    // No name: *out keeps what the caller set, and *at has moved past the 8-byte prefix, so the
    // next name is read after it.
    if (len == 0xFFFFFFFFu)
        return ZEL_FAM_RC_OK;
    if (end - *at < len)
        return tooSmall(ctx, size, *at + len);
    char* s = static_cast<char*>(famAlloc(ctx, uint64_t(len) + 1));
    if (!s) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(len + 1));
        return ZEL_FAM_RC_ERR_MEM;
    }
    std::memcpy(s, b + *at, len);
    s[len] = 0;
    *at += len;
    *out = s;
    return ZEL_FAM_RC_OK;
}

// Moves the UTF-8 names into the record, converted when it speaks UTF-16.
void takeNames(FamContext* ctx, FamStat* st, char* owner, char* group)
{
    // Without UTF-16 the blocks change owner as they are: st now holds them.
    if (st->encoding != FAM_ENCODING_UTF16) {
        st->ownerName = owner;
        st->groupName = group;
        return;
    }
    char16_t* w = nullptr;
    FamRetCode rc = ZEL_FAM_RC_OK;
    // The group is converted only after the owner succeeded; a name not converted stays null, and
    // both UTF-8 blocks are freed in every case.
    if (owner && (rc = famToUtf16(ctx, owner, &w)) == ZEL_FAM_RC_OK)
        st->ownerName = w;
    if (rc == ZEL_FAM_RC_OK && group && (rc = famToUtf16(ctx, group, &w)) == ZEL_FAM_RC_OK)
        st->groupName = w;
    if (rc)
        FAM_LOG(ctx, 1, kError, "Unable to convert string into UTF16, FAM retcode=%d", rc);
    famFree(ctx, owner);
    famFree(ctx, group);
}

} // namespace

extern "C" {

ZEL_EXPORT FamRetCode FamGetUserInfoFromAlternateStreams(FamContext* ctx, uint32_t length, const void* buffer,
                                                         char** owner, char** group)
{
    FAM_CHECK_CTX(ctx);
    if (!owner || !group) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *owner = *group = nullptr;
    if (!buffer || !length)
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    const auto* b = static_cast<const uint8_t*>(buffer);
    Record r{};
    uint64_t stop = 0;
    FamRetCode rc = ZEL_FAM_RC_OK;
    // The buffer is walked as given, with no decompression; a walk that finds no owner record
    // returns NOT_FOUND.
    Step s = findRecord(
        ctx, b, length, [](const FamStreamHeader& h) { return h.streamId == kOwnerStream; }, &r, &stop, &rc);
    if (s == Step::Error)
        return rc;
    if (s == Step::End)
        return ZEL_FAM_RC_ERR_NOT_FOUND;
    const uint64_t end = dataEnd(r);
    // The data must lie wholly inside the buffer before either name is read, so readName only
    // needs end as its bound.
    if (end > length)
        return tooSmall(ctx, length, end);
    uint64_t at = r.data;
    char* o = nullptr;
    char* g = nullptr;
    // Owner then group, sharing at, so the group starts where the owner's bytes ended.
    rc = readName(ctx, b, &at, end, length, &o);
    if (rc == ZEL_FAM_RC_OK)
        rc = readName(ctx, b, &at, end, length, &g);
    // Only o can need freeing: readName sets g only on success, and a failed owner read skips the
    // group.
    if (rc) {
        famFree(ctx, o);
        return rc;
    }
    *owner = o;
    *group = g;
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode FamGetStatFromAlternateStreams(FamContext* ctx, uint32_t length, const void* buffer,
                                                     FamStat* st)
{
    FAM_CHECK_CTX(ctx);
    if (!st) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    void* plain = nullptr;
    uint32_t size = 0, allocated = 0;
    // allocated tells whether plain must be freed at the end.
    FamRetCode rc = FamDecompressAltStreams(ctx, buffer, length, &plain, &size, &allocated);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Error while decompressing alternate streams, FAM error=%d", rc);
        return rc;
    }
    // Zeroed only after decompression succeeds, so that failure leaves st untouched.
    std::memset(st, 0, sizeof *st);
    const auto* b = static_cast<const uint8_t*>(plain);
    Record r{};
    uint64_t stop = 0;
    Step s = findRecord(
        ctx, b, size, [](const FamStreamHeader& h) { return h.kind == FAM_KIND_STAT; }, &r, &stop, &rc);
    // No stat record: for a buffer of only whole records the walk ends with stop equal to size.
    if (s == Step::End)
        rc = tooSmall(ctx, size, stop);
    else if (s == Step::Found && dataEnd(r) > size)
        rc = tooSmall(ctx, size, dataEnd(r));
    else if (s == Step::Found) {
        const uint8_t* data = b + r.data;
        switch (r.h.streamId) {
        case FAM_STREAM_STAT:
        case FAM_STREAM_STAT_200:
        case FAM_STREAM_STAT_300:
            rc = famNetToStat(ctx, data, r.h.dataLength, st);
            break;
        case kPortableStream:
            rc = famPortableToStat(ctx, data, r.h.dataLength, st);
            break;
        default:
            FAM_LOG(ctx, 1, kError, "Invalid stream=%d", int32_t(r.h.streamId));
            rc = ZEL_FAM_RC_UNDEFINED_ERR;
        }
        // Names come from the owner record only for the first plain stat stream id, and only when
        // the decoder set neither.
        if (rc == ZEL_FAM_RC_OK && r.h.streamId == FAM_STREAM_STAT && !st->ownerName && !st->groupName) {
            char* owner = nullptr;
            char* group = nullptr;
            // A failed name lookup is logged but leaves rc as it was: the stat is still returned.
            FamRetCode u = FamGetUserInfoFromAlternateStreams(ctx, size, plain, &owner, &group);
            if (u)
                FAM_LOG(ctx, 1, kError, "Unable to get owner information, FAM retcode = %d", u);
            else
                takeNames(ctx, st, owner, group);
        }
    }
    if (allocated)
        famFree(ctx, plain);
    return rc;
}

ZEL_EXPORT FamRetCode FamGetAlternateStreamsFromStat(FamContext* ctx, const FamStat* st, uint32_t* length,
                                                     void** buffer)
{
    FAM_CHECK_CTX(ctx);
    if (!st || !length || !buffer) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *length = 0;
    *buffer = nullptr;
    uint8_t* packed = nullptr;
    uint32_t cap = 0, n = 0;
    FamRetCode rc = famStatToPortable(ctx, st, &packed, &cap, &n);
    if (rc) {
        famFree(ctx, packed);
        FAM_LOG(ctx, 2, kError, "Unable to convert structure, FAM error=%d", rc);
        return rc;
    }
    // Two headers and the portable data: n = 100 gives 172 bytes, with the end header at offset
    // 136.
    const uint64_t total = 2 * uint64_t(kRecHead) + n;
    auto* out = static_cast<uint8_t*>(famAlloc(ctx, total));
    if (!out) {
        famFree(ctx, packed);
        FAM_LOG(ctx, 2, kError, "Unable to allocate memory (requested size=%d)", int32_t(total));
        return ZEL_FAM_RC_ERR_MEM;
    }
    // Version 1 here matches the only version findRecord accepts.
    fambe::putHeader(out, 1, FAM_KIND_STAT, kPortableStream, 0, ctx->platform, 1000, 0, n);
    std::memcpy(out + kRecHead, packed, n);
    fambe::putHeader(out + kRecHead + n, 1, FAM_KIND_END, FAM_STREAM_END, 0, ctx->platform, 1000, 0, 0);
    famFree(ctx, packed);
    *buffer = out;
    *length = uint32_t(total);
    return ZEL_FAM_RC_OK;
}

} // extern "C"
