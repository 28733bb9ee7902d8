// Date and time texts read as standard time against glibc's mktime itself:
// every minute of the days around each change of UTC offset or daylight
// saving, and a sample of every other day, over years of zones with
// daylight saving of one hour and of 30 minutes, changes of their standard
// offset, a skipped day, negative daylight saving, zone rules given in TZ
// itself, and UTC. The reader keeps one shift per day; these tests hold it
// to mktime's answer text by text, in date order, shuffled, across slots
// two days share, across changes of TZ and from several threads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tzscope.h"
#include "zel/camcpp/camcpp.h"

namespace standardtest {
namespace {

using camtest::Zone;

// A text's reading: the time value and the six fields after it.
struct Reading {
    int64_t value;
    int year, month, day, hour, minute, second;

    bool operator==(const Reading& o) const
    {
        if (value != o.value)
            return false;
        // After a failed conversion only the time value is defined.
        return value == -1 || (year == o.year && month == o.month && day == o.day && hour == o.hour &&
                               minute == o.minute && second == o.second);
    }
};

std::ostream& operator<<(std::ostream& os, const Reading& r)
{
    return os << r.value << " (" << r.year << "-" << r.month << "-" << r.day << " " << r.hour << ":"
              << r.minute << ":" << r.second << ")";
}

struct Text {
    int year, month, day, hour, minute, second;

    std::string str() const
    {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
        return buffer;
    }
};

Reading ours(const Text& text)
{
    ZEL::TimeDate d(text.str().c_str());
    return {d.getTimeT(), d.getYear(), d.getMonth(), d.getDay(), d.getHour(), d.getMinute(), d.getSecond()};
}

// The text's fields with the daylight-saving flag 0.
struct tm fieldsOf(const Text& text)
{
    struct tm t = {};
    t.tm_year = text.year - 1900;
    t.tm_mon = text.month - 1;
    t.tm_mday = text.day;
    t.tm_hour = text.hour;
    t.tm_min = text.minute;
    t.tm_sec = text.second;
    t.tm_isdst = 0;
    return t;
}

// What mktime says of them.
Reading plain(const Text& text)
{
    struct tm t = fieldsOf(text);
    t.tm_wday = -1;
    time_t value = mktime(&t);
    if (t.tm_wday < 0)
        return {-1, 0, 0, 0, 0, 0, 0};
    return {static_cast<int64_t>(value), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

Text shifted(const Text& text, int days)
{
    Text t = text;
    t.day += days;  // mktime normalises
    return t;
}

// Each text through the class and through mktime; the number of texts that
// differ. Where a local time occurs twice or never (a gap or an overlap),
// mktime's answer depends on its previous call (glibc starts from the
// offset of its last result): every text is read right after the same
// time two days earlier, then right after the same time two days later,
// which gives the answers of both sides of a change, by mktime and by the
// class. The class must answer as mktime in its place: a day's kept shift
// is used only where both sides agree.
size_t differences(const std::vector<Text>& texts, const char* zone)
{
    size_t differ = 0;
    for (const Text& text : texts) {
        for (int side : {-2, 2}) {
            plain(shifted(text, side));
            Reading b = plain(text);
            plain(shifted(text, side));
            Reading a = ours(text);
            if (!(a == b) && ++differ <= 10)
                ADD_FAILURE() << zone << " " << text.str() << " after " << side << " days: read " << a
                              << ", mktime " << b;
        }
    }
    return differ;
}

int64_t civilDay(int year, int month, int day)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return static_cast<int64_t>(timegm(&t)) / 86400;
}

Text civilText(int64_t dayNumber, int minuteOfDay, int second)
{
    time_t at = static_cast<time_t>(dayNumber * 86400);
    struct tm t;
    gmtime_r(&at, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, minuteOfDay / 60, minuteOfDay % 60, second};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kOrdinaryStride = 241;  // minutes between samples of an ordinary day
constexpr int kChangeStride = 7;      // ... of a day near a change
#else
constexpr int kOrdinaryStride = 127;
constexpr int kChangeStride = 1;
#endif

// The texts of the given years in the current zone: every kChangeStride-th
// minute of each day within one day of a change of UTC offset or daylight
// saving (found with localtime_r every quarter of an hour), every
// kOrdinaryStride-th minute of the others; the seconds vary.
std::vector<Text> textsOf(const std::vector<int>& years)
{
    std::vector<Text> texts;
    for (int year : years) {
        const int64_t first = civilDay(year, 1, 1), last = civilDay(year + 1, 1, 1) - 1;
        std::set<int64_t> nearChange;
        struct tm before = {};
        bool have = false;
        for (time_t t = static_cast<time_t>((first - 2) * 86400); t < static_cast<time_t>((last + 3) * 86400);
             t += 900) {
            struct tm now;
            localtime_r(&t, &now);
            if (have && (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst)) {
                for (const struct tm* side : {&before, &now}) {
                    int64_t d = civilDay(side->tm_year + 1900, side->tm_mon + 1, side->tm_mday);
                    nearChange.insert({d - 1, d, d + 1});
                }
            }
            before = now;
            have = true;
        }
        for (int64_t day = first; day <= last; day++) {
            const bool near = nearChange.count(day) != 0;
            const int stride = near ? kChangeStride : kOrdinaryStride;
            const int phase = static_cast<int>(((day % stride) + stride) % stride);  // days before 1970 too
            for (int minute = phase; minute < 1440; minute += stride)
                texts.push_back(civilText(day, minute, (minute * 7 + phase) % 60));
        }
    }
    return texts;
}

struct ZoneYears {
    const char* zone;
    std::vector<int> years;
};

// Zones and years: one-hour daylight saving with the rule change of 2007,
// the winter daylight saving of 1974 and the war time renamed peace time in
// August 1945 (New York), the wartime changes of 1940 and 1944 and today's
// rules (Paris), 30 minutes since 1986 and one hour before (Lord Howe),
// standard offset changed in 1991, 2011 and 2014 (Moscow), the day skipped
// at the end of 2011 (Apia), standard time all year from 1968 to 1971 and
// negative daylight saving in the zone files (Dublin), rules written in TZ
// itself, and UTC.
const std::vector<ZoneYears>& zones()
{
    static const std::vector<ZoneYears> all = {
        {"Europe/Paris", {1940, 1944, 1976, 2024, 2037}},
        {"America/New_York", {1945, 1974, 2007}},
        {"Australia/Lord_Howe", {1985, 2024}},
        {"Europe/Moscow", {1991, 2011, 2014}},
        {"Pacific/Apia", {2011}},
        {"Europe/Dublin", {1968, 1971, 2024}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2024}},
        {"UTC", {2024}},
    };
    return all;
}

TEST(StandardTime, EveryZoneInDateOrderAsMktime)
{
    for (const ZoneYears& z : zones()) {
        Zone zone(z.zone);
        std::vector<Text> texts = textsOf(z.years);
        ASSERT_GT(texts.size(), z.years.size() * 365 * (1440 / kOrdinaryStride)) << z.zone;
        EXPECT_EQ(differences(texts, z.zone), 0u) << z.zone << ", " << texts.size() << " texts";
    }
}

TEST(StandardTime, ShuffledAsMktime)
{
    std::mt19937 random(59);
    for (const ZoneYears& z : zones()) {
        std::vector<Text> texts;
        {
            Zone zone(z.zone);
            texts = textsOf(z.years);
        }
        std::shuffle(texts.begin(), texts.end(), random);
        texts.resize(texts.size() / 4);
        Zone zone(z.zone);  // a fresh zone: every day's shift taken anew
        EXPECT_EQ(differences(texts, z.zone), 0u) << z.zone;
    }
}

// Days 32,768 apart share a slot: each reading evicts the other's shift.
TEST(StandardTime, DaysSharingASlotAsMktime)
{
    Zone zone("Europe/Paris");
    const int64_t summer = civilDay(1990, 7, 14), spring = civilDay(1990, 3, 25);
    std::vector<Text> texts;
    for (int64_t day : {summer, spring}) {
        for (int minute = 0; minute < 1440; minute += 13) {
            texts.push_back(civilText(day, minute, minute % 60));
            texts.push_back(civilText(day + 32768, minute, minute % 60));  // 2079
        }
    }
    EXPECT_EQ(differences(texts, "Europe/Paris"), 0u);
}

// The shifts belong to a zone: after TZ changes, the same texts read as
// mktime reads them in the new zone, and again after it comes back.
TEST(StandardTime, ChangingTheZoneDropsTheShifts)
{
    std::vector<Text> texts;
    for (int month = 1; month <= 12; month++)
        for (int hour = 0; hour < 24; hour += 5)
            texts.push_back({2024, month, 15, hour, 30, 0});
    // A zone file named by a path too long for the reader to keep: mktime
    // answers every text.
    std::string longName = "/usr/share/zoneinfo/";
    while (longName.size() < 400)
        longName += "./";
    longName += "America/New_York";
    for (const char* name : {"Europe/Paris", "America/New_York", "Europe/Paris", "Australia/Lord_Howe",
                             "UTC", "", longName.c_str(), "Europe/Paris"}) {
        Zone zone(name);
        EXPECT_EQ(differences(texts, name), 0u) << "TZ=\"" << name << "\"";
    }
    {
        Zone zone(longName.c_str());
        EXPECT_EQ(ZEL::TimeDate("20240715120000").getTimeT(), 1721062800);
    }
    {
        Zone paris("Europe/Paris");
        // The summer text is read as standard time: 12:00 reads 13:00.
        ZEL::TimeDate noon("20240715120000");
        EXPECT_EQ(noon.getTimeT(), 1721041200);
        EXPECT_EQ(noon.getHour(), 13);
        setenv("TZ", "America/New_York", 1);  // no tzset: the reader must see the change itself
        ZEL::TimeDate there("20240715120000");
        EXPECT_EQ(there.getTimeT(), 1721062800);  // 12:00 EST, 17:00 UTC
        EXPECT_EQ(there.getHour(), 13);
    }
    // TZ unset: the default zone file.
    const char* old = getenv("TZ");
    std::string kept = old ? old : "";
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(differences(texts, "(unset)"), 0u);
    if (old)
        setenv("TZ", kept.c_str(), 1);
    tzset();
}

// Texts outside one day's fields (31 April, 31 February) and eight-digit
// dates take the same path.
TEST(StandardTime, DatesAndDaysBeyondTheMonth)
{
    Zone zone("Europe/Paris");
    std::vector<Text> texts = {{2023, 4, 31, 12, 0, 0}, {2023, 2, 31, 2, 30, 0}, {2024, 2, 30, 23, 59, 59},
                               {2024, 3, 31, 2, 30, 0}, {2024, 10, 27, 2, 30, 0}, {1970, 1, 1, 0, 0, 0},
                               {2038, 1, 19, 3, 14, 8}, {2100, 3, 1, 0, 0, 0}, {9999, 12, 31, 23, 59, 59},
                               {0, 1, 1, 0, 0, 0}};
    EXPECT_EQ(differences(texts, "Europe/Paris"), 0u);
    for (const Text& text : texts) {
        char eight[16];
        snprintf(eight, sizeof eight, "%04d%02d%02d", text.year, text.month, text.day);
        ZEL::Date d(eight);
        EXPECT_EQ(d.getTimeT(), plain({text.year, text.month, text.day, 0, 0, 0}).value) << eight;
    }
}

// The normalised fields keep mktime's daylight-saving state: a setter
// converts them again, and the time value stays the one mktime gives for
// its own normalised fields.
TEST(StandardTime, NormalisedFieldsConvertAgainAsMktime)
{
    for (const char* name : {"Europe/Paris", "Australia/Lord_Howe", "America/New_York", "Europe/Dublin"}) {
        Zone zone(name);
        size_t differ = 0;
        for (int64_t day = civilDay(2024, 1, 1); day < civilDay(2025, 1, 1); day++) {
            for (int minute = 0; minute < 1440; minute += 97) {
                const Text text = civilText(day, minute, minute % 60);
                ZEL::TimeDate d(text.str().c_str());
                d.setSecond(d.getSecond());
                struct tm t = fieldsOf(text);
                mktime(&t);
                const int64_t again = static_cast<int64_t>(mktime(&t));
                if (d.getTimeT() != again && ++differ <= 10)
                    ADD_FAILURE() << name << " " << text.str() << ": " << d.getTimeT() << ", mktime " << again;
                if (d.getHour() != t.tm_hour && ++differ <= 10)
                    ADD_FAILURE() << name << " " << text.str() << ": hour " << d.getHour() << ", mktime " << t.tm_hour;
            }
        }
        EXPECT_EQ(differ, 0u) << name;
    }
}

// Several threads reading at once, against answers taken beforehand.
TEST(StandardTime, ThreadsReadAsMktime)
{
    Zone zone("Europe/Paris");
    std::vector<Text> texts = textsOf({2024});
    std::vector<Reading> expected;
    for (const Text& text : texts)
        expected.push_back(plain(text));
    // A fresh set of shifts for the threads to fill together.
    { Zone other("UTC"); ZEL::TimeDate flush("20240101000000"); }
    std::vector<size_t> differ(4, 0);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < differ.size(); n++) {
        threads.emplace_back([&, n] {
            for (size_t i = n; i < texts.size(); i += 2)  // each text read by two threads
                if (!(ours(texts[i]) == expected[i]))
                    differ[n]++;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t n = 0; n < differ.size(); n++)
        EXPECT_EQ(differ[n], 0u) << "thread " << n;
}

} // namespace
} // namespace standardtest
