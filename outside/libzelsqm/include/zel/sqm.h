/*
 * libzelsqm: the storage-class and path service, our own realisation (see
 * README.md). This half holds the module context, the proxy list it is
 * lent, and the resolution of remote and proxy paths; the storage classes
 * and the global-path splitting come later.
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
 * FamMemFree; objects through deleteCb. 13 for a null context. */
ZEL_EXPORT SqmRetCode SQMFlushList(s_SQMModuleContext* ctx, SQMDeleteObjectCb deleteCb,
                                   SQMFreeCb freeCb);

/* SQMFlushList, then the private state, then the context itself when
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

ZEL_END_C

#endif /* ZEL_SQM_H */
