// The shortcut reader over any bytes: the input is written as a shortcut
// file, loaded, resolved and asked for its path with both flags and with
// buffers of 1 and 260 units; each answer is checked against what the
// calls promise (a terminated text inside the buffer, the memory reader and
// the file reader agreeing).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel/win/names.h"
#include "zel/win/shell.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// The scratch file and its directory, removed at exit (kept on the heap so
// that the exit handler still finds them after static destruction).
const std::string& linkPath()
{
    static const std::string* path = [] {
        char tmpl[] = "/tmp/zel-lnk-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* p = new std::string(std::string(tmpl) + "/target.lnk");
        std::atexit([] {
            ::unlink(linkPath().c_str());
            ::rmdir(linkPath().substr(0, linkPath().rfind('/')).c_str());
        });
        return p;
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = linkPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    win::ShellLinkTarget parsed;
    const bool ok = win::ParseShellLink(data, size, parsed);
    std::u16string wpath;
    win::NameFromUnix(path, wpath);
    win::ShellLinkW link;
    const win::HRESULT loaded = link.Load(wpath.c_str(), win::STGM_READ);
    check((loaded == win::S_OK) == ok, "the file reader and the memory reader agree");
    (void)link.Resolve(nullptr, win::SLR_NO_UI | win::SLR_NOSEARCH);
    for (win::DWORD flags : {win::SLGP_SHORTPATH, win::SLGP_UNCPRIORITY}) {
        for (int32_t cch : {1, 260}) {
            char16_t buf[261];
            buf[cch] = u'Z';
            win::WIN32_FIND_DATAW fd{};
            const win::HRESULT hr = link.GetPath(buf, cch, &fd, flags);
            check(win::SUCCEEDED(hr), "a path or none");
            size_t n = 0;
            while (n < static_cast<size_t>(cch) && buf[n])
                ++n;
            check(n < static_cast<size_t>(cch) && buf[cch] == u'Z', "terminated inside the buffer");
            if (cch == 260)
                check((hr == win::S_FALSE) == (n == 0), "S_FALSE exactly for no path");
        }
    }
    return 0;
}
