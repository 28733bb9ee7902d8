// Calendar times: FILETIME and SYSTEMTIME by the proleptic Gregorian
// calendar, local times through the C library's time zone (TZ).
#include <errno.h>
#include <time.h>

#include "internal.h"
#include "zel/win/wintime.h"

namespace win {
namespace {

// FILETIME counts 100-nanosecond ticks, so one second is ten million ticks and one millisecond is
// 10000 ticks (used where ticks become milliseconds and back).
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
// kMinYear and kMaxYear bound the SYSTEMTIME years accepted on input and produced by the
// local-time calls; only FileTimeToSystemTime allows kMaxFileTimeYear, since FILETIME values below
// 2^63 reach into that year.
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;
constexpr int kMaxFileTimeYear = 30828; // the year of the largest FILETIME

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day ends the year and January and February belong
    // to the year before. Example 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Floors instead of truncating for negative years; each era is 400 years of 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: z is shifted to count from 0000-03-01, then split into eras and a day
// of the era.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days of the 4, 100 and 400-year cycles (1460, 36524 and 146096 days) to
    // get a year of the era from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March (0 is March, 11 is February), so mp 10 and 11 become January and
    // February of the next year, which the next line adds.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Checks only the calendar fields; wDayOfWeek is not read.
bool validSystemTime(const SYSTEMTIME& s)
{
    return s.wYear >= kMinYear && s.wYear <= kMaxYear && s.wMonth >= 1 && s.wMonth <= 12 &&
           s.wDay >= 1 && s.wDay <= daysInMonth(s.wYear, s.wMonth) && s.wHour < 24 &&
           s.wMinute < 60 && s.wSecond < 60 && s.wMilliseconds < 1000;
}

// Seconds since 1970 of a valid calendar time (milliseconds aside).
int64_t unixSeconds(const SYSTEMTIME& s)
{
    // Correct only for a time that passed validSystemTime; 1601-01-01 00:00:00 gives
    // -134774*86400.
    return daysFromCivil(s.wYear, s.wMonth, s.wDay) * kSecondsPerDay + s.wHour * 3600 +
           s.wMinute * 60 + s.wSecond;
}

// The calendar time of seconds since 1970; false outside the years from
// 1601 to maxYear.
bool fromUnixSeconds(int64_t secs, WORD ms, SYSTEMTIME& out, int64_t maxYear = kMaxYear)
{
    // C++ division truncates toward zero, so a negative remainder is moved into the previous day.
    // Example: secs -1 gives days -1 and rem 86399, that is 1969-12-31 23:59:59.
    int64_t days = secs / kSecondsPerDay;
    int64_t rem = secs % kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (y < kMinYear || y > maxYear)
        return false;
    out.wYear = static_cast<WORD>(y);
    out.wMonth = static_cast<WORD>(m);
    out.wDay = static_cast<WORD>(d);
    // 1970-01-01 was a Thursday (4).
    out.wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
    out.wHour = static_cast<WORD>(rem / 3600);
    out.wMinute = static_cast<WORD>(rem / 60 % 60);
    out.wSecond = static_cast<WORD>(rem % 60);
    out.wMilliseconds = ms;
    return true;
}

BOOL invalid()
{
    detail::setError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// What both local-time calls check first (false with the last error set):
// the fault hook, the null zone, the pointers and the calendar time given.
// Then the process's TZ is read again, as the process may have changed it.
bool zoneCallReady(const char* call, const TIME_ZONE_INFORMATION* timeZone, const SYSTEMTIME* in,
                   const SYSTEMTIME* out)
{
    // The fault hook comes first, then a non-null zone fails with ERROR_NOT_SUPPORTED even when
    // the other pointers are null.
    if (detail::faultHit(call))
        return false;
    if (timeZone) {
        detail::setError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!in || !out || !validSystemTime(*in))
        return invalid() != FALSE;
    // POSIX does not require localtime_r to read TZ again, so tzset runs here before every
    // conversion.
    tzset();
    return true;
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (detail::faultHit("FileTimeToSystemTime"))
        return FALSE;
    if (!fileTime || !systemTime)
        return invalid();
    const uint64_t v = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // A value with the top bit set would become negative as int64_t, so it is refused.
    if (v >= (uint64_t{1} << 63))
        return invalid();
    const int64_t ticks = static_cast<int64_t>(v);
    // The ticks are never negative, so the division floors to whole seconds; the epoch moves by
    // 134774 days, which is 11644473600 seconds.
    const int64_t secs = ticks / kTicksPerSecond - kDays1601To1970 * kSecondsPerDay;
    // The leftover ticks divided by 10000 give milliseconds from 0 to 999.
    const WORD ms = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
    SYSTEMTIME s{};
    if (!fromUnixSeconds(secs, ms, s, kMaxFileTimeYear))
        return invalid();
    *systemTime = s;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime)
{
    if (detail::faultHit("SystemTimeToFileTime"))
        return FALSE;
    if (!systemTime || !fileTime || !validSystemTime(*systemTime))
        return invalid();
    // Example: 1970-01-01 00:00:00.500 gives secs 11644473600 and v = 116444736000000000 +
    // 5000000.
    const int64_t secs = unixSeconds(*systemTime) + kDays1601To1970 * kSecondsPerDay;
    const uint64_t v = static_cast<uint64_t>(secs) * kTicksPerSecond +
                       static_cast<uint64_t>(systemTime->wMilliseconds) * 10000;
    *fileTime = detail::toFiletime(v);
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* timeZone,
                                     const SYSTEMTIME* universalTime, SYSTEMTIME* localTime)
{
    if (!zoneCallReady("SystemTimeToTzSpecificLocalTime", timeZone, universalTime, localTime))
        return FALSE;
    const time_t t = static_cast<time_t>(unixSeconds(*universalTime));
    struct tm tmv {};
    // localtime_r fails when the seconds do not fit its result; that is reported as
    // ERROR_INVALID_PARAMETER.
    if (!localtime_r(&t, &tmv))
        return invalid();
    // The local clock reading, taken as if it were UTC, gives the fields.
    const int64_t wall = daysFromCivil(int64_t{tmv.tm_year} + 1900, static_cast<unsigned>(tmv.tm_mon + 1),
                                       static_cast<unsigned>(tmv.tm_mday)) *
                             kSecondsPerDay +
                         tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec;
    SYSTEMTIME s{};
    // The default year bound refuses a local time that the zone's offset pushes past 30827 or
    // before 1601.
    if (!fromUnixSeconds(wall, universalTime->wMilliseconds, s))
        return invalid();
    *localTime = s;
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* timeZone,
                                     const SYSTEMTIME* localTime, SYSTEMTIME* universalTime)
{
    if (!zoneCallReady("TzSpecificLocalTimeToSystemTime", timeZone, localTime, universalTime))
        return FALSE;
    struct tm tmv {};
    tmv.tm_year = localTime->wYear - 1900;
    tmv.tm_mon = localTime->wMonth - 1;
    tmv.tm_mday = localTime->wDay;
    tmv.tm_hour = localTime->wHour;
    tmv.tm_min = localTime->wMinute;
    tmv.tm_sec = localTime->wSecond;
    // A value of -1 lets mktime decide whether daylight saving time applies, so the caller's date
    // needs no DST flag.
    tmv.tm_isdst = -1;
    // errno is cleared first so that a real failure can be told apart from a genuine result of -1.
    errno = 0;
    const time_t t = mktime(&tmv);
    // -1 is also one second before 1970: mktime then sets the fields.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return invalid();
    SYSTEMTIME s{};
    if (!fromUnixSeconds(static_cast<int64_t>(t), localTime->wMilliseconds, s))
        return invalid();
    *universalTime = s;
    return TRUE;
}

// With a null pointer the call only returns, setting no last error.
void GetLocalTime(SYSTEMTIME* systemTime)
{
    if (!systemTime)
        return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm {};
    const time_t secs = now.tv_sec;
    ::localtime_r(&secs, &tm);
    systemTime->wYear = static_cast<WORD>(tm.tm_year + 1900);
    systemTime->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    // tm_wday, like wDayOfWeek, counts 0 as Sunday, so it is copied unchanged.
    systemTime->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    systemTime->wDay = static_cast<WORD>(tm.tm_mday);
    systemTime->wHour = static_cast<WORD>(tm.tm_hour);
    systemTime->wMinute = static_cast<WORD>(tm.tm_min);
    systemTime->wSecond = static_cast<WORD>(tm.tm_sec);
    // Nanoseconds are truncated to milliseconds: 999999999 ns gives 999.
    systemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

} // namespace win
