// camreq: builds one request per named case and prints it serialised as the
// transport sends it (UTF-8). A test driver, not a deliverable.
//
//   camreq --list           the case names
//   camreq CASE             the request of CASE on standard output
//   camreq bench N          builds and serialises the bench request N times,
//                           prints the last one
//   camreq bench-text N     the same with the 1 MiB text alone
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "cam_internal.h"

namespace {

using Builder = std::function<void(CamSession*)>;

// Any code other than ZEL_CAM_RC_OK names the failing call on stderr and ends the process with
// status 2, so a case stops at its first refused call and nothing is printed for it.
void check(CamRetCode rc, const char* what)
{
    if (rc != ZEL_CAM_RC_OK) {
        fprintf(stderr, "camreq: %s returned %d\n", what, rc);
        exit(2);
    }
}

// A table column from a list of values of one type.
template <class T>
void set_column(CamSession* s, CamArray* t, int col, const char* name, CamParamType type,
                const std::vector<const T*>& cells)
{
    // The typed cell pointers are widened to const void* for cam_arraySetColumn; null entries stay
    // null, and the count passed is the list's own size, which can be below the table's line
    // count, as with the one-cell "short" column in table_types.
    std::vector<const void*> v(cells.begin(), cells.end());
    check(cam_arraySetColumn(s, t, (int32_t)v.size(), v.data(), name, type, col),
          "cam_arraySetColumn");
}

// Each scalar setter with ordinary, negative and extreme values and the CAM_UNSET_* constants,
// booleans other than 0 and 1, and strings with XML special characters, an already escaped entity,
// a null pointer, an empty text and non-ASCII bytes.
void scalars(CamSession* s)
{
    check(cam_add_int_parameter(s, 42, "i1"), "int");
    check(cam_add_int_parameter(s, CAM_UNSET_INT, "i2"), "int");
    check(cam_add_int_parameter(s, -7, "i3"), "int");
    check(cam_add_long_parameter(s, 9000000000LL, "l1"), "long");
    check(cam_add_long_parameter(s, CAM_UNSET_LONG, "l2"), "long");
    check(cam_add_long_parameter(s, -5, "l3"), "long");
    check(cam_add_u64_parameter(s, 0xFFFFFFFFFFFFFFFFull, "u1"), "u64");
    check(cam_add_u64_parameter(s, 0x8000000000000001ull, "u2"), "u64");
    check(cam_add_double_parameter(s, 0.5, "d1"), "double");
    check(cam_add_double_parameter(s, 1e-7, "d2"), "double");
    check(cam_add_double_parameter(s, CAM_UNSET_DOUBLE, "d3"), "double");
    check(cam_add_double_parameter(s, 1e300, "d4"), "double");
    check(cam_add_boolean_parameter(s, 1, "b1"), "bool");
    check(cam_add_boolean_parameter(s, 0, "b2"), "bool");
    check(cam_add_boolean_parameter(s, 2, "b3"), "bool");
    check(cam_add_boolean_parameter(s, (int32_t)0xFFFFFF81, "b4"), "bool");
    check(cam_add_boolean_parameter(s, 0x0001FF81, "b5"), "bool");
    check(cam_add_string_parameter(s, "plain", "s1"), "string");
    check(cam_add_string_parameter(s, "a&b\"c'd<e>f\r\ng", "s2"), "string");
    check(cam_add_string_parameter(s, nullptr, "s3"), "string");
    check(cam_add_string_parameter(s, "&amp;", "s4"), "string");
    check(cam_add_string_parameter(s, "", "s5"), "string");
    check(cam_add_string_parameter(s, "caf\xc3\xa9 \xe2\x82\xac", "s6"), "string");
}

void unnamed(CamSession* s)
{
    // Null names around one named parameter show in the output how unnamed parameters are written
    // next to named ones.
    check(cam_add_int_parameter(s, 1, nullptr), "int");
    check(cam_add_string_parameter(s, "x", nullptr), "string");
    check(cam_add_boolean_parameter(s, 1, "named"), "bool");
    check(cam_add_long_parameter(s, 3, nullptr), "long");
}

// Every CamParamType goes through the generic cam_add_parameter: scalars by the address of a
// local, the string literal and the table pointer as they are, plus the out-of-range type 7 and a
// null value.
void add_parameter(CamSession* s)
{
    int32_t i = 5, b = 1, n = 0;
    int64_t l = 7;
    double d = 2.5;
    CamArray* t = cam_create_array(s, 1, 1);
    int32_t cell = 9;
    set_column<int32_t>(s, t, 0, "col", CAM_TYPE_INT, {&cell});
    check(cam_add_parameter(s, &i, CAM_TYPE_INT, "p0"), "add 0");
    check(cam_add_parameter(s, "t", CAM_TYPE_STRING, "p1"), "add 1");
    check(cam_add_parameter(s, &d, CAM_TYPE_DOUBLE, "p2"), "add 2");
    check(cam_add_parameter(s, t, CAM_TYPE_ARRAY, "p3"), "add 3");
    check(cam_add_parameter(s, &l, CAM_TYPE_LONG, "p4"), "add 4");
    check(cam_add_parameter(s, &n, CAM_TYPE_NULL, "p5"), "add 5");
    check(cam_add_parameter(s, &b, CAM_TYPE_BOOLEAN, "p6"), "add 6");
    check(cam_add_parameter(s, &i, (CamParamType)7, "p7"), "add 7");
    check(cam_add_parameter(s, nullptr, CAM_TYPE_INT, "pn"), "add null");
}

// Counts of 3, 0 and -1 for each int and long setter, 3 and 0 for strings, and a null name with a
// count of 2, which takes only the first two ints.
void arrays(CamSession* s)
{
    int32_t ints[] = {1, -2, 3};
    int64_t longs[] = {10000000000LL, -1, 0};
    const char* texts[] = {"a&b", nullptr, "<c>"};
    check(cam_add_int_array_parameter(s, ints, 3, "ia"), "int array");
    check(cam_add_int_array_parameter(s, ints, 0, "ia0"), "int array");
    check(cam_add_int_array_parameter(s, ints, -1, "ia1"), "int array");
    check(cam_add_long_array_parameter(s, longs, 3, "la"), "long array");
    check(cam_add_long_array_parameter(s, longs, 0, "la0"), "long array");
    check(cam_add_long_array_parameter(s, longs, -1, "la1"), "long array");
    check(cam_add_string_array_parameter(s, texts, 3, "sa"), "string array");
    check(cam_add_string_array_parameter(s, texts, 0, "sa0"), "string array");
    check(cam_add_int_array_parameter(s, ints, 2, nullptr), "int array");
}

// Columns of every type: null and unset cells, '>' and '<' names, an
// unnamed column, texts with '&', quotes, '<' and bytes 1 and 2.
void table_types(CamSession* s)
{
    // 9 columns of 4 lines: columns 6 and 7 get no cells and column 8 only one, so the output
    // shows how columns shorter than the line count are written.
    CamArray* t = cam_create_array(s, 9, 4);
    int32_t i1 = 7, iu = CAM_UNSET_INT, in = -3;
    set_column<int32_t>(s, t, 0, "ints", CAM_TYPE_INT, {&i1, &iu, nullptr, &in});
    set_column<char>(s, t, 1, ">sup", CAM_TYPE_STRING,
                     {"a&b", "q\"u'o", nullptr, "dir\x01"});
    set_column<char>(s, t, 2, "<inf", CAM_TYPE_STRING,
                     {"x<y>z", "\x02/rest", "mid&dle", "\n"});
    double d1 = 0.5, du = CAM_UNSET_DOUBLE, d3 = -1.25;
    set_column<double>(s, t, 3, "dbl", CAM_TYPE_DOUBLE, {&d1, &du, &d3, nullptr});
    int64_t l1 = 123456789012345678LL, lu = CAM_UNSET_LONG;
    // The null name makes this the unnamed column; l1 fills two of its cells.
    set_column<int64_t>(s, t, 4, nullptr, CAM_TYPE_LONG, {&l1, &lu, nullptr, &l1});
    int32_t b1 = 1, b0 = 0, b3 = 3;
    set_column<int32_t>(s, t, 5, "bools", CAM_TYPE_BOOLEAN, {&b1, &b0, &b3, nullptr});
    set_column<char>(s, t, 6, "arr", CAM_TYPE_ARRAY, {});
    set_column<char>(s, t, 7, "nul", CAM_TYPE_NULL, {});
    int32_t s1 = 1;
    set_column<int32_t>(s, t, 8, "short", CAM_TYPE_INT, {&s1});
    // The table sits between a named and an unnamed int so the output shows its place among the
    // other parameters.
    check(cam_add_int_parameter(s, 1, "before"), "int");
    check(cam_add_array_parameter(s, t), "table");
    check(cam_add_int_parameter(s, 2, nullptr), "int");
}

void table_nocolumns(CamSession* s)
{
    CamArray* t = cam_create_array(s, 0, 0);
    check(cam_add_array_parameter(s, t), "table");
    check(cam_add_int_parameter(s, 2, nullptr), "int");
}

void two_tables(CamSession* s)
{
    CamArray* a = cam_create_array(s, 2, 2);
    int32_t x = 1, y = 2;
    set_column<int32_t>(s, a, 0, "A1", CAM_TYPE_INT, {&x, &y});
    set_column<char>(s, a, 1, "A2", CAM_TYPE_STRING, {"p", "q"});
    CamArray* b = cam_create_array(s, 1, 3);
    set_column<char>(s, b, 0, "B1", CAM_TYPE_STRING, {"r", "", "t"});
    check(cam_add_array_parameter(s, a), "table a");
    check(cam_add_array_parameter(s, b), "table b");
}

void hash(CamSession* s)
{
    int32_t v = 12;
    // Value-initialised so every member not set below is zero or null.
    CamArrayColumn e[2] = {};
    e[0].name = const_cast<char*>("count");
    e[0].type = CAM_TYPE_INT;
    // Here elements carries the address of the single value, cast to void**, not a list of cell
    // pointers; for the string it is the text itself.
    e[0].elements = reinterpret_cast<void**>(&v);
    e[1].name = const_cast<char*>("label");
    e[1].type = CAM_TYPE_STRING;
    e[1].elements = reinterpret_cast<void**>(const_cast<char*>("a&b"));
    check(cam_add_hash_array_parameter(s, e, 2, "h"), "hash");
}

void hash_null(CamSession* s)
{
    double d = 1.5;
    int64_t l = -9;
    // Entry 0 has a name and no value, entry 1 a value and no name, and entry 3 an ARRAY type over
    // a double; the hash itself is unnamed.
    CamArrayColumn e[4] = {};
    e[0].name = const_cast<char*>("none");
    e[0].type = CAM_TYPE_STRING;
    e[1].type = CAM_TYPE_DOUBLE;
    e[1].elements = reinterpret_cast<void**>(&d);
    e[2].name = const_cast<char*>("big");
    e[2].type = CAM_TYPE_LONG;
    e[2].elements = reinterpret_cast<void**>(&l);
    e[3].name = const_cast<char*>("arr");
    e[3].type = CAM_TYPE_ARRAY;
    e[3].elements = reinterpret_cast<void**>(&d);
    check(cam_add_hash_array_parameter(s, e, 4, nullptr), "hash");
}

void urn(CamSession* s)
{
    check(CamSetUrn(s, "Other_Urn"), "urn");
    check(cam_add_int_parameter(s, 1, "a"), "int");
}

void command(CamSession* s)
{
    check(cam_add_command(s, "ls"), "command");
    check(cam_add_int_parameter(s, 1, "a"), "int");
}

// What the demo shows: scalars, an array and a table.
void demo(CamSession* s)
{
    check(cam_add_command(s, "CreateArchive"), "command");
    check(cam_add_string_parameter(s, "Projects & \"Q3\" <draft>", "name"), "string");
    check(cam_add_long_parameter(s, 1099511627776LL, "quota"), "long");
    check(cam_add_boolean_parameter(s, 1, "shared"), "bool");
    int32_t ids[] = {7, 11, 13};
    check(cam_add_int_array_parameter(s, ids, 3, "ownerIds"), "int array");
    CamArray* t = cam_create_array(s, 2, 3);
    // A null cell in the third line of path and in the second line of copies.
    set_column<char>(s, t, 0, "path", CAM_TYPE_STRING, {"a&b.txt", "say \"hi\".doc", nullptr});
    int32_t one = 1, two = 2;
    set_column<int32_t>(s, t, 1, "copies", CAM_TYPE_INT, {&one, nullptr, &two});
    check(cam_add_array_parameter(s, t), "table");
}

// The bench request: a 1,000 x 10 table (ints, doubles, texts with 10% '&')
// and a 1 MiB text with 10% '&'.
std::string bench_text(size_t size)
{
    std::string t;
    t.reserve(size);
    // A 32-bit linear congruential generator with a fixed seed, wrapping modulo 2^32, so every
    // call with the same size returns the same text and a shorter text is a prefix of a longer
    // one.
    uint32_t x = 12345;
    while (t.size() < size) {
        x = x * 1103515245u + 12345u;
        // A byte is '&' when x shifted right by 16 is 0 modulo 10, about one byte in ten, and
        // otherwise a lowercase letter picked by x shifted right by 8, modulo 26.
        t.push_back((x >> 16) % 10 == 0 ? '&' : (char)('a' + (x >> 8) % 26));
    }
    return t;
}

void bench_table(CamSession* s)
{
    constexpr int kLines = 1000;
    // Filled once on the first call and kept across bench runs, so later runs only rebuild the
    // table from them; all three are complete before any cell pointer is taken, so no reallocation
    // moves the cells.
    static std::vector<int32_t> ints;
    static std::vector<double> dbls;
    static std::vector<std::string> texts;
    if (ints.empty()) {
        for (int l = 0; l < kLines; ++l) {
            ints.push_back(l * 7 - 300);
            dbls.push_back(l * 0.25);
            // Length 20 + l % 13, minus the first l % 7 bytes, then the line number: for l = 8, 28
            // bytes, 27 after substr(1), and 28 again once "8" is appended.
            texts.push_back(bench_text(20 + l % 13).substr(l % 7) + std::to_string(l));
        }
    }
    CamArray* t = cam_create_array(s, 10, kLines);
    std::vector<const void*> v(kLines);
    for (int c = 0; c < 10; ++c) {
        char name[16];
        snprintf(name, sizeof name, "col%d", c);
        // Columns 0, 3, 6 and 9 hold ints, 1, 4 and 7 doubles, 2, 5 and 8 texts.
        CamParamType type = c % 3 == 0 ? CAM_TYPE_INT : c % 3 == 1 ? CAM_TYPE_DOUBLE : CAM_TYPE_STRING;
        for (int l = 0; l < kLines; ++l)
            v[l] = type == CAM_TYPE_INT ? (const void*)&ints[l]
                   : type == CAM_TYPE_DOUBLE ? (const void*)&dbls[l]
                                             : (const void*)texts[l].c_str();
        check(cam_arraySetColumn(s, t, kLines, v.data(), name, type, c), "column");
    }
    check(cam_add_array_parameter(s, t), "table");
}

void bench_big_text(CamSession* s)
{
    static std::string text = bench_text(1 << 20);
    check(cam_add_string_parameter(s, text.c_str(), "blob"), "string");
}

void bench(CamSession* s)
{
    check(cam_add_command(s, "bench"), "command");
    bench_table(s);
    bench_big_text(s);
}

void bench_text_only(CamSession* s)
{
    check(cam_add_command(s, "bench"), "command");
    bench_big_text(s);
}

const std::map<std::string, Builder>& cases()
{
    // std::map orders the names, so --list prints them sorted.
    static const std::map<std::string, Builder> c = {
        {"scalars", scalars},         {"unnamed", unnamed},
        {"add_parameter", add_parameter}, {"arrays", arrays},
        {"table_types", table_types}, {"table_nocolumns", table_nocolumns},
        {"two_tables", two_tables},   {"hash", hash},
        {"hash_null", hash_null},     {"urn", urn},
        {"command", command},         {"demo", demo},
    };
    return c;
}

// Builds and serialises as the transport does (the bytes of
// xmlDocDumpMemoryEnc with "UTF-8", checked by cam_core_test); the text is printed when
// print is set. The request is then discarded as after an exchange.
void run(CamSession* s, const Builder& build, bool print)
{
    build(s);
    char* text = nullptr;
    int64_t len = 0;
    // A failed serialisation ends the process with status 2, like check.
    if (cam_serialize_request(s, &text, &len) != 0) {
        fprintf(stderr, "camreq: the request cannot be written\n");
        exit(2);
    }
    if (print)
        fwrite(text, 1, (size_t)len, stdout);
    // The request is dropped, the parameter counter reset to 0 and the request memory released, so
    // the next build in the same session starts as the first one did.
    cam_discard_request(s);
    s->paramCounter = 0;
    cam_mem_release_request(s);
}

} // namespace

// Exit status 0 on success, 2 for a missing argument, an unknown case or any failing call.
int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: camreq --list | CASE | bench N | bench-text N\n");
        return 2;
    }
    std::string name = argv[1];
    if (name == "--list") {
        // --list needs no session, so it returns before cam_init.
        for (auto& [k, v] : cases())
            printf("%s\n", k.c_str());
        return 0;
    }
    CamSession* s = cam_init();
    if (name == "bench" || name == "bench-text") {
        // A missing N means one run; atoi gives 0 for non-numeric text and a negative number for a
        // negative one, and either leaves the loop empty so nothing is printed.
        int n = argc > 2 ? atoi(argv[2]) : 1;
        Builder b = name == "bench" ? Builder(bench) : Builder(bench_text_only);
        // Only the last run prints, so the output is that of a single build.
        for (int i = 0; i < n; ++i)
            run(s, b, i == n - 1);
    } else {
        auto it = cases().find(name);
        if (it == cases().end()) {
            fprintf(stderr, "camreq: unknown case %s\n", name.c_str());
            return 2;
        }
        run(s, it->second, true);
    }
    cam_uninit(s);
    return 0;
}
