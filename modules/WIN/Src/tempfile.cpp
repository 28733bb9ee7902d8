// The temporary directory and unique temporary file names.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal.h"
#include "zel/win/profile.h"

namespace win {

// Picks TMPDIR when it is set to an absolute path and /tmp otherwise, and trims trailing slashes.
// It maps the result to a Windows path that ends in a backslash. On success it returns the length
// without the terminator. When the buffer is null or too small, it returns the size needed
// including the terminator.
DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    if (detail::faultHit("GetTempPathW"))
        return 0;
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/')
        dir = t;
    // The size check keeps a lone "/" root, while "/tmp//" becomes "/tmp".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::u16string path;
    const DWORD e = UnmapPath(dir, path);
    if (e != ERROR_SUCCESS) {
        detail::setError(e);
        return 0;
    }
    if (path.back() != u'\\')
        path.push_back(u'\\');
    // The buffer needs room for the terminator: a 5-character path with size 5 returns 6 and
    // copies nothing.
    if (!buffer || size <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    return static_cast<DWORD>(path.size());
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (detail::faultHit("GetTempFileNameW"))
        return 0;
    if (!pathName || !tempFileName) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base(pathName);
    if (base.empty() || (base.back() != u'\\' && base.back() != u'/'))
        base.push_back(u'\\');
    // At most the first three prefix characters are used.
    for (int i = 0; prefix && i < 3 && prefix[i]; ++i)
        base.push_back(prefix[i]);
    // "XXXX.TMP" and the terminator must fit too.
    if (base.size() + 9 > MAX_PATH) {
        detail::setError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    auto form = [&](UINT n) {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string name = base;
        // Four uppercase hex digits, most significant first: 0x2A becomes "002A".
        for (int shift = 12; shift >= 0; shift -= 4)
            name.push_back(kHex[(n >> shift) & 0xF]);
        name += u".TMP";
        return name;
    };
    // A nonzero unique only forms the name from its low 16 bits and creates no file. It returns
    // unique unchanged, so 0x12345 names "2345.TMP" but returns 0x12345.
    if (unique != 0) {
        const std::u16string name = form(unique & 0xFFFF);
        name.copy(tempFileName, name.size());
        tempFileName[name.size()] = u'\0';
        return unique;
    }

    uint16_t start = 0;
    if (::getrandom(&start, sizeof start, GRND_NONBLOCK) != sizeof start)
        start = static_cast<uint16_t>(::getpid() ^ static_cast<uint32_t>(::time(nullptr)));
    for (UINT tried = 0; tried < 0xFFFF; ++tried) {
        // The modulo and the +1 keep n in 1 to 65,535 and visit each value once: start 65534 with
        // tried 0 gives 65535, and with tried 1 gives 1.
        const UINT n = (start + tried) % 0xFFFF + 1; // 1 to 65,535: 0 means "create"
        const std::u16string name = form(n);
        detail::NativePath np;
        if (!detail::mapNative(name.c_str(), np))
            return 0;
        // O_EXCL makes only a newly created file count, and EEXIST moves on to the next number.
        // The file is left empty and closed.
        const int fd = ::openat(np.dirfd, np.rel().c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            detail::failErrno(errno, detail::Op::CreateFile, &np);
            return 0;
        }
        ::close(fd);
        name.copy(tempFileName, name.size());
        tempFileName[name.size()] = u'\0';
        return n;
    }
    // Every one of the 65,535 numbers already existed.
    detail::setError(ERROR_FILE_EXISTS);
    return 0;
}

} // namespace win
