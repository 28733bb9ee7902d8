// What the socket tests read back with the system's own calls and numbers
// (the layer's winsock.h gives the same names Winsock's numbers, so these
// live in a file of their own).
#pragma once

#include <string>

namespace sys {

// An option read back with getsockopt; -1 when the call fails.
int keepAlive(int fd);
int reuseAddr(int fd);
int sndBuf(int fd);
int rcvBuf(int fd);
int noDelay(int fd);
int keepIdle(int fd);
int keepIntvl(int fd);
int keepCnt(int fd);
long rcvTimeoMs(int fd);
long sndTimeoMs(int fd);

bool closeOnExec(int fd);
bool nonBlocking(int fd);

// A connected loopback TCP pair made with the system's calls: a and b.
void tcpPair(int& a, int& b);

// Number of open descriptors of the process.
int openDescriptors();

// Blocks until thread `tid` of this process sleeps in the kernel (state S).
void waitSleeping(int tid);

// Installs a do-nothing handler for SIGUSR1 without SA_RESTART, so that a
// signal cuts system calls short with EINTR.
void interruptingUsr1();

} // namespace sys
