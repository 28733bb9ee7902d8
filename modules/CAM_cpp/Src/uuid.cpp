/*
 * Validates and stores UUID texts. The constructor and setValue both run the same length-based
 * check before storing, and throw ZEL_CAM_RC_ERR_PARAM on a bad text. The accepted forms are 32
 * hex digits, the 36-character hyphenated form, or that form wrapped in braces. isUUID runs the
 * check on any C string and leaves the held value alone. new_IUUID validates into a stack value,
 * then moves it into the heap object.
 */
#include "zel/camcpp/uuid.h"

#include <string.h>

#include <utility>

namespace ZEL {

IUUID::~IUUID() {}

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hyphenated form of 36 characters starting at text.
bool isHyphenated(const char* text)
{
    for (size_t i = 0; i < 36; i++) {
        // Hyphens at 8, 13, 18 and 23 split the text into 8-4-4-4-12 hex groups; for example,
        // position 8 must be '-' and position 9 a hex digit.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    return true;
}

} // namespace

bool UUID::_isUuidText(const char* text, size_t length)
{
    switch (length) {
    case 32:
        for (size_t i = 0; i < 32; i++)
            if (!isHex(text[i]))
                return false;
        return true;
    case 36:
        return isHyphenated(text);
    case 38:
        // The inner 36 characters start at text+1, so '{' must be at index 0 and '}' at index 37
        // around them.
        return text[0] == '{' && text[37] == '}' && isHyphenated(text + 1);
    default:
        return false;
    }
}

UUID::UUID(std::string text)
{
    if (!_isUuidText(text.data(), text.size()))
        throw ZEL_CAM_RC_ERR_PARAM;
    _value = std::move(text);
}

UUID::UUID(const UUID& other) = default;
UUID::UUID(UUID&& other) = default;
UUID& UUID::operator=(const UUID& other) = default;
UUID& UUID::operator=(UUID&& other) = default;
UUID::~UUID() {}

const std::string& UUID::getValue() const { return _value; }

void UUID::setValue(std::string text)
{
    // A rejected text throws before the assignment, so the previous value stays.
    if (!_isUuidText(text.data(), text.size()))
        throw ZEL_CAM_RC_ERR_PARAM;
    _value = std::move(text);
}

ZEL_bool_t UUID::isUUID(const char* text) const
{
    // A null pointer counts as not a UUID and never reaches strlen.
    if (!text)
        return ZEL_FALSE;
    return _isUuidText(text, strlen(text)) ? ZEL_TRUE : ZEL_FALSE;
}

} // namespace ZEL

ZEL::IUUID* new_IUUID(std::string text)
{
    // Tested before anything is allocated: a bad text allocates nothing.
    ZEL::UUID value(std::move(text));
    return new ZEL::UUID(std::move(value));
}
