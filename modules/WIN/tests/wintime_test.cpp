// FILETIME and SYSTEMTIME, UTC and the local time of TZ.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "zel/win/fault.h"
#include "zel/win/win.h"
#include "zel/win/wintime.h"

namespace {

using win::SYSTEMTIME;

// FILETIME counts 100 ns ticks from 1601-01-01 UTC, and this is the count at 1970-01-01 00:00 UTC,
// as the second table row checks; the rows add seconds times 10000000 to it.
constexpr uint64_t kUnixEpoch = 116444736000000000ull;

// Splits a 64-bit tick count into the low and high 32-bit halves; value() below joins them again,
// so a row's number can be compared directly with a conversion result.
win::FILETIME ft(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
uint64_t value(const win::FILETIME& f) { return (uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; }

// Every field, the day of week included, goes into one string, so a single equality checks the
// whole record and a failure prints a readable date.
std::string show(const SYSTEMTIME& s)
{
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", s.wYear, s.wMonth, s.wDay,
                  s.wHour, s.wMinute, s.wSecond, s.wMilliseconds, s.wDayOfWeek);
    return b;
}

// Leaves wDayOfWeek at 0; expected results that carry a weekday get it from wd().
SYSTEMTIME st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

struct FileTimeCase {
    uint64_t fileTime;
    const char* calendar; // "" when out of range
};

class FileTimes : public ::testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimes, BothWays)
{
    const FileTimeCase& c = GetParam();
    win::FILETIME f = ft(c.fileTime);
    // Preset to a known date so that a refused conversion can be checked to leave the output
    // untouched.
    SYSTEMTIME s = st(1999, 9, 9);
    win::BOOL ok = win::FileTimeToSystemTime(&f, &s);
    // An empty calendar marks a tick count the conversion must refuse; the table gives this for
    // values with the top bit set.
    if (!*c.calendar) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(show(s), show(st(1999, 9, 9)));
        return;
    }
    ASSERT_TRUE(ok) << c.fileTime;
    EXPECT_EQ(show(s), c.calendar);
    win::FILETIME back = ft(0);
    // Year 30828 is refused by SystemTimeToFileTime (see InvalidFieldsRefused), so only earlier
    // years are converted back.
    if (s.wYear <= 30827) {
        ASSERT_TRUE(win::SystemTimeToFileTime(&s, &back));
        // For example, 1234567 extra ticks read as .123 and come back as 1230000.
        EXPECT_EQ(value(back), c.fileTime / 10000 * 10000); // below a millisecond is lost
    }
}

// Row 0 is Monday 1601-01-01; 951782400 s after 1970 is the leap day 2000-02-29; 2147483647 s is
// the last 32-bit time_t second; 0x7FFFFFFFFFFFFFFF is the last accepted count.
INSTANTIATE_TEST_SUITE_P(
    Table, FileTimes,
    ::testing::Values(FileTimeCase{0, "1601-01-01 00:00:00.000 w1"},
                      FileTimeCase{kUnixEpoch, "1970-01-01 00:00:00.000 w4"},
                      FileTimeCase{kUnixEpoch - 10000000, "1969-12-31 23:59:59.000 w3"},
                      FileTimeCase{kUnixEpoch + 951782400ull * 10000000 + 1234567,
                                   "2000-02-29 00:00:00.123 w2"},
                      FileTimeCase{kUnixEpoch + 2147483647ull * 10000000,
                                   "2038-01-19 03:14:07.000 w2"},
                      FileTimeCase{kUnixEpoch + 253402300799ull * 10000000,
                                   "9999-12-31 23:59:59.000 w5"},
                      FileTimeCase{0x7FFFFFFFFFFFFFFFull, "30828-09-14 02:48:05.477 w4"},
                      FileTimeCase{0x8000000000000000ull, ""}, FileTimeCase{~0ull, ""}));

TEST(SystemTimes, InvalidFieldsRefused)
{
    // Each entry breaks one rule: year before 1601 or from 30828, Feb 29 in 2023 or in 1900 (a
    // century that is not a leap year), month 13 or 0, day 0, April 31, hour 24, minute 60, second
    // 60, millisecond 1000.
    const SYSTEMTIME bad[] = {st(1600, 12, 31), st(30828, 1, 1), st(2023, 2, 29), st(2024, 13, 1),
                              st(2024, 0, 1),   st(2024, 1, 0),  st(2024, 4, 31), st(2024, 1, 1, 24),
                              st(2024, 1, 1, 0, 60), st(2024, 1, 1, 0, 0, 60),
                              st(2024, 1, 1, 0, 0, 0, 1000), st(1900, 2, 29)};
    for (const SYSTEMTIME& s : bad) {
        win::FILETIME f = ft(42);
        EXPECT_FALSE(win::SystemTimeToFileTime(&s, &f)) << show(s);
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
        // A refused conversion must keep the output's old contents.
        EXPECT_EQ(value(f), 42u);
        SYSTEMTIME out = st(1, 1, 1);
        EXPECT_FALSE(win::SystemTimeToTzSpecificLocalTime(nullptr, &s, &out));
        EXPECT_FALSE(win::TzSpecificLocalTimeToSystemTime(nullptr, &s, &out));
        EXPECT_EQ(out.wYear, 1);
    }
    // The last millisecond of a leap day is accepted, so the refusals above come from the fields
    // and not from the date.
    SYSTEMTIME ok = st(2000, 2, 29, 23, 59, 59, 999);
    win::FILETIME f{};
    EXPECT_TRUE(win::SystemTimeToFileTime(&ok, &f));
    EXPECT_FALSE(win::SystemTimeToFileTime(nullptr, &f));
    EXPECT_FALSE(win::FileTimeToSystemTime(nullptr, &ok));
}

// Sets TZ for one scope; the destructor restores the old value, or unsets it when there was none,
// and calls tzset so later code sees the restored zone.
struct TzGuard {
    std::string old;
    bool had;
    explicit TzGuard(const char* tz)
    {
        const char* o = ::getenv("TZ");
        had = o != nullptr;
        if (had)
            old = o;
        ::setenv("TZ", tz, 1);
    }
    ~TzGuard()
    {
        if (had)
            ::setenv("TZ", old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
};

struct LocalCase {
    const char* tz;
    SYSTEMTIME utc;
    SYSTEMTIME local;
    // In the repeated hour two UTC times read the same local time, so converting back cannot
    // recover the original.
    bool roundTrip; // false in the hour a change runs twice or skips
};

class LocalTimes : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalTimes, FromUtcAndBack)
{
    const LocalCase& c = GetParam();
    TzGuard tz(c.tz);
    SYSTEMTIME local{};
    // A null zone record makes the conversion use the zone named by TZ.
    ASSERT_TRUE(win::SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local)) << c.tz;
    EXPECT_EQ(show(local), show(c.local)) << c.tz;
    if (c.roundTrip) {
        SYSTEMTIME utc{};
        ASSERT_TRUE(win::TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &utc));
        EXPECT_EQ(show(utc), show(c.utc)) << c.tz;
    }
}

SYSTEMTIME wd(SYSTEMTIME s, int dayOfWeek)
{
    s.wDayOfWeek = static_cast<uint16_t>(dayOfWeek);
    return s;
}

// POSIX TZ rules: CET is one hour east of UTC with summer time from the last Sunday of March to
// the last Sunday of October; EST is five hours west with daylight time from the second Sunday of
// March to the first Sunday of November.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kEst = "EST5EDT,M3.2.0,M11.1.0";

INSTANTIATE_TEST_SUITE_P(
    Table, LocalTimes,
    ::testing::Values(
        LocalCase{"UTC0", wd(st(2024, 2, 29, 12, 0, 0, 5), 4), wd(st(2024, 2, 29, 12, 0, 0, 5), 4), true},
        LocalCase{kCet, wd(st(1970, 1, 1), 4), wd(st(1970, 1, 1, 1), 4), true},
        LocalCase{kCet, wd(st(2024, 3, 31, 0, 59, 59), 0), wd(st(2024, 3, 31, 1, 59, 59), 0), true},
        LocalCase{kCet, wd(st(2024, 3, 31, 1, 0, 0), 0), wd(st(2024, 3, 31, 3, 0, 0), 0), true},
        LocalCase{kCet, wd(st(2024, 10, 27, 0, 30), 0), wd(st(2024, 10, 27, 2, 30), 0), false},
        LocalCase{kCet, wd(st(2024, 10, 27, 1, 30), 0), wd(st(2024, 10, 27, 2, 30), 0), false},
        LocalCase{kCet, wd(st(2024, 10, 27, 2, 0), 0), wd(st(2024, 10, 27, 3, 0), 0), true},
        LocalCase{kEst, wd(st(1970, 1, 1), 4), wd(st(1969, 12, 31, 19), 3), true},
        LocalCase{kEst, wd(st(2024, 3, 10, 6, 59, 59), 0), wd(st(2024, 3, 10, 1, 59, 59), 0), true},
        LocalCase{kEst, wd(st(2024, 3, 10, 7), 0), wd(st(2024, 3, 10, 3), 0), true},
        LocalCase{kEst, wd(st(2038, 1, 19, 3, 14, 7), 2), wd(st(2038, 1, 18, 22, 14, 7), 1), true},
        LocalCase{kEst, wd(st(2024, 11, 3, 5, 59, 59), 0), wd(st(2024, 11, 3, 1, 59, 59), 0), false},
        LocalCase{kEst, wd(st(2024, 11, 3, 7), 0), wd(st(2024, 11, 3, 2), 0), true}));

// 02:30 on 2024-03-31 does not exist in CET; it is read with the winter offset of +1 and gives
// 01:30 UTC.
TEST(LocalTimes, SkippedHourReadsWithTheOffsetBefore)
{
    TzGuard tz(kCet);
    SYSTEMTIME local = st(2024, 3, 31, 2, 30), utc{};
    ASSERT_TRUE(win::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    EXPECT_EQ(show(utc), show(wd(st(2024, 3, 31, 1, 30), 0)));
}

TEST(LocalTimes, OutOfYearsAndZoneRecords)
{
    TzGuard tz(kEst);
    SYSTEMTIME first = st(1601, 1, 1), out = st(7, 7, 7);
    // At EST's -5 hours, 1601-01-01 00:00 UTC falls in 1600, before the first representable year.
    EXPECT_FALSE(win::SystemTimeToTzSpecificLocalTime(nullptr, &first, &out)); // 1600 locally
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    SYSTEMTIME last = st(30827, 12, 31, 23);
    {
        // A minus sign in a POSIX TZ string means east of UTC, so 23:00 UTC on the last day of
        // 30827 becomes 04:00 in 30828.
        TzGuard east("XXX-5");
        EXPECT_FALSE(win::SystemTimeToTzSpecificLocalTime(nullptr, &last, &out)); // 30828 locally
    }
    EXPECT_EQ(out.wYear, 7);
    alignas(8) unsigned char zone[172] = {};
    const auto* z = reinterpret_cast<const win::TIME_ZONE_INFORMATION*>(zone);
    // A non-null zone record is refused with ERROR_NOT_SUPPORTED; only TZ is used.
    EXPECT_FALSE(win::SystemTimeToTzSpecificLocalTime(z, &last, &out));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(win::TzSpecificLocalTimeToSystemTime(z, &last, &out));
    // The test expects the next FileTimeToSystemTime to fail with the injected error even for the
    // valid tick count 0.
    win::InjectFault("FileTimeToSystemTime", win::ERROR_IO_DEVICE);
    win::FILETIME f = ft(0);
    EXPECT_FALSE(win::FileTimeToSystemTime(&f, &out));
    EXPECT_EQ(win::GetLastError(), win::ERROR_IO_DEVICE);
}

} // namespace
