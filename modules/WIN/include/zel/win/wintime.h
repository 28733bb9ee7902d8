/*
 * Calendar times: FILETIME to and from SYSTEMTIME, and UTC to and from the
 * local time of the process's time zone. Conventions as in win.h (last
 * error, fault hook keyed by the call's name).
 *
 * Windows' ranges hold: a FILETIME below 2^63 (100 ns units since
 * 1601-01-01 UTC, up to 30828-09-14), a SYSTEMTIME given to a call of the
 * years 1601 to 30827 with a month, day, hour, minute, second and
 * millisecond that exist. Anything outside gives ERROR_INVALID_PARAMETER
 * (87) and leaves the output alone; so does a null pointer.
 */
#ifndef ZEL_WIN_WINTIME_H
#define ZEL_WIN_WINTIME_H

#include "zel/win/wintypes.h"

namespace win {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     /* 1 to 12 */
    WORD wDayOfWeek; /* 0 Sunday to 6 Saturday; ignored on input */
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

/* A time zone's own rules. Only the null zone is known here (the calls
 * below take the process's zone); the record is not declared. */
struct TIME_ZONE_INFORMATION;

/* The calendar time of a FILETIME, with its day of the week. */
ZEL_EXPORT BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

/* The FILETIME of a calendar time (the day of the week is not read). */
ZEL_EXPORT BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

/* UTC to local time. With a null zone the rules are those of the process's
 * TZ (read again at every call, as tzset does; the tz database's rules for
 * that year, where Windows applies today's rules to every year):
 * localtime_r. A zone record gives ERROR_NOT_SUPPORTED (50). A local time
 * outside Windows' years gives 87. */
ZEL_EXPORT BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone,
                                                const SYSTEMTIME* universalTime,
                                                SYSTEMTIME* localTime);

/* Local time to UTC, the reverse, with mktime and tm_isdst -1: a time in
 * the hour skipped when clocks go forward is read with the offset before
 * the change (it lands one hour later on the clock), one of the hour run
 * twice takes the zone's choice. A zone record gives 50; a result outside
 * Windows' years gives 87. */
ZEL_EXPORT BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone,
                                                const SYSTEMTIME* localTime,
                                                SYSTEMTIME* universalTime);

/* The local date and time now (the process's TZ, localtime_r of the real-
 * time clock), with its day of the week and milliseconds. Never fails. */
ZEL_EXPORT void GetLocalTime(SYSTEMTIME* systemTime);

} // namespace win

#endif
