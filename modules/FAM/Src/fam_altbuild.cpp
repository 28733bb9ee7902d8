// Alternate-stream builder and walker over the context's work buffer.
//
// The work buffer starts with a 12-byte head in host order (mode, walk
// position, used length) and then holds the records in their plain form
// (36-byte big-endian header, name, data). Every length read back from a
// record is checked against the used length in 64-bit arithmetic.
#include <cstring>

#include "fam_internal.h"
#include "zel/fam/fam_altstreams.h"

#define FAM_SRC "FAM/Src/fam_altbuild"

namespace {

constexpr uint32_t kHead = 12;
constexpr uint32_t kRecHead = 36;
constexpr uint32_t kFormHead = 48; // header of the compressed form, its 12-byte name
constexpr uint32_t kModeBuild = 1, kModeWalk = 2;
constexpr uint32_t kRecordsId = 10, kRecordsKind = 10;

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

void headerToNet(const FamStreamHeader& h, uint8_t* p)
{
    put32(p, h.version);
    put32(p + 4, h.kind);
    put32(p + 8, h.streamId);
    put32(p + 12, h.byteOrder);
    put32(p + 16, h.platform);
    put32(p + 20, h.sixthWord);
    put32(p + 24, h.nameLength);
    put64(p + 28, h.dataLength);
}
void headerFromNet(const uint8_t* p, FamStreamHeader& h)
{
    h.version = get32(p);
    h.kind = get32(p + 4);
    h.streamId = get32(p + 8);
    h.byteOrder = get32(p + 12);
    h.platform = get32(p + 16);
    h.sixthWord = get32(p + 20);
    h.nameLength = get32(p + 24);
    h.dataLength = get64(p + 28);
}

struct Work {
    uint8_t* buf = nullptr;
    uint64_t cap = 0;
    uint8_t* out = nullptr; // the ended form, lent to the caller
    uint64_t outCap = 0;
    uint32_t mode() const { return cap >= kHead ? reinterpret_cast<const uint32_t*>(buf)[0] : 0; }
    uint32_t& pos() { return reinterpret_cast<uint32_t*>(buf)[1]; }
    uint32_t& used() { return reinterpret_cast<uint32_t*>(buf)[2]; }
};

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
    auto text = [](const char* s, uint64_t* n) {
        *n = s ? std::strlen(s) : 0;
        return *n <= 0xFFFF;
    };
    uint64_t n = 0, total = 0;
    switch (h.streamId) {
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
    case 502:
        if (!text(static_cast<const FamOnlineStorageACL*>(data)->text, &n))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 2 + n;
        break;
    case 503: {
        auto* l = static_cast<const FamObjectLockData*>(data);
        if (l->first > 0xFFFF || l->second > 0xFFFF || !text(l->text, &n))
            return ZEL_FAM_RC_ERR_PARAM;
        total = 6 + n;
        break;
    }
    case 1:
        total = 0;
        break;
    default:
        // A length without its bytes cannot be appended.
        if ((h.nameLength && !name) || (h.dataLength && !data))
            return ZEL_FAM_RC_ERR_PARAM;
        total = uint64_t(h.nameLength) + h.dataLength;
        break;
    }
    *len = total;
    return ZEL_FAM_RC_OK;
}

struct Writer {
    uint8_t* p;
    void u16(uint32_t v) { put16(p, uint16_t(v)); p += 2; }
    void bytes(const void* s, uint64_t n)
    {
        if (n)
            std::memcpy(p, s, n);
        p += n;
    }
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
            l->count = i + 1;
            char* value = nullptr;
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

void famReleaseModule(FamContext* ctx)
{
    FamSharedModule* m = ctx->module;
    ctx->module = nullptr;
    if (m && __atomic_sub_fetch(&m->refs, 1, __ATOMIC_ACQ_REL) == 0)
        m->release(m);
}

void famFreeAltWork(FamContext* ctx)
{
    auto* w = static_cast<Work*>(ctx->altWork);
    if (!w)
        return;
    famFree(ctx, w->buf);
    famFree(ctx, w->out);
    famFree(ctx, w);
    ctx->altWork = nullptr;
}

extern "C" {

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
    const uint8_t* plain = static_cast<const uint8_t*>(buffer);
    uint64_t plainLen = mode == kModeWalk ? length : 0;
    if (mode == kModeWalk && length >= kRecHead && get32(plain + 4) == kRecordsKind &&
        get32(plain + 8) == kRecordsId) {
        // The compressed form: a 48-byte head, then the payload.
        const uint8_t* b = plain;
        uint64_t n = get64(b + 28);
        if (length < kFormHead || n > length - kFormHead) {
            FAM_LOG(ctx, 1, kError, "Invalid buffer size (%d, expected %d+%d+%d)", int32_t(length),
                    int32_t(kRecHead), int32_t(get32(b + 24)), int32_t(n));
            FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d",
                    ZEL_FAM_RC_ERR_PARAM);
            return ZEL_FAM_RC_ERR_PARAM;
        }
        uint32_t type = get32(b + 44);
        plainLen = get32(b + 36);
        if (type != 0) {
            FAM_LOG(ctx, 1, kError,
                    "No callback has been defined for the requested compression algo (type=%d)",
                    int32_t(type));
            FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d",
                    ZEL_FAM_RC_ERR_PARAM);
            return ZEL_FAM_RC_ERR_PARAM;
        }
        if (plainLen != n || get32(b + 40) != n) {
            FAM_LOG(ctx, 1, kError, "Inconsistent stream size (found:%d, expected:%d)", int32_t(n),
                    int32_t(plainLen));
            FAM_LOG(ctx, 1, kDebug, "Unable to decompress alternate streams, FAM error=%d",
                    ZEL_FAM_RC_ERR_FORMAT);
            return ZEL_FAM_RC_ERR_FORMAT;
        }
        if (n < length - kFormHead)
            FAM_LOG(ctx, 1, kError,
                    "The alternate stream buffer is bigger than expected (%d, expected %d+%d+%d), "
                    "alternate streams restored",
                    int32_t(length), int32_t(kRecHead), int32_t(get32(b + 24)), int32_t(n));
        plain = b + kFormHead;
    }
    FamRetCode rc = grow(ctx, &w->buf, &w->cap, kHead + plainLen);
    if (rc)
        return rc;
    if (plainLen)
        std::memmove(w->buf + kHead, plain, plainLen);
    reinterpret_cast<uint32_t*>(w->buf)[0] = mode;
    w->pos() = kHead;
    w->used() = uint32_t(kHead + plainLen);
    return ZEL_FAM_RC_OK;
}

FamRetCode FamAddStream(FamContext* ctx, const FamStreamHeader* header, const void* name, const void* data)
{
    FAM_CHECK_CTX(ctx);
    Work* w = static_cast<Work*>(ctx->altWork);
    if (!header || !w || w->mode() != kModeBuild)
        return ZEL_FAM_RC_ERR_PARAM;
    FamStreamHeader h = *header;
    uint32_t id = h.streamId;
    bool structured = id >= 500 && id <= 503;
    if ((structured || id == 1000) && !data)
        return ZEL_FAM_RC_ERR_PARAM;
    if (id == 1000) {
        // The portable stat form is written by the alternate-stream
        // buffer code, which this build does not carry yet.
        FAM_LOG(ctx, 2, kError, "Unable to convert structure, FAM error=%d", ZEL_FAM_RC_ERR_NOT_SUPP);
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    }
    uint64_t len = 0;
    FamRetCode rc = measure(h, name, data, &len);
    if (rc)
        return rc;
    uint64_t start = w->used();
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
    case 1:
        h.nameLength = 0;
        h.dataLength = 0;
        break;
    default:
        out.bytes(name, h.nameLength);
        out.bytes(data, h.dataLength);
        break;
    }
    if (structured) {
        h.nameLength = 0;
        h.dataLength = len;
    }
    headerToNet(h, w->buf + start);
    w->used() = uint32_t(start + kRecHead + len);
    return ZEL_FAM_RC_OK;
}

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
    // The records travel stored (type 0): the compressed form's head, then
    // the plain bytes.
    uint32_t plain = w->used() - kHead;
    FamRetCode rc = grow(ctx, &w->out, &w->outCap, uint64_t(kFormHead) + plain);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to compression the alternate streams, FAM error=%d)", rc);
        return rc;
    }
    FamStreamHeader h{1, kRecordsKind, kRecordsId, 0, 100, 0x7fffffff, 12, plain};
    headerToNet(h, w->out);
    put32(w->out + 36, plain);
    put32(w->out + 40, plain);
    put32(w->out + 44, 0);
    if (plain)
        std::memcpy(w->out + kFormHead, w->buf + kHead, plain);
    *out = w->out;
    *length = kFormHead + plain;
    return ZEL_FAM_RC_OK;
}

FamRetCode FamGetNextStream(FamContext* ctx, FamStreamHeader* header, void** name, void** data)
{
    FAM_CHECK_CTX(ctx);
    Work* w = static_cast<Work*>(ctx->altWork);
    if (!header || !name || !data || !w || w->mode() != kModeWalk)
        return ZEL_FAM_RC_ERR_PARAM;
    uint64_t pos = w->pos(), used = w->used();
    if (pos >= used)
        return ZEL_FAM_RC_END_OF_STREAM;
    if (used - pos < kRecHead)
        return ZEL_FAM_RC_UNDEFINED_ERR;
    FamStreamHeader h;
    headerFromNet(w->buf + pos, h);
    uint64_t body = pos + kRecHead;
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
        rc = decodeStructured(ctx, h.streamId, dataPtr, h.dataLength, &outData);
        break;
    case 100:
    case 200:
    case 300: {
        auto* st = static_cast<FamStat*>(famCalloc(ctx, sizeof(FamStat)));
        if (!st)
            return ZEL_FAM_RC_ERR_MEM;
        rc = famNetToStat(ctx, dataPtr, h.dataLength, st);
        if (rc) {
            famFree(ctx, st);
            break;
        }
        outData = st;
        break;
    }
    case 1:
        break;
    case 1000:
        // The portable stat form is decoded by the alternate-stream buffer
        // code, which this build does not carry yet: the record is left
        // where it is rather than handed out as raw bytes.
        return ZEL_FAM_RC_ERR_NOT_SUPP;
    default:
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

FamRetCode FamFreeMetaDataList(FamContext* ctx, FamMetaDataList** list)
{
    return freeNameValueList(ctx, list);
}

FamRetCode FamFreeHttpHeadearsList(FamContext* ctx, FamHttpHeadersList** list)
{
    return freeNameValueList(ctx, list);
}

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
