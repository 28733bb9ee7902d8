// The global-path layer's stat wrappers, name validity and XML character
// references.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "fam_internal.h"
#include "zel/fam/zelfam.h"

#define FAM_SRC "ZELFAM/Src/zelfam_checks"

namespace {

constexpr uint64_t kTimeLimit = 2147483648000000ull;  // 2^31 s in microseconds
// 2147483647 s in microseconds, one second below kTimeLimit.
constexpr uint64_t kTimeClamped = 2147483647000000ull;
// The stat-flag bit that asks for times; the wrappers clamp only when it is set.
constexpr uint32_t kFlagTimes = 0x40;

// Example: a time of 3000000000000000 µs becomes 2147483647000000, while 2147483647999999 is below
// the limit and stays.
void clampTimes(FamStat* st)
{
    // The record is packed: its times are read and written unaligned.
    for (void* p : {static_cast<void*>(&st->accessTime), static_cast<void*>(&st->modificationTime),
                    static_cast<void*>(&st->creationTime)}) {
        uint64_t t = 0;
        std::memcpy(&t, p, sizeof t);
        if (t >= kTimeLimit)
            std::memcpy(p, &kTimeClamped, sizeof t);
    }
}

// Surrogate units and Unicode noncharacters return at once; a control character below 0x20 only
// marks the name and scanning goes on, so a later surrogate still gives ZEL_FAM_INVALID_SURROGATE.
uint32_t statusOf(const char16_t* name)
{
    uint32_t status = ZEL_FAM_VALID;
    for (const char16_t* p = name; *p; ++p) {
        char16_t u = *p;
        if (u < 0x20)
            status = ZEL_FAM_INVALID_CHARACTER;
        else if (u >= 0xD800 && u <= 0xDFFF)
            return ZEL_FAM_INVALID_SURROGATE;
        else if ((u >= 0xFDD0 && u <= 0xFDEF) || u == 0xFFFE || u == 0xFFFF || u == 0xECFF)
            return ZEL_FAM_INVALID_CHARACTER;
    }
    return status;
}

// The reference at `p` (of `left` bytes) that names a character, its length
// in *len; 0 when none does.
char reference(const char* p, size_t left, size_t* len)
{
    char ref[16];
    auto match = [&](char c) {
        size_t n = std::strlen(ref);
        // The n <= left test keeps the comparison inside the text; strncasecmp makes the match
        // ignore case.
        if (n <= left && strncasecmp(p, ref, n) == 0) {
            *len = n;
            return c;
        }
        return '\0';
    };
    // Decimal and two-digit hex forms of codes 1 to 31 are tried: "&#10;" and "&#x0a;" both give
    // '\n', but "&#xA;" matches nothing and stays as written.
    for (int c = 1; c < 32; ++c) {
        std::snprintf(ref, sizeof ref, "&#%d;", c);
        if (char r = match(char(c)))
            return r;
        std::snprintf(ref, sizeof ref, "&#x%02X;", c);
        if (char r = match(char(c)))
            return r;
    }
    // Only these five named entities are decoded; any other '&' is copied unchanged.
    static const struct {
        const char* ref;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& n : named) {
        std::strcpy(ref, n.ref);
        if (char r = match(n.c))
            return r;
    }
    return '\0';
}

} // namespace

extern "C" {

// The times are clamped only after the underlying call succeeded.
ZEL_EXPORT FamRetCode ZelFamStatObjWC(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st)
{
    FamRetCode rc = FamStatObjWC(ctx, path, flags, st);
    if (rc == ZEL_FAM_RC_OK && (flags & kFlagTimes))
        clampTimes(st);
    return rc;
}

ZEL_EXPORT FamRetCode ZelFamStatObjMB(FamContext* ctx, const char* path, uint32_t flags, FamStat* st)
{
    FamRetCode rc = FamStatObjMB(ctx, path, flags, st);
    if (rc == ZEL_FAM_RC_OK && (flags & kFlagTimes))
        clampTimes(st);
    return rc;
}

ZEL_EXPORT FamRetCode ZelFamCheckValidityWC(FamContext* ctx, const char16_t* name, uint32_t* status,
                                            uint32_t* word)
{
    FAM_CHECK_CTX(ctx);
    if (!status || !word) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *status = ZEL_FAM_NOT_CHECKED;
    *word = 1;
    if (!name || !*name) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_MEM;
    }
    *status = statusOf(name);
    return ZEL_FAM_RC_OK;
}

ZEL_EXPORT FamRetCode ZelFamCheckValidityMB(FamContext* ctx, const char* name, uint32_t* status,
                                            uint32_t* word)
{
    FAM_CHECK_CTX(ctx);
    if (!status || !word) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    *status = ZEL_FAM_NOT_CHECKED;
    *word = 1;
    if (!name || !*name) {
        FAM_LOG(ctx, 1, kError, "Invalid parameter");
        return ZEL_FAM_RC_ERR_MEM;
    }
    char16_t* wide = nullptr;
    uint32_t size = 0;
    // The UTF-8 name is converted to UTF-16 and checked by the wide version; the converted copy is
    // freed on every path after the conversion succeeds.
    FamRetCode rc = FamUtf8ToUtf16Cb(ctx, name, &wide, &size);
    if (rc) {
        FAM_LOG(ctx, 1, kError, "Unable to convert string to UTF16, error=%d", rc);
        return rc;
    }
    rc = ZelFamCheckValidityWC(ctx, wide, status, word);
    FamMemFree(ctx, wide);
    return rc;
}

// Decoded in place: a reference is always longer than its character, so the
// text never grows and any length is handled.
ZEL_EXPORT FamRetCode ZelFamDecodeXmlSpecialChars(FamContext* ctx, char* text)
{
    FAM_CHECK_CTX(ctx);
    if (!text || !*text) {
        FAM_LOG(ctx, 1, kError, "undefined data to decode");
        return ZEL_FAM_RC_ERR_PARAM;
    }
    char* amp = std::strchr(text, '&');
    if (!amp)
        return ZEL_FAM_RC_OK;
    size_t total = std::strlen(text);
    // Bytes before the first '&' never change, so writing starts there.
    char* w = amp;
    for (const char* r = amp; *r;) {
        size_t len = 0;
        // total minus the offset of r is the number of bytes from r to the terminator, which
        // bounds the comparison.
        char c = *r == '&' ? reference(r, total - size_t(r - text), &len) : '\0';
        if (c) {
            *w++ = c;
            r += len;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
    return ZEL_FAM_RC_OK;
}

} // extern "C"
