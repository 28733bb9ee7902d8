// The record readers: the generic reader over a type's descriptor, and the
// one-line reader of every type of the catalogue.
#include <cstdio>
#include <cstring>

#include "cam_internal.h"
#include "cam_readers.h"

namespace {

// The wanted conversion type of each member kind.
CamParamType wanted_type(uint8_t kind)
{
    switch (kind) {
    case CAM_KIND_STRING: return CAM_TYPE_STRING;
    case CAM_KIND_INT64: return CAM_TYPE_LONG;
    case CAM_KIND_INT32: return CAM_TYPE_INT;
    default: return CAM_TYPE_BOOLEAN;
    }
}

// The reply table of that name: 0 with the table, or 5 when the last reply
// holds no out parameter of that name. One that holds no table counts as
// absent too (and is not handed out: a scalar is never copied here); one
// sent nil is a table without rows or columns.
CamRetCode find_table(CamSession* s, const char* name, CamArray** table, int32_t* at)
{
    int32_t index = 0;
    CamOutParam* p = cam_find_out_param(s, name, &index);
    // A table sent nil reads as a table without rows or columns.
    static CamArray empty = {0, 0, nullptr};
    if (p == nullptr || (p->type != CAM_TYPE_NULL && (p->type != CAM_TYPE_ARRAY || p->value == nullptr)))
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, index, -1);
    *at = index;
    *table = p->type == CAM_TYPE_NULL ? &empty : static_cast<CamArray*>(p->value);
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

// The column of a catalogue name: "sup_" and "inf_" names are looked up
// with ">" or "<" in place of their first three characters, and a missing
// "UNDERSCORE" as "_".
void find_column(CamSession* s, CamArray* table, const char* column, CamColumnCacheEntry* e)
{
    char lookup[256];
    const char* name = column;
    if (strncmp(column, "sup_", 4) == 0 || strncmp(column, "inf_", 4) == 0) {
        snprintf(lookup, sizeof lookup, "%c%s", column[0] == 's' ? '>' : '<', column + 3);
        name = lookup;
    }
    CamParamType type = CAM_TYPE_UNSUPPORTED;
    uint32_t count = 0;
    void** cells = cam_get_column_name(s, table, name, &type, &count);
    if (cells == nullptr && strcmp(column, "UNDERSCORE") == 0) {
        type = CAM_TYPE_UNSUPPORTED;
        count = 0;
        cells = cam_get_column_name(s, table, "_", &type, &count);
    }
    e->cells = cells;
    e->type = type;
    e->count = cells != nullptr ? count : 0;
}

} // namespace

namespace {

// How the rows after the first store a cached column's cell in its member.
enum CamColumnStep : uint8_t {
    kStepLong,    // a long cell into an int64_t member (null: unset)
    kStepInt,     // an int cell into an int32_t member (null: unset)
    kStepBool,    // a boolean cell into a 32-bit boolean (null: unset)
    kStepText,    // through the conversion, the reply's own text copied out
    kStepConvert, // through the conversion
};

// The conversion of a column's cells to a member of that kind, and how a
// row stores it. A number stored as the member's own type is copied, as
// its cell of the conversion matrix would copy it.
void resolve_column(CamSession* s, const CamRecordDesc* d, uint32_t id, CamColumnCacheEntry* e)
{
    const uint8_t kind = d->kinds[id];
    CamConvertFn convert = (uint32_t)e->type <= CAM_TYPE_BOOLEAN
                               ? s->matrix[e->type * 7 + wanted_type(kind)]
                               : cam_convert_unsupported;
    if (convert == nullptr)
        convert = cam_convert_unsupported;
    e->convert = convert;
    e->offset = d->offsets[id];
    if (convert == cam_convert_long_to_long)
        e->step = kStepLong;
    else if (convert == cam_convert_int_to_int)
        e->step = kStepInt;
    else if (convert == cam_convert_bool_to_bool)
        e->step = kStepBool;
    else if (kind == CAM_KIND_STRING)
        e->step = kStepText;
    else
        e->step = kStepConvert;
}

// One field of the row from its cached column.
inline CamRetCode read_field(CamSession* s, const CamRecordDesc* d, const CamColumnCacheEntry* e,
                             uint32_t id, uint32_t row, char* bytes)
{
    // A row past the column's cells reads as an absent column.
    if (e->cells == nullptr || row >= e->count)
        return ZEL_CAM_RC_OK;
    void* member = bytes + e->offset;
    const void* cell = e->cells[row];
    switch (e->step) {
    case kStepLong: {
        const int64_t v = cell != nullptr ? *static_cast<const int64_t*>(cell) : CAM_UNSET_LONG;
        memcpy(member, &v, sizeof v);
        return ZEL_CAM_RC_OK;
    }
    case kStepInt: {
        const int32_t v = cell != nullptr ? *static_cast<const int32_t*>(cell) : CAM_UNSET_INT;
        memcpy(member, &v, sizeof v);
        return ZEL_CAM_RC_OK;
    }
    case kStepBool: {
        const int32_t v = cell != nullptr ? *static_cast<const int32_t*>(cell) : CAM_UNSET_BOOL;
        memcpy(member, &v, sizeof v);
        return ZEL_CAM_RC_OK;
    }
    default:
        break;
    }
    int32_t crc;
    if (e->step == kStepText) {
        char* text = nullptr;
        crc = e->convert(s, cell, &text);
        // Only the reply's own text is copied for the caller: a text the
        // conversion made is a caller result already (a plain block under
        // capacity bit 4), and a copy of it would be lost.
        if (crc == 0)
            *static_cast<char**>(member) = text == cell ? cam_result_string(s, text) : text;
    } else {
        crc = e->convert(s, cell, member);
    }
    if (crc != 0) {
        CAM_LOG(s, 5, CAM_LOG_ERROR, "impossible to convert received type %d to %s rCode:%d\n", e->type,
                d->columns[id], crc);
        return cam_set_last(s, ZEL_CAM_RC_ERR_GET_STR_TYPE_CONVERSION);
    }
    return ZEL_CAM_RC_OK;
}

// What finding the table of the first row again leaves behind: the look-up
// cache entry, written again only when it was emptied or written since
// this context's last row wrote it, and the last code 0.
void cached_table(CamSession* s, CAMModuleContext* c)
{
    if (s->lookupCache == nullptr || s->lookupSerial != c->rowLookupSerial) {
        cam_lookup_record(s, c->rowTableName, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, c->rowTableIndex, -1);
        c->rowLookupSerial = s->lookupSerial;
    }
    s->lastRetCode = 0;
}

// How many rows ahead a row asks for the cells it will read.
constexpr uint32_t kAhead = 8;

// Rows after the first while the column cache is valid: the fields the
// first row found a column for, with the table it found.
CamRetCode read_cached_row(const CamRecordDesc* d, CAMModuleContext* c, uint32_t row, void* record)
{
    CamSession* s = c->session;
    cached_table(s, c); // the last code 0 too, as the column count's read leaves it
    if (c->rowColumns > d->n)
        CAM_LOG(s, 20, CAM_LOG_ERROR, "%s: %i columns received, only the %i first can be treated\n", d->name,
                (int32_t)c->rowColumns, (int32_t)d->n);
    memcpy(record, d->zero, d->size);
    if (c->fieldList != nullptr && c->rowColumns == 0)
        return ZEL_CAM_RC_OK;
    const uint32_t* list = c->fieldList != nullptr ? c->fieldList : d->allFields;
    auto* bytes = static_cast<char*>(record);
    for (uint32_t k = 0; k < c->columnLiveCount; ++k) {
        const uint32_t i = c->columnLive[k];
        const CamColumnCacheEntry* e = &c->columnCache[i];
        // The rows of a list are read in order, a column at a time: the
        // cells some rows ahead are asked for now (a read of a cell that
        // is not there yet would wait for memory at every column).
        if (e->cells != nullptr) {
            if (row + 2 * kAhead < e->count)
                __builtin_prefetch(&e->cells[row + 2 * kAhead]);
            if (row + kAhead < e->count)
                __builtin_prefetch(e->cells[row + kAhead]);
        }
        const CamRetCode frc = read_field(s, d, e, list[i], row, bytes);
        if (frc != ZEL_CAM_RC_OK)
            return frc;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

extern "C" CamRetCode cam_record_read(const CamRecordDesc* d, CAMModuleContext* c,
                                      uint32_t* rowOrCount, void* record, const char* tableName)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    if (!c->connected) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "The session is disconnected");
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_CONNECTED);
    }
    if (rowOrCount == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    if (record != nullptr && c->columnCacheValid != 0 && c->rowDesc == d && c->rowTableAsked == tableName)
        return read_cached_row(d, c, *rowOrCount, record);

    CamArray* table = nullptr;
    CamRetCode rc = ZEL_CAM_RC_ERR_NOT_FOUND;
    const char* found = nullptr;
    int32_t index = -1;
    if (tableName != nullptr) {
        rc = find_table(s, tableName, &table, &index);
        found = tableName;
    } else {
        for (uint32_t i = 0; i < d->tableCount && rc == ZEL_CAM_RC_ERR_NOT_FOUND; ++i) {
            rc = find_table(s, d->tables[i], &table, &index);
            found = d->tables[i];
        }
    }
    if (rc != ZEL_CAM_RC_OK)
        return rc;

    const uint32_t received = cam_get_array_nb_column(s, table);
    uint32_t columns = received;
    if (columns > d->n) {
        CAM_LOG(s, 20, CAM_LOG_ERROR, "%s: %i columns received, only the %i first can be treated\n",
                d->name, (int32_t)columns, (int32_t)d->n);
        columns = d->n;
    }
    if (record == nullptr) {
        *rowOrCount = cam_get_array_nb_lines(s, table);
        return ZEL_CAM_RC_OK;
    }

    // What the further rows read again without a search.
    auto keep_table = [&] {
        c->rowDesc = d;
        c->rowTableAsked = tableName;
        c->rowTableName = found;
        c->rowTableIndex = index;
        c->rowColumns = received;
    };
    const uint32_t row = *rowOrCount;
    memcpy(record, d->zero, d->size);
    const uint32_t* list = d->allFields;
    uint32_t count = d->n;
    if (c->fieldList != nullptr) {
        list = c->fieldList;
        count = columns;
        if (count == 0) {
            c->columnLiveCount = 0;
            c->columnCacheValid = 1;
            keep_table();
            return ZEL_CAM_RC_OK;
        }
    }
    auto* bytes = static_cast<char*>(record);
    uint32_t live = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = list[i];
        if (id == d->n || id == CAM_FIELD_LIST_END)
            break;
        if (id >= d->n) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid Member of Str_%s %i", d->name, (int32_t)id);
            return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
        }
        CamColumnCacheEntry* e = &c->columnCache[i];
        find_column(s, table, d->columns[id], e);
        resolve_column(s, d, id, e);
        if (e->cells != nullptr)
            c->columnLive[live++] = (uint8_t)i;
        const CamRetCode frc = read_field(s, d, e, id, row, bytes);
        if (frc != ZEL_CAM_RC_OK)
            return frc;
    }
    c->columnLiveCount = live;
    c->columnCacheValid = 1;
    keep_table();
    return ZEL_CAM_RC_OK;
}

#define CAM_RECORD(X, N, TABLES, ATTRS)                                                      \
    extern "C" CamRetCode cam_get_Str_##X(CAMModuleContext* context, uint32_t* rowOrCount,    \
                                          void* record, const char* tableName)              \
    {                                                                                        \
        return cam_record_read(&cam_record_desc_##X, context, rowOrCount, record, tableName); \
    }
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

extern "C" {

const CamRecordReader cam_record_readers[] = {
#define CAM_RECORD(X, N, TABLES, ATTRS) {&cam_record_desc_##X, cam_get_Str_##X},
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END
};

const uint32_t cam_record_reader_count = sizeof(cam_record_readers) / sizeof(cam_record_readers[0]);

CAMStrReaderCb cam_record_reader_find(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < cam_record_reader_count; ++i)
        if (strcmp(cam_record_readers[i].desc->name, name) == 0)
            return cam_record_readers[i].read;
    return nullptr;
}

} // extern "C"
