/*
 * A UTC time stamp with nanoseconds, in the LTFS text form
 * "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ" (30 characters).
 */
#ifndef LTFS_DATETIME_H
#define LTFS_DATETIME_H

#include "Ltfs_Logger.h"

#include <cstdint>
#include <ctime>
#include <string>

class Ltfs_XmlParser;
class Ltfs_XmlWriter;

class ZEL_EXPORT Ltfs_DateTime : public Ltfs_ILoggable {
public:
    /* The current time. */
    explicit Ltfs_DateTime(Ltfs_Logger* logger = nullptr);
    Ltfs_DateTime(const Ltfs_DateTime&) = default;
    /* Copies the time and keeps this object's logger. */
    Ltfs_DateTime& operator=(const Ltfs_DateTime& other);

    void setCurrentTime();
    /* Reads the text of the element the parser stands on. */
    bool load(Ltfs_XmlParser* parser);
    /* Microseconds since 1970-01-01 UTC; 0 is refused. */
    bool load(uint64_t microseconds);
    void save(Ltfs_XmlWriter* writer, const char* tag) const;
    /* Microseconds since 1970-01-01 UTC of the whole seconds; 0 for a time
     * before 1970. The fields are UTC: the hours argument is not used. */
    uint64_t toUnixTime(int hours) const;
    /* The 30-character text form. */
    std::string toString() const;

    const struct tm& getTime() const { return mTime; }
    int64_t getNanoseconds() const { return mNanoseconds; }

    /* All nine broken-down fields and the nanoseconds. */
    bool operator==(const Ltfs_DateTime& other) const;
    /* The same instant: date, time and nanoseconds, whatever the day of
     * week, day of year and daylight flag (which a loaded text leaves as
     * they were). */
    bool sameInstant(const Ltfs_DateTime& other) const;

    /* Writes the text form and a NUL into text (kFormatSize bytes);
     * returns its length. */
    static constexpr size_t kFormatSize = 96;
    size_t format(char* text) const;

private:
    /* Entries keep their times as the fields of the text form and make
     * date-times of them on demand. */
    friend class Ltfs_Entry;
    bool validateXmlFormat(const char* text, size_t length) const;

    struct tm mTime;
    int64_t mNanoseconds;
};

#endif
