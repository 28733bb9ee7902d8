// The command frame's prologue and the helpers that commands share: the
// reply table look-up, the list reader, the line reader with its cell
// readers, the search criteria and the object-on-capacity worker.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "cam_frame.h"

// Each command's steps run in a fixed order: check the context, check the connection, release what
// the previous reply still holds, then add SES_ID once per request. A bad context returns without
// touching the last code, since there is no session to set it on.
CamRetCode cam_frame_prologue(CAMModuleContext* c)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    if (!c->connected) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "The session is disconnected");
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_CONNECTED);
    }
    // The look-up cache is cleared together with the held request memory, so no record of the
    // previous reply's parameters survives into the new request.
    if (cam_mem_request_held(s)) {
        cam_clear_lookup_cache(s);
        cam_mem_release_request(s);
    }
    // sesIdAdded keeps SES_ID from going out twice in one request; cam_frame_abandon clears it so
    // the next prologue adds it again.
    if (!c->sesIdAdded) {
        CamRetCode rc = cam_add_long_parameter(s, c->SES_ID, "SES_ID");
        if (rc != ZEL_CAM_RC_OK) {
            CAM_LOG(s, 3, CAM_LOG_ERROR, "Impossible to set SES_ID %i", (int32_t)c->SES_ID);
            return rc;
        }
        c->sesIdAdded = 1;
    }
    return ZEL_CAM_RC_OK;
}

// With an invalid context nothing is dropped and rc is simply passed through.
CamRetCode cam_frame_abandon(CAMModuleContext* c, CamRetCode rc)
{
    if (cam_context_valid(c)) {
        cam_discard_request(c->session);
        c->session->paramCounter = 0;
        c->sesIdAdded = 0;
    }
    return rc;
}

int32_t cam_frame_last(CAMModuleContext* c)
{
    return cam_context_valid(c) ? c->session->lastRetCode : 0;
}

// The last code must be taken with cam_frame_last before the prologue runs, because the SES_ID
// adder overwrites it; here it is put back after the request is dropped.
CamRetCode cam_frame_refuse(CAMModuleContext* c, int32_t last)
{
    cam_frame_abandon(c, ZEL_CAM_RC_ERR_PARAM);
    if (cam_context_valid(c))
        c->session->lastRetCode = last;
    return ZEL_CAM_RC_ERR_PARAM;
}

CamRetCode cam_frame_exec_long(CAMModuleContext* c, const char* method)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    // The saved time-out is restored whatever CAMExecCommand returns, and the last code is set
    // only after that, so it reflects the command and not the restore.
    const uint32_t saved = s->timeout;
    cam_set_timeout(s, 3600);
    CamRetCode rc = CAMExecCommand(c, method);
    cam_set_timeout(s, saved);
    return cam_set_last(s, rc);
}

CamArray* cam_frame_create_array(CamSession* s, uint32_t columns, uint32_t lines)
{
    CamArray* table = cam_create_array(s, columns, lines);
    if (table == nullptr)
        CAM_LOG(s, 3, CAM_LOG_ERROR, "cam_create_array returned error %i", (int32_t)s->lastRetCode);
    return table;
}

CamRetCode cam_frame_sml_key_failure(CAMModuleContext* c)
{
    // Starts at 0 so that a failed CamGetLastError leaves no stale value to compare against
    // ZEL_SML_BAD_KEY.
    uint32_t server = 0;
    CamRetCode rc = CamGetLastError(c, &server);
    if (rc == ZEL_CAM_RC_ERR_SERVER && server == ZEL_SML_BAD_KEY)
        rc = ZEL_CAM_RC_ERR_BAD_SML_KEY;
    return rc;
}

namespace {

// A look-up of a reply table by one name: 0 (a table, or a nil value, which
// reads as a table without rows), 5, or 36 for a value that is no table.
CamRetCode try_table(CamSession* s, const char* name)
{
    int32_t at = 0;
    CamOutParam* p = cam_find_out_param(s, name, &at);
    if (p == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND);
    if (p->type != CAM_TYPE_ARRAY && p->type != CAM_TYPE_NULL) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "reply parameter '%s' is not a table", name);
        return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM_TYPE);
    }
    // The found parameter's position is recorded under its name for later look-ups.
    cam_lookup_record(s, name, CAM_TYPE_STRING, CAM_LOOKUP_OUT_PARAM, at, -1);
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

// The first len bytes of name begin with a capital and a lower-case letter
// and hold at least two capitals.
bool has_snake_form(const char* name, size_t len)
{
    // Example: "JobId" has J upper, o lower and 2 capitals, so true; "Job" has only 1 capital and
    // "JOBID" fails on its second letter.
    if (len < 2 || !isupper((unsigned char)name[0]) || !islower((unsigned char)name[1]))
        return false;
    int capitals = 0;
    for (size_t i = 0; i < len; ++i)
        capitals += isupper((unsigned char)name[i]) != 0;
    return capitals >= 2;
}

} // namespace

CamRetCode cam_find_result_table(CAMModuleContext* c, const char* name, char** found)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    if (!c->connected) {
        CAM_LOG(s, 2, CAM_LOG_ERROR, "The session is disconnected");
        return cam_set_last(s, ZEL_CAM_RC_ERR_NOT_CONNECTED);
    }
    if (name == nullptr || *name == '\0' || found == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    // A bar splits the name into a first and a second part; with no bar, firstLen covers the whole
    // name.
    const char* bar = strchr(name, '|');
    size_t firstLen = bar ? (size_t)(bar - name) : strlen(name);
    auto* first = static_cast<char*>(cam_mem_alloc(s, firstLen + 1));
    if (first == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    memcpy(first, name, firstLen);
    first[firstLen] = '\0';
    // The lower-cased retry works in place on the same copy, so the snake form below is built from
    // the caller's name, where the capitals still mark the word breaks.
    CamRetCode rc = try_table(s, first);
    if (rc == ZEL_CAM_RC_ERR_NOT_FOUND) {
        for (char* p = first; *p; ++p)
            *p = (char)tolower((unsigned char)*p);
        rc = try_table(s, first);
    }
    if (rc == ZEL_CAM_RC_ERR_NOT_FOUND && has_snake_form(name, firstLen)) {
        // The snake form of the given first name.
        size_t capitals = 0;
        for (size_t i = 0; i < firstLen; ++i)
            capitals += isupper((unsigned char)name[i]) != 0;
        // Each capital may add one underscore; the first letter is a capital and gets none, so one
        // byte is spare. Example: "ObjectCapacity" has 2 capitals, takes 14+2+1 bytes and becomes
        // "object_capacity".
        auto* snake = static_cast<char*>(cam_mem_alloc(s, firstLen + capitals + 1));
        if (snake == nullptr) {
            cam_mem_free(s, first);
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        }
        char* w = snake;
        for (size_t i = 0; i < firstLen; ++i) {
            if (i > 0 && isupper((unsigned char)name[i]))
                *w++ = '_';
            *w++ = (char)tolower((unsigned char)name[i]);
        }
        *w = '\0';
        cam_mem_free(s, first);
        first = snake;
        rc = try_table(s, first);
    }
    // Any result other than not-found ends the search, so a name that exists but is no table (36)
    // never falls through to the second name. On success the caller owns the copy in *found.
    if (rc != ZEL_CAM_RC_ERR_NOT_FOUND) {
        if (rc == ZEL_CAM_RC_OK)
            *found = first;
        else
            cam_mem_free(s, first);
        return rc;
    }
    cam_mem_free(s, first);
    // With no second name the not-found code is returned, and try_table has already set it as the
    // last code.
    if (bar == nullptr)
        return rc;
    // The second name is tried only as written, with no lower-case or snake variants.
    char* second = cam_mem_strdup(s, bar + 1);
    if (second == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    rc = try_table(s, second);
    if (rc == ZEL_CAM_RC_OK)
        *found = second;
    else
        cam_mem_free(s, second);
    return rc;
}

void cam_drop_record_texts(CamSession* s, const CamRecordDesc* d, void* record)
{
    // Texts are freed only when the session owns them (CAM_CAP_OWN); otherwise the record is left
    // untouched.
    if (s == nullptr || d == nullptr || record == nullptr || (s->capacities & CAM_CAP_OWN) == 0)
        return;
    auto* bytes = static_cast<char*>(record);
    for (uint32_t id = 0; id < d->n; ++id) {
        if (d->kinds[id] != CAM_KIND_STRING)
            continue;
        char* text = nullptr;
        // memcpy reads the pointer member at its byte offset without assuming the member's
        // alignment.
        memcpy(&text, bytes + d->offsets[id], sizeof text);
        if (text == nullptr)
            continue;
        s->freeCb(text);
        // The member is set to null after freeing, so a second drop on the same record frees
        // nothing twice.
        text = nullptr;
        memcpy(bytes + d->offsets[id], &text, sizeof text);
    }
}

namespace {

// The record type a catalogue reader reads, or null for another reader.
const CamRecordDesc* reader_desc(CAMStrReaderCb reader)
{
    // A linear search of the registered readers; an unknown reader yields null, which
    // cam_drop_record_texts treats as nothing to drop.
    for (uint32_t i = 0; i < cam_record_reader_count; ++i)
        if (cam_record_readers[i].read == reader)
            return cam_record_readers[i].desc;
    return nullptr;
}

} // namespace

CamRetCode cam_read_list(CAMModuleContext* c, void* buffer, CAMStrReaderCb reader,
                         const char* table, CamListRowCb callback, void* userData)
{
    if (reader == nullptr || buffer == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    if (callback == nullptr)
        return ZEL_CAM_RC_OK;
    uint32_t count = 0;
    // The first call, with a null buffer, only asks for the row count.
    CamRetCode rc = reader(c, &count, nullptr, table);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // Cleared before any row is read, so entries left from an earlier table are never reused for
    // this one.
    memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
    CamSession* s = c->session;
    for (uint32_t row = 0; row < count; ++row) {
        // The row index is copied into at, so whatever the reader writes back through the pointer
        // cannot move the loop counter.
        uint32_t at = row;
        rc = reader(c, &at, buffer, table);
        if (rc != ZEL_CAM_RC_OK) {
            // The row buffer is the command's own: the row reaches nobody.
            if (cam_row_read_reset(rc))
                cam_drop_record_texts(s, reader_desc(reader), buffer);
            break;
        }
        // A change in releaseCount shows that a command ran inside the callback; the callback's
        // own failure is checked first, so its code wins over 13.
        const uint32_t released = s->releaseCount;
        rc = callback(c, row, buffer, userData);
        if (rc != ZEL_CAM_RC_OK)
            break;
        if (s->releaseCount != released) {
            // The table and the column cache pointed into the freed reply.
            CAM_LOG(s, 1, CAM_LOG_ERROR, "the reply was released during the row callback");
            rc = ZEL_CAM_RC_ERR_PARAM;
            break;
        }
    }
    // Reached on every path after the count was read, so the cache is never left marked valid over
    // a finished list.
    c->columnCacheValid = 0;
    return rc;
}

CamRetCode cam_read_value_line(CAMModuleContext* c, CamLineCell** cells, uint32_t* count,
                               const char* table)
{
    if (cells == nullptr || count == nullptr)
        return ZEL_CAM_RC_OK;
    if (table == nullptr)
        return ZEL_CAM_RC_ERR_PARAM;
    // The outputs are cleared first, so any later return leaves them empty rather than stale.
    CamSession* s = c->session;
    *cells = nullptr;
    *count = 0;
    // try_table checks the name and the type and sets the last code; the parameter is then looked
    // up again to reach its value, and on success it is known to exist.
    CamRetCode rc = try_table(s, table);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    int32_t at = 0;
    CamOutParam* p = cam_find_out_param(s, table, &at);
    // A nil value gives no array and so reads as a line with no cells.
    auto* t = p->type == CAM_TYPE_ARRAY ? static_cast<CamArray*>(p->value) : nullptr;
    if (t == nullptr || t->nbLines == 0 || t->nbColumns == 0 || t->columns == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_OK);
    // In the per-request pool, as the table it points into.
    auto* out = static_cast<CamLineCell*>(
        cam_pool_alloc(s, (size_t)t->nbColumns * sizeof(CamLineCell)));
    if (out == nullptr)
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    for (uint32_t i = 0; i < t->nbColumns; ++i) {
        const CamArrayColumn& col = t->columns[i];
        out[i].name = col.name;
        out[i].type = col.type;
        // The cells are not copied: each one points at element 0 of its column, and a column
        // without elements gives a null value, which reads as a null cell.
        out[i].value = col.elements != nullptr && col.nbElements > 0 ? col.elements[0] : nullptr;
    }
    *cells = out;
    *count = t->nbColumns;
    return cam_set_last(s, ZEL_CAM_RC_OK);
}

namespace {

// A null cell: missing, the lone newline, or the type's unset value.
bool null_cell(const CamLineCell* cell)
{
    const void* v = cell->value;
    // Checking CAM_TYPE_NULL first means an untyped value is never dereferenced.
    if (v == nullptr || cell->type == CAM_TYPE_NULL)
        return true;
    switch (cell->type) {
    case CAM_TYPE_STRING: return strcmp(static_cast<const char*>(v), CAM_NULL_CELL) == 0;
    case CAM_TYPE_INT: return *static_cast<const int32_t*>(v) == CAM_UNSET_INT;
    case CAM_TYPE_LONG: return *static_cast<const int64_t*>(v) == CAM_UNSET_LONG;
    // Booleans are stored as 32-bit ints and are compared as such.
    case CAM_TYPE_BOOLEAN: return *static_cast<const int32_t*>(v) == CAM_UNSET_BOOL;
    default: return false;
    }
}

} // namespace

CamRetCode cam_cell_number(const CamLineCell* cell, int64_t* value)
{
    // The type is checked before the null test, so a double or a table is refused even when its
    // value is missing.
    switch (cell->type) {
    case CAM_TYPE_STRING: case CAM_TYPE_INT: case CAM_TYPE_LONG: case CAM_TYPE_BOOLEAN:
    case CAM_TYPE_NULL:
        break;
    default:
        return ZEL_CAM_RC_ERR_CONVERSION;
    }
    if (null_cell(cell)) {
        *value = 0;
        return ZEL_CAM_RC_OK;
    }
    switch (cell->type) {
    case CAM_TYPE_STRING: *value = CamOsAtoi64(static_cast<const char*>(cell->value)); break;
    case CAM_TYPE_LONG: *value = *static_cast<const int64_t*>(cell->value); break;
    // Covers INT and BOOLEAN, both stored as 32-bit ints.
    default: *value = *static_cast<const int32_t*>(cell->value); break;
    }
    return ZEL_CAM_RC_OK;
}

CamRetCode cam_cell_text(CamSession* s, const CamLineCell* cell, const char** text)
{
    // A non-null text is returned as it stands, pointing into the reply, without a copy.
    if (cell->type == CAM_TYPE_STRING && !null_cell(cell)) {
        *text = static_cast<const char*>(cell->value);
        return ZEL_CAM_RC_OK;
    }
    int64_t v = 0;
    CamRetCode rc = cam_cell_number(cell, &v);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // 32 bytes hold any int64 in decimal (at most 19 digits plus a sign). A null cell leaves the
    // buffer empty, so "" is copied. Example: an int cell holding 7 becomes "7".
    char buf[32] = "";
    if (!null_cell(cell))
        snprintf(buf, sizeof buf, "%" PRId64, v);
    char* out = cam_pool_strndup(s, buf, strlen(buf));
    if (out == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    *text = out;
    return ZEL_CAM_RC_OK;
}

namespace {

const uint32_t kMaxCriteria = 256;

// A criterion name as it goes out: a first ">" or "<" written "G" or "L";
// it must then be an XML name without colon.
bool valid_criterion_name(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    // Works on a copy, so the caller's name is never changed. Example: ">size" is checked as
    // "Gsize".
    std::string sent = name;
    if (sent[0] == '>' || sent[0] == '<')
        sent[0] = sent[0] == '>' ? 'G' : 'L';
    return xmlValidateNCName(reinterpret_cast<const xmlChar*>(sent.c_str()), 0) == 0;
}

} // namespace

CamRetCode cam_add_search_criteria(CAMModuleContext* c, CAMStrSearchCriteria* const* criteria,
                                   uint32_t count)
{
    if (c == nullptr || !cam_context_valid(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    CamSession* s = c->session;
    // A null array still sends the parameter, as a nil string, rather than leaving it out.
    if (criteria == nullptr)
        return cam_add_string_parameter(s, nullptr, "searchCriteriaList");
    // Above the limit, the array is counted up to its null entry, scanning at most 257 entries.
    // Example: count 1000 with 10 entries and then a null gives count 10. The second scan only
    // finds the total for the message.
    if (count > kMaxCriteria) {
        uint32_t n = 0;
        while (criteria[n] != nullptr && n <= kMaxCriteria)
            ++n;
        if (n > kMaxCriteria) {
            uint32_t all = n;
            while (criteria[all] != nullptr && all < count)
                ++all;
            CAM_LOG(s, 1, CAM_LOG_ERROR, "%u search criteria, at most 256 can be sent", all);
            return ZEL_CAM_RC_ERR_PARAM;
        }
        count = n;
    }
    // Every name is checked before the table is made, so a refused criterion adds nothing to the
    // request.
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = criteria[i] != nullptr ? criteria[i]->name : nullptr;
        if (!valid_criterion_name(name)) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "invalid search criterion name '%s'", name ? name : "(null)");
            return ZEL_CAM_RC_ERR_PARAM;
        }
    }
    CamArray* table = cam_create_array(s, count, 1);
    if (table == nullptr)
        return ZEL_CAM_RC_ERR_MEM;
    // One column per criterion, named after it, whose single cell is the criterion's value sent as
    // a string.
    for (uint32_t i = 0; i < count; ++i) {
        const void* value[1] = {criteria[i]->value};
        CamRetCode rc = cam_arraySetColumn(s, table, 1, value, criteria[i]->name, CAM_TYPE_STRING,
                                           (int32_t)i);
        if (rc != ZEL_CAM_RC_OK)
            return rc;
    }
    return cam_add_array_parameter(s, table);
}

CamRetCode cam_get_object_on_capacity(CAMModuleContext* c, int32_t capacity, int64_t object,
                                      const char* type, CamListRowCb callback,
                                      const uint32_t* fields, void* userData)
{
    // Taken before the prologue, which overwrites the last code, so that cam_frame_refuse can put
    // it back.
    const int32_t last = cam_frame_last(c);
    CamRetCode rc = cam_frame_prologue(c);
    if (rc != ZEL_CAM_RC_OK)
        return cam_frame_abandon(c, rc);
    if (capacity == 0 || object == 0 || type == nullptr)
        return cam_frame_refuse(c, last);
    CamSession* s = c->session;
    if ((rc = cam_add_int_parameter(s, capacity, "capacity")) != ZEL_CAM_RC_OK ||
        (rc = cam_add_long_parameter(s, object, "object")) != ZEL_CAM_RC_OK ||
        (rc = cam_add_string_parameter(s, type, "type")) != ZEL_CAM_RC_OK)
        return cam_frame_abandon(c, rc);
    // A failed run is returned as is, without abandon, because the request has already been sent.
    if ((rc = CAMExecCommand(c, "get_object_on_capacity")) != ZEL_CAM_RC_OK)
        return rc;
    if (callback == nullptr || fields == nullptr)
        return ZEL_CAM_RC_OK;
    // The row buffer starts zeroed, as the reader expects.
    CAMStr_ObjectOnCapacity row = CAMZero_ObjectOnCapacity;
    char* table = nullptr;
    if ((rc = cam_find_result_table(c, "OBJECT_CAPACITY", &table)) != ZEL_CAM_RC_OK)
        return rc;
    rc = cam_read_list(c, &row, cam_get_Str_ObjectOnCapacity, table, callback, userData);
    // The name copy from cam_find_result_table is freed whatever the read returned.
    cam_mem_free(s, table);
    return rc;
}

namespace {

bool accepted_id(const uint32_t* accepted, uint32_t id)
{
    // A null list accepts every id.
    if (accepted == nullptr)
        return true;
    for (; *accepted != CAM_FIELD_LIST_END; ++accepted)
        if (*accepted == id)
            return true;
    return false;
}

} // namespace

bool cam_node_int_cell(CamSession* s, int64_t value, const char* column, int32_t* slot,
                       const void** cell)
{
    // The unset 64-bit value goes out as the null cell rather than being narrowed.
    if (value == CAM_UNSET_LONG) {
        *cell = nullptr; // the null cell
        return true;
    }
    // Example: 5000000000 is above INT32_MAX, so it logs and gives false. *cell points at the
    // caller's slot, so the slot must outlive every use of the cell.
    if (value < INT32_MIN || value > INT32_MAX) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "the value %lld of column '%s' does not fit a 32-bit int",
                (long long)value, column);
        return false;
    }
    *slot = (int32_t)value;
    *cell = slot;
    return true;
}

int64_t cam_out_long_or_text(CamSession* s, const char* name)
{
    int64_t value = cam_get_out_param_long(s, name);
    if (value != CAM_UNSET_LONG)
        return value;
    const char* text = cam_get_out_param_string(s, name);
    // The text returned by the session is dropped once converted; a missing text leaves the unset
    // value.
    value = text != nullptr ? CamOsAtoi64(text) : CAM_UNSET_LONG;
    cam_drop_out_text(s, text);
    return value;
}

CamRetCode cam_add_record_table(CAMModuleContext* c, const CamRecordDesc* d,
                                const uint32_t* fields, const void* records, int32_t pointers,
                                uint32_t count, const uint32_t* accepted)
{
    // Leaves out asInt, so no 64-bit member is narrowed to int.
    return cam_add_record_table_wired(c, d, fields, records, pointers, count, accepted, nullptr);
}

// The table is written straight from the records: each column's text goes
// into the session's table-text buffer as cam_arraySetColumn and
// cam_add_array_parameter would send the same cells (the same bytes, the
// same refusals in the same order), without a copy of each cell.
CamRetCode cam_add_record_table_wired(CAMModuleContext* c, const CamRecordDesc* d,
                                      const uint32_t* fields, const void* records,
                                      int32_t pointers, uint32_t count, const uint32_t* accepted,
                                      const uint32_t* asInt)
{
    if (!CAM_CHECK_CONTEXT(c))
        return ZEL_CAM_RC_ERR_BAD_CONTEXT;
    if (fields == nullptr || (records == nullptr && count > 0))
        return ZEL_CAM_RC_ERR_PARAM;
    CamSession* s = c->session;
    uint32_t columns = 0;
    // Counting stops at the end mark, at an id equal to d->n, or after d->n ids. Example: with
    // d->n = 5, {2, 0, END} gives 2 columns.
    while (columns < d->n && fields[columns] != CAM_FIELD_LIST_END && fields[columns] != d->n)
        ++columns;
    // With pointers set, records is an array of record pointers; otherwise the records lie one
    // after the other, each d->size bytes long.
    auto record = [&](uint32_t r) {
        return pointers ? static_cast<const char* const*>(records)[r]
                        : static_cast<const char*>(records) + (size_t)r * d->size;
    };
    std::vector<const char*> names(columns);
    std::vector<size_t> ends(columns);
    CamTableText text(s);
    for (uint32_t col = 0; col < columns; ++col) {
        const uint32_t id = fields[col];
        // Checked column by column; a refusal returns before cam_add_table_text, so the text
        // gathered so far never reaches the request.
        if (id >= d->n || !accepted_id(accepted, id))
            return ZEL_CAM_RC_ERR_PARAM;
        const char* name = d->columns[id];
        names[col] = name;
        const uint8_t kind = d->kinds[id];
        const uint16_t offset = d->offsets[id];
        const bool toInt = asInt != nullptr && kind == CAM_KIND_INT64 && accepted_id(asInt, id);
        // Every record present, every narrowed value in range.
        for (uint32_t r = 0; r < count && (pointers || toInt); ++r) {
            const char* rec = record(r);
            if (rec == nullptr)
                return ZEL_CAM_RC_ERR_PARAM;
            if (toInt) {
                int64_t v;
                memcpy(&v, rec + offset, 8);
                int32_t slot;
                const void* cell;
                if (!cam_node_int_cell(s, v, name, &slot, &cell))
                    return ZEL_CAM_RC_ERR_PARAM;
            }
        }
        // Set by record_column to the first row whose text holds a TAB, for the message below.
        uint32_t tabRow = 0;
        if (!text.record_column(records, pointers, d->size, count, offset, kind, toInt, &tabRow)) {
            // Cells are joined by TAB on the wire: a TAB would shift the
            // line's later cells.
            CAM_LOG(s, 2, CAM_LOG_ERROR, "the given element (%i) of column '%s' holds a TAB",
                    (int32_t)tabRow, name ? name : "");
            return cam_set_last(s, ZEL_CAM_RC_ERR_PARAM);
        }
        // Each entry in ends is the buffer's total size after its column, which tells
        // cam_add_table_text where that column's text ends.
        ends[col] = text.size();
    }
    // Allocation failures in the text buffer are reported through ok() once, after all columns,
    // rather than per column.
    if (!text.ok()) {
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    return cam_add_table_text(s, columns, count, names.data(), ends.data());
}
