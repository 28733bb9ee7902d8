/*
 * One search criterion "name = number" as a list sends it: the number in
 * decimal, or a null value for the unset number. Private to the library.
 */
#ifndef ZEL_CAMCPP_CRITERION_H
#define ZEL_CAMCPP_CRITERION_H

#include <inttypes.h>
#include <stdio.h>

#include "zel/cam/cam.h"
#include "zel/cam/cam_commands.h"

namespace ZEL {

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
