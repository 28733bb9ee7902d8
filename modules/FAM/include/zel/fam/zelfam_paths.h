/*
 * The global-path layer's paths: the file-system information table, global
 * paths (kind "@" body) and archive paths ("/" host "/" kind path), the path
 * splitter, the absolute-path tests, and the global paths of the volumes
 * this machine has mounted.
 *
 * Every call takes the context first and works on UTF-8 text; every text it
 * returns is allocated with FamMemAlloc and freed by the caller with
 * FamMemFree. Rows of the table are read-only and shared: callers get
 * pointers to them and never free them.
 */
#ifndef ZEL_ZELFAM_PATHS_H
#define ZEL_ZELFAM_PATHS_H

#include "zel/fam/fam_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the file-system information table. */
typedef struct ZelFamFsInfo {
    uint32_t number;     /* 0 to 12 */
    uint32_t platform;   /* 1: "/" separates, 2: the backslash */
    const char* name;    /* null for rows 0 (this machine) and 12 (none / unknown) */
    uint32_t global;     /* 1 when global paths of this kind are supported */
    uint32_t fsClass;    /* 8 marks the shared file systems, which carry a sub-type */
    uint32_t subType;    /* 0, 1, 2 within class 8; 0xffff otherwise */
    uint32_t pathFormat; /* body of a global path: 0 none, 1 Windows share, 2 host ":" path */
} ZelFamFsInfo;

/* The five texts describing the global path of a local path; owned by the
 * record, emptied by ZelFamReleaseGlobalPathInfoDetail. */
typedef struct ZelFamGlobalPathInfoDetail {
    char* volume;       /* the mounted volume as this machine names it */
    char* mountPoint;   /* the local mount point, trimmed */
    char* host;         /* server, node or device */
    char* remotePath;   /* path on the server */
    char* relativePath; /* local path below the mount point, or null */
} ZelFamGlobalPathInfoDetail;

/* ---- The table ----------------------------------------------------------------- */

/* Row of a file-system type number of the mount information; 5 when the
 * number maps to row 0 or 12 (the row is set in every case). */
ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsId(FamContext* ctx, int32_t fsId, uint32_t remote,
                                              const ZelFamFsInfo** info);
/* Row by number; 5 outside 0 to 11. */
ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsType(FamContext* ctx, int32_t fsType, const ZelFamFsInfo** info);
/* First row whose name equals the text exactly; 5 when none does. */
ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromFsTypeNameMB(FamContext* ctx, const char* name,
                                                      const ZelFamFsInfo** info);
/* First row of class 8 with that sub-type; 5 when none. */
ZEL_EXPORT FamRetCode ZelFamGetFsInfoFromSharedFsType(FamContext* ctx, uint32_t subType,
                                                      const ZelFamFsInfo** info);

/* ---- Global and archive paths --------------------------------------------------- */

/* Splits a global path: host (required), share or path on the host, and
 * the path within the share (both optional). A local path gives 5 and row 0. */
ZEL_EXPORT FamRetCode ZelFamGetGlobalInfoFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                          char** host, char** second, char** third,
                                                          const ZelFamFsInfo** info);
/* A global path, or a local path tagged "host@", to its archive path.
 * localSepId: 0 global, 1 "Unix-MacOS", 2 "Windows". */
ZEL_EXPORT FamRetCode ZelFamGetArchivePathFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                           char** archivePath, uint32_t* localSepId,
                                                           const ZelFamFsInfo** info);
/* An archive path back to its global (or local) path and host. */
ZEL_EXPORT FamRetCode ZelFamGetGlobalPathFromArchivePathMB(FamContext* ctx, const char* archivePath,
                                                           char** globalPath, char** hostName,
                                                           uint32_t* localSepId, const ZelFamFsInfo** info);
/* The chosen parts of a path: 1 root, 2 directory, 4 name without its
 * extension, 8 extension with its dot. */
ZEL_EXPORT FamRetCode ZelFamExtractPathMB(FamContext* ctx, const char* path, char** retPath, uint32_t parts);
/* *result 1 when the path begins with "/". */
ZEL_EXPORT FamRetCode ZelFamIsAbsPathUnixMB(FamContext* ctx, const char* path, uint32_t* result);
/* *result 1 when the path begins with two backslashes or a letter, ":" and
 * a backslash. */
ZEL_EXPORT FamRetCode ZelFamIsAbsPathWindowsMB(FamContext* ctx, const char* path, uint32_t* result);

/* ---- Mounted volumes -------------------------------------------------------------- */

/* Global path of a local path on a shared file system; 5 when the path is
 * on none, 10 when its kind has no global paths. The caller's text is
 * trimmed during the call and restored before it returns. */
ZEL_EXPORT FamRetCode ZelFamGetGlobalPathFromLocalPathMB(FamContext* ctx, char* localPath, char** globalPath,
                                                         const ZelFamFsInfo** info);
/* Fills the record (cleared first; emptied again on failure). */
ZEL_EXPORT FamRetCode ZelFamGetGlobalPathInfoDetailFromLocalPathMB(FamContext* ctx, char* localPath,
                                                                   ZelFamGlobalPathInfoDetail* detail,
                                                                   const ZelFamFsInfo** info);
/* Frees and clears the record's five texts. */
ZEL_EXPORT FamRetCode ZelFamReleaseGlobalPathInfoDetail(FamContext* ctx, ZelFamGlobalPathInfoDetail* detail);
/* Local path of a global path among the mounted volumes; 5 when none
 * serves it (or, with the path in *localPath, when the object is missing).
 * hostName, when given, replaces the server or host of the global path. */
ZEL_EXPORT FamRetCode ZelFamGetLocalPathFromGlobalPathMB(FamContext* ctx, const char* globalPath,
                                                         char** localPath, const ZelFamFsInfo** info,
                                                         const char* hostName);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_ZELFAM_PATHS_H */
