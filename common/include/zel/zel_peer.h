/*
 * Test peers that listen on a free port and say which: a program (a python
 * fake of a server, say) started with its arguments, whose first line on
 * standard output is "PORT <n>".
 *
 *   zel::PeerStart peer = zel::startPortPeer({"python3", "-m", "fake", ...},
 *                                            {{"PYTHONPATH", tools}});
 *   if (peer.port == 0) ...                  // no PORT line: stop peer.pid
 *   ... talk to 127.0.0.1:peer.port ...
 *   zel::stopChild(peer.pid, "the fake");    // zel_child.h, bounded
 *
 * Header-only; C++.
 */
#ifndef ZEL_PEER_H
#define ZEL_PEER_H

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zel {

struct PeerStart {
    pid_t pid = -1;   // the peer's process; -1 when none could be started
    int port = 0;     // from its "PORT <n>" line; 0 when it gave none
    std::string line; // what it wrote before the bound, for messages
};

/* Starts `args` (args[0] looked up in PATH) with the environment settings
 * `env` added (an empty value removes the variable), and reads its first
 * line for at most `seconds`. The peer gets SIGTERM when the process that
 * started it ends first, so a test killed on its time-out takes it along.
 * The caller stops pid (zel::stopChild) whether or not a port came. */
inline PeerStart startPortPeer(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               int seconds = 30)
{
    PeerStart peer;
    int out[2];
    if (args.empty() || pipe(out) != 0)
        return peer;
    const pid_t parent = getpid();
    peer.pid = fork();
    if (peer.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        for (const auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (peer.pid < 0) {
        close(out[0]);
        return peer;
    }
    struct pollfd p = {out[0], POLLIN, 0};
    char c = 0;
    while (peer.line.find('\n') == std::string::npos && peer.line.size() < 128 &&
           poll(&p, 1, seconds * 1000) == 1 && read(out[0], &c, 1) == 1)
        peer.line.push_back(c);
    close(out[0]);
    if (std::sscanf(peer.line.c_str(), "PORT %d", &peer.port) != 1 || peer.port <= 0)
        peer.port = 0;
    return peer;
}

} // namespace zel

#endif
