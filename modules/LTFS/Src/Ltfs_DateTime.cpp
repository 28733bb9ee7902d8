/*
 * Holds a UTC calendar time with a nanosecond part. It can be set from the clock, from XML text in
 * the form of kTemplate, or from a count of microseconds. format writes the text back out, either
 * digit by digit or through snprintf for unusual field values. save and toString both build on
 * format.
 */
#include "zel/ltfs/Ltfs_DateTime.h"

#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Each '0' marks a position that must hold a digit, and every other character must match exactly;
// the text is 30 characters long.
const char kTemplate[] = "0000-00-00T00:00:00.000000000Z";
const size_t kTextLength = sizeof(kTemplate) - 1;
} // namespace

// The fields are zeroed first so any that setCurrentTime leaves unset hold defined values.
Ltfs_DateTime::Ltfs_DateTime(Ltfs_Logger* logger) : Ltfs_ILoggable(logger), mNanoseconds(0)
{
    std::memset(&mTime, 0, sizeof(mTime));
    setCurrentTime();
}

Ltfs_DateTime& Ltfs_DateTime::operator=(const Ltfs_DateTime& other)
{
    if (this != &other) {
        mTime = other.mTime;
        mNanoseconds = other.mNanoseconds;
    }
    return *this;
}

void Ltfs_DateTime::setCurrentTime()
{
    // Many time stamps are made within one second (an entry has five):
    // the broken-down form of the last second is kept.
    thread_local time_t lastSecond = static_cast<time_t>(-1);
    thread_local struct tm lastTime;
    time_t now = std::time(nullptr);
    // The cache is per thread, so it needs no lock. A time of -1 is the "none cached" mark, so a
    // failed clock read is never served from the cache.
    if (now != lastSecond || now == static_cast<time_t>(-1)) {
        if (!gmtime_r(&now, &lastTime)) {
            // Clearing the cache makes the next call convert again instead of reusing stale
            // fields.
            lastSecond = static_cast<time_t>(-1);
            gmtime_r(&now, &mTime);
            mNanoseconds = 0;
            return;
        }
        lastSecond = now;
    }
    mTime = lastTime;
    // The clock gives whole seconds only, so the fraction is always 0.
    mNanoseconds = 0;
}

bool Ltfs_DateTime::validateXmlFormat(const char* text, size_t length) const
{
    if (!text || length != kTextLength)
        return false;
    for (size_t i = 0; i < kTextLength; ++i) {
        if (kTemplate[i] == '0') {
            if (text[i] < '0' || text[i] > '9')
                return false;
        } else if (text[i] != kTemplate[i]) {
            return false;
        }
    }
    return true;
}

bool Ltfs_DateTime::load(Ltfs_XmlParser* parser)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ... ");
    assert(parser);
    std::string text = parser->getTagValue();
    if (!validateXmlFormat(text.c_str(), text.size())) {
        LTFS_LOG(LOG_ERROR, "Invalid time format in XML");
        return false;
    }
    const char* t = text.c_str();
    // atoi stops at each separator, so every field is read from its fixed offset: month at 5, day
    // at 8, hour at 11, and so on. The fraction is the nine digits at offset 20.
    mTime.tm_year = std::atoi(t) - 1900;
    mTime.tm_mon = std::atoi(t + 5) - 1;
    mTime.tm_mday = std::atoi(t + 8);
    mTime.tm_hour = std::atoi(t + 11);
    mTime.tm_min = std::atoi(t + 14);
    mTime.tm_sec = std::atoi(t + 17);
    mNanoseconds = std::atol(t + 20);
    LTFS_LOG(LOG_VERBOSE, "Done\n");
    return true;
}

bool Ltfs_DateTime::load(uint64_t microseconds)
{
    // Zero counts as no time; returning false leaves the object unchanged.
    if (microseconds == 0)
        return false;
    time_t seconds = static_cast<time_t>(microseconds / 1000000);
    struct tm tmv;
    if (!gmtime_r(&seconds, &tmv))
        return false;
    mTime = tmv;
    // For example, 1500000 microseconds gives 1 second and 500000000 nanoseconds.
    mNanoseconds = static_cast<int64_t>(microseconds % 1000000) * 1000;
    return true;
}

namespace {
/* value in exactly `width` digits (value < 10^width). */
char* putDigits(char* p, long long value, int width)
{
    // Fills digits from the right, so 7 at width 2 becomes "07". Higher digits that don't fit are
    // dropped, which is why format checks the ranges first.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

bool within(long long value, long long most)
{
    return value >= 0 && value <= most;
}
} // namespace

size_t Ltfs_DateTime::format(char* text) const
{
    // The usual range in fixed-width digits, as the format below writes
    // it; anything else (a year past 9999, a field out of its range) by
    // the format itself.
    const long long year = static_cast<long long>(mTime.tm_year) + 1900;
    if (within(year, 9999) && within(mTime.tm_mon + 1LL, 99) && within(mTime.tm_mday, 99) &&
        within(mTime.tm_hour, 99) && within(mTime.tm_min, 99) && within(mTime.tm_sec, 99) &&
        within(mNanoseconds, 999999999)) {
        char* p = putDigits(text, year, 4);
        *p++ = '-';
        p = putDigits(p, mTime.tm_mon + 1, 2);
        *p++ = '-';
        p = putDigits(p, mTime.tm_mday, 2);
        *p++ = 'T';
        p = putDigits(p, mTime.tm_hour, 2);
        *p++ = ':';
        p = putDigits(p, mTime.tm_min, 2);
        *p++ = ':';
        p = putDigits(p, mTime.tm_sec, 2);
        *p++ = '.';
        p = putDigits(p, mNanoseconds, 9);
        *p++ = 'Z';
        *p = '\0';
        return static_cast<size_t>(p - text);
    }
    int n = std::snprintf(text, kFormatSize, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ",
                          mTime.tm_year + 1900, mTime.tm_mon + 1, mTime.tm_mday, mTime.tm_hour,
                          mTime.tm_min, mTime.tm_sec, static_cast<long long>(mNanoseconds));
    // snprintf returns the length it would have written, so the result is capped at what actually
    // fits in the buffer.
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), kFormatSize - 1);
}

std::string Ltfs_DateTime::toString() const
{
    char text[kFormatSize];
    return std::string(text, format(text));
}

void Ltfs_DateTime::save(Ltfs_XmlWriter* writer, const char* tag) const
{
    assert(writer && tag);
    char text[kFormatSize];
    writer->addTextElement(tag, text, format(text));
}

uint64_t Ltfs_DateTime::toUnixTime(int) const
{
    struct tm tmv = mTime;
    // timegm reads the fields as UTC. A negative result gives 0, and the nanoseconds are not
    // carried into the result.
    time_t seconds = timegm(&tmv);
    if (seconds < 0)
        return 0;
    return static_cast<uint64_t>(seconds) * 1000000u;
}

bool Ltfs_DateTime::operator==(const Ltfs_DateTime& other) const
{
    // sameInstant compares only the calendar fields and nanoseconds; == also requires the weekday,
    // day of year and DST flag to match.
    return sameInstant(other) && mTime.tm_wday == other.mTime.tm_wday &&
           mTime.tm_yday == other.mTime.tm_yday && mTime.tm_isdst == other.mTime.tm_isdst;
}

bool Ltfs_DateTime::sameInstant(const Ltfs_DateTime& other) const
{
    return mTime.tm_sec == other.mTime.tm_sec && mTime.tm_min == other.mTime.tm_min &&
           mTime.tm_hour == other.mTime.tm_hour && mTime.tm_mday == other.mTime.tm_mday &&
           mTime.tm_mon == other.mTime.tm_mon && mTime.tm_year == other.mTime.tm_year &&
           mNanoseconds == other.mNanoseconds;
}
