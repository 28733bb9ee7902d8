/*
 * Turns enumeration values and return codes into their names through sorted lookup tables, and
 * gives a prefix plus the number for a value that has no name. The .def files are read under
 * macros that turn each entry into a {value, name} row of a constexpr table. static_assert checks
 * at build time that each table ascends, which the binary search in enumtext::name needs. Each
 * String constructor for an enumeration picks its table and fallback prefix; String itself only
 * holds the resulting text.
 */
#include "zel/camcpp/string.h"

#include <algorithm>

#include "enumtext.h"

namespace ZEL {

namespace enumtext {

std::string name(const Entry* table, size_t count, int32_t value, const char* fallback)
{
    const Entry* end = table + count;
    // lower_bound finds the first row whose value is not below the one asked for. It is a match
    // only if its value equals that one.
    const Entry* hit = std::lower_bound(table, end, value,
                                        [](const Entry& e, int32_t v) { return e.value < v; });
    if (hit != end && hit->value == value)
        return hit->name;
    // If 7 had no row and the fallback were "Unknown ZEL_OBJECT : ", the result would be "Unknown
    // ZEL_OBJECT : 7".
    return std::string(fallback) + std::to_string(value);
}

} // namespace enumtext

namespace {

using enumtext::Entry;

// One table per enumeration, from the same file that declares its values.
#define ZEL_ENUM_BEGIN(type) constexpr Entry type##_names[] = {
#define ZEL_ENUM_VALUE(name, value) {(value), #name},
#define ZEL_ENUM_END(type) }; static_assert(enumtext::ascending(type##_names), #type " must ascend");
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

// Return codes are listed by name alone, so each row's value is the name itself cast to int32_t.
#define ZEL_CODE_TEXT(name) {static_cast<int32_t>(name), #name},
constexpr Entry CamRetCode_names[] = {
#include "camretcode.def"
};
constexpr Entry FamRetCode_names[] = {
#include "famretcode.def"
};
#undef ZEL_CODE_TEXT
static_assert(enumtext::ascending(CamRetCode_names), "CamRetCode values must ascend");
static_assert(enumtext::ascending(FamRetCode_names), "FamRetCode values must ascend");

// N is taken from the array type, so a table cannot be paired with a wrong count.
template <size_t N>
std::string nameOf(const Entry (&table)[N], int32_t value, const char* fallback)
{
    return enumtext::name(table, N, value, fallback);
}

} // namespace

// A null text gives an empty String.
String::String(const char* text) : _text(text ? text : "") {}
String::String(const String& other) = default;
String& String::operator=(const String& other) = default;
String::~String() {}

String::String(VRS_JOB_ACTION v) : _text(nameOf(VRS_JOB_ACTION_names, v, "Unknown ZEL_JOB_ACTION : ")) {}
String::String(ZELServerErrorCode v)
    : _text(nameOf(ZELServerErrorCode_names, v, "Unknown ZELServerErrorCode : ")) {}
String::String(ZEL_ENCODE_SM_KEY v)
    : _text(nameOf(ZEL_ENCODE_SM_KEY_names, v, "Unknown ZEL_ENCODE_SM_KEY : ")) {}
String::String(ZEL_JOB_STATUS v) : _text(nameOf(ZEL_JOB_STATUS_names, v, "Unknown ZEL_JOB_STATUS : ")) {}
String::String(ZEL_JOB_TYPE v) : _text(nameOf(ZEL_JOB_TYPE_names, v, "Unknown ZEL_JOB_TYPE : ")) {}
String::String(ZEL_MEDIA_STATUS v)
    : _text(nameOf(ZEL_MEDIA_STATUS_names, v, "Unknown ZEL_MEDIA_STATUS : ")) {}
String::String(ZEL_MEDIA_TYPE v) : _text(nameOf(ZEL_MEDIA_TYPE_names, v, "Unknown ZEL_MEDIA_TYPE : ")) {}
String::String(ZEL_OBJECT v) : _text(nameOf(ZEL_OBJECT_names, v, "Unknown ZEL_OBJECT : ")) {}
String::String(ZEL_STORAGE_MANAGER_MODE v)
    : _text(nameOf(ZEL_STORAGE_MANAGER_MODE_names, v, "Unknown ZEL_STORAGE_MANAGER_MODE : ")) {}
String::String(ZEL_STORAGE_MANAGER_TYPE v)
    : _text(nameOf(ZEL_STORAGE_MANAGER_TYPE_names, v, "Unknown ZEL_STORAGE_MANAGER_TYPE : ")) {}
String::String(ZEL_TAPE_FORMAT v) : _text(nameOf(ZEL_TAPE_FORMAT_names, v, "Unknown ZEL_TAPE_FORMAT : ")) {}
String::String(CamRetCode v) : _text(nameOf(CamRetCode_names, v, "Unknown ZelCamRetCode : ")) {}
String::String(FamRetCode v)
    : _text(nameOf(FamRetCode_names, static_cast<int32_t>(v), "Unknown ZelFamRetCode : ")) {}

const char* String::c_str() const { return _text.c_str(); }
// The reference lets a caller change the text, and a pointer from c_str stays good only until that
// happens.
std::string& String::str() { return _text; }

} // namespace ZEL
