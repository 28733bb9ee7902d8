/*
 * Gives the socket tests a way to check what the layer did, using the system's own getsockopt,
 * fcntl and /proc instead of the layer's Winsock numbers. The helpers share no state. getsockopt
 * and fcntl helpers read a descriptor's options and flags. tcpPair builds a loopback TCP pair, and
 * openDescriptors counts entries in /proc/self/fd. waitSleeping polls a thread's stat file until
 * it sleeps, so a test can send a signal that lands inside a blocked call once interruptingUsr1
 * has installed its handler.
 */
#include "socket_sys.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sys {
namespace {
int get(int fd, int level, int name)
{
    int v = 0;
    socklen_t l = sizeof(v);
    return ::getsockopt(fd, level, name, &v, &l) == 0 ? v : -1;
}
// Reads a timeval option and converts it to milliseconds, so 2 s and 500000 µs give 2500; a failed
// call gives -1.
long getMs(int fd, int name)
{
    struct timeval tv = {};
    socklen_t l = sizeof(tv);
    if (::getsockopt(fd, SOL_SOCKET, name, &tv, &l) != 0)
        return -1;
    return tv.tv_sec * 1000L + tv.tv_usec / 1000L;
}
} // namespace

int keepAlive(int fd) { return get(fd, SOL_SOCKET, SO_KEEPALIVE); }
int reuseAddr(int fd) { return get(fd, SOL_SOCKET, SO_REUSEADDR); }
int sndBuf(int fd) { return get(fd, SOL_SOCKET, SO_SNDBUF); }
int rcvBuf(int fd) { return get(fd, SOL_SOCKET, SO_RCVBUF); }
int noDelay(int fd) { return get(fd, IPPROTO_TCP, TCP_NODELAY); }
int keepIdle(int fd) { return get(fd, IPPROTO_TCP, TCP_KEEPIDLE); }
int keepIntvl(int fd) { return get(fd, IPPROTO_TCP, TCP_KEEPINTVL); }
int keepCnt(int fd) { return get(fd, IPPROTO_TCP, TCP_KEEPCNT); }
long rcvTimeoMs(int fd) { return getMs(fd, SO_RCVTIMEO); }
long sndTimeoMs(int fd) { return getMs(fd, SO_SNDTIMEO); }

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

void tcpPair(int& a, int& b)
{
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    // Port zero lets the system pick a free port; getsockname writes that port back into sin, and
    // connect then dials it.
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&sin), len) != 0 || ::listen(l, 1) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        throw std::runtime_error("listen");
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&sin), len) != 0)
        throw std::runtime_error("connect");
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
}

int openDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d))
        ++n;
    ::closedir(d);
    return n - 3; // ".", ".." and the directory's own descriptor
}

void waitSleeping(int tid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    for (;;) {
        std::ifstream f(path);
        std::string s((std::istreambuf_iterator<char>(f)), {});
        // The state letter follows the last ')' and a space, since the command name in parentheses
        // may itself hold ')' or spaces.
        size_t p = s.rfind(')');
        if (p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'S')
            return;
        std::this_thread::yield();
    }
}

void interruptingUsr1()
{
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, nullptr);
}

} // namespace sys
