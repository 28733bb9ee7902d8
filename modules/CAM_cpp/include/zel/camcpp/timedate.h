/*
 * ZEL::TimeDate: a date and time value; a Date that also reads and sets the
 * hour, the minute and the second. Texts: YYYYMMDDhhmmss (hour 0 to 23,
 * minute and second 0 to 59), read as local standard time like a Date's.
 */
#ifndef ZEL_CAMCPP_TIMEDATE_H
#define ZEL_CAMCPP_TIMEDATE_H

#include "zel/camcpp/date.h"

namespace ZEL {

class ZEL_EXPORT ITimeDate {
public:
    ZEL_INTERFACE(ITimeDate)
    virtual int64_t getTimeT() const = 0;
    virtual int getYear() const = 0;
    virtual int getMonth() const = 0;
    virtual int getDay() const = 0;
    virtual int getHour() const = 0;
    virtual int getMinute() const = 0;
    virtual int getSecond() const = 0;
    virtual void setTimeT(int64_t timeValue) = 0;
    virtual void setYear(int year) = 0;
    virtual void setMonth(int month) = 0;
    virtual void setDay(int day) = 0;
    virtual void setHour(int hour) = 0;      // 0 to 23, else throws 13
    virtual void setMinute(int minute) = 0;  // 0 to 59, else throws 13
    virtual void setSecond(int second) = 0;  // 0 to 59, else throws 13
    virtual ~ITimeDate();
};

class ZEL_EXPORT TimeDate : public Date, public ITimeDate {
public:
    // 0 stands for the current time.
    explicit TimeDate(int64_t timeValue = 0);
    // Fourteen digits, YYYYMMDDhhmmss.
    explicit TimeDate(const char* text);
    TimeDate(const TimeDate& other);
    TimeDate(TimeDate&& other);
    TimeDate& operator=(const TimeDate& other);
    TimeDate& operator=(TimeDate&& other);
    ~TimeDate() override;

    int64_t getTimeT() const override;
    int getYear() const override;
    int getMonth() const override;
    int getDay() const override;
    int getHour() const override;
    int getMinute() const override;
    int getSecond() const override;
    void setTimeT(int64_t timeValue) override;
    void setYear(int year) override;
    void setMonth(int month) override;
    void setDay(int day) override;
    void setHour(int hour) override;
    void setMinute(int minute) override;
    void setSecond(int second) override;

    // The instant in UTC, "%04d-%02d-%02dT%02d:%02d:%02dZ"; the text lives
    // in the object until the next call or its destruction.
    const char* getIso8601();
    // The C library's zone offset after tzset: seconds from local standard
    // time to UTC, positive west of Greenwich.
    int32_t getTimeZone() const;
};

} // namespace ZEL

// A new date and time of the time value (0: now); the result is the
// ITimeDate part of the object; the caller owns it.
extern "C" ZEL_EXPORT ZEL::ITimeDate* new_ITimeDate(int64_t timeValue);
// A new date and time of a YYYYMMDDhhmmss text; throws CamRetCode 13 (and
// allocates nothing) on a bad text.
extern "C" ZEL_EXPORT ZEL::ITimeDate* new_ITimeDate_from_string(const char* text);

#endif
