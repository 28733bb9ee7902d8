// Date and TimeDate: texts, time values, setters and the zone, under zones
// set by each test (the C library's TZ).
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "tzscope.h"
#include "zel/camcpp/camcpp.h"

namespace {

using camtest::Zone;

// Runs the call on the text and returns the CamRetCode it throws, or ZEL_CAM_RC_OK when it returns
// normally; a throw of any other type passes through to the test. The tests pass captureless
// lambdas, which convert to this function pointer.
CamRetCode codeOf(void (*call)(const char*), const char* text)
{
    try {
        call(text);
    } catch (CamRetCode code) {
        return code;
    }
    return ZEL_CAM_RC_OK;
}

// The six broken-down fields compared as one value, so that a single EXPECT_EQ checks a whole date
// and prints every field when it fails.
struct Fields {
    int year, month, day, hour, minute, second;
};

Fields fieldsOf(const ZEL::ITimeDate& d)
{
    return {d.getYear(), d.getMonth(), d.getDay(), d.getHour(), d.getMinute(), d.getSecond()};
}

bool operator==(const Fields& a, const Fields& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// Lets gtest print a mismatched Fields as year-month-day hour:minute:second, without zero padding.
std::ostream& operator<<(std::ostream& os, const Fields& f)
{
    return os << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
}

// Each text is null, empty, of the wrong length, holds a non-digit, or has a field out of range;
// each must throw ZEL_CAM_RC_ERR_PARAM.
TEST(DateText, BadTextsThrow13)
{
    Zone utc("UTC");
    // Date texts (8 digits) and date-and-time texts (14).
    const char* badDates[] = {nullptr, "2024022", "202402291", "2024-02-", "20240001", "20241301",
                              "20240100", "20240132", "2024022a", " 2024022", ""};
    // The lambda builds the object only to see whether construction throws; the streamed text
    // names the failing case, with null printed as (null).
    for (const char* text : badDates)
        EXPECT_EQ(codeOf([](const char* t) { ZEL::Date d(t); }, text), ZEL_CAM_RC_ERR_PARAM)
            << (text ? text : "(null)");
    // "20240229" is a valid date text, but TimeDate needs the six time digits as well, so it is
    // refused here.
    const char* badTimes[] = {nullptr,          "2024022912000",  "202402291200000", "20240229240000",
                              "20240229126000", "20240229120060", "20240000120000",  "20241301120000",
                              "20240100120000", "20240132120000", "2024-02-29T1200", "20240229"};
    for (const char* text : badTimes)
        EXPECT_EQ(codeOf([](const char* t) { ZEL::TimeDate d(t); }, text), ZEL_CAM_RC_ERR_PARAM)
            << (text ? text : "(null)");
}

TEST(DateText, NormalisedByTheCLibrary)
{
    Zone utc("UTC");
    ZEL::Date feb31("20230231");  // a common year: 3 March
    EXPECT_EQ(feb31.getYear(), 2023);
    EXPECT_EQ(feb31.getMonth(), 3);
    EXPECT_EQ(feb31.getDay(), 3);
    ZEL::Date leap("20240229");
    EXPECT_EQ(leap.getMonth(), 2);
    EXPECT_EQ(leap.getDay(), 29);
    // 2024-02-29 00:00 UTC.
    EXPECT_EQ(leap.getTimeT(), 1709164800);
    ZEL::TimeDate midnight("20240101000000");
    EXPECT_EQ(fieldsOf(midnight), (Fields{2024, 1, 1, 0, 0, 0}));
    EXPECT_EQ(midnight.getTimeT(), 1704067200);
    ZEL::TimeDate y0("00000101000000");  // the year is not tested
    EXPECT_EQ(y0.getYear(), 0);
}

// The text is read as local standard time: in summer the normalised hour is
// one shift more (an hour in Paris, half an hour on Lord Howe), and the ISO
// text is the instant in UTC.
TEST(DateText, SummerTextReadsAsStandardTime)
{
    {
        // getTimeZone gives the standard offset in seconds west of UTC, so Paris's +01:00 reads
        // -3600 and Lord Howe's +10:30 reads -37800.
        Zone paris("Europe/Paris");
        // 12:00 read at +01:00 is 11:00 UTC, which shows as 13:00 in summer time at +02:00.
        ZEL::TimeDate d("20240701120000");
        EXPECT_EQ(fieldsOf(d), (Fields{2024, 7, 1, 13, 0, 0}));
        EXPECT_STREQ(d.getIso8601(), "2024-07-01T11:00:00Z");
        EXPECT_EQ(d.getTimeZone(), -3600);
        ZEL::TimeDate winter("20240115120000");
        EXPECT_EQ(winter.getHour(), 12);
        EXPECT_STREQ(winter.getIso8601(), "2024-01-15T11:00:00Z");
    }
    {
        Zone lordHowe("Australia/Lord_Howe");
        // 12:00 at +10:30 is 01:30 UTC; Lord Howe's summer time is half an hour ahead, so the hour
        // shows as 12:30.
        ZEL::TimeDate d("20240115120000");  // southern summer
        EXPECT_EQ(fieldsOf(d), (Fields{2024, 1, 15, 12, 30, 0}));
        EXPECT_STREQ(d.getIso8601(), "2024-01-15T01:30:00Z");
        EXPECT_EQ(d.getTimeZone(), -37800);
    }
    {
        Zone utc("UTC");
        ZEL::TimeDate d("20240701120000");
        EXPECT_STREQ(d.getIso8601(), "2024-07-01T12:00:00Z");
        EXPECT_EQ(d.getTimeZone(), 0);
    }
}

// A time that does not exist (the spring gap) and one that occurs twice
// (the autumn overlap) both read as standard time, +01:00 in Paris.
TEST(DateText, GapAndOverlapReadAsStandardTime)
{
    Zone paris("Europe/Paris");
    // 02:30 does not exist on this day; read at +01:00 it is 01:30 UTC, which shows as 03:30
    // summer time.
    ZEL::TimeDate gap("20240331023000");
    EXPECT_EQ(gap.getTimeT(), 1711848600);  // 01:30 UTC
    EXPECT_EQ(fieldsOf(gap), (Fields{2024, 3, 31, 3, 30, 0}));
    // Read at +01:00, this is the 02:30 that comes after the clocks go back, so the fields show
    // the text unchanged.
    ZEL::TimeDate overlap("20241027023000");
    EXPECT_EQ(overlap.getTimeT(), 1729992600);  // 01:30 UTC, the second 02:30
    EXPECT_EQ(fieldsOf(overlap), (Fields{2024, 10, 27, 2, 30, 0}));
}

TEST(DateValue, CurrentTimeAndFirstDays)
{
    Zone paris("Europe/Paris");
    // new_IDate(0) takes the current time, so the check is a range: the clock can tick between the
    // calls.
    int64_t before = time(nullptr);
    std::unique_ptr<ZEL::IDate> now(new_IDate(0));
    int64_t after = time(nullptr);
    EXPECT_GE(now->getTimeT(), before);
    EXPECT_LE(now->getTimeT(), after);

    std::unique_ptr<ZEL::IDate> day(new_IDate(86400));
    EXPECT_EQ(day->getYear(), 1970);
    EXPECT_EQ(day->getMonth(), 1);
    EXPECT_EQ(day->getDay(), 2);
    std::unique_ptr<ZEL::ITimeDate> dayTime(new_ITimeDate(86400));
    // 86400 is 1970-01-02 00:00 UTC; Paris at +01:00 shows it as 01:00.
    EXPECT_EQ(fieldsOf(*dayTime), (Fields{1970, 1, 2, 1, 0, 0}));
}

TEST(DateValue, BeyondTheCLibraryIsTheFailedConversion)
{
    Zone utc("UTC");
    // INT64_MAX cannot be converted, so the time value is -1, and the fields and ISO text are
    // those of -1 read in UTC.
    ZEL::TimeDate d(static_cast<int64_t>(INT64_MAX));
    EXPECT_EQ(d.getTimeT(), -1);
    EXPECT_EQ(fieldsOf(d), (Fields{1969, 12, 31, 23, 59, 59}));
    EXPECT_STREQ(d.getIso8601(), "1969-12-31T23:59:59Z");
}

TEST(DateSetters, RangeChecksChangeNothing)
{
    Zone utc("UTC");
    ZEL::TimeDate d("20240415103000");
    const int64_t t = d.getTimeT();
    const Fields f = fieldsOf(d);
    // Each setter gets an out-of-range value; after each throw, both the time value and the fields
    // must equal those taken before the loop.
    struct Case {
        const char* name;
        void (*set)(ZEL::TimeDate&);
    } cases[] = {
        {"setMonth(0)", [](ZEL::TimeDate& x) { x.setMonth(0); }},
        {"setMonth(13)", [](ZEL::TimeDate& x) { x.setMonth(13); }},
        {"setDay(0)", [](ZEL::TimeDate& x) { x.setDay(0); }},
        {"setDay(32)", [](ZEL::TimeDate& x) { x.setDay(32); }},
        {"setHour(-1)", [](ZEL::TimeDate& x) { x.setHour(-1); }},
        {"setHour(24)", [](ZEL::TimeDate& x) { x.setHour(24); }},
        {"setMinute(60)", [](ZEL::TimeDate& x) { x.setMinute(60); }},
        {"setMinute(-1)", [](ZEL::TimeDate& x) { x.setMinute(-1); }},
        {"setSecond(60)", [](ZEL::TimeDate& x) { x.setSecond(60); }},
        {"setSecond(-1)", [](ZEL::TimeDate& x) { x.setSecond(-1); }},
    };
    for (const Case& c : cases) {
        CamRetCode code = ZEL_CAM_RC_OK;
        try {
            c.set(d);
        } catch (CamRetCode thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, ZEL_CAM_RC_ERR_PARAM) << c.name;
        EXPECT_EQ(d.getTimeT(), t) << c.name;
        EXPECT_EQ(fieldsOf(d), f) << c.name;
    }
    d.setHour(23);
    EXPECT_EQ(fieldsOf(d), (Fields{2024, 4, 15, 23, 30, 0}));
    d.setDay(31);  // April has 30 days: 1 May
    EXPECT_EQ(fieldsOf(d), (Fields{2024, 5, 1, 23, 30, 0}));
    d.setMinute(0);
    d.setSecond(59);
    // Day 1 is valid in February, so nothing rolls over: 2023-02-01 23:00:59 UTC, which is
    // 1675209600 + 82800 + 59 = 1675292459.
    d.setMonth(2);
    d.setYear(2023);
    EXPECT_EQ(fieldsOf(d), (Fields{2023, 2, 1, 23, 0, 59}));
    EXPECT_EQ(d.getTimeT(), 1675292459);
    d.setTimeT(0);
    EXPECT_EQ(fieldsOf(d), (Fields{1970, 1, 1, 0, 0, 0}));
}

// A year whose distance from 1900 fits no int is a failed conversion (time
// value -1, fields unchanged), never an overflow.
TEST(DateSetters, YearBeyondTheBrokenDownTime)
{
    Zone utc("UTC");
    ZEL::Date d("20240101");
    // The time value reports the failure, yet getYear still gives 2024.
    d.setYear(INT_MIN);
    EXPECT_EQ(d.getTimeT(), -1);
    EXPECT_EQ(d.getYear(), 2024);
    d.setYear(2025);  // a later setter converts again
    EXPECT_EQ(d.getTimeT(), 1735689600);
    d.setYear(INT_MAX);  // the largest year that getYear can give
    EXPECT_EQ(d.getYear(), INT_MAX);
    EXPECT_GT(d.getTimeT(), 0);
}

// Changing a copy, whether copy-constructed or assigned, must leave the source's fields as they
// were.
TEST(DateCopies, ChangingACopyLeavesTheSource)
{
    Zone utc("UTC");
    ZEL::TimeDate source("20240229120000");
    ZEL::TimeDate copy(source);
    copy.setDay(1);
    copy.setHour(0);
    EXPECT_EQ(fieldsOf(source), (Fields{2024, 2, 29, 12, 0, 0}));
    // Starts from time value 1, so the assignment has to replace every field.
    ZEL::TimeDate assigned(static_cast<int64_t>(1));
    assigned = source;
    assigned.setMonth(7);
    EXPECT_EQ(source.getMonth(), 2);
    EXPECT_EQ(assigned.getMonth(), 7);
    ZEL::Date plain("20200101");
    ZEL::Date plainCopy = plain;
    plainCopy.setYear(1999);
    EXPECT_EQ(plain.getYear(), 2020);
}

// new_ITimeDate's pointer is the ITimeDate part and answers all its
// operations, the date ones included, then goes through its destructor.
TEST(DateFactories, TimeDatePointerAnswersEveryOperation)
{
    Zone utc("UTC");
    // The factory returns the ITimeDate interface; the dynamic_cast confirms that the object
    // behind it is a TimeDate.
    ZEL::ITimeDate* d = new_ITimeDate_from_string("20240229235958");
    EXPECT_NE(dynamic_cast<ZEL::TimeDate*>(d), nullptr);
    EXPECT_EQ(d->getTimeT(), 1709251198);
    EXPECT_EQ(fieldsOf(*d), (Fields{2024, 2, 29, 23, 59, 58}));
    // The setters run from second up to year, and every step leaves a valid date, so the result is
    // exactly the fields asked for.
    d->setSecond(0);
    d->setMinute(1);
    d->setHour(2);
    d->setDay(3);
    d->setMonth(4);
    d->setYear(2005);
    EXPECT_EQ(fieldsOf(*d), (Fields{2005, 4, 3, 2, 1, 0}));
    // 1000000000 is 2001-09-09 01:46:40 UTC.
    d->setTimeT(1000000000);
    EXPECT_EQ(fieldsOf(*d), (Fields{2001, 9, 9, 1, 46, 40}));
    // Deleting through the interface pointer must run the TimeDate destructor.
    delete d;
    std::unique_ptr<ZEL::ITimeDate> fromValue(new_ITimeDate(1000000000));
    EXPECT_EQ(fromValue->getTimeT(), 1000000000);
}

} // namespace
