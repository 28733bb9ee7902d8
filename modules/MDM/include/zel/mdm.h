/*
 * Stream multiplexer (libzelmdm): frames the tagged data of objects into the
 * native block stream and reads such a stream back, through data callbacks
 * registered by tag.
 *
 * Every call takes the context first. A context is used by one caller at a
 * time; the library creates no threads and takes no locks.
 *
 * C and C++.
 */
#ifndef ZEL_MDM_H
#define ZEL_MDM_H

#include <stddef.h>
#include <stdint.h>

#include "zel/zel_common.h"
#include "zel/bmm.h"
#include "zel/fam/fam_types.h"

ZEL_BEGIN_C

/* ---- Result codes ------------------------------------------------------------ */

/* The numbering follows the file access layer's for the codes both use. */
typedef uint32_t MdmRetCode;
#define MDM_RC_OK 0u
#define MDM_RC_ERR_NO_CONTEXT 1u   /* log, slot or memory call on a context of none */
#define MDM_RC_ERR_MEM 2u
#define MDM_RC_DATA_DROPPED 3u     /* Demultiplex dropped data an OUT callback refused */
#define MDM_RC_ERR_NOT_FOUND 5u
#define MDM_RC_OBJECT_READ 7u      /* Demultiplex in a session: one object read */
#define MDM_RC_ERR_FORMAT 9u       /* invalid block identifier */
#define MDM_RC_ERR_NOT_SUPP 10u
#define MDM_RC_ERR_NO_SPACE 11u    /* the medium is full */
#define MDM_RC_ERR_PARAM 13u
#define MDM_RC_ERR_NO_BUF 16u      /* a buffer shorter than one block header */
#define MDM_RC_ERR_NOT_READY 18u   /* written, but one of its tags failed */
#define MDM_RC_END_OF_STREAM 20u   /* Demultiplex in a session: end block read */
#define MDM_RC_ERR_WRITE 21u       /* an OUT callback failed */
#define MDM_RC_ERR_HANDLE 22u      /* a handle of none or of the wrong kind */
#define MDM_RC_ERR_NO_PATH 26u
#define MDM_RC_UNDEFINED_ERR 0x7fffffffu

/* The version word of a context, of the native stream and of the
 * multiplexer's own notifications. */
#define MDM_VERSION 1000u

/* A tag value that names no tag; also the tag of a free list entry. */
#define MDM_TAG_NONE 0x7fffffffu

/* Sizes of the internal buffer at start (bytes). */
#define MDM_DEFAULT_BUFFER_SIZE 0x20000u

/* ---- Context and callbacks --------------------------------------------------- */

typedef struct MdmContext MdmContext;

/* Data callback of both lists.
 * IN (producer): copies up to `count` bytes to *data, or stores the address
 * of its own bytes in *data; *done receives the bytes delivered; 0 bytes with
 * result 0 ends the data. mode 1: a short delivery is accepted and the rest
 * is not asked for; mode 0: the caller asks again until the count is met.
 * OUT (consumer): takes up to `count` bytes at *data and reports them in
 * *done; it is called again with the rest. 0 bytes and a *data of none end
 * one tag's data. OUT callbacks are called with mode 0.
 * `record` is what the caller handed to Multiplex or Demultiplex. */
typedef MdmRetCode (*MdmTagCb)(uint32_t tag, void* record, void** data, uint32_t count,
                               uint32_t* done, uint32_t mode);

/* Notification record. A pointer carried by an event is copied over a and b
 * (the first) or over c and d (the second). */
typedef struct MdmEvent {
    uint32_t version;
    uint32_t type;
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t d;
    uint64_t e;
} MdmEvent;

typedef MdmRetCode (*MdmNotifyCb)(void* userData, MdmEvent* event);
typedef MdmRetCode (*MdmObjectTypeCb)(void* userData, uint32_t* objectType);
typedef MdmRetCode (*MdmPostProcessingCb)(void* userData, MdmEvent* event, uint32_t objectStatus);

/* Events of the stream drivers (MdmEvent.type). */
#define MDM_EVENT_START_STREAM 1u
#define MDM_EVENT_START_OBJECT 2u
#define MDM_EVENT_START_TAG 3u
#define MDM_EVENT_FIRST_DATA 4u
#define MDM_EVENT_DATA_BLOCK 5u
#define MDM_EVENT_END_DATA 6u
#define MDM_EVENT_END_TAG 7u
#define MDM_EVENT_END_OBJECT 8u
#define MDM_EVENT_END_STREAM 10u
#define MDM_EVENT_OBJECT_TYPE 13u
#define MDM_EVENT_BETWEEN_OBJECTS 14u

/* ---- Native stream blocks ---------------------------------------------------- */

/* Block identifiers of the 8-byte block header (two big-endian u32: id,
 * value). Only MDM_BLOCK_DATA carries a payload (value = its length). */
typedef uint32_t MdmBlockId;
#define MDM_BLOCK_START_STREAM 1u
#define MDM_BLOCK_START_OBJECT 2u
#define MDM_BLOCK_START_DATA 3u
#define MDM_BLOCK_DATA 4u
#define MDM_BLOCK_END_DATA 5u
#define MDM_BLOCK_END_TAG 6u
#define MDM_BLOCK_END_OBJECT 7u
#define MDM_BLOCK_END_STREAM 8u
#define MDM_BLOCK_HEADER_SIZE 8u

/* A block header as MdmDecodeMdmHeader reads it. */
typedef struct MdmDecodedBlock {
    uint32_t rawId;   /* the identifier as read */
    MdmBlockId id;    /* set only when valid, else 0 */
    uint32_t value;
} MdmDecodedBlock;

/* ---- Callback record and internal handles ------------------------------------ */

/* Kinds of internal handle (the first u32 of every handle). */
#define MDM_HANDLE_OBJECT 0u   /* an object reached through the storage table */
#define MDM_HANDLE_PAX 1u      /* the PAX writer */
#define MDM_HANDLE_RAW 2u      /* the raw writer and reader */
#define MDM_HANDLE_BUFFER 3u   /* a caller's memory buffer */
#define MDM_HANDLE_LTFS 4u     /* the LTFS writer */
#define MDM_HANDLE_ENVELOPE 5u /* an object-list envelope */

typedef struct MdmInternalHandle MdmInternalHandle;

/* What Multiplex and Demultiplex hand to every tag callback of an object,
 * the user data of the block pipeline's callbacks and the first argument of
 * the alternate-streams side callback. A caller's own tag callback finds its
 * user data in the third member. */
typedef struct MdmCallbackRecord {
    MdmContext* ctx;
    MdmInternalHandle* handle;
    void* userData;
} MdmCallbackRecord;

/* Receives an object's alternate-streams buffer outside the stream; *taken
 * receives the bytes it took. */
typedef MdmRetCode (*MdmAltStreamsCb)(MdmCallbackRecord* record, uint32_t objectId, void* data,
                                      uint32_t size, uint32_t* taken);

struct MdmStorageAccess;

/* The state of one object reached through the storage table (kind 0). */
struct MdmInternalHandle {
    uint32_t kind; /* MDM_HANDLE_OBJECT */
    BmmContext* bmm;
    FamContext* fam;
    /* restore */
    uint32_t altStreamsFailed;
    uint32_t dataWriteFailed;
    uint32_t lastWriteError;
    uint32_t targetFormat;
    /* object-information buffer */
    uint8_t infoLength[4];
    uint32_t infoPosition;
    uint8_t* infoBuffer;
    uint32_t infoCapacity;
    uint32_t infoLengthComplete;
    uint32_t infoLeft;
    /* alternate-streams collector (restore) */
    uint8_t* altBuffer;
    uint64_t altCapacity;
    uint64_t altUsed;
    /* alternate-streams reader (archive) */
    const uint8_t* altReadPtr;
    uint32_t altReadLeft;
    uint32_t objectType; /* FamObjType, or MDM_TAG_NONE when not known */
    /* buffer cells of the block pipeline */
    void* cellsFirst;
    void* cellsLast;
    void* cellsFree;
    /* the object */
    void* object;
    uint32_t objectId;
    const char* path;
    uint32_t handleFlags;
    uint32_t attrMask;
    uint32_t opened;
    /* write offset (restore) */
    uint32_t writeOffsetPending;
    uint64_t writeOffset;
    /* data zone */
    uint32_t zonePending;
    uint32_t zoneOffsetValid;
    uint64_t zoneOffset;
    uint32_t zoneLimitValid;
    uint64_t zoneLimitLeft;
    /* writers of the list restore and the side callback */
    uint32_t writerMode;
    void* writer;
    MdmAltStreamsCb altStreamsCb;
    uint32_t altStreamsFetched;
    uint32_t altStreamsSent;
    /* storage access */
    struct MdmStorageAccess* storage;
    void* storageHandle;
    uint32_t readyWord;
    uint32_t listFlags;
    /* size checks of the archive side */
    uint64_t expectedSize;
    uint64_t bytesRead;
    uint32_t truncated;
    uint32_t padded;
};

/* ---- Writer progress events -------------------------------------------------- */

typedef struct MdmWriterEvent {
    uint16_t type;
    uint64_t value;
    uint64_t offset;
    uint32_t objectId; /* 0xffffffff when the event concerns no object */
    uint64_t extra;    /* in and out: some requests read an answer back here */
} MdmWriterEvent;

#define MDM_WEVENT_START_STREAM 1u
#define MDM_WEVENT_START_OBJECT 2u
#define MDM_WEVENT_START_DATA 3u
#define MDM_WEVENT_RESTART_STREAM 4u
#define MDM_WEVENT_RESTART_DATA 5u
#define MDM_WEVENT_END_DATA 6u
#define MDM_WEVENT_END_OBJECT 7u
#define MDM_WEVENT_END_STREAM 8u
#define MDM_WEVENT_CANCEL_STREAM 9u
#define MDM_WEVENT_INTERMEDIATE_COMMIT 10u
#define MDM_WEVENT_WRITE_HEADER 11u
#define MDM_WEVENT_WRITE_ALT_STREAMS 12u
#define MDM_WEVENT_COMMIT_OFFSET 13u
#define MDM_WEVENT_RESTART_OBJECT 14u
#define MDM_WEVENT_PADDING 15u
#define MDM_WEVENT_GET_BARCODE 16u
#define MDM_WEVENT_GET_LTFS_INDEX 18u
#define MDM_WEVENT_MOVE_TO_OFFSET 19u

/* The caller's event function: (user data, event, the same event, writer
 * handle). */
typedef MdmRetCode (*MdmWriterEventCb)(void* userData, MdmWriterEvent* event,
                                       MdmWriterEvent* sameEvent, MdmInternalHandle* handle);

/* The head every writer handle (kinds 1, 2 and 4) starts with. */
typedef struct MdmWriterHead {
    uint32_t kind;
    MdmWriterEventCb eventCb;
    void* eventUserData;
} MdmWriterHead;

/* ---- Module life cycle ------------------------------------------------------- */

/* Memory callbacks all three or none. *version receives 1000. */
ZEL_EXPORT MdmRetCode MdmInitModule(ZelMallocCb mallocCb, ZelReallocCb reallocCb, ZelFreeCb freeCb,
                                    MdmContext** ctx, uint32_t* version);
/* Closes the library's own contexts, frees everything and clears *ctx. */
ZEL_EXPORT MdmRetCode MdmCloseModule(MdmContext** ctx);

/* ---- Memory ------------------------------------------------------------------ */

ZEL_EXPORT void* MdmMemAlloc(MdmContext* ctx, uint64_t size);
ZEL_EXPORT void* MdmMemRealloc(MdmContext* ctx, void* ptr, uint64_t size);
ZEL_EXPORT void MdmMemFree(MdmContext* ctx, void* ptr);
ZEL_EXPORT MdmRetCode MdmMemManage(MdmContext* ctx, void* ptr);
ZEL_EXPORT MdmRetCode MdmMemUnmanage(MdmContext* ctx, void* ptr);

/* ---- Logging ----------------------------------------------------------------- */

ZEL_EXPORT MdmRetCode MdmSetLogCb(MdmContext* ctx, ZelLogCb cb, void* userData);
ZEL_EXPORT MdmRetCode MdmGetLogCb(MdmContext* ctx, ZelLogCb* cb, void** userData);
ZEL_EXPORT MdmRetCode MdmSetLogLevel(MdmContext* ctx, uint32_t level);
/* Produced when (debug flag set or severity not debug) and level is below
 * the threshold; returns the log callback's result, or the default line's. */
ZEL_EXPORT MdmRetCode MdmLogMessage(MdmContext* ctx, uint32_t level, const char* file,
                                    uint32_t line, ZelLogSeverity severity, const char* format,
                                    ...) __attribute__((format(printf, 6, 7)));
ZEL_EXPORT MdmRetCode MdmFamSetLogCb(MdmContext* ctx, FamContext* fam);

/* ---- Internal buffer --------------------------------------------------------- */

ZEL_EXPORT MdmRetCode MdmSetBufferSize(MdmContext* ctx, uint32_t size);
ZEL_EXPORT MdmRetCode MdmGetBufferSize(MdmContext* ctx, uint32_t* size);
ZEL_EXPORT MdmRetCode MdmResetBuffer(MdmContext* ctx);
ZEL_EXPORT MdmRetCode MdmSetCurrentBuffer(MdmContext* ctx, void* buffer, uint32_t size);
ZEL_EXPORT MdmRetCode MdmGetCurrentBuffer(MdmContext* ctx, void** buffer, uint32_t* size);
ZEL_EXPORT MdmRetCode MdmMoveBufferPtr(MdmContext* ctx, void** buffer, uint32_t n, uint32_t* size);

/* ---- Callback lists ---------------------------------------------------------- */

ZEL_EXPORT MdmRetCode RegisterInCallback(MdmContext* ctx, uint32_t tag, MdmTagCb cb);
ZEL_EXPORT MdmRetCode RegisterOutCallback(MdmContext* ctx, uint32_t tag, MdmTagCb cb);
ZEL_EXPORT MdmRetCode GetRegistedInCallback(MdmContext* ctx, uint32_t tag, MdmTagCb* cb);
ZEL_EXPORT MdmRetCode GetRegistedOutCallback(MdmContext* ctx, uint32_t tag, MdmTagCb* cb);
ZEL_EXPORT MdmRetCode MdmResetInCbList(MdmContext* ctx);
ZEL_EXPORT MdmRetCode MdmResetOutCbList(MdmContext* ctx);
ZEL_EXPORT MdmRetCode MdmFreeInCbList(MdmContext* ctx);
ZEL_EXPORT MdmRetCode MdmFreeOutCbList(MdmContext* ctx);

/* ---- Notification and callback slots ----------------------------------------- */

ZEL_EXPORT MdmRetCode MdmSetNotifyCb(MdmContext* ctx, MdmNotifyCb cb, void* userData);
ZEL_EXPORT MdmRetCode MdmGetNotifyCb(MdmContext* ctx, MdmNotifyCb* cb, void** userData);
ZEL_EXPORT MdmRetCode MdmNotifyEvent(MdmContext* ctx, MdmEvent* event);
ZEL_EXPORT MdmRetCode MdmSetObjectTypeCb(MdmContext* ctx, MdmObjectTypeCb cb, void* userData);
ZEL_EXPORT MdmRetCode MdmSetPostProcessingCb(MdmContext* ctx, MdmPostProcessingCb cb,
                                             void* userData);
/* Not supported: answers 10. */
ZEL_EXPORT MdmRetCode MdmSetMutexCallback(MdmContext* ctx, void* cb, void* userData);

/* ---- The library's own contexts ---------------------------------------------- */

ZEL_EXPORT MdmRetCode MdmGetInternalFamCtx(MdmContext* ctx, FamContext** fam);
ZEL_EXPORT MdmRetCode MdmGetInternalBmmCtx(MdmContext* ctx, BmmContext** bmm);
ZEL_EXPORT MdmRetCode MdmGetCurrentPhase(MdmContext* ctx, uint32_t* phase);

/* ---- Stream drivers and sessions --------------------------------------------- */

ZEL_EXPORT MdmRetCode Multiplex(MdmContext* ctx, uint32_t objectId, void* record,
                                uint32_t* extraStatus);
ZEL_EXPORT MdmRetCode Demultiplex(MdmContext* ctx, void* record, uint32_t* objectId,
                                  uint32_t* objectStatus, uint32_t* extraStatus);
ZEL_EXPORT MdmRetCode MdmStartMultiplexSession(MdmContext* ctx, void* record);
ZEL_EXPORT MdmRetCode MdmEndMultiplexSession(MdmContext* ctx, void* record);
ZEL_EXPORT MdmRetCode MdmStartDemultiplexSession(MdmContext* ctx, void* record);
ZEL_EXPORT MdmRetCode MdmEndDemultiplexSession(MdmContext* ctx, void* record);
ZEL_EXPORT MdmRetCode MdmDecodeMdmHeader(MdmContext* ctx, const void* buffer, uint32_t size,
                                         MdmDecodedBlock* out);

/* ---- Writer events ----------------------------------------------------------- */

ZEL_EXPORT MdmRetCode MdmSendWriterEvent(MdmContext* ctx, MdmInternalHandle* handle,
                                         MdmWriterEvent* event);
ZEL_EXPORT MdmRetCode MdmLogWriterEvent(MdmContext* ctx, MdmWriterEvent* event);

ZEL_END_C

#endif /* ZEL_MDM_H */
