// Windows sockets over Linux: error numbers, the socket calls on loopback,
// options, select over the layer's own set, names, the C run-time pair,
// process and thread ids, Sleep and its test modes.
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "socket_sys.h"
#include "zel/win/crt.h"
#include "zel/win/fault.h"
#include "zel/win/search.h"
#include "zel/win/win.h"
#include "zel/win/winsock.h"

namespace {

using win::SOCKET;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since t0, truncated, so the timing checks use
// bounds a few milliseconds under the requested wait.
long msSince(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The layer's SOCKET carries the descriptor number itself, so narrowing it gives the fd that the
// sys helpers query.
int fd(SOCKET s) { return static_cast<int>(s); }

// A listening loopback socket and a connected pair made through the layer.
class Sockets : public ::testing::Test {
protected:
    // A test that closes one of these early sets it to INVALID_SOCKET, so TearDown closes only
    // what is still open.
    SOCKET listener = win::INVALID_SOCKET, client = win::INVALID_SOCKET, server = win::INVALID_SOCKET;
    win::sockaddr_in addr = {};
    // Counted before any socket is made; TearDown demands the same count back, so a test that
    // leaks a descriptor fails there.
    int descriptorsBefore = 0;

    void SetUp() override
    {
        descriptorsBefore = sys::openDescriptors();
        listener = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(listener, win::INVALID_SOCKET);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = win::htonl(INADDR_LOOPBACK);
        // sin_port is still zero, so the system picks a free port; getsockname then writes the
        // chosen port back into addr, which connect and later tests use.
        ASSERT_EQ(win::bind(listener, reinterpret_cast<win::sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(win::listen(listener, 8), 0);
        int len = sizeof(addr);
        ASSERT_EQ(win::getsockname(listener, reinterpret_cast<win::sockaddr*>(&addr), &len), 0);
        ASSERT_EQ(len, static_cast<int>(sizeof(addr)));
        ASSERT_NE(addr.sin_port, 0);
        client = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The listener's backlog queues the connection, so connect completes before accept is
        // called on the same thread.
        ASSERT_EQ(win::connect(client, reinterpret_cast<win::sockaddr*>(&addr), sizeof(addr)), 0);
        win::sockaddr_in peer = {};
        len = sizeof(peer);
        server = win::accept(listener, reinterpret_cast<win::sockaddr*>(&peer), &len);
        ASSERT_NE(server, win::INVALID_SOCKET);
        // accept also fills in the peer address, which must read back as the loopback address.
        EXPECT_STREQ(win::inet_ntoa(peer.sin_addr), "127.0.0.1");
    }
    void TearDown() override
    {
        // Clearing faults first keeps an injected fault that no call consumed from failing a close
        // here or a call in the next test.
        win::ClearFaults();
        for (SOCKET s : {listener, client, server})
            if (s != win::INVALID_SOCKET)
                win::closesocket(s);
        EXPECT_EQ(sys::openDescriptors(), descriptorsBefore);
    }
    void closeServer()
    {
        win::closesocket(server);
        server = win::INVALID_SOCKET;
    }
    // A descriptor number that is not open.
    static SOCKET closedSocket()
    {
        SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
        win::closesocket(s);
        return s;
    }
};

// ---- start-up and error numbers ------------------------------------------------

TEST(WinsockStart, VersionsDataAndFault)
{
    win::WSADATA data;
    // Only version 2.2 is accepted; the data reports it both as the version in use and as the
    // highest one.
    EXPECT_EQ(win::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_STREQ(data.szSystemStatus, "Running");
    EXPECT_EQ(win::WSAStartup(0x0101, &data), win::WSAVERNOTSUPPORTED);
    EXPECT_EQ(win::WSAStartup(0x0202, nullptr), win::WSAEFAULT);
    // The injected fault fails the next WSAStartup with that number; errno is set to EINVAL first
    // to show the last-error value comes from the fault, not from errno's mapping.
    win::InjectFault("WSAStartup", win::WSASYSNOTREADY);
    errno = EINVAL;
    EXPECT_EQ(win::WSAStartup(0x0202, &data), win::WSASYSNOTREADY);
    EXPECT_EQ(win::WSAGetLastError(), win::WSASYSNOTREADY);
    EXPECT_EQ(win::WSAStartup(0x0202, &data), 0); // the fault fired once
}

TEST(WinsockErrors, EveryErrnoHasWinsocksNumber)
{
    const struct {
        int err;
        int wsa;
    } table[] = {
        {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},        {EFAULT, 10014},
        {EINVAL, 10022},       {EMFILE, 10024},       {EAGAIN, 10035},        {EINPROGRESS, 10036},
        {EALREADY, 10037},     {ENOTSOCK, 10038},     {EMSGSIZE, 10040},      {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ENETUNREACH, 10051},   {ENETRESET, 10052},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {EPIPE, 10054},         {ENOBUFS, 10055},
        {EISCONN, 10056},      {ENOTCONN, 10057},     {ESHUTDOWN, 10058},     {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
        // Others through the layer's general table.
        {ENOENT, 2},           {ENOMEM, 8},           {EIO, 1117},
    };
    // Each row sets errno directly, with no socket call, so WSAGetLastError must derive its answer
    // from errno alone; EPIPE and ECONNRESET both give 10054.
    for (const auto& row : table) {
        errno = row.err;
        EXPECT_EQ(win::WSAGetLastError(), row.wsa) << "errno " << row.err;
    }
    // A number set by the layer (or a fault) holds until errno changes.
    win::WSASetLastError(win::WSAENOTCONN);
    // Setting a Winsock number zeroes errno; the stored number is then reported, through
    // GetLastError as well, until something writes errno again.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTCONN);
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(win::WSAENOTCONN));
    errno = ECONNREFUSED; // a socket call outside the layer failed
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
    // Zero is stored like any other number and reads back as no error.
    win::WSASetLastError(0);
    EXPECT_EQ(win::WSAGetLastError(), 0);
}

// ---- the socket calls ----------------------------------------------------------------

TEST_F(Sockets, DataBothWaysPeerNamesAndShutdown)
{
    win::sockaddr_in peer = {};
    int len = sizeof(peer);
    ASSERT_EQ(win::getpeername(client, reinterpret_cast<win::sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(peer.sin_port, addr.sin_port);
    EXPECT_STREQ(win::inet_ntoa(peer.sin_addr), "127.0.0.1");
    // A listening socket has no peer, so getpeername fails with WSAENOTCONN; a null address buffer
    // gives WSAEFAULT.
    EXPECT_EQ(win::getpeername(listener, reinterpret_cast<win::sockaddr*>(&peer), &len), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTCONN);
    EXPECT_EQ(win::getpeername(client, nullptr, &len), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);

    EXPECT_EQ(win::send(client, "hello", 5, 0), 5);
    char buf[16] = {};
    // MSG_PEEK copies two bytes without consuming them, so the MSG_WAITALL read that follows still
    // starts at 'h' and gets all five.
    EXPECT_EQ(win::recv(server, buf, 2, win::MSG_PEEK), 2);
    EXPECT_EQ(win::recv(server, buf, 5, win::MSG_WAITALL), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(win::send(server, "back", 4, 0), 4);
    EXPECT_EQ(win::recv(client, buf, sizeof(buf), 0), 4);
    EXPECT_EQ(win::recv(client, buf, 0, 0), 0); // touches nothing

    // After SD_SEND the client's side is closed for writing, and the server sees end of stream as
    // a zero-byte read; 7 is no valid direction and gives WSAEINVAL.
    EXPECT_EQ(win::shutdown(client, win::SD_SEND), 0);
    EXPECT_EQ(win::recv(server, buf, sizeof(buf), 0), 0); // end of the stream
    EXPECT_EQ(win::shutdown(client, 7), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
}

TEST_F(Sockets, NewSocketsAreInheritableAndBlocking)
{
    // The layer creates sockets, accepted ones included, with close-on-exec off and in blocking
    // mode.
    for (SOCKET s : {listener, client, server}) {
        EXPECT_FALSE(sys::closeOnExec(fd(s)));
        EXPECT_FALSE(sys::nonBlocking(fd(s)));
    }
    // Linux's accepted sockets do not take the listener's mode.
    uint32_t on = 1;
    // The listener goes non-blocking; select waits until the second connection is queued so accept
    // cannot race the handshake, and the accepted socket must still be blocking.
    ASSERT_EQ(win::ioctlsocket(listener, win::FIONBIO, &on), 0);
    SOCKET c2 = win::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(win::connect(c2, reinterpret_cast<win::sockaddr*>(&addr), sizeof(addr)), 0);
    win::fd_set r;
    win::FD_ZERO(&r);
    win::FD_SET(listener, &r);
    ASSERT_EQ(win::select(0, &r, nullptr, nullptr, nullptr), 1);
    SOCKET s2 = win::accept(listener, nullptr, nullptr);
    ASSERT_NE(s2, win::INVALID_SOCKET);
    EXPECT_FALSE(sys::nonBlocking(fd(s2)));
    // The queue is now empty and the listener non-blocking, so a further accept fails at once with
    // WSAEWOULDBLOCK.
    EXPECT_EQ(win::accept(listener, nullptr, nullptr), win::INVALID_SOCKET);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
    win::closesocket(s2);
    win::closesocket(c2);
}

TEST_F(Sockets, ConnectErrors)
{
    // The address is copied before the listener closes, so its port can be dialled after nothing
    // listens on it.
    win::sockaddr_in gone = addr;
    win::closesocket(listener);
    listener = win::INVALID_SOCKET;
    SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(win::connect(s, reinterpret_cast<win::sockaddr*>(&gone), sizeof(gone)), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(win::WSAECONNREFUSED));
    // A bad address length is Winsock's fault number, not "invalid".
    EXPECT_EQ(win::connect(s, reinterpret_cast<win::sockaddr*>(&gone), 3), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
    win::closesocket(s);
}

TEST_F(Sockets, ValuesThatAreNoDescriptorGiveNotSocket)
{
    char b[4];
    int len = 0;
    // Three kinds of bad value: the invalid marker, a number just closed, and one too large to be
    // a descriptor; every call must fail with WSAENOTSOCK.
    for (SOCKET bad : {win::INVALID_SOCKET, closedSocket(), SOCKET{1} << 40}) {
        const std::vector<std::function<int()>> calls = {
            [&] { return win::send(bad, "x", 1, 0); },
            [&] { return win::recv(bad, b, 1, 0); },
            [&] { return win::recv(bad, b, 1, win::MSG_WAITALL); },
            [&] { return win::closesocket(bad); },
            [&] { return win::listen(bad, 1); },
            [&] { return win::shutdown(bad, win::SD_BOTH); },
            [&] { return win::getsockname(bad, reinterpret_cast<win::sockaddr*>(&addr), &(len = sizeof(addr))); },
            [&] { return win::connect(bad, reinterpret_cast<win::sockaddr*>(&addr), sizeof(addr)); },
        };
        // The index is streamed with each failure so the failing call can be told apart.
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i](), win::SOCKET_ERROR) << i;
            EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK) << i;
        }
        EXPECT_EQ(win::accept(bad, nullptr, nullptr), win::INVALID_SOCKET);
        EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
        // SetHandleInformation reports through GetLastError with ERROR_INVALID_HANDLE, not a
        // Winsock number.
        EXPECT_FALSE(win::SetHandleInformation(bad, win::HANDLE_FLAG_INHERIT, 0));
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
        if (bad != (SOCKET{1} << 40)) { // no address of a handle object either
            EXPECT_EQ(win::_open_osfhandle(static_cast<intptr_t>(bad), 0), -1);
        }
    }
    // A closed or negative descriptor gives -1; for an open socket the C run-time pair maps
    // descriptor and handle onto the same number both ways.
    EXPECT_EQ(win::_get_osfhandle(fd(closedSocket())), -1);
    EXPECT_EQ(win::_get_osfhandle(-1), -1);
    EXPECT_EQ(win::_open_osfhandle(static_cast<intptr_t>(client), win::_O_RDWR | win::_O_BINARY), fd(client));
    EXPECT_EQ(win::_get_osfhandle(fd(client)), static_cast<intptr_t>(client));
}

TEST_F(Sockets, BlockingTimeOutsAndNonBlockingReads)
{
    // The receive time-out is a DWORD of milliseconds passed in 4 bytes; both a plain and a
    // MSG_WAITALL receive must wait it out and fail with WSAETIMEDOUT.
    win::DWORD ms = 50;
    ASSERT_EQ(win::setsockopt(server, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<char*>(&ms), 4), 0);
    char b[8];
    for (int flags : {0, win::MSG_WAITALL}) {
        auto t0 = Clock::now();
        EXPECT_EQ(win::recv(server, b, 4, flags), win::SOCKET_ERROR);
        EXPECT_EQ(win::WSAGetLastError(), win::WSAETIMEDOUT);
        EXPECT_GE(msSince(t0), 45);
    }
    uint32_t on = 1;
    ASSERT_EQ(win::ioctlsocket(server, win::FIONBIO, &on), 0);
    EXPECT_TRUE(sys::nonBlocking(fd(server)));
    // Non-blocking with nothing queued: even MSG_WAITALL fails with WSAEWOULDBLOCK instead of
    // waiting.
    EXPECT_EQ(win::recv(server, b, 4, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
    EXPECT_EQ(win::recv(server, b, 4, win::MSG_WAITALL), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
    ASSERT_EQ(win::send(client, "ab", 2, 0), 2);
    win::fd_set r;
    win::FD_ZERO(&r);
    win::FD_SET(server, &r);
    // select makes sure the two bytes have arrived before the read; on a non-blocking socket
    // MSG_WAITALL then returns the 2 present rather than waiting for 4.
    ASSERT_EQ(win::select(0, &r, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(win::recv(server, b, 4, win::MSG_WAITALL), 2); // what is there
    on = 0;
    ASSERT_EQ(win::ioctlsocket(server, win::FIONBIO, &on), 0);
    EXPECT_FALSE(sys::nonBlocking(fd(server)));
    // A command number other than FIONBIO is refused with WSAEINVAL, and FIONBIO without an
    // argument with WSAEFAULT.
    EXPECT_EQ(win::ioctlsocket(server, 0x4004667F, &on), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    EXPECT_EQ(win::ioctlsocket(server, win::FIONBIO, nullptr), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
    // Flags with the system's numbers, or unknown ones, are refused.
    EXPECT_EQ(win::recv(server, b, 4, 0x100), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEOPNOTSUPP);
    // MSG_PEEK has no meaning for send and is refused the same way; a null buffer with a nonzero
    // length gives WSAEFAULT.
    EXPECT_EQ(win::send(server, b, 4, win::MSG_PEEK), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEOPNOTSUPP);
    EXPECT_EQ(win::send(server, nullptr, 4, 0), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

TEST_F(Sockets, WaitAllGathersUntilTheCountOrTheEnd)
{
    // Without SA_RESTART the signal below would end a plain blocked recv with EINTR; the layer
    // must resume the wait instead.
    sys::interruptingUsr1();
    char b[20] = {};
    int got = -1;
    int tid = 0;
    // The reader publishes its kernel thread id first, then blocks for 20 bytes; the main thread
    // spins until the id is set so waitSleeping has a thread to watch.
    std::thread reader([&] {
        tid = static_cast<int>(win::GetCurrentThreadId());
        got = win::recv(server, b, 20, win::MSG_WAITALL);
    });
    while (!tid)
        std::this_thread::yield();
    ASSERT_EQ(win::send(client, "0123456789", 10, 0), 10);
    // A signal while the reader waits does not cut the call short.
    sys::waitSleeping(tid);
    pthread_kill(reader.native_handle(), SIGUSR1);
    // Sleeping again after the signal shows recv resumed its wait instead of returning the first
    // 10 bytes; only then is the second half sent.
    sys::waitSleeping(tid);
    ASSERT_EQ(win::send(client, "abcdefghij", 10, 0), 10);
    reader.join();
    EXPECT_EQ(got, 20);
    EXPECT_EQ(std::string(b, 20), "0123456789abcdefghij");
    // The peer sends 10 of 20 bytes and closes: the 10.
    ASSERT_EQ(win::send(client, "0123456789", 10, 0), 10);
    win::closesocket(client);
    client = win::INVALID_SOCKET;
    EXPECT_EQ(win::recv(server, b, 20, win::MSG_WAITALL), 10);
    // Once the queued bytes are taken, the next MSG_WAITALL read returns 0 for end of stream
    // instead of blocking.
    EXPECT_EQ(win::recv(server, b, 20, win::MSG_WAITALL), 0);
}

TEST_F(Sockets, WritingToAPeerThatLeftGivesResetWithoutSignal)
{
    // With the server closed, the first sends can still succeed into the buffers; the reset comes
    // back only after data reaches the closed socket, so the loop sends 64 KiB up to 100 times
    // until one fails.
    closeServer();
    std::vector<char> big(1 << 16, 'x');
    int rc = 0;
    for (int i = 0; i < 100 && rc != win::SOCKET_ERROR; ++i)
        rc = win::send(client, big.data(), static_cast<int>(big.size()), 0);
    EXPECT_EQ(rc, win::SOCKET_ERROR); // and the process is still here
    // The broken connection is reported as WSAECONNRESET, in line with EPIPE and ECONNRESET
    // sharing 10054 in the error table.
    EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNRESET);
}

// ---- options ---------------------------------------------------------------------

TEST_F(Sockets, OptionsReadBackWithTheSystemsNumbers)
{
    // Each value goes in as a 4-byte int32, the length given for integer options.
    auto set = [&](int level, int name, int32_t v) {
        return win::setsockopt(client, level, name, reinterpret_cast<const char*>(&v), sizeof(v));
    };
    const int c = fd(client);
    // Each row sets one option through the layer with Winsock's numbers and reads it back with the
    // system's getsockopt; expected differs from value where the kernel alters it, as with reuse
    // address 5 reading back as 1 and buffer sizes doubled.
    const struct {
        int level, name;
        int32_t value;
        std::function<long(int)> read;
        long expected;
    } table[] = {
        {win::SOL_SOCKET, win::SO_KEEPALIVE, 1, sys::keepAlive, 1},
        {win::SOL_SOCKET, win::SO_KEEPALIVE, 0, sys::keepAlive, 0},
        {win::SOL_SOCKET, win::SO_REUSEADDR, 5, sys::reuseAddr, 1},
        {win::SOL_SOCKET, win::SO_SNDBUF, 65536, sys::sndBuf, 131072}, // Linux books twice
        {win::SOL_SOCKET, win::SO_RCVBUF, 32768, sys::rcvBuf, 65536},
        {win::SOL_SOCKET, win::SO_SNDTIMEO, 1500, sys::sndTimeoMs, 1500},
        {win::SOL_SOCKET, win::SO_RCVTIMEO, 2500, sys::rcvTimeoMs, 2500},
        {win::SOL_SOCKET, win::SO_RCVTIMEO, 0, sys::rcvTimeoMs, 0},
        {IPPROTO_TCP, win::TCP_NODELAY, 1, sys::noDelay, 1},
        {IPPROTO_TCP, win::TCP_NODELAY, 0, sys::noDelay, 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(set(row.level, row.name, row.value), 0) << row.name;
        EXPECT_EQ(row.read(c), row.expected) << row.name;
    }
    // SO_EXCLUSIVEADDRUSE is accepted with success, and the constant keeps its negative Winsock
    // value.
    EXPECT_EQ(set(win::SOL_SOCKET, win::SO_EXCLUSIVEADDRUSE, 1), 0);
    EXPECT_EQ(win::SO_EXCLUSIVEADDRUSE, -5);
    // Option numbers the layer does not map, at socket, TCP or IP level, are refused with
    // WSAENOPROTOOPT.
    for (auto [level, name] : {std::pair<int, int>{win::SOL_SOCKET, 0x1003}, {win::SOL_SOCKET, 9},
                               {IPPROTO_TCP, 2}, {IPPROTO_IP, 1}}) {
        EXPECT_EQ(set(level, name, 1), win::SOCKET_ERROR);
        EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT);
    }
    int32_t one = 1;
    // A 2-byte buffer is too short for an integer option and gives WSAEFAULT.
    EXPECT_EQ(win::setsockopt(client, win::SOL_SOCKET, win::SO_KEEPALIVE, reinterpret_cast<char*>(&one), 2),
              win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

TEST_F(Sockets, KeepAliveValuesInWholeSeconds)
{
    const int c = fd(client);
    win::DWORD returned = 99;
    // The fields are on/off, idle time and interval, the last two in milliseconds: 60000 and 10000
    // become 60 and 10 seconds on the socket, keep-alive is switched on, and the probe count reads
    // 10.
    win::tcp_keepalive ka = {1, 60000, 10000};
    ASSERT_EQ(win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, &returned, nullptr,
                            nullptr),
              0);
    // No output buffer is given, so the returned byte count is set to 0, overwriting the 99 placed
    // there before.
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(sys::keepAlive(c), 1);
    EXPECT_EQ(sys::keepIdle(c), 60);
    EXPECT_EQ(sys::keepIntvl(c), 10);
    EXPECT_EQ(sys::keepCnt(c), 10);
    ka = {1, 400, 1999}; // at least a second; whole seconds
    ASSERT_EQ(win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, nullptr, nullptr, nullptr),
              0);
    // 400 ms is raised to 1 second, and 1999 ms truncates to 1, not 2.
    EXPECT_EQ(sys::keepIdle(c), 1);
    EXPECT_EQ(sys::keepIntvl(c), 1);
    ka = {1, 0xFFFFFFFFu, 40000000}; // Linux's bound
    ASSERT_EQ(win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, nullptr, nullptr, nullptr),
              0);
    // The largest DWORD in milliseconds is clamped to 32767 seconds rather than wrapping.
    EXPECT_EQ(sys::keepIdle(c), 32767);
    // onoff 0 switches keep-alive off whatever the times are.
    ka = {0, 5000, 5000};
    ASSERT_EQ(win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(sys::keepAlive(c), 0);
    // An 8-byte input is shorter than tcp_keepalive and gives WSAEFAULT; a control code other than
    // SIO_KEEPALIVE_VALS gives WSAEOPNOTSUPP.
    EXPECT_EQ(win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, 8, nullptr, 0, nullptr, nullptr, nullptr),
              win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
    EXPECT_EQ(win::WSAIoctl(client, 0x98000001u, &ka, sizeof(ka), nullptr, 0, nullptr, nullptr, nullptr),
              win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEOPNOTSUPP);
}

TEST_F(Sockets, InheritanceIsCloseOnExec)
{
    // Inheritance is the inverse of close-on-exec: clearing HANDLE_FLAG_INHERIT sets FD_CLOEXEC
    // and setting it clears the flag, while a mask of only HANDLE_FLAG_PROTECT_FROM_CLOSE leaves
    // the flag as it was.
    EXPECT_TRUE(win::SetHandleInformation(client, win::HANDLE_FLAG_INHERIT, 0));
    EXPECT_TRUE(sys::closeOnExec(fd(client)));
    EXPECT_TRUE(win::SetHandleInformation(client, win::HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(sys::closeOnExec(fd(client)));
    EXPECT_TRUE(win::SetHandleInformation(client, win::HANDLE_FLAG_INHERIT, win::HANDLE_FLAG_INHERIT));
    EXPECT_FALSE(sys::closeOnExec(fd(client)));
}

// ---- select ---------------------------------------------------------------------

TEST_F(Sockets, SelectReadWriteAndUrgentData)
{
    win::fd_set r, w, e;
    win::FD_ZERO(&r);
    win::FD_SET(client, &r);
    win::FD_SET(server, &r);
    win::FD_SET(server, &r); // held once
    EXPECT_EQ(r.fd_count, 2u);
    win::timeval zero = {0, 0};
    // Nothing is readable, so a zero time-out returns 0 at once.
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, &zero), 0);
    EXPECT_EQ(r.fd_count, 0u); // emptied at the time-out

    ASSERT_EQ(win::send(client, "x", 1, 0), 1);
    // One normal byte and one urgent byte make the server readable and give it an exceptional
    // condition, while both sockets stay writable.
    ASSERT_EQ(win::send(client, "!", 1, win::MSG_OOB), 1);
    win::FD_ZERO(&r);
    win::FD_ZERO(&w);
    win::FD_ZERO(&e);
    for (SOCKET s : {client, server}) {
        win::FD_SET(s, &r);
        win::FD_SET(s, &w);
        win::FD_SET(s, &e);
    }
    // The count sums entries over the three sets: server readable, client and server writable,
    // server exceptional, making 4.
    EXPECT_EQ(win::select(0, &r, &w, &e, nullptr), 4);
    ASSERT_EQ(r.fd_count, 1u);
    EXPECT_EQ(r.fd_array[0], server);
    ASSERT_EQ(w.fd_count, 2u);
    EXPECT_EQ(w.fd_array[0], client); // in the order given
    EXPECT_EQ(w.fd_array[1], server);
    ASSERT_EQ(e.fd_count, 1u);
    EXPECT_TRUE(win::FD_ISSET(server, &e));
    EXPECT_FALSE(win::FD_ISSET(client, &e));
    // FD_CLR removes the client and shifts the rest down, so the server moves to index 0.
    win::FD_CLR(client, &w);
    EXPECT_EQ(w.fd_count, 1u);
    EXPECT_EQ(w.fd_array[0], server);

    // The end of the stream is readable.
    closeServer();
    win::FD_ZERO(&r);
    win::FD_SET(client, &r);
    // The client sees end of stream once the server closes, so it counts as readable.
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, nullptr), 1);
}

TEST_F(Sockets, SelectReadsEveryInputBeforeWritingOne)
{
    // One set for read and write: ready for either condition, once.
    win::fd_set s;
    win::FD_ZERO(&s);
    win::FD_SET(server, &s);
    win::FD_SET(client, &s);
    ASSERT_EQ(win::send(client, "x", 1, 0), 1);
    // One set passed as both read and write set counts each socket once: 2, not 3, though the
    // server is both readable and writable; the readable server is listed before the writable-only
    // client.
    EXPECT_EQ(win::select(0, &s, &s, nullptr, nullptr), 2);
    ASSERT_EQ(s.fd_count, 2u);
    EXPECT_EQ(s.fd_array[0], server);
    EXPECT_EQ(s.fd_array[1], client);
    // Only readability asked of the same set for exceptions too.
    win::FD_ZERO(&s);
    win::FD_SET(client, &s);
    win::FD_SET(server, &s);
    // Neither socket has urgent data, so only the server's readability counts, and the unreadable
    // client is removed.
    EXPECT_EQ(win::select(0, &s, nullptr, &s, nullptr), 1);
    ASSERT_EQ(s.fd_count, 1u);
    EXPECT_EQ(s.fd_array[0], server);
}

TEST_F(Sockets, SelectErrorsAndTimeOut)
{
    win::fd_set r, w;
    win::FD_ZERO(&r);
    win::FD_ZERO(&w);
    win::timeval tv = {0, 50000};
    // Empty sets, or no sets at all, give WSAEINVAL even with a time-out; a count above FD_SETSIZE
    // is refused the same way.
    EXPECT_EQ(win::select(0, &r, &w, nullptr, &tv), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    EXPECT_EQ(win::select(0, nullptr, nullptr, nullptr, &tv), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    r.fd_count = win::FD_SETSIZE + 1;
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, &tv), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);

    SOCKET gone = closedSocket();
    win::FD_ZERO(&r);
    win::FD_SET(server, &r);
    win::FD_SET(gone, &r);
    // One closed socket fails the whole call with WSAENOTSOCK, and the set is not rewritten, so
    // its count stays 2.
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, &tv), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
    EXPECT_EQ(r.fd_count, 2u); // left as it was

    // An idle socket: the time-out runs out, not before; a signal meanwhile
    // restarts the wait for the time left.
    sys::interruptingUsr1();
    int tid = static_cast<int>(win::GetCurrentThreadId());
    win::FD_ZERO(&r);
    win::FD_SET(server, &r);
    pthread_t self = pthread_self();
    // The helper thread waits until this thread sleeps inside select, then signals it; select must
    // sleep on for the time left rather than return early.
    std::thread interrupter([&] {
        sys::waitSleeping(tid);
        pthread_kill(self, SIGUSR1);
    });
    tv = {0, 150000};
    auto t0 = Clock::now();
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, &tv), 0);
    // 150 ms was asked and at least 145 must pass; a select that returned at the signal would end
    // sooner.
    EXPECT_GE(msSince(t0), 145);
    interrupter.join();
}

TEST_F(Sockets, SelectTakesAnyDescriptorNumber)
{
    struct rlimit rl;
    // The soft descriptor limit is raised to 2048, bounded by the hard limit, so descriptor 1500
    // can be made with dup2; the original limit is put back at the end.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    struct rlimit raised = rl;
    if (raised.rlim_cur < 2048)
        raised.rlim_cur = std::min<rlim_t>(2048, rl.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    // Descriptor 1500 is a second handle on the server socket, so it is readable after the send;
    // the layer's set lists values in fd_array, so a number this high fits.
    ASSERT_EQ(dup2(fd(server), 1500), 1500);
    ASSERT_EQ(win::send(client, "x", 1, 0), 1);
    win::fd_set r;
    win::FD_ZERO(&r);
    win::FD_SET(SOCKET{1500}, &r);
    win::FD_SET(client, &r);
    // Only 1500 is readable; the client has nothing queued and is dropped from the set.
    EXPECT_EQ(win::select(0, &r, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(r.fd_array[0], SOCKET{1500});
    // Closing 1500 through the layer keeps the descriptor count equal for TearDown, while the
    // server socket itself stays open.
    EXPECT_EQ(win::closesocket(1500), 0);
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(SelectSet, HoldsFourThousandNinetySixOnceEach)
{
    auto* set = new win::fd_set;
    win::FD_ZERO(set);
    // Adding 5000 values fills the set to FD_SETSIZE and drops the rest, so 4095 is present and
    // 4096 is not.
    for (SOCKET s = 0; s < 5000; ++s)
        win::FD_SET(s, set);
    EXPECT_EQ(set->fd_count, win::FD_SETSIZE);
    EXPECT_TRUE(win::FD_ISSET(4095, set));
    EXPECT_FALSE(win::FD_ISSET(4096, set)); // the 4,097th was not taken
    // Clearing the first entry shifts the rest down in order, so 1 is now first.
    win::FD_CLR(0, set);
    EXPECT_EQ(set->fd_array[0], 1u);
    // A null set counts as not holding the socket.
    EXPECT_EQ(win::__WSAFDIsSet(1, nullptr), 0);
    delete set;
}

// ---- names ----------------------------------------------------------------------

class Names : public ::testing::Test {
protected:
    // Resolver options of one second and one attempt keep the failing lookups of
    // no-such-host.invalid from waiting long on name servers.
    static void SetUpTestSuite() { setenv("RES_OPTIONS", "timeout:1 attempts:1", 1); }
};

TEST_F(Names, HostNameFitsOrFails)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    char name[256];
    ASSERT_EQ(win::gethostname(name, sizeof(name)), 0);
    EXPECT_STREQ(name, u.nodename);
    // exact is the name's length plus its terminator: that buffer size succeeds, while one byte
    // less fails with WSAEFAULT, as does a null buffer.
    int exact = static_cast<int>(std::strlen(u.nodename)) + 1;
    EXPECT_EQ(win::gethostname(name, exact), 0);
    EXPECT_EQ(win::gethostname(name, exact - 1), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
    EXPECT_EQ(win::gethostname(nullptr, 10), win::SOCKET_ERROR);
}

TEST_F(Names, HostsServicesProtocols)
{
    win::hostent* h = win::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    win::in_addr a;
    std::memcpy(&a, h->h_addr_list[0], sizeof(a));
    EXPECT_STREQ(win::inet_ntoa(a), "127.0.0.1");
    EXPECT_NE(win::gethostbyname(nullptr), nullptr); // the local host
    EXPECT_EQ(win::gethostbyname("no-such-host.invalid"), nullptr);
    // A name that cannot exist may fail as not found or, when no resolver answers, as try again,
    // so both are accepted.
    int e = win::WSAGetLastError();
    EXPECT_TRUE(e == win::WSAHOST_NOT_FOUND || e == win::WSATRY_AGAIN) << e;

    win::servent* s = win::getservbyname("http", "tcp");
    ASSERT_NE(s, nullptr);
    // s_port is in network order, so it is converted before it is compared with 80.
    EXPECT_EQ(win::ntohs(static_cast<uint16_t>(s->s_port)), 80);
    // Unknown services and unknown protocols both give WSANO_DATA.
    EXPECT_EQ(win::getservbyname("no-such-service", nullptr), nullptr);
    EXPECT_EQ(win::WSAGetLastError(), win::WSANO_DATA);

    win::protoent* p = win::getprotobyname("tcp");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->p_proto, IPPROTO_TCP);
    EXPECT_EQ(win::getprotobyname("no-such-protocol"), nullptr);
    EXPECT_EQ(win::WSAGetLastError(), win::WSANO_DATA);
}

TEST_F(Names, AddressListsAndTheirErrors)
{
    win::addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    win::addrinfo* list = nullptr;
    // A numeric host and service resolve without a name lookup, and the port comes back in network
    // order.
    ASSERT_EQ(win::getaddrinfo("127.0.0.1", "8080", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    auto* sin = reinterpret_cast<win::sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(win::ntohs(sin->sin_port), 8080);
    EXPECT_STREQ(win::inet_ntoa(sin->sin_addr), "127.0.0.1");
    win::freeaddrinfo(list);
    // freeaddrinfo accepts a null list.
    win::freeaddrinfo(nullptr);

    // Each row carries one bad input (an unresolvable host, an unknown service, an unknown family
    // or an unknown socket type) with the Winsock numbers it may give; the host row takes both not
    // found and try again.
    const struct {
        const char* node;
        const char* service;
        int family, socktype;
        std::vector<int> expected;
    } table[] = {
        {"no-such-host.invalid", "80", AF_INET, SOCK_STREAM, {win::WSAHOST_NOT_FOUND, win::WSATRY_AGAIN}},
        {"127.0.0.1", "no-such-service", AF_INET, SOCK_STREAM, {win::WSATYPE_NOT_FOUND}},
        {"127.0.0.1", "80", 12345, SOCK_STREAM, {win::WSAEAFNOSUPPORT}},
        {"127.0.0.1", "80", AF_INET, 12345, {win::WSAESOCKTNOSUPPORT}},
    };
    for (const auto& row : table) {
        hints.ai_family = row.family;
        hints.ai_socktype = row.socktype;
        hints.ai_protocol = 0;
        // list is made non-null first, so the check below shows that a failing call writes null
        // into it.
        list = reinterpret_cast<win::addrinfo*>(&hints);
        int rc = win::getaddrinfo(row.node, row.service, &hints, &list);
        EXPECT_NE(std::find(row.expected.begin(), row.expected.end(), rc), row.expected.end())
            << row.node << " " << row.service << " " << rc;
        // The return value and WSAGetLastError agree on each failure.
        EXPECT_EQ(win::WSAGetLastError(), rc);
        EXPECT_EQ(list, nullptr);
    }
}

TEST(InetNtoa, EachThreadHasItsOwnText)
{
    win::in_addr a;
    a.s_addr = win::htonl(0x0A000001);
    char* mine = win::inet_ntoa(a);
    std::string other;
    std::thread t([&] {
        win::in_addr b;
        b.s_addr = win::htonl(0xC0A80102);
        other = win::inet_ntoa(b);
    });
    t.join();
    EXPECT_STREQ(mine, "10.0.0.1");
    EXPECT_EQ(other, "192.168.1.2");
}

// ---- faults ----------------------------------------------------------------------

TEST_F(Sockets, EveryCallReachesTheFaultHook)
{
    char b[4];
    int len = sizeof(addr);
    win::fd_set r;
    win::FD_ZERO(&r);
    win::FD_SET(client, &r);
    int32_t one = 1;
    uint32_t on = 1;
    win::tcp_keepalive ka = {1, 1000, 1000};
    win::addrinfo* list = nullptr;
    // Each entry names the call whose fault it fires and says whether that call reported failure;
    // the getaddrinfo entry expects the fault number as its return value and a null list.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"socket", [&] { return win::socket(AF_INET, SOCK_STREAM, 0) == win::INVALID_SOCKET; }},
        {"bind", [&] { return win::bind(client, reinterpret_cast<win::sockaddr*>(&addr), len) == -1; }},
        {"listen", [&] { return win::listen(client, 1) == -1; }},
        {"accept", [&] { return win::accept(listener, nullptr, nullptr) == win::INVALID_SOCKET; }},
        {"connect", [&] { return win::connect(client, reinterpret_cast<win::sockaddr*>(&addr), len) == -1; }},
        {"closesocket", [&] { return win::closesocket(client) == -1; }},
        {"shutdown", [&] { return win::shutdown(client, win::SD_BOTH) == -1; }},
        {"getsockname", [&] { return win::getsockname(client, reinterpret_cast<win::sockaddr*>(&addr), &len) == -1; }},
        {"getpeername", [&] { return win::getpeername(client, reinterpret_cast<win::sockaddr*>(&addr), &len) == -1; }},
        {"send", [&] { return win::send(client, "x", 1, 0) == -1; }},
        {"recv", [&] { return win::recv(client, b, 1, 0) == -1; }},
        {"setsockopt", [&] { return win::setsockopt(client, win::SOL_SOCKET, win::SO_KEEPALIVE, reinterpret_cast<char*>(&one), 4) == -1; }},
        {"ioctlsocket", [&] { return win::ioctlsocket(client, win::FIONBIO, &on) == -1; }},
        {"WSAIoctl", [&] { return win::WSAIoctl(client, win::SIO_KEEPALIVE_VALS, &ka, sizeof(ka), nullptr, 0, nullptr, nullptr, nullptr) == -1; }},
        {"SetHandleInformation", [&] { return !win::SetHandleInformation(client, win::HANDLE_FLAG_INHERIT, 0); }},
        {"select", [&] { return win::select(0, &r, nullptr, nullptr, nullptr) == -1; }},
        {"gethostname", [&] { return win::gethostname(b, sizeof(b)) == -1; }},
        {"gethostbyname", [&] { return win::gethostbyname("localhost") == nullptr; }},
        {"getservbyname", [&] { return win::getservbyname("http", "tcp") == nullptr; }},
        {"getprotobyname", [&] { return win::getprotobyname("tcp") == nullptr; }},
        {"getaddrinfo", [&] { return win::getaddrinfo("localhost", "80", nullptr, &list) == 10050 && !list; }},
        {"_open_osfhandle", [&] { return win::_open_osfhandle(static_cast<intptr_t>(client), 0) == -1; }},
        {"_get_osfhandle", [&] { return win::_get_osfhandle(fd(client)) == -1; }},
    };
    for (const auto& [name, call] : calls) {
        // The fault fires once, on the named call; errno is set to EINVAL beforehand so the checks
        // show the injected number, not errno's mapping.
        win::InjectFault(name, 10050);
        errno = EINVAL;
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(win::GetLastError(), 10050u) << name;
        if (std::string(name)[0] != '_') { // the C run time's own errno
            EXPECT_EQ(win::WSAGetLastError(), 10050) << name;
        }
    }
    // Nothing was done: the connection still works.
    EXPECT_EQ(win::send(client, "ok", 2, 0), 2);
    EXPECT_EQ(win::recv(server, b, 2, win::MSG_WAITALL), 2);
}

// ---- ids and Sleep --------------------------------------------------------------

TEST(ProcessIds, ProcessAndThreads)
{
    // The process id is the system's pid, while thread ids are nonzero, differ between threads and
    // stay the same within one thread.
    EXPECT_EQ(win::GetCurrentProcessId(), static_cast<win::DWORD>(getpid()));
    win::DWORD mine = win::GetCurrentThreadId();
    win::DWORD other = 0;
    std::thread t([&] { other = win::GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(win::GetCurrentThreadId(), mine);
}

TEST(SleepCall, WaitsTheWholeTimeThroughSignals)
{
    // Without SA_RESTART the signal sent during the wait would cut a plain sleep short; Sleep must
    // still wait its full 120 ms.
    sys::interruptingUsr1();
    int tid = static_cast<int>(win::GetCurrentThreadId());
    pthread_t self = pthread_self();
    std::thread interrupter([&] {
        sys::waitSleeping(tid);
        pthread_kill(self, SIGUSR1);
    });
    auto t0 = Clock::now();
    // errno is primed so the check below shows Sleep leaves it untouched even after an interrupted
    // wait.
    errno = ECONNRESET;
    win::Sleep(120);
    EXPECT_GE(msSince(t0), 118);
    EXPECT_EQ(errno, ECONNRESET); // nothing of the signal shows
    interrupter.join();
    win::Sleep(0);
}

TEST(SleepCall, TestModesRecordOrAdvanceTheTickClock)
{
    // In record mode Sleep returns at once and stores each requested time, so four sleeps
    // totalling far more than a second finish within one.
    win::SetSleepTestMode(win::SLEEP_TEST_RECORD);
    auto t0 = Clock::now();
    for (win::DWORD s : {1000u, 2000u, 3000u, 0xFFFFFFFFu})
        win::Sleep(s);
    EXPECT_LT(msSince(t0), 1000);
    win::DWORD got[8] = {};
    // GetRecordedSleeps returns how many sleeps were recorded, 4, but copies only as many as the
    // given size, 2.
    ASSERT_EQ(win::GetRecordedSleeps(got, 2), 4u);
    EXPECT_EQ(got[0], 1000u);
    EXPECT_EQ(got[1], 2000u);
    EXPECT_EQ(got[2], 0u); // room for two only

    // After switching to tick advance no sleeps are reported, and Sleep(180000) moves
    // GetTickCount64 forward by at least that much while little real time passes.
    win::SetSleepTestMode(win::SLEEP_TEST_ADVANCE_TICKS);
    EXPECT_EQ(win::GetRecordedSleeps(got, 8), 0u);
    uint64_t ticks = win::GetTickCount64();
    win::Sleep(180000);
    EXPECT_GE(win::GetTickCount64() - ticks, 180000u);
    EXPECT_LT(msSince(t0), 1000);

    // With both modes set, the sleep is recorded and the ticks advance.
    win::SetSleepTestMode(win::SLEEP_TEST_RECORD | win::SLEEP_TEST_ADVANCE_TICKS);
    ticks = win::GetTickCount64();
    win::Sleep(5000);
    EXPECT_EQ(win::GetRecordedSleeps(got, 8), 1u);
    EXPECT_GE(win::GetTickCount64() - ticks, 5000u);
    // Mode 0 restores real sleeping for the tests that follow.
    win::SetSleepTestMode(0);
}

} // namespace
