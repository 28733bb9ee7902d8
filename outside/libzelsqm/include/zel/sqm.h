/*
 * libzelsqm: the storage-class and path service, our own realisation (see
 * README.md). It holds the module context, the proxy list it is lent, the
 * resolution of remote and proxy paths, and global paths (splitting, the
 * global form of a local path, the check against a host's file systems);
 * and the storage classes: sources grouped by host, directory and place in
 * the archive, handed out one class at a time.
 *
 * The service reaches the archive server only through its caller's
 * callbacks, and the file access layer through the file-access context it
 * is given. C interface, fixed-width types; every function takes the
 * context first and returns an SqmRetCode.
 *
 * Every function also works on a record that its caller built itself, all
 * zero but for the file-access context (bytes 8 to 15): such a record has
 * no callbacks and no private state until a function needs one, and
 * SQMRelease leaves the record itself to its owner.
 *
 * Texts the service hands out stay its own and valid until the next
 * SQMFlushList or SQMRelease on the context, which free them.
 *
 * Tests can make a call fail: ZEL_SQM_FAULTS="SQMInitModule=2,
 * SQMSetProxyIOList=5@1" (name=code[@skip[xtimes]], read when the library
 * is loaded) makes the named call answer the code, doing nothing, after
 * `skip` calls that behave, `times` times (default once).
 */
#ifndef ZEL_SQM_H
#define ZEL_SQM_H

#include <stddef.h>
#include <stdint.h>

#include "zel/zel_common.h"

ZEL_BEGIN_C

/* Results. Of fixed 32-bit type in C++, as the object interface throws
 * them by value and a fault may name any code. */
#ifdef __cplusplus
typedef enum SqmRetCode : int32_t {
#else
typedef enum SqmRetCode {
#endif
    ZEL_SQM_RC_OK = 0,
    ZEL_SQM_RC_ERR_MEM = 2,
    ZEL_SQM_RC_REMOTE_RESOLVED = 4, /* SQMResolveRemotePath: a text was written */
    ZEL_SQM_RC_NOT_RESOLVED = 5,    /* nothing resolved, outputs untouched */
    ZEL_SQM_RC_PROXY_RESOLVED = 7,  /* SQMResolveProxyIOPath: a text was written */
    ZEL_SQM_RC_ERR_PARAM = 13
} SqmRetCode;

/* The unset host node. */
#define ZEL_SQM_UNSET_NODE ((int64_t)0x8000000000000001LL)

typedef struct s_SQMModuleContext s_SQMModuleContext;

/* Callbacks. Each receives the module context first. */

/* The server's node and OS types of a host, asked by name with a host type
 * and a shared file-system sub-type; 0 or the server client's code. */
typedef int32_t (*SQMGetHostInfoCb)(s_SQMModuleContext* ctx, const char* hostName,
                                    int32_t hostType, int32_t sharedFsType, int64_t* hostNode,
                                    int32_t* unixType, int32_t* windowsType);
/* The mount information of a path, as the file access layer's
 * FamGetMountInfoMB gives it (texts allocated by the file-access context,
 * freed by the service with FamMemFree): first text, second text, type (1:
 * served by another host) and number; 0 or the file access code. */
typedef int32_t (*SQMGetMountInfoCb)(s_SQMModuleContext* ctx, const char* path, char** first,
                                     char** second, uint32_t* type, uint32_t* number);
/* A path through the caller's proxy list (the one lent with
 * SQMSetProxyIOList): when a declaration serves it, a resolved text of the
 * caller's allocation (released through the free callback), the target's
 * node and OS type; nothing written otherwise. */
typedef int32_t (*SQMResolveProxyIoCb)(s_SQMModuleContext* ctx, const char* path,
                                       char** resolved, int64_t* hostNode, int32_t* osType,
                                       void* proxyList);
/* The server's last error word. */
typedef int32_t (*SQMGetLastErrorCb)(s_SQMModuleContext* ctx);
/* Release what the service was given by its caller: an object (a metadata
 * list of the storage classes) and a block (a resolved proxy text). */
typedef int32_t (*SQMDeleteObjectCb)(void* object);
typedef int32_t (*SQMFreeCb)(void* block);

/* The module context: 88 bytes, in this order. */
struct s_SQMModuleContext {
    void* camContext;                   /*  0: the server client's context, opaque here */
    void* famContext;                   /*  8: the file-access context (FamContext*) */
    SQMGetHostInfoCb getHostInfo;       /* 16 */
    void* userData;                     /* 24: the caller's, for its callbacks */
    SQMGetMountInfoCb getMountInfo;     /* 32 */
    void* mountUserData;                /* 40: the caller's, for the mount callback */
    SQMResolveProxyIoCb resolveProxyIo; /* 48 */
    SQMGetLastErrorCb getLastError;     /* 56 */
    void* proxyList;                    /* 64: lent by the caller, never freed here */
    struct SqmState* state;             /* 72: private; null in a caller's zeroed record */
    void* reserved;                     /* 80: zero */
};
#ifdef __cplusplus
static_assert(sizeof(s_SQMModuleContext) == 88, "the module context is 88 bytes");
#else
_Static_assert(sizeof(s_SQMModuleContext) == 88, "the module context is 88 bytes");
#endif

/* Makes a context holding the arguments, the proxy list lent (may be null).
 * 13 for a null out; 2 when memory runs out (*ctx then null). */
ZEL_EXPORT SqmRetCode SQMInitModule(s_SQMModuleContext** ctx, void* camContext, void* famContext,
                                    SQMGetHostInfoCb getHostInfo, void* userData,
                                    SQMGetMountInfoCb getMountInfo, void* mountUserData,
                                    SQMResolveProxyIoCb resolveProxyIo,
                                    SQMGetLastErrorCb getLastError, void* proxyList);

/* Lends the proxy list (null: none) for the next proxy resolutions; the
 * earlier one is forgotten. 13 for a null context. */
ZEL_EXPORT SqmRetCode SQMSetProxyIOList(s_SQMModuleContext* ctx, void* proxyList);

/* Frees every text handed out so far: the proxy callback's through
 * freeCb (the C library's free when null), the file access layer's with
 * FamMemFree. Drops the classes already handed out, each metadata list
 * through deleteCb (when given) once; classes not handed out yet stay.
 * 13 for a null context. */
ZEL_EXPORT SqmRetCode SQMFlushList(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb,
                                   SQMFreeCb freeCb);

/* SQMFlushList, then every class left (handed out or not, metadata lists
 * through deleteCb), then the private state, then the context itself when
 * SQMInitModule made it (a caller's record stays the caller's, its state
 * pointer cleared). 13 for a null context. */
ZEL_EXPORT SqmRetCode SQMRelease(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb,
                                 SQMFreeCb freeCb);

/* A path served by another host (through the mount callback or, without
 * one, the file access layer: a mount of type 1, or of a file system whose
 * paths have a global form, such as an NFS drive): its global path
 * ("nfs@h:/exp/d/f", "cifs@\\srv\share\d\f") in *text, the node of its
 * host (the mount's first text up to its first ':') from the host
 * callback with host type 0 and the file system's shared sub-type (unset
 * when the callback fails or is missing), and the OS type (2 for a kind
 * written with backslashes, else 1): 4. Any other path: 5, outputs
 * untouched. 13 for a null context, path or output. */
ZEL_EXPORT SqmRetCode SQMResolveRemotePath(s_SQMModuleContext* ctx, const char* path, char** text,
                                           int64_t* hostNode, int32_t* osType);

/* A path through the proxy callback and the lent list: a text written
 * gives 7 with text, node and OS type; else 5, outputs untouched. 13 for
 * a null context, path or output. */
ZEL_EXPORT SqmRetCode SQMResolveProxyIOPath(s_SQMModuleContext* ctx, const char* path, char** text,
                                            int64_t* hostNode, int32_t* osType);

/* ---- Storage classes -------------------------------------------------------------
 * A storage class: the sources of one directory of one host that go to one
 * place in the archive. Opaque; the service's, valid (with every text it
 * hands out) until the SQMFlushList that follows its hand-out, or
 * SQMRelease. */
typedef struct s_SQMClass s_SQMClass;

/* Takes a source. The parent directory of localPath (split at its last
 * separator: "/" for OS type 1, "\" or "/" for 2; trailing separators
 * ignored) is resolved as the job kinds do: SQMResolveRemotePath (4: its
 * host node, OS type and network form replace the given ones), then
 * SQMResolveProxyIOPath on the result (7: the proxy's text, node and OS
 * type; the pair before it becomes the origin). Between the two, a
 * directory on a file system of this machine (a local drive, an absolute
 * path) handed with a host node 0 or unset takes this machine's node: its
 * host name asked of the host callback (host type 0, shared type 0; a
 * node answered is kept for the context's later adds). The source joins
 * the class of the same host node, OS type, directory and archive path
 * (null: the root) that is not handed out yet, else a new class; its
 * relative path is the separator and the last element, and the same
 * relative path again in a class replaces its metadata list (the earlier
 * one goes to the delete callback of the next flush) and keeps its place.
 * metadataList (may be null) is the service's once the add succeeds.
 * 0 taken; 5 the host node (after resolution) is 0 or unset (a directory
 * of this machine when the server has no row for its host name); 13 a null
 * context or path, or a path without a parent (no separator, a root); 2
 * memory. A refused add leaves metadataList with the caller. */
ZEL_EXPORT SqmRetCode SQMAddObject(s_SQMModuleContext* ctx, const char* localPath,
                                   const char* archivePath, int64_t hostNode, int32_t osType,
                                   void* metadataList);

/* The next class not handed out yet, in creation order: 0 and *cls; 5
 * when none is left (*cls null); 13 for a null context or output. */
ZEL_EXPORT SqmRetCode SQMGetNextClass(s_SQMModuleContext* ctx, s_SQMClass** cls);

/* The class's directory as given (source), its resolved form (network),
 * its host node and OS type, and the node and OS type before a proxy rule
 * moved it (0 and 0 when none). Any output may be null. 13 for a null
 * class. */
ZEL_EXPORT SqmRetCode SQMClassGetOsPath(const s_SQMClass* cls, const char** sourcePath,
                                        const char** networkPath, int64_t* hostNode,
                                        int32_t* osType, int64_t* originHostNode,
                                        int32_t* originOsType);

/* The archive path of the class ("" for the root). 13 for a null class or
 * output. */
ZEL_EXPORT SqmRetCode SQMClassGetArchivePath(const s_SQMClass* cls, const char** archivePath);

/* The number of sources of the class (0 for a null class). */
ZEL_EXPORT uint32_t SQMClassGetRelativePathCount(const s_SQMClass* cls);

/* Source `index`: its relative path (a separator, then the name) and its
 * metadata list (may be null; the service's). Either output may be null.
 * 13 for a null class or an index past the count. */
ZEL_EXPORT SqmRetCode SQMClassGetRelativePath(const s_SQMClass* cls, uint32_t index,
                                              const char** relativePath, void** metadataList);

/* ---- Global paths -------------------------------------------------------------
 * What the global-path calls describe, in a record of the caller's that is
 * zero on entry: 64 bytes, in this order. The type name is the file access
 * layer's table row (never freed); host and path are the service's, freed
 * by SQMFreeFsInfo. */
typedef struct s_SQMFsInfo {
    int32_t type;         /*  0: file-system type (0 none, 1 nfs, 2 cifs, ... 10 archive, 11 wekafs) */
    int32_t separator;    /*  4: 1 for "/", 2 for the backslash */
    const char* typeName; /*  8: null for a local path */
    uint32_t global;      /* 16: the row's values: global paths supported */
    uint32_t fsClass;     /* 20: 8 for the shared file systems */
    uint32_t subType;     /* 24: sub-type within class 8 */
    uint32_t pathFormat;  /* 28: 0 none, 1 Windows share, 2 host ":" path */
    int32_t shareLength;  /* 32: bytes of the share name heading `path` (0 for the host ":" forms) */
    int32_t reserved1;    /* 36 */
    char* host;           /* 40: the host (the caller's host name when given) */
    char* path;           /* 48: the path on the host: "share\a\b", "/exp/d/f", "C:\dir\f" */
    int32_t remote;       /* 56: 1 served by another host, 0 a local path tagged with its host */
    int32_t reserved2;    /* 60 */
} s_SQMFsInfo;
#ifdef __cplusplus
static_assert(sizeof(s_SQMFsInfo) == 64, "the file-system record is 64 bytes");
static_assert(offsetof(s_SQMFsInfo, typeName) == 8 && offsetof(s_SQMFsInfo, global) == 16 &&
                  offsetof(s_SQMFsInfo, pathFormat) == 28 && offsetof(s_SQMFsInfo, shareLength) == 32 &&
                  offsetof(s_SQMFsInfo, host) == 40 && offsetof(s_SQMFsInfo, path) == 48 &&
                  offsetof(s_SQMFsInfo, remote) == 56,
              "s_SQMFsInfo's fields");
#else
_Static_assert(sizeof(s_SQMFsInfo) == 64, "the file-system record is 64 bytes");
#endif

/* A host's description for the compatibility check: six values, of which
 * the first is read (a mask of the file-system types the host reaches, bit
 * n for type n; 0 reaches every type). */
typedef struct SQMHostInfo {
    int32_t values[6];
} SQMHostInfo;

/* Splits a global path ("cifs@\\srv\share\a\b", "nfs@h:/exp/d/f") into the
 * record: its row, the host (hostName instead when given), the path on the
 * host and the length of its share name; remote 1. 5 for a local path, 13
 * for a text the layer refuses or a null context, path or record; 2 when
 * memory runs out (record as it was). */
ZEL_EXPORT SqmRetCode SQMSplitGlobalPath(s_SQMModuleContext* ctx, const char* globalPath,
                                         const char* hostName, s_SQMFsInfo* info);

/* The global form of a local path. On a shared file system: the layer's
 * global path in *globalPath, the mount point in *second, the record as
 * SQMSplitGlobalPath fills it for that global path (the host from the
 * path). Elsewhere, with a host name: "host@path" (the tagged form the
 * layer's archive conversion reads), no second text, the record with type
 * 0, the separator of the path's kind, host and path, remote 0; without a
 * host name 5. Both texts are file-access context memory (FamMemFree) and
 * are the caller's. 13 for a null context (or one without a file-access
 * context), path or output; 2 when memory runs out. */
ZEL_EXPORT SqmRetCode SQMGetGlobalInfoFromLocaPath(s_SQMModuleContext* ctx, const char* localPath,
                                                   const char* hostName, char** globalPath,
                                                   char** second, s_SQMFsInfo* info);

/* Whether a host described so reaches a global path: *result 1 and 0 when
 * the path parses and its type is in the host's mask, else *result 0 and
 * 5. 13 (result untouched) for a path that does not parse as a global path
 * and for a null context, path or result. `value` is not read. */
ZEL_EXPORT SqmRetCode SQMCheckCompatibilityGlobalPathAndHostInfo(s_SQMModuleContext* ctx,
                                                                 const char* globalPath,
                                                                 SQMHostInfo host, uint32_t value,
                                                                 int32_t* result);

/* Frees the record's host and path texts and clears them. 13 for a null
 * context or record. */
ZEL_EXPORT SqmRetCode SQMFreeFsInfo(s_SQMModuleContext* ctx, s_SQMFsInfo* info);

ZEL_END_C

#endif /* ZEL_SQM_H */
