/*
 * Gives the manager's tests direct system calls: Peer spawns the python3 peer script with its
 * standard output on a pipe, reads that output line by line with a timeout, and reaps the child;
 * the free functions make socket pairs, move raw bytes, convert hex, and read socket options back.
 * Peer::wait clears pid_, so the destructor neither kills nor reaps a child twice.
 */
#include "kormgr_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "zel/zel_child.h"

extern char** environ;

namespace sys {

Peer::Peer(const std::string& args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const char* src = std::getenv("ZEL_SRC");
    // With ZEL_SRC unset, the script path is relative to the current directory:
    // "./modules/KORMGR/tests/peer.py".
    std::string script = std::string(src ? src : ".") + "/modules/KORMGR/tests/peer.py";
    // The system's interpreter, as the oracles use (no shims in between).
    std::vector<std::string> words = {"/usr/bin/python3", script};
    // Args are split on whitespace; empty args run the script with no arguments.
    std::istringstream in(args);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end; the dup2 copy loses O_CLOEXEC, so
    // it survives the exec.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Our sockets are inheritable (as on Windows): the peer must not keep
    // copies of them open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's write end is already closed, so once the child exits, reads on out_ return end
    // of file and line() stops without waiting out the timeout.
    out_ = fds[0];
    // words[2] is the first script argument; only "serve" announces a port, e.g. "port 40123"
    // gives substr(5) = "40123".
    if (words.size() > 2 && words[2] == "serve") {
        std::string l = line();
        if (l.rfind("port ", 0) != 0)
            throw std::runtime_error("peer did not start: " + l);
        port_ = static_cast<unsigned short>(std::stoi(l.substr(5)));
    }
}

Peer::~Peer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string Peer::line()
{
    std::string s;
    char c;
    struct pollfd p = {out_, POLLIN, 0};
    const int ms = static_cast<int>(zel::kChildSeconds * 1000);
    // Reading one byte at a time consumes nothing past the newline; the loop also stops on timeout
    // or end of file, and the newline is dropped.
    while (::poll(&p, 1, ms) == 1 && ::read(out_, &c, 1) == 1 && c != '\n')
        s.push_back(c);
    return s;
}

int Peer::wait()
{
    int status = 0;
    const bool ended = zel::waitChild(pid_, &status, zel::kChildSeconds);
    // pid_ is cleared whatever the outcome.
    pid_ = -1;
    // A child that ended by a signal also gives -1.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void socketPair(int& a, int& b)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    a = fds[0];
    b = fds[1];
}

void closeFd(int fd) { ::close(fd); }

void put(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer throw here instead of raising SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send");
        done += static_cast<size_t>(n);
    }
}

std::string takeAvailable(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        // Both "no data yet" (-1) and end of stream (0) end the loop.
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // For example, byte 0xA5 becomes "a5".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    // A trailing odd character is ignored, e.g. "a5f" gives one byte; a pair that is not hex makes
    // stoi throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

namespace {
int get(int fd, int level, int name)
{
    int v = 0;
    socklen_t l = sizeof(v);
    return ::getsockopt(fd, level, name, &v, &l) == 0 ? v : -1;
}
long getMs(int fd, int name)
{
    struct timeval tv = {};
    socklen_t l = sizeof(tv);
    if (::getsockopt(fd, SOL_SOCKET, name, &tv, &l) != 0)
        return -1;
    // For example, 2 s and 500000 us give 2500 ms.
    return tv.tv_sec * 1000L + tv.tv_usec / 1000L;
}
} // namespace

int keepAlive(int fd) { return get(fd, SOL_SOCKET, SO_KEEPALIVE); }
int keepIdle(int fd) { return get(fd, IPPROTO_TCP, TCP_KEEPIDLE); }
int keepIntvl(int fd) { return get(fd, IPPROTO_TCP, TCP_KEEPINTVL); }
int rcvBuf(int fd) { return get(fd, SOL_SOCKET, SO_RCVBUF); }
int sndBuf(int fd) { return get(fd, SOL_SOCKET, SO_SNDBUF); }
long rcvTimeoMs(int fd) { return getMs(fd, SO_RCVTIMEO); }
long sndTimeoMs(int fd) { return getMs(fd, SO_SNDTIMEO); }
int noDelay(int fd) { return get(fd, IPPROTO_TCP, TCP_NODELAY); }
bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

unsigned short localPort(int fd)
{
    struct sockaddr_in sin = {};
    socklen_t len = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

int openDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d))
        ++n;
    ::closedir(d);
    // The subtraction removes ".", "..", and the descriptor opendir itself holds open.
    return n - 3;
}

} // namespace sys
