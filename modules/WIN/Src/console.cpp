// The process's console over the controlling terminal, and freopen with the
// console's names.
#include "zel/win/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"
#include "zel/win/crt.h"

namespace win {

namespace {

constexpr char kTerminal[] = "/dev/tty";

std::mutex gConsoleLock;
// One descriptor at a time: while it is open, a second AllocConsole fails with
// ERROR_ACCESS_DENIED.
int gConsoleFd = -1; // the terminal AllocConsole opened

} // namespace

BOOL AllocConsole()
{
    if (detail::faultHit("AllocConsole"))
        return FALSE;
    std::lock_guard<std::mutex> lock(gConsoleLock);
    if (gConsoleFd >= 0) {
        detail::setError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // O_NOCTTY keeps the open from making the terminal this process's controlling terminal; a
    // process with no terminal fails through failErrno.
    int fd = ::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        detail::failErrno(errno);
        return FALSE;
    }
    gConsoleFd = fd;
    return TRUE;
}

BOOL FreeConsole()
{
    if (detail::faultHit("FreeConsole"))
        return FALSE;
    std::lock_guard<std::mutex> lock(gConsoleLock);
    // Succeeds whether or not a console was allocated.
    if (gConsoleFd >= 0)
        ::close(gConsoleFd);
    gConsoleFd = -1;
    return TRUE;
}

BOOL SetConsoleTitleA(const char* title)
{
    if (detail::faultHit("SetConsoleTitleA"))
        return FALSE;
    if (!title) {
        detail::setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(gConsoleLock);
    if (gConsoleFd < 0) {
        detail::setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The xterm title sequence: ESC ] 0 ; title BEL.
    std::string seq = std::string("\x1b]0;") + title + "\x07";
    size_t done = 0;
    // A partial write continues from where it stopped; a write of zero bytes is reported as EIO.
    while (done < seq.size()) {
        ssize_t n = ::write(gConsoleFd, seq.data() + done, seq.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            detail::failErrno(n < 0 ? errno : EIO);
            return FALSE;
        }
        done += static_cast<size_t>(n);
    }
    return TRUE;
}

FILE* freopen(const char* path, const char* mode, FILE* stream)
{
    if (detail::faultHit("freopen")) {
        errno = EIO;
        return nullptr;
    }
    if (!path || !mode || !stream) {
        detail::setError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return nullptr;
    }
    std::string native;
    // The console names map to the terminal whether or not AllocConsole has run.
    if (std::strcmp(path, "CONOUT$") == 0 || std::strcmp(path, "CONIN$") == 0) {
        native = kTerminal;
    } else {
        // The -1 length counts the terminating NUL, so the converted name carries its own
        // terminator.
        int32_t n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
        std::u16string wide(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
        if (n <= 0 || MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n) != n) {
            errno = EINVAL;
            return nullptr;
        }
        detail::NativePath mapped;
        if (!detail::mapNative(wide.c_str(), mapped)) {
            errno = ENOENT;
            return nullptr;
        }
        // A path relative to an open directory is reached through that descriptor's /proc entry:
        // dirfd 7 and "a/b" give "/proc/self/fd/7/a/b".
        native = mapped.dirfd == AT_FDCWD
                     ? mapped.rel()
                     : "/proc/self/fd/" + std::to_string(mapped.dirfd) + "/" + mapped.rel();
        FILE* f = ::freopen(native.c_str(), mode, stream);
        // This failure passes the mapped path to failErrno along with the error; the console
        // branch below has none to pass.
        if (!f)
            detail::failErrno(errno, detail::Op::Generic, &mapped);
        return f;
    }
    FILE* f = ::freopen(native.c_str(), mode, stream);
    if (!f)
        detail::failErrno(errno);
    return f;
}

} // namespace win
