/*
 * ZEL::Date: a date value (a metadata kind): a time value (seconds since
 * 1970-01-01 UTC) and the same instant as broken-down local time, in the
 * C library's zone (TZ). Every setter changes one of the two and recomputes
 * the other with the C library's conversions (mktime normalises every
 * field: the 31st of April is the 1st of May). A conversion that fails
 * leaves the time value -1.
 *
 * Texts: YYYYMMDD, read as local standard time (daylight-saving flag 0), so
 * where daylight saving is in effect the normalised hour reads one shift
 * more. A bad text, or a setter's argument out of range, throws CamRetCode
 * 13 and changes nothing.
 */
#ifndef ZEL_CAMCPP_DATE_H
#define ZEL_CAMCPP_DATE_H

#include <stdint.h>
#include <time.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT IDate {
public:
    ZEL_INTERFACE(IDate)
    virtual int64_t getTimeT() const = 0;
    virtual int getYear() const = 0;
    virtual int getMonth() const = 0;  // 1 to 12
    virtual int getDay() const = 0;    // day of the month
    virtual void setTimeT(int64_t timeValue) = 0;
    virtual void setYear(int year) = 0;
    virtual void setMonth(int month) = 0;  // 1 to 12, else throws 13
    virtual void setDay(int day) = 0;      // 1 to 31, else throws 13
    virtual ~IDate();
};

class ZEL_EXPORT Date : public IDate {
public:
    // 0 stands for the current time.
    explicit Date(int64_t timeValue = 0);
    // Eight digits, YYYYMMDD: month 1 to 12, day 1 to 31.
    explicit Date(const char* text);
    Date(const Date& other);
    Date(Date&& other);
    Date& operator=(const Date& other);
    Date& operator=(Date&& other);
    ~Date() override;

    int64_t getTimeT() const override;
    int getYear() const override;
    int getMonth() const override;
    int getDay() const override;
    void setTimeT(int64_t timeValue) override;
    void setYear(int year) override;
    void setMonth(int month) override;
    void setDay(int day) override;

protected:
    // From a text of `digits` digits (TimeDate: 14).
    Date(const char* text, size_t digits);
    // Reads a text of `digits` digits (8 or 14) into a fresh broken-down
    // time with the daylight-saving flag 0, then converts it; throws 13.
    void _fromText(const char* text, size_t digits);
    // Fills the broken-down time from the time value (local time).
    void _fromTimeValue(int64_t timeValue);
    // The time value from the broken-down time, which it normalises.
    void _recompute();
    // A setter: a value outside low .. high throws 13 and changes nothing;
    // else the field becomes value + offset and the time value follows.
    void _setField(int tm::*field, int value, int low, int high, int offset = 0);

    int64_t _time;
    struct tm _tm;      // the object's own broken-down time, never shared
    std::string _text;  // the last text of TimeDate::getIso8601
};

} // namespace ZEL

// A new date of the time value (0: now); the caller owns it.
extern "C" ZEL_EXPORT ZEL::IDate* new_IDate(int64_t timeValue);
// A new date of a YYYYMMDD text; throws CamRetCode 13 (and allocates
// nothing) on a bad text.
extern "C" ZEL_EXPORT ZEL::IDate* new_IDate_from_string(const char* text);

#endif
