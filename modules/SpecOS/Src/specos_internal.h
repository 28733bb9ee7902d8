// The context of the operating-system tools and the helpers every part of
// the library shares: logging, the mapping of file access codes.
#pragma once

#include <stdarg.h>

#include "zel/fam/zelfam.h"
#include "zel/specos.h"

constexpr uint32_t kSpecOsVersion = 1000;
constexpr int32_t kMaxPipes = 250;
constexpr int32_t kMaxEvents = 100;
constexpr size_t kLogBufferSize = 2048;

struct SpecOsPipeEntry {
    void* handle;
    char* name; // as the caller gave it (malloc)
    void* pending; // the pending connect's OVERLAPPED, freed with the entry
};

struct SpecOsEventEntry {
    char* key; // "server/source" (malloc)
    void* handle;
};

struct SpecOsContext {
    uint32_t version;
    ZelLogCb logCb;
    void* userData;
    uint32_t level;
    FamContext* fam;
    SpecOsPipeEntry pipes[kMaxPipes];
    int32_t pipeCount;
    SpecOsEventEntry events[kMaxEvents];
    int32_t eventCount;
};

// Writes a message through the context (see specos_log.cpp). With
// `withSystem` the calling thread's last error is appended as " OsRet=0x%x"
// and " Msg=" with its system text. Returns the callback's result, 0, or
// 0x7fffffff when the default line could not be written; 2 for a null
// context.
uint32_t specosLog(SpecOsContext* ctx, uint32_t level, const char* file, const char* label,
                   uint32_t line, ZelLogSeverity severity, bool withSystem, const char* fmt, ...)
    __attribute__((format(printf, 8, 9)));
uint32_t specosLogV(SpecOsContext* ctx, uint32_t level, const char* file, const char* label,
                    uint32_t line, ZelLogSeverity severity, bool withSystem, const char* fmt,
                    va_list args);

// The usual message: level 2, severity 3, with the system text.
#define SPECOS_ERR(ctx, ...) \
    specosLog((ctx), 2, __FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, true, __VA_ARGS__)
// Any level and severity, with the system text.
#define SPECOS_LOG(ctx, level, sev, ...) \
    specosLog((ctx), (level), __FILE_NAME__, __func__, __LINE__, (sev), true, __VA_ARGS__)
// The plain variant: texts that carry the system code themselves.
#define SPECOS_LOG_PLAIN(ctx, level, sev, ...) \
    specosLog((ctx), (level), __FILE_NAME__, __func__, __LINE__, (sev), false, __VA_ARGS__)
// The default line for a null context.
#define SPECOS_NO_CONTEXT() \
    zel_stderr_line_os(__FILE_NAME__, __func__, __LINE__, ZEL_LOG_SEV_ERROR, "Module not initialized")

// File access codes below 19 pass on; the others become 0x7fffffff.
inline uint32_t specosFamCode(uint32_t rc) { return rc < 19 ? rc : static_cast<uint32_t>(SPECOS_ERR_FAILED); }

// The long form of a UTF-8 path as UTF-16: *path is the converted path,
// *longPath its long form or the converted path itself. Release both with
// specosReleasePath. False when the conversion fails.
bool specosWidePath(SpecOsContext* ctx, const char* utf8, char16_t** path, char16_t** longPath,
                    int32_t* allocated);
void specosReleasePath(SpecOsContext* ctx, char16_t* path, char16_t* longPath, int32_t allocated);

// Close what the tables still hold (SpecOsCloseModule).
void specosCloseAllPipes(SpecOsContext* ctx);
void specosCloseAllEvents(SpecOsContext* ctx);

// The text of a share type: compared whole ("ADMIN" for 0x80000000 only).
const char* specosShareTypeText(uint32_t type);
