// Tagged raw form of names and paths, the raw-name cache, and the
// standard-name tests.
//
// A name that cannot travel as valid NFC UTF-8 gets a marker byte at its end:
// 1 when its bytes were not UTF-8 (each byte was read as ISO-8859-1), 2 when
// it is valid UTF-8 that is not NFC (or ends in 1 or 2 itself). A name ending
// in 3 is already tagged. A result that would not fit where the caller wants
// it is refused whole: cutting it would turn one name into another.
#include <cstring>

#include "i18n_internal.h"

namespace i18n {

namespace {

constexpr size_t kSlotMax = I18N_CACHE_SLOT_SIZE - 1; // longest string a slot holds

bool isMarker(uint8_t b) { return b >= I18N_MARKER_LATIN1 && b <= I18N_MARKER_TAGGED; }

uint8_t lastByte(const char* s, size_t len)
{
    return len ? static_cast<uint8_t>(s[len - 1]) : 0;
}

I18nRetCode refuseNoRoom(I18nContext* ctx, uint64_t needed, uint64_t room)
{
    I18N_LOG(ctx, kLevelError,
             "Result does not fit its buffer (%llu bytes needed, %llu available)",
             static_cast<unsigned long long>(needed), static_cast<unsigned long long>(room));
    return ZEL_I18N_RC_ERR_NO_BUF;
}

// ---- cache ----

struct ByteWeights {
    uint8_t w[256];
    constexpr ByteWeights() : w()
    {
        for (unsigned b = 0; b < 256; ++b)
            w[b] = static_cast<uint8_t>((b * 256) % 101);
    }
};
constexpr ByteWeights kWeights;

// Sum over the bytes b at position i of ((b * 256) mod 101) + i.
uint64_t cacheHash(const char* s, size_t len)
{
    uint64_t h = len ? static_cast<uint64_t>(len) * (len - 1) / 2 : 0;
    for (size_t i = 0; i < len; ++i)
        h += kWeights.w[static_cast<uint8_t>(s[i])];
    return h;
}

size_t slotOf(const char* area, const char* cursor)
{
    return static_cast<size_t>(cursor - area) / I18N_CACHE_SLOT_SIZE;
}

// The index's own hash (FNV-1a): the cache hash above gives the same value
// for any order of the same bytes, too weak to spread the chains.
size_t indexOf(const char* s, size_t len)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < len; ++i) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29)) & (I18N_CACHE_INDEX - 1);
}

// One area of the cache with its hashes and its index.
struct Area {
    char* text;
    char*& cursor;
    uint64_t* hash;
    int16_t* head;
    int16_t* next;
};
Area rawOf(I18nContext* ctx)
{
    return Area{ctx->rawArea, ctx->rawCursor, ctx->rawHash, ctx->rawHead, ctx->rawNext};
}
Area encodedOf(I18nContext* ctx)
{
    return Area{ctx->encodedArea, ctx->encodedCursor, ctx->encodedHash, ctx->encodedHead,
                ctx->encodedNext};
}

// Finds `key` among the key area's slots and returns the partner slot of
// the lowest slot that holds it, or null. Only the slots of the key's chain
// are read, and only once their hash matched.
const char* cacheLookup(const Area& keys, const char* partnerArea, const char* key, size_t len)
{
    if (len > kSlotMax)
        return nullptr;
    const uint64_t h = cacheHash(key, len);
    if (h == 0)
        return nullptr;
    int found = -1;
    for (int n = keys.head[indexOf(key, len)]; n >= 0; n = keys.next[n]) {
        if (keys.hash[n] != h || (found >= 0 && n > found))
            continue;
        const char* slot = keys.text + static_cast<size_t>(n) * I18N_CACHE_SLOT_SIZE;
        if (std::memcmp(slot, key, len) == 0 && slot[len] == '\0')
            found = n;
    }
    return found < 0 ? nullptr : partnerArea + static_cast<size_t>(found) * I18N_CACHE_SLOT_SIZE;
}

void slotWrite(Area a, const char* s, size_t len)
{
    const size_t n = slotOf(a.text, a.cursor);
    if (a.next[n] != -2) { // the oldest entry leaves its chain
        int16_t* link = &a.head[indexOf(a.cursor, std::strlen(a.cursor))];
        while (*link != static_cast<int16_t>(n))
            link = &a.next[*link];
        *link = a.next[n];
    }
    a.hash[n] = cacheHash(s, len);
    std::memcpy(a.cursor, s, len);
    a.cursor[len] = '\0';
    const size_t bucket = indexOf(s, len);
    a.next[n] = a.head[bucket];
    a.head[bucket] = static_cast<int16_t>(n);
    a.cursor += I18N_CACHE_SLOT_SIZE;
    if (a.cursor == a.text + size_t{I18N_CACHE_SLOTS} * I18N_CACHE_SLOT_SIZE)
        a.cursor = a.text;
}

// Remembers (raw, encoded), replacing the oldest entry. An entry that a slot
// cannot hold whole is not kept: the result it belongs to stays exact, it
// just is not served from the cache.
void cacheStore(I18nContext* ctx, const char* raw, size_t rawLen, const char* enc,
                size_t encLen)
{
    if (rawLen > kSlotMax || encLen > kSlotMax)
        return;
    slotWrite(rawOf(ctx), raw, rawLen);
    slotWrite(encodedOf(ctx), enc, encLen);
}

// ---- names ----

// Tagged form of name[0, len) into out (cap bytes with the terminator).
// *size 0: the name needs no change and out is left alone.
I18nRetCode encodeName(I18nContext* ctx, const char* name, size_t len, uint32_t* marker,
                       char* out, uint64_t cap, uint64_t* size, uint32_t force)
{
    *size = 0;
    if (marker)
        *marker = I18N_MARKER_NONE;
    if (len == 0)
        return ZEL_I18N_RC_OK;
    const uint8_t last = lastByte(name, len);
    if (!force && last == I18N_MARKER_TAGGED) {
        if (len + 1 > cap)
            return refuseNoRoom(ctx, len + 1, cap);
        std::memcpy(out, name, len);
        out[len] = '\0';
        *size = len;
        return ZEL_I18N_RC_OK;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(name);
    if (checkUtf8(bytes, len) != I18N_CHECK_OK) {
        // Each byte as an ISO-8859-1 character, then the marker.
        size_t need = 2; // marker and terminator
        for (size_t i = 0; i < len; ++i)
            need += bytes[i] < 0x80 ? 1 : 2;
        if (need > cap)
            return refuseNoRoom(ctx, need, cap);
        auto* d = reinterpret_cast<uint8_t*>(out);
        for (size_t i = 0; i < len; ++i) {
            const uint8_t b = bytes[i];
            if (b < 0x80) {
                *d++ = b;
            } else {
                *d++ = static_cast<uint8_t>(0xC0 | (b >> 6));
                *d++ = static_cast<uint8_t>(0x80 | (b & 0x3F));
            }
        }
        *d++ = I18N_MARKER_LATIN1;
        *d = 0;
        *size = need - 1;
        if (marker)
            *marker = I18N_MARKER_LATIN1;
        return ZEL_I18N_RC_OK;
    }
    uint32_t nf = I18N_NORM_NOT_NORMALIZED;
    const I18nRetCode rc = checkNormUtf8(ctx, name, len, I18N_NORM_NFC, &nf);
    if (rc != ZEL_I18N_RC_OK) {
        I18N_LOG(ctx, kLevelError, "Error calling function I18nCheckNormForm");
        return rc;
    }
    if (nf == I18N_NORM_IS_NORMALIZED && last != I18N_MARKER_LATIN1 && last != I18N_MARKER_UTF8)
        return ZEL_I18N_RC_OK;
    if (len + 2 > cap)
        return refuseNoRoom(ctx, len + 2, cap);
    std::memcpy(out, name, len);
    out[len] = static_cast<char>(I18N_MARKER_UTF8);
    out[len + 1] = '\0';
    *size = len + 1;
    if (marker)
        *marker = I18N_MARKER_UTF8;
    return ZEL_I18N_RC_OK;
}

// The name that the tagged name[0, len) stands for, into out (cap bytes with
// the terminator). *size 0: use the name unchanged.
I18nRetCode decodeName(I18nContext* ctx, const char* name, size_t len, char* out,
                       uint64_t cap, uint64_t* size, uint32_t restore)
{
    *size = 0;
    const uint8_t last = lastByte(name, len);
    if (!restore && (last == I18N_MARKER_LATIN1 || last == I18N_MARKER_TAGGED))
        return ZEL_I18N_RC_OK;
    if (last == I18N_MARKER_UTF8 || last == I18N_MARKER_TAGGED) {
        if (len > cap)
            return refuseNoRoom(ctx, len, cap);
        std::memcpy(out, name, len - 1);
        out[len - 1] = '\0';
        *size = len - 1;
        return ZEL_I18N_RC_OK;
    }
    if (last != I18N_MARKER_LATIN1)
        return ZEL_I18N_RC_OK;
    void* conv = nullptr;
    uint64_t convLen = 0;
    const I18nRetCode rc = changeEncoding(ctx, name, len - 1, I18N_ENC_UTF8, I18N_ENC_LATIN1,
                                          &conv, &convLen);
    if (rc != ZEL_I18N_RC_OK) {
        I18N_LOG(ctx, kLevelError, "Error calling function I18NChangeEncoding");
        return rc;
    }
    I18nRetCode out_rc = ZEL_I18N_RC_OK;
    if (convLen > cap) {
        out_rc = refuseNoRoom(ctx, convLen, cap);
    } else {
        std::memcpy(out, conv, convLen); // terminator included
        *size = convLen - 1;
    }
    memFree(ctx, conv);
    return out_rc;
}

// Output buffer of the raw-name functions: the caller's, or one of
// I18N_RAW_BUFFER_SIZE bytes that this call allocates (and takes back if the
// call fails).
struct RawOutput {
    I18nContext* ctx;
    char** output;
    uint32_t* allocated;
    bool own = false;

    I18nRetCode provide()
    {
        if (allocated)
            *allocated = 0;
        if (*output)
            return ZEL_I18N_RC_OK;
        *output = static_cast<char*>(memAlloc(ctx, I18N_RAW_BUFFER_SIZE));
        if (!*output)
            return ZEL_I18N_RC_ERR_MEM;
        own = true;
        if (allocated)
            *allocated = 1;
        return ZEL_I18N_RC_OK;
    }
    I18nRetCode fail(I18nRetCode rc)
    {
        if (own) {
            memFree(ctx, *output);
            *output = nullptr;
            if (allocated)
                *allocated = 0;
        }
        return rc;
    }
};

// Common start of the path operations: arguments, then the output buffer
// holding the empty string.
I18nRetCode startPath(I18nContext* ctx, const char* path, RawOutput& buf)
{
    if (!path || !buf.output) {
        I18N_LOG(ctx, kLevelError, "Null parameter");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (buf.provide() != ZEL_I18N_RC_OK)
        return ZEL_I18N_RC_ERR_MEM;
    (*buf.output)[0] = '\0';
    return ZEL_I18N_RC_OK;
}

// Path result under construction in a buffer of I18N_RAW_BUFFER_SIZE bytes.
struct PathOut {
    char* data;
    size_t used = 0;

    uint64_t room() const { return I18N_RAW_BUFFER_SIZE - used; }
    // Appends bytes, keeping room for a terminator.
    bool append(const char* s, size_t len)
    {
        if (len + 1 > room())
            return false;
        std::memcpy(data + used, s, len);
        used += len;
        return true;
    }
};

// One tagged element of a path (with the backslash that leads it, if any).
I18nRetCode decodePathElement(I18nContext* ctx, PathOut& out, const char* elem, size_t len,
                              uint32_t restore)
{
    const uint8_t last = lastByte(elem, len);
    // The cache holds (raw, encoded) pairs made by encoding, which is what
    // decoding gives for marker 2 always and for marker 1 only when the name
    // is restored; otherwise the cache would answer for the wrong flag.
    if (last == I18N_MARKER_UTF8 || (last == I18N_MARKER_LATIN1 && restore)) {
        const size_t lead = elem[0] == '\\' ? 1 : 0;
        const char* raw = cacheLookup(encodedOf(ctx), ctx->rawArea, elem + lead, len - lead);
        if (raw) {
            const size_t rawLen = std::strlen(raw);
            if (!out.append(elem, lead) || !out.append(raw, rawLen))
                return refuseNoRoom(ctx, out.used + rawLen + 1, I18N_RAW_BUFFER_SIZE);
            return ZEL_I18N_RC_OK;
        }
    }
    uint64_t size = 0;
    const I18nRetCode rc = decodeName(ctx, elem, len, out.data + out.used, out.room(), &size, restore);
    if (rc != ZEL_I18N_RC_OK)
        return rc;
    if (size == 0) {
        if (!out.append(elem, len))
            return refuseNoRoom(ctx, out.used + len + 1, I18N_RAW_BUFFER_SIZE);
        return ZEL_I18N_RC_OK;
    }
    out.used += size;
    return ZEL_I18N_RC_OK;
}

} // namespace

} // namespace i18n

using namespace i18n;

extern "C" {

ZEL_EXPORT I18nRetCode I18nEncodeRaw(I18nContext* ctx, const char* name, uint32_t* marker,
                                     char** output, uint32_t* allocated, uint64_t* size,
                                     uint32_t force)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!name || !output || !size) {
        I18N_LOG(ctx, kLevelError, "Null parameter (%p, %p)", static_cast<const void*>(name),
                 static_cast<void*>(output));
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (marker)
        *marker = I18N_MARKER_NONE;
    RawOutput buf{ctx, output, allocated};
    const uint64_t cap = *output ? *size : I18N_RAW_BUFFER_SIZE;
    *size = 0;
    if (buf.provide() != ZEL_I18N_RC_OK)
        return ZEL_I18N_RC_ERR_MEM;
    uint64_t result = 0;
    const I18nRetCode rc = encodeName(ctx, name, std::strlen(name), marker, *output, cap, &result, force);
    if (rc != ZEL_I18N_RC_OK)
        return buf.fail(rc);
    *size = result;
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nDecodeRaw(I18nContext* ctx, const char* name, char** output,
                                     uint32_t* allocated, uint64_t* size, uint32_t restore)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!name || !output || !size) {
        I18N_LOG(ctx, kLevelError, "Null parameter (%p, %p)", static_cast<const void*>(name),
                 static_cast<void*>(output));
        return ZEL_I18N_RC_ERR_PARAM;
    }
    RawOutput buf{ctx, output, allocated};
    const uint64_t cap = *output ? *size : I18N_RAW_BUFFER_SIZE;
    *size = 0;
    if (buf.provide() != ZEL_I18N_RC_OK)
        return ZEL_I18N_RC_ERR_MEM;
    uint64_t result = 0;
    const I18nRetCode rc = decodeName(ctx, name, std::strlen(name), *output, cap, &result, restore);
    if (rc != ZEL_I18N_RC_OK)
        return buf.fail(rc);
    *size = result;
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18NPathEncodeRaw(I18nContext* ctx, const char* path, uint32_t* marker,
                                         char** output, uint32_t* allocated, uint32_t force)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    RawOutput buf{ctx, output, allocated};
    if (const I18nRetCode rc = startPath(ctx, path, buf); rc != ZEL_I18N_RC_OK)
        return rc;
    PathOut out{*output};
    const size_t len = std::strlen(path);
    size_t start = 0;
    while (start < len) {
        // Every backslash ends an element, a final one included: the marker
        // then stands before that backslash, where decoding looks for it.
        size_t end = start;
        while (end < len && path[end] != '\\')
            ++end;
        const char* elem = path + start;
        const size_t elen = end - start;
        // Only a name ending in 3 depends on the force flag: the cache, which
        // does not know the flag, is not asked for it.
        const char* cached = lastByte(elem, elen) == I18N_MARKER_TAGGED
                                 ? nullptr
                                 : cacheLookup(rawOf(ctx), ctx->encodedArea, elem, elen);
        I18nRetCode rc = ZEL_I18N_RC_OK;
        if (cached) {
            // A cached element is always tagged: its last byte is its marker,
            // so the answer does not depend on what the cache held.
            const size_t clen = std::strlen(cached);
            if (marker)
                *marker = lastByte(cached, clen);
            if (!out.append(cached, clen))
                rc = refuseNoRoom(ctx, out.used + clen + 1, I18N_RAW_BUFFER_SIZE);
        } else {
            uint64_t size = 0;
            rc = encodeName(ctx, elem, elen, marker, out.data + out.used, out.room(), &size, force);
            if (rc == ZEL_I18N_RC_OK && size == 0) {
                if (!out.append(elem, elen))
                    rc = refuseNoRoom(ctx, out.used + elen + 1, I18N_RAW_BUFFER_SIZE);
            } else if (rc == ZEL_I18N_RC_OK) {
                cacheStore(ctx, elem, elen, out.data + out.used, size);
                out.used += size;
            }
        }
        if (rc == ZEL_I18N_RC_OK && end < len && !out.append("\\", 1))
            rc = refuseNoRoom(ctx, out.used + 2, I18N_RAW_BUFFER_SIZE);
        if (rc != ZEL_I18N_RC_OK) {
            out.data[0] = '\0';
            return buf.fail(rc);
        }
        start = end + 1;
    }
    out.data[out.used] = '\0';
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18NPathDecodeRaw(I18nContext* ctx, const char* path, char** output,
                                         uint32_t* allocated, uint32_t restore)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    RawOutput buf{ctx, output, allocated};
    if (const I18nRetCode rc = startPath(ctx, path, buf); rc != ZEL_I18N_RC_OK)
        return rc;
    PathOut out{*output};
    const size_t len = std::strlen(path);
    size_t start = 0;
    while (start < len) {
        // The element runs to a marker byte followed by a backslash or the
        // end (tagged), or up to the next backslash (untagged). Its own first
        // byte (the path's first byte, or the backslash that leads it) is
        // never taken as either.
        size_t i = start + 1;
        bool tagged = false;
        for (; i < len; ++i) {
            const auto c = static_cast<uint8_t>(path[i]);
            if (isMarker(c) && (i + 1 == len || path[i + 1] == '\\')) {
                tagged = true;
                ++i;
                break;
            }
            if (c == '\\')
                break;
        }
        const char* elem = path + start;
        const size_t elen = i - start;
        I18nRetCode rc = ZEL_I18N_RC_OK;
        if (tagged)
            rc = decodePathElement(ctx, out, elem, elen, restore);
        else if (!out.append(elem, elen))
            rc = refuseNoRoom(ctx, out.used + elen + 1, I18N_RAW_BUFFER_SIZE);
        if (rc != ZEL_I18N_RC_OK) {
            out.data[0] = '\0';
            return buf.fail(rc);
        }
        start = i;
    }
    out.data[out.used] = '\0';
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nIsUtf8Standard(I18nContext* ctx, const char* name, uint32_t* result)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!name || !*name || !result) {
        I18N_LOG(ctx, kLevelError, "undefined utf8 string to ckeck");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    const uint8_t last = lastByte(name, std::strlen(name));
    *result = (last == I18N_MARKER_LATIN1 || last == I18N_MARKER_UTF8) ? 0 : 1;
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nIsPathUtf8Standard(I18nContext* ctx, const char* path,
                                              uint32_t* result)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    if (!path || !result) {
        I18N_LOG(ctx, kLevelError, "Null pointer argument");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    // An element is standard unless its last byte is a marker 1 or 2.
    uint32_t standard = 1;
    for (const char* p = path; *p && standard; ++p) {
        const bool endsElement = p[1] == '\0' || p[1] == '\\';
        const auto c = static_cast<uint8_t>(*p);
        if (endsElement && *p != '\\' && (c == I18N_MARKER_LATIN1 || c == I18N_MARKER_UTF8))
            standard = 0;
    }
    *result = standard;
    return ZEL_I18N_RC_OK;
}

} // extern "C"
