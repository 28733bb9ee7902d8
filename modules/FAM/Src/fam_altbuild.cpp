// Alternate-stream builder and walker over the context's work buffer.
//
// The work buffer starts with a 12-byte head in host order (mode, walk
// position, used length) and then holds the records in their plain form
// (36-byte big-endian header, name, data). Every length read back from a
// record is checked against the used length in 64-bit arithmetic.
#include <cstring>

#include "fam_bar_internal.h"
#include "fam_be.h"
#include "fam_internal.h"
#include "zel/fam/fam_altstreams.h"

#define FAM_SRC "FAM/Src/fam_altbuild"

namespace {

constexpr uint32_t kHead = 12;
constexpr uint32_t kRecHead = 36;
// Values of the head's mode word. 0 means neither mode, and then FamAddStream and FamGetNextStream
// refuse with ZEL_FAM_RC_ERR_PARAM.
constexpr uint32_t kModeBuild = 1, kModeWalk = 2;
// FamEndAternateStreams always uses this compressor type, so without a registered type-2 callback
// ending a build fails.
constexpr uint32_t kEndCompressor = 2;

using fambe::get16;
using fambe::get32;
using fambe::put16;

// Holds the work buffer and its capacity. Mode, walk position and used length live in the buffer's
// first three host-order words, not in this struct.
struct Work {
    uint8_t* buf = nullptr;
    uint64_t cap = 0;
    // Until the buffer can hold its 12-byte head, the mode reads as 0 without touching the buffer.
    uint32_t mode() const { return cap >= kHead ? reinterpret_cast<const uint32_t*>(buf)[0] : 0; }
    uint32_t& pos() { return reinterpret_cast<uint32_t*>(buf)[1]; }
    uint32_t& used() { return reinterpret_cast<uint32_t*>(buf)[2]; }
};

// Creates the zero-filled Work record on first use and keeps it in ctx->altWork until
// famFreeAltWork. Returns null only when that allocation fails.
Work* work(FamContext* ctx)
{
    if (!ctx->altWork) {
        void* p = famCalloc(ctx, sizeof(Work));
        if (!p)
            return nullptr;
        ctx->altWork = new (p) Work;
    }
    return static_cast<Work*>(ctx->altWork);
}

// Leaves a big-enough buffer alone. Otherwise it reallocates to need plus 1024 bytes of slack,
// e.g. need 48 gives 1072. Sizes over 4 GiB - 1 are refused, which keeps every offset inside the
// buffer within the 32-bit pos and used words.
FamRetCode grow(FamContext* ctx, uint8_t** buf, uint64_t* cap, uint64_t need)
{
    if (need <= *cap)
        return ZEL_FAM_RC_OK;
    uint64_t size = need + 1024;
    if (size > 0xFFFFFFFFull) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(size));
        return ZEL_FAM_RC_ERR_MEM;
    }
    void* p = famRealloc(ctx, *buf, size);
    if (!p) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(size));
        return ZEL_FAM_RC_ERR_MEM;
    }
    *buf = static_cast<uint8_t*>(p);
    *cap = size;
    return ZEL_FAM_RC_OK;
}

// Bytes a record of `id` will take after its header, measured before
// anything is reserved; 13 when the structure cannot be carried.
FamRetCode measure(const FamStreamHeader& h, const void* name, const void* data, uint64_t* len)
{
    // A null string counts as empty. A string longer than 65535 bytes cannot be given a 16-bit
    // length, so it makes the record invalid.
    auto text = [](const char* s, uint64_t* n) {
        *n = s ? std::strlen(s) : 0;
        return *n <= 0xFFFF;
    };
    uint64_t n = 0, total = 0;
    switch (h.streamId) {
    // Metadata is a 2-byte count, then per entry a 2-byte value type, a 2-byte name length, the
    // name, a 2-byte value length and the value. One entry named k with a 3-byte value gives 2 + 6
    // + 1 + 3 = 12.
    case 500: {
        auto* l = static_cast<const FamMetaDataList*>(data);
        if (l->count > 0xFFFF || (l->count && !l->entries))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 2;
        for (uint32_t i = 0; i < l->count; ++i) {
            const FamMetaData& e = l->entries[i];
            if (e.valueType > 0xFFFF || !text(e.name, &n) || e.valueLength > 0xFFFF ||
                (e.valueLength && !e.value))
                return ZEL_FAM_RC_ERR_PARAM;
            total += 6 + n + e.valueLength;
        }
        break;
    }
    // HTTP headers are a 2-byte count, then per entry a 2-byte tag and two length-prefixed texts,
    // hence 6 + name + value per entry.
    case 501: {
        auto* l = static_cast<const FamHttpHeadersList*>(data);
        if (l->count > 0xFFFF || (l->count && !l->entries))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 2;
        for (uint32_t i = 0; i < l->count; ++i) {
            const FamHttpHeader& e = l->entries[i];
            uint64_t v = 0;
            if (e.tag > 0xFFFF || !text(e.name, &n) || !text(e.value, &v))
                return ZEL_FAM_RC_ERR_PARAM;
            total += 6 + n + v;
        }
        break;
    }
    // The ACL is one length-prefixed text.
    case 502:
        if (!text(static_cast<const FamOnlineStorageACL*>(data)->text, &n))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 2 + n;
        break;
    // Lock data is two 16-bit numbers and a length-prefixed text.
    case 503: {
        auto* l = static_cast<const FamObjectLockData*>(data);
        if (l->first > 0xFFFF || l->second > 0xFFFF || !text(l->text, &n))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 6 + n;
        break;
    }
    // Id 1 has no body, and FamAddStream also zeroes its header lengths.
    case 1:
        total = 0;
        break;
    default:
        // A length without its bytes cannot be appended.
        if ((h.nameLength && !name) || (h.dataLength && !data))
            return ZEL_FAM_RC_ERR_PARAM;
        // Raw records keep the caller's lengths. Their sum is taken in 64 bits, so two large
        // lengths cannot wrap before grow checks them.
        total = uint64_t(h.nameLength) + h.dataLength;
        break;
    }
    *len = total;
    return ZEL_FAM_RC_OK;
}

// A portable stat record packed before anything is reserved.
struct Packed {
    FamContext* ctx;
    uint8_t* p = nullptr;
    // Frees the packed record on every return from FamAddStream, including a failed grow.
    ~Packed() { famFree(ctx, p); }
};

// Writes without bounds checks. FamAddStream first grows the buffer by measure's length, and each
// write here matches a term counted there.
struct Writer {
    uint8_t* p;
    void u16(uint32_t v) { put16(p, uint16_t(v)); p += 2; }
    void bytes(const void* s, uint64_t n)
    {
        if (n)
            std::memcpy(p, s, n);
        p += n;
    }
    // A null string is written as a zero length with no bytes, as measure counted it.
    void text(const char* s) {
        uint64_t n = s ? std::strlen(s) : 0;
        u16(uint32_t(n));
        bytes(s, n);
    }
};

// Reads structured data inside [p, end).
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    // No read passes end, so a truncated record yields false instead of reading beyond the
    // record's data.
    bool u16(uint32_t* v)
    {
        if (end - p < 2)
            return false;
        *v = get16(p);
        p += 2;
        return true;
    }
    // A text of a u16 length, terminated in a block of the context.
    bool text(FamContext* ctx, char** out, uint32_t* lenOut = nullptr)
    {
        // n + 1 cannot overflow because n is at most 65535. An allocation failure also returns
        // false, which callers report as a malformed record rather than as ZEL_FAM_RC_ERR_MEM.
        uint32_t n = 0;
        if (!u16(&n) || uint64_t(end - p) < n)
            return false;
        char* s = static_cast<char*>(famAlloc(ctx, n + 1));
        if (!s)
            return false;
        std::memcpy(s, p, n);
        s[n] = 0;
        p += n;
        *out = s;
        if (lenOut)
            *lenOut = n;
        return true;
    }
};

// Turns a structured record's data back into a newly allocated structure in *out. Data too short
// for what it declares gives ZEL_FAM_RC_UNDEFINED_ERR, and any partial structure is freed. Bytes
// past the structure are not checked, and any id other than 500 to 502 is decoded as 503.
FamRetCode decodeStructured(FamContext* ctx, uint32_t id, const uint8_t* p, uint64_t len, void** out)
{
    Reader r{p, p + len};
    constexpr FamRetCode bad = ZEL_FAM_RC_UNDEFINED_ERR;
    switch (id) {
    case 500: {
        auto* l = static_cast<FamMetaDataList*>(famCalloc(ctx, sizeof(FamMetaDataList)));
        uint32_t count = 0;
        if (!l)
            return ZEL_FAM_RC_ERR_MEM;
        if (!r.u16(&count)) {
            famFree(ctx, l);
            return bad;
        }
        if (count) {
            l->entries = static_cast<FamMetaData*>(famCalloc(ctx, sizeof(FamMetaData) * count));
            if (!l->entries) {
                famFree(ctx, l);
                return ZEL_FAM_RC_ERR_MEM;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            FamMetaData& e = l->entries[i];
            // count is raised before entry i is read, so on failure FamFreeMetaDataList also frees
            // whatever entry i already holds. Entries are zero-filled, so fields not yet read are
            // null.
            l->count = i + 1;
            char* value = nullptr;
            // The value is read as text, so it gains a terminating zero that valueLength does not
            // count.
            if (!r.u16(&e.valueType) || !r.text(ctx, &e.name) || !r.text(ctx, &value, &e.valueLength)) {
                FamFreeMetaDataList(ctx, &l);
                return bad;
            }
            e.value = reinterpret_cast<uint8_t*>(value);
        }
        l->count = count;
        *out = l;
        return ZEL_FAM_RC_OK;
    }
    case 501: {
        auto* l = static_cast<FamHttpHeadersList*>(famCalloc(ctx, sizeof(FamHttpHeadersList)));
        uint32_t count = 0;
        if (!l)
            return ZEL_FAM_RC_ERR_MEM;
        if (!r.u16(&count)) {
            famFree(ctx, l);
            return bad;
        }
        if (count) {
            l->entries = static_cast<FamHttpHeader*>(famCalloc(ctx, sizeof(FamHttpHeader) * count));
            if (!l->entries) {
                famFree(ctx, l);
                return ZEL_FAM_RC_ERR_MEM;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            FamHttpHeader& e = l->entries[i];
            // As with metadata, count covers the entry being read, so a failure also frees that
            // entry's partial strings.
            l->count = i + 1;
            if (!r.u16(&e.tag) || !r.text(ctx, &e.name) || !r.text(ctx, &e.value)) {
                FamFreeHttpHeadearsList(ctx, &l);
                return bad;
            }
        }
        l->count = count;
        *out = l;
        return ZEL_FAM_RC_OK;
    }
    case 502: {
        auto* a = static_cast<FamOnlineStorageACL*>(famCalloc(ctx, sizeof(FamOnlineStorageACL)));
        if (!a)
            return ZEL_FAM_RC_ERR_MEM;
        if (!r.text(ctx, &a->text)) {
            famFree(ctx, a);
            return bad;
        }
        *out = a;
        return ZEL_FAM_RC_OK;
    }
    default: { // 503
        auto* k = static_cast<FamObjectLockData*>(famCalloc(ctx, sizeof(FamObjectLockData)));
        if (!k)
            return ZEL_FAM_RC_ERR_MEM;
        // A text length of 0 means no text.
        bool ok = r.u16(&k->first) && r.u16(&k->second) && r.end - r.p >= 2;
        if (ok && get16(r.p))
            ok = r.text(ctx, &k->text);
        if (!ok) {
            famFree(ctx, k);
            return bad;
        }
        *out = k;
        return ZEL_FAM_RC_OK;
    }
    }
}

} // namespace

// Drops this context's reference to the shared module. The pointer is cleared first, so a second
// call on the same context does nothing, and only the call that brings the count to 0 runs
// release.
void famReleaseModule(FamContext* ctx)
{
    FamSharedModule* m = ctx->module;
    ctx->module = nullptr;
    if (m && __atomic_sub_fetch(&m->refs, 1, __ATOMIC_ACQ_REL) == 0)
        m->release(m);
}

// Frees the work buffer and its record; work() creates a fresh, empty one on next use.
void famFreeAltWork(FamContext* ctx)
{
    auto* w = static_cast<Work*>(ctx->altWork);
    if (!w)
        return;
    famFree(ctx, w->buf);
    famFree(ctx, w);
    ctx->altWork = nullptr;
}

// Lends the work buffer, at no less than size bytes, to other code. Unlike grow, it reallocates to
// exactly size with no slack. A larger existing buffer is kept, so *capacity may exceed size.
FamRetCode famAltWorkBuffer(FamContext* ctx, uint64_t size, uint8_t** buffer, uint64_t* capacity)
{
    Work* w = work(ctx);
    if (!w) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(sizeof(Work)));
        return ZEL_FAM_RC_ERR_MEM;
    }
    if (w->cap < size) {
        void* p = size <= 0xFFFFFFFFull ? famRealloc(ctx, w->buf, size) : nullptr;
        if (!p) {
            FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(size));
            return ZEL_FAM_RC_ERR_MEM;
        }
        w->buf = static_cast<uint8_t*>(p);
        w->cap = size;
    }
    if (w->cap >= kHead)
        reinterpret_cast<uint32_t*>(w->buf)[0] = 0; // neither building nor walking any more
    *buffer = w->buf;
    *capacity = w->cap;
    return ZEL_FAM_RC_OK;
}

extern "C" {

// Mode 1 needs no buffer and mode 2 needs a non-empty one. A walk accepts anything
// FamDecompressAltStreams accepts, including plain records that are not in the compressed form.
FamRetCode FamStartAlternateStreams(FamContext* ctx, uint32_t mode, const void* buffer, uint32_t length)
{
    FAM_CHECK_CTX(ctx);
    if (mode != kModeBuild && mode != kModeWalk)
        return ZEL_FAM_RC_ERR_PARAM;
    if (mode == kModeWalk && (!buffer || !length))
        return ZEL_FAM_RC_ERR_PARAM;
    Work* w = work(ctx);
    if (!w) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)", int32_t(sizeof(Work)));
        return ZEL_FAM_RC_ERR_MEM;
    }
    // What the work buffer held is discarded first: a walk whose buffer
    // does not decompress is an empty one, never the last object's records.
    FamRetCode rc = grow(ctx, &w->buf, &w->cap, kHead);
    if (rc)
        return rc;
    reinterpret_cast<uint32_t*>(w->buf)[0] = mode;
    // Both offsets start just after the head, so an empty list has pos equal to used.
    w->pos() = kHead;
    w->used() = kHead;
    if (mode == kModeBuild)
        return ZEL_FAM_RC_OK;
    void* plain = nullptr;
    uint32_t plainLen = 0, allocated = 0;
    rc = FamDecompressAltStreams(ctx, buffer, length, &plain, &plainLen, &allocated);
    if (rc) {
        FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d", rc);
        return rc;
    }
    // If this grow fails, used stays 12, so the walk is empty, and an allocated plain is still
    // freed below.
    rc = grow(ctx, &w->buf, &w->cap, uint64_t(kHead) + plainLen);
    if (rc == ZEL_FAM_RC_OK && plainLen) {
        std::memmove(w->buf + kHead, plain, plainLen);
        w->used() = kHead + plainLen;
    }
    if (allocated)
        famFree(ctx, plain);
    return rc;
}

// Appends one record in build mode. The record is measured and checked, then the buffer is grown,
// then the body is written and the header last. A refused add or a failed grow therefore leaves
// used unchanged.
FamRetCode FamAddStream(FamContext* ctx, const FamStreamHeader* header, const void* name, const void* data)
{
    FAM_CHECK_CTX(ctx);
    Work* w = static_cast<Work*>(ctx->altWork);
    if (!header || !w || w->mode() != kModeBuild)
        return ZEL_FAM_RC_ERR_PARAM;
    // Works on a copy, because structured and id-1 records get their header lengths rewritten.
    FamStreamHeader h = *header;
    uint32_t id = h.streamId;
    bool structured = id >= 500 && id <= 503;
    // Structured ids and 1000 read data unconditionally, so a null data is refused here.
    if ((structured || id == 1000) && !data)
        return ZEL_FAM_RC_ERR_PARAM;
    uint64_t len = 0;
    FamRetCode rc = ZEL_FAM_RC_OK;
    Packed packed{ctx};
    if (id == 1000) {
        uint32_t cap = 0, n = 0;
        // Id 1000 is converted to its portable form before anything is reserved, and the converted
        // length becomes the record body's length.
        rc = famStatToPortable(ctx, static_cast<const FamStat*>(data), &packed.p, &cap, &n);
        if (rc) {
            FAM_LOG(ctx, 2, kError, "Unable to convert structure, FAM error=%d", rc);
            return rc;
        }
        len = n;
    } else if ((rc = measure(h, name, data, &len))) {
        return rc;
    }
    uint64_t start = w->used();
    // The sum is 64-bit, and grow refuses anything past 4 GiB - 1, so the 32-bit used set below is
    // exact.
    rc = grow(ctx, &w->buf, &w->cap, start + kRecHead + len);
    if (rc)
        return rc;
    Writer out{w->buf + start + kRecHead};
    switch (id) {
    case 500: {
        auto* l = static_cast<const FamMetaDataList*>(data);
        out.u16(l->count);
        for (uint32_t i = 0; i < l->count; ++i) {
            const FamMetaData& e = l->entries[i];
            out.u16(e.valueType);
            out.text(e.name);
            out.u16(e.valueLength);
            out.bytes(e.value, e.valueLength);
        }
        break;
    }
    case 501: {
        auto* l = static_cast<const FamHttpHeadersList*>(data);
        out.u16(l->count);
        for (uint32_t i = 0; i < l->count; ++i) {
            out.u16(l->entries[i].tag);
            out.text(l->entries[i].name);
            out.text(l->entries[i].value);
        }
        break;
    }
    case 502:
        out.text(static_cast<const FamOnlineStorageACL*>(data)->text);
        break;
    case 503: {
        auto* k = static_cast<const FamObjectLockData*>(data);
        out.u16(k->first);
        out.u16(k->second);
        out.text(k->text);
        break;
    }
    case 1000:
        out.bytes(packed.p, len);
        break;
    case 1:
        h.nameLength = 0;
        h.dataLength = 0;
        break;
    default:
        out.bytes(name, h.nameLength);
        out.bytes(data, h.dataLength);
        break;
    }
    // For these ids the header always carries no name and the serialized length as the data
    // length, whatever the caller passed, so the walker can bound the body.
    if (structured || id == 1000) {
        h.nameLength = 0;
        h.dataLength = len;
    }
    fambe::putHeader(w->buf + start, h);
    w->used() = uint32_t(start + kRecHead + len);
    return ZEL_FAM_RC_OK;
}

// In walk mode this does nothing and leaves *out untouched. In build mode the records after the
// head are compressed. The mode stays build, so a later FamAddStream appends to the same list and
// a second end compresses all of it again.
FamRetCode FamEndAternateStreams(FamContext* ctx, void** out, uint32_t* length)
{
    FAM_CHECK_CTX(ctx);
    Work* w = static_cast<Work*>(ctx->altWork);
    if (!w || w->cap < kHead)
        return ZEL_FAM_RC_ERR_PARAM;
    uint32_t mode = w->mode();
    if (mode == kModeWalk)
        return ZEL_FAM_RC_OK;
    if (mode != kModeBuild || !out || !length)
        return ZEL_FAM_RC_ERR_PARAM;
    // The compressed form stays in the context's compression buffer: valid
    // until the next compression on the context.
    uint32_t total = 0;
    FamRetCode rc = famCompressInto(ctx, w->buf + kHead, w->used() - kHead, kEndCompressor, &total);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to compression the alternate streams, FAM error=%d)", rc);
        return rc;
    }
    *out = ctx->compBuffer;
    *length = total;
    return ZEL_FAM_RC_OK;
}

// Decodes the record at the walk position. On any error the position is not advanced, so the next
// call meets the same record.
FamRetCode FamGetNextStream(FamContext* ctx, FamStreamHeader* header, void** name, void** data)
{
    FAM_CHECK_CTX(ctx);
    Work* w = static_cast<Work*>(ctx->altWork);
    if (!header || !name || !data || !w || w->mode() != kModeWalk)
        return ZEL_FAM_RC_ERR_PARAM;
    uint64_t pos = w->pos(), used = w->used();
    if (pos >= used)
        return ZEL_FAM_RC_END_OF_STREAM;
    // A partial header at the end is treated as corruption, not as the end of the list.
    if (used - pos < kRecHead)
        return ZEL_FAM_RC_UNDEFINED_ERR;
    FamStreamHeader h = fambe::getHeader(w->buf + pos);
    uint64_t body = pos + kRecHead;
    // Both checks subtract rather than add, so large lengths cannot wrap. E.g. with used 100 and
    // the header at 12, body is 48, and a 10-byte name leaves room for at most 42 data bytes.
    if (uint64_t(h.nameLength) > used - body || h.dataLength > used - body - h.nameLength)
        return ZEL_FAM_RC_UNDEFINED_ERR;
    const uint8_t* namePtr = w->buf + body;
    const uint8_t* dataPtr = namePtr + h.nameLength;
    void* outName = nullptr;
    void* outData = nullptr;
    FamRetCode rc = ZEL_FAM_RC_OK;
    switch (h.streamId) {
    case 500:
    case 501:
    case 502:
    case 503:
        // Structured and stat records return a null name even when the header has a name length.
        rc = decodeStructured(ctx, h.streamId, dataPtr, h.dataLength, &outData);
        break;
    // Ids 100, 200 and 300 hold a stat record in the form famNetToStat reads, and 1000 holds the
    // portable one that FamAddStream writes. When building, 100 to 300 take the raw default path.
    case 100:
    case 200:
    case 300:
    case 1000: {
        auto* st = static_cast<FamStat*>(famCalloc(ctx, sizeof(FamStat)));
        if (!st)
            return ZEL_FAM_RC_ERR_MEM;
        rc = h.streamId == 1000 ? famPortableToStat(ctx, dataPtr, h.dataLength, st)
                                : famNetToStat(ctx, dataPtr, h.dataLength, st);
        if (rc)
            famFree(ctx, st);
        else
            outData = st;
        break;
    }
    case 1:
        break;
    default:
        // Raw records get separate copies of their name and data; a zero length gives a null
        // pointer.
        if (h.nameLength) {
            outName = famAlloc(ctx, h.nameLength);
            if (!outName)
                return ZEL_FAM_RC_ERR_MEM;
            std::memcpy(outName, namePtr, h.nameLength);
        }
        if (h.dataLength) {
            outData = famAlloc(ctx, h.dataLength);
            if (!outData) {
                famFree(ctx, outName);
                return ZEL_FAM_RC_ERR_MEM;
            }
            std::memcpy(outData, dataPtr, h.dataLength);
        }
        break;
    }
    if (rc)
        return rc;
    // The walk advances by the record's header, whatever the decoder used.
    w->pos() = uint32_t(body + h.nameLength + h.dataLength);
    *header = h;
    *name = outName;
    *data = outData;
    return ZEL_FAM_RC_OK;
}

extern "C++" {
namespace {

// Frees a list of name/value entries (metadata, HTTP headers) and clears the
// caller's pointer.
template <typename List>
FamRetCode freeNameValueList(FamContext* ctx, List** list)
{
    // A null list pointer is refused, while a pointer to null is accepted and stays null. The loop
    // stops at count, which decodeStructured keeps at the number of entries touched.
    FAM_CHECK_CTX(ctx);
    if (!list)
        return ZEL_FAM_RC_ERR_PARAM;
    if (List* l = *list) {
        for (uint32_t i = 0; l->entries && i < l->count; ++i) {
            famFree(ctx, l->entries[i].name);
            famFree(ctx, l->entries[i].value);
        }
        famFree(ctx, l->entries);
        famFree(ctx, l);
    }
    *list = nullptr;
    return ZEL_FAM_RC_OK;
}

} // namespace
} // extern "C++"

// Frees a metadata list as returned by FamGetNextStream, or as partly built by decodeStructured,
// and sets *list to null.
FamRetCode FamFreeMetaDataList(FamContext* ctx, FamMetaDataList** list)
{
    return freeNameValueList(ctx, list);
}

FamRetCode FamFreeHttpHeadearsList(FamContext* ctx, FamHttpHeadersList** list)
{
    return freeNameValueList(ctx, list);
}

// Frees the ACL text and the record and sets *acl to null; a null *acl is accepted.
FamRetCode FamFreeOnlineStorageACL(FamContext* ctx, FamOnlineStorageACL** acl)
{
    FAM_CHECK_CTX(ctx);
    if (!acl)
        return ZEL_FAM_RC_ERR_PARAM;
    if (*acl) {
        famFree(ctx, (*acl)->text);
        famFree(ctx, *acl);
    }
    *acl = nullptr;
    return ZEL_FAM_RC_OK;
}

// Frees the lock text and the record and sets *lock to null; a null *lock is accepted.
FamRetCode FamFreeObjectLockData(FamContext* ctx, FamObjectLockData** lock)
{
    FAM_CHECK_CTX(ctx);
    if (!lock)
        return ZEL_FAM_RC_ERR_PARAM;
    if (*lock) {
        famFree(ctx, (*lock)->text);
        famFree(ctx, *lock);
    }
    *lock = nullptr;
    return ZEL_FAM_RC_OK;
}

} // extern "C"
