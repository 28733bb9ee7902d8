// Texts that reach the value and path classes from the server's rows and
// from callers: the input up to its first newline is text A, the rest text
// B. A goes through the date and date-and-time readers, the UUID test and
// every path operation of the three forms (and of an unknown type); B moves
// the paths and gives the setters their values; the first eight bytes are
// also read as a time value.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "zel/camcpp/camcpp.h"

namespace {

int32_t word(const std::string& b, size_t i)
{
    int32_t v = 0;
    if (b.size() >= (i + 1) * 4)
        memcpy(&v, b.data() + i * 4, 4);
    return v;
}

void dates(const std::string& a, const std::string& b)
{
    try {
        ZEL::TimeDate t(a.c_str());
        t.getIso8601();
        t.setYear(word(b, 0));
        t.setMonth(word(b, 1));
        t.setDay(word(b, 2));
        t.setHour(word(b, 3));
        t.getIso8601();
    } catch (CamRetCode) {
    }
    try {
        ZEL::Date d(a.c_str());
        d.setYear(word(b, 0));
        d.setDay(word(b, 2));
        (void)d.getYear();
    } catch (CamRetCode) {
    }
}

void timeValue(const uint8_t* data, size_t size)
{
    int64_t t = 0;
    memcpy(&t, data, size < 8 ? size : 8);
    if (t == 0)
        return;  // the current time: nothing new to read
    ZEL::TimeDate d(t);
    (void)d.getYear();
    (void)d.getHour();
    d.getIso8601();
    try {
        d.setMonth(2);
        d.setDay(29);
    } catch (CamRetCode) {
    }
    d.getIso8601();
}

void uuid(const std::string& a)
{
    try {
        ZEL::UUID u(a);
        (void)u.isUUID(a.c_str());
        u.setValue(a + "0");
    } catch (CamRetCode) {
    }
}

void paths(const std::string& a, const std::string& b)
{
    const ZEL::PathType types[] = {ZEL::PATH_TYPE_WINDOWS, ZEL::PATH_TYPE_UNIX, ZEL::PATH_TYPE_ARCHIVE,
                                   static_cast<ZEL::PathType>(0)};
    for (ZEL::PathType type : types) {
        ZEL::StoragePath s(a.c_str(), type);
        (void)s.toUnixPath();
        (void)s.toWindowsPath();
        (void)s.getFather();
        (void)s.getLastElement();
        try {
            (void)s.toArchivePath();
        } catch (const std::out_of_range&) {
        }
        ZEL::StoragePath joined = s + ZEL::StoragePath(b.c_str(), type);
        (void)joined.toUnixPath();
        (void)joined.toWindowsPath();
        s.cd(b.c_str());
        s.cd("..");
        (void)s.toWindowsPath();
        ZEL::ArchivePath p(a.c_str());
        try {
            (void)p.toStoragePath(type);
        } catch (const std::out_of_range&) {
        }
    }
    ZEL::ArchivePath p(a.c_str());
    ZEL::ArchivePath moved = p + ZEL::ArchivePath(b.c_str());
    (void)moved.getFather();
    (void)moved.getLastElement();
    (void)ZEL::split(a, '/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t newline = text.find('\n');
    std::string a = text.substr(0, newline);
    std::string b = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    dates(a, b);
    timeValue(data, size);
    uuid(a);
    paths(a, b);
    return 0;
}
