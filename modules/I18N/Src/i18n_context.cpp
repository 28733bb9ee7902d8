// Context, memory services and logging of the character-set library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n_internal.h"

namespace i18n {

namespace {

// These are used when none of the three memory callbacks is given; the user data is ignored.
void* stdAlloc(void*, size_t size) { return std::malloc(size); }
void* stdRealloc(void*, void* block, size_t size) { return std::realloc(block, size); }
void stdFree(void*, void* block) { std::free(block); }

// Each area holds I18N_CACHE_SLOTS slots of I18N_CACHE_SLOT_SIZE bytes.
constexpr size_t kAreaSize = size_t{I18N_CACHE_SLOTS} * I18N_CACHE_SLOT_SIZE;
// vsnprintf cuts longer messages to 2047 characters plus the terminator.
constexpr size_t kFormatSize = 2048;

// Writes the standard-error line; 0x7fffffff when the write fails.
ZelRetCode stderrLine(const char* file, uint32_t line, const char* text)
{
    // Clearing the flag first makes ferror report only this write, not an earlier failure on
    // stderr.
    clearerr(stderr);
    zel_stderr_line(ZEL_NL_BEFORE, file, line, ZEL_LOG_SEV_ERROR, text);
    return ferror(stderr) ? ZEL_I18N_RC_UNDEFINED_ERR : ZEL_RC_OK;
}

// Both pointers are set to null so the context holds no freed area.
void freeAreas(I18nContext* ctx)
{
    memFree(ctx, ctx->rawArea);
    memFree(ctx, ctx->encodedArea);
    ctx->rawArea = ctx->encodedArea = nullptr;
}

} // namespace

// A message is dropped when `level` is at or above ctx->logLevel. Otherwise it is formatted and
// passed with ERROR severity to the log callback if one is set, or written to stderr. The result
// is that callback's code or stderrLine's.
ZelRetCode log(I18nContext* ctx, int32_t level, const char* file, uint32_t line,
               const char* fmt, ...)
{
    const ZelLogSeverity severity = ZEL_LOG_SEV_ERROR;
    if (!(ctx->debug || severity != ZEL_LOG_SEV_DEBUG) || level >= ctx->logLevel)
        return ZEL_RC_OK;
    char text[kFormatSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (ctx->logCb)
        return ctx->logCb(ctx->logUserData, file, line, severity, text);
    return stderrLine(file, line, text);
}

// With no context there is no callback or level, so the fixed message always goes to stderr.
void logNoContext(const char* file, uint32_t line)
{
    stderrLine(file, line, "Module not initialized");
}

// Counts the units before the zero unit; `s` must be non-null and terminated.
size_t strlen16(const char16_t* s)
{
    const char16_t* p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

} // namespace i18n

using namespace i18n;

extern "C" {

// The memory callbacks are all or none. For example, allocate and free with a null reallocate give
// `given` = 2, which is rejected before `context` is checked.
ZEL_EXPORT I18nRetCode I18nInitModule(void* memUserData, I18nMallocCb allocate,
                                      I18nReallocCb reallocate, I18nFreeCb freeCb,
                                      I18nContext** context)
{
    const int given = (allocate != nullptr) + (reallocate != nullptr) + (freeCb != nullptr);
    if (given != 0 && given != 3) {
        stderrLine(__FILE_NAME__, __LINE__, "Inconsistant memory callbacks value");
        return ZEL_I18N_RC_ERR_PARAM;
    }
    if (!context)
        return ZEL_I18N_RC_ERR_PARAM;
    // The context itself comes from calloc, not from the caller's allocator, and Close releases it
    // with std::free. Every field starts at zero, so logCb is null and debug is 0.
    auto* ctx = static_cast<I18nContext*>(std::calloc(1, sizeof(I18nContext)));
    if (!ctx) {
        stderrLine(__FILE_NAME__, __LINE__, "Insufficient memory");
        return ZEL_I18N_RC_ERR_MEM;
    }
    if (given == 3) {
        ctx->allocate = allocate;
        ctx->reallocate = reallocate;
        ctx->free = freeCb;
    } else {
        ctx->allocate = stdAlloc;
        ctx->reallocate = stdRealloc;
        ctx->free = stdFree;
    }
    ctx->memUserData = memUserData;
    ctx->logLevel = 0x7fffffff;

    // The value is copied with the context's allocator, then parsed as decimal; any non-zero
    // number turns debug on. A failed copy only logs and leaves debug at 0.
    if (const char* env = std::getenv("ZEL_I18N_LOG_DEBUG")) {
        size_t len = std::strlen(env);
        auto* copy = static_cast<char*>(memAlloc(ctx, len + 1));
        if (!copy) {
            stderrLine(__FILE_NAME__, __LINE__, "Unable to allocate memory");
        } else {
            std::memcpy(copy, env, len + 1);
            ctx->debug = std::strtol(copy, nullptr, 10) != 0 ? 1 : 0;
            memFree(ctx, copy);
        }
    }

    // The areas are only reserved here: slots are written as entries arrive,
    // so a context costs address space, not resident memory.
    ctx->rawArea = static_cast<char*>(memAlloc(ctx, kAreaSize));
    ctx->encodedArea = static_cast<char*>(memAlloc(ctx, kAreaSize));
    // Either area failing releases both and the context, so no partial context reaches the caller.
    if (!ctx->rawArea || !ctx->encodedArea) {
        stderrLine(__FILE_NAME__, __LINE__, "Unable to allocate memory");
        freeAreas(ctx);
        std::free(ctx);
        return ZEL_I18N_RC_ERR_MEM;
    }
    // Both cursors start at the beginning of their areas. Every head of both caches starts at -1
    // and every next link at -2.
    ctx->rawCursor = ctx->rawArea;
    ctx->encodedCursor = ctx->encodedArea;
    for (int16_t& h : ctx->rawHead)
        h = -1;
    for (int16_t& h : ctx->encodedHead)
        h = -1;
    for (int16_t& n : ctx->rawNext)
        n = -2;
    for (int16_t& n : ctx->encodedNext)
        n = -2;
    *context = ctx;
    return ZEL_I18N_RC_OK;
}

// Frees the areas, then the calloc'd context. The caller's pointer becomes null, so a second close
// returns ERR_PARAM.
ZEL_EXPORT I18nRetCode I18nCloseModule(I18nContext** context)
{
    if (!context || !*context)
        return ZEL_I18N_RC_ERR_PARAM;
    freeAreas(*context);
    std::free(*context);
    *context = nullptr;
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nDuplicateContext(const I18nContext*, I18nContext**)
{
    // Always ERR_NOT_SUPP; the output is never written.
    return ZEL_I18N_RC_ERR_NOT_SUPP;
}

ZEL_EXPORT void* I18nMemAlloc(I18nContext* ctx, size_t size)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return nullptr;
    }
    return memAlloc(ctx, size);
}

ZEL_EXPORT void* I18nMemRealloc(I18nContext* ctx, void* block, size_t size)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return nullptr;
    }
    // A null block is allocated fresh rather than passed on to memRealloc.
    return block ? memRealloc(ctx, block, size) : memAlloc(ctx, size);
}

ZEL_EXPORT void I18nMemFree(I18nContext* ctx, void* block)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return;
    }
    memFree(ctx, block);
}

// Only checks the context; the block is left alone and OK is returned.
ZEL_EXPORT I18nRetCode I18nMemUnmanage(I18nContext* ctx, void*)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nSetLogCb(I18nContext* ctx, ZelLogCb callback, void* userData)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    // A null callback is accepted; log() then writes to stderr again.
    ctx->logCb = callback;
    ctx->logUserData = userData;
    return ZEL_I18N_RC_OK;
}

ZEL_EXPORT I18nRetCode I18nSetLogLevel(I18nContext* ctx, int32_t level)
{
    if (!ctx) {
        I18N_NO_CONTEXT();
        return ZEL_I18N_RC_ERR_NOT_INIT;
    }
    // Negative levels are refused. Zero is accepted, and it silences every message, since log()
    // drops any `level` >= 0.
    if (level < 0) {
        I18N_LOG(ctx, kLevelError, "Invalid log level=%d", level);
        return ZEL_I18N_RC_ERR_PARAM;
    }
    ctx->logLevel = level;
    return ZEL_I18N_RC_OK;
}

} // extern "C"
