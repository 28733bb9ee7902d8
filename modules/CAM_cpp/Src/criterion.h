/*
 * Texts of the search criteria and keys that the lists and elements send,
 * and the one way their look-ups compare names. Private to the library.
 *   - decimal(v): a number as its decimal text;
 *   - NumberCriterion: one criterion "name = number", the number in
 *     decimal, or a null value for the unset number;
 *   - sameText(held, wanted): byte for byte over the whole length; a null
 *     wanted text matches nothing.
 */
#ifndef ZEL_CAMCPP_CRITERION_H
#define ZEL_CAMCPP_CRITERION_H

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "zel/cam/cam.h"
#include "zel/cam/cam_commands.h"

namespace ZEL {

inline std::string decimal(int64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "%" PRId64, value);
    return text;
}

inline bool sameText(char const* held, char const* wanted) { return wanted && strcmp(held, wanted) == 0; }

class NumberCriterion {
public:
    NumberCriterion(char const* name, int64_t value)
    {
        snprintf(_text, sizeof _text, "%" PRId64, value);
        _criterion = CAMStrSearchCriteria{name, value == CAM_UNSET_LONG ? nullptr : _text};
        _array[0] = &_criterion;
        _array[1] = nullptr;
    }
    NumberCriterion(const NumberCriterion&) = delete;
    NumberCriterion& operator=(const NumberCriterion&) = delete;
    CAMStrSearchCriteria** array() { return _array; }

private:
    char _text[32];
    CAMStrSearchCriteria _criterion;
    CAMStrSearchCriteria* _array[2];
};

} // namespace ZEL

#endif
