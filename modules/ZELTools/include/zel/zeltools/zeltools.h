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

/* What the global-path exports fill with a file-system description: 40
 * bytes (44 in the form FamGetGlobalPathFromLocalPath fills), packed. */
#define TOOLS_FS_NAME_BYTES 20
typedef struct ToolsFsInfo {
    int32_t type;      /* 0 none, 1 nfs, 2 cifs, 3 avidfs, 4 gpfs, 5 omfs, 6 stornext,
                          7 facilisfs, 8 lustre, 9 s3, 10 archive, 11 wekafs */
    int32_t separator; /* 1 "/", 2 the backslash */
    char typeName[TOOLS_FS_NAME_BYTES]; /* terminated, zero-filled, at most 19 bytes */
    int32_t values[3]; /* the three values after the name, unchanged */
} ToolsFsInfo;

typedef struct ToolsFsInfoEx {
    ToolsFsInfo info;
    int32_t fourth; /* the next value of the service's record */
} ToolsFsInfoEx;

/* What FamSplitGlobalPath fills: 32,945 bytes, packed. */
#define TOOLS_SPLIT_SHORT_BYTES 128
#define TOOLS_SPLIT_PATH_BYTES 32769
typedef struct ToolsSplitPath {
    int32_t type;
    int32_t separator;
    uint8_t untouched[24];  /* never written */
    int32_t values[4];      /* the service's values at its bytes 20, 24, 28 and 32 */
    char shortText[TOOLS_SPLIT_SHORT_BYTES]; /* the host; written only when given */
    char path[TOOLS_SPLIT_PATH_BYTES];       /* the path on the host */
} ToolsSplitPath;

#pragma pack(pop)

ZEL_TOOLS_STATIC_ASSERT(sizeof(ToolsFsInfo) == 40, "ToolsFsInfo is 40 bytes");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFsInfo, separator) == 4, "ToolsFsInfo.separator");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFsInfo, typeName) == 8, "ToolsFsInfo.typeName");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFsInfo, values) == 28, "ToolsFsInfo.values");
ZEL_TOOLS_STATIC_ASSERT(sizeof(ToolsFsInfoEx) == 44, "ToolsFsInfoEx is 44 bytes");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsFsInfoEx, fourth) == 40, "ToolsFsInfoEx.fourth");
ZEL_TOOLS_STATIC_ASSERT(sizeof(ToolsSplitPath) == 32945, "ToolsSplitPath is 32,945 bytes");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsSplitPath, untouched) == 8, "ToolsSplitPath.untouched");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsSplitPath, values) == 32, "ToolsSplitPath.values");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsSplitPath, shortText) == 48, "ToolsSplitPath.shortText");
ZEL_TOOLS_STATIC_ASSERT(offsetof(ToolsSplitPath, path) == 176, "ToolsSplitPath.path");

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

/* ---- Global paths and mount information ------------------------------------------------
 * Without a context these answer 4 (FamGetMountInfo 6). Texts are handed
 * on as UTF-8 (a failed conversion 6) and come back in context memory
 * unless said otherwise. Required outputs are checked first (5). */

/* Splits a global path through the storage-class service into the record
 * (bytes 8 to 31 never written, the host only when the service gives one).
 * 5 null path or record; 38 the service refused (record untouched); 10 a
 * host over 127 bytes or a path over 32,768 (record untouched). */
ZEL_EXPORT ToolsRetCode FamSplitGlobalPath(const char16_t* globalPath, const char16_t* hostName,
                                           ToolsSplitPath* out);
/* The file access layer's split: its answer in *famCode, *isGlobal 0 when
 * that is 5 (a local path) or 10 (a kind without global paths), else 1;
 * the row into *info; the host, when there is one, into *hostName. 0 even
 * when the layer refused; 5 null arguments. */
ZEL_EXPORT ToolsRetCode FamGetGlobalPathInfo(const char16_t* globalPath, char16_t** hostName,
                                             int32_t* isGlobal, int32_t* famCode, ToolsFsInfo* info);
/* "archive@NAME:PATH" (prefix in any case) to the global path and host of
 * PATH. 5 without the prefix or a ":" after the "@", or null arguments; 6
 * the layer refused. With no global path from the layer, *globalPath stays
 * as it was. */
ZEL_EXPORT ToolsRetCode FamGetGlobalPathFromArchivePath(const char16_t* archivePath,
                                                        char16_t** globalPath, char16_t** hostName,
                                                        ToolsFsInfo* info);
/* The archive path of a global path (or of a local path tagged "host@").
 * With an archive name, "archive@NAME:PATH" on the C heap; without, the
 * layer's text in context memory. 0 with *out untouched when the layer
 * finds none; 5 null path or output; 6 the layer refused; 1 no memory. */
ZEL_EXPORT ToolsRetCode FamGetArchivePathFromGlobalPath(const char16_t* globalPath,
                                                        const char16_t* archiveName,
                                                        char16_t** archivePath);
/* The parts of a path (1 root, 2 directory, 4 name, 8 extension). 0 with
 * *out untouched when there is none; 5 null path or output; 6 refused. */
ZEL_EXPORT ToolsRetCode FamExtractPath(const char16_t* path, char16_t** out, uint32_t flags);
/* The global path of a local path, through the storage-class service: the
 * global path, the mount point (second text, may be null), the remote word
 * and the 44-byte description. A drive whose answer is cifs is converted
 * once more through its UNC form. 5 null path or required outputs (the
 * second text and the value are optional); 38 the service refused. */
ZEL_EXPORT ToolsRetCode FamGetGlobalPathFromLocalPath(const char16_t* localPath, const char16_t* hostName,
                                                      char16_t** globalPath, char16_t** second,
                                                      int32_t* value, ToolsFsInfoEx* info);
/* Checks each pair given (path and six-value host description), first then
 * second, with the storage-class service; each result pointer receives its
 * answer (1 compatible). 5 a null result pointer or no pair; 38 the service
 * refused a pair. */
ZEL_EXPORT ToolsRetCode FamCheckCompatibilityGlobalPathAndHostInfo(
    const char16_t* firstPath, const int32_t* firstHost, uint32_t firstValue, const char16_t* secondPath,
    const int32_t* secondHost, uint32_t secondValue, int32_t* firstResult, int32_t* secondResult);
/* Where a path is mounted. A network or archive mount: its host (255 units)
 * and the full path as a UNC path (C heap); anything else: this machine's
 * host name, remote 0 and type 0x7FFFFFFF for a drive that is neither
 * fixed nor remote, else the layer's, with GetHostName's code. 5 null or
 * empty path or null outputs (type is optional); 6 the layer refused; 10 a
 * host over 254 units. */
#define TOOLS_HOST_UNITS 255
#define TOOLS_MOUNT_TYPE_NONE 0x7FFFFFFF
ZEL_EXPORT ToolsRetCode FamGetMountInfo(const char16_t* path, char16_t** fullPath, char16_t* hostName,
                                        int32_t* remote, int32_t* type);

/* ---- Drives and host names -------------------------------------------------------------- */

/* Rebuilds the drive list: one row per drive of the drive table, in letter
 * order, with the network connections that map a drive. *count is the
 * number of drives. 2 no drive; 28 no network, 16 the connections cannot
 * be listed, 17 their listing failed (the drive list is valid for all
 * three); 5 null count; 1 no memory. */
ZEL_EXPORT ToolsRetCode EnumDrive(int32_t* count);
/* One row of the drive list: root, volume label, drive type (3 for a
 * connection whose file system is "OMFS"), remote name ("" for such a
 * connection; untouched for a drive that is no connection), each optional,
 * texts of 1,024 units. Icons are null (and only given with the type). 9
 * index out of range. */
#define TOOLS_DRIVE_TEXT_UNITS 1024
ZEL_EXPORT ToolsRetCode GetDriveItem(uint32_t index, char16_t* root, char16_t* label, int32_t* type,
                                     char16_t* remoteName, uint64_t* icon, int32_t iconFlags);
/* This machine's name (255 units). 35 sockets cannot start, 36 their
 * version is below 2.2, 37 no name; 6 the name cannot be converted (buffer
 * untouched); 5 null buffer. */
ZEL_EXPORT ToolsRetCode GetHostName(char16_t* name);
/* The first IPv4 address of a host in dotted decimal (255 units); a host
 * without one leaves the buffer untouched. 37 unknown host; 35, 36 as
 * GetHostName; 6 the name cannot be converted; 5 null arguments. */
ZEL_EXPORT ToolsRetCode GetHostAddr(const char16_t* hostName, char16_t* address);

/* ---- Shortcuts and network places ---------------------------------------------------- */

/* The target of a shortcut file (UTF-8 path) into `buffer` (*size units):
 * the local path it stores, or its network path when it has no local one;
 * *size receives the path's length, *kind (optional) 2 for a directory and
 * 1 otherwise, *icon (optional) null. 5 null or empty path, null buffer or
 * size; 6 the path cannot be converted; 7 the file cannot be read or is no
 * well-formed shortcut; 12 the target does not exist; 11 the shortcut
 * names no path; 10 the buffer is too small (*size the units needed, the
 * terminator included). */
ZEL_EXPORT ToolsRetCode GetLnkInfo(const char* lnkPath, char16_t* buffer, uint32_t* size, uint64_t* icon,
                                   int32_t iconFlags, int32_t* kind);
/* Lists the user's network places: every directory of the network-places
 * folder whose "target.lnk" gives a target (network path first), at most
 * 260, in the order of the listing; *count their number. A missing folder
 * lists none. 5 null count; 8 no folder; 6 the folder cannot be listed. */
#define TOOLS_NETHOOD_ROWS 260
#define TOOLS_NETHOOD_TEXT_UNITS 260
ZEL_EXPORT ToolsRetCode EnumUserNetHood(int32_t* count, int32_t iconSize);
/* One network place: name and target (260 units each, either optional),
 * icon (optional, null). 9 index below 0 or at or beyond the count; 5 both
 * texts null. */
ZEL_EXPORT ToolsRetCode GetnNetHood(int32_t index, char16_t* name, char16_t* target, uint64_t* icon);

/* ---- Icons ---------------------------------------------------------------------------- */

/* Linux has no icon handles: every icon given back is null. */
/* 0 always; *icon (optional) null. */
ZEL_EXPORT ToolsRetCode GetIconFromDll(const char16_t* file, uint64_t* icon, int32_t index, int32_t sizeFlag);
/* With a scratch directory: creates the empty file "<dir>\file<ext>" anew
 * (ext from the last "." of the path's last element, at most 255 units), a
 * link at that name never followed: 20 when it cannot be created. Without
 * one: looks the extension's icon location up. *icon (optional) null;
 * otherwise 0. */
ZEL_EXPORT ToolsRetCode GetIconFromFile(const char16_t* path, uint64_t* icon, int32_t iconFlags,
                                        const char16_t* scratchDir);
/* The icon location of an extension (".txt") from the registry's classes
 * root, as the registry gives it ("file,index"; 255 units): the type's
 * "DefaultIcon", or its "CLSID"'s; the first whose file exists, else the
 * last one found, else "shell32.dll,0". 5 null buffer, an extension that
 * is null or does not begin with ".". */
#define TOOLS_ICON_PATH_UNITS 255
ZEL_EXPORT ToolsRetCode GetIconPathFromFile(const char16_t* extension, char16_t* buffer);

/* ---- Known folders --------------------------------------------------------------------- */

/* Known folder 0, the user's download folder: the profile folder ($HOME,
 * else the user database's home) in drive form with "\Downloads" (260
 * units). 9 any other index; 8 no drive covers the home; 10 the path does
 * not fit; 5 null buffer. */
#define TOOLS_KNOWN_FOLDER_UNITS 260
ZEL_EXPORT ToolsRetCode GetKnownFolderPath(int32_t index, char16_t* buffer);

/* ---- Shell actions ---------------------------------------------------------------------- */

/* Opens a file with its application (operation null, "open" or
 * "explore"): an executable file is started itself with the parameters
 * (Windows' command-line rules, no shell) in the directory, anything else
 * goes to xdg-open. 0 started; 18 file or directory missing, 20 access
 * denied, 19 not executable, 23 no application (or another operation), 22
 * xdg-open missing, 5 null or empty file or another failure. */
ZEL_EXPORT ToolsRetCode MimeTypeExecute(const char16_t* file, const char16_t* parameters,
                                        const char16_t* directory, const char16_t* operation,
                                        int32_t showCommand);

/* ---- Dialogs, clipboard, dropped files ------------------------------------------------- */

/* No modal dialog on Linux: 0 (nothing chosen); buffer and size untouched. */
ZEL_EXPORT int32_t SelectFile(const char16_t* initialDir, const char16_t* initialName, const char16_t* title,
                              const char16_t* filterName, const char16_t* filterPattern, char16_t* buffer,
                              uint32_t bufferUnits, uint64_t* size);
/* The shell's folder dialog cannot start on Linux: 2, buffer untouched. */
ZEL_EXPORT ToolsRetCode SelectFolder(const char16_t* initialFolder, const char16_t* title, char16_t* buffer,
                                     int32_t flags);
/* The clipboard's text (through wl-paste or xclip) as a C-heap block
 * (FreeClipboardBuffer) and its length in units. A failure also gives a
 * C-heap text, the message a screen shows: 25 "Unable to open Clipboard
 * OsRet=0x.." (0x32 no display, 0x2 no helper), 26 "The data in the
 * Clipboard is not a UNICODE string", 27 "Unable to read Clipboard data
 * OsRet=0x.." (0x5b4 the helper did not answer within 5 s, 0x45d it
 * failed), 1 "Unable Alloc buffer". 5 null text or length (nothing
 * written). */
ZEL_EXPORT ToolsRetCode GetDataFromClipboard(char16_t** text, uint64_t* length);
/* A drop handle exists only in Windows drag and drop: 11, *text null,
 * *size 0. 5 null text or size. */
ZEL_EXPORT ToolsRetCode GetDragFiles(void* drop, char16_t** text, uint64_t* size);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_ZELTOOLS_H */
