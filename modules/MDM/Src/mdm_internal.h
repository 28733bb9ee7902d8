/*
 * The multiplexer's context record and the helpers its files share, each
 * under the file that owns it (README.md maps the files). Not installed:
 * the static copy zelmdm_internal gives the tests these too. The other
 * internal headers: mdm_stream_io.h (reading and writing through the
 * lists), mdm_objinfo.h (the record layout), mdm_fam.h (the file access
 * road), mdm_writer.h and mdm_pax.h (the medium writers), mdm_ltfs.h.
 */
#ifndef ZEL_MDM_INTERNAL_H
#define ZEL_MDM_INTERNAL_H

#include <cstdarg>
#include <cstdint>

#include "zel/mdm.h"

/* One registered data callback. A free entry has tag MDM_TAG_NONE and no
 * callback. */
struct MdmCbEntry {
    uint32_t tag;
    uint32_t direction; /* MDM_DIR_IN or MDM_DIR_OUT */
    MdmTagCb cb;
};

#define MDM_DIR_IN 1u
#define MDM_DIR_OUT 2u
#define MDM_LIST_INITIAL_ENTRIES 16u

struct MdmCbList {
    MdmCbEntry** entries;
    uint32_t count;
};

/* Phases of the stream drivers. While writing: the next step; while
 * reading: the id of the last block read. */
#define MDM_PHASE_NONE 0u

struct MdmContext {
    uint32_t version;
    ZelMallocCb mallocCb;
    ZelReallocCb reallocCb;
    ZelFreeCb freeCb;
    uint32_t ownAllocator; /* the standard allocator stands in for the caller's */
    ZelLogCb logCb;
    void* logUserData;
    MdmNotifyCb notifyCb;
    void* notifyUserData;
    MdmPostProcessingCb postCb;
    void* postUserData;
    MdmObjectTypeCb objectTypeCb;
    void* objectTypeUserData;
    uint32_t callerNotify;
    uint32_t logLevel;
    uint32_t debug;
    MdmCbList in;
    MdmCbList out;
    /* internal buffer */
    uint32_t bufCurrent;
    uint32_t bufAllocated;
    uint32_t bufConfigured;
    uint32_t bufOffset;
    uint8_t* buf;
    uint32_t bufOwned; /* the library allocated the buffer (not a caller's) */
    /* stream state */
    uint32_t noSession;
    uint32_t phase;
    uint32_t curIn;
    uint32_t curOut;
    uint32_t curTag;
    uint32_t endOfInput;
    uint32_t firstData;
    uint32_t objectCount;
    uint32_t tagCount;
    uint64_t tagBytes;
    uint32_t readCount;
    /* the library's own contexts */
    FamContext* fam;
    uint32_t famVersion;
    BmmContext* bmm;
    uint32_t* extraStatus;
    /* writer statuses kept between the calls of one object */
    uint32_t objectStatus;
    uint32_t tagStatus;
    /* A data or end-of-data block read by a Multiplex call that failed
     * writing it (its bytes at the start of the internal buffer) and its
     * length; the bytes of the block being written, header included, taken
     * so far. */
    uint32_t pendingBlock;
    uint32_t pendingLength;
    uint32_t pendingDone;
};

/* Source names in log lines: one per unit of the library, shared by the
 * files of that unit (README.md). */
#define MDM_UNIT_MDM "modules/MDM/Src/mdm"             /* the context and the drivers */
#define MDM_UNIT_PRIVATE "modules/MDM/Src/mdm_private" /* handles, formats, storage, records */
#define MDM_UNIT_MISC "modules/MDM/Src/mdm_misc"       /* buffers as data, envelopes */
#define MDM_UNIT_PAX "modules/MDM/Src/mdm_pax"         /* the PAX writer, the shared writer steps */
#define MDM_UNIT_RAW "modules/MDM/Src/mdm_raw"
#define MDM_UNIT_LTFS "modules/MDM/Src/mdm_ltfs"

/* ---- mdm_log.cpp ---- */

/* Message level of the library's own calls. */
#define MDM_LEVEL 1u

/* Formatting buffer of one log text. */
#define MDM_LOG_BUFFER 2048

/* The default line on standard error; 0, or 0x7fffffff when the write
 * failed. */
MdmRetCode mdm_default_line(const char* file, uint32_t line, ZelLogSeverity severity,
                            const char* format, ...) __attribute__((format(printf, 4, 5)));
MdmRetCode mdm_vlog(MdmContext* ctx, uint32_t level, const char* file, uint32_t line,
                    ZelLogSeverity severity, const char* format, va_list args);

/* "Module not initialized" on the default line; returns `code`. */
MdmRetCode mdm_no_context(const char* file, uint32_t line, MdmRetCode code);

#define MDM_NO_CONTEXT(unit, code) mdm_no_context(unit, __LINE__, code)
#define MDM_LOG(ctx, unit, sev, ...) MdmLogMessage(ctx, MDM_LEVEL, unit, __LINE__, sev, __VA_ARGS__)
#define MDM_LOGL(ctx, level, unit, sev, ...) MdmLogMessage(ctx, level, unit, __LINE__, sev, __VA_ARGS__)

/* ---- mdm_cblist.cpp ---- */

/* A list of MDM_LIST_INITIAL_ENTRIES free entries, and the release of a
 * list with its entries. */
MdmRetCode mdm_list_create(MdmContext* ctx, MdmCbList* list, uint32_t direction);
void mdm_list_free(MdmContext* ctx, MdmCbList* list);

/* Whether the IN list holds exactly the `count` registrations of `want`,
 * given in the list's order (tags ascending): a reset followed by
 * registering them would leave the list as it is. */
bool mdm_in_list_holds(const MdmContext* ctx, const MdmCbEntry* want, uint32_t count);

/* ---- mdm_slots.cpp ---- */

/* The event types that the built-in event check accepts. */
static inline bool mdm_event_known(uint32_t type)
{
    return (type >= 1 && type <= 8) || (type >= 10 && type <= 14);
}

/* Logs the failure `rc` of a notification (kept out of the senders' way). */
void mdm_notify_failed(MdmContext* ctx, MdmRetCode rc);

/* Sends a driver event with the context's version word, made in place
 * (about twenty events an object); a failing notification is logged and
 * otherwise ignored. An event the built-in check (installed while the
 * caller has none) would only accept is not built: every type the library
 * sends but 9. */
static inline void mdm_notify(MdmContext* ctx, uint32_t type, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d, uint64_t e)
{
    if (!ctx->callerNotify && mdm_event_known(type))
        return;
    MdmEvent ev{ctx->version, type, a, b, c, d, e};
    MdmRetCode rc = ctx->notifyCb(ctx->notifyUserData, &ev);
    if (rc != MDM_RC_OK)
        mdm_notify_failed(ctx, rc);
}

/* ---- mdm_buffer.cpp ---- */

/* The internal buffer's allocation (page-aligned under the standard
 * allocator) and growth step. */
void* mdm_buffer_alloc(MdmContext* ctx, uint32_t size);
MdmRetCode mdm_buffer_grow(MdmContext* ctx, uint32_t wanted);

/* ---- mdm_own_contexts.cpp ---- */

/* The block pipeline calls the library makes, routed through a table that
 * the static copy's tests may replace. */
struct MdmBmmCalls {
    int32_t (*initModule)(ZelMallocCb, ZelReallocCb, ZelFreeCb, BmmContext**, uint32_t*,
                          const BmmLogSettings*);
    int32_t (*closeModule)(BmmContext**);
    int32_t (*allocMemoryBuffer)(BmmContext*, int32_t, uint64_t, int32_t, uint64_t, uint32_t);
    int32_t (*resetBuffer)(BmmContext*, uint32_t);
};
extern const MdmBmmCalls* mdm_bmm;
extern const MdmBmmCalls mdm_bmm_default;

/* The caller's pipeline (emptied in strict mode), or the library's own;
 * failures are logged under `unit`. */
MdmRetCode mdm_take_pipeline(MdmContext* ctx, const char* unit, BmmContext* given, bool strict,
                             BmmContext** out);

/* ---- mdm_handles.cpp ---- */

/* Pointers carried in an event: the first over a and b, the second over c
 * and d. */
void mdm_event_set_ptr(MdmEvent* event, int second, const void* ptr);
void* mdm_event_get_ptr(const MdmEvent* event, int second);

/* Refuses a handle of another kind with "Bad type for internal handle
 * (%d <> %d)" and 22. */
MdmRetCode mdm_check_handle(MdmContext* ctx, const void* handle, uint32_t kind);

/* The kind-0 handle of a record ("NULL internal handle", bad kind: 22; no
 * record: 13). */
MdmRetCode mdm_object_handle(MdmCallbackRecord* rec, MdmInternalHandle** out);

/* ---- mdm_formats.cpp ---- */

/* Tag of a data format and format of a data tag (MDM_TAG_NONE when none). */
uint32_t mdm_format_tag(uint32_t format);
uint32_t mdm_tag_format(uint32_t tag);

/* ---- mdm_operators.cpp ---- */

/* The pipeline calls of the operators, through a table that the static
 * copy's tests may replace (a refused commit, a stuck end). */
struct MdmBmmOps {
    int32_t (*callReadCallback)(BmmContext*, uint64_t, int32_t);
    int32_t (*processBuffer)(BmmContext*);
    int32_t (*callWriteCallback)(BmmContext*, uint64_t*);
    int32_t (*getReadBuffer)(BmmContext*, uint64_t, void**, uint64_t*);
    int32_t (*commitData)(BmmContext*, uint64_t);
    int32_t (*commitEOF)(BmmContext*);
    int32_t (*setAction)(BmmContext*, int32_t, int32_t);
    int32_t (*resetBuffer)(BmmContext*, uint32_t);
};
extern const MdmBmmOps* mdm_bmm_ops;
extern const MdmBmmOps mdm_bmm_ops_default;

/* The operator state of a handle of kind 0, 2 or 3; none for another kind. */
MdmOperatorState* mdm_operator_state(MdmInternalHandle* handle);

/* Moves every queued buffer cell of a handle to its spare list. */
void mdm_cells_to_spare(MdmOperatorState* op);

/* ---- mdm_storage_builtin.cpp ---- */

/* Fills a table with the built-in storage's callbacks. */
void mdm_fill_builtin(MdmStorageAccess* t);

/* Whether a table reads through the built-in storage (the file access
 * layer), where a short read of a regular file is its end. */
bool mdm_reads_through_fam(const MdmStorageAccess* table);

/* The path under which the built-in storage's last write open of `asked`
 * opened the object: `asked`, or (type 16) the same name under the parent
 * directory actually used. Valid until the next open. */
const char* mdm_builtin_opened_path(void* storage, const char* asked);

/* ---- mdm_storage_table.cpp ---- */

/* The waits of the storage steps (apr_sleep); tests replace it. */
extern void (*mdm_sleeper)(uint64_t microseconds);

/* The storage code mapping: 0 to 17 and 19 kept, 22 as 26, else
 * 0x7fffffff. */
MdmRetCode mdm_map_storage_code(uint32_t code);

/* Opens the handle's object for reading and waits until it is ready. */
MdmRetCode mdm_open_for_read(MdmContext* ctx, MdmInternalHandle* h, bool logOpenFailure);

/* ---- mdm_objinfo_build.cpp ---- */

/* The object-information buffer of a handle (kind 0), or none. */
MdmInfoBuffer* mdm_info_buffer(MdmInternalHandle* handle);

/* Builds `info` as a record into `buf` (grown to the length plus 1024 when
 * it is too small). */
MdmRetCode mdm_build_info(MdmContext* ctx, MdmObjInfo* info, bool statOptional, bool pathsOptional,
                          MdmInfoBuffer* buf, uint32_t* length);

#endif /* ZEL_MDM_INTERNAL_H */
