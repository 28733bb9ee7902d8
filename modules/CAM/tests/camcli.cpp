// camcli: a small client of the archive server for tests and the demo (not
// a deliverable). Connects, runs methods with scalar parameters and prints
// each reply's out parameters and tables.
//
//   camcli --server HOST --port N [--https] [--type T] [--spy FILE]
//          [--user U] [--password P] [--db D] [--log-level L] [--no-disconnect]
//          METHOD[:name=type:value,...] ...
//   camcli --server HOST --port N --bench N   round trips on one connection
//                                             (the server answers canned)
//   camcli --parse FILE                        parses a reply read from FILE and
//                                             reads every cell of its tables
//   camcli --server HOST --port N [--method M] [--no-connect] [--quiet]
//          read TYPE [TABLE]                   runs M (default "read_records")
//                                             and reads the reply's table of
//                                             record type TYPE into records,
//                                             printing name=value per member
//                                             (--quiet: the count and a sum)
//   camcli --server HOST --port N writers      one request "search_jobs": a
//                                             JobSearchCriteria record (its
//                                             range bounds), the Archive
//                                             column list, two criteria
//   camcli --server HOST --port N monitor      fills an empty monitor list
//                                             and prints its items
//   camcli --server HOST --port N call         command rows run from JSON lines
//                                             on stdin, one answer a line
//                                             (camcli_call.cpp); no connect
//   camcli --port N --no-connect --queue-bench R
//   camcli --port N --no-connect --media-bench R [--media-all]
//                                             R requests of the Queue row
//                                             (record, column list, 20
//                                             criteria out; rows summed)
//   camcli --port N --no-connect --smc-bench R
//                                             R storage manager containers
//                                             created (a full record, 200
//                                             access rows); nodes summed
//   camcli --port N --storage-bench R          R storage manager look-ups (four
//                                             field ids; the record and its
//                                             host rows summed)
//   camcli --port N --sessions-bench R         R session lists of an instance
//                                             (every row summed)
//   camcli --port N --ls-bench R               R object listings (the 22 columns and
//                                             3 criteria out; every row summed)
//   camcli --server HOST --port N smoke        every row once, nominal arguments
//   camcli --port N --no-connect --bqn-media-bench R | --hosts-bench R
//                                             R media read by key, or R host
//                                             lists (camcli_library.cpp)
//   camcli sig NAME|all                         a row's argument roles
//   camcli --port N --no-connect --monitor-bench R
//                                             R fills of a list of the 74
//                                             types (the server answers
//                                             canned); prints a checksum
// Types: int, long, double, bool, string. Exit status: 0, or the first
// failing code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cam_internal.h"
#include "cam_frame.h"
#include "cam_readers.h"
#include "cam_struct.h"

// Entry points that main hands the call, smoke, sig and bench modes to. Each returns the status
// that main exits with; camcli_sig is called before any library setup.
int camcli_call(CAMModuleContext* c);
int camcli_sig(const std::string& name);
int camcli_queue_bench(CAMModuleContext* c, int rounds);
int camcli_media_bench(CAMModuleContext* c, int rounds, bool everyMember);
int camcli_smc_bench(CAMModuleContext* c, int rounds);
int camcli_storage_bench(CAMModuleContext* c, int rounds);
int camcli_sessions_bench(CAMModuleContext* c, int rounds);
int camcli_ls_bench(CAMModuleContext* c, int rounds);
int camcli_smoke(CAMModuleContext* c);
int camcli_bqn_media_bench(CAMModuleContext* c, int rounds);
int camcli_hosts_bench(CAMModuleContext* c, int rounds);

namespace {

// Installed by main through CamSetLogCb. It writes every log line to stderr as "log file:line
// severity text", with the severity as a plain number, and always returns 0.
int32_t print_log(void*, const char* file, int32_t line, CamLogSeverity sev, const char* text)
{
    fprintf(stderr, "log %s:%d %d %s\n", file, line, (int)sev, text);
    return 0;
}

// Turns one table cell or out parameter into text, chosen by its type. A null cell gives "(null)".
// Int and boolean cells are both read as int32, so a boolean prints as 1 or 0. Doubles use %g, so
// 1.5 prints "1.5" and 0.0 prints "0". Any other type is read as a C string.
std::string cell_text(CamParamType type, const void* cell)
{
    if (cell == nullptr)
        return "(null)";
    char b[64];
    switch (type) {
    case CAM_TYPE_INT: case CAM_TYPE_BOOLEAN:
        snprintf(b, sizeof b, "%d", *static_cast<const int32_t*>(cell));
        return b;
    case CAM_TYPE_LONG:
        snprintf(b, sizeof b, "%lld", (long long)*static_cast<const int64_t*>(cell));
        return b;
    case CAM_TYPE_DOUBLE:
        snprintf(b, sizeof b, "%g", *static_cast<const double*>(cell));
        return b;
    // A string cell made of a single newline prints as "<unset>". Any other string is returned as
    // it stands.
    default: {
        std::string t = static_cast<const char*>(cell);
        return t == "\n" ? "<unset>" : t;
    }
    }
}

// Prints a table twice: first column by column through cam_get_column_num, then line by line
// through cam_get_line_num. For 2 columns and 3 lines, that gives a header, two lines of three
// cells each, and then three lines of name=value pairs.
void print_table(CamSession* s, const char* name, CamArray* t)
{
    uint32_t cols = cam_get_array_nb_column(s, t), lines = cam_get_array_nb_lines(s, t);
    printf("table %s: %u columns x %u lines\n", name, cols, lines);
    for (uint32_t c = 0; c < cols; ++c) {
        char* cname = nullptr;
        CamParamType type = CAM_TYPE_NULL;
        uint32_t n = 0;
        void** cells = cam_get_column_num(s, t, (int32_t)c, &cname, &type, &n);
        // The column's type name is read straight from t->columns[c] rather than through a getter.
        // A missing column name or type name prints as "?".
        printf("  %s (%s):", cname ? cname : "?", t->columns[c].typeName ? t->columns[c].typeName : "?");
        // A null cells array prints nothing. The " |" separator goes only before the second and
        // later cells.
        for (uint32_t l = 0; cells && l < n; ++l)
            printf("%s %s", l ? " |" : "", cell_text(type, cells[l]).c_str());
        printf("\n");
    }
    for (uint32_t l = 0; l < lines; ++l) {
        uint32_t n = 0;
        // Each entry of the returned row is one column of this line, and its elements pointer is
        // that line's single cell. A null row prints an empty line.
        CamArrayColumn* row = cam_get_line_num(s, t, (int32_t)l, &n);
        printf("  line %u:", l);
        for (uint32_t c = 0; row && c < n; ++c)
            printf(" %s=%s", row[c].name ? row[c].name : "?",
                   cell_text(row[c].type, row[c].elements).c_str());
        printf("\n");
    }
}

// Walks the out parameters by index. Non-null arrays are printed as tables; every other parameter,
// including a null array, prints as one line using its typeName from s->outParams[i].
void print_reply(CamSession* s)
{
    int32_t n = cam_get_nb_out_param(s);
    for (int32_t i = 0; i < n; ++i) {
        CamParamType type = CAM_TYPE_NULL;
        char* name = nullptr;
        void* v = cam_get_out_param_num(s, i, &type, &name);
        if (type == CAM_TYPE_ARRAY && v != nullptr)
            print_table(s, name, static_cast<CamArray*>(v));
        else
            printf("out %s (%s) = %s\n", name, s->outParams[i].typeName, cell_text(type, v).c_str());
    }
}

// Parses a comma-separated list of "name=type:value" items and adds each as a request parameter.
// An empty list adds nothing and returns true. The function returns false on the first item with
// no '=', no ':' or an unknown type; items before that one are already added.
bool add_params(CamSession* s, const std::string& list)
{
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        std::string one = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        // The ':' is searched for from the '=' onward. So "q=string:a=b" gives name "q", type
        // "string" and value "a=b". A value may hold '=' and ':' but never ',', since the comma
        // always splits items.
        size_t eq = one.find('='), colon = one.find(':', eq);
        if (eq == std::string::npos || colon == std::string::npos)
            return false;
        std::string name = one.substr(0, eq), type = one.substr(eq + 1, colon - eq - 1),
                    value = one.substr(colon + 1);
        // The numbers go through atoi, atoll and atof, so text that is not a number becomes 0.
        // Bool is parsed as an int as well, which means "true" gives 0 and "1" gives 1.
        if (type == "int")
            cam_add_int_parameter(s, atoi(value.c_str()), name.c_str());
        else if (type == "long")
            cam_add_long_parameter(s, atoll(value.c_str()), name.c_str());
        else if (type == "double")
            cam_add_double_parameter(s, atof(value.c_str()), name.c_str());
        else if (type == "bool")
            cam_add_boolean_parameter(s, atoi(value.c_str()), name.c_str());
        else if (type == "string")
            cam_add_string_parameter(s, value.c_str(), name.c_str());
        else
            return false;
    }
    return true;
}

// Round trips against a server answering canned replies: each sends SES_ID,
// three scalars and a 100 x 5 table, and reads five out parameters and
// every cell of the reply's table.
int bench(CAMModuleContext* c, int rounds)
{
    // No CAM_Connect here. The context is marked connected with a fixed SES_ID, so each
    // CAMExecCommand goes straight to the server without a login.
    CamSession* s = c->session;
    c->connected = 1;
    c->SES_ID = 4242;
    // The source data is built once and reused every round. The table cells point into these
    // vectors, so the vectors must outlive every cam_arraySetColumn call. The texts, like the
    // "bench <run>" label, hold characters that XML must escape.
    std::vector<int32_t> ints(100);
    std::vector<double> dbls(100);
    std::vector<std::string> texts(100);
    for (int i = 0; i < 100; ++i) {
        ints[i] = i * 3;
        dbls[i] = i * 0.5;
        texts[i] = "row & text " + std::to_string(i);
    }
    long long sum = 0;
    for (int r = 0; r < rounds; ++r) {
        // The lookup cache and the previous request are dropped before any parameter is added.
        // Without this, each round's parameters would pile onto the last request.
        cam_clear_lookup_cache(s);
        cam_mem_release_request(s);
        cam_add_int_parameter(s, r, "round");
        cam_add_string_parameter(s, "bench <run>", "label");
        cam_add_double_parameter(s, 1.5, "ratio");
        // The table has 5 columns of 100 lines each. Types follow col % 3: columns 0 and 3 are
        // int, columns 1 and 4 are double, and column 2 is string.
        CamArray* t = cam_create_array(s, 5, 100);
        // Reused for each column. It holds only pointers into ints, dbls and texts, so it has to
        // be refilled for every column's type.
        std::vector<const void*> v(100);
        for (int col = 0; col < 5; ++col) {
            CamParamType type = col % 3 == 0 ? CAM_TYPE_INT : col % 3 == 1 ? CAM_TYPE_DOUBLE : CAM_TYPE_STRING;
            for (int l = 0; l < 100; ++l)
                v[l] = type == CAM_TYPE_INT ? (const void*)&ints[l]
                       : type == CAM_TYPE_DOUBLE ? (const void*)&dbls[l] : (const void*)texts[l].c_str();
            // Eight bytes is enough for the names "c0" through "c4".
            char name[8];
            snprintf(name, sizeof name, "c%d", col);
            cam_arraySetColumn(s, t, 100, v.data(), name, type, col);
        }
        cam_add_array_parameter(s, t);
        // The first failing round stops the bench. Its code becomes the exit status, and nothing
        // is printed to stdout.
        CamRetCode rc = CAMExecCommand(c, "bench");
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: round %d: %d\n", r, rc);
            return rc;
        }
        // The checksum mixes in the scalar out parameters. The double is truncated toward zero,
        // and a missing string counts as length 0.
        sum += cam_get_out_param_int(s, "count");
        sum += cam_get_out_param_long(s, "total");
        sum += (long long)cam_get_out_param_double(s, "ratio");
        char* a = cam_get_out_param_string(s, "name");
        char* b = cam_get_out_param_string(s, "state");
        sum += (a ? strlen(a) : 0) + (b ? strlen(b) : 0);
        void* table = nullptr;
        // A reply without a "rows" table ends the bench with status 5.
        if (cam_get_out_param(s, "rows", &table) != 0 || table == nullptr)
            return 5;
        auto* rows = static_cast<CamArray*>(table);
        // Every column of the reply table is walked. Only int, string, long and double cells
        // count, null cells are skipped, and doubles are truncated, so 2.9 adds 2.
        for (uint32_t col = 0; col < rows->nbColumns; ++col) {
            CamParamType type = CAM_TYPE_NULL;
            uint32_t n = 0;
            char* name = nullptr;
            void** cells = cam_get_column_num(s, rows, (int32_t)col, &name, &type, &n);
            for (uint32_t l = 0; cells && l < n; ++l) {
                if (cells[l] == nullptr)
                    continue;
                if (type == CAM_TYPE_INT)
                    sum += *static_cast<int32_t*>(cells[l]);
                else if (type == CAM_TYPE_STRING)
                    sum += (long long)strlen(static_cast<char*>(cells[l]));
                else if (type == CAM_TYPE_LONG)
                    sum += *static_cast<int64_t*>(cells[l]);
                else if (type == CAM_TYPE_DOUBLE)
                    sum += (long long)*static_cast<double*>(cells[l]);
            }
        }
    }
    printf("rounds=%d checksum=%lld\n", rounds, sum);
    return 0;
}

// Parses one reply from a file and reads every cell of every table.
int parse_file(CamSession* s, const char* path)
{
    // An unopenable file returns 2. The file is then fed in chunks of up to 1 MiB to
    // cam_reply_write_cb, the same path a network reply takes, before cam_parse_reply runs on the
    // whole buffer.
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return 2;
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
        cam_reply_write_cb(buf.data(), 1, n, s);
    fclose(f);
    // A parse failure returns the library's code, and nothing is printed.
    CamRetCode rc = cam_parse_reply(s);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    long long cells = 0, sum = 0;
    // Only array out parameters are read. Scalars and null arrays are skipped.
    for (int32_t i = 0; i < cam_get_nb_out_param(s); ++i) {
        CamParamType type;
        char* name = nullptr;
        void* v = cam_get_out_param_num(s, i, &type, &name);
        if (type != CAM_TYPE_ARRAY || v == nullptr)
            continue;
        auto* t = static_cast<CamArray*>(v);
        for (uint32_t c = 0; c < t->nbColumns; ++c) {
            char* cname = nullptr;
            CamParamType ct;
            uint32_t count = 0;
            void** col = cam_get_column_num(s, t, (int32_t)c, &cname, &ct, &count);
            // The cells counter goes up in the loop's step, so null cells still count toward
            // "cells" even though the continue leaves them out of the checksum.
            for (uint32_t l = 0; col && l < count; ++l, ++cells) {
                if (col[l] == nullptr)
                    continue;
                if (ct == CAM_TYPE_STRING)
                    sum += (long long)strlen(static_cast<char*>(col[l]));
                else if (ct == CAM_TYPE_INT)
                    sum += *static_cast<int32_t*>(col[l]);
                else if (ct == CAM_TYPE_LONG)
                    sum += *static_cast<int64_t*>(col[l]);
                else if (ct == CAM_TYPE_DOUBLE)
                    sum += (long long)*static_cast<double*>(col[l]);
            }
        }
    }
    printf("cells=%lld checksum=%lld\n", cells, sum);
    return 0;
}

// A record's member as text: the number, "<unset>", or the string.
std::string member_text(uint8_t kind, const void* member)
{
    // String members are stored as char pointers inside the record, so the member is read as a
    // pointer first. INT64 members are compared with CAM_UNSET_LONG. Every other kind is read as
    // an int32 and compared with CAM_UNSET_INT for INT32, or with CAM_UNSET_BOOL otherwise.
    char b[32];
    switch (kind) {
    case CAM_KIND_STRING: {
        const char* t = *static_cast<char* const*>(member);
        return t == nullptr ? "(null)" : t;
    }
    case CAM_KIND_INT64: {
        int64_t v = *static_cast<const int64_t*>(member);
        if (v == CAM_UNSET_LONG)
            return "<unset>";
        snprintf(b, sizeof b, "%lld", (long long)v);
        return b;
    }
    default: {
        int32_t v = *static_cast<const int32_t*>(member);
        if (v == (kind == CAM_KIND_INT32 ? CAM_UNSET_INT : CAM_UNSET_BOOL))
            return "<unset>";
        snprintf(b, sizeof b, "%d", v);
        return b;
    }
    }
}

// Reads the table of one record type from the last reply, in the readers'
// calling order: count, clear the column cache, rows, clear the flag.
int read_records(CAMModuleContext* c, const std::string& type, const char* table, bool quiet)
{
    // The record type needs both a descriptor and a reader. If either is missing, the function
    // prints a message and returns 2.
    const CamRecordDesc* d = cam_record_find(type.c_str());
    CAMStrReaderCb read = cam_record_reader_find(type.c_str());
    if (d == nullptr || read == nullptr) {
        fprintf(stderr, "camcli: no record type %s\n", type.c_str());
        return 2;
    }
    uint32_t count = 0;
    // The first call passes a null record, and the reader fills count with the number of rows in
    // the table. A table of null is passed on to the reader as it stands.
    CamRetCode rc = read(c, &count, nullptr, table);
    if (rc != 0) {
        printf("count rc=%d\n", rc);
        return rc;
    }
    if (!quiet)
        printf("%s: %u rows\n", d->name, count);
    std::vector<char> record(d->size);
    // The column cache is zeroed before the row reads, and columnCacheValid is cleared after them.
    // This matches the calling order given above the function.
    memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
    long long sum = 0;
    for (uint32_t row = 0; row < count && rc == 0; ++row) {
        // The row index goes through a copy because the reader takes it by pointer. This keeps the
        // loop counter out of the reader's hands.
        uint32_t at = row;
        rc = read(c, &at, record.data(), table);
        if (rc != 0)
            break;
        std::string line;
        for (uint32_t id = 0; id < d->n; ++id) {
            const void* member = record.data() + d->offsets[id];
            // Quiet mode only adds up a checksum. It takes string lengths, plus the low 16 bits of
            // each numeric member (70000 adds 4464), and the unset values are masked the same way.
            if (quiet) {
                if (d->kinds[id] == CAM_KIND_STRING) {
                    const char* t = *static_cast<char* const*>(member);
                    sum += t ? (long long)strlen(t) : 0;
                } else if (d->kinds[id] == CAM_KIND_INT64) {
                    sum += *static_cast<const int64_t*>(member) & 0xffff;
                } else {
                    sum += *static_cast<const int32_t*>(member) & 0xffff;
                }
                continue;
            }
            const char* column = d->columns[id];
            // Columns whose name starts with '_' get a "col" prefix, so "_ID" prints as
            // "col_ID=...".
            line += std::string(" ") + (column[0] == '_' ? "col" : "") + column + "=" +
                    member_text(d->kinds[id], member);
        }
        if (!quiet)
            printf("row %u:%s\n", row, line.c_str());
    }
    // The flag is cleared even when a row read failed, so a later reader does not trust the cache.
    c->columnCacheValid = 0;
    if (quiet)
        printf("%s: rows=%u checksum=%lld\n", d->name, count, sum);
    if (rc != 0)
        printf("row rc=%d\n", rc);
    return rc;
}

// One request carrying a record, a column list and search criteria.
int send_writers(CAMModuleContext* c)
{
    // The record starts from its zero value, and only the two range bounds are set, upper above
    // lower. bounds names field ids 4 and 5, ended by CAM_FIELD_LIST_END, as the fields to send.
    CAMStr_JobSearchCriteria record = CAMZero_JobSearchCriteria;
    record.sup_J_UPDATE_STAMPS = 1700000000;
    record.inf_J_UPDATE_STAMPS = 1600000000;
    const uint32_t bounds[] = {4, 5, CAM_FIELD_LIST_END};
    CAMStrSearchCriteria type{"A_TYPE", "2"}, owner{"A_OWNER", "alice & bob"};
    // The criteria array is ended by a null pointer.
    CAMStrSearchCriteria* criteria[] = {&type, &owner, nullptr};
    // The prologue comes first. Each later adder runs only if every step before it returned 0. Any
    // failure goes through cam_frame_abandon, and its result is returned instead of executing the
    // command.
    CamRetCode rc = cam_frame_prologue(c);
    if (rc == 0)
        rc = cam_add_Str_JobSearchCriteria(c, bounds, &record);
    if (rc == 0)
        rc = cam_add_Str_Archive_attribute_list(c, nullptr);
    if (rc == 0)
        rc = cam_add_search_criteria(c, criteria, 0xffffffffu);
    if (rc != 0)
        return cam_frame_abandon(c, rc);
    // search_jobs is sent only when the whole frame was built. Its code is printed and returned.
    rc = CAMExecCommand(c, "search_jobs");
    printf("== search_jobs rc=%d\n", rc);
    return rc;
}

// An empty monitor list filled from the server, its items printed.
int fill_monitor(CAMModuleContext* c)
{
    // The list is created empty (the 0, 0 arguments) and CAMGetMonitorInfoList fills it from the
    // server. A creation failure returns at once, and no list exists to release.
    CamMonitorInfoList* list = nullptr;
    CamRetCode rc = CAMCreateMonitorInfoList(c, &list, 0, 0);
    if (rc != 0)
        return rc;
    rc = CAMGetMonitorInfoList(c, list);
    // The count is printed even when the fill failed, and the items the list holds are still
    // printed.
    printf("== get_monitor_info rc=%d, %u items\n", rc, list->count);
    for (uint32_t i = 0; i < list->count; ++i) {
        const VelnorCAMMonitorInfo* item = list->items[i];
        // The value member read depends on the item's kind: kind 0 is text, kinds 2 and 4 are
        // 64-bit, and every other kind is 32-bit.
        if (item->kind == 0)
            printf("  type %d kind %d text \"%s\"\n", item->infoType, item->kind,
                   item->value.text ? item->value.text : "(null)");
        else if (item->kind == 2 || item->kind == 4)
            printf("  type %d kind %d value %lld\n", item->infoType, item->kind, (long long)item->value.i64);
        else
            printf("  type %d kind %d value %d\n", item->infoType, item->kind, item->value.i32);
    }
    // The list is released on every path that created it, and the fill's code is returned.
    CAMReleaseMonitorInfoList(c, &list);
    return rc;
}

// Rounds of CAMGetMonitorInfoList on a list of every type, against a
// server answering canned replies.
int monitor_bench(CAMModuleContext* c, int rounds)
{
    // The list is created with room for CAM_MONITOR_INFO_TYPES items, then gets one item for each
    // type 0 to N-1. Building stops at the first failing create or add, and then no round runs.
    CamMonitorInfoList* list = nullptr;
    CamRetCode rc = CAMCreateMonitorInfoList(c, &list, CAM_MONITOR_INFO_TYPES, 0);
    for (int32_t t = 0; rc == 0 && t < CAM_MONITOR_INFO_TYPES; ++t) {
        VelnorCAMMonitorInfo* item = nullptr;
        rc = CAMCreateMonitorInfo(c, &item, t);
        if (rc == 0)
            rc = CAMAddMonitorInfoList(c, list, item);
    }
    long long sum = 0;
    // Each round refills the same list. Text items add their length to the checksum, and all
    // others add value.i32. The first failing round stops the loop.
    for (int r = 0; rc == 0 && r < rounds; ++r) {
        rc = CAMGetMonitorInfoList(c, list);
        for (uint32_t i = 0; rc == 0 && i < list->count; ++i) {
            const VelnorCAMMonitorInfo* item = list->items[i];
            sum += item->kind == 0 ? (long long)(item->value.text ? strlen(item->value.text) : 0)
                                   : (long long)item->value.i32;
        }
    }
    // The list is released before the result is reported, whether or not a step failed.
    CAMReleaseMonitorInfoList(c, &list);
    if (rc != 0) {
        fprintf(stderr, "camcli: monitor bench: %d\n", rc);
        return rc;
    }
    printf("rounds=%d checksum=%lld\n", rounds, sum);
    return 0;
}

} // namespace

// Any argument that is not a known option lands in calls, as a method spec or a mode word. After
// sig and --parse, the modes are tried in a fixed order: bench, call/smoke, ls, storage/sessions,
// queue, media, bqn/hosts, smc, monitor bench, writers/monitor, read, then the default method
// list. The first match wins, so "--ls-bench 3 --queue-bench 5" runs only the ls bench.
int main(int argc, char** argv)
{
    std::string server = "127.0.0.1", user = "user", password = "secret", db = "db", spy, parse;
    std::string method = "read_records";
    int port = 0, https = 0, rounds = 0, disconnect = 1, connect = 1, quiet = 0, monitorRounds = 0;
    int queueRounds = 0;
    int mediaRounds = 0, mediaAll = 0, bqnMediaRounds = 0, hostsRounds = 0;
    int smcRounds = 0;
    int storageRounds = 0, sessionRounds = 0, lsRounds = 0;
    uint32_t type = 0, level = 0;
    std::vector<std::string> calls;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the argument after an option. An option at the end of the line prints a message
        // and exits with 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "camcli: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        // Numbers go through atoi, so a value that is not a number gives 0, which leaves that mode
        // off. --type uses strtoul with base 0, so "0x10" gives 16.
        if (a == "--server") server = next();
        else if (a == "--port") port = atoi(next().c_str());
        else if (a == "--https") https = 1;
        else if (a == "--type") type = (uint32_t)strtoul(next().c_str(), nullptr, 0);
        else if (a == "--spy") spy = next();
        else if (a == "--user") user = next();
        else if (a == "--password") password = next();
        else if (a == "--db") db = next();
        else if (a == "--log-level") level = (uint32_t)atoi(next().c_str());
        else if (a == "--bench") rounds = atoi(next().c_str());
        else if (a == "--no-disconnect") disconnect = 0;
        else if (a == "--parse") parse = next();
        else if (a == "--method") method = next();
        else if (a == "--no-connect") connect = 0;
        else if (a == "--quiet") quiet = 1;
        else if (a == "--monitor-bench") monitorRounds = atoi(next().c_str());
        else if (a == "--queue-bench") queueRounds = atoi(next().c_str());
        else if (a == "--media-bench") mediaRounds = atoi(next().c_str());
        else if (a == "--media-all") mediaAll = 1;
        else if (a == "--bqn-media-bench") bqnMediaRounds = atoi(next().c_str());
        else if (a == "--hosts-bench") hostsRounds = atoi(next().c_str());
        else if (a == "--smc-bench") smcRounds = atoi(next().c_str());
        else if (a == "--storage-bench") storageRounds = atoi(next().c_str());
        else if (a == "--sessions-bench") sessionRounds = atoi(next().c_str());
        else if (a == "--ls-bench") lsRounds = atoi(next().c_str());
        else calls.push_back(a);
    }
    // sig runs before CamGlobalInit, and only when exactly two positional words were given.
    if (calls.size() == 2 && calls[0] == "sig")
        return camcli_sig(calls[1]);
    CamGlobalInit();
    // --parse works on a bare session, with no module context and no network.
    if (!parse.empty()) {
        CamSession* ps = cam_init();
        int rc = parse_file(ps, parse.c_str());
        cam_uninit(ps);
        return rc;
    }
    CAMModuleContext* c = nullptr;
    // Builds the module context from the options: type, https, user, password, server, port and
    // db. If that fails, the program exits with 2.
    if (CamInitModule_s(nullptr, nullptr, nullptr, &c, nullptr, 0, type, 0, https, user.c_str(),
                        nullptr, password.c_str(), server.c_str(), port, db.c_str()) != 0) {
        fprintf(stderr, "camcli: CamInitModule_s failed\n");
        return 2;
    }
    CamSetLogCb(c, print_log, nullptr);
    CamSetLogLevel(c, level);
    // A spy file that cannot be opened ends the run with status 2.
    if (!spy.empty() && camSetXmlSpyFile(c, spy.c_str()) != 0) {
        fprintf(stderr, "camcli: cannot open %s\n", spy.c_str());
        return 2;
    }
    CamSession* s = c->session;
    int status = 0;
    // Each bench branch, and call and smoke, sets the URL and marks the context connected with
    // SES_ID 4242 instead of calling CAM_Connect. No login request is ever sent in these modes.
    if (rounds > 0) {
        cam_set_url(s, c->url);
        status = bench(c, rounds);
    } else if (calls.size() == 1 && (calls[0] == "call" || calls[0] == "smoke")) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = calls[0] == "call" ? camcli_call(c) : camcli_smoke(c);
    } else if (lsRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = camcli_ls_bench(c, lsRounds);
    } else if (storageRounds > 0 || sessionRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = storageRounds > 0 ? camcli_storage_bench(c, storageRounds)
                                   : camcli_sessions_bench(c, sessionRounds);
    } else if (queueRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = camcli_queue_bench(c, queueRounds);
    } else if (mediaRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = camcli_media_bench(c, mediaRounds, mediaAll != 0);
    } else if (bqnMediaRounds > 0 || hostsRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = bqnMediaRounds > 0 ? camcli_bqn_media_bench(c, bqnMediaRounds)
                                    : camcli_hosts_bench(c, hostsRounds);
    } else if (smcRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = camcli_smc_bench(c, smcRounds);
    } else if (monitorRounds > 0) {
        cam_set_url(s, c->url);
        c->connected = 1;
        c->SES_ID = 4242;
        status = monitor_bench(c, monitorRounds);
    } else if (!calls.empty() && (calls[0] == "writers" || calls[0] == "monitor")) {
        // writers and monitor always connect. Disconnect happens only if the context is still
        // connected and --no-disconnect was not given.
        CamRetCode rc = CAM_Connect(c, 0, "camcli", "1.0", nullptr);
        if (rc == 0)
            rc = (CamRetCode)(calls[0] == "writers" ? send_writers(c) : fill_monitor(c));
        else
            printf("== connect rc=%d\n", rc);
        if (c->connected && disconnect)
            CAM_Disconnect(c);
        status = rc;
    } else if (!calls.empty() && calls[0] == "read") {
        // read takes a TYPE and an optional TABLE, so it needs two or three words in all.
        if (calls.size() < 2 || calls.size() > 3) {
            fprintf(stderr, "camcli: read TYPE [TABLE]\n");
            return 2;
        }
        CamRetCode rc = ZEL_CAM_RC_OK;
        // With --no-connect, the session is set up the same way the benches set it up, with no
        // login.
        if (connect) {
            rc = CAM_Connect(c, 0, "camcli", "1.0", nullptr);
            if (rc != 0)
                printf("== connect rc=%d\n", rc);
        } else {
            cam_set_url(s, c->url);
            c->connected = 1;
            c->SES_ID = 4242;
        }
        // The cache and the request are cleared first, so the method is sent with no parameters.
        // The records are read only if it succeeded.
        if (rc == 0) {
            cam_clear_lookup_cache(s);
            cam_mem_release_request(s);
            rc = CAMExecCommand(c, method.c_str());
            if (rc != 0)
                printf("== %s rc=%d\n", method.c_str(), rc);
        }
        if (rc == 0)
            rc = (CamRetCode)read_records(c, calls[1], calls.size() > 2 ? calls[2].c_str() : nullptr, quiet != 0);
        // Disconnect happens only when this run did the connecting.
        if (connect && c->connected && disconnect)
            CAM_Disconnect(c);
        status = rc;
    } else {
        // Default mode connects and prints the session details. A null product version or server
        // prints as "-".
        CamRetCode rc = CAM_Connect(c, 0, "camcli", "1.0", nullptr);
        printf("== connect rc=%d server=%d session=%lld product=%s server=%s\n", rc,
               s->serverRetCode, (long long)c->SES_ID,
               CAM_GetProductVersion(c) ? CAM_GetProductVersion(c) : "-",
               CAM_GetServer(c) ? CAM_GetServer(c) : "-");
        status = rc;
        // Methods run only if the connect returned 0. Each word is split at its first ':', so
        // "get:n=int:3" runs "get" with the parameters "n=int:3".
        for (size_t i = 0; rc == 0 && i < calls.size(); ++i) {
            std::string method = calls[i], params;
            size_t colon = method.find(':');
            if (colon != std::string::npos) {
                params = method.substr(colon + 1);
                method = method.substr(0, colon);
            }
            cam_clear_lookup_cache(s);
            cam_mem_release_request(s);
            // Bad parameter text ends the program right away with status 2.
            if (!add_params(s, params)) {
                fprintf(stderr, "camcli: bad parameters %s\n", params.c_str());
                return 2;
            }
            CamRetCode r = CAMExecCommand(c, method.c_str());
            printf("== %s rc=%d server=%d\n", method.c_str(), r, s->serverRetCode);
            // Every method runs, even after a failure. status keeps the first failing code, and
            // later failures do not overwrite it.
            if (r == 0)
                print_reply(s);
            else if (status == 0)
                status = r;
        }
        // Disconnect is sent only after a successful connect, and unless --no-disconnect was
        // given.
        if (rc == 0 && disconnect) {
            CamRetCode d = CAM_Disconnect(c);
            printf("== disconnect rc=%d\n", d);
        }
    }
    // Every branch that reaches this point closes the module and cleans up the library. The
    // returns above this point skip both.
    CamCloseModule(&c);
    CamGlobalCleanup();
    return status;
}
