/*
 * File access layer: backup handles. An object opened for backup (access 1)
 * or restore (access 2) travels as its standard data and a sequence of
 * stream records (its alternate streams): stat record, attribute word,
 * owner and group names, Windows streams, link target, access-control text.
 */
#ifndef ZEL_FAM_BAR_H
#define ZEL_FAM_BAR_H

#include "zel/fam/fam.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stream ids of the records. */
typedef uint32_t FamStreamId;
enum {
    FAM_STREAM_END = 1,
    FAM_STREAM_COMPRESSED = 10,
    FAM_STREAM_STAT = 100,
    FAM_STREAM_ATTRIBUTES = 101,
    FAM_STREAM_WIN_STREAM = 103,
    FAM_STREAM_DATA = 105,
    FAM_STREAM_OWNER = 106,
    FAM_STREAM_SPARSE = 107,
    FAM_STREAM_REPARSE = 108,
    FAM_STREAM_ACL_TEXT = 109,
    FAM_STREAM_STAT_200 = 200,
    FAM_STREAM_STAT_300 = 300,
    FAM_STREAM_PORTABLE_STAT = 1000,
    FAM_STREAM_LINK_TARGET = 1100
};

/* Record kinds. */
enum { FAM_KIND_DATA = 1, FAM_KIND_STAT = 2, FAM_KIND_STREAM = 3, FAM_KIND_END = 0x7fffffff };

/* Open flags. */
typedef uint32_t FamBarOpenFlags;
enum {
    FAM_BAR_DATA_IN_STREAMS = 0x1,
    FAM_BAR_OWNER_NAMES = 0x4,
    FAM_BAR_REPARSE = 0x8,
    FAM_BAR_SPARSE = 0x10,
    FAM_BAR_ACL_TEXT = 0x20,
    FAM_BAR_UNDO_FAILED = 0x1000,
    FAM_BAR_OPEN_ACCESS_ALIAS = 0x2000,
    FAM_BAR_RESERVE = 0x8000,
    FAM_BAR_FOLLOW = 0x10000,
    FAM_BAR_NO_TIMES_SENT = 0x20000,
    FAM_BAR_KEEP_EXISTING = 0x40000,
    FAM_BAR_RECALL = 0x80000,
    FAM_BAR_LEAVE_TIMES = 0x100000,
    FAM_BAR_RANDOM = 0x200000,
    FAM_BAR_RAW_ENCRYPTED = 0x400000,
    FAM_BAR_NO_BUFFERING = 0x800000,
    /* Our own: FamBarReadStandardData serves pieces below 64 KiB from a
     * block of 128 KiB read ahead, one system call for many pieces. What
     * it hands out was read up to a block earlier, so a change to the file
     * in between is not seen: for callers that read a whole file in small
     * pieces and do not watch it change (the file digests). */
    FAM_BAR_READ_AHEAD = 0x1000000,
    FAM_BAR_NO_FILE_ID = 0x2000000,
    FAM_BAR_NO_ARCHIVE_BIT = 0x4000000,
    FAM_BAR_OPEN_ACCESS = 0x8000000,
    FAM_BAR_KEEP_FOREIGN_SECURITY = 0x10000000,
    FAM_BAR_CREATE_AT_OPEN = 0x40000000
};

/* Largest size of a record buffered whole (stat record, names, link
 * target) from a stream. */
#define FAM_MAX_BUFFERED_RECORD (1024u * 1024u)

ZEL_EXPORT FamRetCode FamBarOpenWC(FamContext* ctx, const char16_t* path, uint32_t access,
                                   FamBarOpenFlags flags, FamBarHandle** handle);
ZEL_EXPORT FamRetCode FamBarOpenMB(FamContext* ctx, const char* path, uint32_t access,
                                   FamBarOpenFlags flags, FamBarHandle** handle);
ZEL_EXPORT FamRetCode FamBarClose(FamContext* ctx, FamBarHandle* handle);
ZEL_EXPORT FamRetCode FamBarReadStandardData(FamContext* ctx, FamBarHandle* handle, uint8_t* buffer,
                                             uint32_t size, uint64_t* offset, uint32_t* read);
ZEL_EXPORT FamRetCode FamBarWriteStandardData(FamContext* ctx, FamBarHandle* handle,
                                              const uint8_t* data, uint32_t size, uint64_t* offset,
                                              uint32_t* written);
/* The description an object opened for backup (access 1) took at its open,
 * so that a caller needs no second look at it: type, size, attributes,
 * times, extended information, file-system type and remote word (members
 * the open does not ask for stay 0). Texts, link target and volume name
 * are not copied (null; nothing to free). ZEL_FAM_RC_ERR_PARAM for a
 * restore handle or a missing pointer. */
ZEL_EXPORT FamRetCode FamBarGetOpenStat(FamContext* ctx, FamBarHandle* handle, FamStat* stat);
ZEL_EXPORT FamRetCode FamBarReadObjectTimes(FamContext* ctx, FamBarHandle* handle, uint64_t* accessTime,
                                            uint64_t* modificationTime, uint64_t* creationTime);
ZEL_EXPORT FamRetCode FamBarWriteObjectTimes(FamContext* ctx, FamBarHandle* handle, uint64_t accessTime,
                                             uint64_t modificationTime, uint64_t creationTime);
ZEL_EXPORT FamRetCode FamSetObjectStatus(FamContext* ctx, FamBarHandle* handle, uint32_t status);
ZEL_EXPORT FamRetCode FamBarReadAlternateStreams(FamContext* ctx, FamBarHandle* handle, uint8_t* buffer,
                                                 uint32_t size, uint32_t* placed);
ZEL_EXPORT FamRetCode FamBarWriteAlternateStreams(FamContext* ctx, FamBarHandle* handle,
                                                  const uint8_t* bytes, uint32_t size,
                                                  uint32_t* consumed);
ZEL_EXPORT FamRetCode FamAllocCompBuffer(FamContext* ctx, FamBarHandle* handle);
ZEL_EXPORT FamRetCode FamReleaseCompBuffer(FamContext* ctx, FamBarHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_BAR_H */
