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

/* ---- Named pipes and descriptor sets ---------------------------------------- */

/* Creates the server end of the local pipe NAME (its full name "\\.\pipe\"
 * and NAME) and starts waiting for a client; the context keeps it by name
 * (case ignored). Only the caller's own user can connect. Returns the
 * handle, or SPECOS_INVALID_HANDLE with *error: 1 null context, 13 null
 * name, 5 a name already open in the context, 2 no memory or a full table
 * (250 pipes), or the system's code (231 the name is served elsewhere, 206
 * too long, ...). */
ZEL_EXPORT void* SpecOsCreateNamedPipe(SpecOsContext* ctx, const char* name, int32_t* error);
/* Disconnects and closes a pipe of the context. 0; 13 null name; 5 unknown
 * name or not closed. */
ZEL_EXPORT uint32_t SpecOsCloseNamedPipe(SpecOsContext* ctx, const char* name);

#define SPECOS_FDSET_LIMIT 4096

/* A set of C run-time descriptors of sockets, filled by the caller. */
typedef struct SpecOsFDSet {
    int32_t timeout; /* seconds, for SpecOsFDSelect */
    int32_t count;
    int32_t fds[SPECOS_FDSET_LIMIT];
} SpecOsFDSet;

/* A new set, not cleared (free with SpecosFreeFDSet); null for a null
 * context. */
ZEL_EXPORT SpecOsFDSet* SpecosNewFDSet(SpecOsContext* ctx);
ZEL_EXPORT uint32_t SpecOsInitFDSet(SpecOsContext* ctx, SpecOsFDSet* set);
ZEL_EXPORT uint32_t SpecosFreeFDSet(SpecOsContext* ctx, SpecOsFDSet* set);
ZEL_EXPORT int32_t SpecOsGetLimitFDSet(void);
/* Waits, for the first set's time-out in seconds (0: returns at once), until
 * one of the first set's descriptors is ready for a condition whose set is
 * given (read, write, exception). The first set given supplies the
 * descriptors and keeps, in their order, those found ready (count 0 after a
 * time-out). 0; 2 no set or null context; 13 a count below 0 or above 4096;
 * a Windows socket error code (10038 for a descriptor that is not open). */
ZEL_EXPORT uint32_t SpecOsFDSelect(SpecOsContext* ctx, SpecOsFDSet* readSet, SpecOsFDSet* writeSet,
                                   SpecOsFDSet* exceptSet);

/* ---- Services -------------------------------------------------------------- */

/* Creates a service running the image path (started automatically when
 * autoStart is not 0, on demand otherwise), with an optional description.
 * 0; 13 a missing image, name or display name; 0x7fffffff when it exists or
 * the system refuses. A description that cannot be stored is only logged. */
ZEL_EXPORT uint32_t SpecOsCreateService(SpecOsContext* ctx, const char* image, const char* name,
                                        const char* display, uint32_t autoStart, const char* description);
ZEL_EXPORT uint32_t SpecOsDeleteService(SpecOsContext* ctx, const char* name);
/* action 1 starts, any other value stops; with `wait` the call waits until
 * the service is running or stopped (a stop pending for 180 s without
 * progress gives up). 0; 14 already in that state; 13 null name;
 * 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsManageService(SpecOsContext* ctx, const char* name, int32_t action, int32_t wait);
/* The state: 1 stopped, 2 start pending, 3 stop pending, 4 running. */
ZEL_EXPORT uint32_t SpecOsStatService(SpecOsContext* ctx, const char* name, int32_t* state);

/* ---- Event log ------------------------------------------------------------- */

/* Registers an event source of a server (null: this machine) in the
 * context, once per "server/source" (case ignored): a second registration
 * gives the same index. 0; 13 null context or no source; 11 the table (100)
 * is full; 2 no memory; 0x7fffffff the system refused. */
ZEL_EXPORT uint32_t SpecOsRegisterLogEvent(SpecOsContext* ctx, const char* server, const char* source,
                                           int32_t* index);
/* Deregisters a source by index, or by name with index -1 (an unknown name
 * gives 0 with nothing done). The last entry moves into the freed place.
 * An index outside the table gives 13 with nothing changed. */
ZEL_EXPORT uint32_t SpecOsUnregisterLogEvent(SpecOsContext* ctx, const char* server, const char* source,
                                             int32_t index);
/* Reports one event (registering the source first when needed) with the
 * text as its only string (empty when null). 0; 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsWinLogEvent(SpecOsContext* ctx, const char* server, const char* source, uint16_t type,
                                      uint16_t category, uint32_t eventId, const char* text);

/* ---- Privileges and process limits ---------------------------------------- */

/* Which of the eight privileges a backup program needs a token holds; each
 * flag 0 or 1. */
typedef struct SpecOsPrivilegesInfo {
    int32_t system_equivalent; /* all eight */
    int32_t backup_operator;   /* backup and restore */
    int32_t restore;
    int32_t backup;
    int32_t take_owner_ship;
    int32_t tcb;
    int32_t assign_primary_token;
    int32_t increase_quota;
    int32_t security;
    int32_t inc_base_priority;
} SpecOsPrivilegesInfo;

/* Fills the record from the token (ownProcess 1: the calling process's own
 * token, the handle is ignored). 0; 13 for a null record; 0x7fffffff when
 * the token cannot be read. */
ZEL_EXPORT uint32_t SpecOs_get_privileges_information(SpecOsContext* ctx, void* token, int32_t ownProcess,
                                                      SpecOsPrivilegesInfo* info);
/* Enables the eight privileges (those refused are named in one warning)
 * and raises the process's maximum working-set size to 512 MiB (a refusal
 * is only logged at level 5). 0; 0x7fffffff when the sizes cannot be
 * read. */
ZEL_EXPORT uint32_t SpecOs_set_process_limits(SpecOsContext* ctx);

/* ---- Drives, network shares and read-only flags ------------------------------ */

/* One drive. Free an array with SpecOSFreeDriveInfo. */
typedef struct SpecOsDriveInfo {
    char* root;       /* "X:\" */
    int32_t type;     /* 0 unknown, 1 no root, 2 removable, 3 fixed, 4 remote, 5 optical, 6 RAM disk */
    int32_t remote;   /* 1 when the mount is a remote one */
    char* mountPoint; /* or null */
    char* volume;     /* or null */
    int32_t fsType;   /* the file access layer's number; 0x7fffffff when unknown or not asked */
} SpecOsDriveInfo;

/* One share. Free an array with SpecOSFreeNetShareInfo. */
typedef struct SpecOsShareInfo {
    char* name;
    char* type;   /* "DISK", "PRINT", "DEVICE", "IPC", "TEMP", "ADMIN" or "UNKNOWN" */
    char* remark; /* or null */
} SpecOsShareInfo;

/* Every drive with its type and, for removable, fixed and remote drives,
 * its mount information (left empty when the drive is not ready). 0; 2 on
 * failure (nothing returned); 1 for a null context; 13 for null outputs. */
ZEL_EXPORT uint32_t SpecOsEnumDrives(SpecOsContext* ctx, SpecOsDriveInfo** drives, uint64_t* count);
ZEL_EXPORT void SpecOSFreeDriveInfo(SpecOsContext* ctx, SpecOsDriveInfo* drives, uint64_t count);
/* The shares of a server (null: this machine); for a named server whose
 * share list fails, its disk resources shown as shares. 0; 1 the local list
 * failed; 2 no memory or a conversion failure; 5 the fallback failed. */
ZEL_EXPORT uint32_t SpecOsGetShare(SpecOsContext* ctx, const char* server, SpecOsShareInfo** shares,
                                   uint64_t* count);
ZEL_EXPORT void SpecOSFreeNetShareInfo(SpecOsContext* ctx, SpecOsShareInfo* shares, uint64_t count);
/* Writes the local path of a share (asked of the server, then of this
 * machine) into *buffer, which holds `size` characters. 0; 1 access denied;
 * 2; 5 no such share (no message); 13 null share or buffer, or a path that
 * does not fit (nothing written); 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsGetPathFromShare(SpecOsContext* ctx, const char* server, const char* share,
                                           char16_t** buffer, uint32_t size);
/* Logs the thread on as the network service account for its outbound
 * connections. 0; 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOSInitConnectToShare(SpecOsContext* ctx);
/* Connects "\\server\share" (user and password optional). 0 (also when
 * already connected with other credentials); 5 bad network path; 19 logon
 * refused; 13; 2; 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsConnectToShare(SpecOsContext* ctx, const char* remote, const char* user,
                                         const char* password);
/* 0; 5 not connected; 13; 2; 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsDisconnectToShare(SpecOsContext* ctx, const char* name);
/* The read-only attribute of a file (1 or 0); set and clear it (a do-it
 * flag of 0 does nothing). 0; 13 null path; 2; 0x7fffffff. */
ZEL_EXPORT uint32_t SpecOsGetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t* flag);
ZEL_EXPORT uint32_t SpecOsSetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t doIt);
ZEL_EXPORT uint32_t SpecOsUnsetReadOnlyFlag(SpecOsContext* ctx, const char* path, int32_t doIt);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_SPECOS_H */
