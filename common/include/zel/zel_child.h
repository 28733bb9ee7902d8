/*
 * Child processes of tests and test fixtures, waited for with a bound.
 *
 * A test that waits for a child with a plain waitpid hangs as long as the
 * child does: a peer that ignores its stop, a forked body stuck in a lock.
 * These helpers wait a bounded time, then kill the child (SIGKILL) and reap
 * it, so that no zombie is left and the caller can fail with a sentence
 * that names the process.
 *
 *   int status = 0;
 *   if (!zel::waitChild(pid, &status, zel::kChildSeconds))
 *       ADD_FAILURE() << "the child did not end";       // killed and reaped
 *
 *   std::string why = zel::stopChild(pid, "the fake SOAP server");
 *   if (!why.empty())
 *       ADD_FAILURE() << why;                            // SIGTERM ignored
 *
 * Header-only; C++. Nothing here reads or writes the child's pipes.
 */
#ifndef ZEL_CHILD_H
#define ZEL_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace zel {

/* How long a test waits for a child that runs a piece of the test itself
 * (a body forked to act as another user, a fresh copy of the test program):
 * far above what one takes on a loaded machine, well below a test's ctest
 * time-out, so that a hang fails the test that waited, by name. */
constexpr double kChildSeconds = 120;

/* How long a helper (a peer, a server) is given to end after SIGTERM. */
constexpr double kStopSeconds = 5;

/* Waits at most `seconds` for child `pid` to end. True when it ended, its
 * wait status in *status (may be null). False when it still ran at the
 * bound: then it has been sent SIGKILL and reaped, and *status holds that
 * end. False too, with nothing sent, when `pid` is no child of ours. Polls with waitpid(WNOHANG), first
 * every millisecond, then less often up to every 20 ms. */
inline bool waitChild(pid_t pid, int* status, double seconds)
{
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto pause = std::chrono::microseconds(1000);
    for (;;) {
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            if (status != nullptr)
                *status = st;
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false; // not our child, or reaped already: nothing to end
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr)
        *status = st;
    return false;
}

/* Stops helper `pid`: SIGTERM, a wait of at most `seconds`, then SIGKILL
 * and a reap. Returns "" when it ended within the bound (its wait status in
 * *status), else a sentence naming it by `name` and its process id. */
inline std::string stopChild(pid_t pid, const std::string& name, double seconds = kStopSeconds,
                             int* status = nullptr)
{
    if (pid <= 0)
        return "";
    ::kill(pid, SIGTERM);
    if (waitChild(pid, status, seconds))
        return "";
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", seconds);
    return name + " (process " + std::to_string(pid) + ") did not stop within " + bound +
           " s of SIGTERM; it was killed";
}

} // namespace zel

#endif
