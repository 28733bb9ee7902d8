// Helpers of the network layer's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zel/kor/Library.h"
#include "zel/kor/Logger.h"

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
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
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
