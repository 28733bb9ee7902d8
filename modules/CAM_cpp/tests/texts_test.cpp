// Names of enumeration values (ZEL::String): every name of every table,
// the values around each run of names, the fallbacks, and the counts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zel/camcpp/camcpp.h"

namespace {

// One expected pairing: a numeric enumeration value and the exact text the library should give for
// it.
struct Named {
    int32_t value;
    std::string name;
};

// One enumeration under test. `type` is the name used in failure messages and checked by
// CountsOfNames. `fallback` is the prefix expected before the decimal value of an unnamed value;
// it stays empty until allTables fills it. `text` calls the library's conversion for that
// enumeration.
struct Table {
    std::string type;
    std::vector<Named> names;
    std::string fallback;
    std::string (*text)(int32_t);
};

// Casts any int32 to E, even one that is no enumerator, so unnamed values reach the library's
// fallback path. The text is copied into a std::string before the temporary ZEL::String goes away.
template <class E>
std::string textOf(int32_t v)
{
    return ZEL::String(static_cast<E>(v)).c_str();
}

// The tables as the library's headers declare them; each name also checked
// against the enumerator of the same name.
#define ZEL_ENUM_BEGIN(type) Table type##_table{#type, {
// The value is parenthesised so that an expression in a .def entry keeps its precedence inside the
// braces.
#define ZEL_ENUM_VALUE(name, value) {(value), #name},
// Closes the brace list opened by ZEL_ENUM_BEGIN, leaves the fallback empty and binds textOf for
// the type. Each included .def thus defines one global <type>_table.
#define ZEL_ENUM_END(type) }, "", textOf<ZEL::type>};
#include "zel/camcpp/enums/VRS_JOB_ACTION.def"
#include "zel/camcpp/enums/ZELServerErrorCode.def"
#include "zel/camcpp/enums/ZEL_ENCODE_SM_KEY.def"
#include "zel/camcpp/enums/ZEL_JOB_STATUS.def"
#include "zel/camcpp/enums/ZEL_JOB_TYPE.def"
#include "zel/camcpp/enums/ZEL_MEDIA_STATUS.def"
#include "zel/camcpp/enums/ZEL_MEDIA_TYPE.def"
#include "zel/camcpp/enums/ZEL_OBJECT.def"
#include "zel/camcpp/enums/ZEL_STORAGE_MANAGER_MODE.def"
#include "zel/camcpp/enums/ZEL_STORAGE_MANAGER_TYPE.def"
#include "zel/camcpp/enums/ZEL_TAPE_FORMAT.def"
#undef ZEL_ENUM_BEGIN
#undef ZEL_ENUM_VALUE
#undef ZEL_ENUM_END

// Second expansion, over enums.def: each entry becomes a static_assert in its own namespace. A
// table value that differs from the enumerator of that name stops the build rather than failing at
// run time.
#define ZEL_ENUM_BEGIN(type) namespace check_##type { using namespace ZEL;
#define ZEL_ENUM_VALUE(name, value) static_assert(static_cast<int32_t>(name) == (value), #name);
#define ZEL_ENUM_END(type) }
#include "zel/camcpp/enums/enums.def"
#undef ZEL_ENUM_BEGIN
#undef ZEL_ENUM_VALUE
#undef ZEL_ENUM_END

// These entries take the value from the enumerator itself, so for these two tables only the texts
// can disagree with the library.
#define ZEL_CODE_TEXT(name) {static_cast<int32_t>(name), #name},
// CamRetCode is named without ZEL::, and its fallback prefix differs from the type name.
Table CamRetCode_table{"CamRetCode", {
#include "camretcode.def"
}, "Unknown ZelCamRetCode : ", textOf<CamRetCode>};
// A captureless lambda converts to the plain function pointer in Table, so it works like
// textOf<FamRetCode>.
Table FamRetCode_table{"FamRetCode", {
#include "famretcode.def"
}, "Unknown ZelFamRetCode : ", [](int32_t v) { return std::string(ZEL::String(static_cast<FamRetCode>(v)).c_str()); }};
#undef ZEL_CODE_TEXT

// Fills the fallbacks on every call; plain assignment gives the same result when repeated. The
// returned order is the order CountsOfNames indexes against.
std::vector<Table*> allTables()
{
    // This table's fallback uses the prefix "ZEL_JOB_ACTION", not its type name; NamedCases checks
    // this with value 13.
    VRS_JOB_ACTION_table.fallback = "Unknown ZEL_JOB_ACTION : ";
    for (Table* t : {&ZELServerErrorCode_table, &ZEL_ENCODE_SM_KEY_table, &ZEL_JOB_STATUS_table,
                     &ZEL_JOB_TYPE_table, &ZEL_MEDIA_STATUS_table, &ZEL_MEDIA_TYPE_table, &ZEL_OBJECT_table,
                     &ZEL_STORAGE_MANAGER_MODE_table, &ZEL_STORAGE_MANAGER_TYPE_table, &ZEL_TAPE_FORMAT_table})
        t->fallback = "Unknown " + t->type + " : ";
    // Tables are returned in the same order as the counts array below, since they are paired by
    // index.
    return {&VRS_JOB_ACTION_table, &ZELServerErrorCode_table, &ZEL_ENCODE_SM_KEY_table,
            &ZEL_JOB_STATUS_table, &ZEL_JOB_TYPE_table, &ZEL_MEDIA_STATUS_table,
            &ZEL_MEDIA_TYPE_table, &ZEL_OBJECT_table, &ZEL_STORAGE_MANAGER_MODE_table,
            &ZEL_STORAGE_MANAGER_TYPE_table, &ZEL_TAPE_FORMAT_table, &CamRetCode_table,
            &FamRetCode_table};
}

TEST(EnumTexts, CountsOfNames)
{
    // The expected number of entries per table, in allTables order. Entries are kept in a vector,
    // so a value listed twice counts twice here.
    const std::pair<const char*, size_t> counts[] = {
        {"VRS_JOB_ACTION", 13},     {"ZELServerErrorCode", 172},      {"ZEL_ENCODE_SM_KEY", 22},
        {"ZEL_JOB_STATUS", 11},     {"ZEL_JOB_TYPE", 10},             {"ZEL_MEDIA_STATUS", 6},
        {"ZEL_MEDIA_TYPE", 3},      {"ZEL_OBJECT", 6},                {"ZEL_STORAGE_MANAGER_MODE", 3},
        {"ZEL_STORAGE_MANAGER_TYPE", 14}, {"ZEL_TAPE_FORMAT", 5},     {"CamRetCode", 58},
        {"FamRetCode", 26}};
    std::vector<Table*> tables = allTables();
    // ASSERT rather than EXPECT, so the loop cannot index counts past its 13 entries.
    ASSERT_EQ(tables.size(), 13u);
    for (size_t i = 0; i < tables.size(); i++) {
        EXPECT_EQ(tables[i]->type, counts[i].first);
        EXPECT_EQ(tables[i]->names.size(), counts[i].second) << tables[i]->type;
    }
}

// Each named value gives its name; the values next to a run of names (the
// gaps between runs, before the first and after the last) give the
// fallback with the value.
TEST(EnumTexts, EveryNameAndTheEdgesOfEveryRun)
{
    // For named values {1,2,5}, the fallback is checked at 0, 3, 4 and 6. The neighbours inside
    // the run, 1 and 2, are not checked, because each is named.
    for (Table* t : allTables()) {
        // The set uses int64 so that v-1 and v+1 cannot overflow at INT32_MIN or INT32_MAX; the
        // range check then drops such edges before the cast.
        std::set<int64_t> named;
        for (const Named& n : t->names) {
            EXPECT_EQ(t->text(n.value), n.name) << t->type;
            named.insert(n.value);
        }
        for (int64_t v : named) {
            for (int64_t edge : {v - 1, v + 1}) {
                if (!named.count(edge) && edge >= INT32_MIN && edge <= INT32_MAX) {
                    EXPECT_EQ(t->text(static_cast<int32_t>(edge)), t->fallback + std::to_string(edge))
                        << t->type;
                }
            }
        }
        // The fallback prints the value as signed decimal, so the smallest int32 gives
        // "-2147483648".
        EXPECT_EQ(t->text(INT32_MIN), t->fallback + "-2147483648") << t->type;
    }
}

TEST(EnumTexts, NamedCases)
{
    // Each text is built when the array is initialised. Cases of note: FamRetCode 0xFFFFFFFF
    // prints as -1, showing the fallback reads the value as signed 32-bit; 2147483647u is the
    // named undefined error.
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {textOf<CamRetCode>(-1), "ZEL_CAM_RC_UNDEFINED_ERR"},
        {textOf<CamRetCode>(17), "ZEL_CAM_RC_ERR_PARSE_"},
        {textOf<CamRetCode>(29), "Unknown ZelCamRetCode : 29"},
        {textOf<CamRetCode>(50), "Unknown ZelCamRetCode : 50"},
        {textOf<CamRetCode>(59), "Unknown ZelCamRetCode : 59"},  // named by the client's header only
        {textOf<CamRetCode>(-2), "Unknown ZelCamRetCode : -2"},
        {textOf<CamRetCode>(58), "ZEL_CAM_RC_ERR_BAD_CONTEXT"},
        {ZEL::String(static_cast<FamRetCode>(25)).c_str(), "Unknown ZelFamRetCode : 25"},
        {ZEL::String(static_cast<FamRetCode>(0xFFFFFFFFu)).c_str(), "Unknown ZelFamRetCode : -1"},
        {ZEL::String(static_cast<FamRetCode>(2147483647u)).c_str(), "ZEL_FAM_RC_UNDEFINED_ERR"},
        {textOf<ZEL::ZELServerErrorCode>(28), "Unknown ZELServerErrorCode : 28"},
        {textOf<ZEL::ZELServerErrorCode>(113), "Unknown ZELServerErrorCode : 113"},
        {textOf<ZEL::ZELServerErrorCode>(371), "Unknown ZELServerErrorCode : 371"},
        {textOf<ZEL::ZELServerErrorCode>(382), "Unknown ZELServerErrorCode : 382"},
        {textOf<ZEL::ZELServerErrorCode>(17), "DB_ERR_NOT_EXIST"},
        {textOf<ZEL::ZELServerErrorCode>(285), "DBD_ERR_DUPLICATE_SECONDARY_KEY"},
        {textOf<ZEL::ZELServerErrorCode>(381), "ZEL_MISMATCH_OBJECT_TYPE"},
        {textOf<ZEL::ZEL_JOB_STATUS>(3), "Unknown ZEL_JOB_STATUS : 3"},
        {textOf<ZEL::ZEL_JOB_STATUS>(-1), "Unknown ZEL_JOB_STATUS : -1"},
        {textOf<ZEL::ZEL_JOB_STATUS>(512), "ZEL_JOB_STATUS_EXCLUDED"},
        {textOf<ZEL::ZEL_TAPE_FORMAT>(5), "Unknown ZEL_TAPE_FORMAT : 5"},
        {textOf<ZEL::ZEL_MEDIA_TYPE>(0), "ZEL_MEDIA_TYPE_UNKNOW"},
        {textOf<ZEL::ZEL_MEDIA_TYPE>(1), "ZEL_MEDIA_TYPE_FILE"},
        {textOf<ZEL::VRS_JOB_ACTION>(13), "Unknown ZEL_JOB_ACTION : 13"},
        {textOf<ZEL::VRS_JOB_ACTION>(0), "ZEL_JOB_ACTION_UNKNOWN"},
        {textOf<ZEL::ZEL_OBJECT>(2147483647), "Unknown ZEL_OBJECT : 2147483647"},
    };
    // Compares std::string against a C string, so the texts are compared rather than pointers.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
    // Each constructor is chosen by the argument's type.
    EXPECT_STREQ(ZEL::String(ZEL::ZEL_JOB_TYPE_TASK).c_str(), "ZEL_JOB_TYPE_TASK");
    EXPECT_STREQ(ZEL::String(ZEL_CAM_RC_ERR_PARAM).c_str(), "ZEL_CAM_RC_ERR_PARAM");
    EXPECT_STREQ(ZEL::String(ZEL::ZEL_ENCODE_SM_KEY_ARCH_DOC_ID).c_str(), "ZEL_ENCODE_SM_KEY_ARCH_DOC_ID");
}

} // namespace
