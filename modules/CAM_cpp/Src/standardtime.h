/*
 * Local fields read as standard time: what glibc's mktime gives for a
 * broken-down time whose daylight-saving flag is 0, without a search per
 * call.
 *
 * mktime with the flag 0 on a date where daylight saving is in effect looks
 * for a nearby standard-time instant, probing week by week: dozens of zone
 * conversions for one reading. Over one local calendar day its answer is
 * almost always the fields counted as seconds plus one fixed shift. The
 * reader asks mktime for the day's first and last second; when those two
 * readings are 86,399 seconds apart, and localtime_r gives one UTC offset,
 * daylight-saving state and zone name from 30 hours before the first to 30
 * hours after the last (looked at every six hours), the day's shift and
 * that stretch are kept: every other reading of that day is the fields
 * plus the shift, and its normalised fields (what mktime hands back, which
 * is localtime_r of the result) are the result plus the stretch's local
 * distance, broken down. Any other day (near a change of offset, where
 * mktime's answer for a time that occurs twice or never depends on its
 * previous call; a leap second; a conversion that fails) is answered by
 * mktime itself, every time, and so is the first reading of every day.
 * mktime stays the authority: the cache only repeats what it said for the
 * day's bounds.
 *
 * The kept shifts belong to the zone the C library had when they were
 * taken: they are dropped when TZ changes, and, when TZ is unset, when the
 * default zone file (/etc/localtime) changes, as glibc itself rereads it.
 *
 * Thread-safe. Private to the library.
 */
#ifndef ZEL_CAMCPP_STANDARDTIME_H
#define ZEL_CAMCPP_STANDARDTIME_H

#include <stdint.h>
#include <time.h>

namespace ZEL {

// mktime(&fields) with the failure told apart from the time value -1: true
// with the time value in `value` and `fields` normalised, or false with
// `fields` as mktime left them.
bool mktimeChecked(struct tm& fields, int64_t& value);

// The same answer as mktimeChecked for fields with the daylight-saving flag
// 0 (month 0 to 11, day 1 to 31, hour, minute and second in their ranges,
// year 0 to 9999), from the day's kept shift where it can; any other fields
// go to mktime.
bool standardTime(struct tm& fields, int64_t& value);

} // namespace ZEL

#endif
