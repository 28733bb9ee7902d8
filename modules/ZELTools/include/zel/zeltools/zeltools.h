/*
 * The front-end tools library (libZELTools.so): flat helpers for the
 * product's screens, which load the library and call these exports.
 *
 * Every export returns a ToolsRetCode unless said otherwise, takes UTF-16
 * text (char16_t) unless it says UTF-8, works in the caller's thread and
 * lets no exception out. All state is process-wide and unguarded: the
 * front end calls from one thread at a time.
 *
 * Memory handed to the caller comes from one of two allocators, as each
 * export says: the library's file-access context (release it with
 * FreeBuffer) or the C heap (FreeClipboardBuffer or FreeDragFilesBuffer).
 *
 * C and C++.
 */
#ifndef ZEL_ZELTOOLS_H
#define ZEL_ZELTOOLS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#define ZEL_TOOLS_STATIC_ASSERT static_assert
#else
#define ZEL_TOOLS_STATIC_ASSERT _Static_assert
#endif

/* ---- Result codes ------------------------------------------------------------------ */

#ifdef __cplusplus
typedef enum ToolsRetCode : int32_t {
#else
typedef enum ToolsRetCode {
#endif
    TOOLS_RC_OK = 0,
    TOOLS_RC_ERR_MEM = 1,            /* no memory; the file access module cannot be opened */
    TOOLS_RC_ERR_COM = 2,            /* COM cannot start; no logical drive is reported */
    TOOLS_RC_ERR_SHELL_LINK = 3,     /* the shell-link object cannot be created */
    TOOLS_RC_ERR_NOT_LOADED = 4,     /* the file access module is not loaded */
    TOOLS_RC_ERR_PARAM = 5,          /* a required argument is null, empty or malformed */
    TOOLS_RC_ERR_FAM = 6,            /* a file access call or a conversion failed */
    TOOLS_RC_ERR_NOT_INIT = 7,       /* module not initialised; a file cannot be opened or copied */
    TOOLS_RC_ERR_SHELL_FOLDER = 8,   /* a shell folder path cannot be obtained */
    TOOLS_RC_ERR_INDEX = 9,          /* an index is out of range */
    TOOLS_RC_ERR_BUFFER_SIZE = 10,   /* the caller's buffer is too small */
    TOOLS_RC_ERR_READ_PATH = 11,     /* a path cannot be read from a shortcut or dropped files */
    TOOLS_RC_ERR_RESOLVE = 12,       /* a shortcut cannot be resolved */
    TOOLS_RC_ERR_NOT_READY = 13,     /* the file access layer reports the object not ready */
    TOOLS_RC_ERR_END_MARKER = 14,    /* the caller's record lacks the agreed end marker */
    TOOLS_RC_ERR_DIGEST = 15,        /* a digest cannot be computed */
    TOOLS_RC_ERR_NET_OPEN_ENUM = 16, /* the enumeration of connections cannot be opened */
    TOOLS_RC_ERR_NET_ENUM = 17,      /* the enumeration of connections failed */
    TOOLS_RC_ERR_NOT_FOUND = 18,     /* file or path not found */
    TOOLS_RC_ERR_BAD_EXE = 19,       /* not a valid executable */
    TOOLS_RC_ERR_ACCESS = 20,        /* access denied */
    TOOLS_RC_ERR_DDE = 21,           /* the shell's DDE conversation failed */
    TOOLS_RC_ERR_DLL_NOT_FOUND = 22, /* a needed library was not found */
    TOOLS_RC_ERR_NO_ASSOC = 23,      /* no application is associated */
    TOOLS_RC_ERR_SHARING = 24,       /* sharing violation */
    TOOLS_RC_ERR_CLIPBOARD_OPEN = 25,
    TOOLS_RC_ERR_CLIPBOARD_NO_TEXT = 26,
    TOOLS_RC_ERR_CLIPBOARD_READ = 27,
    TOOLS_RC_ERR_NO_NETWORK = 28,    /* no network is present */
    TOOLS_RC_NO_MORE_ITEMS = 29,     /* the directory listing has no further entry */
    TOOLS_RC_ERR_PATTERN = 30,       /* a pattern cannot be compiled */
    TOOLS_RC_NO_MATCH = 31,          /* the pattern does not match */
    TOOLS_RC_ERR_MATCH = 32,         /* matching failed */
    TOOLS_RC_ERR_TOO_MANY_GROUPS = 33,
    TOOLS_RC_ERR_WSA_STARTUP = 35,   /* Windows sockets cannot be started */
    TOOLS_RC_ERR_WSA_VERSION = 36,   /* Windows sockets below version 2.2 */
    TOOLS_RC_ERR_HOST = 37,          /* the host name cannot be obtained or the host is unknown */
    TOOLS_RC_ERR_SQM = 38            /* the storage-class and path service refused */
} ToolsRetCode;

/* ---- Records ------------------------------------------------------------------------ */

/* The end marker a record of layout 1 carries at its offset 1108, agreed
 * with the front ends ("ZELTOOLS" read as a little-endian integer). */
#define TOOLS_FILE_INFO_END_MARKER ((int64_t)0x534C4F4F544C455AULL)
/* The layout word that asks for the end-marker check. */
#define TOOLS_FILE_INFO_LAYOUT_CHECKED 1
/* The object type of a listing entry read again with the minimal stat
 * flags. */
#define TOOLS_TYPE_RETRIED (-256)
#define TOOLS_NAME_UNITS 260

#pragma pack(push, 1)

/* What FamGetFileInfo and FamGetDirItem fill: 1,116 bytes, packed,
 * little-endian. Texts are terminated UTF-16. */
typedef struct ToolsFileInfo {
    int32_t layout;         /* 1: the record must carry the end marker */
    uint8_t padding[4];     /* not written */
    int32_t type;           /* 1 file, 2 directory, 3 link; -256 a retried listing entry */
    int64_t size;           /* 0 for directories and links */
    uint32_t attributes;    /* the file access layer's portable word; 0x1000 added for stubs */
    uint32_t spareWord;     /* the stat record's word after the attributes */
    uint32_t extendedInfo;  /* the stat record's extended information */
    uint64_t icon;          /* always null here (no icon handles on Linux) */
    int64_t accessTime;     /* seconds since 1970-01-01 UTC */
    int64_t modificationTime;
    int64_t changeTime;     /* the birth time where the file system keeps one */
    char16_t owner[TOOLS_NAME_UNITS]; /* with stat flag 4, at most 254 units */
    char16_t group[TOOLS_NAME_UNITS];
    int32_t driveRoot;      /* 1 for "X:" and "X:\" */
    int64_t endMarker;      /* TOOLS_FILE_INFO_END_MARKER when layout is 1 */
} ToolsFileInfo;

#pragma pack(pop)

ZEL_TOOLS_STATIC_ASSERT(sizeof(ToolsFileInfo) == 1116, "ToolsFileInfo is 1,116 bytes");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, padding) == 4, "ToolsFileInfo.padding");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, type) == 8, "ToolsFileInfo.type");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, size) == 12, "ToolsFileInfo.size");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, attributes) == 20, "ToolsFileInfo.attributes");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, spareWord) == 24, "ToolsFileInfo.spareWord");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, extendedInfo) == 28, "ToolsFileInfo.extendedInfo");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, icon) == 32, "ToolsFileInfo.icon");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, accessTime) == 40, "ToolsFileInfo.accessTime");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, modificationTime) == 48, "ToolsFileInfo.modificationTime");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, changeTime) == 56, "ToolsFileInfo.changeTime");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, owner) == 64, "ToolsFileInfo.owner");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, group) == 584, "ToolsFileInfo.group");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, driveRoot) == 1104, "ToolsFileInfo.driveRoot");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFileInfo, endMarker) == 1108, "ToolsFileInfo.endMarker");

/* ---- Loading and state ----------------------------------------------------------------
 * When the library is loaded it reads ZELTOOLS_DEBUG (its leading decimal
 * integer; 0 when unset) and opens its one file-access context as
 * FamLoadModule does. A load is never refused: when the context cannot be
 * opened, "Error: Unable to Init FAM module" goes to standard error and
 * the exports answer as after FamFreeModule. When it is unloaded it calls
 * FamFreeModule. */

/* Opens the context (UTF-16, with the library's log callback) unless it is
 * open: 0. 1 when it cannot be opened; the file access code is kept. */
ZEL_EXPORT ToolsRetCode FamLoadModule(void);
/* Closes the context and drops the listing; 0 (also when none is open). */
ZEL_EXPORT ToolsRetCode FamFreeModule(void);
/* The last file access code, and the file access layer's last log line
 * ("file|line|severity|text", cut to 249 units) into `text` (250 units). */
ZEL_EXPORT ToolsRetCode FamGetLastError(int32_t* code, char16_t* text);
/* Releases memory of the context; null is ignored, and so is every block
 * while no context is open (closing the context released its blocks). A
 * block of a context since closed must not be given to a later one. 0. */
ZEL_EXPORT ToolsRetCode FreeBuffer(void* block);
/* Release a C-heap block (null ignored). 0. */
ZEL_EXPORT ToolsRetCode FreeClipboardBuffer(void* block);
ZEL_EXPORT ToolsRetCode FreeDragFilesBuffer(void* block);

/* ---- Text conversion ------------------------------------------------------------------ */

/* UTF-8 to UTF-16 in context memory; *out is null first. 5 for a null
 * out, 6 when the conversion fails. */
ZEL_EXPORT ToolsRetCode AnsiToUnicode(const char* text, char16_t** out);
/* UTF-8 into the caller's buffer of 65,000 units; 10 (buffer untouched)
 * when the text needs more, terminator included. */
#define TOOLS_ALLOCATED_UNITS 65000
ZEL_EXPORT ToolsRetCode AnsiToUnicodeAllocated(const char* text, char16_t* buffer);
/* UTF-16 to UTF-8 in context memory. */
ZEL_EXPORT ToolsRetCode UnicodeToAnsi(const char16_t* text, char** out);

/* ---- File operations (each keeps the file access code) -------------------------------- */

/* Creates a directory; 6 on failure. */
ZEL_EXPORT ToolsRetCode FamCreateFolder(const char16_t* path);
/* Renames without ever replacing: an existing target gives 6 (code 14).
 * The third argument and the options are not used. */
ZEL_EXPORT ToolsRetCode FamRenameObject(const char16_t* source, const char16_t* target,
                                        const void* unused, uint32_t options);
/* Deletes an object, its whole tree when recursive is 1 (read-only ones
 * too); 5 for a null or empty path, 6 on failure. */
ZEL_EXPORT ToolsRetCode DeleteObj(const char16_t* path, int32_t recursive);
/* The access mask the caller has (15 full; else 1 read, 2 write, 4
 * execute, 8 delete) into *result; 5 for a null or empty path or a null
 * result, 6 on failure (the kept code is not updated). The third argument
 * and the mode are not used. */
ZEL_EXPORT ToolsRetCode CheckFileAccess(const char16_t* path, int32_t* result, const void* unused,
                                        uint32_t mode);

/* ---- Listing and file information ------------------------------------------------------
 * Stat flags are the file access layer's, handed on unchanged (it wants
 * 0x20 beside 0x8: stub checks use 0x28). Icons have no meaning on Linux:
 * the icon arguments are accepted and the icon field stays null. */

/* Starts a listing (replacing the previous one): the type filter (0 all,
 * else one object type), stat flags (0 reads as 1). 6 for a null path; 7
 * when the layer answers 1 (no context), 13 not ready, 6 otherwise. */
ZEL_EXPORT ToolsRetCode FamListDir(const char16_t* directory, int32_t typeFilter, uint32_t statFlags,
                                   int32_t iconWanted, uint32_t iconFlags);
/* The next entry that passes the filter: its record and its name (260
 * units, at most 259 copied). 29 when none is left; 5 for null arguments;
 * 14 for a record of layout 1 without the marker (nothing walked). */
ZEL_EXPORT ToolsRetCode FamGetDirItem(ToolsFileInfo* info, char16_t* name);
/* Fills the record for one path. 5 null record; 14 layout 1 without the
 * marker (before any file-system access); 13 not ready; 6 any other
 * failure of the stat. */
ZEL_EXPORT ToolsRetCode FamGetFileInfo(const char16_t* path, ToolsFileInfo* info, uint32_t statFlags,
                                       int32_t iconWanted, uint32_t iconFlags);

/* ---- Digests, patterns, dates, INI files ---------------------------------------------- */

/* The digest of a file's data as upper-case hexadecimal (digest types of
 * the digest library's one-shot table: 1 MD5, 3 SHA-256, 14 XXH32, 15
 * XXH64, ...) into result (250 bytes). 5 null arguments; 6 the path cannot
 * be converted; 15 the digest library refused, with "Erreur
 * DCMMComputeFileDigest Ret=%d" in error (250 bytes). */
ZEL_EXPORT ToolsRetCode DigestFile(const char16_t* path, uint32_t digestType, char* result,
                                   char* error);

/* Matches the whole subject (16-bit units, PCRE2 syntax, no options)
 * against the pattern. The captured substrings 1 to n, joined by "|", or a
 * message, in a C-heap text (*out) with its length in units (*length,
 * terminator not counted). 0 (a match without groups: length 0 and *out
 * untouched), 30 compilation failed, 31 no match, 32 matching failed
 * (PCRE2's number in the message), 33 more than 20 groups took part, 5
 * null or empty texts or null outputs (*length 0 when given), 1 no
 * memory. */
ZEL_EXPORT ToolsRetCode MatchRegExp(const char16_t* subject, const char16_t* pattern, char16_t** out,
                                    uint64_t* length);

/* Seconds since 1970 UTC to the local date "YYYYMMDDhhmmss000" (18 units
 * with the terminator), by the process's TZ. 5 null arguments; 10 (buffer
 * untouched) for a time whose local year is beyond 9999. */
#define TOOLS_DATE_UNITS 18
ZEL_EXPORT ToolsRetCode TimeTowDate64(const uint64_t* time, char16_t* date);
/* The reverse: the first 17 units read as year (4), month, day, hour,
 * minute, second (2 each; each piece by its leading digits, a missing one
 * 0). 5 (output untouched) for null arguments, a date that does not exist
 * or one before 1970 UTC. */
ZEL_EXPORT ToolsRetCode wDateToTime64(const char16_t* date, uint64_t* time);

/* A value (or, with a null key or section, a list) of an INI file, as the
 * Windows profile reader gives it, into out (*size units); *size becomes
 * the units copied. When nothing is read, the file is read again through a
 * private copy in the temporary directory (another process may hold it
 * open). 5 null default, output, size or path, empty path, or *size below
 * 1; 18 file not found, 20 access denied, 7 other failures to open, copy
 * or place the copy (no copy is ever left behind). */
ZEL_EXPORT ToolsRetCode ReadIniFile(const char16_t* section, const char16_t* key,
                                    const char16_t* defaultText, char16_t* out, int32_t* size,
                                    const char16_t* file);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_ZELTOOLS_H */
