// Loading and unloading, the file-access context all exports share, the
// last error, memory release and the text conversions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools_internal.h"
#include "zel/fam/zelfam.h"

namespace zeltools {

namespace {
State gState{};
} // namespace

State& state() { return gState; }

ToolsRetCode keep(FamRetCode rc)
{
    gState.lastFam = rc;
    return rc == ZEL_FAM_RC_OK ? TOOLS_RC_OK : TOOLS_RC_ERR_FAM;
}

size_t length16(const char16_t* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void copyCut(char16_t* dst, size_t units, const char16_t* src)
{
    size_t n = 0;
    if (src) {
        while (n + 1 < units && src[n])
            ++n;
        // A high surrogate whose low half was cut off goes too.
        if (n > 0 && src[n] && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF)
            --n;
        std::memcpy(dst, src, n * sizeof(char16_t));
    }
    dst[n] = u'\0';
}

void messageLine(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

namespace {

// The layer hands its lines to this callback in UTF-16 (the context's
// encoding is 2): each replaces the kept one as "file|line|severity|text".
ZelRetCode keepLogLine(void*, const char* file, uint32_t line, ZelLogSeverity severity,
                       const char* text)
{
    char head[64];
    std::snprintf(head, sizeof head, "|%u|%d|", static_cast<unsigned>(line), static_cast<int>(severity));
    char16_t* out = gState.lastLog;
    size_t n = 0;
    auto narrow = [&](const char* p) { // source names and numbers are ASCII
        for (; p && *p && n + 1 < kLogUnits; ++p)
            out[n++] = static_cast<unsigned char>(*p);
    };
    narrow(file);
    narrow(head);
    copyCut(out + n, kLogUnits - n, reinterpret_cast<const char16_t*>(text));
    return ZEL_RC_OK;
}

} // namespace

// A text converted by the context into context memory (*out null first);
// the file access code is kept.
template <typename In, typename Out>
ToolsRetCode convert(FamRetCode (*fn)(FamContext*, const In*, Out**, uint32_t*), const In* text, Out** out)
{
    if (!out)
        return TOOLS_RC_ERR_PARAM;
    *out = nullptr;
    Out* converted = nullptr;
    uint32_t size = 0;
    const ToolsRetCode r = keep(fn(gState.ctx, text, &converted, &size));
    if (r == TOOLS_RC_OK)
        *out = converted;
    return r;
}

ToolsRetCode toUtf8(const char16_t* text, char** out) { return convert(FamUtf16ToUtf8Cb, text, out); }

ToolsRetCode toUtf16(const char* text, char16_t** out) { return convert(FamUtf8ToUtf16Cb, text, out); }

namespace {

// The leading decimal integer of a setting, 0 when there is none.
int32_t leadingInt(const char* v)
{
    if (!v)
        return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return n > INT32_MAX || n < INT32_MIN ? 0 : static_cast<int32_t>(n);
}

// The library's own load and unload. No network library is loaded: there
// is no DFS client on Linux, which is the road of a client library whose
// functions cannot be resolved.
__attribute__((constructor)) void onLoad()
{
    gState.debugLevel = leadingInt(std::getenv("ZELTOOLS_DEBUG"));
    if (FamLoadModule() != TOOLS_RC_OK)
        messageLine("Error", "Unable to Init FAM module");
}

__attribute__((destructor)) void onUnload()
{
    FamFreeModule();
    std::free(gState.listDir); // a listing started without a context
    gState.listDir = nullptr;
}

} // namespace
} // namespace zeltools

using zeltools::gState;

extern "C" {

ZEL_EXPORT ToolsRetCode FamLoadModule(void)
{
    if (gState.ctx)
        return TOOLS_RC_OK;
    FamContext* ctx = nullptr;
    FamRetCode rc = ZelFamInit(nullptr, nullptr, nullptr, &ctx, nullptr, 0);
    if (rc != ZEL_FAM_RC_OK) {
        gState.lastFam = rc;
        return TOOLS_RC_ERR_MEM;
    }
    rc = FamSetEncoding(ctx, FAM_ENCODING_UTF16);
    if (rc == ZEL_FAM_RC_OK)
        rc = FamSetLogCb(ctx, zeltools::keepLogLine, nullptr);
    if (rc != ZEL_FAM_RC_OK) {
        ZelFamClose(&ctx);
        gState.lastFam = rc;
        return TOOLS_RC_ERR_MEM;
    }
    gState.ctx = ctx;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamFreeModule(void)
{
    zeltools::dropDrives();
    if (!gState.ctx)
        return TOOLS_RC_OK;
    ZelFamClose(&gState.ctx);
    gState.ctx = nullptr;
    // The listing's names were blocks of the context, released with it.
    gState.names = nullptr;
    gState.count = 0;
    gState.position = 0;
    std::free(gState.listDir);
    gState.listDir = nullptr;
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FamGetLastError(int32_t* code, char16_t* text)
{
    if (!code || !text)
        return TOOLS_RC_ERR_PARAM;
    *code = static_cast<int32_t>(gState.lastFam);
    zeltools::copyCut(text, 250, gState.lastLog);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FreeBuffer(void* block)
{
    if (block && gState.ctx)
        FamMemFree(gState.ctx, block);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FreeClipboardBuffer(void* block)
{
    std::free(block);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode FreeDragFilesBuffer(void* block)
{
    std::free(block);
    return TOOLS_RC_OK;
}

ZEL_EXPORT ToolsRetCode AnsiToUnicode(const char* text, char16_t** out)
{
    return zeltools::convert(FamUtf8ToUtf16Cb, text, out);
}

ZEL_EXPORT ToolsRetCode AnsiToUnicodeAllocated(const char* text, char16_t* buffer)
{
    if (!buffer)
        return TOOLS_RC_ERR_PARAM;
    char16_t* w = nullptr;
    const ToolsRetCode r = zeltools::convert(FamUtf8ToUtf16Cb, text, &w);
    if (r != TOOLS_RC_OK)
        return r;
    const size_t units = zeltools::length16(w) + 1;
    if (units <= TOOLS_ALLOCATED_UNITS)
        std::memcpy(buffer, w, units * sizeof(char16_t));
    FamMemFree(gState.ctx, w);
    return units <= TOOLS_ALLOCATED_UNITS ? TOOLS_RC_OK : TOOLS_RC_ERR_BUFFER_SIZE;
}

ZEL_EXPORT ToolsRetCode UnicodeToAnsi(const char16_t* text, char** out)
{
    return zeltools::convert(FamUtf16ToUtf8Cb, text, out);
}

} // extern "C"
