// The global-path layer's context: UTF-8 names, the codec library, and the
// character-set library's operations as the context's character-set
// callbacks and name converters.
//
// The codec context, the character-set context and the two compressor
// records live in one shared block, counted with the contexts that use it
// (a duplicate takes a reference through the core's module hook, and finds
// the block through its compressor table). The block allocates from the
// caller's callbacks, or from the C heap when none were given, never from a
// context's private heap: a duplicate outlives the context that made it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fam_internal.h"
#include "zel/cdmm.h"
#include "zel/fam/zelfam.h"
#include "zel/zel_i18n.h"
#include "zelfam_internal.h"

#define FAM_SRC "ZELFAM/Src/zelfam_init"

namespace {

constexpr uint32_t kUtf8 = 1, kUtf16 = 2;

struct ZelFamShared;

// User data of one compressor-table entry: one codec of the codec library.
struct ZelFamCompressorData {
    FamContext* context;  // the context whose log callback the codec library gets; null once closed
    CDMMContext* codec;
    uint32_t codecType;   // 1 LZO1X-1, 2 zlib
    uint32_t logInstalled;
    ZelLogCb logCb;
    void* logUserData;
    ZelFamShared* block;  // the block that holds this record
};

struct ZelFamShared {
    FamSharedModule hook; // first: the core releases the block through it
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;
    CDMMContext* codec;
    I18nContext* i18n;
    ZelFamCompressorData records[2];
    char* rawScratch; // the raw-name functions' result buffer, reused
};

// Hands the codec library a log callback once, for both records.
uint32_t installCodecLog(ZelFamShared* s, ZelLogCb cb, void* userData)
{
    if (CDMMSetLogCb(s->codec, cb, userData) != 0)
        return ZEL_FAM_RC_UNDEFINED_ERR;
    for (ZelFamCompressorData& r : s->records) {
        r.logInstalled = 1;
        r.logCb = cb;
        r.logUserData = userData;
    }
    return ZEL_FAM_RC_OK;
}

// The compressor of both table entries: the codec library's codec of the
// record. Its "destination too small" (12) becomes 16.
uint32_t codecCompressor(void* userData, uint32_t operation, const void* in, uint32_t inLength, void* out,
                         uint32_t outRoom, uint32_t* outLength)
{
    if (outLength)
        *outLength = 0;
    auto* r = static_cast<ZelFamCompressorData*>(userData);
    if (!r || !outLength)
        return ZEL_FAM_RC_ERR_PARAM;
    if (!r->logInstalled && r->context) {
        ZelLogCb cb = nullptr;
        void* user = nullptr;
        FamRetCode rc = FamGetLogCb(r->context, &cb, &user);
        if (rc)
            return rc;
        if ((rc = static_cast<FamRetCode>(installCodecLog(r->block, cb, user))))
            return rc;
    }
    auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    uint32_t produced = 0, left = 0;
    CDMMRetCode rc;
    if (operation == FAM_COMPRESS)
        rc = CDMMCompressBuffer2Buffer(r->codec, src, inLength, &dst, outRoom, r->codecType, &produced);
    else if (operation == FAM_DECOMPRESS)
        rc = CDMMDecompressBuffer2Buffer(r->codec, src, inLength, &dst, outRoom, r->codecType, &produced,
                                         &left);
    else
        return ZEL_FAM_RC_ERR_PARAM;
    if (rc == CDMM_RC_OK) {
        *outLength = produced;
        return ZEL_FAM_RC_OK;
    }
    return rc == CDMM_RC_DEST_TOO_SMALL ? ZEL_FAM_RC_ERR_NO_BUF : ZEL_FAM_RC_UNDEFINED_ERR;
}

void* blockAlloc(void* user, size_t size) { return static_cast<ZelFamShared*>(user)->mallocCb(size); }
void* blockRealloc(void* user, void* p, size_t size)
{
    return static_cast<ZelFamShared*>(user)->reallocCb(p, size);
}
void blockFree(void* user, void* p) { static_cast<ZelFamShared*>(user)->freeCb(p); }

void releaseShared(FamSharedModule* hook)
{
    auto* s = reinterpret_cast<ZelFamShared*>(hook);
    if (s->codec)
        CDMMCloseModule(&s->codec);
    if (s->i18n)
        I18nCloseModule(&s->i18n);
    if (s->rawScratch)
        s->freeCb(s->rawScratch);
    ZelFreeCb freeCb = s->freeCb;
    freeCb(s);
}

// The block of a global-path context or of a copy of one, found through
// its compressor table, or through the core's module hook when a caller
// installed other compressors.
ZelFamShared* blockOf(FamContext* ctx)
{
    for (const FamCompressorInfo& e : ctx->compressors)
        if (e.callback == codecCompressor && e.userData)
            return static_cast<ZelFamCompressorData*>(e.userData)->block;
    FamSharedModule* m = ctx->module;
    return m && m->release == releaseShared ? reinterpret_cast<ZelFamShared*>(m) : nullptr;
}

// On unless the variable holds a non-empty text whose leading integer is 0.
bool i18nWanted()
{
    const char* v = std::getenv("ZEL_FAM_ENABLE_I18N");
    if (!v || !*v)
        return true;
    std::string text(v, strnlen(v, 2047));
    return std::strtoll(text.c_str(), nullptr, 10) != 0;
}

// The table's entries take the character-set context as void* and the
// file access layer's integer types: each entry is a function of exactly
// the table's type that calls the library's own, never a cast pointer.
I18nContext* i18nOf(void* c) { return static_cast<I18nContext*>(c); }

const FamI18nCallbacks kI18nOps = {
    [](void* c, ZelLogCb cb, void* user) -> uint32_t { return I18nSetLogCb(i18nOf(c), cb, user); },
    [](void* c, int32_t level) -> uint32_t { return I18nSetLogLevel(i18nOf(c), level); },
    [](void* c, const void* text, uint32_t enc, uint32_t* result) -> uint32_t {
        return I18nCheckEncoding(i18nOf(c), text, static_cast<int32_t>(enc), result);
    },
    [](void* c, const void* text, uint32_t enc, uint32_t form, uint32_t* result) -> uint32_t {
        return I18nCheckNormForm(i18nOf(c), text, static_cast<int32_t>(enc), static_cast<int32_t>(form), result);
    },
    [](void* c, const void* text, uint32_t from, void** out, uint64_t* length, uint32_t to,
       uint32_t* allocated) -> uint32_t {
        return I18NChangeEncoding(i18nOf(c), text, static_cast<int32_t>(from), out, length,
                                  static_cast<int32_t>(to), allocated);
    },
    [](void* c, const char* text, uint32_t form, char** out, uint32_t* allocated) -> uint32_t {
        return I18nNormalize(i18nOf(c), text, static_cast<int32_t>(form), out, allocated);
    },
    [](void* c, const char* path, uint32_t* marker, char** out, uint32_t* allocated, uint32_t force) -> uint32_t {
        return I18NPathEncodeRaw(i18nOf(c), path, marker, out, allocated, force);
    },
    [](void* c, const char* path, char** out, uint32_t* allocated, uint32_t restore) -> uint32_t {
        return I18NPathDecodeRaw(i18nOf(c), path, out, allocated, restore);
    },
    [](void* c, const char* name, uint32_t* result) -> uint32_t {
        return I18nIsUtf8Standard(i18nOf(c), name, result);
    },
    [](void* c, const char* path, uint32_t* result) -> uint32_t {
        return I18nIsPathUtf8Standard(i18nOf(c), path, result);
    },
};

// The character-set library answers 16 for a path longer than its buffers;
// the callers of a converter read 16 as "your buffer is too small".
FamRetCode fromI18n(uint32_t rc)
{
    if (rc == ZEL_FAM_RC_ERR_NO_BUF)
        return ZEL_FAM_RC_ERR_PATH_TOO_LONG;
    return static_cast<FamRetCode>(rc);
}

// The buffer of I18N_RAW_BUFFER_SIZE bytes that the raw-name functions
// write into, kept with the character-set context it serves (one caller at
// a time, as that context); null lets the library allocate one per call.
char* rawScratch(FamContext* ctx)
{
    FamSharedModule* m = ctx->module;
    if (!m || m->release != releaseShared)
        return nullptr;
    auto* s = reinterpret_cast<ZelFamShared*>(m);
    if (!s->rawScratch)
        s->rawScratch = static_cast<char*>(s->mallocCb(I18N_RAW_BUFFER_SIZE));
    return s->rawScratch;
}

// A block of the character-set library, freed when the object goes.
struct I18nBlock {
    void* i18n;
    void* p = nullptr;
    uint32_t allocated = 0;
    ~I18nBlock()
    {
        if (allocated && p)
            I18nMemFree(static_cast<I18nContext*>(i18n), p);
    }
};

// Length of a text made only of ASCII characters from 4 on, or SIZE_MAX.
// Such a text needs nothing of the character-set library: it converts unit
// for unit, is valid NFC UTF-8, and no element ends in a marker.
// Bytes of a text are measured by the C library, then looked at eight at
// a time: a byte above 0x7F has its high bit, a byte from 1 to 3 none of
// the bits above the two lowest (the word test for a zero byte finds it).
template <class Unit>
size_t plainAscii(const Unit* text)
{
    size_t n = 0;
    uint64_t outside = 0;
    if constexpr (sizeof(Unit) == 1) {
        n = std::strlen(reinterpret_cast<const char*>(text));
        constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            const uint64_t upper = w & 0xFCFCFCFCFCFCFCFCull;
            outside |= (w & kHigh) | ((upper - kOnes) & ~upper & kHigh);
        }
        for (; i < n; ++i)
            outside |= static_cast<uint32_t>(text[i]) - 4u > 0x7Bu; // below 4 or above 0x7F
    } else {
        for (; text[n]; ++n)
            if (text[n] < 4 || text[n] > 0x7F)
                return SIZE_MAX;
    }
    return outside ? SIZE_MAX : n;
}

// The plain-ASCII path stands for the library's own operations only, and
// only for what their buffers take (longer paths are refused by them).
bool asciiShortcut(const FamI18nShared* s, size_t n)
{
    return n < I18N_RAW_BUFFER_SIZE && s->ops.changeEncoding == kI18nOps.changeEncoding &&
           s->ops.pathEncodeRaw == kI18nOps.pathEncodeRaw && s->ops.pathDecodeRaw == kI18nOps.pathDecodeRaw;
}

// Hands `n` bytes (terminator included) written by `fill` to the caller:
// into its buffer when *out is set (16 and the size needed when too small),
// else in a block of the context.
template <class Fill>
FamRetCode deliverFilled(FamContext* ctx, uint32_t n, void** out, uint32_t* size, Fill fill)
{
    if (*out) {
        if (*size < n) {
            *size = n;
            return ZEL_FAM_RC_ERR_NO_BUF;
        }
    } else if (!(*out = famAlloc(ctx, n))) {
        FAM_LOG(ctx, 1, kError, "Memory allocation failed ");
        return ZEL_FAM_RC_ERR_MEM;
    }
    fill(*out);
    return ZEL_FAM_RC_OK;
}

FamRetCode deliver(FamContext* ctx, const void* bytes, uint32_t n, void** out, uint32_t* size)
{
    return deliverFilled(ctx, n, out, size, [&](void* to) { std::memcpy(to, bytes, n); });
}

} // namespace

FamRetCode ZelFamUtf16ToUtf8(FamContext* ctx, const void* in, void** out, uint32_t* size)
{
    FAM_CHECK_CTX(ctx);
    FamI18nShared* s = ctx->i18n;
    if (!s || !s->ops.changeEncoding) {
        FAM_LOG(ctx, 1, kError, "no callback for change encoding");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    if (!in || !out || !size) {
        FAM_LOG(ctx, 1, kError, "Null pointer argument");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const auto* wide = static_cast<const char16_t*>(in);
    if (size_t n = plainAscii(wide); n != SIZE_MAX && asciiShortcut(s, n)) {
        FamRetCode d = deliverFilled(ctx, uint32_t(n + 1), out, size, [&](void* to) {
            auto* b = static_cast<char*>(to);
            for (size_t i = 0; i <= n; ++i)
                b[i] = static_cast<char>(wide[i]);
        });
        if (d == ZEL_FAM_RC_OK)
            *size = uint32_t(n);
        return d;
    }
    I18nBlock u8{s->i18n};
    uint64_t len = 0;
    uint32_t rc = s->ops.changeEncoding(s->i18n, in, kUtf16, &u8.p, &len, kUtf8, &u8.allocated);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to change encoding of \"%s\"",
                famU8(static_cast<const char16_t*>(in)).c_str());
        return fromI18n(rc);
    }
    const char* text = static_cast<const char*>(u8.p);
    if (std::strstr(text, "\xEF\x87\xB1") || std::strstr(text, "\xEF\x87\xB2") ||
        std::strstr(text, "\xEF\x87\xB3")) {
        // Marked names: each marker character becomes its byte. The result
        // is never longer than the text.
        std::string r;
        r.reserve(std::strlen(text) + 1);
        for (const char* p = text; *p;) {
            if (p[0] == '\xEF' && p[1] == '\x87' && p[2] >= '\xB1' && p[2] <= '\xB3') {
                r.push_back(static_cast<char>(p[2] - '\xB0'));
                p += 3;
            } else {
                r.push_back(*p++);
            }
        }
        FamRetCode d = deliver(ctx, r.c_str(), static_cast<uint32_t>(r.size() + 1), out, size);
        if (d == ZEL_FAM_RC_OK)
            *size = static_cast<uint32_t>(r.size());
        return d;
    }
    if (!s->ops.pathEncodeRaw) {
        FAM_LOG(ctx, 1, kError, "no callback for encode Raw");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    I18nBlock enc{s->i18n};
    uint32_t marker = 0;
    char* encoded = rawScratch(ctx);
    rc = s->ops.pathEncodeRaw(s->i18n, text, &marker, &encoded, &enc.allocated, 0);
    enc.p = encoded;
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to encode Raw of \"%s\"", text);
        return fromI18n(rc);
    }
    uint32_t n = static_cast<uint32_t>(std::strlen(encoded));
    FamRetCode d = deliver(ctx, encoded, n + 1, out, size);
    if (d == ZEL_FAM_RC_OK)
        *size = n;
    return d;
}

FamRetCode ZelFamUtf8ToUtf16(FamContext* ctx, const void* in, void** out, uint32_t* size)
{
    FAM_CHECK_CTX(ctx);
    FamI18nShared* s = ctx->i18n;
    static const struct {
        size_t offset;
        const char* message;
    } needed[] = {
        {offsetof(FamI18nCallbacks, isUtf8Standard), "no callback for Testing I18n compliance"},
        {offsetof(FamI18nCallbacks, isPathUtf8Standard), "no callback for Testing Path I18n compliance"},
        {offsetof(FamI18nCallbacks, pathDecodeRaw), "no callback for decode Raw"},
        {offsetof(FamI18nCallbacks, changeEncoding), "no callback for Change Encoding"},
    };
    for (const auto& n : needed) {
        void* fn = nullptr;
        if (s)
            std::memcpy(&fn, reinterpret_cast<const char*>(&s->ops) + n.offset, sizeof fn);
        if (!fn) {
            FAM_LOG(ctx, 1, kError, "%s", n.message);
            return ZEL_FAM_RC_ERR_PARAM;
        }
    }
    if (!in || !out || !size) {
        FAM_LOG(ctx, 1, kError, "Null pointer argument");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    const auto* narrow = static_cast<const unsigned char*>(in);
    if (size_t n = plainAscii(narrow); n != SIZE_MAX && asciiShortcut(s, n)) {
        const uint32_t bytes = uint32_t((n + 1) * sizeof(char16_t));
        FamRetCode d = deliverFilled(ctx, bytes, out, size, [&](void* to) {
            auto* w = static_cast<char16_t*>(to);
            size_t i = 0;
            for (; i + 8 <= n; i += 8)
                for (size_t k = 0; k < 8; ++k)
                    w[i + k] = narrow[i + k];
            for (; i <= n; ++i)
                w[i] = narrow[i];
        });
        if (d == ZEL_FAM_RC_OK)
            *size = bytes;
        return d;
    }
    I18nBlock dec{s->i18n};
    char* decoded = rawScratch(ctx);
    uint32_t rc = s->ops.pathDecodeRaw(s->i18n, static_cast<const char*>(in), &decoded, &dec.allocated, 0);
    dec.p = decoded;
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to decode Raw String from \"%s\"", static_cast<const char*>(in));
        return fromI18n(rc);
    }
    I18nBlock wide{s->i18n};
    uint64_t len = 0;
    rc = s->ops.changeEncoding(s->i18n, decoded, kUtf8, &wide.p, &len, kUtf16, &wide.allocated);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to change encoding of \"%s\"", decoded);
        return fromI18n(rc);
    }
    if (len > 0xFFFFFFFFull) {
        FAM_LOG(ctx, 1, kError, "Memory allocation failed ");
        return ZEL_FAM_RC_ERR_MEM;
    }
    std::u16string w(static_cast<const char16_t*>(wide.p));
    for (char16_t& u : w)
        if (u >= 1 && u <= 3)
            u = static_cast<char16_t>(0xF1F0 + u);
    uint32_t bytes = static_cast<uint32_t>((w.size() + 1) * sizeof(char16_t));
    FamRetCode d = deliver(ctx, w.c_str(), bytes, out, size);
    if (d == ZEL_FAM_RC_OK)
        *size = bytes;
    return d;
}


extern "C" {

ZEL_EXPORT FamRetCode ZelFamInit(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                 FamContext** ctxOut, uint32_t* version, int32_t privileges)
{
    FamContext* ctx = nullptr;
    FamRetCode rc = FamInitModule(mallocCb, reallocCb, freeCb, &ctx, version, privileges);
    if (rc)
        return rc;
    auto fail = [&](FamRetCode code) {
        FamCloseModule(&ctx); // releases the shared block once attached
        if (ctxOut)
            *ctxOut = nullptr;
        return code;
    };
    rc = FamSetEncoding(ctx, kUtf8);
    if (rc)
        return fail(rc);
    bool own = mallocCb && reallocCb && freeCb;
    ZelMallocCb m = own ? mallocCb : std::malloc;
    auto* s = static_cast<ZelFamShared*>(m(sizeof(ZelFamShared)));
    if (!s) {
        FAM_LOG(ctx, 1, kError, "Unable to allocate memory (requested size=%d)",
                static_cast<int>(sizeof(ZelFamShared)));
        return fail(ZEL_FAM_RC_ERR_MEM);
    }
    std::memset(s, 0, sizeof *s);
    s->hook.refs = 1;
    s->hook.release = releaseShared;
    s->mallocCb = m;
    s->reallocCb = own ? reallocCb : std::realloc;
    s->freeCb = own ? freeCb : std::free;
    ctx->module = &s->hook;
    uint32_t codecVersion = 0;
    if (CDMM_InitModule(mallocCb, reallocCb, freeCb, &s->codec, &codecVersion) != 0 ||
        CDMMSetModeProgressive(s->codec) != 0)
        return fail(ZEL_FAM_RC_UNDEFINED_ERR);
    bool i18n = i18nWanted();
    if (i18n) {
        uint32_t irc = I18nInitModule(s, blockAlloc, blockRealloc, blockFree, &s->i18n);
        if (irc)
            return fail(static_cast<FamRetCode>(irc));
    }
    rc = FamSetUserData(ctx, s);
    if (rc)
        return fail(rc);
    FamCompressorInfo table[2];
    for (uint32_t i = 0; i < 2; ++i) {
        s->records[i] = ZelFamCompressorData{ctx, s->codec, i + 1, 0, nullptr, nullptr, s};
        table[i] = FamCompressorInfo{i + 1, codecCompressor, &s->records[i]};
    }
    rc = FamSetCompressorInfo(ctx, table);
    if (rc)
        return fail(rc);
    ctx->compressorsBorrowed = 3; // the records live in the shared block
    if (i18n) {
        rc = FamSetI18NCb(ctx, &kI18nOps, s->i18n);
        if (!rc)
            rc = FamSetUtf8ToUtf16Cb(ctx, ZelFamUtf8ToUtf16);
        if (!rc)
            rc = FamSetUtf16ToUtf8Cb(ctx, ZelFamUtf16ToUtf8);
        if (rc)
            return fail(rc);
    }
    *ctxOut = ctx;
    return ZEL_FAM_RC_OK;
}

// Releases the context; the shared block goes with the last context using
// it, the caller's pointer is cleared.
ZEL_EXPORT FamRetCode ZelFamClose(FamContext** ctx)
{
    if (!ctx || !*ctx)
        return famNoContext(FAM_SRC, __LINE__);
    FamContext* c = *ctx;
    if (ZelFamShared* s = blockOf(c)) {
        // Copies may go on compressing: the records must never reach this
        // context again, so the codec library gets its log callback now if
        // it has none yet.
        for (ZelFamCompressorData& r : s->records) {
            if (r.context != c)
                continue;
            if (!r.logInstalled)
                installCodecLog(s, c->logCb, c->logUserData);
            r.context = nullptr;
        }
    }
    FamReleaseCompressorInfo(c);
    return FamCloseModule(ctx);
}

} // extern "C"
