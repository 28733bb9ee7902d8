/*
 * Alternate-stream builder and walker: a caller that produces or consumes
 * the streams of an object itself builds an alternate-stream buffer record
 * by record, or walks one record by record, through the context.
 *
 * Structured streams (no name; 16-bit numbers big-endian, texts without
 * terminator):
 *   500 FamMetaDataList     u16 count; per entry u16 type, u16 name length,
 *                           name, u16 value length, value
 *   501 FamHttpHeadersList  u16 count; per entry u16 tag, u16 name length,
 *                           name, u16 value length, value
 *   502 FamOnlineStorageACL u16 length, text
 *   503 FamObjectLockData   u16 first, u16 second, u16 length (0: no text),
 *                           text
 * Counts, lengths and values must fit in 16 bits.
 */
#ifndef ZEL_FAM_ALTSTREAMS_H
#define ZEL_FAM_ALTSTREAMS_H

#include "zel/fam/fam_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FamMetaData {
    char* name;           /* terminated */
    uint8_t* value;       /* terminated when decoded */
    uint32_t valueLength;
    uint32_t valueType;
} FamMetaData;

typedef struct FamMetaDataList {
    FamMetaData* entries;
    uint32_t count;
} FamMetaDataList;

typedef struct FamHttpHeader {
    uint32_t tag;
    char* name;  /* terminated */
    char* value; /* terminated */
} FamHttpHeader;

typedef struct FamHttpHeadersList {
    FamHttpHeader* entries;
    uint32_t count;
} FamHttpHeadersList;

typedef struct FamOnlineStorageACL {
    char* text;
} FamOnlineStorageACL;

typedef struct FamObjectLockData {
    uint32_t first;
    uint32_t second;
    char* text; /* null when absent */
} FamObjectLockData;

/* Mode 1 starts building (buffer and length unused); mode 2 walks the given
 * buffer (plain or compressed form), which is copied. Other modes: 13. */
ZEL_EXPORT FamRetCode FamStartAlternateStreams(FamContext* ctx, uint32_t mode, const void* buffer,
                                               uint32_t length);
/* Appends one record while building. `header` is in host order. For 500 to
 * 503 and 1 the lengths are set by the call; for other ids the caller's
 * name and data lengths are copied from `name` and `data`. A refusal (13)
 * or a memory failure (2) leaves the buffer as it was. */
ZEL_EXPORT FamRetCode FamAddStream(FamContext* ctx, const FamStreamHeader* header, const void* name,
                                   const void* data);
/* Ends building: *out points to the ended form, owned by the context and
 * valid until the next end on the context. Ends walking: 0. */
ZEL_EXPORT FamRetCode FamEndAternateStreams(FamContext* ctx, void** out, uint32_t* length);
/* The next record while walking (header in host order); 6 at the end,
 * 0x7fffffff for a truncated or inconsistent record. */
ZEL_EXPORT FamRetCode FamGetNextStream(FamContext* ctx, FamStreamHeader* header, void** name,
                                       void** data);

/* Free a decoded structure with what it owns and clear the pointer; a null
 * pointer-to-pointer gives 13. */
ZEL_EXPORT FamRetCode FamFreeMetaDataList(FamContext* ctx, FamMetaDataList** list);
ZEL_EXPORT FamRetCode FamFreeHttpHeadearsList(FamContext* ctx, FamHttpHeadersList** list);
ZEL_EXPORT FamRetCode FamFreeOnlineStorageACL(FamContext* ctx, FamOnlineStorageACL** acl);
ZEL_EXPORT FamRetCode FamFreeObjectLockData(FamContext* ctx, FamObjectLockData** lock);

#ifdef __cplusplus
}
#endif

#endif
