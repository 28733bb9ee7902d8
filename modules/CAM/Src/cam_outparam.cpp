// Out parameters and result tables of the last reply: look-ups by name or
// position, conversions to the caller's type, columns, lines, value
// searches, and the hand-out of results under the capacity flags.
#include <cstring>

#include "cam_internal.h"

namespace {

// Used only for the four scalar types; any other type gives 0.
size_t value_size(int32_t type)
{
    switch (type) {
    case CAM_TYPE_INT: case CAM_TYPE_BOOLEAN: return 4;
    case CAM_TYPE_DOUBLE: case CAM_TYPE_LONG: return 8;
    default: return 0;
    }
}

// A copy as a caller result: a plain block under capacity bit 4, else
// per-request memory.
void* copy_out(CamSession* s, const void* v, size_t n)
{
    // Internal 0: under CAM_CAP_OWN a plain block that the session does not track, else a tracked
    // per-request block freed at the next release.
    void* out = cam_mem_alloc_request(s, n, 0);
    if (out != nullptr)
        memcpy(out, v, n);
    return out;
}

// A text of the reply as a caller result: the reply's own (per-request)
// text, or a copy under capacity bit 2 or 4 (bit 4: a block the caller
// frees).
char* text_out(CamSession* s, const char* text)
{
    if (text == nullptr || !(s->capacities & (CAM_CAP_COPY | CAM_CAP_OWN)))
        return const_cast<char*>(text);
    return static_cast<char*>(copy_out(s, text, strlen(text) + 1));
}

// Hands a value out under the capacity flags; *type becomes the type
// reported (a null value is reported as a text).
void* hand_out(CamSession* s, void* value, CamParamType* type)
{
    switch (*type) {
    case CAM_TYPE_INT: case CAM_TYPE_BOOLEAN: case CAM_TYPE_DOUBLE: case CAM_TYPE_LONG:
        // A scalar is copied only under CAM_CAP_COPY. Under CAM_CAP_OWN alone, the caller gets the
        // reply's own value.
        if (value == nullptr || !(s->capacities & CAM_CAP_COPY))
            return value;
        return copy_out(s, value, value_size(*type));
    case CAM_TYPE_ARRAY:
        // A table is always handed out as the reply's own, whatever the flags.
        return value;
    case CAM_TYPE_NULL:
        *type = CAM_TYPE_STRING;
        // Under CAM_CAP_NULL a null value stays null. Otherwise it is passed on as a text, which
        // text_out returns as null when the value is null.
        if (s->capacities & CAM_CAP_NULL)
            return nullptr;
        return text_out(s, static_cast<const char*>(value));
    default:
        return text_out(s, static_cast<const char*>(value));
    }
}

// The out parameter of that name, searched from the first; 5 when absent.
CamOutParam* lookup(CamSession* s, const char* name, int32_t* index)
{
    // On success lastRetCode is left for the caller to set, and *index becomes the position the
    // parameter was found at.
    int32_t at = 0;
    CamOutParam* p = cam_find_out_param(s, name, &at);
    if (p == nullptr) {
        s->lastRetCode = ZEL_CAM_RC_ERR_NOT_FOUND;
        return nullptr;
    }
    if (index != nullptr)
        *index = at;
    return p;
}

CamConvertFn cell_for(CamSession* s, int32_t stored, int32_t wanted)
{
    // The matrix holds seven converters to a row, the row being the stored type and the column the
    // wanted one. A type above CAM_TYPE_BOOLEAN, or a negative one (huge once unsigned), gets
    // cam_convert_unsupported.
    if ((uint32_t)stored > CAM_TYPE_BOOLEAN || (uint32_t)wanted > CAM_TYPE_BOOLEAN)
        return cam_convert_unsupported;
    return s->matrix[stored * 7 + wanted];
}

// A typed getter: the conversion of the named value into out; *found, when
// asked, becomes the out parameter converted.
bool convert_named(CamSession* s, const char* name, int32_t wanted, void* out, const char* what,
                   CamOutParam** found = nullptr)
{
    int32_t index = 0;
    CamOutParam* p = lookup(s, name, &index);
    if (p == nullptr)
        return false;
    if (found != nullptr)
        *found = p;
    // The converter returns 0 on success. On failure lastRetCode is left as lookup left it, and
    // the caller's default value is returned.
    int32_t rc = cell_for(s, p->type, wanted)(s, p->value, out);
    if (rc != 0) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Error on convertion parameter %s to %s (%d)", name, what,
                (int32_t)p->type);
        return false;
    }
    // The hit is recorded with its position, and lastRetCode is cleared only after a conversion
    // succeeds.
    cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, index, -1);
    s->lastRetCode = 0;
    return true;
}

} // namespace

extern "C" ZEL_EXPORT char* cam_result_string(CamSession* s, const char* text)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (text == nullptr)
        return nullptr;
    if (!(s->capacities & (CAM_CAP_COPY | CAM_CAP_OWN)))
        return const_cast<char*>(text);
    return static_cast<char*>(copy_out(s, text, strlen(text) + 1));
}

void cam_drop_out_text(CamSession* s, const char* text)
{
    // Only a text handed out under CAM_CAP_OWN is a plain block of the caller's. Any other text
    // belongs to the reply or to per-request memory, which the next release frees.
    if (text != nullptr && (s->capacities & CAM_CAP_OWN))
        s->freeCb(const_cast<char*>(text));
}

extern "C" ZEL_EXPORT int32_t cam_get_nb_out_param(CamSession* s)
{
    CAM_CHECK_SESSION(s, -1);
    // No reply table counts as zero parameters.
    return s->outParams != nullptr && s->outParamCount > 0 ? s->outParamCount : 0;
}

extern "C" ZEL_EXPORT void* cam_get_out_param_num(CamSession* s, int32_t index,
                                                  CamParamType* type, char** name)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (s->outParams == nullptr || index < 0 || index >= s->outParamCount)
        return nullptr;
    CamOutParam* p = &s->outParams[index];
    CamParamType t = p->type;
    void* v = hand_out(s, p->value, &t);
    if (type != nullptr)
        *type = t;
    // The name is the reply's own text and is never copied, so it is only good until the next
    // release.
    if (name != nullptr)
        *name = p->name;
    return v;
}

extern "C" ZEL_EXPORT void* cam_get_next_out_param(CamSession* s, CamParamType* type, char** name)
{
    CAM_CHECK_SESSION(s, nullptr);
    // Once past the end, the cursor does not move and every call gives null.
    // cam_mem_release_request sets the cursor back to 0.
    if (s->outParams == nullptr || (int64_t)s->outParamIndex >= s->outParamCount)
        return nullptr;
    return cam_get_out_param_num(s, (int32_t)s->outParamIndex++, type, name);
}

extern "C" ZEL_EXPORT CamRetCode cam_get_out_paramType(CamSession* s, const char* name,
                                                       void** result, CamParamType* type)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    int32_t index = 0;
    CamOutParam* p = lookup(s, name, &index);
    if (p == nullptr)
        return ZEL_CAM_RC_ERR_NOT_FOUND;
    cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, index, -1);
    // *type gets the stored type, so a null value reports CAM_TYPE_NULL here. The value itself
    // goes through hand_out, which hands it out as a text.
    if (type != nullptr)
        *type = p->type;
    CamParamType t = p->type;
    void* v = hand_out(s, p->value, &t);
    if (result != nullptr)
        *result = v;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

extern "C" ZEL_EXPORT CamRetCode cam_get_out_param(CamSession* s, const char* name, void** result)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    return cam_get_out_paramType(s, name, result, nullptr);
}

extern "C" ZEL_EXPORT int32_t cam_get_out_param_int(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, CAM_UNSET_INT);
    int32_t v = CAM_UNSET_INT;
    return convert_named(s, name, CAM_TYPE_INT, &v, "int") ? v : CAM_UNSET_INT;
}

extern "C" ZEL_EXPORT int64_t cam_get_out_param_long(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, CAM_UNSET_LONG);
    int64_t v = CAM_UNSET_LONG;
    return convert_named(s, name, CAM_TYPE_LONG, &v, "long") ? v : CAM_UNSET_LONG;
}

extern "C" ZEL_EXPORT double cam_get_out_param_double(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, 0.0);
    double v = 0.0;
    return convert_named(s, name, CAM_TYPE_DOUBLE, &v, "double") ? v : 0.0;
}

extern "C" ZEL_EXPORT char* cam_get_out_param_string(CamSession* s, const char* name)
{
    CAM_CHECK_SESSION(s, nullptr);
    char* v = nullptr;
    CamOutParam* p = nullptr;
    // The label passed is "int", so a failed conversion logs "int" even though the wanted type is
    // text.
    if (!convert_named(s, name, CAM_TYPE_STRING, &v, "int", &p))
        return nullptr;
    // A text the conversion made is already a caller result of its own (a
    // plain block under capacity bit 4): only the reply's own text is
    // copied, or the made one would be lost.
    return v == p->value ? text_out(s, v) : v;
}

extern "C" ZEL_EXPORT CamRetCode cam_get_out_param_asGivenType(CamSession* s, const char* name,
                                                               CamParamType wanted, void** target)
{
    CAM_CHECK_SESSION(s, ZEL_CAM_RC_ERR_PERM);
    if (target == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
    int32_t index = 0;
    CamOutParam* p = lookup(s, name, &index);
    if (p == nullptr)
        return ZEL_CAM_RC_ERR_NOT_FOUND;
    // With no target given, a persistent block is made for the result: 4 bytes for int and
    // boolean, 8 for the other types, and for a text the size of a pointer when the stored type is
    // text or 100 bytes when it is not.
    bool given = *target != nullptr;
    if (!given) {
        size_t n = (wanted == CAM_TYPE_INT || wanted == CAM_TYPE_BOOLEAN) ? 4 : 8;
        if (wanted == CAM_TYPE_STRING)
            n = p->type == CAM_TYPE_STRING ? sizeof(char*) : 100;
        *target = cam_mem_alloc(s, n);
        if (*target == nullptr)
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    int32_t rc = cell_for(s, p->type, wanted)(s, p->value, *target);
    // Only a caller's own target gets this; a target made above keeps the text exactly as the
    // converter wrote it.
    if (rc == 0 && wanted == CAM_TYPE_STRING && given) {
        // As in the text getter: a made text is handed out as it is.
        char** text = static_cast<char**>(*target);
        if (*text == p->value)
            *text = text_out(s, *text);
    }
    if (rc == 0)
        cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, index, -1);
    // The converter's own return code becomes the last code and the result.
    return cam_set_last(s, (CamRetCode)rc);
}

// ---- Tables -------------------------------------------------------------------

extern "C" ZEL_EXPORT uint32_t cam_get_array_nb_column(CamSession* s, const CamArray* t)
{
    // A bad session gives 0xFFFFFFFF; a null table gives 0 and clears the last code.
    CAM_CHECK_SESSION(s, 0xFFFFFFFFu);
    s->lastRetCode = 0;
    return t ? t->nbColumns : 0;
}

extern "C" ZEL_EXPORT uint32_t cam_get_array_nb_lines(CamSession* s, const CamArray* t)
{
    CAM_CHECK_SESSION(s, 0xFFFFFFFFu);
    s->lastRetCode = 0;
    return t ? t->nbLines : 0;
}

namespace {

// A new cell standing for a missing one: 0, 0.0, 0 or an empty text by
// the column's type; null for the other types, and for all under flag 1.
// A cell padding a short column: part of the table, so in the per-request
// pool whatever the capacity flags.
void* table_copy(CamSession* s, const void* v, size_t n)
{
    void* out = cam_pool_alloc(s, n);
    if (out != nullptr)
        memcpy(out, v, n);
    return out;
}

void* missing_cell(CamSession* s, int32_t type)
{
    // Under CAM_CAP_NULL every missing cell is null, whatever the column's type.
    if (s->capacities & CAM_CAP_NULL)
        return nullptr;
    switch (type) {
    case CAM_TYPE_INT: {
        int32_t v = 0;
        return table_copy(s, &v, 4);
    }
    case CAM_TYPE_DOUBLE: {
        double v = 0.0;
        return table_copy(s, &v, 8);
    }
    case CAM_TYPE_LONG: {
        int64_t v = 0;
        return table_copy(s, &v, 8);
    }
    case CAM_TYPE_STRING:
        return table_copy(s, "", 1);
    default:
        return nullptr;
    }
}

CamRetCode not_found(CamSession* s) { return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND); }

} // namespace

extern "C" ZEL_EXPORT void** cam_get_column_name(CamSession* s, CamArray* t, const char* name,
                                                 CamParamType* type, uint32_t* count)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (t == nullptr || name == nullptr || t->columns == nullptr) {
        not_found(s);
        return nullptr;
    }
    // The search starts one past the index cam_lookup_probe gives for this name. Each hit is
    // recorded below, so with repeated calls on the same name the search goes on past the column
    // last found.
    int32_t start = cam_lookup_probe(s, name, CAM_TYPE_STRING, CAM_LOOKUP_COLUMN, nullptr) + 1;
    if (start < 0 || (uint32_t)start >= t->nbColumns) {
        not_found(s);
        return nullptr;
    }
    for (uint32_t i = (uint32_t)start; i < t->nbColumns; ++i) {
        CamArrayColumn& c = t->columns[i];
        if (c.name == nullptr || strcmp(c.name, name) != 0)
            continue;
        if (type != nullptr)
            *type = c.type;
        if (c.nbElements < t->nbLines) {
            // Padded to the table's lines, by the column's type, in a new
            // cell array in the pool (the column's own may lie there too).
            auto** cells =
                static_cast<void**>(cam_pool_alloc(s, (size_t)t->nbLines * sizeof(void*)));
            if (cells == nullptr) {
                cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
                return nullptr;
            }
            if (c.nbElements > 0)
                memcpy(cells, c.elements, (size_t)c.nbElements * sizeof(void*));
            for (uint32_t l = c.nbElements; l < t->nbLines; ++l)
                cells[l] = missing_cell(s, c.type);
            c.elements = cells;
            c.nbElements = t->nbLines;
        }
        if (count != nullptr)
            *count = c.nbElements;
        cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_COLUMN, (int32_t)i, -1);
        // The hit is recorded even when the column has no cells, so the next call with this name
        // resumes past it.
        if (c.elements == nullptr) {
            not_found(s);
            return nullptr;
        }
        s->lastRetCode = 0;
        // The table's own array goes out whatever the capacity flags, unlike cam_get_column_num.
        return c.elements;
    }
    not_found(s);
    return nullptr;
}

extern "C" ZEL_EXPORT void** cam_get_column_num(CamSession* s, CamArray* t, int32_t index,
                                                char** name, CamParamType* type, uint32_t* count)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (t == nullptr || t->columns == nullptr || index < 0 || (uint32_t)index >= t->nbColumns) {
        not_found(s);
        return nullptr;
    }
    CamArrayColumn& c = t->columns[index];
    if (name != nullptr)
        *name = c.name;
    if (type != nullptr)
        *type = c.type;
    // The count is the column's own length: this getter does no padding.
    if (count != nullptr)
        *count = c.nbElements;
    if (c.elements == nullptr) {
        not_found(s);
        return nullptr;
    }
    s->lastRetCode = 0;
    // Without CAM_CAP_COPY or CAM_CAP_OWN, or for an empty column, the table's own array is
    // returned.
    if (!(s->capacities & (CAM_CAP_COPY | CAM_CAP_OWN)) || c.nbElements == 0)
        return c.elements;
    // The new array is per-request, or a plain block under CAM_CAP_OWN. Each cell goes through
    // hand_out, so scalars are copied only under CAM_CAP_COPY, while texts are copied under either
    // flag.
    auto** out = static_cast<void**>(cam_mem_alloc_request(s, (uint64_t)c.nbElements * sizeof(void*), 0));
    if (out == nullptr) {
        cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        return nullptr;
    }
    for (uint32_t l = 0; l < c.nbElements; ++l) {
        CamParamType ct = c.type;
        out[l] = hand_out(s, c.elements[l], &ct);
    }
    return out;
}

extern "C" ZEL_EXPORT CamArrayColumn* cam_get_line_num(CamSession* s, CamArray* t, int32_t line,
                                                       uint32_t* count)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (t == nullptr || line < 0 || (uint32_t)line >= t->nbLines) {
        not_found(s);
        return nullptr;
    }
    if (t->nbColumns == 0 || t->columns == nullptr) {
        if (count != nullptr)
            *count = 0;
        not_found(s);
        return nullptr;
    }
    auto* out = static_cast<CamArrayColumn*>(
        cam_mem_alloc_request(s, (uint64_t)t->nbColumns * sizeof(CamArrayColumn), 0));
    if (out == nullptr) {
        cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        return nullptr;
    }
    if (count != nullptr)
        *count = t->nbColumns;
    for (uint32_t i = 0; i < t->nbColumns; ++i) {
        const CamArrayColumn& c = t->columns[i];
        CamArrayColumn& e = out[i];
        e.name = c.name;
        e.typeName = c.typeName;
        e.type = c.type;
        // Each entry stands for one cell. Its elements field holds the cell's value pointer
        // itself, cast, and not an array of pointers.
        e.nbElements = 1;
        CamParamType ct = c.type;
        // A line past the end of a short column gets a missing cell from the pool, not run through
        // hand_out.
        if (c.elements != nullptr && (uint32_t)line < c.nbElements)
            e.elements = static_cast<void**>(hand_out(s, c.elements[line], &ct));
        else
            e.elements = static_cast<void**>(missing_cell(s, c.type));
    }
    s->lastRetCode = 0;
    return out;
}

namespace {

bool cell_equal(int32_t type, const void* cell, const void* value)
{
    // A null cell never matches, so a null padding cell is never found.
    if (cell == nullptr)
        return false;
    switch (type) {
    case CAM_TYPE_STRING: return cam_equal_string(cell, value);
    case CAM_TYPE_DOUBLE: return cam_equal_double(cell, value);
    case CAM_TYPE_LONG: return cam_equal_long(cell, value);
    // Ints and booleans compare as ints.
    default: return cam_equal_int(cell, value);
    }
}

CamArrayColumn* found(CamSession* s, CamArray* t, const void* value, int32_t keyType,
                      uint32_t col, uint32_t line, uint32_t* count)
{
    // The hit is recorded with the type the caller gave, so the next search for this value resumes
    // just past it.
    cam_lookup_record(s, value, keyType, CAM_LOOKUP_VALUE, (int32_t)col, (int32_t)line);
    return cam_get_line_num(s, t, (int32_t)line, count);
}

} // namespace

extern "C" ZEL_EXPORT CamArrayColumn* cam_search_elem_in_array(CamSession* s, CamArray* t,
                                                               const void* value,
                                                               CamParamType type, uint32_t* count)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (count != nullptr)
        *count = 0;
    s->lastRetCode = 0;
    int32_t columnType;
    switch (type) {
    // A boolean is searched in int columns. Since a column must have exactly columnType, a column
    // typed CAM_TYPE_BOOLEAN is never searched.
    case CAM_TYPE_INT: case CAM_TYPE_BOOLEAN: columnType = CAM_TYPE_INT; break;
    case CAM_TYPE_STRING: case CAM_TYPE_DOUBLE: case CAM_TYPE_LONG: columnType = type; break;
    default:
        not_found(s);
        return nullptr;
    }
    if (t == nullptr || t->columns == nullptr || value == nullptr) {
        not_found(s);
        return nullptr;
    }
    int32_t line = -1;
    int32_t col = cam_lookup_probe(s, value, type, CAM_LOOKUP_VALUE, &line);
    uint32_t c0 = 0, l0 = 0;
    // A recorded hit for this value moves the start to the line after it in the same column. The
    // loop then resets l0 to 0 for every later column.
    if (col >= 0) {
        c0 = (uint32_t)col;
        l0 = (uint32_t)line + 1;
    }
    for (uint32_t c = c0; c < t->nbColumns; ++c, l0 = 0) {
        const CamArrayColumn& column = t->columns[c];
        if (column.type != columnType || column.elements == nullptr)
            continue;
        for (uint32_t l = l0; l < column.nbElements; ++l)
            if (cell_equal(columnType, column.elements[l], value))
                return found(s, t, value, type, c, l, count);
    }
    not_found(s);
    return nullptr;
}

extern "C" ZEL_EXPORT CamArrayColumn* cam_search_in_column_array(CamSession* s, CamArray* t,
                                                                 const void* value,
                                                                 const char* column,
                                                                 uint32_t* count)
{
    CAM_CHECK_SESSION(s, nullptr);
    if (count != nullptr)
        *count = 0;
    s->lastRetCode = 0;
    if (t == nullptr || t->columns == nullptr || value == nullptr || column == nullptr) {
        not_found(s);
        return nullptr;
    }
    for (uint32_t c = 0; c < t->nbColumns; ++c) {
        const CamArrayColumn& col = t->columns[c];
        if (col.name == nullptr || strcmp(col.name, column) != 0)
            continue;
        // Only the first column with this name that holds a table, or a type that cannot be
        // searched, is passed over. A table column ends the search at once; an unsearchable one
        // moves on to the next column with the same name.
        if (col.type == CAM_TYPE_ARRAY)
            break;
        if (col.type != CAM_TYPE_INT && col.type != CAM_TYPE_STRING &&
            col.type != CAM_TYPE_DOUBLE && col.type != CAM_TYPE_LONG)
            continue;
        int32_t line = -1;
        int32_t at = cam_lookup_probe(s, value, col.type, CAM_LOOKUP_VALUE, &line);
        uint32_t l0 = 0;
        // The recorded hit counts only if it lies in this column. If it was the column's last
        // line, the search ends with nothing found.
        if (at == (int32_t)c) {
            l0 = (uint32_t)line + 1;
            if (l0 >= col.nbElements)
                break;
        }
        if (col.elements == nullptr)
            continue;
        for (uint32_t l = l0; l < col.nbElements; ++l)
            if (cell_equal(col.type, col.elements[l], value))
                return found(s, t, value, col.type, c, l, count);
    }
    not_found(s);
    return nullptr;
}

// ---- Taking memory over -----------------------------------------------------------

extern "C" ZEL_EXPORT void cam_mem_unmanage(CamSession* s, void* block)
{
    // Only the record is dropped. The block stays allocated, and no session call frees it from
    // here on, not even cam_mem_release_all.
    if (s == nullptr || block == nullptr)
        return;
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(s->persistent, &block, rec);
    if (rec == nullptr)
        return;
    HASH_DEL(s->persistent, rec);
    s->freeCb(rec);
}

extern "C" ZEL_EXPORT void cam_mem_unmanageOutVal(CamSession* s, void* block)
{
    // Under CAM_CAP_OWN a result is already an untracked plain block, so there is no record to
    // drop.
    if (s == nullptr || block == nullptr || (s->capacities & CAM_CAP_OWN))
        return;
    CamMemRecord* rec = nullptr;
    HASH_FIND_PTR(s->perRequest, &block, rec);
    if (rec == nullptr)
        return;
    HASH_DEL(s->perRequest, rec);
    s->freeCb(rec);
}

// A part of a reply table lies in the per-request pool and is freed with
// it: handing it to the free callback would free inside a larger block.
extern "C" ZEL_EXPORT void camMemFreeFromClient(CamSession* s, void* block)
{
    CAM_CHECK_SESSION(s, );
    // The check covers the used part of the current request's pool pieces. A block lying there is
    // ignored, and it goes when the pool is released.
    if (block != nullptr && !cam_pool_holds(s, block))
        s->freeCb(block);
}

extern "C" ZEL_EXPORT int32_t cam_get_info_on_ptr(CamSession*, void*) { return 0; }
