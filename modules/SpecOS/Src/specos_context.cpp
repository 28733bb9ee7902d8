// The context, its log settings, string conversions and long paths.
#include <stdlib.h>

#include <cstring>
#include <new>

#include "specos_internal.h"

extern "C" {

// Creates and tears down the SpecOs context that owns a file access (Fam) context. It also routes
// log callbacks and levels, and converts strings between UTF-8 and UTF-16 through the Fam
// allocator. `SpecOsFormatPath` turns absolute drive and UNC paths into their `\\?\` long form.
// `specosWidePath` and `specosReleasePath` pair that with a conversion for internal callers.
// Strings from the Fam converters are released with `FamMemFree` (`SpecOsFreeConvertedString`),
// and formatted copies with `free`, so each result must go back to its own release call.
uint32_t SpecOsInitModule(SpecOsContext** out)
{
    // calloc zeroes every field, so the log callback and user data start null until
    // SpecOsSetLogCb.
    auto* ctx = static_cast<SpecOsContext*>(std::calloc(1, sizeof(SpecOsContext)));
    if (!ctx) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return SPECOS_ERR_NO_MEMORY;
    }
    ctx->version = kSpecOsVersion;
    ctx->level = 2;
    uint32_t version = 0;
    // A null out is checked only after allocation; like a Fam init failure it frees the block and
    // returns 1.
    if (!out || ZelFamInit(nullptr, nullptr, nullptr, &ctx->fam, &version, 0) != 0) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Error FaminitModule");
        std::free(ctx);
        return 1;
    }
    *out = ctx;
    // Logged only after *out is set, once the context is fully built.
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "Init SpecOs module");
    return SPECOS_OK;
}

uint32_t SpecOsCloseModule(SpecOsContext** pctx)
{
    if (!pctx || !*pctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    SpecOsContext* ctx = *pctx;
    SPECOS_LOG(ctx, 5, ZEL_LOG_SEV_DEBUG, "Close SpecOs module");
    // Pipes and events are closed before the Fam context and the block are released. *pctx is then
    // nulled, so a repeated close takes the no-context branch.
    specosCloseAllPipes(ctx);
    specosCloseAllEvents(ctx);
    ZelFamClose(&ctx->fam);
    std::free(ctx);
    *pctx = nullptr;
    return SPECOS_OK;
}

uint32_t SpecOsSetLogCb(SpecOsContext* ctx, ZelLogCb cb, void* userData)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    ctx->logCb = cb;
    ctx->userData = userData;
    // The Fam context gets the same callback but a null user pointer, not userData.
    FamSetLogCb(ctx->fam, cb, nullptr);
    return SPECOS_OK;
}

uint32_t SpecOsSetLogLevel(SpecOsContext* ctx, uint32_t level)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    // Accepted levels run from 0 to 0x7ffffffe, so the value still prints as a non-negative int.
    if (level > 0x7ffffffeu) {
        SPECOS_ERR(ctx, "Invalid log level=%d", static_cast<int>(level));
        return SPECOS_ERR_BAD_PARAM;
    }
    ctx->level = level;
    return SPECOS_OK;
}

char16_t* SpecOsUtf8ToUtf16(SpecOsContext* ctx, const char* text)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return nullptr;
    }
    char16_t* out = nullptr;
    uint32_t size = 0;
    // The result comes from the Fam allocator and must be released with SpecOsFreeConvertedString,
    // not free; null text fails like a conversion error.
    if (!text || FamUtf8ToUtf16Cb(ctx->fam, text, &out, &size) != 0 || !out) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR,
                           "Conversion Utf8 to Utf16 failed");
        return nullptr;
    }
    return out;
}

char* SpecOsUtf16ToUtf8(SpecOsContext* ctx, const char16_t* text)
{
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return nullptr;
    }
    char* out = nullptr;
    uint32_t size = 0;
    if (!text || FamUtf16ToUtf8Cb(ctx->fam, text, &out, &size) != 0 || !out) {
        zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR,
                           "Conversion Utf16 to Utf8 failed");
        return nullptr;
    }
    return out;
}

void SpecOsFreeConvertedString(SpecOsContext* ctx, void* text)
{
    if (ctx && text)
        FamMemFree(ctx->fam, text);
}

// Only absolute drive paths and UNC paths get a new buffer. Any other input, already prefixed ones
// included, comes back as the same pointer with *allocated 0, so only an *allocated of 1 may be
// passed to SpecOsFreeFormattedPath.
uint32_t SpecOsFormatPath(SpecOsContext* ctx, const char16_t* path, char16_t** out, int32_t* allocated)
{
    if (allocated)
        *allocated = 0;
    if (!ctx) {
        SPECOS_NO_CONTEXT();
        return SPECOS_ERR_NO_MEMORY;
    }
    if (!path || !out || !allocated)
        return SPECOS_ERR_BAD_PARAM;
    static const char16_t kPrefix[] = u"\\\\?\\";
    static const char16_t kUnc[] = u"UNC";
    size_t n = 0;
    while (path[n])
        ++n;
    const char16_t* head = nullptr; // what goes before
    const char16_t* rest = path;    // then the rest of the path
    auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (n >= 4 && std::memcmp(path, kPrefix, 4 * sizeof(char16_t)) == 0) {
        *out = const_cast<char16_t*>(path);
        return SPECOS_OK;
    }
    if (n >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        // \\. paths are returned unchanged as well.
        if (n >= 3 && path[2] == u'.') {
            *out = const_cast<char16_t*>(path);
            return SPECOS_OK;
        }
        head = kUnc;
        // One leading backslash is dropped: "\\srv\share" (11 characters) becomes "\\?\" + "UNC" +
        // "\srv\share".
        rest = path + 1;
    } else if (n >= 3 && letter(path[0]) && path[1] == u':' && path[2] == u'\\') {
        // Drive path such as "C:\a": only the prefix is added, giving "\\?\C:\a".
        head = u"";
    } else {
        *out = const_cast<char16_t*>(path);
        return SPECOS_OK;
    }
    size_t headLen = head == kUnc ? 3 : 0;
    size_t restLen = n - static_cast<size_t>(rest - path);
    // Room for prefix, head, rest and terminator: the UNC example needs 4 + 3 + 10 + 1 = 18 units,
    // "C:\a" needs 4 + 0 + 4 + 1 = 9.
    auto* r = static_cast<char16_t*>(std::malloc((4 + headLen + restLen + 1) * sizeof(char16_t)));
    if (!r) {
        SPECOS_ERR(ctx, "Memory allocation error");
        return SPECOS_ERR_NO_MEMORY;
    }
    std::memcpy(r, kPrefix, 4 * sizeof(char16_t));
    std::memcpy(r + 4, head, headLen * sizeof(char16_t));
    std::memcpy(r + 4 + headLen, rest, restLen * sizeof(char16_t));
    r[4 + headLen + restLen] = 0;
    *out = r;
    *allocated = 1;
    return SPECOS_OK;
}

void SpecOsFreeFormattedPath(SpecOsContext*, char16_t* path) { std::free(path); }

} // extern "C"


// *path owns the Fam-allocated UTF-16 text, and *longPath is either a malloc'ed long form or that
// same pointer. The three outputs must go back unchanged to specosReleasePath.
bool specosWidePath(SpecOsContext* ctx, const char* utf8, char16_t** path, char16_t** longPath,
                    int32_t* allocated)
{
    *path = nullptr;
    *longPath = nullptr;
    *allocated = 0;
    char16_t* out = nullptr;
    uint32_t size = 0;
    if (FamUtf8ToUtf16Cb(ctx->fam, utf8, &out, &size) != 0 || !out)
        return false;
    *path = out;
    // SpecOsFormatPath has already cleared *allocated, so on failure *longPath aliases *path and
    // is not freed twice.
    if (SpecOsFormatPath(ctx, out, longPath, allocated) != SPECOS_OK)
        *longPath = out;
    return true;
}

void specosReleasePath(SpecOsContext* ctx, char16_t* path, char16_t* longPath, int32_t allocated)
{
    if (allocated)
        std::free(longPath);
    if (path)
        FamMemFree(ctx->fam, path);
}
