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
#define MDM_EVENT_OBJECT_FAILED 9u   /* lists: an object not sent or not restored */
#define MDM_EVENT_END_STREAM 10u
#define MDM_EVENT_OBJECT_INFO 11u     /* a record decoded: its two paths */
#define MDM_EVENT_PATH_USED 12u       /* the built-in storage's path opened */
#define MDM_EVENT_OBJECT_TYPE 13u
#define MDM_EVENT_BETWEEN_OBJECTS 14u

/* Event 9 (MDM_EVENT_OBJECT_FAILED): a, why the object was not sent or not
 * restored (below); b, its id; c, its status word; d, for the list
 * restore's own failures (a of 7 to 10), the failure's code. */
#define MDM_OBJECT_FAILED_RECORD 2u      /* its record is a return code, or damaged: nothing made */
#define MDM_OBJECT_FAILED_INFO 3u        /* archive: its record could not be built */
#define MDM_OBJECT_FAILED_STAT 4u        /* it could not be examined */
#define MDM_OBJECT_FAILED_OPEN 7u        /* it could not be opened (restore: or created) */
#define MDM_OBJECT_FAILED_DATA 8u        /* restore: its data could not be written whole */
#define MDM_OBJECT_FAILED_ALT_STREAMS 9u /* restore: its alternate streams could not be written */
#define MDM_OBJECT_FAILED_CLOSE 10u      /* restore: it could not be closed */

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

/* ---- Data formats and tags ----------------------------------------------------- */

#define MDM_DATA_FORMAT_NONE 0u    /* plain */
#define MDM_DATA_FORMAT_MINILZO 1u
#define MDM_DATA_FORMAT_ZLIB 2u
#define MDM_DATA_FORMAT_SIDF 3u    /* decode only */
#define MDM_DATA_FORMAT_QUOR 4u    /* decode only */
#define MDM_DATA_FORMAT_RAW 5u     /* plain raw data */
#define MDM_DATA_FORMAT_COUNT 6u

#define MDM_TAG_DEFAULT_OUT 1u            /* default consumer of a reader */
#define MDM_TAG_STREAM_IN 0u              /* the native stream of a reader */
#define MDM_TAG_OBJECT_INFO 50u
#define MDM_TAG_FAM_ALT_STREAMS 100u
#define MDM_TAG_FAM_STANDARD_DATA 110u    /* format 0 */
#define MDM_TAG_MINILZO_DATA 111u         /* format 1 */
#define MDM_TAG_ZLIB_DATA 112u            /* format 2 */
#define MDM_TAG_SIDF_DATA 113u            /* format 3 */
#define MDM_TAG_RAW_DATA 114u             /* format 5 */
#define MDM_TAG_QUOR_DATA 115u            /* format 4 */

/* A pair of the conversion table: BmmAction and BmmCodec. */
typedef struct MdmFormatPair {
    uint32_t action;
    uint32_t codec;
} MdmFormatPair;

/* ---- Callback record and internal handles ------------------------------------ */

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

/* Receives an object's alternate-streams buffer outside the stream (or, on
 * restore, delivers it); *count receives the bytes it took (or gave). */
typedef MdmRetCode (*MdmAltStreamsCb)(MdmCallbackRecord* record, uint32_t objectId, void* data,
                                      uint32_t size, uint32_t* count);

struct MdmStorageAccess;
struct MdmBufCell;

/* The state the block-pipeline operators keep in every handle kind that
 * they serve (0, 2 and 3). */
typedef struct MdmOperatorState {
    BmmContext* bmm;
    uint32_t writeFailed;   /* data write failed: the rest is dropped */
    uint32_t writeError;    /* the (first) write error */
    uint32_t operatorSet;
    uint32_t operatorTag;
    uint32_t targetFormat;
    int32_t lastRead;       /* the previous answer of the pipeline's read */
    struct MdmBufCell* cellsFirst;
    struct MdmBufCell* cellsLast;
    struct MdmBufCell* cellsSpare;
    uint32_t skipPending;   /* data-zone start */
    uint64_t skipLeft;
    uint32_t limitSet;      /* data-zone length */
    uint64_t limitLeft;
} MdmOperatorState;

/* The object-information record of a handle: built and handed out by the
 * archive side, collected by the restore side. */
typedef struct MdmInfoBuffer {
    uint8_t length[4];       /* the record's length word while it is collected */
    uint32_t position;       /* read offset (archive), bytes collected (restore) */
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t lengthComplete; /* the length word is in */
    uint32_t left;           /* bytes still to hand out, or to collect */
} MdmInfoBuffer;

struct MdmObjInfo;

/* Writers of the list restore for objects whose record names a writer
 * type: filled per object by the caller's getWriterTypeCb. The first five
 * are required. Results follow the file access layer's numbering. */
typedef uint32_t (*MdmOpenWriterCb)(void* writerContext, struct MdmObjInfo* info, uint32_t access,
                                    uint32_t createMask, void** writerHandle,
                                    struct MdmStorageAccess* table, void* storage, uint64_t size);
typedef uint32_t (*MdmCloseWriterCb)(void* writerContext, void* writerHandle);
typedef uint32_t (*MdmWriterDataCb)(void* writerContext, void* writerHandle, const void* data,
                                    uint32_t size, uint64_t* offset, uint32_t* written);
typedef uint32_t (*MdmWriteAltCb)(void* writerContext, void* writerHandle, const void* data,
                                  uint32_t size, uint32_t* written);
typedef uint32_t (*MdmReleaseWriterCb)(void* writerContext);
typedef uint32_t (*MdmNewSegmentCb)(void* writerContext, uint64_t size);

typedef struct MdmWriterCallbacks {
    MdmOpenWriterCb openWriterCb;
    MdmCloseWriterCb closeWriterCb;
    MdmWriterDataCb writerCb;
    MdmWriteAltCb writeAltCb;
    MdmReleaseWriterCb releaseWriterCb;
    MdmNewSegmentCb newSegmentCb; /* optional */
} MdmWriterCallbacks;

/* The state of one object reached through the storage table (kind 0). */
struct MdmInternalHandle {
    uint32_t kind; /* MDM_HANDLE_OBJECT */
    MdmOperatorState op;
    FamContext* fam;
    uint32_t altStreamsFailed;
    MdmInfoBuffer info;
    /* alternate-streams collector (restore) */
    uint8_t* altBuffer;
    uint64_t altCapacity;
    uint64_t altUsed;
    /* alternate-streams reader (archive) */
    const uint8_t* altReadPtr;
    uint32_t altReadLeft;
    uint32_t objectType; /* FamObjType, or MDM_TAG_NONE when not known */
    /* the object */
    void* object;
    uint32_t objectId;
    const char* path;
    uint32_t handleFlags;  /* MDM_HANDLE_FLAG_* */
    uint32_t attrMask;
    uint32_t opened;
    /* write offset (restore) */
    uint32_t writeOffsetPending;
    uint64_t writeOffset;
    /* data zone of the storage */
    uint32_t zonePending;
    uint32_t zoneOffsetValid;
    uint64_t zoneOffset;
    uint32_t zoneLimitValid;
    uint64_t zoneLimitLeft;
    /* writers of the list restore, and the side callback */
    uint32_t writerMode;
    MdmWriterCallbacks writers;
    void* writerHandle;
    void* writerContext;
    uint32_t (*getWriterTypeCb)(void* userData, FamContext* fam, struct MdmObjInfo* info,
                                MdmWriterCallbacks* writers, void** writerContext);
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
    uint32_t altReadError;
    /* list restore: the file ends with this stream object (1) or goes on
     * in the next (0); the caller's extra status word; the name buffer
     * (the object's name, or its new name after a clash) */
    uint32_t endOfFile;
    uint32_t statusWord;
    char* nameBuffer;
    uint32_t nameCapacity;
    /* list restore: its own state (the names it restored as symbolic
     * links, through which no later object may be restored; how the
     * object in hand fares; the file it opened) */
    void* listState;
};

/* Handle flags: bit 2 sends the alternate streams to the side callback. */
#define MDM_HANDLE_FLAG_ALT_TO_SIDE 0x4u
/* List flag: writers retry an open or a write answered 22. */
#define MDM_LIST_FLAG_RETRY_NO_PATH 0x1000u

/* The caller's buffer management: gives a buffer of at least `wanted`
 * bytes (its size in *size). */
typedef MdmRetCode (*NewBufMgtCb)(void* userData, void** buffer, uint32_t* size, uint32_t wanted);

/* A caller's memory buffer (kind 3). */
typedef struct MdmBufferHandle {
    uint32_t kind; /* MDM_HANDLE_BUFFER */
    MdmOperatorState op;
    uint8_t* buffer;     /* handed over to the handle, or none */
    uint32_t count;      /* bytes still to send, or bytes received */
    uint32_t capacity;
    uint32_t offset;     /* fill offset */
    NewBufMgtCb newBufCb;
    void* newBufUserData;
} MdmBufferHandle;

/* Session types of the raw reader. */
#define MDM_GLOBAL_SESSION_TYPE_REGULAR 0u
#define MDM_GLOBAL_SESSION_TYPE_MDS_DUPLICATION 1u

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

/* The raw writer and reader (kind 2). */
typedef struct MdmRawHandle {
    MdmWriterHead head; /* kind MDM_HANDLE_RAW */
    MdmOperatorState op;
    uint32_t sessionType; /* MDM_GLOBAL_SESSION_TYPE_* */
    uint32_t readMode;
    uint64_t outputOffset;
    uint32_t error;
    MdmInfoBuffer info;   /* the reader's built object information */
    uint32_t objectType;  /* the reader's objects: regular files */
} MdmRawHandle;

/* ---- Object information ------------------------------------------------------ */

/* One attribute of an object (field 35 of its record). */
typedef struct MdmObjAttribute {
    const char* name;  /* none: not written */
    const void* value;
    uint32_t valueLength;
    uint32_t flags;
} MdmObjAttribute;

typedef struct MdmObjAttributeList {
    MdmObjAttribute* attributes;
    uint32_t count;
} MdmObjAttributeList;

/* Field groups of an object-information record (MdmObjInfo.mask). */
#define MDM_OI_DUMMY_DATA 0x1ull     /* field 1 */
#define MDM_OI_LAST_RECORD 0x2ull    /* field 2 */
#define MDM_OI_STAT_VALID 0x4ull     /* field 3 */
#define MDM_OI_OBJECT_ID 0x8ull      /* field 28 */
#define MDM_OI_DATA_FORMAT 0x10ull   /* field 4 */
#define MDM_OI_MASKS 0x20ull         /* fields 5, 6 */
#define MDM_OI_OFFSET 0x40ull        /* fields 7, 8 */
#define MDM_OI_PATHS 0x80ull         /* fields 9, 10 */
#define MDM_OI_STAT_TYPE 0x100ull    /* fields 13, 14 */
#define MDM_OI_STAT_TIMES 0x200ull   /* fields 18 to 20 */
#define MDM_OI_STAT_MODE 0x400ull    /* field 17 */
#define MDM_OI_STAT_IDS 0x800ull     /* fields 15, 16 */
#define MDM_OI_STAT_NAMES 0x1000ull  /* fields 21, 22 */
#define MDM_OI_STAT_HSM 0x2000ull    /* field 26 */
#define MDM_OI_STAT_LINK 0x4000ull   /* field 23 */
#define MDM_OI_STAT_DEVICE 0x8000ull /* fields 25, 24 */
#define MDM_OI_STAT_GROUPS 0xFF00ull
#define MDM_OI_STATUS 0x10000ull     /* field 11 */
#define MDM_OI_ZONE 0x20000ull       /* fields 29 to 32 */
#define MDM_OI_WRITER_TYPE 0x40000ull /* field 12 */
#define MDM_OI_POSITION 0x80000ull   /* fields 33, 34 */
#define MDM_OI_ATTRIBUTES 0x100000ull /* field 35 */
#define MDM_OI_RESULT 0x200000ull    /* field 27 */
/* The return-code form: fields 3, 28, 11 and 27. */
#define MDM_OI_RETCODE_FORM 0x21000Cull

/* The record version built; 0 to 5 are read only. */
#define MDM_OBJINFO_VERSION 6u
/* Bounds of a record's total length (version 0 needs 16). */
#define MDM_OBJINFO_MIN_LENGTH 8u
#define MDM_OBJINFO_MAX_LENGTH (16u << 20)

/* Result codes of the return-code form. */
#define MDM_OI_RC_STAT_FAILED 5u
#define MDM_OI_RC_OPEN_FAILED 27u

/* Create-mask bit: fail when the object exists (the list restore renames
 * it instead). */
#define MDM_FILE_FAIL_IF_EXIST 0x40000000u

/* The description of one object in a list (field numbers of the record in
 * comments). Decoded texts, the stat's strings and the attributes point
 * into the record decoded. */
typedef struct MdmObjInfo {
    uint32_t version;
    uint64_t mask;             /* MDM_OI_* */
    uint32_t resultCode;       /* 27 */
    uint8_t dummyData;         /* 1 */
    uint8_t lastRecord;        /* 2: 1 when the object ends with this record */
    uint8_t statValid;         /* 3 */
    uint8_t moveToOffset;      /* 7 */
    uint8_t objectStatus;      /* 11 */
    uint8_t zoneOffsetValid;   /* 29 */
    uint8_t zoneLengthValid;   /* 31 */
    uint32_t dataFormat;       /* 4 */
    uint32_t attributeMask;    /* 5 */
    uint32_t createMask;       /* 6 */
    uint64_t offset;           /* 8 */
    uint32_t writerType;       /* 12 */
    uint32_t objectId;         /* 28 */
    uint64_t zoneOffset;       /* 30 */
    uint64_t zoneLength;       /* 32 */
    uint64_t mediumOffset;     /* 33: within the block of field 34 */
    uint64_t mediumBlock;      /* 34 */
    uint64_t waitWord;         /* memory only: first value of waitObjectReadyCb's word */
    const char* storagePath;   /* 10 */
    const char* archivePath;   /* 9 */
    FamStat* stat;             /* 13 to 26 */
    MdmObjAttributeList attributes; /* 35 */
    /* memory only: the object's codec information for the raw reader,
     * seven words (none: zeros) */
    const uint64_t* codecInfo;
} MdmObjInfo;

/* Fills the record of the next object of a list and answers 0; any other
 * answer ends the list. */
typedef MdmRetCode (*MdmNextObjectCb)(void* userData, MdmObjInfo* info);

/* Fills the writer callbacks (and the writer context) of an object whose
 * record names a writer type. */
typedef uint32_t (*MdmGetWriterTypeCb)(void* userData, FamContext* fam, MdmObjInfo* info,
                                       MdmWriterCallbacks* writers, void** writerContext);

/* ---- Storage access ---------------------------------------------------------- */

/* Storage types. Any other value names a plug-in library. */
#define MDM_STORAGE_TYPE_FAM 1u
#define MDM_STORAGE_TYPE_ODA 15u        /* the caller's own table */
#define MDM_STORAGE_TYPE_FAM_EXIST 16u  /* parents created, clashes renamed */
#define MDM_STORAGE_TYPE_FAM_RECURSIVE 17u /* parents created recursively */

/* Flags of the built-in storage's description. */
#define MDM_STORAGE_FLAG_ALT_COMPRESSED 8u /* alternate streams read and written compressed */
#define MDM_STORAGE_FLAG_ALT_XATTR 16u     /* alternate streams kept in the attribute */

/* Number of callback slots of a table (25 callbacks and one reserved). */
#define MDM_STORAGE_SLOTS 26u
/* Size of the built-in storage's translated-path buffer. */
#define MDM_TRANSLATED_PATH_SIZE 32769u

struct FamDirReportCache;

/* The out-record of the delete slot. */
typedef struct MdmDeleteReport {
    uint32_t count;
    uint64_t bytes;
} MdmDeleteReport;

/* The storage description: filled by the caller, completed by
 * initStorageAccessCb, whose storage handle (for the built-in storage) it
 * is. */
typedef struct MdmStorageInfo {
    uint32_t storageType;
    const char* libraryName;
    void* userWord1; /* never read or written by the multiplexer */
    void* userWord2;
    uint32_t nonPlainTarget;
    MdmContext* ctx;
    union {
        struct {
            uint32_t flags; /* MDM_STORAGE_FLAG_* */
            FamContext* fam;
            struct FamDirReportCache* reportCache;
            char* translatedPath;
            /* the built-in storage's own state: the buffer it handed out */
            void* altBuffer;
            uint32_t altFromXattr;
        } fam;
        void* callbacks[MDM_STORAGE_SLOTS]; /* type 15, in slot order */
    } u;
} MdmStorageInfo;

/* The 25 callbacks. Every one but the first takes the storage handle first
 * and answers a code of the file access layer's numbering. */
typedef uint32_t (*MdmInitStorageAccessCb)(MdmStorageInfo* info, ZelLogCb logCb, void* logUserData,
                                           MdmNotifyCb notifyCb, void* notifyUserData,
                                           uint32_t one, void** storage);
typedef uint32_t (*MdmCloseStorageCb)(void* storage);
typedef uint32_t (*MdmCreateObjectCb)(void* storage, const char* path, FamStat* stat,
                                      uint32_t flags);
typedef uint32_t (*MdmDeleteObjectCb)(void* storage, const char* path, uint32_t recursive,
                                      uint32_t clearReadOnly, MdmDeleteReport* report);
typedef uint32_t (*MdmStatObjectCb)(void* storage, const char* path, uint32_t objectId,
                                    uint32_t flags, FamStat* stat);
typedef uint32_t (*MdmFreeStatCb)(void* storage, FamStat* stat);
typedef uint32_t (*MdmGetHandleCb)(void* storage, const char* path, uint64_t size,
                                   uint32_t objectId, uint32_t access, uint32_t flags,
                                   void** object);
typedef uint32_t (*MdmReadDataCb)(void* storage, void* object, void* buffer, uint32_t size,
                                  uint64_t* offset, uint32_t* read);
typedef uint32_t (*MdmWriteDataCb)(void* storage, void* object, const void* data, uint32_t size,
                                   uint64_t* offset, uint32_t* written);
typedef uint32_t (*MdmReleaseHandleCb)(void* storage, void** object);
typedef uint32_t (*MdmSetObjectMetadataCb)(void* storage, void* object,
                                           struct MdmObjAttributeList* attributes);
typedef uint32_t (*MdmGetAltStreamsCb)(void* storage, void* object, void** buffer,
                                       uint32_t* size);
typedef uint32_t (*MdmSetAltStreamsCb)(void* storage, void* object, const void* buffer,
                                       uint32_t size);
/* Gives back the alternate-streams buffer handed out for the open object. */
typedef uint32_t (*MdmReleaseAltStreamsBufCb)(void* storage, void* object);
typedef uint32_t (*MdmSetDataZoneCb)(void* storage, void* object, uint64_t* offset,
                                     uint64_t* length);
typedef uint32_t (*MdmObjTypeCb)(void* storage, const char* path, uint32_t* type);
typedef uint32_t (*MdmCalcObjIdCb)(void* storage, const char* path, uint64_t* id);
typedef uint32_t (*MdmPrefetchObjectCb)(void* storage, const char* path);
typedef uint32_t (*MdmWaitObjectReadyCb)(void* storage, void* object, const char* path,
                                         uint32_t* state);
typedef uint32_t (*MdmSetObjectStatusCb)(void* storage, void* object, uint32_t status);
typedef uint32_t (*MdmListDirWithStatCb)(void* storage, const char* path, void* userData);
typedef uint32_t (*MdmListObjectInstancesCb)(void* storage, const char* path, void* userData);
typedef uint32_t (*MdmMakeDirectoryCb)(void* storage, const char* path);
typedef uint32_t (*MdmUnlinkDirectoryCb)(void* storage, const char* path);
typedef uint32_t (*MdmGetObjectRetentionCb)(void* storage, const char* path, uint64_t* until);

/* The table. */
typedef struct MdmStorageAccess {
    uint32_t storageType;
    MdmInitStorageAccessCb initStorageAccessCb;
    MdmCloseStorageCb closeStorageCb;
    MdmCreateObjectCb createObjectCb;
    MdmDeleteObjectCb deleteObjectCb;
    MdmStatObjectCb statObjectCb;
    MdmFreeStatCb freeStatCb;
    MdmGetHandleCb getHandleCb;
    MdmReadDataCb readDataCb;
    MdmWriteDataCb writeDataCb;
    MdmReleaseHandleCb releaseHandleCb;
    MdmSetObjectMetadataCb setObjectMetadataCb;
    MdmGetAltStreamsCb getAltStreamsCb;
    MdmSetAltStreamsCb setAltStreamsCb;
    MdmReleaseAltStreamsBufCb releaseAltStreamsBufCb;
    MdmSetDataZoneCb setDataZoneCb;
    MdmObjTypeCb objTypeCb;
    MdmCalcObjIdCb calcObjIdCb;
    void* reserved;
    MdmPrefetchObjectCb prefetchObjectCb;
    MdmWaitObjectReadyCb waitObjectReadyCb;
    MdmSetObjectStatusCb setObjectStatusCb;
    MdmListDirWithStatCb listDirWithStatCb;
    MdmListObjectInstancesCb listObjectInstancesCb;
    MdmMakeDirectoryCb makeDirectoryCb;
    MdmUnlinkDirectoryCb unlinkDirectoryCb;
    MdmGetObjectRetentionCb GetObjectRetentionCb;
    uint32_t manageExist;
    void* library; /* the loaded plug-in, or none */
} MdmStorageAccess;

/* A user callback entry of the single-object functions: registered as an
 * extra IN (archive) or OUT (restore) callback. */
typedef struct MdmUserCallback {
    uint32_t tag;
    MdmTagCb cb;
} MdmUserCallback;

/* Mode word of the single-object functions. */
#define MDM_MODE_ALT_STREAMS 1u
#define MDM_MODE_DATA 2u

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

/* ---- Data formats and operators ---------------------------------------------- */

/* The conversion of src to dst: 10 when the table has none. */
ZEL_EXPORT MdmRetCode MdmFormatOperator(uint32_t src, uint32_t dst, MdmFormatPair* pair);
/* The archive-side operator: an IN tag callback delivering converted data. */
ZEL_EXPORT MdmRetCode MdmOperatorReadData(uint32_t tag, void* record, void** data, uint32_t wanted,
                                          uint32_t* delivered, uint32_t mode);
/* The pipeline write callback of the archive side (user data: the record). */
ZEL_EXPORT int32_t MdmBufCellWriteCb(void* record, void* block, uint64_t size, uint64_t* written,
                                     uint32_t flushEnd, uint32_t dataEnd, void** freed,
                                     uint32_t* freedCount);
/* The restore-side operator: an OUT tag callback pushing data through the
 * pipeline. */
ZEL_EXPORT MdmRetCode MdmOperatorWriteData(uint32_t tag, void* record, void** data, uint32_t size,
                                           uint32_t* taken, uint32_t mode);
/* Frees the cells of a handle (kinds 0, 2 and 3). */
ZEL_EXPORT MdmRetCode MdmFreeBufCells(MdmContext* ctx, MdmInternalHandle* handle,
                                      uint32_t afterFailure);

/* ---- Storage access ---------------------------------------------------------- */

ZEL_EXPORT MdmRetCode MdmLoadStorageAccessLib(MdmContext* ctx, const char* fileName,
                                              uint32_t storageType, MdmStorageAccess* table,
                                              MdmStorageInfo* info);
ZEL_EXPORT MdmRetCode MdmReleaseStorageAccessLib(MdmContext* ctx, MdmStorageAccess* table);
/* Opens the record's object for reading and waits until it is ready. */
ZEL_EXPORT MdmRetCode MdmOpenAndWaitReady(MdmCallbackRecord* record);

/* ---- One object through the file access layer -------------------------------- */

ZEL_EXPORT MdmRetCode MultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId,
                                          uint32_t mode, uint32_t mask, MdmAltStreamsCb sideCb,
                                          void* userData, uint32_t userCount,
                                          const MdmUserCallback* userCallbacks, MdmTagCb outCb);
ZEL_EXPORT MdmRetCode MultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                            uint32_t objectId, uint32_t mode, uint32_t mask,
                                            uint32_t srcFormat, uint32_t dstFormat,
                                            MdmAltStreamsCb sideCb, void* userData,
                                            uint32_t userCount,
                                            const MdmUserCallback* userCallbacks,
                                            MdmTagCb outCb);
ZEL_EXPORT MdmRetCode DemultiplexFAMStreams(MdmContext* ctx, const char* path, uint32_t objectId,
                                            uint32_t create, uint32_t mode,
                                            MdmAltStreamsCb sideCb, void* userData,
                                            uint32_t userCount,
                                            const MdmUserCallback* userCallbacks, MdmTagCb inCb,
                                            MdmTagCb outCb);
ZEL_EXPORT MdmRetCode DemultiplexFAMStreamsOp(MdmContext* ctx, BmmContext* bmm, const char* path,
                                              uint32_t objectId, uint32_t dstFormat,
                                              uint32_t create, uint32_t mode,
                                              MdmAltStreamsCb sideCb, void* userData,
                                              uint32_t userCount,
                                              const MdmUserCallback* userCallbacks,
                                              MdmTagCb inCb, MdmTagCb outCb, uint32_t extraMask);

/* ---- Object-information records ---------------------------------------------- */

/* Builds `info` as a version-6 record into the information buffer of the
 * record's object handle; *length receives its size. */
ZEL_EXPORT MdmRetCode MdmBuildFamObjInfoStream(MdmCallbackRecord* record, FamContext* fam,
                                               MdmObjInfo* info, uint32_t* length,
                                               uint32_t statOptional, uint32_t pathsOptional);
/* Builds the return-code form (result code 5 or 27, the object id and
 * status of `info`). */
ZEL_EXPORT MdmRetCode MdmBuildRetCodeInfoStream(MdmCallbackRecord* record, FamContext* fam,
                                                MdmObjInfo* info, uint32_t* length);
/* Decodes a whole record (any version; its first word is its length) into
 * `info`, whose stat record, when given, is cleared and filled. Answers the
 * record's result code (5 for version 0), or an error. The attribute array
 * comes from MdmMemAlloc: free it with MdmMemFree. */
ZEL_EXPORT MdmRetCode MdmDecodeFamObjInfoStream(MdmContext* ctx, FamContext* fam,
                                                const void* stream, MdmObjInfo* info,
                                                uint32_t* objectStatus);
/* IN callback of tag 50: hands out the built record. */
ZEL_EXPORT MdmRetCode MdmReadInfoBuffer(uint32_t tag, void* record, void** data, uint32_t wanted,
                                        uint32_t* delivered, uint32_t mode);
/* Object-type callback of the lists (user data: the callback record). */
ZEL_EXPORT MdmRetCode MdmHandleObjectTypeCb(void* userData, uint32_t* objectType);

/* ---- Object lists ------------------------------------------------------------ */

/* List flags. */
#define MDM_LIST_ALT_STREAMS 0x1u      /* tag 100 in the stream (restore: applied) */
#define MDM_LIST_DATA 0x2u             /* standard data of regular files */
#define MDM_LIST_ALT_TO_SIDE 0x4u      /* alternate streams to the side callback too */
#define MDM_LIST_EXTENDED_STAT 0x100u
#define MDM_LIST_EXTENDED_STAT_ACL 0x200u /* and the access-control text stream */

ZEL_EXPORT MdmRetCode MultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t listFlags,
                                          uint32_t srcFormat, uint32_t dstFormat,
                                          MdmAltStreamsCb sideCb, void* userData,
                                          uint32_t userCount,
                                          const MdmUserCallback* userCallbacks, MdmTagCb outCb,
                                          MdmNextObjectCb nextCb, MdmNotifyCb notifyCb,
                                          void* notifyUserData, MdmStorageInfo* storage);
/* Restores every object of one stream session. An object that is not
 * restored whole (not opened or created; its data, alternate streams or
 * close failed) gets event 9 with a of 7 to 10 and the list goes on; a
 * regular file that this call created through the built-in storage and
 * whose data failed is removed again. The call then answers the code of
 * its first such object (18 when that object's alternate streams failed). */
ZEL_EXPORT MdmRetCode DemultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t dstFormat,
                                            uint32_t listFlags, MdmAltStreamsCb sideCb,
                                            void* userData, uint32_t userCount,
                                            const MdmUserCallback* userCallbacks, MdmTagCb inCb,
                                            MdmTagCb outCb, MdmNotifyCb notifyCb,
                                            void* notifyUserData,
                                            MdmGetWriterTypeCb getWriterTypeCb,
                                            MdmStorageInfo* storage);

/* ---- Buffers as file data and envelopes -------------------------------------- */

/* An object-list envelope (kind 5): carries nothing. */
typedef struct MdmEnvelopeHandle {
    uint32_t kind; /* MDM_HANDLE_ENVELOPE */
} MdmEnvelopeHandle;

/* Envelope requests. */
#define MDM_ENVELOPE_START 1u
#define MDM_ENVELOPE_END 8u

/* Sends `size` bytes of `buffer` as the standard data of one object. */
ZEL_EXPORT MdmRetCode MultiplexBufferAsFAMData(MdmContext* ctx, BmmContext* bmm, uint32_t objectId,
                                               uint32_t dstFormat, uint32_t size,
                                               const void* buffer, void* userData,
                                               uint32_t userCount,
                                               const MdmUserCallback* userCallbacks,
                                               MdmTagCb outCb);
/* Reads one object's standard data into memory that becomes the caller's
 * (*size: bytes expected on entry, received on return). */
ZEL_EXPORT MdmRetCode DemultiplexFAMDataToBuffer(MdmContext* ctx, BmmContext* bmm, void* unused,
                                                 uint32_t* size, void** buffer,
                                                 uint32_t* bufferSize, void* userData,
                                                 uint32_t userCount,
                                                 const MdmUserCallback* userCallbacks,
                                                 MdmTagCb inCb, MdmTagCb outCb,
                                                 NewBufMgtCb newBufCb, void* newBufUserData);
ZEL_EXPORT MdmRetCode MultiplexObjectListEnvelop(MdmContext* ctx, uint32_t request, MdmTagCb outCb,
                                                 void* userData, MdmNotifyCb notifyCb,
                                                 void* notifyUserData);
ZEL_EXPORT MdmRetCode DemultiplexObjectListEnvelop(MdmContext* ctx, uint32_t request,
                                                   MdmTagCb inCb, void* userData,
                                                   MdmNotifyCb notifyCb, void* notifyUserData);
/* The callbacks of the buffer functions (kind-3 handles). */
ZEL_EXPORT MdmRetCode MdmBufferReadData(uint32_t tag, void* record, void** data, uint32_t wanted,
                                        uint32_t* delivered, uint32_t mode);
ZEL_EXPORT int32_t MdmBufferBmmReadData(void* record, void* area, uint64_t wanted, uint64_t* got);
ZEL_EXPORT MdmRetCode MdmBufferWriteData(uint32_t tag, void* record, void** data, uint32_t size,
                                         uint32_t* taken, uint32_t mode);
ZEL_EXPORT int32_t MdmBufferBmmWriteData(void* record, void* block, uint64_t size,
                                         uint64_t* written, uint32_t flushEnd, uint32_t dataEnd,
                                         void** freed, uint32_t* freedCount);

/* ---- Media writers ------------------------------------------------------------ */

/* The caller's write function of a medium: writes `size` bytes and sets
 * *written. 11 (the medium is full) must come with *written 0. The flag is 1
 * for object data (and the positioning writes of duplication sessions). */
typedef MdmRetCode (*MdmMediaWriteCb)(void* userData, uint32_t objectId, uint64_t offset,
                                      const void* data, uint32_t size, uint32_t* written,
                                      uint32_t flag);
/* The caller's read function of a medium (7: no more data). */
typedef MdmRetCode (*MdmMediaReadCb)(void* userData, uint32_t objectId, uint64_t offset,
                                     void* buffer, uint32_t size, uint32_t* read, uint32_t flag);
/* The caller's memory functions of the global-header decoder. */
typedef void* (*MdmUserAllocCb)(void* userData, uint32_t size);
typedef void* (*MdmUserReallocCb)(void* userData, void* block, uint32_t size);
typedef void (*MdmUserFreeCb)(void* userData, void* block);

/* Writer events of the PAX writer without a name of their own. */
#define MDM_WEVENT_RESTART_OBJECT 14u
#define MDM_WEVENT_BLOCK_PADDING 15u
#define MDM_WEVENT_BARCODE_REQUEST 16u
#define MDM_WEVENT_LTFS_HANDLE 18u
#define MDM_WEVENT_MOVE_TO_OFFSET 19u

/* Writes the objects of a native list stream (IN tag 0) to a medium as a
 * PAX archive (regular sessions) or as raw pieces behind global headers
 * (duplication sessions). A failure that cuts the archive off (the medium
 * refusing a write, an object the writer cannot take) is answered once the
 * stream was read to its end: the medium's code mapped, else 0x7fffffff. */
ZEL_EXPORT MdmRetCode DemultiplexObjectListToPax(
    MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode, MdmAltStreamsCb altCb,
    void* userData, uint32_t userCount, const MdmUserCallback* userCallbacks, MdmTagCb inCb,
    MdmTagCb outCb, MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
    void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData, uint32_t blockSize,
    const MdmObjAttributeList* keywords);
/* Writes the tag-114 data of a duplication stream to a raw medium, each
 * object placed by a positioning write and padded to the block size. A
 * failure that cuts the data off is answered as by the PAX writer. */
ZEL_EXPORT MdmRetCode DemultiplexObjectListToRaw(
    MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t flags, MdmAltStreamsCb altCb,
    void* userData, uint32_t userCount, const MdmUserCallback* userCallbacks, MdmTagCb inCb,
    MdmTagCb outCb, MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
    void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData, uint32_t blockSize);
/* Reads the objects the next-object callback names from a raw medium into
 * one native stream session. */
ZEL_EXPORT MdmRetCode MultiplexObjectListFromRaw(
    MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t srcFormat, uint32_t dstFormat,
    void* userData, uint32_t userCount, const MdmUserCallback* userCallbacks, MdmTagCb outCb,
    MdmNextObjectCb nextCb, MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaReadCb readCb,
    void* readUserData, MdmWriterEventCb eventCb, void* eventUserData);
/* The LTFS index of a volume (the LTFS library's); the writer only passes
 * it on. */
#ifdef __cplusplus
class Ltfs_Index;
#else
typedef struct Ltfs_Index Ltfs_Index;
#endif
/* Where the LTFS writer's bytes land: the caller's answer to the
 * LTFS-handle request (writer event 18, its extra set to this record). */
typedef struct MdmLtfsPosition {
    uint64_t startBlock;  /* block, in the partition below, of the writer's offset at the request */
    uint64_t blockOffset; /* 0 */
    Ltfs_Index* index;
    uint32_t partition;   /* 0: partition a, 1: partition b */
} MdmLtfsPosition;
/* Writes the files of a native list stream to an LTFS volume: alternate
 * streams and data as plain runs, each file entered into the caller's
 * index with their places. `unused` is not read. A failure that cuts the
 * volume's files off (the medium refusing a write, a file the index does
 * not take) is answered as by the PAX writer. */
ZEL_EXPORT MdmRetCode DemultiplexObjectListToLtfs(
    MdmContext* ctx, BmmContext* bmm, uint32_t sessionType, uint32_t mode, MdmAltStreamsCb altCb,
    void* userData, uint32_t userCount, const MdmUserCallback* userCallbacks, MdmTagCb inCb,
    MdmTagCb outCb, MdmNotifyCb notifyCb, void* notifyUserData, MdmMediaWriteCb writeCb,
    void* writeUserData, MdmWriterEventCb eventCb, void* eventUserData, uint32_t blockSize,
    uint32_t* unused);
/* Recognises a global header block (0, or 9) and gives its sequence number. */
ZEL_EXPORT MdmRetCode MdmCheckGlobalHeader(MdmContext* ctx, const void* block, uint32_t* sequence);
/* Reads a global header from a medium and hands its records over as a list
 * allocated with the caller's memory functions. */
ZEL_EXPORT MdmRetCode MdmDecodeGlobalHeader(MdmContext* ctx, MdmMediaReadCb readCb, void* readUserData,
                                            MdmUserReallocCb reallocCb, MdmUserAllocCb allocCb,
                                            MdmUserFreeCb freeCb, void* memUserData,
                                            uint32_t* sequence, MdmObjAttributeList* list);

ZEL_END_C


#endif /* ZEL_MDM_H */
