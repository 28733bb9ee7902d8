// The manager's module: creation and closing, the log path, memory, byte
// order.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "zel/win/winsock.h"

namespace kormgr {

namespace {

constexpr uint32_t kModuleVersion = 900;
constexpr int32_t kDefaultLogLevel = 1;
constexpr int32_t kMaxLogLevel = 0x7ffffffe;
constexpr int32_t kWriteFailed = 0x7fffffff;
constexpr size_t kLogText = 1024;

const char* severityName(int32_t severity)
{
    switch (severity) {
    case ZEL_LOG_SEV_DEBUG: return "DEBUG";
    case ZEL_LOG_SEV_INFO: return "INFO";
    case ZEL_LOG_SEV_WARNING: return "WARNING";
    default: return "ERROR";
    }
}

// The source file's name after its last backslash or slash, when that part
// is not empty.
const char* baseName(const char* file)
{
    if (!file)
        return "";
    const char* cut = nullptr;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/')
            cut = p;
    // Returns the part after the last separator, so "src/module.cpp" gives "module.cpp"; a name
    // ending in a separator, such as "dir/", is returned whole, and null gives an empty string.
    return cut && cut[1] ? cut + 1 : file;
}

int32_t writeDefault(int32_t severity, const char* file, uint32_t line, const char* text)
{
    // Writes one line such as "ERROR : module.cpp (l.259) : Module not initialized"; the character
    // count from fprintf is dropped, and only a negative result is reported.
    int n = fprintf(stderr, "%s : %s (l.%u) : %s\n", severityName(severity), baseName(file), line, text);
    return n < 0 ? kWriteFailed : 0;
}

void* defaultAlloc(size_t size) { return malloc(size); }
void* defaultRealloc(void* block, size_t size) { return realloc(block, size); }
void defaultFree(void* block)
{
    if (block)
        free(block);
}

// Cuts a text that filled the buffer back to the last whole UTF-8
// character.
void cutAtCharacter(char* text, size_t size)
{
    // vsnprintf has already placed the terminator at size - 1, so only the bytes before it need
    // checking.
    size_t end = size - 1; // the terminator's place
    size_t start = end;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to reach the lead byte of the last
    // character; if only continuation bytes remain, the text is left as it is.
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Truncates at the lead byte when fewer bytes follow it than it announces. With size 1024, a
    // three-byte lead 0xE2 at 1021 followed by one continuation byte at 1022 gives 1023 - 1021 = 2
    // < 3, so text[1021] becomes the terminator.
    if (end - (start - 1) < need)
        text[start - 1] = '\0';
}

} // namespace

void defaultLine(ZelLogSeverity severity, const char* file, uint32_t line, const char* text)
{
    writeDefault(severity, file, line, text);
}

KorResult notInitialized(const char* file, uint32_t line)
{
    writeDefault(ZEL_LOG_SEV_ERROR, file, line, "Module not initialized");
    return KOR_E_NOT_INITIALIZED;
}

} // namespace kormgr

using namespace kormgr;

extern "C" {

// The arguments are checked in this order: init, the socket start-up, the memory callbacks (all
// three or none), the profile (needed unless the policy is plain), then the output pointer.
KorResult KorMgrInitModule(ZelMallocCb allocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb, KorMgrModule* module,
                           const KorInitParam* init, const profilparam_st* prof, ZelLogCb logCb, void* userData)
{
    if (!init)
        return KOR_E_INVALID_ARGUMENT;
    win::WSADATA wsa;
    if (win::WSAStartup(0x0202, &wsa) != 0) {
        defaultLine(ZEL_LOG_SEV_ERROR, __FILE__, __LINE__, "WSAStartup failed !");
        return KOR_ERROR;
    }
    if ((allocCb && (!reallocCb || !freeCb)) || (!allocCb && (reallocCb || freeCb))) {
        defaultLine(ZEL_LOG_SEV_ERROR, __FILE__, __LINE__, "Inconsistant memory callbacks params");
        return KOR_E_INVALID_ARGUMENT;
    }
    if (init->connectionPolicyType != kPlainPolicy && !prof)
        return KOR_E_INVALID_ARGUMENT;
    if (!module)
        return KOR_E_INVALID_ARGUMENT;
    // The record itself comes from calloc and goes back through free, never through the caller's
    // callbacks; the zeroing leaves ops, params and profile empty until one of the two modes fills
    // them.
    auto* m = static_cast<KorMgrModuleRec*>(calloc(1, sizeof(KorMgrModuleRec)));
    if (!m) {
        defaultLine(ZEL_LOG_SEV_ERROR, __FILE__, __LINE__, "Insufficient memory");
        return KOR_E_MEMORY;
    }
    m->version = kModuleVersion;
    m->alloc = allocCb ? allocCb : defaultAlloc;
    m->realloc = reallocCb ? reallocCb : defaultRealloc;
    m->free = freeCb ? freeCb : defaultFree;
    m->logCb = logCb;
    m->logData = userData;
    m->logLevel = kDefaultLogLevel;
    m->policy = init->connectionPolicyType;
    // The module is registered before the network layer opens, so libraryLogTarget can already
    // route that layer's log lines to it; the failure path below undoes the steps in reverse, and
    // *module stays untouched.
    moduleOpened(m);
    if (m->plain()) {
        KORMGR_LOG(m, 2, ZEL_LOG_SEV_DEBUG, "Setting Standard API callbacks");
        fillPlainOps(m->ops);
    } else {
        KorResult rc = openNetworkLayer(m, init, prof);
        if (rc != KOR_OK) {
            closeNetworkLayer(m);
            moduleClosed(m);
            free(m);
            return rc;
        }
    }
    *module = m;
    return KOR_OK;
}

KorResult KorMgrCloseModule(KorMgrModule* module)
{
    // The handle is nulled after the release, so a second close on the same variable reports
    // "Module not initialized" instead of freeing twice.
    if (!module || !*module)
        return KORMGR_NULL_MODULE();
    KorMgrModule m = *module;
    if (!m->plain())
        closeNetworkLayer(m);
    moduleClosed(m);
    free(m);
    *module = nullptr;
    return KOR_OK;
}

KorResult KorMgrSetLogCb(KorMgrModule module, ZelLogCb logCb, void* userData)
{
    if (!module)
        return KORMGR_NULL_MODULE();
    module->logCb = logCb;
    module->logData = userData;
    return KOR_OK;
}

KorResult KorMgrSetLogLevel(KorMgrModule module, uint32_t level)
{
    if (!module)
        return KORMGR_NULL_MODULE();
    // The comparison is unsigned, so only 0 through 0x7ffffffe pass, and the stored signed level
    // is never negative.
    if (level > static_cast<uint32_t>(kMaxLogLevel)) {
        KORMGR_LOG(module, 1, ZEL_LOG_SEV_ERROR, "Invalid log level (%d)", static_cast<int32_t>(level));
        return KOR_E_INVALID_ARGUMENT;
    }
    module->logLevel = static_cast<int32_t>(level);
    if (!module->plain())
        setLibraryLogLevel(module->logLevel);
    return KOR_OK;
}

int32_t KorMgrLogMessage(KorMgrModule module, int32_t level, const char* file, uint32_t line,
                         ZelLogSeverity severity, const char* format, ...)
{
    if (!module)
        return KORMGR_NULL_MODULE();
    // A message is kept when its level is at most the module's level: with the default of 1,
    // levels 0 and 1 pass, while the level-2 "Setting Standard API callbacks" line is dropped.
    if (level > module->logLevel)
        return 0;
    char text[kLogText];
    int n = 0;
    text[0] = '\0';
    if (format) {
        va_list ap;
        va_start(ap, format);
        n = vsnprintf(text, sizeof(text), format, ap);
        va_end(ap);
    }
    // A formatting error still sends an empty line. Text longer than 1023 bytes has already been
    // truncated by vsnprintf and is then trimmed back to a whole character.
    if (n < 0)
        text[0] = '\0';
    else if (static_cast<size_t>(n) >= sizeof(text))
        cutAtCharacter(text, sizeof(text));
    // The callback's return value becomes the result; without a callback, the result is 0 or
    // kWriteFailed from writeDefault.
    if (module->logCb)
        return module->logCb(module->logData, file, line, severity, text);
    return writeDefault(severity, file, line, text);
}

void* KorMgrMemAlloc(KorMgrModule module, size_t size)
{
    if (!module) {
        KORMGR_NULL_MODULE();
        return nullptr;
    }
    return module->alloc(size);
}

void* KorMgrMemCalloc(KorMgrModule module, size_t count, size_t size)
{
    if (!module) {
        KORMGR_NULL_MODULE();
        return nullptr;
    }
    size_t bytes;
    // Fails on overflow of count * size and on sizes whose rounding would wrap. The size is then
    // rounded up to a multiple of 8, so 3 * 5 = 15 allocates and zeroes 16 bytes.
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX - 7)
        return nullptr;
    bytes = (bytes + 7) & ~static_cast<size_t>(7);
    void* block = module->alloc(bytes);
    if (block)
        memset(block, 0, bytes);
    return block;
}

void* KorMgrMemRealloc(KorMgrModule module, void* block, size_t size)
{
    if (!module) {
        KORMGR_NULL_MODULE();
        return nullptr;
    }
    // A null block falls through to alloc, as with the standard realloc.
    return block ? module->realloc(block, size) : module->alloc(size);
}

void KorMgrMemFree(KorMgrModule module, void* block)
{
    if (!module) {
        KORMGR_NULL_MODULE();
        return;
    }
    if (block)
        module->free(block);
}

void KorMgrManagePtr(KorMgrModule, void*) {}

// The library's userData is the module of the socket's making, which libraryLogTarget may replace
// or drop.
void KorMgrLibraryLogCb(void* userData, const char* file, int32_t line, KorLogSeverity severity, const char* text)
{
    // A socket's lines come with the module of its making, which may have
    // been closed (and freed) since.
    KorMgrModule target = libraryLogTarget(static_cast<KorMgrModule>(userData));
    if (!target) {
        defaultLine(static_cast<ZelLogSeverity>(severity), file, static_cast<uint32_t>(line), text ? text : "");
        return;
    }
    // Level 0 passes whatever the target's level is, and "%s" keeps any '%' in the library's text
    // from being read as a format.
    KorMgrLogMessage(target, 0, file, static_cast<uint32_t>(line), static_cast<ZelLogSeverity>(severity), "%s",
                     text ? text : "");
}

// Converts between host and network byte order through the Windows-socket functions.
uint32_t korhtonl(uint32_t value) { return win::htonl(value); }
uint16_t korhtons(uint16_t value) { return win::htons(value); }
uint32_t korntohl(uint32_t value) { return win::ntohl(value); }
uint16_t korntohs(uint16_t value) { return win::ntohs(value); }

} // extern "C"
