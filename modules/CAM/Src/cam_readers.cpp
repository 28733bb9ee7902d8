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
CamRetCode find_table(CamSession* s, const char* name, CamArray** table)
{
    int32_t index = 0;
    CamOutParam* p = cam_find_out_param(s, name, &index);
    // A table sent nil reads as a table without rows or columns.
    static CamArray empty = {0, 0, nullptr};
    if (p == nullptr || (p->type != CAM_TYPE_NULL && (p->type != CAM_TYPE_ARRAY || p->value == nullptr)))
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, index, -1);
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

    CamArray* table = nullptr;
    CamRetCode rc = ZEL_CAM_RC_ERR_NOT_FOUND;
    if (tableName != nullptr) {
        rc = find_table(s, tableName, &table);
    } else {
        for (uint32_t i = 0; i < d->tableCount && rc == ZEL_CAM_RC_ERR_NOT_FOUND; ++i)
            rc = find_table(s, d->tables[i], &table);
    }
    if (rc != ZEL_CAM_RC_OK)
        return rc;

    uint32_t columns = cam_get_array_nb_column(s, table);
    if (columns > d->n) {
        CAM_LOG(s, 20, CAM_LOG_ERROR, "%s: %i columns received, only the %i first can be treated\n",
                d->name, (int32_t)columns, (int32_t)d->n);
        columns = d->n;
    }
    if (record == nullptr) {
        *rowOrCount = cam_get_array_nb_lines(s, table);
        return ZEL_CAM_RC_OK;
    }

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
            return ZEL_CAM_RC_OK;
        }
    }
    auto* bytes = static_cast<char*>(record);
    // One field of the row from its cached column (found by the first row).
    auto field = [&](uint32_t i, uint32_t id) -> CamRetCode {
        CamColumnCacheEntry* e = &c->columnCache[i];
        // A row past the column's cells reads as an absent column.
        if (e->cells == nullptr || row >= e->count)
            return ZEL_CAM_RC_OK;
        const uint8_t kind = d->kinds[id];
        void* member = bytes + d->offsets[id];
        CamConvertFn convert = (uint32_t)e->type <= CAM_TYPE_BOOLEAN
                                   ? s->matrix[e->type * 7 + wanted_type(kind)]
                                   : cam_convert_unsupported;
        if (convert == nullptr)
            convert = cam_convert_unsupported;
        // A number stored as the member's own type is copied here, as its
        // cell of the conversion matrix would copy it.
        const void* cell = e->cells[row];
        if (convert == cam_convert_long_to_long) {
            const int64_t v = cell != nullptr ? *static_cast<const int64_t*>(cell) : CAM_UNSET_LONG;
            memcpy(member, &v, sizeof v);
            return ZEL_CAM_RC_OK;
        }
        if (convert == cam_convert_int_to_int || convert == cam_convert_bool_to_bool) {
            const int32_t unset =
                convert == cam_convert_int_to_int ? CAM_UNSET_INT : CAM_UNSET_BOOL;
            const int32_t v = cell != nullptr ? *static_cast<const int32_t*>(cell) : unset;
            memcpy(member, &v, sizeof v);
            return ZEL_CAM_RC_OK;
        }
        int32_t crc;
        if (kind == CAM_KIND_STRING) {
            char* text = nullptr;
            crc = convert(s, e->cells[row], &text);
            // Only the reply's own text is copied for the caller: a text
            // the conversion made is a caller result already (a plain
            // block under capacity bit 4), and a copy of it would be lost.
            if (crc == 0)
                *static_cast<char**>(member) = text == e->cells[row] ? cam_result_string(s, text) : text;
        } else {
            crc = convert(s, e->cells[row], member);
        }
        if (crc != 0) {
            CAM_LOG(s, 5, CAM_LOG_ERROR, "impossible to convert received type %d to %s rCode:%d\n",
                    e->type, d->columns[id], crc);
            return cam_set_last(s, ZEL_CAM_RC_ERR_GET_STR_TYPE_CONVERSION);
        }
        return ZEL_CAM_RC_OK;
    };
    if (c->columnCacheValid != 0) {
        // The fields the first row checked and found a column for.
        for (uint32_t k = 0; k < c->columnLiveCount; ++k) {
            const uint32_t i = c->columnLive[k];
            const CamRetCode frc = field(i, list[i]);
            if (frc != ZEL_CAM_RC_OK)
                return frc;
        }
        return ZEL_CAM_RC_OK;
    }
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
        if (e->cells != nullptr)
            c->columnLive[live++] = (uint8_t)i;
        const CamRetCode frc = field(i, id);
        if (frc != ZEL_CAM_RC_OK)
            return frc;
    }
    c->columnLiveCount = live;
    c->columnCacheValid = 1;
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
