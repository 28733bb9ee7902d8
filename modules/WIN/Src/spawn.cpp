// _spawnv(_P_WAIT): a child program started with its argument vector
// (posix_spawn, no command interpreter) and waited for.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal.h"
#include "zel/win/names.h"
#include "zel/win/process.h"

extern char** environ;

namespace win {

namespace {

// The Linux path of a UTF-8 Windows path; false (errno set) when it is not
// UTF-8 or does not map.
bool nativeProgram(const char* path, std::string& native)
{
    const int32_t n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (n <= 1) {
        errno = n == 1 ? ENOENT : EINVAL;
        return false;
    }
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
    wide.pop_back(); // the terminator
    if (MapPath(wide, native) != ERROR_SUCCESS) {
        errno = ENOENT;
        return false;
    }
    return true;
}

} // namespace

intptr_t _spawnv(int mode, const char* cmdName, const char* const* argv)
{
    if (detail::faultHit("_spawnv")) {
        errno = EIO;
        return -1;
    }
    if (mode != _P_WAIT || cmdName == nullptr || argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string native;
    if (!nativeProgram(cmdName, native))
        return -1;

    // The child starts as a fresh Windows process would: every signal at its
    // default action and none blocked, whatever the calling thread has set.
    posix_spawnattr_t attr;
    if (int e = posix_spawnattr_init(&attr); e != 0) {
        errno = e;
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const char* const* a = argv; *a != nullptr; ++a)
        args.push_back(const_cast<char*>(*a));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, native.c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (e != 0) {
        errno = e;
        return -1;
    }
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1; // errno from waitpid (ECHILD: reaped elsewhere)
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    errno = ECHILD;
    return -1;
}

} // namespace win
