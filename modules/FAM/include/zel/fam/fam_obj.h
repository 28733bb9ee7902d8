/*
 * File access layer: stat of one object, mounted volumes and the DDP volume
 * library, mount and volume information, path resolution, attributes and
 * times, size and position, and object operations.
 */
#ifndef ZEL_FAM_OBJ_H
#define ZEL_FAM_OBJ_H

#include "zel/fam/fam.h"

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#endif

/* Declares the calls on single objects and volumes: stat, listing and freeing of mounted volumes,
   DDP volume mount, mount and size information, path resolution, setting of times, attributes and
   mode, truncation and seeking through a FamBarHandle, access checks, creation and deletion. Most
   calls come in pairs: a WC form takes UTF-16 paths and an MB form takes UTF-8, and the texts they
   hand back follow the form called. The asserts pin FamStat's layout on 64-bit builds, where other
   libraries read the same record. Under the 4-byte packing a pointer follows a 32-bit word
   directly, so spareName1 sits at 4, not 8. */
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, spareName1) == 4, "FamStat.spareName1");
/* linkCount at 84 plus its 4 bytes gives 88. A field added or widened before it moves this offset
   and fails the build. */
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, encoding) == 88, "FamStat.encoding");
/* From encoding at 88, the words attributes, spareWord, extendedInfo, mode, uid and gid take 4
   bytes each, 24 in all, which puts ownerName at 116. */
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, ownerName) == 116, "FamStat.ownerName");
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, fsType) == 132, "FamStat.fsType");
/* ownerName and groupName take 8 bytes each, which puts fsType at 132; fsType and remote take 4
   bytes each, so the union starts at 140. Its 12 bytes end the record at 152. */
ZEL_FAM_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(FamStat, u) == 140, "FamStat type part");

/* One mounted volume. Strings UTF-16 (WC) or UTF-8 (MB), blocks of the
 * context; free the list with FamFreeListMountedVolumes. */
typedef struct FamMountedVolume {
    void* volume;      /* null for CD-ROM and RAM drives */
    void* mountPoint;
    uint32_t fsType;   /* 0x7fffffff for CD-ROM and RAM drives */
    uint32_t remote;
} FamMountedVolume;

/* Selection of FamSetAttributes. */
typedef uint32_t FamAttrMask;
/* These are bits, ORed into the selection argument: 1 | 2 = 3 asks for both the access and
   modification times of the record. */
enum { FAM_ATTR_ATIME = 1, FAM_ATTR_MTIME = 2, FAM_ATTR_ATTRIBUTES = 4, FAM_ATTR_MODE = 8 };

/* Access bits of FamCheckAccess. */
enum { FAM_ACCESS_READ = 1, FAM_ACCESS_WRITE = 2, FAM_ACCESS_EXECUTE = 4, FAM_ACCESS_DELETE = 8 };

/* The same opaque typedef as in fam_types.h. C11 and C++ accept the repeated declaration, so
   FamTruncate and FamSeek can name the type whichever header comes first. */
typedef struct FamBarHandle FamBarHandle;

ZEL_EXPORT FamRetCode FamStatObjWC(FamContext* ctx, const char16_t* path, uint32_t flags, FamStat* st);
ZEL_EXPORT FamRetCode FamStatObjMB(FamContext* ctx, const char* path, uint32_t flags, FamStat* st);

ZEL_EXPORT FamRetCode FamListMountedVolumesWC(FamContext* ctx, uint32_t* count, FamMountedVolume** list);
ZEL_EXPORT FamRetCode FamListMountedVolumesMB(FamContext* ctx, uint32_t* count, FamMountedVolume** list);
/* Takes the count that came with the list, so the count and the list from one listing call are
   passed back together. */
ZEL_EXPORT FamRetCode FamFreeListMountedVolumes(FamContext* ctx, uint32_t count, FamMountedVolume* list);
ZEL_EXPORT FamRetCode FamMountDDPVolume(FamContext* ctx, void* a, void* b, void* c);
ZEL_EXPORT FamRetCode FamUnmountDDPVolume(FamContext* ctx, void* a, void* b);

ZEL_EXPORT FamRetCode FamGetMountInfoWC(FamContext* ctx, const char16_t* path, char16_t** volume,
                                        char16_t** mountPoint, uint32_t* remote, uint32_t* fsType);
ZEL_EXPORT FamRetCode FamGetMountInfoMB(FamContext* ctx, const char* path, char** volume,
                                        char** mountPoint, uint32_t* remote, uint32_t* fsType);
ZEL_EXPORT FamRetCode FamGetVolumeSizeInfoFormPathWC(FamContext* ctx, const char16_t* path,
                                                     uint64_t* total, uint64_t* free,
                                                     uint64_t* freeToCaller);
ZEL_EXPORT FamRetCode FamGetVolumeSizeInfoFormPathMB(FamContext* ctx, const char* path,
                                                     uint64_t* total, uint64_t* free,
                                                     uint64_t* freeToCaller);

ZEL_EXPORT FamRetCode FamResolvePathWC(FamContext* ctx, const char16_t* path, char16_t** out);
ZEL_EXPORT FamRetCode FamResolvePathMB(FamContext* ctx, const char* path, char** out);
ZEL_EXPORT FamRetCode FamSetAttributesWC(FamContext* ctx, const char16_t* path, const FamStat* st,
                                         uint32_t selection);
ZEL_EXPORT FamRetCode FamSetAttributesMB(FamContext* ctx, const char* path, const FamStat* st,
                                         uint32_t selection);
ZEL_EXPORT FamRetCode FamTruncateWC(FamContext* ctx, const char16_t* path, FamBarHandle** handle,
                                    uint64_t size);
ZEL_EXPORT FamRetCode FamTruncateMB(FamContext* ctx, const char* path, FamBarHandle** handle,
                                    uint64_t size);
ZEL_EXPORT FamRetCode FamSeek(FamContext* ctx, FamBarHandle* handle, uint64_t offset);

ZEL_EXPORT FamRetCode FamCheckAccessWC(FamContext* ctx, const char16_t* path, uint32_t* access);
ZEL_EXPORT FamRetCode FamCheckAccessMB(FamContext* ctx, const char* path, uint32_t* access);
ZEL_EXPORT FamRetCode FamCreateObjectWC(FamContext* ctx, const char16_t* path, FamStat* st, uint32_t flags);
ZEL_EXPORT FamRetCode FamCreateObjectMB(FamContext* ctx, const char* path, FamStat* st, uint32_t flags);
ZEL_EXPORT FamRetCode FamCreateDirectoryReportWC(FamContext* ctx, const char16_t* path, uint32_t flags,
                                                 uint32_t logErrors, uint32_t* count);
ZEL_EXPORT FamRetCode FamCreateDirectoryReportMB(FamContext* ctx, const char* path, uint32_t flags,
                                                 uint32_t logErrors, uint32_t* count);
ZEL_EXPORT FamRetCode FamDeleteObjWC(FamContext* ctx, const char16_t* path, uint32_t recursive,
                                     uint32_t clearReadOnly, uint64_t* stats);
ZEL_EXPORT FamRetCode FamDeleteObjMB(FamContext* ctx, const char* path, uint32_t recursive,
                                     uint32_t clearReadOnly, uint64_t* stats);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_OBJ_H */
