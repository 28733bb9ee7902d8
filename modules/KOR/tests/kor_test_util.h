// Helpers of the network layer's tests.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zel/kor/Library.h"
#include "zel/kor/Logger.h"
#include "zel/zel_child.h"

namespace kortest {

// Runs `body` in a child process and returns what it wrote on standard
// error; the child exits 0 after `body`.
inline std::string stderrOfChild(const std::function<void()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        body();
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read up to the child's end, for a bounded time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(zel::kChildSeconds);
    struct pollfd p = {fds[0], POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            (n = read(fds[0], buf, sizeof buf)) <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (!zel::waitChild(pid, &status, 1) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<child failed>";
    return out;
}

// A library logger that keeps its lines as "SEVERITY|text".
class RecordingLogger : public KOR::Logger {
public:
    explicit RecordingLogger(KorLogLevel level) : KOR::Logger(level, true) {}
    void log(KorLogSeverity severity, const std::string& text, const char*, int, void*) override
    {
        lines.push_back(std::to_string(static_cast<int>(severity)) + "|" + text);
    }
    std::vector<std::string> lines;
};

// Installs a recording logger as the library logger for a scope.
class LibraryLogCapture {
public:
    explicit LibraryLogCapture(KorLogLevel level) : logger(level) { KOR::Library::logger(logger); }
    ~LibraryLogCapture() { KOR::Library::resetLogger(); }
    RecordingLogger logger;
};

} // namespace kortest
