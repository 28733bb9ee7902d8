/*
 * Flat interface of the LTFS library on an index handle: creating and
 * deleting an index, adding files, permissions, listing and stating entries,
 * index fields, reading and writing the index document.
 *
 * C and C++. No exception leaves these functions; each returns a
 * LtfsRetCode (0 success, 1 no handle, 2 bad argument, 3 no memory,
 * 6 no such object, 9 failure).
 */
#ifndef LTFS_INDEX_API_H
#define LTFS_INDEX_API_H

#include <stdint.h>

#include <libxml/xmlIO.h>

#include <zel/zel_common.h>

#include <zel/fam/fam_types.h>

#ifdef __cplusplus
class Ltfs_Index;
extern "C" {
#else
typedef struct Ltfs_Index Ltfs_Index;
#endif

typedef uint32_t LtfsRetCode;

/* Data placement policy handed in by callers (declared with Ltfs_Policy). */
typedef struct LtfsDataPlacementPolicy LtfsDataPlacementPolicy;

/* One extent of a file as the flat interface reports it (40 bytes). */
typedef struct LtfsExtentInfo {
    uint32_t partition; /* partition letter minus 'a' */
    uint64_t startBlock;
    uint32_t byteOffset;
    uint64_t byteCount;
    uint64_t fileOffset;
} LtfsExtentInfo;

/* Kinds of LtfsObjInfo. */
#define LTFS_OBJ_DIRECTORY 0u
#define LTFS_OBJ_FILE 1u
#define LTFS_OBJ_SYMLINK 2u

/* One index entry. Name, target and digest point into the entry and stay
 * valid while the index holds it; the extent array lives in a buffer of the
 * index that the next stat or listed entry overwrites. */
typedef struct LtfsObjInfo {
    const char* name;
    uint32_t kind;
    uint64_t length;
    uint64_t changeTime; /* microseconds since 1970-01-01 UTC, whole seconds */
    uint64_t accessTime;
    uint64_t modifyTime;
    union {
        const char* target;   /* symbolic link */
        uint32_t extentCount; /* file; the other four bytes are zero */
        uint64_t raw;
    } u;
    LtfsExtentInfo* extents;
    const char* digest;
    uint32_t digestKind; /* 21 crc32, 1 md5, 2 sha1, 3 sha256, 5 sha512 */
    uint32_t split;
} LtfsObjInfo;

typedef void (*LtfsNameCb)(void* userData, const char* name);
typedef void (*LtfsObjInfoCb)(void* userData, LtfsObjInfo* info);

ZEL_EXPORT LtfsRetCode LtfsGetLtfsVersion(uint32_t* number, const char** text);

ZEL_EXPORT LtfsRetCode LtfsCreateIndex(Ltfs_Index** index, ZelLogCb logCb, void* userData,
                                       const char* volumeUuid, const char* creator,
                                       uint32_t mode, LtfsDataPlacementPolicy* policy,
                                       const char* mediaPoolUuid, const char* mediaPoolName);
ZEL_EXPORT void LtfsIndexDelete(Ltfs_Index** index);

ZEL_EXPORT LtfsRetCode LtfsIndexAddFile(Ltfs_Index* index, const FamStat* stat, const char* path,
                                        uint32_t partition, uint64_t startBlock,
                                        uint32_t byteOffset, uint64_t byteCount,
                                        uint64_t altBlock, uint32_t altOffset, uint64_t altSize);
/* Enters the directory that the stat record names (its name, in the
 * directory `path`, made with its missing parents) with the record's
 * attributes and the place of its alternate-streams run, as
 * LtfsIndexAddFile enters a file. A directory that exists already takes
 * the attributes; a file of that name is settled by the index's add mode.
 * 2 without path or record, 9 when the directory cannot be had. */
ZEL_EXPORT LtfsRetCode LtfsIndexAddDirectory(Ltfs_Index* index, const FamStat* stat,
                                             const char* path, uint32_t partition,
                                             uint64_t altBlock, uint32_t altOffset,
                                             uint64_t altSize);
ZEL_EXPORT LtfsRetCode LtfsIndexSetDataModified(Ltfs_Index* index);
ZEL_EXPORT LtfsRetCode LtfsSetPermissionAttribute(Ltfs_Index* index, const char* path,
                                                  int32_t streamId, const char* text);

ZEL_EXPORT LtfsRetCode LtfsIndexChangeDirectory(Ltfs_Index* index, const char* path);
ZEL_EXPORT LtfsRetCode LtfsIndexGetCurrentDirectory(Ltfs_Index* index, const char** name);
ZEL_EXPORT LtfsRetCode LtfsIndexGetRootName(Ltfs_Index* index, const char** name);
ZEL_EXPORT LtfsRetCode LtfsIndexSetRootName(Ltfs_Index* index, const char* name);
ZEL_EXPORT LtfsRetCode LtfsIndexSetVersion(Ltfs_Index* index, const char* text);
ZEL_EXPORT LtfsRetCode LtfsIndexGetUuid(Ltfs_Index* index, const char** uuid);
ZEL_EXPORT LtfsRetCode LtfsIndexGetGenerationNumber(Ltfs_Index* index, uint64_t* generation);
ZEL_EXPORT LtfsRetCode LtfsIndexUpdateGenerationNumber(Ltfs_Index* index);
ZEL_EXPORT LtfsRetCode LtfsIndexGetLocation(Ltfs_Index* index, uint8_t* partition,
                                            uint64_t* block);
ZEL_EXPORT LtfsRetCode LtfsIndexGetPreviousLocation(Ltfs_Index* index, uint8_t* partition,
                                                    uint64_t* block);
ZEL_EXPORT LtfsRetCode LtfsIndexSetLocation(Ltfs_Index* index, uint8_t partition, uint64_t block);
ZEL_EXPORT LtfsRetCode LtfsIndexSetPreviousLocation(Ltfs_Index* index, uint8_t partition,
                                                    uint64_t block);
ZEL_EXPORT LtfsRetCode LtfsIndexSetPosition(Ltfs_Index* index, uint8_t partition, uint64_t block);
ZEL_EXPORT LtfsRetCode LtfsIndexGetStatistics(Ltfs_Index* index, uint64_t* files, uint64_t* dirs,
                                              uint64_t* bytes);
ZEL_EXPORT LtfsRetCode LtfsIndexGetStatus(Ltfs_Index* index, uint32_t* dataModified,
                                          uint32_t* indexModified);
ZEL_EXPORT LtfsRetCode LtfsIndexSetDataPlacementPolicy(Ltfs_Index* index,
                                                       LtfsDataPlacementPolicy* policy);
ZEL_EXPORT LtfsRetCode LtfsIndexGetVolumeLockState(Ltfs_Index* index, const char** state);
ZEL_EXPORT LtfsRetCode LtfsIndexSetVolumeLockState(Ltfs_Index* index, const char* state);
ZEL_EXPORT LtfsRetCode LtfsIndexCheckConsistency(Ltfs_Index* current, Ltfs_Index* previous,
                                                 uint32_t* consistent);
ZEL_EXPORT LtfsRetCode LtfsIndexStatObj(Ltfs_Index* index, const char* path, LtfsObjInfo* info);
ZEL_EXPORT LtfsRetCode LtfsIndexListCurrentDirectory(Ltfs_Index* index, LtfsObjInfoCb cb,
                                                     void* userData);
ZEL_EXPORT LtfsRetCode LtfsIndexListDirectory(Ltfs_Index* index, const char* path, LtfsNameCb cb,
                                              void* userData);
ZEL_EXPORT LtfsRetCode LtfsIndexRead(Ltfs_Index* index, void* context,
                                     xmlInputReadCallback readCb, xmlInputCloseCallback closeCb);
ZEL_EXPORT LtfsRetCode LtfsIndexWrite(Ltfs_Index* index, void* context,
                                      xmlOutputWriteCallback writeCb,
                                      xmlOutputCloseCallback closeCb);

#ifdef __cplusplus
}
#endif

#endif
