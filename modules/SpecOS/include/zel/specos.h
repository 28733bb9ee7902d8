/*
 * The operating-system tools library (libzelspecos): file opening and
 * simple file operations, services, the event log, privileges and process
 * limits, named pipes, descriptor sets, drives, network shares and
 * read-only flags, in a portable shape over the Windows layer.
 *
 * Every function takes the context first. A null context writes the line
 * "Module not initialized" to standard error and gives 2 (the exceptions
 * say so). Results are u32 codes: 0 success, 13 a bad parameter, 0x7fffffff
 * any other failure; codes of the file access layer below 19 are passed on.
 * Strings are UTF-8 unless a name says UTF-16 (char16_t). Handles cross as
 * void*, (void*)-1 standing for -1.
 */
#ifndef ZEL_SPECOS_H
#define ZEL_SPECOS_H

#include <stdint.h>
#include <stdio.h>

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SpecOsContext SpecOsContext;

/* Result codes. */
enum {
    SPECOS_OK = 0,
    SPECOS_ERR_NO_MEMORY = 2,
    SPECOS_ERR_NOT_FOUND = 5,
    SPECOS_ERR_BAD_PARAM = 13,
    SPECOS_ERR_EXISTS = 14,
    SPECOS_ERR_LOGON = 19,
    SPECOS_ERR_FAILED = 0x7fffffff
};

/* The handle that stands for "no handle". */
#define SPECOS_INVALID_HANDLE ((void*)(intptr_t)-1)

/* ---- Context, logging, conversions, long paths ------------------------- */

/* Creates a context (log level 2, no callback) with a file access context
 * of its own. 0; 2 when memory is short ("Insufficient memory" on standard
 * error); 1 when the file access context cannot be opened ("Error
 * FaminitModule"). */
ZEL_EXPORT uint32_t SpecOsInitModule(SpecOsContext** ctx);
/* Closes the context and what it still tracks (named pipes, event
 * sources), and clears the caller's pointer. 2 for a null pointer. */
ZEL_EXPORT uint32_t SpecOsCloseModule(SpecOsContext** ctx);
/* Installs the log callback; the library's file access context gets the
 * same callback with a null user data. */
ZEL_EXPORT uint32_t SpecOsSetLogCb(SpecOsContext* ctx, ZelLogCb cb, void* userData);
/* Messages of a level above this are dropped; 13 above 0x7ffffffe. */
ZEL_EXPORT uint32_t SpecOsSetLogLevel(SpecOsContext* ctx, uint32_t level);

/* New converted strings (free with SpecOsFreeConvertedString), or null with
 * a line on standard error. */
ZEL_EXPORT char16_t* SpecOsUtf8ToUtf16(SpecOsContext* ctx, const char* text);
ZEL_EXPORT char* SpecOsUtf16ToUtf8(SpecOsContext* ctx, const char16_t* text);
ZEL_EXPORT void SpecOsFreeConvertedString(SpecOsContext* ctx, void* text);

/* The long form of a path ("\\?\" before "X:\...", "\\?\UNC\" for
 * "\\server\share..."); other paths, device paths ("\\.\...") and paths
 * already long come back as they are with *allocated 0. A new path has
 * *allocated 1 and is freed with SpecOsFreeFormattedPath. 13 for a null
 * path or out-argument. */
ZEL_EXPORT uint32_t SpecOsFormatPath(SpecOsContext* ctx, const char16_t* path, char16_t** out,
                                     int32_t* allocated);
ZEL_EXPORT void SpecOsFreeFormattedPath(SpecOsContext* ctx, char16_t* path);

/* ---- Files ---------------------------------------------------------------- */

/* Open flags of SpecOsOpen (only the low 8 bits are read). */
enum {
    SPECOS_OPEN_READ = 0x01,
    SPECOS_OPEN_WRITE = 0x02,        /* opened, or created when missing */
    SPECOS_OPEN_APPEND = 0x04,       /* position at the end; stream in append mode */
    SPECOS_OPEN_TRUNCATE = 0x08,     /* with WRITE: create always */
    SPECOS_OPEN_SHARE_READ = 0x10,   /* alone: read access too */
    SPECOS_OPEN_SHARE_WRITE = 0x20,  /* still no access: write access too */
    SPECOS_OPEN_BACKUP = 0x40        /* directories; backup semantics */
};

/* Opens a file; with `stream` also a C stream on it (modes rb, wb, ab, wb+,
 * ab+ from the flags). Returns the handle, or SPECOS_INVALID_HANDLE. *error:
 * 0; 1 null context; 13 null path; 2 conversion failure; the system's code
 * when the file cannot be opened (2 missing, without a message; 3 missing
 * parent); with the handle returned but no stream, the system's code (no
 * descriptor) or errno (no stream): close it with SpecOsClose and no
 * stream. */
ZEL_EXPORT void* SpecOsOpen(SpecOsContext* ctx, const char* path, uint32_t flags, int32_t* error,
                            FILE** stream);
/* Closes the stream (which closes the handle) or, without one, the
 * handle. 5 when closing fails. */
ZEL_EXPORT uint32_t SpecOsClose(SpecOsContext* ctx, void* handle, FILE* stream);
/* 14 when it exists (no message). */
ZEL_EXPORT uint32_t SpecOsMakeDir(SpecOsContext* ctx, const char* path);
ZEL_EXPORT uint32_t SpecOsRenameObj(SpecOsContext* ctx, const char* oldPath, const char* newPath);
ZEL_EXPORT uint32_t SpecOsUnlinkFile(SpecOsContext* ctx, const char* path);
/* Deletes a directory, its contents first when recursive is not 0; 15 for
 * one that is not empty (no message). */
ZEL_EXPORT uint32_t SpecOsUnlinkDir(SpecOsContext* ctx, const char* path, uint32_t recursive);
/* Both give 0 and do nothing. */
ZEL_EXPORT uint32_t SpecOsGetUmask(void);
ZEL_EXPORT uint32_t SpecOsSetUmask(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_SPECOS_H */
