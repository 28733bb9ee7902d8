/*
 * Object-information records: the record of an object (or of its failure)
 * built into the handle's information buffer, and the list producer of
 * tag 50 that reads it out.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_objinfo.h"
#include "zel/fam/fam_obj.h"
#include "zel/zel_byteorder.h"

#define UNIT MDM_UNIT_PRIVATE

/* Counts the bytes of a record's fields and writes those that fit in
 * `room` bytes of `out` (none when out is none). A field is written whole
 * or not at all: a record that did not fit is written again in full into
 * a larger buffer, so the bytes of a field that did not fit are never
 * read. */
namespace {
// n counts every byte offered, whether written or not, so after one pass it holds the record's
// full size. room is the buffer's capacity, and callers start n past the 8 bytes they reserve.
struct Sink {
    uint8_t* out;
    uint64_t n;
    uint64_t room;
    /* Where the next k bytes go, or none when they do not fit; counted
     * either way. */
    uint8_t* take(uint64_t k)
    {
        // A field is placed only if all k bytes fit after offset n. For example, with room 20 and
        // n 14, a 10-byte u32 field is skipped but n still advances to 24.
        uint8_t* at = out && n + k <= room ? out + n : nullptr;
        n += k;
        return at;
    }
    void bytes(const void* p, size_t k)
    {
        uint8_t* at = take(k);
        if (at && k)
            memcpy(at, p, k);
    }
    // Every field starts with a 6-byte header: a big-endian 4-byte id and a big-endian 2-byte
    // size. A size above 0xffff would wrap, which check_field_sizes refuses beforehand.
    static void putHead(uint8_t* at, uint32_t id, uint64_t size)
    {
        zel_put_be32(at, id);
        zel_put_be16(at + 4, (uint16_t)size);
    }
    void head(uint32_t id, uint64_t size)
    {
        // Only the header is placed here. The attribute list's payload follows through separate
        // bytes calls.
        if (uint8_t* at = take(6))
            putHead(at, id, size);
    }
    void u8(uint32_t id, uint8_t v)
    {
        // Fixed fields take their 6-byte header plus the value: 7 bytes for u8, 10 for u32 and 14
        // for u64.
        if (uint8_t* at = take(7)) {
            putHead(at, id, 1);
            at[6] = v;
        }
    }
    void u32(uint32_t id, uint32_t v)
    {
        if (uint8_t* at = take(10)) {
            putHead(at, id, 4);
            zel_put_be32(at + 6, v);
        }
    }
    void u64(uint32_t id, uint64_t v)
    {
        if (uint8_t* at = take(14)) {
            putHead(at, id, 8);
            zel_put_be64(at + 6, v);
        }
    }
    /* A text of `k` bytes, its zero byte included; none is left out. */
    void text(uint32_t id, const char* t, uint64_t k)
    {
        // A null text neither counts nor writes, so the field is simply absent. Its size comes
        // from RecordTexts, which includes the zero byte.
        if (!t)
            return;
        if (uint8_t* at = take(6 + k)) {
            putHead(at, id, k);
            memcpy(at + 6, t, k);
        }
    }
};

/* The record's text fields as the mask sends them (none for a field left
 * out), each with its size, zero byte included: measured once for the
 * size check and the writing. */
struct RecordTexts {
    enum { kArchivePath, kStoragePath, kOwner, kGroup, kLink, kCount };
    const char* text[kCount];
    uint64_t size[kCount];
};
} // namespace

static uint64_t attribute_bytes(const MdmObjAttributeList& list, uint32_t* named)
{
    // Four bytes for the count word. Each named attribute then adds a 2-byte name size, the name
    // with its zero byte, a 2-byte value size, the value and 4 flag bytes. For example, name "ab"
    // with a 3-byte value adds 2+3+2+3+4 = 14, giving 18 in all. Unnamed attributes add nothing
    // and are not counted in *named.
    uint64_t n = 4;
    *named = 0;
    for (uint32_t i = 0; i < list.count; i++) {
        const MdmObjAttribute& a = list.attributes[i];
        if (!a.name)
            continue;
        (*named)++;
        n += 2 + strlen(a.name) + 1 + 2 + (uint64_t)a.valueLength + 4;
    }
    return n;
}

// Fields are emitted in a fixed order that is not id order: 28 comes after 3, 17 after 18 to 20,
// and 25 before 24. Stat fields read through st, so mdm_build_info only calls this with the stat
// groups cleared when there is no stat.
static void emit_record(Sink& s, const MdmObjInfo* info, uint64_t m, const RecordTexts& t)
{
    const FamStat* st = info->stat;
    if (m & MDM_OI_DUMMY_DATA)
        s.u8(1, info->dummyData);
    if (m & MDM_OI_LAST_RECORD)
        s.u8(2, info->lastRecord);
    if (m & MDM_OI_STAT_VALID)
        s.u8(3, info->statValid);
    if (m & MDM_OI_OBJECT_ID)
        s.u32(28, info->objectId);
    if (m & MDM_OI_DATA_FORMAT)
        s.u32(4, info->dataFormat);
    if (m & MDM_OI_MASKS) {
        s.u32(5, info->attributeMask);
        s.u32(6, info->createMask);
    }
    if (m & MDM_OI_OFFSET) {
        s.u8(7, info->moveToOffset);
        s.u64(8, info->offset);
    }
    if (m & MDM_OI_PATHS) {
        s.text(9, t.text[RecordTexts::kArchivePath], t.size[RecordTexts::kArchivePath]);
        s.text(10, t.text[RecordTexts::kStoragePath], t.size[RecordTexts::kStoragePath]);
    }
    if (m & MDM_OI_STAT_TYPE) {
        s.u32(13, st->type);
        s.u64(14, st->size);
    }
    if (m & MDM_OI_STAT_TIMES) {
        s.u64(18, st->modificationTime);
        s.u64(19, st->accessTime);
        s.u64(20, st->creationTime);
    }
    if (m & MDM_OI_STAT_MODE)
        s.u32(17, st->mode);
    if (m & MDM_OI_STAT_IDS) {
        s.u32(15, st->uid);
        s.u32(16, st->gid);
    }
    // Owner and group names are sent only for UTF-8 stats; a UTF-16 stat leaves them out.
    if ((m & MDM_OI_STAT_NAMES) && mdm_utf8_names(st)) {
        s.text(21, t.text[RecordTexts::kOwner], t.size[RecordTexts::kOwner]);
        s.text(22, t.text[RecordTexts::kGroup], t.size[RecordTexts::kGroup]);
    }
    if (m & MDM_OI_STAT_HSM)
        s.u32(26, 0); /* this system keeps no HSM status word */
    if ((m & MDM_OI_STAT_LINK) && st->type == FAM_OBJ_LINK && mdm_utf8_names(st))
        s.text(23, t.text[RecordTexts::kLink], t.size[RecordTexts::kLink]);
    // Device words appear only for types 5 and 6. The first device number goes under id 25 and the
    // second under id 24.
    if ((m & MDM_OI_STAT_DEVICE) && mdm_has_device_words(st->type)) {
        s.u32(25, st->u.deviceNumbers[0]);
        s.u32(24, st->u.deviceNumbers[1]);
    }
    if (m & MDM_OI_STATUS)
        s.u8(11, info->objectStatus);
    if (m & MDM_OI_ZONE) {
        s.u8(29, info->zoneOffsetValid);
        s.u64(30, info->zoneOffset);
        s.u8(31, info->zoneLengthValid);
        s.u64(32, info->zoneLength);
    }
    if (m & MDM_OI_WRITER_TYPE)
        s.u32(12, info->writerType);
    if (m & MDM_OI_POSITION) {
        s.u64(33, info->mediumOffset);
        s.u64(34, info->mediumBlock);
    }
    if (m & MDM_OI_ATTRIBUTES) {
        uint32_t named = 0;
        uint64_t size = attribute_bytes(info->attributes, &named);
        // A list with no named attribute writes nothing, not even a zero count.
        if (named) {
            // The header's size is the whole payload measured by attribute_bytes, count word
            // included. The loop below emits exactly those bytes in the same order, so the size
            // and payload agree.
            s.head(35, size);
            uint8_t b[4];
            zel_put_be32(b, named);
            s.bytes(b, 4);
            for (uint32_t i = 0; i < info->attributes.count; i++) {
                const MdmObjAttribute& a = info->attributes.attributes[i];
                if (!a.name)
                    continue;
                const size_t k = strlen(a.name) + 1;
                zel_put_be16(b, (uint16_t)k);
                s.bytes(b, 2);
                s.bytes(a.name, k);
                zel_put_be16(b, (uint16_t)a.valueLength);
                s.bytes(b, 2);
                s.bytes(a.value, a.valueLength);
                zel_put_be32(b, a.flags);
                s.bytes(b, 4);
            }
        }
    }
    if (m & MDM_OI_RESULT)
        s.u32(27, info->resultCode);
}

/* The texts of the record (RecordTexts), measured. */
static void record_texts(const MdmObjInfo* info, uint64_t m, RecordTexts& t)
{
    t.text[RecordTexts::kArchivePath] = (m & MDM_OI_PATHS) ? info->archivePath : nullptr;
    t.text[RecordTexts::kStoragePath] = (m & MDM_OI_PATHS) ? info->storagePath : nullptr;
    const FamStat* st = info->stat;
    // Owner, group and link texts are taken only when a stat exists and its names are UTF-8, so st
    // is never read when it is null.
    const bool names = st && mdm_utf8_names(st); // no stat without the stat groups
    t.text[RecordTexts::kOwner] = (m & MDM_OI_STAT_NAMES) && names ? (const char*)st->ownerName : nullptr;
    t.text[RecordTexts::kGroup] = (m & MDM_OI_STAT_NAMES) && names ? (const char*)st->groupName : nullptr;
    t.text[RecordTexts::kLink] =
        (m & MDM_OI_STAT_LINK) && names && st->type == FAM_OBJ_LINK ? (const char*)st->u.linkTarget : nullptr;
    // Each size includes the zero byte; an absent text has size 0.
    for (int i = 0; i < RecordTexts::kCount; i++)
        t.size[i] = t.text[i] ? strlen(t.text[i]) + 1ull : 0;
}

/* Text and list sizes are u16: a longer value would be written with a
 * wrapped size and corrupt the record for every reader. */
static MdmRetCode check_field_sizes(MdmContext* ctx, const MdmObjInfo* info, uint64_t m, const RecordTexts& t)
{
    // The field ids of the texts, in RecordTexts order, used for the log message.
    static const uint32_t kIds[RecordTexts::kCount] = {9, 10, 21, 22, 23};
    for (int i = 0; i < RecordTexts::kCount; i++) {
        // The limit applies to the size including the zero byte. For example, a 65535-character
        // path has size 65536 and is refused.
        if (t.text[i] && t.size[i] > 0xffffu) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", (int)kIds[i],
                    (unsigned long long)t.size[i]);
            return MDM_RC_ERR_PARAM;
        }
    }
    if (m & MDM_OI_ATTRIBUTES) {
        const MdmObjAttributeList& l = info->attributes;
        // A nonzero count with no array is refused before the loop reads it.
        if (l.count && !l.attributes) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
            return MDM_RC_ERR_PARAM;
        }
        for (uint32_t i = 0; i < l.count; i++) {
            const MdmObjAttribute& a = l.attributes[i];
            // Unnamed attributes are not checked because they are never written. A named one needs
            // a name and value that each fit a u16, and a value pointer whenever its length is
            // nonzero.
            if (a.name && (strlen(a.name) + 1 > 0xffffu || a.valueLength > 0xffffu ||
                           (a.valueLength && !a.value))) {
                MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", 35,
                        (unsigned long long)(strlen(a.name) + 1 + a.valueLength));
                return MDM_RC_ERR_PARAM;
            }
        }
        uint32_t named = 0;
        uint64_t size = attribute_bytes(l, &named);
        // The whole list must also fit field 35's u16 size, even when each attribute fits on its
        // own.
        if (named && size > 0xffffu) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Field ID=%d too large (size=%llu)", 35,
                    (unsigned long long)size);
            return MDM_RC_ERR_PARAM;
        }
    }
    return MDM_RC_OK;
}

MdmInfoBuffer* mdm_info_buffer(MdmInternalHandle* handle)
{
    // Object handles hold the buffer directly, while raw handles reach it through their
    // MdmRawHandle layout. Every other kind has none, and callers report that as a bad handle.
    switch (handle->kind) {
    case MDM_HANDLE_OBJECT: return &handle->info;
    case MDM_HANDLE_RAW: return &((MdmRawHandle*)(void*)handle)->info;
    default: return nullptr;
    }
}

MdmRetCode mdm_build_info(MdmContext* ctx, MdmObjInfo* info, bool statOptional, bool pathsOptional,
                          MdmInfoBuffer* buf, uint32_t* length)
{
    if (!info || !buf || !length) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *length = 0;
    if (info->version < MDM_OBJINFO_VERSION) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid version = %d", (int)info->version);
        return MDM_RC_ERR_PARAM;
    }
    uint64_t m = info->mask;
    // A missing stat is accepted only when the caller allows it and the record carries statValid
    // with a value other than 1.
    if (!info->stat) {
        if (!statOptional) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
            return MDM_RC_ERR_PARAM;
        }
        if (!(m & MDM_OI_STAT_VALID) || info->statValid == 1) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter (mask=0x%llx, isStatOk=%d)",
                    (unsigned long long)m, (int)info->statValid);
            return MDM_RC_ERR_PARAM;
        }
    }
    // With statValid 0, every stat group is dropped from the mask with a warning, so those fields
    // are neither measured nor written.
    if (info->statValid == 0 && (m & MDM_OI_STAT_GROUPS)) {
        m &= ~MDM_OI_STAT_GROUPS;
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Invalid parameter (mask=0x%llx)",
                (unsigned long long)info->mask);
    }
    // Any stat group still requested needs a stat. For example, statValid 2 with no stat and a
    // stat group in the mask fails here.
    if ((m & MDM_OI_STAT_GROUPS) && !info->stat) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    if (!pathsOptional && (!info->archivePath || !info->storagePath)) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    RecordTexts texts;
    record_texts(info, m, texts);
    MdmRetCode rc = check_field_sizes(ctx, info, m, texts);
    if (rc != MDM_RC_OK)
        return rc;
    /* One pass into the buffer as it is; a record that did not fit is
     * written again once the buffer has grown. */
    Sink out{buf->buffer, 8, buf->capacity};
    emit_record(out, info, m, texts);
    const uint64_t total = out.n;
    // If the record did not fit, the buffer grows by 1024 bytes past the need and the record is
    // written again in full. For example, capacity 100 and a 140-byte record give a 1164-byte
    // buffer.
    if (total > buf->capacity) {
        const uint64_t want = total + 1024;
        void* grown = MdmMemRealloc(ctx, buf->buffer, want);
        if (!grown) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)", (int)want);
            return MDM_RC_ERR_MEM;
        }
        buf->buffer = (uint8_t*)grown;
        buf->capacity = (uint32_t)want;
        out = Sink{buf->buffer, 8, buf->capacity};
        emit_record(out, info, m, texts);
    }
    // total includes the 8 leading bytes, so the first word gives the whole record's length.
    zel_put_be32(buf->buffer, (uint32_t)total);
    zel_put_be32(buf->buffer + 4, info->version);
    // Resetting position and left makes the whole record, leading words included, ready to be read
    // out by MdmReadInfoBuffer.
    buf->position = 0;
    buf->left = (uint32_t)total;
    *length = (uint32_t)total;
    return MDM_RC_OK;
}

/* The information buffer of a record's handle (13 without a record). */
static MdmRetCode record_info_buffer(MdmCallbackRecord* rec, MdmInfoBuffer** out)
{
    if (!rec)
        return MDM_RC_ERR_PARAM;
    // A record without a handle or with a handle of another kind gets no buffer.
    if (!rec->handle) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *out = mdm_info_buffer(rec->handle);
    if (!*out) {
        MDM_LOG(rec->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Bad type for internal handle (%d <> %d)",
                (int)rec->handle->kind, (int)MDM_HANDLE_OBJECT);
        return MDM_RC_ERR_HANDLE;
    }
    return MDM_RC_OK;
}

MdmRetCode MdmBuildFamObjInfoStream(MdmCallbackRecord* record, FamContext* /*fam*/,
                                    MdmObjInfo* info, uint32_t* length, uint32_t statOptional,
                                    uint32_t pathsOptional)
{
    MdmInfoBuffer* buf = nullptr;
    MdmRetCode rc = record_info_buffer(record, &buf);
    if (rc != MDM_RC_OK)
        return rc;
    return mdm_build_info(record->ctx, info, statOptional != 0, pathsOptional != 0, buf, length);
}

MdmRetCode MdmBuildRetCodeInfoStream(MdmCallbackRecord* record, FamContext* fam, MdmObjInfo* info,
                                     uint32_t* length)
{
    if (!record || !info)
        return MDM_RC_ERR_PARAM;
    // Only the stat-failure and open-failure results have a failure record; any other result code
    // is refused.
    if (info->resultCode != MDM_OI_RC_STAT_FAILED && info->resultCode != MDM_OI_RC_OPEN_FAILED) {
        MDM_LOG(record->ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unknow Retcode InfoStream %d",
                (int)info->resultCode);
        return MDM_RC_UNDEFINED_ERR;
    }
    // The failure record copies only the id, status and result under MDM_OI_RETCODE_FORM.
    // statValid 0 drops any stat group, and the build allows a missing stat and paths.
    MdmObjInfo form{};
    form.version = MDM_OBJINFO_VERSION;
    form.mask = MDM_OI_RETCODE_FORM;
    form.statValid = 0;
    form.objectId = info->objectId;
    form.objectStatus = info->objectStatus;
    form.resultCode = info->resultCode;
    return MdmBuildFamObjInfoStream(record, fam, &form, length, 1, 1);
}

/* ---- Callbacks of the lists ------------------------------------------------------ */

MdmRetCode MdmReadInfoBuffer(uint32_t, void* record, void** data, uint32_t wanted,
                             uint32_t* delivered, uint32_t)
{
    // Zeroing *delivered first means every failure reports no bytes.
    if (delivered)
        *delivered = 0;
    MdmCallbackRecord* rec = (MdmCallbackRecord*)record;
    if (!rec || !delivered || !data)
        return MDM_RC_ERR_PARAM;
    MdmInfoBuffer* buf = rec->handle ? mdm_info_buffer(rec->handle) : nullptr;
    if (!buf || (buf->left && !buf->buffer))
        return MDM_RC_UNDEFINED_ERR;
    // Once the record has been read out, or none was built, the call succeeds with nothing
    // delivered.
    if (buf->left == 0)
        return MDM_RC_OK;
    // At most wanted bytes are copied from the current position. For example, with left 30 and
    // wanted 16, this call gives 16 and leaves position 16 and left 14. The next call gives 14,
    // and position returns to 0.
    const uint32_t n = wanted < buf->left ? wanted : buf->left;
    // The bytes are copied into the buffer that *data points to; the pointer itself is not
    // replaced.
    memcpy(*data, buf->buffer + buf->position, n);
    buf->left -= n;
    buf->position = buf->left ? buf->position + n : 0;
    *delivered = n;
    return MDM_RC_OK;
}
