// The hive reader over any bytes: the input is the HKLM file of a scratch
// store (written with the mode the store accepts); each input opens a few
// keys, reads every value it names and checks what the calls promise: a
// size that counts the terminator, a short buffer refused with the size
// needed and left alone, a whole value terminated where the size says.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel/win/registry.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

const std::string& hivePath()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/zel-hive-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("ZEL_PLATFORM_REGISTRY", tmpl, 1);
        return std::string(tmpl) + "/HKLM";
    }();
    static const bool cleaned = [] {
        std::atexit([] {
            ::unlink(hivePath().c_str());
            ::rmdir(hivePath().substr(0, hivePath().rfind('/')).c_str());
        });
        return true;
    }();
    (void)cleaned;
    return path;
}

void readValue(win::HKEY key, const char* name)
{
    win::DWORD size = 0;
    if (win::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != 0)
        return;
    check(size >= 1, "size counts the terminator");
    std::vector<char> buf(size, 'Z');
    win::DWORD small = size - 1;
    if (small > 0) {
        check(win::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf.data()), &small) ==
                  static_cast<win::LSTATUS>(win::ERROR_MORE_DATA),
              "a short buffer is refused");
        check(small == size && buf[0] == 'Z', "the size needed, nothing copied");
    }
    win::DWORD got = size;
    check(win::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf.data()), &got) == 0,
          "the value is read with its size");
    check(got == size && buf[size - 1] == '\0' && std::strlen(buf.data()) == size - 1, "terminated at its size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = hivePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    // The keys and value names the input itself holds: every "[...]" and
    // every text before "=", cut to a few of each.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> keys{"K", ""}, names{"v", "@", ""};
    for (size_t at = 0; at < text.size() && keys.size() < 8; ++at) {
        if (text[at] == '[') {
            size_t end = text.find(']', at);
            if (end != std::string::npos && end - at < 256)
                keys.push_back(text.substr(at + 1, end - at - 1));
        }
    }
    for (size_t at = text.find('='); at != std::string::npos && names.size() < 12; at = text.find('=', at + 1)) {
        size_t start = text.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        if (at - start < 256)
            names.push_back(text.substr(start, at - start));
    }
    for (const std::string& k : keys) {
        win::HKEY h = nullptr;
        if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, k.c_str(), 0, win::KEY_READ, &h) != 0) {
            check(h == nullptr, "no key after a failure");
            continue;
        }
        for (const std::string& n : names)
            readValue(h, n.c_str());
        check(win::RegCloseKey(h) == 0, "the key closes");
    }
    return 0;
}
