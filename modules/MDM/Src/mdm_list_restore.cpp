/*
 * Restoring object lists: a demultiplex session whose objects are opened
 * by their object-information records (through the storage table or the
 * caller's writers), renamed on a clash, continued across stream objects,
 * and closed at their end.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mdm_fam.h"
#include "zel/fam/fam_bar.h"
#include "zel/fam/fam_obj.h"
#include "zel/fam/zelfam.h"
#include "zel/zel_byteorder.h"

#define UNIT MDM_UNIT_FAM

namespace {

/* A name cut into its components at either separator, without empty and
 * "." components: "C:\\a//b/./c" and "C:/a/b/c" are the same name. */
std::vector<std::string> name_components(const char* name)
{
    std::vector<std::string> parts;
    const char* p = name;
    for (;;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end > p && !(end - p == 1 && p[0] == '.'))
            parts.emplace_back(p, (size_t)(end - p));
        if (!*end)
            return parts;
        p = end + 1;
    }
}

/* The objects a list restore created as symbolic links. A later object of
 * the same stream whose name passes through one of them (a link to /etc,
 * then "link/passwd") would be written wherever the link leads: the file
 * access layer sees one path at a time and cannot tell. */
struct RestoredLinks {
    std::vector<std::vector<std::string>> names;

    void add(const char* name) { names.push_back(name_components(name)); }

    /* The name lies below a link restored earlier. */
    bool below_link(const char* name) const
    {
        if (names.empty())
            return false;
        const std::vector<std::string> parts = name_components(name);
        for (const auto& link : names) {
            if (link.empty() || link.size() >= parts.size())
                continue;
            bool prefix = true;
            for (size_t i = 0; i < link.size() && prefix; i++)
                prefix = link[i] == parts[i];
            if (prefix)
                return true;
        }
        return false;
    }
};

/* What the list restore keeps beside the handle (h->listState): the links
 * it restored, how the stream object in hand fares, the file it has open
 * through the storage, and the call's failures. */
struct ListState {
    RestoredLinks links;
    /* the stream object in hand */
    uint32_t failedAs = 0;     /* MDM_OBJECT_FAILED_*, 0 while it goes well */
    MdmRetCode failedCode = MDM_RC_OK;
    bool reported = false;     /* event 9 sent already: a record that makes nothing */
    bool recordApplied = false;
    /* the file open through the storage */
    bool fileOpen = false;
    bool fileCreated = false;  /* by this call, through the built-in storage */
    bool fileFailed = false;   /* one of its stream objects did not write it whole */
    std::string filePath;      /* where it was opened */
    /* the call */
    uint32_t failedObjects = 0;
    MdmRetCode firstFailure = MDM_RC_OK;
};

ListState* state_of(const MdmInternalHandle* h)
{
    return (ListState*)h->listState;
}

/* Which failure of an object is told when it has several: not opened
 * before its data, its data before its alternate streams, those before
 * its close. */
int failure_rank(uint32_t failedAs)
{
    switch (failedAs) {
    case MDM_OBJECT_FAILED_RECORD:
    case MDM_OBJECT_FAILED_OPEN: return 4;
    case MDM_OBJECT_FAILED_DATA: return 3;
    case MDM_OBJECT_FAILED_ALT_STREAMS: return 2;
    case MDM_OBJECT_FAILED_CLOSE: return 1;
    default: return 0;
    }
}

/* Notes that the stream object in hand is not restored whole. */
void note_failure(MdmInternalHandle* h, uint32_t failedAs, MdmRetCode code)
{
    ListState* s = state_of(h);
    if (!s || failure_rank(failedAs) <= failure_rank(s->failedAs))
        return;
    s->failedAs = failedAs;
    s->failedCode = code != MDM_RC_OK ? code : MDM_RC_UNDEFINED_ERR;
}

/* Both failure flags: the rest of the object's data and alternate streams
 * are consumed and dropped. */
void fail_object(MdmInternalHandle* h, bool keepError)
{
    h->op.writeFailed = 1;
    h->altStreamsFailed = 1;
    if (keepError || h->op.writeError == 0)
        h->op.writeError = MDM_RC_UNDEFINED_ERR;
}

/* An object that could not be opened (or its writer, or its record
 * collected): nothing of it is written. */
void fail_open(MdmInternalHandle* h, bool keepError, MdmRetCode code,
               uint32_t failedAs = MDM_OBJECT_FAILED_OPEN)
{
    fail_object(h, keepError);
    note_failure(h, failedAs, code);
}

/* The handle's name buffer holding at least `size` bytes. */
bool name_room(MdmContext* ctx, MdmInternalHandle* h, uint64_t size, uint64_t grow)
{
    if (size <= h->nameCapacity)
        return true;
    if (grow > 0xffffffffull)
        return false;
    void* p = MdmMemRealloc(ctx, h->nameBuffer, grow);
    if (!p) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to alloc %d", (int)grow);
        return false;
    }
    h->nameBuffer = (char*)p;
    h->nameCapacity = (uint32_t)grow;
    return true;
}

/* A name with a ".." component (after either separator) could climb out of
 * the place meant: only a damaged or hostile stream holds one. */
bool climbs(const char* name)
{
    const char* p = name;
    for (;;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return true;
        if (!*end)
            return false;
        p = end + 1;
    }
}

/* The next name of a clashing object, built from the original name into
 * the name buffer: "base (n).ext", "base (n)" + marker, or "base (n)". */
MdmRetCode rename_object(MdmContext* ctx, MdmInternalHandle* h, const char* name, uint32_t attempt)
{
    const size_t length = strlen(name);
    if (length == 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to open the file \"%s\" because file name size is 0 lenght", name);
        return MDM_RC_ERR_NOT_SUPP;
    }
    if (!name_room(ctx, h, length + 10, length + 1024))
        return MDM_RC_ERR_MEM;
    if (attempt > 999999u) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Rename more than %d times the file %s, abort openning",
                (int)attempt - 1, name);
        return 3;
    }
    const char* slash = strrchr(name, '/');
    const char* back = strrchr(name, '\\');
    const char* file = slash ? slash + 1 : back ? back + 1 : name;
    const char* dot = strrchr(file, '.');
    const char last = name[length - 1];
    int n;
    if (dot) {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%.*s (%u).%s", (int)(dot - name), name,
                     (unsigned)attempt, dot + 1);
    } else if (last == 1 || last == 2) {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%.*s (%u)%c", (int)(length - 1), name,
                     (unsigned)attempt, last);
    } else {
        n = snprintf(h->nameBuffer, h->nameCapacity, "%s (%u)", name, (unsigned)attempt);
    }
    (void)n; /* the buffer holds the name plus ten bytes: always enough */
    h->path = h->nameBuffer;
    return MDM_RC_OK;
}

/* Whether the built-in storage finds nothing at `path` now: the object
 * that a write open of it makes is then this call's. */
bool nothing_at(MdmInternalHandle* h, const char* path, uint32_t objectId)
{
    FamStat st{};
    const uint32_t r = h->storage->statObjectCb(h->storageHandle, path, objectId,
                                                FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
    if (r == 0)
        h->storage->freeStatCb(h->storageHandle, &st);
    return r == ZEL_FAM_RC_ERR_NOT_FOUND || r == ZEL_FAM_RC_ERR_NO_PATH;
}

/* Opens the object of a record through the storage for writing (step 8 of
 * the object-information writer). */
MdmRetCode open_storage_object(MdmContext* ctx, MdmInternalHandle* h, MdmObjInfo* info)
{
    const char* name = info->archivePath ? info->archivePath : "";
    uint32_t mask = info->createMask;
    if (!(h->listFlags & MDM_LIST_DATA))
        mask |= FAM_BAR_KEEP_EXISTING;
    if ((mask & MDM_FILE_FAIL_IF_EXIST) && !h->storage->manageExist) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                "Unable to open the file \"%s\" because request FILE_FAIL_IF_EXIST but Handle does not support it",
                name);
        fail_open(h, false, MDM_RC_ERR_NOT_SUPP);
        return MDM_RC_ERR_NOT_SUPP;
    }
    const size_t length = strlen(name);
    if (!name_room(ctx, h, length + 1, length + 1024)) {
        fail_open(h, true, MDM_RC_ERR_MEM);
        return MDM_RC_ERR_MEM;
    }
    memcpy(h->nameBuffer, name, length + 1);
    h->path = h->nameBuffer;
    /* Whether the object this open gives is made by it: the built-in
     * storage makes it at the open when it must not exist (type 16
     * always), else at the first write when nothing is there now. */
    const uint32_t type = h->storage->storageType;
    const bool builtin = mdm_fam_builtin_type(type);
    const bool madeAtOpen = (mask & MDM_FILE_FAIL_IF_EXIST) || type == MDM_STORAGE_TYPE_FAM_EXIST;
    const bool made = builtin && (madeAtOpen || nothing_at(h, h->path, info->objectId));
    const uint64_t size = info->stat && info->statValid ? info->stat->size : 0;
    uint32_t attempt = 0, retries = 0;
    for (;;) {
        uint32_t r = h->storage->getHandleCb(h->storageHandle, h->path, size, info->objectId, 2,
                                             mask, &h->object);
        if (r == 0)
            break;
        h->object = nullptr;
        if (r == ZEL_FAM_RC_ERR_EXIST && (mask & MDM_FILE_FAIL_IF_EXIST)) {
            MdmRetCode rc = rename_object(ctx, h, name, ++attempt);
            if (rc != MDM_RC_OK) {
                fail_open(h, true, rc);
                return rc;
            }
            continue;
        }
        if (r == ZEL_FAM_RC_ERR_NO_PATH && (h->listFlags & MDM_LIST_FLAG_RETRY_NO_PATH)) {
            if (retries < MDM_RETRY_COUNT) {
                retries++;
                mdm_sleeper(MDM_RETRY_WAIT_US);
                continue;
            }
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\" (after %d retry), retcode=%d",
                    h->path, (int)MDM_RETRY_COUNT, (int)r);
        } else {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d", h->path, (int)r);
        }
        fail_open(h, false, mdm_map_storage_code(r));
        return mdm_map_storage_code(r);
    }
    h->opened = 1;
    if (ListState* s = state_of(h)) {
        s->fileOpen = true;
        s->fileCreated = made;
        s->fileFailed = false;
        s->filePath = builtin ? mdm_builtin_opened_path(h->storageHandle, h->path) : h->path;
    }
    uint32_t r = h->storage->setObjectMetadataCb(h->storageHandle, h->object, &info->attributes);
    if (r != 0)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unable to set metadata on \"%s\", retcode=%d", h->path,
                (int)r);
    return MDM_RC_OK;
}

/* Opens the caller's writer for a record, or starts its next segment. */
MdmRetCode open_writer(MdmContext* ctx, MdmInternalHandle* h, MdmObjInfo* info)
{
    const char* name = info->archivePath ? info->archivePath : "";
    uint32_t mask = info->createMask;
    if (!(h->listFlags & MDM_LIST_DATA))
        mask |= FAM_BAR_KEEP_EXISTING;
    const uint64_t size = info->zoneLengthValid == 1 ? info->zoneLength
                          : info->stat && info->statValid ? info->stat->size
                                                          : 0;
    if (!h->writerHandle) {
        if (mask & MDM_FILE_FAIL_IF_EXIST) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to open the file \"%s\" because request FILE_FAIL_IF_EXIST but WriteHandle does not support it",
                    name);
            fail_open(h, false, MDM_RC_ERR_NOT_SUPP);
            return MDM_RC_ERR_NOT_SUPP;
        }
        uint32_t r = h->writers.openWriterCb(h->writerContext, info, 2, mask, &h->writerHandle,
                                             h->storage, h->storageHandle, size);
        if (r != 0) {
            h->writerHandle = nullptr;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to open the file \"%s\", retcode=%d", name, (int)r);
            fail_open(h, false, mdm_map_storage_code(r));
            /* Nothing is open: the writer is released now, as the next
             * stream object of a continued file asks for one again. */
            uint32_t released = h->writers.releaseWriterCb(h->writerContext);
            if (released != 0)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d",
                        (int)released);
            h->writers = MdmWriterCallbacks{};
            h->writerContext = nullptr;
            return mdm_map_storage_code(r);
        }
        return MDM_RC_OK;
    }
    if (h->writers.newSegmentCb) {
        uint32_t r = h->writers.newSegmentCb(h->writerContext, size);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to start a new segment the file \"%s\" size=%llu, retcode=%d", name,
                    (unsigned long long)size, (int)r);
            fail_open(h, false, mdm_map_storage_code(r));
            return mdm_map_storage_code(r);
        }
    }
    return MDM_RC_OK;
}

/* The record of a stream object that creates nothing: event 9 (a = 2) and
 * the built-in notification check for the rest of the object. */
void skip_object(MdmCallbackRecord* rec, MdmInternalHandle* h, uint32_t objectId)
{
    MdmContext* ctx = rec->ctx;
    ListState* s = state_of(h);
    /* A file left open by the previous stream object takes nothing of
     * this one: it is closed with what it has at this object's end. */
    if (h->object || h->writerHandle)
        fail_object(h, false);
    /* The rest of the object (alternate streams, data) is consumed and
     * dropped, whatever tags it has: an object with alternate streams only
     * would otherwise fail its tag 100 with nothing to write to, and end
     * the list. */
    h->op.writeFailed = 1;
    h->altStreamsFailed = 1;
    h->endOfFile = 1;
    if (h->altStreamsCb)
        mdm_fam_receive_alt_streams(rec, objectId, true);
    mdm_list_event(ctx, MDM_EVENT_OBJECT_FAILED, MDM_OBJECT_FAILED_RECORD, objectId, h->statusWord);
    if (s) {
        s->reported = true;
        if (!s->failedAs)
            s->failedAs = MDM_OBJECT_FAILED_RECORD;
    }
    MdmRetCode rc = MdmSetNotifyCb(ctx, nullptr, nullptr);
    if (rc != MDM_RC_OK)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)rc);
}

} // namespace

/* Acts on a whole record: opens (or renames, or continues) its object. */
static MdmRetCode apply_record(MdmCallbackRecord* rec, MdmInternalHandle* h)
{
    MdmContext* ctx = rec->ctx;
    MdmObjInfo info{};
    FamStat st{};
    info.stat = &st;
    uint32_t status = 0;
    MdmRetCode rc = MdmDecodeFamObjInfoStream(ctx, h->fam, h->info.buffer, &info, &status);
    h->statusWord = status;
    const bool writer = info.writerType != 0;
    ListState* state = state_of(h);
    const bool badName = rc == MDM_RC_OK && !writer && info.archivePath &&
                         (climbs(info.archivePath) || (state && state->links.below_link(info.archivePath)));
    if (badName)
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object name \"%s\"", info.archivePath);
    if (rc != MDM_RC_OK || badName) {
        if (info.attributes.attributes)
            MdmMemFree(ctx, info.attributes.attributes);
        skip_object(rec, h, info.objectId);
        return MDM_RC_OK;
    }
    if (state)
        state->recordApplied = true;
    /* A file that goes on from the previous stream object keeps the road
     * that opened it: a record naming the other road is dropped, and the
     * file is closed through its own road at this object's end. */
    if ((writer && h->object) || (!writer && h->writerHandle)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid writer type %d for the continued file \"%s\"",
                (int)info.writerType, info.archivePath ? info.archivePath : "");
        if (info.attributes.attributes)
            MdmMemFree(ctx, info.attributes.attributes);
        fail_object(h, false);
        skip_object(rec, h, info.objectId);
        return MDM_RC_OK;
    }
    if (writer && !h->writerHandle) {
        if (!h->getWriterTypeCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Unable to manage writerType because getWriterTypeCb is not defined, File \"%s\" writerType %d",
                    info.archivePath ? info.archivePath : "", (int)info.writerType);
            fail_open(h, true, MDM_RC_UNDEFINED_ERR);
            MdmMemFree(ctx, info.attributes.attributes);
            return MDM_RC_UNDEFINED_ERR;
        }
        h->writers = MdmWriterCallbacks{};
        h->writerContext = nullptr;
        uint32_t r = h->getWriterTypeCb(rec->userData, h->fam, &info, &h->writers, &h->writerContext);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "setwritertypecb error, ret=%d", (int)r);
            fail_open(h, false, mdm_map_storage_code(r));
            MdmMemFree(ctx, info.attributes.attributes);
            return mdm_map_storage_code(r);
        }
        const MdmWriterCallbacks& w = h->writers;
        if (!w.openWriterCb || !w.closeWriterCb || !w.writerCb || !w.writeAltCb || !w.releaseWriterCb) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "All Callback are not initialized Type %d, open %p close %p, writerCb %p, writeAltCb %p, releaseWriterCb %p",
                    (int)info.writerType, (void*)w.openWriterCb, (void*)w.closeWriterCb,
                    (void*)w.writerCb, (void*)w.writeAltCb, (void*)w.releaseWriterCb);
            h->writers = MdmWriterCallbacks{};
            fail_open(h, false, MDM_RC_UNDEFINED_ERR);
            MdmMemFree(ctx, info.attributes.attributes);
            return MDM_RC_OK;
        }
    }
    h->objectId = info.objectId;
    h->endOfFile = info.lastRecord;
    h->writeOffsetPending = info.moveToOffset;
    h->writeOffset = info.offset;
    h->zonePending = 0;
    h->zoneOffsetValid = info.zoneOffsetValid;
    h->zoneOffset = info.zoneOffset;
    h->zoneLimitValid = info.zoneLengthValid;
    h->zoneLimitLeft = info.zoneLength;
    h->writerMode = info.writerType;
    if (!writer) {
        if (!h->object) {
            rc = open_storage_object(ctx, h, &info);
            if (rc != MDM_RC_OK) {
                MdmMemFree(ctx, info.attributes.attributes);
                return rc;
            }
            if (info.statValid && st.type == FAM_OBJ_LINK && state)
                state->links.add(h->path);
        }
    } else {
        rc = open_writer(ctx, h, &info);
        if (rc != MDM_RC_OK) {
            MdmMemFree(ctx, info.attributes.attributes);
            return rc;
        }
    }
    MdmMemFree(ctx, info.attributes.attributes);
    info.attributes = MdmObjAttributeList{};
    if (h->altStreamsCb && mdm_fam_receive_alt_streams(rec, info.objectId, false) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to restore alternate streams");
        note_failure(h, MDM_OBJECT_FAILED_ALT_STREAMS, MDM_RC_ERR_NOT_READY);
    }
    const uint32_t type = h->storage->storageType;
    if (!writer && info.dummyData == 1 && info.statValid && st.type == FAM_OBJ_FILE &&
        mdm_fam_builtin_type(type) && (!h->altStreamsCb || h->altUsed == 0)) {
        uint32_t written = 0;
        uint32_t r = mdm_fam_storage_write(h, "", 0, nullptr, &written);
        if (r != 0) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to Write Dummy Data \"%s\", retcode=%d",
                    h->path ? h->path : "", (int)r);
            note_failure(h, MDM_OBJECT_FAILED_DATA, mdm_map_storage_code(r));
        }
    }
    return MDM_RC_OK;
}

MdmRetCode mdm_fam_write_object_info(uint32_t, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t)
{
    return mdm_fam_on_object(record, taken, 0,
                             [&](MdmContext* ctx, MdmCallbackRecord* rec, MdmInternalHandle* h) -> MdmRetCode {
        MdmInfoBuffer& b = h->info;
        if (size == 0) {
            /* The end of the tag: a record still incomplete is a damaged one. */
            if (!(b.lengthComplete && b.left == 0)) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                        "Object information record damaged (field ID=%d, size=%d, offset=%u)", 0, 0,
                        (unsigned)b.position);
                b.lengthComplete = 1;
                b.left = 0;
                skip_object(rec, h, 0);
            }
            return MDM_RC_OK;
        }
        const uint8_t* p = (const uint8_t*)*data;
        uint32_t n = size;
        if (!b.lengthComplete) {
            if (b.left == 0) { /* a second record in one tag */
                fail_object(h, true);
                skip_object(rec, h, h->objectId);
                return MDM_RC_UNDEFINED_ERR;
            }
            const uint32_t k = n < 4 - b.position ? n : 4 - b.position;
            memcpy(b.length + b.position, p, k);
            b.position += k;
            b.left -= k;
            p += k;
            n -= k;
            if (b.position == 4) {
                const uint32_t total = zel_get_be32(b.length);
                if (total < MDM_OBJINFO_MIN_LENGTH || total > MDM_OBJINFO_MAX_LENGTH) {
                    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u",
                            (unsigned)total);
                    b.left = 0;
                    b.lengthComplete = 1;
                    fail_object(h, true);
                    skip_object(rec, h, 0);
                    return MDM_RC_UNDEFINED_ERR;
                }
                if (total > b.capacity) {
                    const uint64_t want = (uint64_t)total + 1024;
                    void* grown = MdmMemRealloc(ctx, b.buffer, want);
                    if (!grown) {
                        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)want);
                        b.left = 0;
                        b.lengthComplete = 1;
                        fail_open(h, false, MDM_RC_ERR_MEM, MDM_OBJECT_FAILED_RECORD);
                        return MDM_RC_ERR_MEM;
                    }
                    b.buffer = (uint8_t*)grown;
                    b.capacity = (uint32_t)want;
                }
                memcpy(b.buffer, b.length, 4);
                b.lengthComplete = 1;
                b.left = total - 4;
            }
        }
        if (n > b.left) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
                    "Object information record damaged (field ID=%d, size=%d, offset=%u)", 0, (int)n,
                    (unsigned)b.position);
            b.lengthComplete = 1;
            b.left = 0;
            fail_object(h, true);
            skip_object(rec, h, h->objectId);
            return MDM_RC_UNDEFINED_ERR;
        }
        if (n) {
            memcpy(b.buffer + b.position, p, n);
            b.position += n;
            b.left -= n;
        }
        *taken = size;
        if (b.lengthComplete && b.left == 0)
            return apply_record(rec, h);
        return MDM_RC_OK;
    });
}

/* A restored object that the storage made a symbolic link. Its type comes
 * with its alternate streams, which the object-information record does not
 * bind: a record may say a file, or no stat at all, for an object that the
 * storage then makes a link. So the list looks at what was made. */
static void note_restored_link(MdmInternalHandle* h)
{
    ListState* state = state_of(h);
    if (!state || !h->path || !mdm_fam_builtin_type(h->storage->storageType) || !h->storage->statObjectCb)
        return;
    FamStat st{};
    uint32_t r = h->storage->statObjectCb(h->storageHandle, h->path, h->objectId,
                                          FAM_STAT_QUICK | FAM_STAT_NOFOLLOW, &st);
    if (r == 0 && st.type == FAM_OBJ_LINK)
        state->links.add(h->path);
    if (h->storage->freeStatCb)
        h->storage->freeStatCb(h->storageHandle, &st);
}

MdmRetCode mdm_fam_close_object(MdmContext* ctx, MdmInternalHandle* h)
{
    if (h->endOfFile != 1)
        return MDM_RC_OK; /* the file goes on in the next stream object */
    if (!h->writerMode) {
        if (!h->object)
            return MDM_RC_OK;
        uint32_t r = h->storage->releaseHandleCb(h->storageHandle, &h->object);
        h->object = nullptr;
        h->opened = 0;
        note_restored_link(h);
        if (r != 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close the file, retcode=%d", (int)r);
            return mdm_map_storage_code(r);
        }
        return MDM_RC_OK;
    }
    uint32_t first = 0;
    if (h->writerHandle && h->writers.closeWriterCb) {
        uint32_t r = h->writers.closeWriterCb(h->writerContext, h->writerHandle);
        if (r != 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d", (int)r);
            first = r;
        }
    }
    h->writerHandle = nullptr;
    if (h->writers.releaseWriterCb) {
        uint32_t r = h->writers.releaseWriterCb(h->writerContext);
        if (r != 0 && first == 0) {
            h->op.writeError = r;
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to close writerHandle, retcode=%d", (int)r);
            first = r;
        }
    }
    h->writers = MdmWriterCallbacks{};
    h->writerContext = nullptr;
    return first ? mdm_map_storage_code(first) : MDM_RC_OK;
}

MdmRetCode mdm_fam_post_process(void* userData, MdmEvent* event, uint32_t objectStatus)
{
    MdmCallbackRecord* rec = (MdmCallbackRecord*)userData;
    MdmInternalHandle* h = nullptr;
    MdmRetCode rc = mdm_object_handle(rec, &h);
    if (rc != MDM_RC_OK)
        return rc;
    if (objectStatus != 0 && !h->writerMode && h->storage->setObjectStatusCb && h->object)
        h->storage->setObjectStatusCb(h->storageHandle, h->object, 1);
    rc = mdm_fam_close_object(rec->ctx, h);
    if (rc != MDM_RC_OK) {
        note_failure(h, MDM_OBJECT_FAILED_CLOSE, rc);
        if (event)
            event->b = 2;
    }
    return rc;
}

/* A file that this call made through the built-in storage and could not
 * write whole does not stay looking restored: once it is closed, it is
 * removed (a regular file only; nothing there, nothing to do). */
static void remove_made_file(MdmContext* ctx, MdmInternalHandle* h, const char* path)
{
    FamStat st{};
    uint32_t r = h->storage->statObjectCb(h->storageHandle, path, h->objectId, FAM_STAT_QUICK | FAM_STAT_NOFOLLOW,
                                          &st);
    if (r != 0)
        return;
    const uint32_t type = st.type;
    h->storage->freeStatCb(h->storageHandle, &st);
    if (type != FAM_OBJ_FILE)
        return;
    MdmDeleteReport report{};
    r = h->storage->deleteObjectCb(h->storageHandle, path, 0, 1, &report);
    if (r != 0 && r != ZEL_FAM_RC_ERR_NOT_FOUND) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to remove the file \"%s\" not restored whole, retcode=%d",
                path, (int)r);
        return;
    }
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "File \"%s\" was not restored whole: removed", path);
}

/* After a close: the file the storage had open is done with (removed
 * when this call made it and one of its stream objects failed it). */
static void file_closed(MdmContext* ctx, MdmInternalHandle* h)
{
    ListState* s = state_of(h);
    if (!s || !s->fileOpen || h->object)
        return;
    if (s->fileFailed && s->fileCreated)
        remove_made_file(ctx, h, s->filePath.c_str());
    s->fileOpen = s->fileCreated = s->fileFailed = false;
    s->filePath.clear();
}

/* The end of a stream object (`streamId` from its start block): a failure
 * met while it was written gives event 9, unless its record already did,
 * and counts for the call's result. Answers whether it failed; the state
 * is made ready for the next one. */
static bool account_object(MdmContext* ctx, MdmInternalHandle* h, bool continuing, uint32_t streamId)
{
    ListState* s = state_of(h);
    if (!s->reported) {
        if (h->op.writeFailed)
            note_failure(h, MDM_OBJECT_FAILED_DATA,
                         mdm_map_storage_code(h->op.writeError ? h->op.writeError : MDM_RC_UNDEFINED_ERR));
        else if (h->altStreamsFailed && !continuing)
            note_failure(h, MDM_OBJECT_FAILED_ALT_STREAMS, MDM_RC_ERR_NOT_READY);
    }
    const bool failed = s->failedAs != 0;
    if (failed) {
        if (s->failedAs == MDM_OBJECT_FAILED_DATA)
            s->fileFailed = true;
        if (!s->reported)
            mdm_notify(ctx, MDM_EVENT_OBJECT_FAILED, s->failedAs, s->recordApplied ? h->objectId : streamId,
                       h->statusWord, s->failedCode, 0);
        /* A record that makes nothing tells of a failure of the archive's
         * side (or of a damaged stream), not of this restore. */
        if (!s->reported) {
            s->failedObjects++;
            if (s->firstFailure == MDM_RC_OK)
                s->firstFailure = s->failedCode;
        }
    }
    s->failedAs = 0;
    s->failedCode = MDM_RC_OK;
    s->reported = s->recordApplied = false;
    return failed;
}

/* A file whose last stream object never came: given its status (unless
 * the failed stream object already gave it) and closed, so that the
 * storage is not closed under it. */
static void close_incomplete(MdmContext* ctx, MdmInternalHandle* h, bool statusGiven)
{
    const bool open = h->writerMode ? h->writerHandle != nullptr : h->object != nullptr;
    if (!open)
        return;
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING,
            "Object \"%s\" was not complete at the end of the stream, closing it",
            h->path ? h->path : "");
    if (!h->writerMode && h->storage->setObjectStatusCb && !statusGiven)
        h->storage->setObjectStatusCb(h->storageHandle, h->object, 1);
    h->endOfFile = 1;
    mdm_fam_close_object(ctx, h);
    file_closed(ctx, h);
}

MdmRetCode DemultiplexObjectList(MdmContext* ctx, BmmContext* bmm, uint32_t dstFormat,
                                 uint32_t listFlags, MdmAltStreamsCb sideCb, void* userData,
                                 uint32_t userCount, const MdmUserCallback* userCallbacks,
                                 MdmTagCb inCb, MdmTagCb outCb, MdmNotifyCb notifyCb,
                                 void* notifyUserData, MdmGetWriterTypeCb getWriterTypeCb,
                                 MdmStorageInfo* storage)
{
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!mdm_fam_formats_valid(ctx, dstFormat, dstFormat))
        return MDM_RC_ERR_NOT_SUPP;
    if (userCount && !userCallbacks) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    MdmFamCall c;
    ListState state;
    MdmRetCode rc = mdm_fam_call_open(ctx, c, storage, listFlags, dstFormat != 0 ? 1 : 0, notifyCb,
                                      notifyUserData, "Unable to initialize storage, retcode = 0x%x");
    MdmInternalHandle& h = c.handle;
    MdmCallbackRecord& rec = c.record;
    bool statusGiven = false;
    auto fail = [&](MdmRetCode code, bool freeLists) -> MdmRetCode {
        close_incomplete(ctx, &h, statusGiven);
        mdm_fam_list_release(ctx, c, freeLists, true, false);
        return code;
    };
    if (rc != MDM_RC_OK)
        return fail(rc, false);
    h.listFlags = listFlags;
    rec.userData = userData;
    h.listState = &state;
    h.attrMask = (listFlags & MDM_LIST_DATA) ? 0 : FAM_BAR_KEEP_EXISTING;
    h.getWriterTypeCb = getWriterTypeCb;
    if (!mdm_fam_streams_asked(ctx, listFlags & (MDM_LIST_ALT_STREAMS | MDM_LIST_DATA)))
        return fail(MDM_RC_ERR_PARAM, false);
    if ((rc = mdm_take_pipeline(ctx, UNIT, bmm, true, &c.bmm)) != MDM_RC_OK)
        return fail(rc, false);
    h.op.bmm = c.bmm;
    h.op.targetFormat = dstFormat;
    if ((rc = MdmSetPostProcessingCb(ctx, mdm_fam_post_process, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set objcet post processing callback, retcode = %d",
                (int)rc);
        return fail(rc, false);
    }
    int32_t b = BmmSetWriteCb(c.bmm, mdm_fam_bmm_write_data, &rec);
    if (b != 0) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmSetWriteCb failed with ret=%d", (int)b);
        return fail(MDM_RC_UNDEFINED_ERR, false);
    }
    MdmResetInCbList(ctx);
    MdmResetOutCbList(ctx);
    if ((rc = RegisterOutCallback(ctx, MDM_TAG_OBJECT_INFO, mdm_fam_write_object_info)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to register callback for the tag \"%d\", retcode=%d",
                (int)MDM_TAG_OBJECT_INFO, (int)rc);
        return fail(rc, false);
    }
    rc = mdm_fam_register_restore(ctx, listFlags & MDM_LIST_ALT_STREAMS, listFlags & MDM_LIST_DATA, dstFormat,
                                  sideCb, userCount, userCallbacks, inCb, outCb, true);
    if (rc != MDM_RC_OK)
        return fail(rc, false);
    h.altStreamsCb = sideCb;
    h.endOfFile = 1;
    if ((rc = MdmStartDemultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmStartDemultiplexSession failed with error %d", (int)rc);
        return fail(rc, true);
    }

    for (;;) {
        /* The object's state; a continuation keeps its open file and
         * drops its alternate streams. */
        const bool continuing = h.endOfFile != 1;
        statusGiven = false;
        h.altStreamsFailed = continuing;
        h.op.writeFailed = h.op.writeError = 0;
        h.op.operatorSet = 0;
        mdm_cells_to_spare(&h.op);
        h.altUsed = 0;
        h.info.position = 0;
        h.info.lengthComplete = 0;
        h.info.left = 4;
        /* Each record says whether its file ends with it; until one comes
         * (a stream that ends, or fails), a continuing file stays open for
         * the end-of-session steps. */
        h.endOfFile = continuing ? 0 : 1;
        h.writeOffsetPending = 0;
        h.writeOffset = 0;
        h.zonePending = h.zoneOffsetValid = h.zoneLimitValid = 0;
        h.zoneOffset = h.zoneLimitLeft = 0;
        h.statusWord = 0;

        uint32_t id = 0, status = 0;
        int32_t r = mdm_bmm_ops->resetBuffer(c.bmm, 0);
        if (r != 0)
            rc = MDM_RC_UNDEFINED_ERR;
        else
            rc = Demultiplex(ctx, &rec, &id, &status, &h.statusWord);
        if (notifyCb) {
            MdmRetCode n = MdmSetNotifyCb(ctx, notifyCb, notifyUserData);
            if (n != MDM_RC_OK) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unable to set notification callback, retcode = %d", (int)n);
                return fail(n, true);
            }
        }
        if (h.op.cellsFirst) {
            if (h.op.writeError)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BufCell list not empty");
            mdm_cells_to_spare(&h.op);
        }
        if (!h.writerMode && rc != MDM_RC_END_OF_STREAM &&
            (!(rc == MDM_RC_OK || rc == MDM_RC_OBJECT_READ) || status != 0) &&
            c.table.setObjectStatusCb && h.object) {
            c.table.setObjectStatusCb(c.storage, h.object, rc == 25 ? 2 : 1);
            statusGiven = true;
        }
        MdmRetCode closed = mdm_fam_close_object(ctx, &h);
        if (closed != MDM_RC_OK)
            note_failure(&h, MDM_OBJECT_FAILED_CLOSE, closed);
        const bool failed = account_object(ctx, &h, continuing, id);
        file_closed(ctx, &h);
        if (closed != MDM_RC_OK)
            return fail(closed, true);
        /* An object that failed is refused data (3 without a caller's
         * notification callback): the list goes on with the next one. */
        if ((h.op.writeFailed || (failed && rc == MDM_RC_DATA_DROPPED)) && rc != MDM_RC_END_OF_STREAM) {
            if (h.op.writeError)
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Error while writing data, FamError=%d, mdmDemultiplexRet=%d",
                        (int)h.op.writeError, (int)rc);
            r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
            if (r != 0) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
                return fail(MDM_RC_UNDEFINED_ERR, true);
            }
            continue;
        }
        if (rc == MDM_RC_OBJECT_READ)
            continue;
        if (rc == MDM_RC_OK) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "We received MDM_RC_OK");
            continue;
        }
        if (rc == MDM_RC_END_OF_STREAM)
            break;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Object reception failed, retcode=%d", (int)rc);
        r = mdm_bmm_ops->resetBuffer(c.bmm, 1);
        if (r != 0)
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "BmmResetBuffer failed with ret=%d", (int)r);
        return fail(rc, true);
    }
    close_incomplete(ctx, &h, false);
    if ((rc = MdmEndDemultiplexSession(ctx, &rec)) != MDM_RC_OK) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "MdmEndDemultiplexSession failed with error %d", (int)rc);
        return fail(rc, true);
    }
    mdm_fam_list_release(ctx, c, true, true, true);
    if (state.failedObjects) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "%u object(s) not restored whole, first error=%d",
                (unsigned)state.failedObjects, (int)state.firstFailure);
        return state.firstFailure;
    }
    return MDM_RC_OK;
}
