// The INI reader over any bytes. The first bytes choose the call: byte 0
// the section's length (0xFF: none, a section list), byte 1 the key's
// length (0xFF: none, a key list), byte 2 the buffer's size (1, 2 or 64
// units, by its value modulo 3); then the section's and the key's bytes,
// each byte one UTF-16 unit (so names may hold NUL or any Latin-1
// character); the rest is the file, given through a memory file. Each
// input reads the value (or list) asked for, the key list of the section
// and the section list, into a buffer allocated to the unit, and checks
// what the call promises: the count stays inside the buffer, the text is
// terminated there, and lists end with two terminators.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zel/win/profile.h"

namespace {

int memoryFile()
{
    static const int fd = [] {
        int f = ::memfd_create("zel-ini-fuzz", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void readWith(const char16_t* section, const char16_t* key, const std::u16string& file, bool list,
              uint32_t size)
{
    {
        // Exactly `size` units on the heap, so that a write past them is seen.
        std::unique_ptr<char16_t[]> buf(new char16_t[size]);
        for (uint32_t i = 0; i < size; ++i)
            buf[i] = 0xAAAA;
        const uint32_t n = win::GetPrivateProfileStringW(section, key, u"default ", buf.get(), size,
                                                         file.c_str());
        check(n < size, "count inside the buffer");
        check(buf[n] == u'\0', "terminated at the count");
        // A whole list returns the place of its final terminator, a cut one
        // (size - 2) that of the first of its two.
        if (list && size >= 2)
            check(n > 0 ? buf[n - 1] == u'\0' || buf[n + 1] == u'\0' : buf[1] == u'\0',
                  "a list ends with two terminators");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool noSection = data[0] == 0xFF, noKey = data[1] == 0xFF;
    static const uint32_t kSizes[3] = {1, 2, 64};
    const uint32_t units = kSizes[data[2] % 3];
    size_t at = 3;
    auto take = [&](uint8_t len, std::u16string& out) {
        for (uint8_t i = 0; i < len % 16 && at < size; ++i)
            out.push_back(static_cast<char16_t>(data[at++]));
    };
    std::u16string section, key;
    if (!noSection)
        take(data[0], section);
    if (!noKey)
        take(data[1], key);

    const int fd = memoryFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + at, size - at, 0) != static_cast<ssize_t>(size - at))
        std::abort();
    const std::u16string file = u"/proc/self/fd/" + [&] {
        std::string n = std::to_string(fd);
        return std::u16string(n.begin(), n.end());
    }();

    const char16_t* s = noSection ? nullptr : section.c_str();
    const char16_t* k = noKey ? nullptr : key.c_str();
    // A list only when the call lists, and a section list has no default.
    readWith(s, k, file, s == nullptr, units);
    readWith(section.c_str(), nullptr, file, false, units); // a key list may be the default
    readWith(nullptr, nullptr, file, true, units);
    return 0;
}
