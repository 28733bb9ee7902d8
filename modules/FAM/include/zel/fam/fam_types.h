/*
 * Types of the file access layer that cross library boundaries: the result
 * codes, the stat record and its network form, the stream header, the
 * listing record and the callbacks. Every library that passes these records
 * (the multiplexer, the LTFS library, the object interface, ...) includes
 * this one header; the records are packed on 4-byte boundaries and their
 * offsets are checked below.
 *
 * C and C++.
 */
#ifndef ZEL_FAM_TYPES_H
#define ZEL_FAM_TYPES_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t for C users */
#endif

#include "zel/zel_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context of the layer: opaque, one per user. */
typedef struct FamContext FamContext;

/* Result code of every operation. */
typedef uint32_t FamRetCode;
enum {
    ZEL_FAM_RC_OK = 0,
    ZEL_FAM_RC_ERR_PERM = 1, /* also: null context ("Module not initialized") */
    ZEL_FAM_RC_ERR_MEM = 2,
    ZEL_FAM_RC_ERR_IO = 3,
    ZEL_FAM_RC_ERR_COMM = 4,
    ZEL_FAM_RC_ERR_NOT_FOUND = 5,
    ZEL_FAM_RC_END_OF_STREAM = 6,
    ZEL_FAM_RC_END_OF_FILE = 7,
    ZEL_FAM_RC_ERR_NOT_DIR = 8,
    ZEL_FAM_RC_ERR_FORMAT = 9,
    ZEL_FAM_RC_ERR_NOT_SUPP = 10,
    ZEL_FAM_RC_ERR_NO_SPACE = 11,
    ZEL_FAM_RC_TIMEOUT = 12,
    ZEL_FAM_RC_ERR_PARAM = 13,
    ZEL_FAM_RC_ERR_EXIST = 14,
    ZEL_FAM_RC_ERR_NOT_EMPTY = 15,
    ZEL_FAM_RC_ERR_NO_BUF = 16,
    ZEL_FAM_RC_ERR_NOT_MOUNT_POINT = 17,
    ZEL_FAM_RC_ERR_NOT_READY = 18,
    ZEL_FAM_RC_ERR_LOCK = 19,
    ZEL_FAM_RC_ERR_LOGON_ACCOUNT = 20,
    ZEL_FAM_RC_ERR_QUOTA = 21,
    ZEL_FAM_RC_ERR_NO_PATH = 22,
    ZEL_FAM_RC_ERR_PATH_TOO_LONG = 23,
    ZEL_FAM_RC_ERR_ACCESS = 24,
    ZEL_FAM_RC_UNDEFINED_ERR = 0x7fffffff
};

/* String encoding of a context and of the strings of a record. */
typedef uint32_t FamEncoding;
enum { FAM_ENCODING_UTF8 = 1, FAM_ENCODING_UTF16 = 2 };

/* Object types. */
typedef uint32_t FamObjType;
enum {
    FAM_OBJ_FILE = 1,
    FAM_OBJ_DIR = 2,
    FAM_OBJ_LINK = 3 /* 4 to 8: special objects of other platforms */
};

/* Portable attribute bits of FamStat's `attributes`, each from a Windows
 * attribute (the last from the archived stub's reparse tag). */
typedef uint32_t FamAttributes;
enum {
    FAM_ATTRIBUTE_READONLY = 0x1,
    FAM_ATTRIBUTE_SYSTEM = 0x2,
    FAM_ATTRIBUTE_HIDDEN = 0x4,
    FAM_ATTRIBUTE_ARCHIVE = 0x8,
    FAM_ATTRIBUTE_ENCRYPTED = 0x10,
    FAM_ATTRIBUTE_COMPRESSED = 0x20,
    FAM_ATTRIBUTE_SPARSE = 0x40,
    FAM_ATTRIBUTE_TEMPORARY = 0x80,
    FAM_ATTRIBUTE_NORMAL = 0x100,
    FAM_ATTRIBUTE_DIRECTORY = 0x200,
    FAM_ATTRIBUTE_OFFLINE = 0x400, /* offline or recall on data access */
    FAM_ATTRIBUTE_ARCHIVED_STUB = 0x800
};

/* Request flags of the stat calls and listings. */
typedef uint32_t FamStatFlags;
enum {
    FAM_STAT_NOFOLLOW = 0x1,
    FAM_STAT_FSINFO = 0x2,
    FAM_STAT_OWNER = 0x4,
    FAM_STAT_STUB = 0x8,
    FAM_STAT_NAME = 0x10,
    FAM_STAT_ATTRIBUTES = 0x20,
    FAM_STAT_TIMES = 0x40,
    FAM_STAT_LINK_TARGET = 0x80,
    FAM_STAT_IDS = 0x100,
    FAM_STAT_NO_ATIME_PROTECT = 0x100000,
    FAM_STAT_QUICK = 0x80000000u
};

#pragma pack(push, 4)

/* The portable description of one object. Strings are owned by the record,
 * allocated in the context that filled it, UTF-16 (char16_t) when encoding
 * is 2 and UTF-8 when it is 1; free them with FamFreeStatMemory. Times are
 * microseconds since 1970-01-01 UTC. */
typedef struct FamStat {
    uint32_t type;             /* FamObjType */
    void* spareName1;
    void* name;                /* the object's own name (flag 0x10) */
    void* spareName2;
    uint64_t rawSize;
    uint64_t size;             /* 0 for directories and links */
    uint64_t accessTime;
    uint64_t modificationTime;
    uint64_t creationTime;     /* status change time on other platforms */
    uint64_t device;
    uint64_t fileId;
    uint32_t linkCount;
    uint32_t encoding;         /* FamEncoding of the strings */
    uint32_t attributes;       /* portable attribute bits */
    uint32_t spareWord;
    uint32_t extendedInfo;     /* 32: through a link to a file, 128: to a directory */
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    void* ownerName;
    void* groupName;
    uint32_t fsType;
    uint32_t remote;
    union {
        void* linkTarget;      /* type 3 */
        struct {
            uint32_t isMountPoint;
            void* volumeName;
        } dir;                 /* type 2 */
        uint32_t deviceNumbers[2]; /* types 5 and 6 */
        uint32_t typeWord;     /* types 1, 4, 7, 8 */
        uint8_t raw[12];
    } u;
} FamStat;

/* Header of every record of the backup and alternate-stream streams: 36
 * bytes, each field in network byte order on the wire. */
typedef struct FamStreamHeader {
    uint32_t version;    /* 1 */
    uint32_t kind;
    uint32_t streamId;
    uint32_t byteOrder;  /* 0: UTF-16 strings of the records are big-endian */
    uint32_t platform;   /* 100 for this platform */
    uint32_t sixthWord;
    uint32_t nameLength;
    uint64_t dataLength;
} FamStreamHeader;

/* Network form of a FamStat: 84 bytes, then the string of the type (volume
 * name of a mount point, link target). All integers big-endian. */
typedef struct FamStatNet {
    uint32_t type;
    uint64_t size;
    uint64_t accessTime;
    uint64_t modificationTime;
    uint64_t creationTime;
    uint64_t device;
    uint64_t fileId;
    uint32_t linkCount;
    uint32_t encoding;
    uint32_t attributes;
    uint32_t spareWord;
    uint32_t extendedInfo;
    uint32_t mode;
    uint32_t typeWord1;
    uint32_t typeWord2;
    /* followed by typeWord1 (type 3) or typeWord2 (type 2) bytes of string */
} FamStatNet;

/* One entry handed to a FamDirEntryCb by the listings with stat records. */
typedef struct FamDirEntry {
    void* name;               /* in nameEncoding */
    uint32_t nameEncoding;    /* 2, or 1 from the MB listing */
    char16_t* utf16Name;
    uint32_t utf16NameEncoding; /* 2 */
    FamStat stat;
    uint32_t statResult;      /* FamRetCode of filling stat */
} FamDirEntry;

#pragma pack(pop)

#ifdef __cplusplus
#define ZEL_FAM_STATIC_ASSERT static_assert
#else
#define ZEL_FAM_STATIC_ASSERT _Static_assert
#endif
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(FamStat) == 152, "FamStat is 152 bytes");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, rawSize) == 28, "FamStat.rawSize");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, linkCount) == 84, "FamStat.linkCount");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, ownerName) == 116, "FamStat.ownerName");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, fsType) == 132, "FamStat.fsType");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, u) == 140, "FamStat.u");
ZEL_FAM_STATIC_ASSERT(sizeof(FamStreamHeader) == 36, "FamStreamHeader is 36 bytes");
ZEL_FAM_STATIC_ASSERT(offsetof(FamStreamHeader, dataLength) == 28, "FamStreamHeader.dataLength");
ZEL_FAM_STATIC_ASSERT(sizeof(FamStatNet) == 84, "FamStatNet is 84 bytes");
ZEL_FAM_STATIC_ASSERT(offsetof(FamStatNet, linkCount) == 52, "FamStatNet.linkCount");
ZEL_FAM_STATIC_ASSERT(offsetof(FamStatNet, typeWord2) == 80, "FamStatNet.typeWord2");

/* Conversion callback: (context, input, address of the output pointer,
 * address of the size in bytes). A non-null output pointer on entry is the
 * caller's buffer and the size its capacity; otherwise the result is
 * allocated in the context. On return the size holds the bytes needed or
 * written, terminator included. */
typedef FamRetCode (*FamConvertCb)(FamContext* ctx, const void* in, void** out, uint32_t* size);

/* Listing callback: any result but 0 stops the walk. */
typedef uint32_t (*FamDirEntryCb)(void* userData, FamDirEntry* entry);

/* A backup handle (its record is the backup-stream reader's). */
typedef struct FamBarHandle FamBarHandle;

/* Told about every file the layer opens for writing (action 2). */
typedef struct FamActionInfo {
    uint32_t actionMask;
    FamContext* context;
    uint32_t action;
    FamBarHandle* handle;
    void* systemHandle;
} FamActionInfo;
typedef uint32_t (*FamActionCb)(void* userData, FamActionInfo* info);

/* The character-set operations the global-path layer installs; each takes
 * the character-set context first. */
typedef struct FamI18nCallbacks {
    uint32_t (*setLogCb)(void* i18n, ZelLogCb cb, void* userData);
    uint32_t (*setLogLevel)(void* i18n, int32_t level);
    uint32_t (*checkEncoding)(void* i18n, const void* text, uint32_t encoding, uint32_t* result);
    uint32_t (*checkNormForm)(void* i18n, const void* text, uint32_t encoding, uint32_t form,
                              uint32_t* result);
    uint32_t (*changeEncoding)(void* i18n, const void* text, uint32_t from, void** out,
                               uint64_t* length, uint32_t to, uint32_t* allocated);
    uint32_t (*normalize)(void* i18n, const char* text, uint32_t form, char** out,
                          uint32_t* allocated);
    uint32_t (*pathEncodeRaw)(void* i18n, const char* path, uint32_t* marker, char** out,
                              uint32_t* allocated, uint32_t force);
    uint32_t (*pathDecodeRaw)(void* i18n, const char* path, char** out, uint32_t* allocated,
                              uint32_t restore);
    uint32_t (*isUtf8Standard)(void* i18n, const char* name, uint32_t* result);
    uint32_t (*isPathUtf8Standard)(void* i18n, const char* path, uint32_t* result);
} FamI18nCallbacks;

/* One entry of a context's file-system status table. */
typedef struct FamFsStatusEntry {
    char* name;
    uint32_t fsType;
    uint32_t status; /* 1 native, 2 and 3 portable */
} FamFsStatusEntry;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_TYPES_H */
