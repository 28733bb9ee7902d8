#include "zel/camcpp/timedate.h"

#include <stdio.h>
#include <string.h>

#include <utility>

namespace ZEL {

ZEL_INTERFACE_BODY(ITimeDate)

TimeDate::TimeDate(int64_t timeValue) : Date(timeValue) {}
TimeDate::TimeDate(const char* text) : Date(text, 14) {}
TimeDate::TimeDate(const TimeDate& other) = default;
TimeDate::TimeDate(TimeDate&& other) = default;
TimeDate& TimeDate::operator=(const TimeDate& other) = default;
TimeDate& TimeDate::operator=(TimeDate&& other) = default;
TimeDate::~TimeDate() {}

int64_t TimeDate::getTimeT() const { return Date::getTimeT(); }
int TimeDate::getYear() const { return Date::getYear(); }
int TimeDate::getMonth() const { return Date::getMonth(); }
int TimeDate::getDay() const { return Date::getDay(); }
int TimeDate::getHour() const { return _tm.tm_hour; }
int TimeDate::getMinute() const { return _tm.tm_min; }
int TimeDate::getSecond() const { return _tm.tm_sec; }
void TimeDate::setTimeT(int64_t timeValue) { Date::setTimeT(timeValue); }
void TimeDate::setYear(int year) { Date::setYear(year); }
void TimeDate::setMonth(int month) { Date::setMonth(month); }
void TimeDate::setDay(int day) { Date::setDay(day); }

void TimeDate::setHour(int hour) { _setField(&tm::tm_hour, hour, 0, 23); }
void TimeDate::setMinute(int minute) { _setField(&tm::tm_min, minute, 0, 59); }
void TimeDate::setSecond(int second) { _setField(&tm::tm_sec, second, 0, 59); }

const char* TimeDate::getIso8601()
{
    // The text ends in "Z", the mark of UTC: the fields are the UTC ones of
    // the time value, not the local ones.
    time_t value = static_cast<time_t>(_time);
    struct tm utc;
    if (!gmtime_r(&value, &utc)) {
        value = -1;
        gmtime_r(&value, &utc);
    }
    char buffer[64];  // 27 characters at most; room for what the compiler cannot bound
    snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
             static_cast<long long>(utc.tm_year) + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
             utc.tm_min, utc.tm_sec);
    _text = buffer;
    return _text.c_str();
}

int32_t TimeDate::getTimeZone() const
{
    tzset();
    return static_cast<int32_t>(timezone);
}

} // namespace ZEL

ZEL::ITimeDate* new_ITimeDate(int64_t timeValue) { return new ZEL::TimeDate(timeValue); }

ZEL::ITimeDate* new_ITimeDate_from_string(const char* text)
{
    // Read before anything is allocated: a bad text allocates nothing.
    ZEL::TimeDate value(text);
    return new ZEL::TimeDate(std::move(value));
}
