#include "zel/camcpp/date.h"

#include <limits.h>
#include <string.h>

#include <utility>

#include "standardtime.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IDate)

namespace {

// A broken-down time whose year (tm_year + 1900) does not fit an int cannot
// be read back through getYear: such a conversion counts as failed.
bool yearFits(const struct tm& t) { return t.tm_year <= INT_MAX - 1900; }

// The local time of a time value; false when the C library cannot give it.
bool localTime(int64_t timeValue, struct tm& out)
{
    tzset();  // localtime_r need not read TZ again; mktime does
    time_t value = static_cast<time_t>(timeValue);
    struct tm result;
    if (!localtime_r(&value, &result) || !yearFits(result))
        return false;
    out = result;
    return true;
}

// The number in text[0 .. count - 1], all digits.
int number(const char* text, size_t count)
{
    int n = 0;
    for (size_t i = 0; i < count; i++)
        n = n * 10 + (text[i] - '0');
    return n;
}

} // namespace

void Date::_fromTimeValue(int64_t timeValue)
{
    if (localTime(timeValue, _tm)) {
        _time = timeValue;
        return;
    }
    // Beyond what the C library can break down: the failed conversion's -1,
    // with the fields of that instant.
    _time = -1;
    localTime(-1, _tm);
}

void Date::_recompute()
{
    struct tm t = _tm;
    int64_t value;
    if (!mktimeChecked(t, value) || !yearFits(t)) {
        _time = -1;
        return;
    }
    _tm = t;
    _time = value;
}

void Date::_fromText(const char* text, size_t digits)
{
    if (!text || strnlen(text, digits + 1) != digits)
        throw ZEL_CAM_RC_ERR_PARAM;
    for (size_t i = 0; i < digits; i++)
        if (text[i] < '0' || text[i] > '9')
            throw ZEL_CAM_RC_ERR_PARAM;
    int year = number(text, 4), month = number(text + 4, 2), day = number(text + 6, 2);
    int hour = 0, minute = 0, second = 0;
    if (digits == 14) {
        hour = number(text + 8, 2);
        minute = number(text + 10, 2);
        second = number(text + 12, 2);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        throw ZEL_CAM_RC_ERR_PARAM;
    struct tm t;
    memset(&t, 0, sizeof t);  // midnight, daylight-saving flag 0: standard time
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Standard time: the reading mktime gives, taken from the day's kept
    // shift where mktime said the day is linear.
    _tm = t;
    int64_t value;
    if (!standardTime(t, value) || !yearFits(t)) {
        _time = -1;  // the fields stay as read
        return;
    }
    _tm = t;
    _time = value;
}

Date::Date(int64_t timeValue) : _time(-1)
{
    memset(&_tm, 0, sizeof _tm);
    _fromTimeValue(timeValue == 0 ? static_cast<int64_t>(time(nullptr)) : timeValue);
}

Date::Date(const char* text) : Date(text, 8) {}

Date::Date(const char* text, size_t digits) : _time(-1)
{
    memset(&_tm, 0, sizeof _tm);
    _fromText(text, digits);
}

Date::Date(const Date& other) = default;
Date::Date(Date&& other) = default;
Date& Date::operator=(const Date& other) = default;
Date& Date::operator=(Date&& other) = default;
Date::~Date() {}

int64_t Date::getTimeT() const { return _time; }
int Date::getYear() const { return _tm.tm_year + 1900; }
int Date::getMonth() const { return _tm.tm_mon + 1; }
int Date::getDay() const { return _tm.tm_mday; }

void Date::setTimeT(int64_t timeValue) { _fromTimeValue(timeValue); }

void Date::setYear(int year)
{
    long long sinceBase = static_cast<long long>(year) - 1900;
    if (sinceBase < INT_MIN) {
        // No broken-down time holds that year: a failed conversion.
        _time = -1;
        return;
    }
    _tm.tm_year = static_cast<int>(sinceBase);
    _recompute();
}

void Date::_setField(int tm::*field, int value, int low, int high, int offset)
{
    if (value < low || value > high)
        throw ZEL_CAM_RC_ERR_PARAM;
    _tm.*field = value + offset;
    _recompute();
}

void Date::setMonth(int month) { _setField(&tm::tm_mon, month, 1, 12, -1); }
void Date::setDay(int day) { _setField(&tm::tm_mday, day, 1, 31); }

} // namespace ZEL

ZEL::IDate* new_IDate(int64_t timeValue) { return new ZEL::Date(timeValue); }

ZEL::IDate* new_IDate_from_string(const char* text)
{
    // Read before anything is allocated: a bad text allocates nothing.
    ZEL::Date value(text);
    return new ZEL::Date(std::move(value));
}
