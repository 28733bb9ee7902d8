#include "standardtime.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <type_traits>

namespace ZEL {

bool mktimeChecked(struct tm& fields, int64_t& value)
{
    fields.tm_wday = -1;  // mktime sets it on success only: -1 is also a valid result
    time_t result = mktime(&fields);
    if (fields.tm_wday < 0)
        return false;
    value = static_cast<int64_t>(result);
    return true;
}

namespace {

constexpr int64_t kDay = 86400;

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian
// calendar; a day beyond the month's end counts on into the next month,
// as mktime counts it.
int64_t dayNumber(int64_t year, int month, int day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// What the C library reads the zone from: TZ, or when TZ is unset the
// default zone file, which glibc rereads when its device, inode or
// modification time change. Fixed storage: the reader allocates nothing.
struct ZoneSource {
    enum Seen { same, changed, unkept };

    bool known = false;
    bool tzSet = false;
    char tz[256] = {};
    bool fileSeen = false;
    struct stat file = {};

    // Whether the zone named now is this one (same); if not, becomes it
    // (changed), unless its name is too long to keep (unkept).
    Seen follow()
    {
        const char* now = getenv("TZ");
        if (now) {
            if (known && tzSet && strcmp(tz, now) == 0)
                return same;
            const size_t length = strlen(now);
            known = length < sizeof tz;
            if (!known)
                return unkept;
            tzSet = true;
            memcpy(tz, now, length + 1);
            return changed;
        }
        struct stat st;
        const bool seen = stat("/etc/localtime", &st) == 0;
        if (known && !tzSet && seen == fileSeen &&
            (!seen || (st.st_dev == file.st_dev && st.st_ino == file.st_ino && st.st_size == file.st_size &&
                       st.st_mtim.tv_sec == file.st_mtim.tv_sec && st.st_mtim.tv_nsec == file.st_mtim.tv_nsec)))
            return same;
        known = true;
        tzSet = false;
        fileSeen = seen;
        if (seen)
            file = st;
        return changed;
    }
};

// One slot per day, direct-mapped by day number: 32,768 days (nearly 90
// years) without two days sharing a slot, 256 KiB of static storage.
constexpr int kSlotBits = 15;
constexpr int32_t kEmpty = INT32_MIN;   // a slot's day: none yet
constexpr int32_t kByMktime = INT32_MIN;  // a slot's shift: ask mktime for that day

struct Slot {
    int32_t day;
    int32_t shift;  // the day's time value minus its fields counted as UTC seconds
};

class DayShifts {
public:
    // The reading of `fields` (daylight-saving flag 0, fields in range) of
    // the day `day`, as mktimeChecked gives it. A day met for the first
    // time is answered by mktime, before its bounds are read, so that the
    // call stands where a plain call would; then the day is measured.
    bool read(int64_t day, struct tm& fields, int64_t& value)
    {
        std::unique_lock<std::mutex> hold(_lock);
        switch (_zone.follow()) {
        case ZoneSource::same:
            break;
        case ZoneSource::changed:
            for (Slot& slot : _slots)
                slot.day = kEmpty;
            break;
        case ZoneSource::unkept:
            hold.unlock();
            return mktimeChecked(fields, value);
        }
        Slot& slot = _slots[static_cast<size_t>(day) & ((size_t{1} << kSlotBits) - 1)];
        if (slot.day != day) {
            const struct tm asked = fields;
            const bool done = mktimeChecked(fields, value);
            slot.day = static_cast<int32_t>(day);
            slot.shift = measure(day, asked);
            return done;
        }
        const int32_t shift = slot.shift;
        hold.unlock();
        if (shift == kByMktime)
            return mktimeChecked(fields, value);
        const time_t result =
            static_cast<time_t>(day * kDay + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec + shift);
        struct tm normalised;
        if (!localtime_r(&result, &normalised))
            return mktimeChecked(fields, value);
        fields = normalised;
        value = static_cast<int64_t>(result);
        return true;
    }

private:
    // The day's first and last second through mktime: a linear day inside
    // a stretch of one UTC offset and daylight-saving state gives its shift.
    static int32_t measure(int64_t day, const struct tm& fields)
    {
        struct tm first = fields, last = fields;
        first.tm_hour = first.tm_min = first.tm_sec = 0;
        last.tm_hour = 23;
        last.tm_min = last.tm_sec = 59;
        first.tm_isdst = last.tm_isdst = 0;
        int64_t from, to;
        if (!mktimeChecked(first, from) || !mktimeChecked(last, to) || to - from != kDay - 1)
            return kByMktime;
        if (!oneOffset(from - kReach, to + kReach, first))
            return kByMktime;
        int64_t shift = from - day * kDay;
        if (shift <= INT32_MIN || shift > INT32_MAX)
            return kByMktime;
        return static_cast<int32_t>(shift);
    }

    // Whether localtime_r gives the UTC offset and daylight-saving state of
    // `at` from `from` to `to`, looked at every six hours. Near a change
    // (a gap, an overlap, a skipped or repeated day) mktime's reading of
    // fields that occur twice or never depends on its previous call: such
    // days are left to it. kReach covers the widest distance between two
    // UTC offsets, so every first guess mktime can make for the day's
    // fields lies in the stretch.
    static bool oneOffset(int64_t from, int64_t to, const struct tm& at)
    {
        for (int64_t t = from;; t = t + kLook < to ? t + kLook : to) {
            const time_t value = static_cast<time_t>(t);
            struct tm there;
            if (!localtime_r(&value, &there) || there.tm_gmtoff != at.tm_gmtoff || there.tm_isdst != at.tm_isdst)
                return false;
            if (t == to)
                return true;
        }
    }

    static constexpr int64_t kReach = 30 * 3600;
    static constexpr int64_t kLook = 6 * 3600;

    std::mutex _lock;
    ZoneSource _zone;
    Slot _slots[size_t{1} << kSlotBits];
};

// Nothing to destroy (no exit handler): usable until the process ends.
static_assert(std::is_trivially_destructible_v<DayShifts>);

DayShifts& dayShifts()
{
    static DayShifts shifts;
    return shifts;
}

} // namespace

bool standardTime(struct tm& fields, int64_t& value)
{
    const struct tm& f = fields;
    if (f.tm_isdst != 0 || f.tm_year < -1900 || f.tm_year > 9999 - 1900 || f.tm_mon < 0 || f.tm_mon > 11 ||
        f.tm_mday < 1 || f.tm_mday > 31 || f.tm_hour < 0 || f.tm_hour > 23 || f.tm_min < 0 || f.tm_min > 59 ||
        f.tm_sec < 0 || f.tm_sec > 59)
        return mktimeChecked(fields, value);
    // mktime would call tzset: the C library's zone is then the one TZ names
    // now, which is the one the kept shifts were taken in.
    tzset();
    return dayShifts().read(dayNumber(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday), fields, value);
}

} // namespace ZEL
