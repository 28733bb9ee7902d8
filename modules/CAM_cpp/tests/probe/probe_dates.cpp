// dates, date-set: dates and dates with times, from texts and time values.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <stdexcept>

#include "probe.h"
#include "zel/camcpp/date.h"
#include "zel/camcpp/timedate.h"

namespace {

// "@<time value>" makes a date and time of the value (new_ITimeDate); a text
// of more than ten characters a date and time of the text; any other a date
// of the text.
struct Value {
    std::unique_ptr<ZEL::IDate> date;
    std::unique_ptr<ZEL::ITimeDate> timeDate;
};

Value make(const std::string& text)
{
    Value v;
    if (!text.empty() && text[0] == '@') {
        int64_t t;
        if (!probe::parseInt64(text.c_str() + 1, t))
            throw std::invalid_argument("not a time value");
        v.timeDate.reset(new_ITimeDate(t));
    } else if (text.size() > 10) {
        v.timeDate.reset(new_ITimeDate_from_string(text.c_str()));
    } else {
        v.date.reset(new_IDate_from_string(text.c_str()));
    }
    return v;
}

// "<time value> <year> <month> <day>", and for a date and time
// " <hour> <minute> <second> <getIso8601> <getTimeZone>".
std::string fields(const Value& v)
{
    char line[160];
    if (v.date) {
        snprintf(line, sizeof line, "%lld %d %02d %02d", static_cast<long long>(v.date->getTimeT()),
                 v.date->getYear(), v.date->getMonth(), v.date->getDay());
        return line;
    }
    ZEL::ITimeDate* d = v.timeDate.get();
    // getIso8601 and getTimeZone belong to the class, not to the interface.
    ZEL::TimeDate* full = dynamic_cast<ZEL::TimeDate*>(d);
    snprintf(line, sizeof line, "%lld %d %02d %02d %02d %02d %02d %s %d",
             static_cast<long long>(d->getTimeT()), d->getYear(), d->getMonth(), d->getDay(), d->getHour(),
             d->getMinute(), d->getSecond(), full ? full->getIso8601() : "?",
             full ? full->getTimeZone() : 0);
    return line;
}

// With --values, the time value alone.
std::string timeValue(const Value& v)
{
    return std::to_string(v.date ? v.date->getTimeT() : v.timeDate->getTimeT());
}

int dates(int argc, char** argv)
{
    bool valuesOnly = argc == 1 && strcmp(argv[0], "--values") == 0;
    if (argc != 0 && !valuesOnly)
        return probe::usageError("dates [--values] reads its texts from standard input");
    std::string line;
    std::string out;
    while (probe::readLine(line)) {
        try {
            Value v = make(line);
            out = valuesOnly ? timeValue(v) : fields(v);
        } catch (...) {
            out = probe::thrownText();
        }
        out += '\n';
        fwrite_unlocked(out.data(), 1, out.size(), stdout);
    }
    return 0;
}

// FIELD=VALUE: year, month, day, hour, minute, second or time (setTimeT).
void apply(Value& v, const char* field, int64_t value)
{
    int n = static_cast<int>(value);
    if (strcmp(field, "time") == 0) {
        v.date ? v.date->setTimeT(value) : v.timeDate->setTimeT(value);
    } else if (static_cast<int64_t>(n) != value) {
        throw std::invalid_argument("value beyond an int");
    } else if (strcmp(field, "year") == 0) {
        v.date ? v.date->setYear(n) : v.timeDate->setYear(n);
    } else if (strcmp(field, "month") == 0) {
        v.date ? v.date->setMonth(n) : v.timeDate->setMonth(n);
    } else if (strcmp(field, "day") == 0) {
        v.date ? v.date->setDay(n) : v.timeDate->setDay(n);
    } else if (!v.timeDate) {
        throw std::invalid_argument("a date has no such field");
    } else if (strcmp(field, "hour") == 0) {
        v.timeDate->setHour(n);
    } else if (strcmp(field, "minute") == 0) {
        v.timeDate->setMinute(n);
    } else if (strcmp(field, "second") == 0) {
        v.timeDate->setSecond(n);
    } else {
        throw std::invalid_argument("no such field");
    }
}

int dateSet(int argc, char** argv)
{
    if (argc < 1)
        return probe::usageError("date-set TEXT FIELD=VALUE...");
    Value v;
    try {
        v = make(argv[0]);
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 0;
    }
    printf("%s\n", fields(v).c_str());
    for (int i = 1; i < argc; i++) {
        const char* eq = strchr(argv[i], '=');
        int64_t value;
        if (!eq || !probe::parseInt64(eq + 1, value))
            return probe::usageError("FIELD=VALUE expected");
        std::string field(argv[i], static_cast<size_t>(eq - argv[i]));
        try {
            apply(v, field.c_str(), value);
            printf("%s: %s\n", argv[i], fields(v).c_str());
        } catch (...) {
            printf("%s: %s; %s\n", argv[i], probe::thrownText().c_str(), fields(v).c_str());
        }
    }
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("dates", "[--values] < lines of YYYYMMDD, YYYYMMDDhhmmss or @<time value>", dates);
ZEL_PROBE_COMMAND("date-set", "TEXT FIELD=VALUE... (year month day hour minute second time)", dateSet);
