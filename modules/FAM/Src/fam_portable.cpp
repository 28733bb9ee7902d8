// The portable stat record (stream 1000): an 80-byte fixed part in network
// byte order, then the link target, owner and group names, each with its
// terminator, UTF-16 units in network order.
#include <cstring>

#include "fam_bar_internal.h"

#define FAM_SRC "fam_portable.cpp"

namespace {

// Size of the fixed part: string data starts at this offset, and the three string byte lengths are
// the last three 32-bit fields, at offsets 68, 72 and 76.
constexpr uint32_t kFixed = 80;

// Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04 whatever the
// host order.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The high 32 bits go at p and the low 32 bits at p + 4, which keeps the whole 64-bit value
// big-endian.
void put64(uint8_t* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}
uint32_t get32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// Reverses put64: the high word is read at p and the low word at p + 4.
uint64_t get64(const uint8_t* p) { return (static_cast<uint64_t>(get32(p)) << 32) | get32(p + 4); }

// Bytes of a string in the record's encoding, terminator included (0 for none).
uint32_t bytesOf(const void* s, uint32_t encoding)
{
    if (!s)
        return 0;
    // A UTF-16 string counts its units plus one terminator, two bytes each, so u"ab" gives (2 + 1)
    // * 2 = 6; a narrow "ab" gives 3.
    if (encoding == FAM_ENCODING_UTF16)
        return static_cast<uint32_t>((famLenW(static_cast<const char16_t*>(s)) + 1) * 2);
    return static_cast<uint32_t>(std::strlen(static_cast<const char*>(s)) + 1);
}

// n comes from bytesOf, so the terminator is copied too; the in-place swap walks whole units and
// would leave an odd trailing byte alone.
void copyString(uint8_t* to, const void* s, uint32_t n, uint32_t encoding)
{
    if (!n)
        return;
    std::memcpy(to, s, n);
    if (encoding == FAM_ENCODING_UTF16)
        for (uint32_t i = 0; i + 1 < n; i += 2)
            std::swap(to[i], to[i + 1]); // little-endian host to network order
}

} // namespace

FamRetCode famStatToPortable(FamContext* ctx, const FamStat* st, uint8_t** buffer, uint32_t* capacity,
                             uint32_t* length)
{
    // Only a link has a target in the union; for other types ln stays 0, so no target is written
    // and offset 68 holds 0.
    const void* link = st->type == FAM_OBJ_LINK ? st->u.linkTarget : nullptr;
    const uint32_t ln = bytesOf(link, st->encoding), on = bytesOf(st->ownerName, st->encoding),
                   gn = bytesOf(st->groupName, st->encoding);
    // Summed in 64 bits so that three large 32-bit lengths cannot wrap around before the size
    // limit is checked.
    const uint64_t total = static_cast<uint64_t>(kFixed) + ln + on + gn;
    if (total > FAM_MAX_BUFFERED_RECORD)
        return ZEL_FAM_RC_ERR_PARAM;
    // The caller's buffer is reused when it is big enough. On allocation failure *buffer and
    // *capacity are left as they were.
    if (!*buffer || *capacity < total) {
        auto* grown = static_cast<uint8_t*>(famRealloc(ctx, *buffer, total));
        if (!grown) {
            FAM_NOMEM(ctx, total);
            return ZEL_FAM_RC_ERR_MEM;
        }
        *buffer = grown;
        *capacity = static_cast<uint32_t>(total);
    }
    uint8_t* b = *buffer;
    // Zeroing matters only for offsets 52 to 59, which are left unwritten unless the object is of
    // type 5 or 6; every other fixed field is written below.
    std::memset(b, 0, kFixed);
    put32(b, st->type);
    put64(b + 4, st->size);
    put64(b + 12, st->accessTime);
    put64(b + 20, st->modificationTime);
    put64(b + 28, st->creationTime);
    put32(b + 36, st->encoding);
    put32(b + 40, st->attributes);
    put32(b + 44, st->extendedInfo);
    put32(b + 48, st->mode);
    if (st->type == 5 || st->type == 6) {
        put32(b + 52, st->u.deviceNumbers[0]);
        put32(b + 56, st->u.deviceNumbers[1]);
    }
    put32(b + 60, st->uid);
    put32(b + 64, st->gid);
    put32(b + 68, ln);
    put32(b + 72, on);
    put32(b + 76, gn);
    // The strings follow back to back in the order link target, owner, group, matching the three
    // length fields.
    uint32_t at = kFixed;
    copyString(b + at, link, ln, st->encoding);
    at += ln;
    copyString(b + at, st->ownerName, on, st->encoding);
    at += on;
    copyString(b + at, st->groupName, gn, st->encoding);
    *length = static_cast<uint32_t>(total);
    return ZEL_FAM_RC_OK;
}

FamRetCode famPortableToStat(FamContext* ctx, const uint8_t* b, uint64_t length, FamStat* st)
{
    // st is cleared before any check, so on every error return its string pointers are null and
    // nothing needs freeing.
    std::memset(st, 0, sizeof *st);
    if (length < kFixed)
        return ZEL_FAM_RC_ERR_FORMAT;
    st->type = get32(b);
    st->size = get64(b + 4);
    st->accessTime = get64(b + 12);
    st->modificationTime = get64(b + 20);
    st->creationTime = get64(b + 28);
    st->encoding = get32(b + 36);
    st->attributes = get32(b + 40);
    st->extendedInfo = get32(b + 44);
    st->mode = get32(b + 48);
    if (st->type == 5 || st->type == 6) {
        st->u.deviceNumbers[0] = get32(b + 52);
        st->u.deviceNumbers[1] = get32(b + 56);
    }
    st->uid = get32(b + 60);
    st->gid = get32(b + 64);
    // The lengths are widened to 64 bits so that their sum cannot overflow. The check's
    // subtraction cannot underflow, because length is already known to be at least kFixed.
    const uint64_t lens[3] = {get32(b + 68), get32(b + 72), get32(b + 76)};
    // Every inner length lies inside the record; a string is forced to end
    // with its terminator.
    if (lens[0] + lens[1] + lens[2] > length - kFixed || (st->type != FAM_OBJ_LINK && lens[0]))
        return ZEL_FAM_RC_ERR_FORMAT;
    const bool wide = st->encoding == FAM_ENCODING_UTF16;
    void* out[3] = {nullptr, nullptr, nullptr};
    uint64_t at = kFixed;
    for (int k = 0; k < 3; ++k) {
        const uint64_t n = lens[k];
        if (!n)
            continue;
        // A UTF-16 string must have an even byte count. out starts all null, so freeing every slot
        // releases only the strings already built.
        if (wide && (n & 1)) {
            for (void* p : out)
                famFree(ctx, p);
            return ZEL_FAM_RC_ERR_FORMAT;
        }
        // The two extra bytes guarantee a full UTF-16 terminator even when the stored string lacks
        // one.
        auto* s = static_cast<uint8_t*>(famAlloc(ctx, n + 2));
        if (!s) {
            FAM_NOMEM(ctx, n);
            for (void* p : out)
                famFree(ctx, p);
            return ZEL_FAM_RC_ERR_MEM;
        }
        std::memcpy(s, b + at, n);
        if (wide)
            for (uint64_t i = 0; i + 1 < n; i += 2)
                std::swap(s[i], s[i + 1]);
        // The last byte, or the last unit when wide, is overwritten with zero whatever it held. A
        // narrow string of n = 1 therefore decodes to an empty string.
        s[n] = s[n + 1] = 0;
        if (wide)
            s[n - 2] = s[n - 1] = 0;
        else
            s[n - 1] = 0;
        out[k] = s;
        at += n;
    }
    // out[0] can be non-null only for a link, because a non-link with a target length was rejected
    // above.
    if (st->type == FAM_OBJ_LINK)
        st->u.linkTarget = out[0];
    st->ownerName = out[1];
    st->groupName = out[2];
    return ZEL_FAM_RC_OK;
}
