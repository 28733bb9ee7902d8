/*
 * The alternate-stream buffer: everything of an object besides its standard
 * data (stat record, owner and group, security data, named streams) as one
 * plain sequence of records (36-byte big-endian header, name, data), and its
 * compressed form:
 *
 *   offset  0  u32  version 1          offset 24  u32  name length 12
 *   offset  4  u32  kind 10            offset 28  u64  payload length
 *   offset  8  u32  stream id 10       offset 36  u32  plain length
 *   offset 12  u32  byte-order word 0  offset 40  u32  payload length
 *   offset 16  u32  platform 100       offset 44  u32  compressor type
 *   offset 20  u32  0x7fffffff         offset 48       payload
 *
 * Compressor type 0 stores the plain bytes as they are; 1 and 2 name the
 * entries of the context's compressor table. A buffer is in the compressed
 * form exactly when its kind and stream id are both 10; any other buffer
 * (and any buffer shorter than one header) is a plain one.
 */
#ifndef ZEL_FAM_ALTBUFFER_H
#define ZEL_FAM_ALTBUFFER_H

#include "zel/fam/fam_bar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compressor operations. */
enum { FAM_COMPRESS = 1, FAM_DECOMPRESS = 2 };

/* A compressor: 0 with *outLength set, 16 when outRoom is too small, any
 * other value a failure. */
typedef uint32_t (*FamCompressorCb)(void* userData, uint32_t operation, const void* in,
                                    uint32_t inLength, void* out, uint32_t outRoom,
                                    uint32_t* outLength);

/* One entry of the context's compressor table (two entries). userData is
 * allocated in the context (FamMemAlloc) and freed by
 * FamReleaseCompressorInfo. */
typedef struct FamCompressorInfo {
    uint32_t type; /* 1 or 2 */
    FamCompressorCb callback;
    void* userData;
} FamCompressorInfo;

/* An extended attribute of an object: its named data stream `name`. */
typedef struct FamXattr {
    const char* name; /* UTF-8, not empty */
    void* value;      /* read: grown in the context when null or too small */
    uint32_t size;    /* read: the attribute's length */
    uint32_t flags;   /* set to 1 by the wrappers, not read */
} FamXattr;

/* Extended-attribute operations. */
enum { FAM_XATTR_READ = 1, FAM_XATTR_WRITE = 2, FAM_XATTR_REMOVE = 3 };

/* The attribute that keeps an object's buffer. */
#define FAM_ALTSTREAMS_XATTR "Velnor.ZEL.FAM.AltStreams"

/* Copies both entries of `table` in order; an entry whose type is not 1 or
 * 2 gives 13, the entries before it installed. */
ZEL_EXPORT FamRetCode FamSetCompressorInfo(FamContext* ctx, const FamCompressorInfo* table);
/* Frees the user data of both entries (entries installed by the global-path
 * layer belong to it and are left alone). */
ZEL_EXPORT FamRetCode FamReleaseCompressorInfo(FamContext* ctx);

/* Builds the compressed form of `plain` in the context's compression buffer
 * and lends that buffer to `handle`: *out points into it until the caller
 * gives it back (FamReleaseCompBuffer, or FamBarClose). A compressor that
 * fails costs only the compression: the bytes are stored with type 0. */
ZEL_EXPORT FamRetCode FamCompressAltStreams(FamContext* ctx, FamBarHandle* handle, const void* plain,
                                            uint32_t length, void** out, uint32_t* outLength,
                                            uint32_t type);
/* The plain form of a buffer: a plain buffer itself, the payload of a
 * stored one (both *allocated 0, pointing into `buffer`), or a new block
 * (*allocated 1, freed with FamMemFree). A payload that does not decode to
 * exactly the recorded plain length gives 9. */
ZEL_EXPORT FamRetCode FamDecompressAltStreams(FamContext* ctx, const void* buffer, uint32_t length,
                                              void** plain, uint32_t* plainLength,
                                              uint32_t* allocated);
/* Reads all alternate streams of an object opened for reading and
 * compresses them (the buffer is lent to the handle, as above). */
ZEL_EXPORT FamRetCode FamGetCompressedAlternateStreams(FamContext* ctx, FamBarHandle* handle, void** out,
                                                       uint32_t* outLength, uint32_t type);
/* Writes the streams of a buffer (either form) onto an object opened for
 * writing. A null buffer or a length of 0 does nothing; fewer than 48
 * bytes give 13. */
ZEL_EXPORT FamRetCode FamSetCompressedAlternateStreams(FamContext* ctx, FamBarHandle* handle,
                                                       const void* buffer, uint32_t length);

/* Reads (1), writes (2) or removes (3) an extended attribute of the
 * handle's object. Reading a missing attribute gives 0 with the size 0; a
 * value above 32,768 bytes is refused before anything is written. */
ZEL_EXPORT FamRetCode FamManageXattr(FamContext* ctx, FamBarHandle* handle, uint32_t operation,
                                     FamXattr* xattr);
/* The buffer kept in FAM_ALTSTREAMS_XATTR (null and 0 when there is none),
 * allocated in the context. */
ZEL_EXPORT FamRetCode FamReadAltStreamsFromXattr(FamContext* ctx, FamBarHandle* handle, void** buffer,
                                                 uint32_t* length);
ZEL_EXPORT FamRetCode FamWriteAltStreamsInXattr(FamContext* ctx, FamBarHandle* handle, const void* buffer,
                                                uint32_t length);

/* Fills `st` from the buffer's stat record (stream 100, 200, 300 or 1000);
 * free its strings with FamFreeStatMemory. */
ZEL_EXPORT FamRetCode FamGetStatFromAlternateStreams(FamContext* ctx, uint32_t length, const void* buffer,
                                                     FamStat* st);
/* Owner and group names of stream 106 of a plain buffer (null when
 * absent), allocated in the context; 5 when there is no such stream. */
ZEL_EXPORT FamRetCode FamGetUserInfoFromAlternateStreams(FamContext* ctx, uint32_t length,
                                                         const void* buffer, char** owner,
                                                         char** group);
/* A plain buffer holding `st` as stream 1000 (portable form) and an end
 * record, allocated in the context. */
ZEL_EXPORT FamRetCode FamGetAlternateStreamsFromStat(FamContext* ctx, const FamStat* st, uint32_t* length,
                                                     void** buffer);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_FAM_ALTBUFFER_H */
