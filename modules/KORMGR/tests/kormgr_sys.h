// What the manager's tests do with the system's own calls: a python3 peer
// process, socket pairs, raw bytes, options read back, descriptor counts.
#pragma once

#include <sys/types.h>

#include <string>

namespace sys {

// A python3 peer (tests/peer.py) running in a child process.
class Peer {
public:
    // Starts "peer.py ARGS..." (space separated); for "serve", waits for
    // its port.
    explicit Peer(const std::string& args);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    unsigned short port() const { return port_; }
    // The next line it printed (without the newline); "" at its end, or
    // when nothing came for zel::kChildSeconds.
    std::string line();
    // Waits for it to end (zel::kChildSeconds at most, then it is killed);
    // its exit status, -1 when it did not exit by itself.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
};

// A connected stream socket pair (AF_UNIX): a and b.
void socketPair(int& a, int& b);
void closeFd(int fd);
// Writes all bytes; reads what is there without waiting ("" when none).
void put(int fd, const std::string& bytes);
std::string takeAvailable(int fd);
// Hex text of bytes and back.
std::string hex(const std::string& bytes);
std::string unhex(const std::string& text);

// Options read back with getsockopt / fcntl.
int keepAlive(int fd);
int keepIdle(int fd);
int keepIntvl(int fd);
int rcvBuf(int fd);
int sndBuf(int fd);
long rcvTimeoMs(int fd);
long sndTimeoMs(int fd);
int noDelay(int fd);
bool closeOnExec(int fd);
bool nonBlocking(int fd);

int openDescriptors();
// The local port of a bound socket.
unsigned short localPort(int fd);

} // namespace sys
