// Plain mode against a python3 peer on loopback: connect, bind, listen,
// accept, the reads and writes, options read back from the descriptor,
// sets and select.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "internal.h"
#include "kormgr_sys.h"
#include "kormgr_test_util.h"
#include "zel/win/fault.h"

namespace {

using Clock = std::chrono::steady_clock;
using kmtest::ModuleTest;

// Fixture for plain-mode tests: m comes from ModuleTest, and s is the socket under test, which
// TearDown closes and destroys if a test left it set.
class Plain : public ModuleTest {
protected:
    // A test that destroys s itself must set it back to nullptr, as ThePeerClosing and
    // SelectOnAClosedDescriptorAndAHighOne do, so TearDown does not destroy it a second time.
    KorMgrSocket s = nullptr;
    // Names under .invalid are answered quickly even without a name server.
    static void SetUpTestSuite() { setenv("RES_OPTIONS", "timeout:1 attempts:1", 1); }
    void TearDown() override
    {
        // Faults injected through win::InjectFault are cleared before the module is torn down, so
        // they cannot reach the close calls or the next test.
        win::ClearFaults();
        if (s) {
            KorMgr_CloseSocket(m, s);
            KorMgr_DestroySocket(m, s);
        }
        ModuleTest::TearDown();
    }
    void connectTo(const sys::Peer& peer)
    {
        ASSERT_EQ(KorMgr_CreateSocket(m, &s), KOR_OK);
        ASSERT_EQ(KorMgr_Connect(m, s, "127.0.0.1", peer.port(), nullptr), KOR_OK);
    }
    // Returns -1 if KorMgr_GetFileNo fails; that failure is recorded as non-fatal, so the caller
    // goes on with -1.
    int fd()
    {
        int32_t d = -1;
        EXPECT_EQ(KorMgr_GetFileNo(m, s, &d), KOR_OK);
        return d;
    }
};

TEST_F(Plain, ExactReadsOneReceiveAndBytes)
{
    sys::Peer peer("serve echo");
    connectTo(peer);
    int32_t written = -1;
    ASSERT_EQ(KorMgr_Write(m, s, "hello world", 11, &written), KOR_OK);
    EXPECT_EQ(written, 11);
    char buf[32] = {};
    ASSERT_EQ(KorMgr_Read(m, s, buf, 11), KOR_OK);
    EXPECT_STREQ(buf, "hello world");
    // A null buffer is refused even with a length of 0, yet a real buffer with length 0 succeeds.
    EXPECT_EQ(KorMgr_Read(m, s, nullptr, 0), KOR_E_INVALID_ARGUMENT);
    EXPECT_EQ(KorMgr_Read(m, s, buf, 0), KOR_OK); // touches nothing

    // Only the low byte goes out: 0x1FF is sent as 0xFF and echoed back, so Getc returns 255
    // rather than a negative value.
    ASSERT_EQ(KorMgr_Putc(m, s, 0x1FF), KOR_OK); // the low byte
    EXPECT_EQ(KorMgr_Getc(m, s), 0xFF);
    ASSERT_EQ(KorMgr_Write(m, s, "abc", 3, &written), KOR_OK);
    int32_t len = sizeof(buf);
    // One receive: what has come, at most the room.
    ASSERT_EQ(KorMgr_ReadEx(m, s, buf, &len), KOR_OK);
    EXPECT_GE(len, 1);
    EXPECT_LE(len, 3);
    int32_t zero = 0;
    // A zero room is accepted, while a null length pointer is refused.
    EXPECT_EQ(KorMgr_ReadEx(m, s, buf, &zero), KOR_OK);
    EXPECT_EQ(KorMgr_ReadEx(m, s, buf, nullptr), KOR_E_INVALID_ARGUMENT);

    char* address = nullptr;
    uint16_t port = 0;
    ASSERT_EQ(KorMgr_GetPeerName(m, s, &address, &port), KOR_OK);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(port, peer.port());
    free(address); // the C run time's block
    EXPECT_EQ(KorMgr_IsSocketCrypted(m, s), KOR_NOK);
    EXPECT_EQ(KorMgr_ReadPending(m, s), KOR_OK);
    EXPECT_EQ(KorMgr_Flush(m, s), KOR_OK);
    KorLogLevel level;
    // The per-socket log calls all answer KOR_NOK on a plain socket.
    EXPECT_EQ(KorMgr_SocketGetLogLevel(m, s, &level), KOR_NOK);
    EXPECT_EQ(KorMgr_SocketSetLogCb(m, s, nullptr, nullptr), KOR_NOK);
    EXPECT_EQ(KorMgr_SocketSetLogLevel(m, s, 3), KOR_NOK);
    // Each of these calls returns KOR_OK on a plain connected socket.
    for (auto fn : {KorMgr_Sleep, KorMgr_WaitSleep, KorMgr_PreSpawn, KorMgr_PostSpawn, KorMgr_WakeUp,
                    KorMgr_WakeUpClient})
        EXPECT_EQ(fn(m, s), KOR_OK);
    KorMgrSocket copy = s;
    // ReleaseSocket takes a copy, so that s itself still holds the handle that TearDown frees.
    EXPECT_EQ(KorMgr_ReleaseSocket(m, &copy), KOR_OK);
    EXPECT_EQ(copy, s); // plain mode keeps the handle
}

TEST_F(Plain, ThePeerClosing)
{
    char buf[20];
    {
        sys::Peer peer("serve send " + std::string(20, '3')); // 10 bytes, then the end
        connectTo(peer);
        // The peer sends fewer than 20 bytes and closes, so this read fails part-way with
        // KOR_E_SOCKET_READ; the next read gets nothing and reports KOR_E_SOCKET_CLOSE.
        EXPECT_EQ(KorMgr_Read(m, s, buf, 20), KOR_E_SOCKET_READ);
        EXPECT_EQ(KorMgr_Read(m, s, buf, 20), KOR_E_SOCKET_CLOSE);
        EXPECT_EQ(KorMgr_Getc(m, s), -1);
        int32_t len = 20;
        EXPECT_EQ(KorMgr_ReadEx(m, s, buf, &len), KOR_E_SOCKET_CLOSE);
        EXPECT_EQ(len, 20); // written only on success
        // Writing on after the peer left ends with 26, and we live on.
        std::string big(1 << 16, 'x');
        KorResult rc = KOR_OK;
        // Early writes can succeed into the socket buffers, so writing repeats until one fails;
        // 100 rounds of 65,536 bytes cap the loop at 6,553,600 bytes.
        for (int i = 0; i < 100 && rc == KOR_OK; ++i) {
            int32_t written = 0;
            rc = KorMgr_Write(m, s, big.data(), static_cast<uint32_t>(big.size()), &written);
        }
        EXPECT_EQ(rc, KOR_E_SOCKET_WRITE);
        // The last error is reported as the Winsock-style 10054, not as the errno value.
        EXPECT_EQ(KorMgr_GetLastError(), 10054);
        // Closed here rather than in TearDown so that a second peer can be used, and s is nulled
        // so TearDown skips it.
        KorMgr_CloseSocket(m, s);
        KorMgr_DestroySocket(m, s);
        s = nullptr;
    }
    sys::Peer peer("serve send");
    connectTo(peer);
    // This peer closes without sending anything, so the very first read already reports
    // KOR_E_SOCKET_CLOSE.
    EXPECT_EQ(KorMgr_Read(m, s, buf, 4), KOR_E_SOCKET_CLOSE);
}

TEST_F(Plain, TimeOutsOptionsAndModesReadBack)
{
    sys::Peer peer("serve idle");
    connectTo(peer);
    const int d = fd();
    EXPECT_EQ(sys::noDelay(d), 1); // Nagle's algorithm is off on plain sockets
    // Each row uses either read or readMs to check the option through the descriptor; a row with
    // neither, such as EXCLUSIVEADDRUSE, only checks that the set call succeeds.
    struct {
        int32_t code, value;
        int (*read)(int);
        long (*readMs)(int);
        long expected;
    } rows[] = {
        {KORMGR_SO_KEEPALIVE, 1, sys::keepAlive, nullptr, 1},
        {KORMGR_SO_RCVBUF, 32768, sys::rcvBuf, nullptr, 65536}, // Linux books twice
        {KORMGR_SO_SNDBUF, 65536, sys::sndBuf, nullptr, 131072},
        {KORMGR_SO_RCVTIMEO, 1500, nullptr, sys::rcvTimeoMs, 1500},
        {KORMGR_SO_SNDTIMEO, 2500, nullptr, sys::sndTimeoMs, 2500},
        {KORMGR_SO_EXCLUSIVEADDRUSE, 1, nullptr, nullptr, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KorMgr_SetSockOpt(m, s, row.code, row.value), KOR_OK) << row.code;
        if (row.read) {
            EXPECT_EQ(row.read(d), row.expected) << row.code;
        }
        if (row.readMs) {
            EXPECT_EQ(row.readMs(d), row.expected) << row.code;
        }
    }
    // 6 and -1 are not known flags; the cast prints -1 as 0xffffffff in the expected log text.
    for (int32_t bad : {6, -1}) {
        log.lines.clear();
        EXPECT_EQ(KorMgr_SetSockOpt(m, s, bad, 1), 13);
        char text[64];
        snprintf(text, sizeof(text), "Unknown socket flag : 0x%x", static_cast<unsigned>(bad));
        EXPECT_TRUE(log.has(text)) << bad;
    }

    // Idle and interval are read back in seconds; the third argument is not checked here.
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 60, 10, 5), KOR_OK);
    EXPECT_EQ(sys::keepIdle(d), 60);
    EXPECT_EQ(sys::keepIntvl(d), 10);
    // 5,000,000 seconds is 5,000,000,000 ms, which is more than the 4,294,967,295 that 32 bits can
    // hold, so the call is refused before it reaches the system.
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 5000000, 10, 0), 42); // past 32 bits of milliseconds
    // The injected WSAIoctl fault makes otherwise valid parameters fail with the same code as the
    // overflow case.
    win::InjectFault("WSAIoctl", 10045);
    EXPECT_EQ(KorMgr_SetKeepaliveParams(m, s, 60, 10, 0), 42);

    EXPECT_EQ(KorMgr_SetCloseOnExec(m, s, 1), KOR_OK);
    EXPECT_TRUE(sys::closeOnExec(d));
    EXPECT_EQ(KorMgr_SetCloseOnExec(m, s, 0), KOR_OK);
    EXPECT_FALSE(sys::closeOnExec(d));
    // Passing 1 makes the socket blocking, and both 0 and 2 make it non-blocking.
    for (int32_t flag : {0, 2}) {
        EXPECT_EQ(KorMgr_SetBlockingSocket(m, s, 1), KOR_OK);
        EXPECT_FALSE(sys::nonBlocking(d));
        EXPECT_EQ(KorMgr_SetBlockingSocket(m, s, flag), KOR_OK);
        EXPECT_TRUE(sys::nonBlocking(d)) << flag;
    }
    // Blocking is restored so that the read below waits for the 500 ms time-out instead of
    // returning at once.
    EXPECT_EQ(KorMgr_SetBlockingSocket(m, s, 1), KOR_OK);

    // A receive time-out on an idle socket: 25 with Winsock's 10060.
    ASSERT_EQ(KorMgr_SetSockOpt(m, s, KORMGR_SO_RCVTIMEO, 500), KOR_OK);
    char buf[4];
    EXPECT_EQ(KorMgr_Read(m, s, buf, 4), KOR_E_SOCKET_READ);
    EXPECT_EQ(KorMgr_GetLastError(), 10060);
    uint64_t handle = 0;
    EXPECT_EQ(KorMgr_GetOsHandle(m, s, &handle), KOR_OK);
    // The OS handle is the same descriptor number that GetFileNo returns.
    EXPECT_EQ(handle, static_cast<uint64_t>(d));
}

TEST_F(Plain, BindListenAcceptAndNames)
{
    KorMgrSocket listener = nullptr;
    ASSERT_EQ(KorMgr_CreateSocket(m, &listener), KOR_OK);
    // Port 0 lets the system choose the port, and localPort reads the chosen one back from the
    // descriptor.
    ASSERT_EQ(KorMgr_Bind(m, listener, 0, "localhost"), KOR_OK);
    uint64_t handle = 0;
    ASSERT_EQ(KorMgr_GetOsHandle(m, listener, &handle), KOR_OK);
    uint16_t port = sys::localPort(static_cast<int>(handle));
    ASSERT_EQ(KorMgr_Listen(m, listener, 4), KOR_OK);
    // A peer that never comes fails the test instead of blocking it.
    ASSERT_EQ(KorMgr_SetSockOpt(m, listener, KORMGR_SO_RCVTIMEO, 60000), KOR_OK);
    // The peer connects to that port, sends five bytes and reports as a hex line whatever it
    // receives.
    sys::Peer peer("connect " + std::to_string(port) + " 0102030405");
    ASSERT_EQ(KorMgr_Accept(m, listener, &s), KOR_OK);
    EXPECT_EQ(sys::noDelay(fd()), 1);
    char buf[5];
    ASSERT_EQ(KorMgr_Read(m, s, buf, 5), KOR_OK);
    EXPECT_EQ(sys::hex(std::string(buf, 5)), "0102030405");
    int32_t written;
    ASSERT_EQ(KorMgr_Write(m, s, "ok", 2, &written), KOR_OK);
    // Shutdown lets the peer see the end of the stream and print its line; 6f6b is "ok" in hex.
    ASSERT_EQ(KorMgr_Shutdown(m, s), KOR_OK);
    EXPECT_EQ(peer.line(), "got 6f6b");

    // Name failures.
    log.lines.clear();
    // Resolution of an .invalid name may fail with either code, depending on the resolver, so both
    // log texts are accepted.
    EXPECT_EQ(KorMgr_Bind(m, listener, 1, "no-such-host.invalid"), KOR_ERROR);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text == "Could not get info on host 'no-such-host.invalid' : rc 11001" ||
                log.lines[0].text == "Could not get info on host 'no-such-host.invalid' : rc 11002")
        << log.lines[0].text;
    log.lines.clear();
    EXPECT_EQ(KorMgr_Connect(m, listener, "no-such-host.invalid", 1, nullptr), KOR_E_GETADDRINFO);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].text == "Unknown host no-such-host.invalid (errno : 11001) !\n" ||
                log.lines[0].text == "Unknown host no-such-host.invalid (errno : 11002) !\n")
        << log.lines[0].text;
    log.lines.clear();
    EXPECT_EQ(KorMgr_Connect(m, listener, nullptr, 1, nullptr), KOR_E_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("Host name missing !\n"));
    // With the protocol lookup made to fail, CreateSocket returns KOR_ERROR and leaves other null.
    win::InjectFault("getprotobyname", 11004);
    KorMgrSocket other = nullptr;
    EXPECT_EQ(KorMgr_CreateSocket(m, &other), KOR_ERROR);
    EXPECT_TRUE(log.has("could not get protocol TCP !"));
    EXPECT_EQ(other, nullptr);

    KorMgr_CloseSocket(m, listener);
    KorMgr_DestroySocket(m, listener);
    // The peer process is expected to have ended on its own, with wait returning 0.
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(Plain, SocketsFromDescriptorsAndHandles)
{
    int a, b;
    // a and b are the two connected ends; s wraps a, and h below wraps b.
    sys::socketPair(a, b);
    EXPECT_EQ(KorMgr_CreateSocketFromFd(m, &s, -1), KOR_E_INVALID_ARGUMENT);
    // dup followed by close yields a descriptor number that is known to be closed.
    int gone = dup(a);
    sys::closeFd(gone);
    EXPECT_EQ(KorMgr_CreateSocketFromFd(m, &s, gone), KOR_ERROR);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(KorMgr_CreateSocketFromFd(m, &s, a), KOR_OK);
    int32_t written;
    ASSERT_EQ(KorMgr_Write(m, s, "x", 1, &written), KOR_OK);
    EXPECT_EQ(sys::takeAvailable(b), "x");
    KorMgrSocket h = nullptr;
    // h is closed and destroyed at the end of this test, and s is closed and destroyed by
    // TearDown.
    ASSERT_EQ(KorMgr_CreateSocketFromHdle(m, &h, static_cast<uint64_t>(b), nullptr), KOR_OK);
    ASSERT_EQ(KorMgr_Write(m, h, "yz", 2, &written), KOR_OK);
    char buf[2];
    ASSERT_EQ(KorMgr_Read(m, s, buf, 2), KOR_OK);
    EXPECT_EQ(std::string(buf, 2), "yz");
    KorMgr_CloseSocket(m, h);
    KorMgr_DestroySocket(m, h);
}

// ---- sets and select -----------------------------------------------------------------

TEST_F(Plain, SetsCountEntriesAndWaitOnceEach)
{
    sys::Peer peer("serve echo");
    connectTo(peer);
    KorMgrFdSet set = nullptr;
    ASSERT_EQ(KorMgr_CreateFdSet(m, &set), KOR_OK);
    // Adding the same socket twice stores two entries; the set does not drop duplicates.
    ASSERT_EQ(KorMgr_FdSetAdd(m, set, s), KOR_OK);
    ASSERT_EQ(KorMgr_FdSetAdd(m, set, s), KOR_OK);
    int32_t count = 0;
    EXPECT_EQ(KorMgr_FdSet_GetCount(m, set, &count), KOR_OK);
    EXPECT_EQ(count, 2);
    KorMgrSocket got = nullptr;
    // Indexes start at 0, so 1 is the second entry and 2 is past the end of the two entries.
    EXPECT_EQ(KorMgr_FdSet_GetSocket(m, set, 1, &got), KOR_OK);
    EXPECT_EQ(got, s);
    EXPECT_EQ(KorMgr_FdSet_GetSocket(m, set, 2, &got), KOR_ERROR);

    int32_t written;
    ASSERT_EQ(KorMgr_Write(m, s, "x", 1, &written), KOR_OK);
    EXPECT_EQ(KorMgr_Select(m, set, nullptr, nullptr, 0), KOR_OK);
    EXPECT_EQ(KorMgr_FdIsSet(m, set, s), KOR_OK);
    // Although s is in the set twice, select gets its descriptor only once.
    EXPECT_EQ(set->fds.fd_count, 1u); // waited on once
    char c;
    // Reading the echoed byte leaves the socket idle for the time-out check below.
    ASSERT_EQ(KorMgr_Read(m, s, &c, 1), KOR_OK);

    // Idle: 28 after the time-out, not before.
    auto t0 = Clock::now();
    EXPECT_EQ(KorMgr_Select(m, set, nullptr, nullptr, 300), KOR_E_SOCKET_TIMEOUT);
    // 295 rather than 300 leaves room for clock rounding.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 295);
    EXPECT_EQ(KorMgr_FdIsSet(m, set, s), KOR_NOK);

    // The address of count is cast to a handle that was never added; removing it still succeeds.
    KorMgrSocket absent = reinterpret_cast<KorMgrSocket>(&count);
    EXPECT_EQ(KorMgr_FdSet_RemoveSocket(m, set, absent), KOR_OK);
    // Removing s takes away one of its two entries, so the count goes from 2 to 1.
    EXPECT_EQ(KorMgr_FdSet_RemoveSocket(m, set, s), KOR_OK);
    EXPECT_EQ(KorMgr_FdSet_GetCount(m, set, &count), KOR_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(KorMgr_FdClear(m, set), KOR_OK);
    EXPECT_EQ(KorMgr_FdSet_GetCount(m, set, &count), KOR_OK);
    EXPECT_EQ(count, 0);

    // No socket in any set: 29 with Winsock's 10022.
    log.lines.clear();
    // Selecting on an empty set is an error, logged with Winsock's 10022.
    EXPECT_EQ(KorMgr_Select(m, set, nullptr, nullptr, 100), KOR_E_SOCKET_SELECT);
    EXPECT_TRUE(log.has("KORMGR : Error on select, errno : 10022"));
    EXPECT_EQ(KorMgr_DestroyFdSet(m, set), KOR_OK);
}

TEST_F(Plain, SelectOnAClosedDescriptorAndAHighOne)
{
    int a, b;
    sys::socketPair(a, b);
    struct rlimit rl, raised;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    raised = rl;
    // The soft limit is raised, within the hard limit, so that descriptor number 1500 can exist.
    if (raised.rlim_cur < 2048)
        raised.rlim_cur = std::min<rlim_t>(2048, rl.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_EQ(dup2(a, 1500), 1500);
    sys::closeFd(a);
    ASSERT_EQ(KorMgr_CreateSocketFromHdle(m, &s, 1500, nullptr), KOR_OK);
    KorMgrFdSet set = nullptr;
    ASSERT_EQ(KorMgr_CreateFdSet(m, &set), KOR_OK);
    ASSERT_EQ(KorMgr_FdSetAdd(m, set, s), KOR_OK);
    // A byte written into b makes descriptor 1500 readable.
    sys::put(b, "!");
    EXPECT_EQ(KorMgr_Select(m, set, nullptr, nullptr, 1000), KOR_OK);
    EXPECT_EQ(KorMgr_FdIsSet(m, set, s), KOR_OK);

    // s is closed but stays in the set, so the next select fails and logs 10038.
    KorMgr_CloseSocket(m, s);
    log.lines.clear();
    EXPECT_EQ(KorMgr_Select(m, set, nullptr, nullptr, 100), KOR_E_SOCKET_SELECT);
    EXPECT_TRUE(log.has("KORMGR : Error on select, errno : 10038"));
    KorMgr_DestroySocket(m, s);
    s = nullptr;
    KorMgr_DestroyFdSet(m, set);
    sys::closeFd(b);
    // The original descriptor limit is restored for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(Plain, AFullSetRefusesTheNextAdd)
{
    KorMgrFdSet set = nullptr;
    ASSERT_EQ(KorMgr_CreateFdSet(m, &set), KOR_OK);
    // Made-up handles from 100000 upward are only stored in the set and are never used for I/O.
    std::vector<KorMgrSocket> cells(4097);
    for (size_t i = 0; i < cells.size(); ++i)
        ASSERT_EQ(KorMgr_CreateSocketFromHdle(m, &cells[i], 100000 + i, nullptr), KOR_OK);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(KorMgr_FdSetAdd(m, set, cells[i]), KOR_OK);
    // The set holds 4096 entries; the 4097th add is refused and leaves the count at 4096.
    EXPECT_EQ(KorMgr_FdSetAdd(m, set, cells[4096]), KOR_ERROR);
    int32_t count = 0;
    KorMgr_FdSet_GetCount(m, set, &count);
    EXPECT_EQ(count, 4096);
    // largestHandle is the highest handle added: 100000 + 4095.
    EXPECT_EQ(set->largestHandle, 100000u + 4095);
    for (auto c : cells)
        KorMgr_DestroySocket(m, c);
    KorMgr_DestroyFdSet(m, set);
}

} // namespace
