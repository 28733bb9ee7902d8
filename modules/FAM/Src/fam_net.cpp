// Network byte order: the exported swaps, stream headers and the network
// form of the stat record.
#include <cstring>

#include "fam_internal.h"
#include "zel/win/winsock.h"

// Source name that the exported swaps pass to famNoContext when they are called without a context.
#define FAM_SRC "FAM/Src/fam_common"

namespace {

// The value is swapped with htonl and then copied with memcpy, so p may point to a buffer offset
// of any alignment.
void put32(uint8_t* p, uint32_t v)
{
    v = win::htonl(v);
    std::memcpy(p, &v, 4);
}
// The 64-bit swap comes from the context's hton64Fn, because the socket library's htonl and htons
// cover only 32 and 16 bits.
void put64(FamContext* ctx, uint8_t* p, uint64_t v)
{
    v = ctx->hton64Fn(v);
    std::memcpy(p, &v, 8);
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return win::ntohl(v);
}
uint64_t get64(FamContext* ctx, const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ctx->ntoh64Fn(v);
}

// The fixed fields are written at byte offsets 0 to 83. Any string follows at kFixed, and its byte
// length is carried in w1 or w2.
constexpr size_t kFixed = sizeof(FamStatNet);

// Byte length of a record string with its terminator.
uint32_t stringBytes(const void* s, uint32_t encoding)
{
    // A null string counts as 0 bytes, so famStatToNet sends no string and writes a length of 0.
    if (!s)
        return 0;
    // For UTF-16, the length is the number of units times 2, plus 2 for the zero unit. For
    // example, "ab" gives 6 bytes; in UTF-8 it gives 3.
    if (encoding == FAM_ENCODING_UTF16)
        return static_cast<uint32_t>(famLenW(static_cast<const char16_t*>(s)) * 2 + 2);
    return static_cast<uint32_t>(std::strlen(static_cast<const char*>(s)) + 1);
}

// Copies a string of `len` bytes from the form into a new block. The
// string must end with its terminator inside those bytes (a zero byte in
// UTF-8, a zero unit in UTF-16), else the form is malformed (9); the caller
// has checked that the bytes lie inside the form.
FamRetCode readString(FamContext* ctx, const uint8_t* p, uint32_t len, uint32_t encoding, void** out)
{
    const bool wide = encoding == FAM_ENCODING_UTF16;
    // Only the final terminator is checked, and a zero earlier in the string is accepted. A UTF-16
    // length of 5 or 1 is rejected before any byte is read.
    if (wide ? (len < 2 || (len & 1) || p[len - 1] || p[len - 2]) : p[len - 1] != 0)
        return ZEL_FAM_RC_ERR_FORMAT;
    auto* s = static_cast<uint8_t*>(famAlloc(ctx, len));
    if (!s) {
        FAM_LOG(ctx, 2, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(len));
        return ZEL_FAM_RC_ERR_MEM;
    }
    std::memcpy(s, p, len);
    // Each unit of the new copy, terminator included, is turned back from network order in place.
    if (wide) {
        auto* w = reinterpret_cast<char16_t*>(s);
        for (size_t i = 0; i < len / 2; ++i)
            w[i] = static_cast<char16_t>(win::ntohs(static_cast<uint16_t>(w[i])));
    }
    *out = s;
    return ZEL_FAM_RC_OK;
}

} // namespace

// *buffer is reused when *size already covers the record, and grown with famRealloc otherwise. If
// that fails, *buffer is left unchanged. On success, *size is set to the record's length, which
// can be smaller than the buffer.
FamRetCode famStatToNet(FamContext* ctx, const FamStat* st, uint8_t** buffer, uint32_t* size)
{
    const void* str = nullptr;
    // The only strings sent are a mount point's volume name and a link's target. Every other
    // object goes out with slen 0.
    if (st->type == FAM_OBJ_DIR && st->u.dir.isMountPoint && st->u.dir.volumeName)
        str = st->u.dir.volumeName;
    else if (st->type == FAM_OBJ_LINK && st->u.linkTarget)
        str = st->u.linkTarget;
    uint32_t slen = stringBytes(str, st->encoding);
    uint32_t total = static_cast<uint32_t>(kFixed) + slen;
    if (!*buffer || *size < total) {
        auto* grown = static_cast<uint8_t*>(famRealloc(ctx, *buffer, total));
        if (!grown) {
            FAM_LOG(ctx, 2, kError, "Unable to allocate memory (requested size=%d)", static_cast<int>(total));
            return ZEL_FAM_RC_ERR_MEM;
        }
        *buffer = grown;
    }
    uint8_t* b = *buffer;
    // The record is zeroed first so that words a type does not use reach the wire as zeros.
    std::memset(b, 0, total);
    put32(b + 0, st->type);
    put64(ctx, b + 4, st->size);
    put64(ctx, b + 12, st->accessTime);
    put64(ctx, b + 20, st->modificationTime);
    put64(ctx, b + 28, st->creationTime);
    put64(ctx, b + 36, st->device);
    put64(ctx, b + 44, st->fileId);
    put32(b + 52, st->linkCount);
    put32(b + 56, st->encoding);
    put32(b + 60, st->attributes);
    put32(b + 64, st->spareWord);
    put32(b + 68, st->extendedInfo);
    put32(b + 72, st->mode);
    // The two type-dependent words sit at offsets 76 and 80. For example, a link target "ab" in
    // UTF-8 gives w1 = 3 and a total of kFixed + 3.
    uint32_t w1 = 0, w2 = 0;
    switch (st->type) {
    case 1: case 4: case 7: case 8: w1 = st->u.typeWord; break;
    case 2: w1 = st->u.dir.isMountPoint; w2 = slen; break;
    case 3: w1 = slen; break;
    case 5: case 6: w1 = st->u.deviceNumbers[0]; w2 = st->u.deviceNumbers[1]; break;
    default: break;
    }
    put32(b + 76, w1);
    put32(b + 80, w2);
    if (slen) {
        std::memcpy(b + kFixed, str, slen);
        if (st->encoding == FAM_ENCODING_UTF16) {
            // Each 16-bit unit of the copy in b is swapped, so the caller's string stays in host
            // order.
            for (uint32_t i = 0; i < slen; i += 2) {
                uint16_t u;
                std::memcpy(&u, b + kFixed + i, 2);
                u = win::htons(u);
                std::memcpy(b + kFixed + i, &u, 2);
            }
        }
    }
    *size = total;
    return ZEL_FAM_RC_OK;
}

FamRetCode famNetToStat(FamContext* ctx, const uint8_t* b, uint64_t length, FamStat* st)
{
    // The length is checked before any field is read, so the record's fixed part lies inside the
    // buffer.
    if (length < kFixed)
        return ZEL_FAM_RC_ERR_FORMAT;
    st->type = get32(b + 0);
    st->size = get64(ctx, b + 4);
    st->accessTime = get64(ctx, b + 12);
    st->modificationTime = get64(ctx, b + 20);
    st->creationTime = get64(ctx, b + 28);
    st->device = get64(ctx, b + 36);
    st->fileId = get64(ctx, b + 44);
    st->linkCount = get32(b + 52);
    st->encoding = get32(b + 56);
    st->attributes = get32(b + 60);
    st->spareWord = get32(b + 64);
    st->extendedInfo = get32(b + 68);
    st->mode = get32(b + 72);
    uint32_t w1 = get32(b + 76), w2 = get32(b + 80);
    // This switch fills the same union member that famStatToNet read for each type.
    switch (st->type) {
    case 1: case 4: case 7: case 8:
        st->u.typeWord = w1;
        break;
    case 5: case 6:
        st->u.deviceNumbers[0] = w1;
        st->u.deviceNumbers[1] = w2;
        break;
    case 2:
        st->u.dir.isMountPoint = w1;
        st->u.dir.volumeName = nullptr;
        if (w2 != 0) {
            // length - kFixed cannot underflow, because of the check at the top. The string must
            // fit entirely after the fixed part.
            if (w2 > length - kFixed)
                return ZEL_FAM_RC_ERR_FORMAT;
            void* s = nullptr;
            FamRetCode rc = readString(ctx, b + kFixed, w2, st->encoding, &s);
            st->u.dir.volumeName = s;
            // On failure, s stays null, so volumeName is never left pointing at a freed or partial
            // block. On success, the caller owns the famAlloc block.
            return rc;
        }
        break;
    case 3:
        st->u.linkTarget = nullptr;
        if (w1 != 0) {
            if (w1 > length - kFixed)
                return ZEL_FAM_RC_ERR_FORMAT;
            void* s = nullptr;
            FamRetCode rc = readString(ctx, b + kFixed, w1, st->encoding, &s);
            st->u.linkTarget = s;
            return rc;
        }
        break;
    default:
        break;
    }
    return ZEL_FAM_RC_OK;
}

extern "C" {

// Without a context, each swap returns famNoContext's result instead of a swapped value. The
// 16-bit forms truncate it to 16 bits.
ZEL_EXPORT uint16_t hton16(FamContext* ctx, uint16_t v)
{
    if (!ctx)
        return static_cast<uint16_t>(famNoContext(FAM_SRC, __LINE__));
    return win::htons(v);
}
ZEL_EXPORT uint32_t hton32(FamContext* ctx, uint32_t v)
{
    if (!ctx)
        return famNoContext(FAM_SRC, __LINE__);
    return win::htonl(v);
}
// The 64-bit forms use the context's own swap functions; the 16- and 32-bit forms use the socket
// library's.
ZEL_EXPORT uint64_t hton64(FamContext* ctx, uint64_t v)
{
    if (!ctx)
        return famNoContext(FAM_SRC, __LINE__);
    return ctx->hton64Fn(v);
}
ZEL_EXPORT uint16_t ntoh16(FamContext* ctx, uint16_t v)
{
    if (!ctx)
        return static_cast<uint16_t>(famNoContext(FAM_SRC, __LINE__));
    return win::ntohs(v);
}
ZEL_EXPORT uint32_t ntoh32(FamContext* ctx, uint32_t v)
{
    if (!ctx)
        return famNoContext(FAM_SRC, __LINE__);
    return win::ntohl(v);
}
ZEL_EXPORT uint64_t ntoh64(FamContext* ctx, uint64_t v)
{
    if (!ctx)
        return famNoContext(FAM_SRC, __LINE__);
    return ctx->ntoh64Fn(v);
}

// *in is copied before any field is written, so in and out may be the same header.
ZEL_EXPORT FamRetCode htonHeader(FamContext* ctx, const FamStreamHeader* in, FamStreamHeader* out)
{
    if (!in || !out)
        return ZEL_FAM_RC_ERR_PARAM;
    FamStreamHeader h = *in;
    out->version = hton32(ctx, h.version);
    out->kind = hton32(ctx, h.kind);
    out->streamId = hton32(ctx, h.streamId);
    out->byteOrder = hton32(ctx, h.byteOrder);
    out->platform = hton32(ctx, h.platform);
    out->sixthWord = hton32(ctx, h.sixthWord);
    out->nameLength = hton32(ctx, h.nameLength);
    out->dataLength = hton64(ctx, h.dataLength);
    return ZEL_FAM_RC_OK;
}

// Headers coming off the wire go through the same per-field conversion as htonHeader.
ZEL_EXPORT FamRetCode ntohHeader(FamContext* ctx, const FamStreamHeader* in, FamStreamHeader* out)
{
    return htonHeader(ctx, in, out);
}

// length bounds the whole record, string included, and is passed on unchanged so famNetToStat can
// check the fixed part and the string against it.
ZEL_EXPORT FamRetCode ntohStat(FamContext* ctx, const FamStatNet* in, uint64_t length, FamStat* st)
{
    FAM_CHECK_CTX(ctx);
    if (!in || !st)
        return ZEL_FAM_RC_ERR_PARAM;
    return famNetToStat(ctx, reinterpret_cast<const uint8_t*>(in), length, st);
}

} // extern "C"
