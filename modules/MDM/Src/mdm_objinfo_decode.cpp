/*
 * Decoding object-information records, of this version and the older
 * ones, into an MdmObjInfo with its stat and attribute list.
 */
#include <cstring>

#include "mdm_internal.h"
#include "mdm_objinfo.h"
#include "zel/fam/fam_obj.h"
#include "zel/zel_byteorder.h"

#define UNIT MDM_UNIT_PRIVATE

/* ---- Decoding ------------------------------------------------------------------ */

namespace {

/* Reads a record within its total length. */
struct Reader {
    // Points at the record's first byte, which is the big-endian u32 holding the record's total
    // length, so pos and every offset reported on damage count from the start of the whole record.
    const uint8_t* base;
    uint32_t total;
    uint32_t pos;
    // The sum is taken in 64 bits, so a large declared size cannot wrap past total; with pos 10
    // and total 16, fits(6) is true and fits(7) is false.
    bool fits(uint64_t n) const { return pos + n <= total; }
};

// The three numbers reported for a damaged field: its ID, its declared size, and the offset of its
// header within the record.
struct Damage {
    uint32_t id, size, offset;
};

} // namespace

// Logs the damage and gives MDM_RC_UNDEFINED_ERR, so callers can return its result directly.
static MdmRetCode damaged(MdmContext* ctx, const Damage& d)
{
    MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR,
            "Object information record damaged (field ID=%d, size=%d, offset=%u)", (int)d.id,
            (int)d.size, (unsigned)d.offset);
    return MDM_RC_UNDEFINED_ERR;
}

/* A text value: none for size 0, else its last byte must be its zero
 * byte. */
static bool take_text(const uint8_t* p, uint32_t size, const char** out)
{
    // An empty text field succeeds with a null value instead of failing.
    if (size == 0) {
        *out = nullptr;
        return true;
    }
    // Only the last byte is checked, so earlier zero bytes are accepted and the string may be
    // shorter than size; for example the bytes 'a', 'b', 0, 0 give "ab".
    if (p[size - 1] != 0)
        return false;
    *out = (const char*)p;
    return true;
}

/* Field 35: u32 count, then entries (u16 name size, name and its zero
 * byte, u16 value length, value, u32 flags) that fill the value exactly. */
static MdmRetCode take_attributes(MdmContext* ctx, const uint8_t* p, uint32_t size,
                                  MdmObjAttributeList* list)
{
    /* the smallest entry: a one-byte name (its zero), no value */
    const uint32_t minEntry = 2 + 1 + 2 + 4;
    // Without room for the count word there is no list to read.
    if (size < 4)
        return MDM_RC_UNDEFINED_ERR;
    const uint32_t count = zel_get_be32(p);
    // Bounds count by the smallest possible entry before anything is allocated; for size 22,
    // (22-4)/9 is 2, so a count of 3 is rejected.
    if (count > (size - 4) / minEntry)
        return MDM_RC_UNDEFINED_ERR;
    MdmObjAttribute* a = nullptr;
    if (count) {
        // The byte count is multiplied in 64 bits. A count of 0 allocates nothing and succeeds
        // only if the field is exactly the 4 count bytes.
        a = (MdmObjAttribute*)MdmMemAlloc(ctx, (uint64_t)count * sizeof(MdmObjAttribute));
        if (!a) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(count * sizeof(MdmObjAttribute)));
            return MDM_RC_ERR_MEM;
        }
    }
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        // Each check is chained through ok, so no length is read once a bound fails. Traced: at 4,
        // name size 3 ("ab" and its zero), value length at 9, valueAt 11, a 2-byte value, flags at
        // 13, next entry at 17.
        bool ok = at + 2 <= size;
        uint32_t nameSize = ok ? zel_get_be16(p + at) : 0;
        ok = ok && nameSize >= 1 && at + 2 + nameSize + 2 <= size && p[at + 2 + nameSize - 1] == 0;
        uint32_t valueLength = ok ? zel_get_be16(p + at + 2 + nameSize) : 0;
        uint32_t valueAt = at + 2 + nameSize + 2;
        ok = ok && valueAt + valueLength + 4 <= size;
        // On a bad entry only the new array is freed; the list already in info is left as it was.
        if (!ok) {
            MdmMemFree(ctx, a);
            return MDM_RC_UNDEFINED_ERR;
        }
        // Name and value point into the stream rather than into copies.
        a[i].name = (const char*)(p + at + 2);
        a[i].value = p + valueAt;
        a[i].valueLength = valueLength;
        a[i].flags = zel_get_be32(p + valueAt + valueLength);
        at = valueAt + valueLength + 4;
    }
    // Bytes left after the last entry make the field damaged, because the entries must fill the
    // value exactly.
    if (at != size) {
        MdmMemFree(ctx, a);
        return MDM_RC_UNDEFINED_ERR;
    }
    // A repeated field 35 frees the earlier list, so only the last one in the record is kept.
    if (list->attributes)
        MdmMemFree(ctx, list->attributes);
    list->attributes = a;
    list->count = count;
    return MDM_RC_OK;
}

// Releases the attribute array and resets the list, so a failed decode leaves no list behind. With
// no array present it only clears the count.
static void free_attributes(MdmContext* ctx, MdmObjInfo* info)
{
    if (info->attributes.attributes)
        MdmMemFree(ctx, info->attributes.attributes);
    info->attributes.attributes = nullptr;
    info->attributes.count = 0;
}

static MdmRetCode decode_v6(MdmContext* ctx, Reader& r, MdmObjInfo* info, FamStat* st,
                            uint32_t* objectStatus)
{
    // Without a caller's stat, the stat fields are still decoded into this local copy so the type
    // checks below keep working; the values are then discarded.
    FamStat scratch{};
    FamStat* s = st ? st : &scratch;
    // Each field is a 6-byte header (u32 ID, u16 size) followed by its value; the loop runs until
    // the read position reaches the record's end.
    while (r.pos < r.total) {
        const uint32_t at = r.pos;
        // With fewer than 6 bytes left, the ID for the report is taken from whatever bytes remain,
        // zero-padded; for 3 bytes left, those 3 bytes are followed by one zero.
        if (!r.fits(6)) {
            uint32_t id = 0;
            uint8_t word[4] = {0, 0, 0, 0};
            memcpy(word, r.base + at, r.total - at < 4 ? r.total - at : 4);
            id = zel_get_be32(word);
            return damaged(ctx, {id, 0, at});
        }
        const uint32_t id = zel_get_be32(r.base + at);
        const uint32_t size = zel_get_be16(r.base + at + 4);
        r.pos += 6;
        if (!r.fits(size))
            return damaged(ctx, {id, size, at});
        const uint8_t* v = r.base + r.pos;
        r.pos += size;
        // An unknown ID is skipped after its value has been passed over and sets no bit in the
        // mask.
        if (id < 1 || id > 35) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_WARNING, "Unknown field ID=%d (size=%d, mask=0x%x), skipping",
                    (int)id, (int)size, (unsigned)info->mask);
            continue;
        }
        // A width of 0 marks a text field, 0xff marks a field whose size is not checked here, and
        // any other width is the exact size required.
        const uint8_t width = kMdmFieldWidth[id];
        if (width != 0 && width != 0xff && size != width)
            return damaged(ctx, {id, size, at});
        // Each value is read only when the width matches, otherwise it is 0; the switch takes the
        // one its field uses.
        uint32_t w32 = width == 4 ? zel_get_be32(v) : 0;
        uint64_t w64 = width == 8 ? zel_get_be64(v) : 0;
        uint8_t w8 = width == 1 ? v[0] : 0;
        const char* text = nullptr;
        if (width == 0 && !take_text(v, size, &text))
            return damaged(ctx, {id, size, at});
        // The type in s must already allow the field, so field 13 must come before fields 23 to 25
        // in the record.
        if ((id == 23 && s->type != FAM_OBJ_LINK) ||
            ((id == 24 || id == 25) && !mdm_has_device_words(s->type))) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Incorrect object type=%d", (int)s->type);
            return MDM_RC_UNDEFINED_ERR;
        }
        /* The link target and the device words share the stat record's
         * storage: a later object type must still fit the one taken, or
         * the device words would be read as a link target (or a pointer
         * as device words). */
        if (id == 13 && (((info->mask & MDM_OI_STAT_LINK) && w32 != FAM_OBJ_LINK) ||
                         ((info->mask & MDM_OI_STAT_DEVICE) && !mdm_has_device_words(w32)))) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Incorrect object type=%d", (int)w32);
            return MDM_RC_UNDEFINED_ERR;
        }
        switch (id) {
        case 1: info->dummyData = w8; break;
        case 2: info->lastRecord = w8; break;
        case 3: info->statValid = w8; break;
        case 4: info->dataFormat = w32; break;
        case 5: info->attributeMask = w32; break;
        case 6: info->createMask = w32; break;
        case 7: info->moveToOffset = w8; break;
        case 8: info->offset = w64; break;
        case 9: info->archivePath = text; break;
        case 10: info->storagePath = text; break;
        // The status also goes to the caller's output word.
        case 11:
            info->objectStatus = w8;
            *objectStatus = w8;
            break;
        case 12: info->writerType = w32; break;
        case 13: s->type = w32; break;
        case 14: s->size = w64; break;
        case 15: s->uid = w32; break;
        case 16: s->gid = w32; break;
        case 17: s->mode = w32; break;
        case 18: s->modificationTime = w64; break;
        case 19: s->accessTime = w64; break;
        case 20: s->creationTime = w64; break;
        // Text fields point into the stream.
        case 21: s->ownerName = (void*)text; break;
        case 22: s->groupName = (void*)text; break;
        case 23: s->u.linkTarget = (void*)text; break;
        // Field 24 fills index 1 and field 25 fills index 0, the same order decode_old uses.
        case 24: s->u.deviceNumbers[1] = w32; break;
        case 25: s->u.deviceNumbers[0] = w32; break;
        case 26: break; /* no HSM status word on this system */
        case 27: info->resultCode = w32; break;
        case 28: info->objectId = w32; break;
        case 29: info->zoneOffsetValid = w8; break;
        case 30: info->zoneOffset = w64; break;
        case 31: info->zoneLengthValid = w8; break;
        case 32: info->zoneLength = w64; break;
        case 33: info->mediumOffset = w64; break;
        case 34: info->mediumBlock = w64; break;
        // A memory failure is returned as it is; any other attribute failure is reported as damage
        // to field 35.
        case 35: {
            MdmRetCode rc = take_attributes(ctx, v, size, &info->attributes);
            if (rc == MDM_RC_ERR_MEM)
                return rc;
            if (rc != MDM_RC_OK)
                return damaged(ctx, {id, size, at});
            break;
        }
        }
        // Every known field sets its group bit, even an empty text field; the check on field 13
        // reads these bits for fields seen earlier.
        info->mask |= mdm_field_group(id);
    }
    return MDM_RC_OK;
}

/* The fixed layouts of versions 1 to 5. */
namespace {
// Reading fails stickily: after the first failure every read returns 0 or null without advancing,
// so decode_old can read the whole fixed layout and test ok once. field keeps the ID of the latest
// read attempted.
struct OldReader {
    Reader& r;
    uint32_t field = 0; /* the field being read, for the damage report */
    bool ok = true;
    // Returns a pointer into the stream and moves past n bytes; take(0) still gives a non-null
    // pointer while ok holds.
    const uint8_t* take(uint32_t n)
    {
        if (!ok || !r.fits(n)) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = r.base + r.pos;
        r.pos += n;
        return p;
    }
    uint8_t u8(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint32_t u32(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(4);
        return p ? zel_get_be32(p) : 0;
    }
    uint64_t u64(uint32_t f)
    {
        field = f;
        const uint8_t* p = take(8);
        return p ? zel_get_be64(p) : 0;
    }
    /* A u32-length-prefixed text: absent for length 0, else it ends with
     * its zero byte. */
    const char* text(uint32_t f)
    {
        // The length is read through u32, which also records f as the current field.
        uint32_t n = u32(f);
        if (!ok || n == 0)
            return nullptr;
        const uint8_t* p = take(n);
        if (!p || p[n - 1] != 0) {
            ok = false;
            return nullptr;
        }
        return (const char*)p;
    }
};
} // namespace

// Fixed field order that varies by version: from 4 the medium position comes first, from 3 there
// are the stat-valid byte and separate access and creation times, from 5 each attribute has flags,
// and from 2 the writer type comes last.
static MdmRetCode decode_old(MdmContext* ctx, Reader& r, uint32_t version, MdmObjInfo* info,
                             FamStat* st, uint32_t* objectStatus)
{
    FamStat scratch{};
    FamStat* s = st ? st : &scratch;
    OldReader o{r};
    uint64_t m = 0;
    if (version >= 4) {
        info->mediumOffset = o.u64(33);
        info->mediumBlock = o.u64(34);
        m |= MDM_OI_POSITION;
    }
    // Before version 3 the stat block is always present and counts as valid.
    info->statValid = 1;
    if (version >= 3) {
        info->statValid = o.u8(3);
        m |= MDM_OI_STAT_VALID;
    }
    // In version 3 and later, a stat-valid byte other than 1 means the whole stat block is absent
    // from the record.
    if (info->statValid == 1 || version < 3) {
        s->type = o.u32(13);
        s->size = o.u64(14);
        s->uid = o.u32(15);
        s->gid = o.u32(16);
        s->mode = o.u32(17);
        s->modificationTime = o.u64(18);
        // Older records carry a single time, which also serves as the access and creation times.
        s->accessTime = s->creationTime = s->modificationTime;
        if (version >= 3) {
            s->accessTime = o.u64(19);
            s->creationTime = o.u64(20);
        }
        // The device words and all three texts are always read so that the position stays in step;
        // they are used only according to the type.
        const uint32_t dev2 = o.u32(24);
        const uint32_t dev1 = o.u32(25);
        const char* owner = o.text(21);
        const char* group = o.text(22);
        const char* link = o.text(23);
        s->ownerName = (void*)owner;
        s->groupName = (void*)group;
        m |= MDM_OI_STAT_TYPE | MDM_OI_STAT_TIMES | MDM_OI_STAT_MODE | MDM_OI_STAT_IDS;
        if (owner || group)
            m |= MDM_OI_STAT_NAMES;
        // A link type with no target text falls through to the device branch, which takes effect
        // only if that type has device words.
        if (s->type == FAM_OBJ_LINK && link) {
            s->u.linkTarget = (void*)link;
            m |= MDM_OI_STAT_LINK;
        } else if (mdm_has_device_words(s->type)) {
            s->u.deviceNumbers[0] = dev1;
            s->u.deviceNumbers[1] = dev2;
            m |= MDM_OI_STAT_DEVICE;
        }
    }
    // These fields follow the stat block whether or not that block was present.
    info->dummyData = o.u8(1);
    info->lastRecord = o.u8(2);
    info->moveToOffset = o.u8(7);
    info->objectId = o.u32(28);
    info->attributeMask = o.u32(5);
    info->createMask = o.u32(6);
    info->offset = o.u64(8);
    const uint32_t status = o.u32(11);
    // info keeps only the low byte, while the caller receives the whole word.
    info->objectStatus = (uint8_t)status;
    *objectStatus = status;
    info->storagePath = o.text(10);
    info->archivePath = o.text(9);
    m |= MDM_OI_DUMMY_DATA | MDM_OI_LAST_RECORD | MDM_OI_OFFSET | MDM_OI_OBJECT_ID |
         MDM_OI_MASKS | MDM_OI_STATUS | MDM_OI_PATHS;
    // Offset of the count, used for the damage report.
    const uint32_t countAt = r.pos;
    const uint32_t count = o.u32(35);
    // Smallest entry: a 4-byte name length, 1 name byte, a 4-byte value length, and 4 flag bytes
    // from version 5. With 26 bytes left in version 5, 26/13 allows at most 2 entries.
    const uint32_t minEntry = 4 + 1 + 4 + (version >= 5 ? 4 : 0);
    // When an earlier read has failed, the count is not checked here; that failure is reported at
    // the final ok test.
    if (o.ok && count > (r.total - r.pos) / minEntry)
        return damaged(ctx, {35, count, countAt});
    if (o.ok && count) {
        MdmObjAttribute* a = (MdmObjAttribute*)MdmMemAlloc(ctx, (uint64_t)count * sizeof(MdmObjAttribute));
        if (!a) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Memory allocation error (size=%d)",
                    (int)(count * sizeof(MdmObjAttribute)));
            return MDM_RC_ERR_MEM;
        }
        // The list is attached before its entries are read, so if reading fails the caller's
        // free_attributes releases it.
        info->attributes.attributes = a;
        info->attributes.count = count;
        // The loop stops at the first failed read; the decode then fails at the ok test and the
        // caller frees the list.
        for (uint32_t i = 0; i < count && o.ok; i++) {
            a[i].name = o.text(35);
            if (o.ok && !a[i].name)
                o.ok = false; /* an attribute without a name */
            const uint32_t n = o.u32(35);
            // An empty value gives a non-null pointer with length 0, because take(0) succeeds.
            a[i].value = o.take(n);
            a[i].valueLength = n;
            a[i].flags = version >= 5 ? o.u32(35) : 0;
        }
        m |= MDM_OI_ATTRIBUTES;
    }
    if (version >= 2) {
        info->writerType = o.u32(12);
        m |= MDM_OI_WRITER_TYPE;
    }
    // The damage report gives the field being read when reading stopped and the position reached,
    // with size 0.
    if (!o.ok)
        return damaged(ctx, {o.field, 0, r.pos});
    info->zoneOffsetValid = 0;
    info->zoneOffset = 0;
    info->zoneLength = 0;
    // The mask is replaced outright with the groups this layout carried.
    info->mask = m;
    return MDM_RC_OK;
}

MdmRetCode MdmDecodeFamObjInfoStream(MdmContext* ctx, FamContext* /*fam*/, const void* stream,
                                     MdmObjInfo* info, uint32_t* objectStatus)
{
    // Without a context nothing can be logged, so the error goes through MDM_NO_CONTEXT.
    if (!ctx)
        return MDM_NO_CONTEXT(UNIT, MDM_RC_ERR_PARAM);
    if (!stream || !info || !objectStatus) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid parameter");
        return MDM_RC_ERR_PARAM;
    }
    *objectStatus = 0;
    // The caller's stat and codecInfo pointers survive the reset of info; every other field,
    // including the attribute list pointer, is zeroed.
    FamStat* st = info->stat;
    const uint64_t* codec = info->codecInfo;
    memset(info, 0, sizeof *info);
    info->stat = st;
    info->codecInfo = codec;
    if (st) {
        memset(st, 0, sizeof *st);
        st->encoding = FAM_ENCODING_UTF8;
    }
    const uint8_t* p = (const uint8_t*)stream;
    // The first word is the record's total length, including itself; the version is read only when
    // the record claims at least 8 bytes.
    Reader r{p, zel_get_be32(p), 0};
    const uint32_t version = r.total >= 8 ? zel_get_be32(p + 4) : 0;
    // A version-0 record needs 16 bytes: length, version, object ID and a status word.
    const uint32_t least = version == 0 ? 16u : MDM_OBJINFO_MIN_LENGTH;
    if (r.total < least || r.total > MDM_OBJINFO_MAX_LENGTH) {
        MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Invalid object information record length=%u",
                (unsigned)r.total);
        return MDM_RC_UNDEFINED_ERR;
    }
    // Fields start after the 8-byte length and version header.
    r.pos = 8;
    info->version = version;
    MdmRetCode rc;
    MdmRetCode result;
    if (version == 0) {
        info->objectId = zel_get_be32(p + 8);
        const uint32_t word = zel_get_be32(p + 12);
        // A version-0 record holds only an object ID and a status word that must be 1 or 2; 2
        // becomes objectStatus 1 and 1 becomes 0.
        if (word != 1 && word != 2) {
            MDM_LOG(ctx, UNIT, ZEL_LOG_SEV_ERROR, "Unknow retcode %d", (int)word);
            return MDM_RC_UNDEFINED_ERR;
        }
        info->objectStatus = word == 2 ? 1 : 0;
        *objectStatus = info->objectStatus;
        info->resultCode = MDM_OI_RC_STAT_FAILED;
        info->mask = MDM_OI_OBJECT_ID | MDM_OI_STATUS | MDM_OI_RESULT;
        // Version 0 returns MDM_OI_RC_STAT_FAILED instead of OK and sends no event.
        return MDM_OI_RC_STAT_FAILED;
    }
    // Versions below MDM_OBJINFO_VERSION use the fixed layouts; that version and any higher one
    // use tagged fields.
    if (version < MDM_OBJINFO_VERSION)
        rc = decode_old(ctx, r, version, info, st, objectStatus);
    else
        rc = decode_v6(ctx, r, info, st, objectStatus);
    // On failure the attributes are freed and the caller's status is cleared, but other fields of
    // info may keep values already decoded.
    if (rc != MDM_RC_OK) {
        free_attributes(ctx, info);
        *objectStatus = 0;
        return rc;
    }
    // A decoded result-code field becomes the return value; without one the result is OK.
    result = (info->mask & MDM_OI_RESULT) ? info->resultCode : MDM_RC_OK;
    // The event is sent only after a successful decode, carrying the path pointers into the
    // stream, or null for absent paths.
    MdmEvent ev{1, 11, 0, 0, 0, 0, 0};
    mdm_event_set_ptr(&ev, 0, info->storagePath);
    mdm_event_set_ptr(&ev, 1, info->archivePath);
    MdmNotifyEvent(ctx, &ev);
    return result;
}
