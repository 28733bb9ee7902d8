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

// The local fields of a time value inside one stretch: the time value plus
// `local` seconds, counted as UTC, with the stretch's UTC offset,
// daylight-saving state and zone name as localtime_r gives them.
struct Stretch {
    int32_t local;
    int32_t isdst;
    long gmtoff;
    const char* zone;  // glibc's own text, kept for the life of the process

    bool operator==(const Stretch& o) const
    {
        return local == o.local && isdst == o.isdst && gmtoff == o.gmtoff && zone == o.zone;
    }
};

// The broken-down time of `value` in `stretch`.
void breakDown(int64_t value, const Stretch& stretch, struct tm& out)
{
    const int64_t local = value + stretch.local;
    int64_t days = local / kDay, seconds = local % kDay;
    if (seconds < 0) {
        seconds += kDay;
        days--;
    }
    // The civil date of a day number (the inverse of dayNumber).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    out = {};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = month - 1;
    out.tm_mday = day;
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    out.tm_yday = static_cast<int>(days - dayNumber(year, 1, 1));
    out.tm_isdst = stretch.isdst;
    out.tm_gmtoff = stretch.gmtoff;
    out.tm_zone = stretch.zone;
}

// One slot per day, direct-mapped by day number: 32,768 days (nearly 90
// years) without two days sharing a slot; with the stretches, 400 KiB of
// static storage.
constexpr int kSlotBits = 15;
constexpr int kStretches = 64;
constexpr int32_t kEmpty = INT32_MIN;     // a slot's day: none yet
constexpr int32_t kByMktime = -1;         // a slot's stretch: ask mktime for that day

struct Slot {
    int32_t day;
    int32_t shift;    // the day's time value minus its fields counted as UTC seconds
    int32_t stretch;  // index in the stretches, or kByMktime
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
            _used = 0;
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
            measure(day, asked, slot);
            return done;
        }
        if (slot.stretch == kByMktime) {
            hold.unlock();
            return mktimeChecked(fields, value);
        }
        const Stretch stretch = _stretches[slot.stretch];
        const int64_t result = day * kDay + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec + slot.shift;
        hold.unlock();
        breakDown(result, stretch, fields);
        value = result;
        return true;
    }

private:
    // The day's first and last second through mktime: a linear day inside
    // a stretch of one UTC offset, daylight-saving state and zone name gives
    // its shift.
    void measure(int64_t day, const struct tm& fields, Slot& slot)
    {
        slot.stretch = kByMktime;
        struct tm first = fields, last = fields;
        first.tm_hour = first.tm_min = first.tm_sec = 0;
        last.tm_hour = 23;
        last.tm_min = last.tm_sec = 59;
        first.tm_isdst = last.tm_isdst = 0;
        int64_t from, to;
        if (!mktimeChecked(first, from) || !mktimeChecked(last, to) || to - from != kDay - 1)
            return;
        const Stretch at = stretchOf(from, first), end = stretchOf(to, last);
        if (at.local == INT32_MIN || !(at == end) || !oneStretch(from - kReach, to + kReach, at))
            return;
        const int64_t shift = from - day * kDay;
        if (shift < INT32_MIN || shift > INT32_MAX)
            return;
        int index = 0;
        while (index < _used && !(_stretches[index] == at))
            index++;
        if (index == kStretches)
            return;
        if (index == _used)
            _stretches[_used++] = at;
        slot.shift = static_cast<int32_t>(shift);
        slot.stretch = index;
    }

    // The stretch of `value` whose local fields are `local`.
    static Stretch stretchOf(int64_t value, const struct tm& local)
    {
        const int64_t fields = dayNumber(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * kDay +
                               local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        const int64_t distance = fields - value;
        Stretch s;
        s.local = distance < INT32_MIN || distance > INT32_MAX ? INT32_MIN : static_cast<int32_t>(distance);
        s.isdst = local.tm_isdst;
        s.gmtoff = local.tm_gmtoff;
        s.zone = local.tm_zone;
        return s;
    }

    // Whether localtime_r stays in `stretch` from `from` to `to`, looked at
    // every six hours. Near a change (a gap, an overlap, a skipped or
    // repeated day) mktime's reading of fields that occur twice or never
    // depends on its previous call: such days are left to it. kReach covers
    // the widest distance between two UTC offsets, so every first guess
    // mktime can make for the day's fields lies in the stretch.
    static bool oneStretch(int64_t from, int64_t to, const Stretch& stretch)
    {
        for (int64_t t = from;; t = t + kLook < to ? t + kLook : to) {
            const time_t value = static_cast<time_t>(t);
            struct tm there;
            if (!localtime_r(&value, &there) || !(stretchOf(t, there) == stretch))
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
    Stretch _stretches[kStretches];
    int _used = 0;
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
    return dayShifts().read(dayNumber(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday), fields, value);
}

} // namespace ZEL
