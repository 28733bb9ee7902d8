/*
 * The file access road: the callbacks of its archive side
 * (mdm_fam_archive.cpp) and restore side (mdm_fam_restore.cpp), the
 * writer hooks of the list restore (mdm_list_restore.cpp), and what the
 * single-object functions (mdm_fam_object.cpp) and the object lists
 * (mdm_list_archive.cpp, mdm_list_restore.cpp) share (mdm_fam_call.cpp).
 * Internal: the static copy gives them to the tests.
 */
#ifndef ZEL_MDM_FAM_H
#define ZEL_MDM_FAM_H

#include "mdm_internal.h"

/* The source name of every file of the road in log lines. */
#define MDM_UNIT_FAM "modules/MDM/Src/mdm_fam"

/* MdmInternalHandle.altStreamsFetched */
enum {
    MDM_ALT_NOT_FETCHED = 0,
    MDM_ALT_FETCHED = 1,
    MDM_ALT_FETCH_FAILED = 2,
    MDM_ALT_RELEASED = 3
};

/* ---- mdm_fam_archive.cpp ---- */

/* Archive side: IN callbacks of the data tag and of tag 100, the side path,
 * and the pipeline's read callback of the conversion path. */
MdmRetCode mdm_fam_read_standard_data(uint32_t tag, void* record, void** data, uint32_t wanted,
                                      uint32_t* delivered, uint32_t mode);
MdmRetCode mdm_fam_read_alt_streams(uint32_t tag, void* record, void** data, uint32_t wanted,
                                    uint32_t* delivered, uint32_t mode);
MdmRetCode mdm_fam_send_alt_streams(MdmCallbackRecord* rec);
int32_t mdm_fam_bmm_read_data(void* record, void* area, uint64_t wanted, uint64_t* got);
/* Gives the alternate-streams buffer back once (the calls' ends). */
uint32_t mdm_fam_release_alt_streams(MdmInternalHandle* h);

/* ---- mdm_fam_restore.cpp ---- */

/* Restore side: OUT callbacks of the data tags and of tag 100, the side
 * path (drainOnly: read the side callback without applying), and the
 * pipeline's write callback. */
MdmRetCode mdm_fam_write_standard_data(uint32_t tag, void* record, void** data, uint32_t size,
                                       uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_write_alt_streams(uint32_t tag, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_receive_alt_streams(MdmCallbackRecord* rec, uint32_t objectId, bool drainOnly);
int32_t mdm_fam_bmm_write_data(void* record, void* block, uint64_t size, uint64_t* written,
                               uint32_t flushEnd, uint32_t dataEnd, void** freed,
                               uint32_t* freedCount);
/* A storage write (or the caller's writer's), retried on 22 under list
 * flag 0x1000. */
uint32_t mdm_fam_storage_write(MdmInternalHandle* h, const void* data, uint32_t size, uint64_t* offset,
                               uint32_t* written);

/* ---- mdm_list_archive.cpp ---- */

/* Stat flags of the list archive under the extended-stat list flags. */
#define MDM_LIST_STAT_EXTENDED 0xEFFEu

/* ---- mdm_list_restore.cpp ---- */

/* Writers of the list restore: tag 50, the end of each stream object, and
 * the close of its object. */
MdmRetCode mdm_fam_write_object_info(uint32_t tag, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_post_process(void* userData, MdmEvent* event, uint32_t objectStatus);
MdmRetCode mdm_fam_close_object(MdmContext* ctx, MdmInternalHandle* h);

/* Retries of an open or a write answered 22 under list flag 0x1000 (the
 * list restore's opens, the restore side's writes). */
#define MDM_RETRY_WAIT_US 100000ull
#define MDM_RETRY_COUNT 3000u

/* ---- mdm_fam_call.cpp: what the calls of the road share ---- */

/* What a call of the road holds: the storage description (the caller's or
 * its own), the table and its storage, the object's handle with its
 * callback record, and the pipeline. */
struct MdmFamCall {
    MdmStorageInfo ownInfo{};
    MdmStorageInfo* info = nullptr;
    MdmStorageAccess table{};
    bool tableLoaded = false;
    MdmInternalHandle handle{};
    MdmCallbackRecord record{};
    void* storage = nullptr;
    bool storageOpen = false;
    BmmContext* bmm = nullptr;
};

/* Completes or builds the storage description (`flags` are the built-in
 * storage's), loads the table, installs the caller's notification callback
 * and opens the storage; the handle and its record (no user data yet) are
 * made ready. `initMessage` logs a refused storage open. */
MdmRetCode mdm_fam_call_open(MdmContext* ctx, MdmFamCall& c, MdmStorageInfo* given, uint32_t flags,
                             uint32_t nonPlainTarget, MdmNotifyCb notifyCb, void* notifyUserData,
                             const char* initMessage);
/* Releases the handle's buffers, the storage and a loaded plug-in. */
void mdm_fam_call_close(MdmContext* ctx, MdmFamCall& c);

/* Releases what a list call holds (its cells when `freeCells`, then as
 * mdm_fam_call_close), frees both callback lists when `freeLists`, and
 * empties the callback slots whose user data is the call's record. */
void mdm_fam_list_release(MdmContext* ctx, MdmFamCall& c, bool freeLists, bool freeCells, bool cellWarning);

/* Notification events of the lists carry the context's version word. */
inline void mdm_list_event(MdmContext* ctx, uint32_t type, uint32_t a, uint32_t b, uint32_t c)
{
    mdm_notify(ctx, type, a, b, c, 0, 0);
}

/* The types of the built-in storage. */
bool mdm_fam_builtin_type(uint32_t type);

/* The object handle of a callback's record, whose storage must have
 * alternate streams. */
MdmRetCode mdm_fam_alt_handle(MdmCallbackRecord* rec, MdmInternalHandle** h);

/* What a tag callback of the road needs of its object (mdm_fam_on_object). */
enum : uint32_t {
    MDM_FAM_ALT = 1u, /* a storage with alternate streams */
    MDM_FAM_OPEN = 2u /* the object open for reading */
};

/* Runs `body` (context, record, object handle) for a tag callback: the
 * count the callback answers is zeroed first, and the record must hold an
 * object handle with what `needs` asks for. */
template <typename Body>
inline MdmRetCode mdm_fam_on_object(void* record, uint32_t* count, uint32_t needs, Body body)
{
    *count = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = (needs & MDM_FAM_ALT) ? mdm_fam_alt_handle(rec, &h) : mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    if ((needs & MDM_FAM_OPEN) && !h->opened && (rc = mdm_open_for_read(rec->ctx, h, false)) != MDM_RC_OK)
        return rc;
    return body(rec->ctx, rec, h);
}

/* The object handle of a pipeline callback's record (1 without a record),
 * open for reading when `needs` asks. */
MdmRetCode mdm_fam_pipeline_handle(void* record, uint32_t needs, MdmInternalHandle** h);

/* Whether both formats are known (else logged). */
bool mdm_fam_formats_valid(MdmContext* ctx, uint32_t srcFormat, uint32_t dstFormat);

/* Whether the data or the alternate streams are asked for (else logged). */
bool mdm_fam_streams_asked(MdmContext* ctx, uint32_t streams);

/* Registers the restore's consumers: tag 100 when `alt` (refused with 13
 * while a side callback takes the alternate streams), the data tags whose
 * format converts to dstFormat when `data`, the caller's tags, the default
 * consumer (when given) and the stream's producer of tag 0. A failed
 * registration frees the OUT list when `freeOnFailure`. */
MdmRetCode mdm_fam_register_restore(MdmContext* ctx, bool alt, bool data, uint32_t dstFormat,
                                    MdmAltStreamsCb sideCb, uint32_t userCount,
                                    const MdmUserCallback* userCallbacks, MdmTagCb inCb, MdmTagCb outCb,
                                    bool freeOnFailure);

#endif /* ZEL_MDM_FAM_H */
