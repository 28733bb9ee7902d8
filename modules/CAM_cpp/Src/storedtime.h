/*
 * A time-date of a time value read from a record. The time-date's
 * constructor takes 0 for the current time, but a stored 0 is the epoch
 * (the file access layer keeps every time before 1970 as 0): the value
 * is stored as it is, 0 included. Private to the library.
 */
#ifndef ZEL_CAMCPP_STOREDTIME_H
#define ZEL_CAMCPP_STOREDTIME_H

#include <stdint.h>

#include <memory>

#include "zel/camcpp/timedate.h"

namespace ZEL {

inline TimeDate* storedTime(int64_t value)
{
    auto date = std::make_unique<TimeDate>(value);
    if (value == 0)
        date->setTimeT(0);
    return date.release();
}

} // namespace ZEL

#endif
