// The request writers: the column list of a record type, and a record (or
// the names of its listed members) as a table parameter, both driven by
// the type's descriptor; the per-type writers over them.
#include <cstdio>
#include <cstring>

#include "cam_internal.h"
#include "cam_struct.h"

namespace {

// The column name written for CAM_FIELD_NULL_COLUMN by every writer below, in place of a member's
// stored column name.
const char kNullColumn[] = "NullParam";

// Steps shared by the writers: the context (1 when bad) and the
// connection (43).
bool usable(CAMModuleContext* c, CamRetCode* rc)
{
    // The context is checked before anything in its session is read. The code for a bad context is
    // not recorded as the session's last one, unlike the disconnected case below.
    if (!CAM_CHECK_CONTEXT(c)) {
        *rc = ZEL_CAM_RC_ERR_PERM;
        return false;
    }
    if (!c->connected) {
        CAM_LOG(c->session, 2, CAM_LOG_ERROR, "The session is disconnected");
        *rc = cam_set_last(c->session, ZEL_CAM_RC_ERR_NOT_CONNECTED);
        return false;
    }
    return true;
}

// The previous reply's results released, and SES_ID added once per request.
CamRetCode open_request(CAMModuleContext* c)
{
    CamSession* s = c->session;
    // Each writer passes through here before adding anything. Results still held from the previous
    // reply are released, and the lookup cache is emptied first, so the new request starts from
    // fresh memory.
    if (cam_mem_request_held(s)) {
        cam_clear_lookup_cache(s);
        cam_mem_release_request(s);
    }
    // sesIdAdded stays set until the command is sent, so a second writer for the same request
    // skips SES_ID. If adding it fails, the flag stays 0 and the next writer tries again.
    if (c->sesIdAdded)
        return ZEL_CAM_RC_OK;
    CamRetCode rc = cam_add_long_parameter(s, c->SES_ID, "SES_ID");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 3, CAM_LOG_ERROR, "Impossible to set SES_ID %i", (int32_t)c->SES_ID);
        return rc;
    }
    c->sesIdAdded = 1;
    return ZEL_CAM_RC_OK;
}

// Ids before the end (CAM_FIELD_LIST_END or N), at most N.
uint32_t count_fields(const CamRecordDesc* d, const uint32_t* fields)
{
    uint32_t n = 0;
    // Counting stops at the first of three ends. With N=5, {2,0,CAM_FIELD_LIST_END} gives 2,
    // {4,5,1} gives 2 because 5 equals N, and seven ids with no end give 5.
    while (n < d->n && fields[n] != CAM_FIELD_LIST_END && fields[n] != d->n)
        ++n;
    return n;
}

// 13 and "Invalid Member of Str_<X> %i" for the first id that is neither
// a member nor the null column.
CamRetCode check_ids(const CamRecordDesc* d, CamSession* s, const uint32_t* fields, uint32_t count)
{
    // Every id is checked before the list's parameter is built, so a bad id leaves this list out
    // of the request. The null-column id passes even though it is above N.
    for (uint32_t i = 0; i < count; ++i) {
        if (fields[i] < d->n || fields[i] == CAM_FIELD_NULL_COLUMN)
            continue;
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid Member of Str_%s %i", d->name, (int32_t)fields[i]);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    return ZEL_CAM_RC_OK;
}

CamRetCode no_memory(CamSession* s)
{
    CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
    return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
}

// The column type of a member kind.
CamParamType column_type(uint8_t kind)
{
    // Any kind other than string, 64-bit or 32-bit integer goes out as a boolean column.
    switch (kind) {
    case CAM_KIND_STRING: return CAM_TYPE_STRING;
    case CAM_KIND_INT64: return CAM_TYPE_LONG;
    case CAM_KIND_INT32: return CAM_TYPE_INT;
    default: return CAM_TYPE_BOOLEAN;
    }
}

// A record's column goes out under another name: ">" or "<" for a "sup_"
// or "inf_" name's first three letters, "_" for a name beginning
// "UNDERSCORE".
bool renamed(const char* name)
{
    // Only the prefixes are compared, so any name after "sup_" or "inf_" qualifies, as does any
    // name starting with "UNDERSCORE".
    return strncmp(name, "sup_", 4) == 0 || strncmp(name, "inf_", 4) == 0 ||
           strncmp(name, "UNDERSCORE", 10) == 0;
}

// The new name into out, which holds at least the stored name's length.
void rewrite(const char* name, char* out)
{
    if (strncmp(name, "UNDERSCORE", 10) == 0) {
        // A name starting with "UNDERSCORE" has at least 11 bytes with its terminator, so the 2
        // bytes of "_" always fit.
        strcpy(out, "_");
        return;
    }
    // Reached only when renamed() is true, so the name begins "sup_" or "inf_". The text from
    // index 3 keeps the underscore: "sup_price" (10 bytes) becomes ">_price" (8 bytes).
    out[0] = name[0] == 's' ? '>' : '<';
    strcpy(out + 1, name + 3);
}

} // namespace

extern "C" CamRetCode cam_struct_add_column_list(const CamRecordDesc* d, CAMModuleContext* c,
                                                 const uint32_t* fields)
{
    CamRetCode rc = ZEL_CAM_RC_OK;
    if (!usable(c, &rc))
        return rc;
    CamSession* s = c->session;
    // A null list stands for allFields, all N members in id order, taken without searching for an
    // end.
    const uint32_t* ids = fields != nullptr ? fields : d->allFields;
    const uint32_t count = fields != nullptr ? count_fields(d, fields) : d->n;
    if ((rc = open_request(c)) != ZEL_CAM_RC_OK)
        return rc;
    if ((rc = check_ids(d, s, ids, count)) != ZEL_CAM_RC_OK)
        return rc;
    // snprintf cuts a type name that would make the result longer than 95 characters instead of
    // overrunning param.
    char param[96];
    snprintf(param, sizeof param, "%sLstAttribute", d->name);
    const char** names = nullptr;
    // With no ids, names stays null and an empty string array is still added under the
    // "<X>LstAttribute" name.
    if (count > 0) {
        names = static_cast<const char**>(s->mallocCb(count * sizeof(char*)));
        if (names == nullptr)
            return no_memory(s);
        cam_mem_mark_used(s);
        // The array holds only pointers to descriptor names or kNullColumn. It is freed right
        // after the add returns, on success or failure.
        for (uint32_t i = 0; i < count; ++i)
            names[i] = ids[i] == CAM_FIELD_NULL_COLUMN ? kNullColumn : d->columns[ids[i]];
    }
    rc = cam_add_string_array_parameter(s, names, count, param);
    if (names != nullptr)
        s->freeCb(static_cast<void*>(names));
    return rc;
}

extern "C" CamRetCode cam_struct_add_record_n(const CamRecordDesc* d, CAMModuleContext* c,
                                              const uint32_t* fields, uint32_t count,
                                              const void* record)
{
    CamRetCode rc = ZEL_CAM_RC_OK;
    if (!usable(c, &rc))
        return rc;
    CamSession* s = c->session;
    // A null list adds nothing and gives 0 once the context and connection pass.
    // cam_struct_add_record never gets here with a null list, because it substitutes allFields.
    if (fields == nullptr)
        return ZEL_CAM_RC_OK;
    // count is unsigned, so only the upper bound needs a check. Ids past count are never read.
    if (count > d->n) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid number of %s field. It must be >=0 and <=%i", d->name,
                (int32_t)d->n);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    }
    if ((rc = open_request(c)) != ZEL_CAM_RC_OK)
        return rc;

    // Without a record, the names go out as a string array named after the type itself, not
    // "<X>LstAttribute", and no name is rewritten.
    if (record == nullptr) {
        if ((rc = check_ids(d, s, fields, count)) != ZEL_CAM_RC_OK)
            return rc;
        if (count == 0)
            return cam_add_string_array_parameter(s, nullptr, 0, d->name);
        auto** names = static_cast<const char**>(cam_mem_alloc(s, count * sizeof(char*)));
        if (names == nullptr)
            return no_memory(s);
        for (uint32_t i = 0; i < count; ++i)
            names[i] = fields[i] == CAM_FIELD_NULL_COLUMN ? kNullColumn : d->columns[fields[i]];
        rc = cam_add_string_array_parameter(s, names, count, d->name);
        cam_mem_free(s, static_cast<void*>(names));
        return rc;
    }

    // The table has one column per listed id, each with a single row, and column i is set at
    // position i in list order.
    CamArray* table = cam_create_array(s, count, 1);
    const char* bytes = static_cast<const char*>(record);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = fields[i];
        const void* value = nullptr;
        const char* name = kNullColumn;
        CamParamType type = CAM_TYPE_NULL;
        char* copy = nullptr;
        if (id < d->n) {
            const char* stored = d->columns[id];
            name = stored;
            type = column_type(d->kinds[id]);
            const char* member = bytes + d->offsets[id];
            // A string member holds a pointer, so that pointer is copied out of the record's
            // bytes. Other kinds pass the member's own address.
            if (type == CAM_TYPE_STRING)
                memcpy(&value, member, sizeof value);
            else
                value = member;
            // The descriptor's names are const, so a renamed column is written into its own
            // allocated copy. The copy is freed once the column is set.
            if (renamed(stored)) {
                copy = static_cast<char*>(cam_mem_alloc(s, strlen(stored) + 1));
                if (copy == nullptr)
                    return no_memory(s);
                rewrite(stored, copy);
                name = copy;
            }
        } else if (id != CAM_FIELD_NULL_COLUMN) {
            // Ids are checked here one at a time during the fill, so the columns before a bad id
            // are already set when it is refused.
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Invalid Member of Str_%s %i", d->name, (int32_t)id);
            return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
        }
        // The single row of this column. A null column sends a null value with CAM_TYPE_NULL.
        const void* values[1] = {value};
        rc = cam_arraySetColumn(s, table, 1, values, name, type, (int32_t)i);
        if (copy != nullptr)
            cam_mem_free(s, copy);
        if (rc != ZEL_CAM_RC_OK)
            return rc;
    }
    // The table joins the request only after every column has been set.
    return cam_add_array_parameter(s, table);
}

extern "C" CamRetCode cam_struct_add_record(const CamRecordDesc* d, CAMModuleContext* c,
                                            const uint32_t* fields, const void* record)
{
    // Each per-type record wrapper comes here. The list is measured with count_fields, and a null
    // list becomes all N members.
    if (fields == nullptr)
        return cam_struct_add_record_n(d, c, d->allFields, d->n, record);
    return cam_struct_add_record_n(d, c, fields, count_fields(d, fields), record);
}

// CAM_RECORD_PASTE selects _0 or _1 from the type's CAM_RECORD_COLUMN_LIST flag, so types whose
// flag is 0 get no attribute-list writer.
#define CAM_STRUCT_COLUMN_LIST_0(X)
#define CAM_STRUCT_COLUMN_LIST_1(X)                                                              \
    extern "C" CamRetCode cam_add_Str_##X##_attribute_list(CAMModuleContext* context,            \
                                                           const uint32_t* fields)               \
    {                                                                                            \
        return cam_struct_add_column_list(&cam_record_desc_##X, context, fields);                \
    }
// This is expanded once per CAM_RECORD entry of cam_records.def into one-line writers over the
// descriptor cam_record_desc_X.
#define CAM_RECORD(X, N, TABLES, ATTRS)                                                          \
    extern "C" CamRetCode cam_add_Str_##X##_n(CAMModuleContext* context, const uint32_t* fields, \
                                              uint32_t count, const CAMStr_##X* record)          \
    {                                                                                            \
        return cam_struct_add_record_n(&cam_record_desc_##X, context, fields, count, record);    \
    }                                                                                            \
    extern "C" CamRetCode cam_add_Str_##X(CAMModuleContext* context, const uint32_t* fields,     \
                                          const CAMStr_##X* record)                              \
    {                                                                                            \
        return cam_struct_add_record(&cam_record_desc_##X, context, fields, record);             \
    }                                                                                            \
    CAM_RECORD_PASTE(CAM_STRUCT_COLUMN_LIST_, CAM_RECORD_COLUMN_LIST(ATTRS))(X)
// Field and end entries expand to nothing here, since the writers read members through the
// descriptor.
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END
