// Sockets, reader/writers and policies on loopback connections: modes,
// peeks, buffered writes, waits, options, accepted sockets, TLS contexts.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kor_test_util.h"
#include "sys_sockopt.h"
#include "zel/kor/ConnectionPolicy.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Profile.h"
#include "zel/kor/ReaderWriter.h"
#include "zel/kor/Socket.h"
#include "zel/win/fault.h"
#include "zel/win/winsock.h"

namespace {

using KOR::Exception;
using KOR::Profile;
using KOR::Socket;

struct Lines {
    std::vector<std::string> text;
};

// A log callback that keeps only the text.
void collect(void* user, const char*, int32_t, KorLogSeverity, const char* text)
{
    static_cast<Lines*>(user)->text.push_back(text);
}

// Runs f and returns whatEx() of the KOR exception it raises, or "no failure". Any other exception
// propagates.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.whatEx();
    }
    return "no failure";
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = win::htons(port);
    a.sin_addr.s_addr = win::htonl(0x7f000001);
    return a;
}

// Reads the bound port back in host order.
uint16_t portOf(const Socket& s)
{
    sockaddr_in a{};
    int len = sizeof a;
    win::getsockname(s.getHandle(), reinterpret_cast<sockaddr*>(&a), &len);
    return win::ntohs(a.sin_port);
}

// A listening socket on a free loopback port.
std::unique_ptr<Socket> listener(Profile& p)
{
    // Binds to port 0 and listens with a backlog of 8. Callers learn the chosen port through
    // portOf.
    auto s = std::make_unique<Socket>(AF_INET, SOCK_STREAM, 0, p);
    sockaddr_in a = loopback(0);
    s->bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
    s->listen(8);
    return s;
}

class SocketTest : public ::testing::Test {
protected:
    // Each test runs with the library initialised.
    void SetUp() override { KOR::Library::init(); }
    void TearDown() override
    {
        // Injected faults are cleared before fini, so a fault left by a failing test cannot reach
        // fini or the next test.
        win::ClearFaults();
        KOR::Library::fini();
    }
};

TEST_F(SocketTest, ModeErrors)
{
    Profile p;
    Socket s(AF_INET, SOCK_STREAM, 0, p);
    char b[4];
    // A new socket is in UNDETERMINED mode, where reading needs DATA and listening is refused.
    EXPECT_NE(failure([&] { s.read(b, 4); }).find("KOR_E_SOCKET_MODE(11), attempt to read socket in UNDETERMINED mode (DATA required)"), std::string::npos);
    EXPECT_NE(failure([&] { s.listen(1); }).find("attempt to listen socket in UNDETERMINED mode"), std::string::npos);
    // init on a socket that is already created raises.
    EXPECT_NE(failure([&] { s.init(AF_INET, SOCK_STREAM, 0); }).find("KOR_E_SOCKET_INITIALIZED(10), socket already initialized"), std::string::npos);
    auto l = listener(p);
    sockaddr_in a = loopback(0);
    EXPECT_NE(failure([&] { l->bind(reinterpret_cast<sockaddr*>(&a), sizeof a); }).find("attempt to bind socket in LISTEN mode, "), std::string::npos);
    EXPECT_FALSE(l->readPending());
    EXPECT_FALSE(l->isCrypted());
    sockaddr_in to = loopback(portOf(*l));
    // connect puts s in DATA mode. accept returns a new Socket that the test owns.
    s.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr);
    std::unique_ptr<Socket> c(l->accept());
    EXPECT_EQ(c->mode(), Socket::DATA);
    EXPECT_NE(failure([&] { c->accept(); }).find("attempt to accept socket in DATA mode (LISTEN required)"), std::string::npos);
    EXPECT_NE(failure([&] { c->listen(1); }).find("attempt to listen socket in DATA mode"), std::string::npos);
    // the accepted socket has the listening profile's parameters and logs like it
    EXPECT_NE(c->getprofile(), &p);
    EXPECT_EQ(c->getprofile()->connectionPolicy().type(), KOR_POLICY_UNENCRYPTED);
    // close(false) returns the socket to UNDETERMINED, and getHandle then raises. A second close
    // is allowed and leaves the file number at -1.
    s.close(false);
    EXPECT_EQ(s.mode(), Socket::UNDETERMINED);
    EXPECT_NE(failure([&] { s.getHandle(); }).find("socket already closed"), std::string::npos);
    s.close(false);
    EXPECT_EQ(s.getFileNo(), -1);
    // connect on a closed socket creates and owns a new one
    s.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr);
    std::unique_ptr<Socket> c2(l->accept());
    // Once connected, the file number and the handle are the same value.
    EXPECT_EQ(s.getFileNo(), static_cast<int>(s.getHandle()));
    char* host = nullptr;
    uint16_t port = 0;
    // getpeername allocates the host string, which the caller releases with free.
    s.getpeername(&host, &port);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, portOf(*l));
    free(host);
    // Both output pointers are required.
    EXPECT_NE(failure([&] { s.getpeername(&host, nullptr); }).find("KOR_E_INVALID_ARGUMENT(2), invalid args for getpeername"), std::string::npos);
}

TEST_F(SocketTest, PeeksReadsAndEndOfStream)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Profile p;
    KOR::ReaderWriterBIO rw(BIO_new_socket(sv[0], BIO_CLOSE), &p);
    ASSERT_EQ(::write(sv[1], "0123456789abcdefghij", 20), 20);
    char a[16] = {}, b[16] = {};
    // Peeks do not consume. A second, longer peek also starts at "0", and a later read still
    // returns "01".
    rw.peek(a, 4);
    rw.peek(b, 8);
    EXPECT_EQ(std::string(a, 4), "0123");
    EXPECT_EQ(std::string(b, 8), "01234567");
    rw.read(a, 2);
    EXPECT_EQ(std::string(a, 2), "01");
    // pending stays true while peeked bytes wait.
    EXPECT_TRUE(rw.pending());
    rw.resetPeek();
    // After resetPeek, the next peek and read start at "8".
    rw.peek(a, 4);
    EXPECT_EQ(std::string(a, 4), "89ab");
    rw.read(b, 10);
    EXPECT_EQ(std::string(b, 10), "89abcdefgh");
    EXPECT_FALSE(rw.pending());
    ::close(sv[1]);
    // recv returns what is there, the last 2 bytes "ij", and then 0 at the end of the stream. An
    // exact read at that point raises instead.
    EXPECT_EQ(rw.recv(a, 4), 2);
    EXPECT_EQ(rw.recv(a, 4), 0);
    EXPECT_NE(failure([&] { rw.read(a, 1); }).find("KOR_E_SOCKET_CLOSE(18), BIO_read() failed on shutdown"), std::string::npos);
    EXPECT_NE(failure([&] { rw.read(nullptr, 1); }).find("No buffer given"), std::string::npos);
}

TEST_F(SocketTest, BufferedWritesGoInChunksOfTheCapacity)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Profile p;
    // The capacity is 8 bytes. The BIO closes sv[0] when it is freed, so the test closes only
    // sv[1].
    auto* rw = new KOR::ReaderWriterBufferedWrite<KOR::ReaderWriterBIO>(8, BIO_new_socket(sv[0], BIO_CLOSE), &p);
    auto avail = [&] {
        char buf[64];
        ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    };
    rw->write("abc", 3);
    rw->write("def", 3);
    // 3 + 3 bytes fit in the buffer, so nothing is sent yet.
    EXPECT_EQ(avail(), "");
    rw->write("ghi", 3);
    // The third write makes 9 bytes: the first 8 go out as one chunk and 1 stays.
    EXPECT_EQ(avail(), "abcdefgh");
    EXPECT_EQ(rw->buffered(), 1u);
    rw->flush();
    EXPECT_EQ(avail(), "i");
    rw->write("0123456789abcdefghij", 20);
    // After the flush the buffer is empty. Of the 20 bytes, two chunks of 8 go out and 4 stay.
    EXPECT_EQ(avail(), "0123456789abcdef");
    EXPECT_EQ(rw->buffered(), 4u);
    rw->setWriteBufferLen(4);
    // Shrinking the capacity to 4 sends the 4 buffered bytes.
    EXPECT_EQ(avail(), "ghij");
    rw->write("wxyz", 4);
    // A write that exactly fills the capacity goes out at once.
    EXPECT_EQ(avail(), "wxyz");
    // With a length of 3, only "kep" is buffered.
    rw->write("kept", 3);
    delete rw; // sends nothing
    EXPECT_EQ(avail(), "");
    ::close(sv[1]);
}

TEST_F(SocketTest, NonBlockingWaitsRunOut)
{
    profilparam_st r{};
    // nonBlocking makes both the connected socket and the accepted one non-blocking. Waits then go
    // through select, limited by the timeout in milliseconds.
    r.nonBlocking = 1;
    r.timeout = 2000;
    Profile p(&r);
    auto l = listener(p);
    Socket c(AF_INET, SOCK_STREAM, 0, p);
    sockaddr_in to = loopback(portOf(*l));
    c.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr);
    EXPECT_TRUE(kortest::isNonBlocking(static_cast<int>(c.getHandle())));
    std::unique_ptr<Socket> a(l->accept());
    EXPECT_TRUE(kortest::isNonBlocking(static_cast<int>(a->getHandle())));
    char b[4];
    auto t0 = std::chrono::steady_clock::now();
    std::string text = failure([&] { a->read(b, 4); });
    // The 1900 ms bound leaves room for timer granularity against the 2000 ms timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
    EXPECT_NE(text.find("KOR_E_SOCKET_TIMEOUT(28), timeout (2000) on select() waiting BIO_read : 0 bytes read out of 4 bytes asked"), std::string::npos) << text;
    // The new timeout applies to a listener made afterwards, whose accept waits and then raises.
    p.setTimeout(2500);
    auto l2 = listener(p);
    text = failure([&] { l2->accept(); });
    EXPECT_NE(text.find("timeout on select() waiting BIO_do_accept"), std::string::npos) << text;
}

TEST_F(SocketTest, ConnectFailures)
{
    profilparam_st r{};
    r.nonBlocking = 1;
    Profile p(&r);
    auto l = listener(p);
    sockaddr_in to = loopback(portOf(*l));
    Socket c(AF_INET, SOCK_STREAM, 0, p);
    // A select fault with the number 10022 makes the non-blocking connect's wait fail. The profile
    // sets no timeout, so the message reports "notimeout".
    win::InjectFault("select", 10022);
    std::string text = failure([&] { c.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr); });
    EXPECT_NE(text.find("select() failed waiting connect : current fileno (socket) : "), std::string::npos) << text;
    EXPECT_NE(text.find(" - timeout : notimeout"), std::string::npos) << text;
    win::ClearFaults();
    Profile blocking;
    auto gone = listener(blocking);
    sockaddr_in closed = loopback(portOf(*gone));
    // The listener is destroyed, so its port no longer accepts. Both a blocking and a non-blocking
    // profile must then report the same connect failure, with system error 10061.
    gone.reset();
    for (Profile* pp : {&blocking, &p}) {
        Socket d(AF_INET, SOCK_STREAM, 0, *pp);
        text = failure([&] { d.connect(reinterpret_cast<sockaddr*>(&closed), sizeof closed, nullptr); });
        EXPECT_NE(text.find("KOR_E_SOCKET_CONNECT(16), connect() failed, system error = 10061"), std::string::npos) << text;
    }
}

TEST_F(SocketTest, Options)
{
    Profile p;
    Socket s(AF_INET, SOCK_STREAM, 0, p);
    Lines lines;
    s.setLogCb(collect, &lines);
    // The keepalive values are read back from the descriptor by the kortest helper.
    s.setKeepaliveValues(60, 10, 5);
    kortest::KeepAlive k = kortest::readKeepAlive(static_cast<int>(s.getHandle()));
    EXPECT_EQ(k.on, 1);
    EXPECT_EQ(k.idle, 60);
    EXPECT_EQ(k.interval, 10);
    EXPECT_EQ(k.count, 10);
    win::InjectFault("WSAIoctl", 10045);
    // A WSAIoctl fault makes setKeepaliveValues raise with KOR error 42.
    EXPECT_NE(failure([&] { s.setKeepaliveValues(1, 1, 0); }).find("Exception: KOR error = 42, WSAIoctl() failed"), std::string::npos);
    // Reads the octal flags line from /proc and tests the close-on-exec bit.
    auto cloexec = [&] {
        std::ifstream in("/proc/self/fdinfo/" + std::to_string(s.getHandle()));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("flags:", 0) == 0)
                return (std::stoul(line.substr(6), nullptr, 8) & 02000000) != 0;
        return false;
    };
    EXPECT_FALSE(cloexec());
    s.setCloseOnExec(ZEL_TRUE);
    EXPECT_TRUE(cloexec());
    s.setCloseOnExec(ZEL_FALSE);
    EXPECT_FALSE(cloexec());
    // Any non-zero bool value, here 7, turns the flag on.
    s.setCloseOnExec(static_cast<ZEL_bool_t>(7));
    EXPECT_TRUE(cloexec());
    lines.text.clear();
    win::InjectFault("SetHandleInformation", 6);
    // A SetHandleInformation fault both raises KOR_E_SOCKET_OPTION and logs two lines through the
    // socket's callback.
    EXPECT_NE(failure([&] { s.setCloseOnExec(ZEL_TRUE); }).find("KOR_E_SOCKET_OPTION(19), setCloseOnExec() failed"), std::string::npos);
    ASSERT_EQ(lines.text.size(), 2u);
    EXPECT_EQ(lines.text[0].rfind("KOR setCloseOnExec exception caught : ", 0), 0u);
    EXPECT_NE(lines.text[1].find("setCloseOnExec() failed"), std::string::npos);
    uint32_t size = 65536;
    // Setting SO_SNDBUF and SO_RCVTIMEO through the socket also updates the profile's
    // writeBufferLen and timeout. The 1500 ms split gives 500000 µs.
    s.setsockopt(win::SOL_SOCKET, win::SO_SNDBUF, reinterpret_cast<const char*>(&size), 4);
    EXPECT_EQ(p.param().writeBufferLen, 65536u);
    uint32_t ms = 1500;
    s.setsockopt(win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 4);
    EXPECT_EQ(p.param().timeout, 1500u);
    EXPECT_EQ(p.param().timeoutTv.tv_usec, 500000u);
    s.close(false);
    // After close, setting any option raises.
    EXPECT_NE(failure([&] { s.setKeepaliveValues(1, 1, 0); }).find("attempt to to set a socket option on an uninitialized socket"), std::string::npos);
}

// Times in milliseconds are 32-bit: a count of seconds whose milliseconds do
// not fit, or a negative one, is refused with 42 and changes nothing; it does
// not wrap into another time (4,294,968 s would become 704 ms).
TEST_F(SocketTest, KeepAliveTimesThatDoNotFitAreRefused)
{
    Profile p;
    Socket s(AF_INET, SOCK_STREAM, 0, p);
    // Valid values are set first, so each refused row can be checked to leave idle 60 and interval
    // 10 in place.
    s.setKeepaliveValues(60, 10, 0);
    const struct {
        int idle, interval;
    } rows[] = {{4294968, 10}, {60, 4294968}, {INT32_MAX, 10}, {-1, 10}, {60, -1}, {INT32_MIN, INT32_MIN}};
    for (const auto& r : rows) {
        std::string text = failure([&] { s.setKeepaliveValues(r.idle, r.interval, 0); });
        EXPECT_EQ(text.rfind("Exception: KOR error = 42, ", 0), 0u) << r.idle << " " << r.interval << ": " << text;
        kortest::KeepAlive k = kortest::readKeepAlive(static_cast<int>(s.getHandle()));
        EXPECT_EQ(k.idle, 60) << r.idle << " " << r.interval;
        EXPECT_EQ(k.interval, 10) << r.idle << " " << r.interval;
    }
    // 4294967 s is 4294967000 ms, just under 4294967296.
    s.setKeepaliveValues(4294967, 4294967, 0); // the largest that fit
    EXPECT_EQ(kortest::readKeepAlive(static_cast<int>(s.getHandle())).idle, 32767); // the system's bound
}

TEST_F(SocketTest, ReadFullAtTheEndOfTheStreamClosesQuietly)
{
    Profile p;
    auto l = listener(p);
    Socket c(AF_INET, SOCK_STREAM, 0, p);
    Lines lines;
    c.setLogCb(collect, &lines);
    sockaddr_in to = loopback(portOf(*l));
    c.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr);
    std::unique_ptr<Socket> a(l->accept());
    a->writeFull("abc", 3);
    a->close(false);
    char b[8];
    EXPECT_EQ(c.readFull(b, 8), 3);
    EXPECT_EQ(c.mode(), Socket::UNDETERMINED);
    EXPECT_TRUE(lines.text.empty());
}

// Certificates made once for the TLS cases.
class TlsFiles {
public:
    // Makes a temporary directory and runs the openssl command line to create a self-signed key
    // and certificate there. ok records whether the command succeeded, and the TLS tests assert on
    // it.
    TlsFiles()
    {
        char tmpl[] = "/tmp/kor-tls-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string cmd = "cd " + dir +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=localhost -days 1 >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    // Removes the directory and everything in it.
    ~TlsFiles() { std::system(("rm -rf " + dir).c_str()); }
    std::string dir;
    bool ok = false;
};

TlsFiles& tlsFiles()
{
    // The function-local static makes the files once, at the first TLS test, and removes them at
    // program exit.
    static TlsFiles files;
    return files;
}

TEST_F(SocketTest, TlsProfileChecksAndContexts)
{
    TlsFiles& f = tlsFiles();
    ASSERT_TRUE(f.ok);
    std::string cert = f.dir + "/c.pem", key = f.dir + "/k.pem";
    struct Row {
        uint32_t method;
        const char* ca;
        const char* caPath;
        const char* cert;
        const char* key;
        const char* error;
    } rows[] = {
        {0, cert.c_str(), nullptr, cert.c_str(), key.c_str(), "Method: unknown SSL method "},
        {6, cert.c_str(), nullptr, cert.c_str(), key.c_str(), "Method: unknown SSL method "},
        {4, nullptr, nullptr, cert.c_str(), key.c_str(), "CARootFile, CARootPath: No Root CA "},
        {4, nullptr, f.dir.c_str(), cert.c_str(), key.c_str(), nullptr},
        {4, cert.c_str(), nullptr, nullptr, key.c_str(), "CertFile: no certificate "},
        {4, cert.c_str(), nullptr, cert.c_str(), nullptr, "PrivKeyFile: no private key "},
        {3, cert.c_str(), nullptr, cert.c_str(), key.c_str(), nullptr},
    };
    for (const Row& row : rows) {
        profilparam_st r{};
        r.Method = row.method;
        r.CARootFile = row.ca;
        r.CARootPath = row.caPath;
        r.CertFile = row.cert;
        r.PrivKeyFile = row.key;
        Profile p(&r);
        std::string text = failure([&] { p.connectionPolicy(KOR::ConnectionPolicyEncrypted()); });
        if (row.error) {
            EXPECT_NE(text.find(std::string("KOR_E_PROFILE_PARAM(8), ") + row.error), std::string::npos) << text;
            EXPECT_NE(text.find("error class = SSL"), std::string::npos);
            // A refused encrypted policy leaves the unencrypted one in place, and the error class
            // is SSL.
            EXPECT_EQ(p.connectionPolicy().type(), KOR_POLICY_UNENCRYPTED);
        } else {
            EXPECT_EQ(text, "no failure");
            auto& e = static_cast<KOR::ConnectionPolicyEncrypted&>(p.connectionPolicy());
            ASSERT_NE(e.context(), nullptr);
            std::unique_ptr<KOR::ConnectionPolicy> copy(e.clone());
            // clone does not carry the SSL context over.
            EXPECT_EQ(static_cast<KOR::ConnectionPolicyEncrypted&>(*copy).context(), nullptr);
            // the wake-up of another process takes a mode it knows
            EXPECT_NE(failure([&] { e.wakeup(nullptr, KOR_CONNECTION_MODE_ANY); }).find("invalid connection mode"), std::string::npos);
        }
    }
    // The milliseconds passed to init become the context's session timeout in whole seconds: 1999
    // ms gives 1 s. For 999 ms the seconds are not checked, but every context must still have
    // SSL_OP_NO_TICKET.
    for (auto [ms, seconds] : {std::pair{1999u, 1L}, std::pair{999u, 0L}}) {
        KOR::ConnectionPolicyEncrypted::init(nullptr, ms, nullptr, nullptr);
        profilparam_st r{};
        r.Method = 5;
        r.CARootFile = cert.c_str();
        r.CertFile = cert.c_str();
        r.PrivKeyFile = key.c_str();
        Profile p(&r);
        p.connectionPolicy(KOR::ConnectionPolicyEncrypted());
        auto& e = static_cast<KOR::ConnectionPolicyEncrypted&>(p.connectionPolicy());
        if (seconds > 0) {
            EXPECT_EQ(SSL_CTX_get_timeout(e.context()), seconds);
        }
        EXPECT_TRUE(SSL_CTX_get_options(e.context()) & SSL_OP_NO_TICKET);
    }
    // Sets the value back to 0 so later tests start from it.
    KOR::ConnectionPolicyEncrypted::init(nullptr, 0, nullptr, nullptr);
    Profile plain;
    // The unencrypted policy refuses a wake-up into encrypted mode.
    EXPECT_NE(failure([&] { plain.connectionPolicy().wakeup(nullptr, KOR_CONNECTION_MODE_ENCRYPTED); }).find("KOR_E_PROFILE_PARAM(8), invalid connection mode"), std::string::npos);
}

} // namespace

namespace {

// A TLS connection over a socket pair: the server side is a reader/writer,
// the client side a plain OpenSSL connection driven by the test.
struct TlsPair {
    explicit TlsPair(TlsFiles& f)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        serverCtx = SSL_CTX_new(TLS_method());
        SSL_CTX_use_certificate_file(serverCtx, (f.dir + "/c.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(serverCtx, (f.dir + "/k.pem").c_str(), SSL_FILETYPE_PEM);
        clientCtx = SSL_CTX_new(TLS_method());
        SSL* server = SSL_new(serverCtx);
        SSL_set_fd(server, sv[0]);
        client = SSL_new(clientCtx);
        SSL_set_fd(client, sv[1]);
        // Over the blocking socket pair, the handshake needs both sides at once, so the client
        // connects on a thread while the server accepts.
        std::thread t([&] { SSL_connect(client); });
        accepted = SSL_accept(server) == 1;
        t.join();
        rw = std::make_unique<KOR::ReaderWriterSSL>(server, &profile);
    }
    ~TlsPair()
    {
        // The reader/writer goes first, before the client, the contexts and the descriptors it
        // uses.
        rw.reset();
        SSL_free(client);
        SSL_CTX_free(serverCtx);
        SSL_CTX_free(clientCtx);
        ::close(sv[0]);
        ::close(sv[1]);
    }
    int sv[2] = {-1, -1};
    SSL_CTX* serverCtx = nullptr;
    SSL_CTX* clientCtx = nullptr;
    SSL* client = nullptr;
    bool accepted = false;
    Profile profile;
    std::unique_ptr<KOR::ReaderWriterSSL> rw;
};

} // namespace

// A peer may cut its bytes into records shorter than what is peeked: the
// peek still gives the stream's bytes in order, and they are read again.
TEST_F(SocketTest, TlsPeekOverShortRecords)
{
    TlsFiles& f = tlsFiles();
    ASSERT_TRUE(f.ok);
    struct Row {
        std::vector<std::string> records;
        bool consume;
        const char* next; // the 4 bytes a read gives after the peek
    } rows[] = {
        {{"KOR0", "rest"}, false, "KOR0"},
        {{"K", "O", "R", "0rest"}, false, "KOR0"},
        {{"KO", "R0", "re", "st"}, true, "rest"},
        {{"KOR", "0r", "est"}, true, "rest"},
    };
    for (const Row& row : rows) {
        // A fresh pair for each row keeps one row's records from reaching the next.
        TlsPair pair(f);
        ASSERT_TRUE(pair.accepted);
        for (const std::string& r : row.records)
            ASSERT_EQ(SSL_write(pair.client, r.data(), static_cast<int>(r.size())), static_cast<int>(r.size()));
        char a[8] = {}, b[8] = {};
        pair.rw->peek(b, 2);
        EXPECT_EQ(std::string(b, 2), "KO");
        pair.rw->resetPeek();
        pair.rw->peek(a, 4);
        // After resetPeek, a longer peek starts again at the first byte, whatever the record cuts.
        EXPECT_EQ(std::string(a, 4), "KOR0");
        EXPECT_TRUE(pair.rw->pending());
        if (row.consume)
            pair.rw->consumePeek();
        pair.rw->read(b, 4);
        EXPECT_EQ(std::string(b, 4), row.next);
        if (!row.consume) {
            pair.rw->read(b, 4);
            EXPECT_EQ(std::string(b, 4), "rest");
        }
        EXPECT_FALSE(pair.rw->pending());
    }
}

// The side that asked for the sleep has no sleep request to answer: its
// waitsleep is refused and the socket keeps its reader/writer.
TEST_F(SocketTest, WaitSleepAfterOwnSleepIsRefused)
{
    TlsFiles& f = tlsFiles();
    ASSERT_TRUE(f.ok);
    std::string cert = f.dir + "/c.pem", key = f.dir + "/k.pem";
    profilparam_st r{};
    r.Method = 5;
    r.CARootFile = cert.c_str();
    r.CertFile = cert.c_str();
    r.PrivKeyFile = key.c_str();
    Profile p(&r);
    p.connectionPolicy(KOR::ConnectionPolicyEncrypted());
    auto l = listener(p);
    Socket c(AF_INET, SOCK_STREAM, 0, p);
    sockaddr_in to = loopback(portOf(*l));
    std::unique_ptr<Socket> a;
    // The TLS handshake needs both ends at once, so accept runs on another thread while the client
    // connects.
    std::thread acceptor([&] { a.reset(l->accept()); });
    c.connect(reinterpret_cast<sockaddr*>(&to), sizeof to, nullptr);
    acceptor.join();
    ASSERT_TRUE(a);
    // c waits for the sleep request that a sends. Answering it leaves c without encryption.
    std::thread answer([&] { c.waitsleep(); });
    a->sleep();
    answer.join();
    EXPECT_FALSE(c.isCrypted());
    std::string text = failure([&] { a->waitsleep(); });
    EXPECT_NE(text.find("KOR_E_SLEEP(41)"), std::string::npos) << text;
    EXPECT_TRUE(a->isCrypted());
    EXPECT_EQ(a->mode(), Socket::DATA);
}

// Every loop of both kinds that waits (exact reads, peeks, reads of what is
// there, writes) raises its own code and text when the wait runs out or the
// select fails. The sockets are non-blocking; a write of 8 MiB fills the
// socket pair before it has to wait (the peer reads nothing).
TEST_F(SocketTest, EveryWaitOfBothKindsFailsWithItsOwnCodeAndText)
{
    TlsFiles& f = tlsFiles();
    ASSERT_TRUE(f.ok);
    enum class Kind { Plain, Tls };
    enum class Call { Read, Peek, Recv, Write };
    struct Row {
        Kind kind;
        Call call;
        bool selectFails;
        KorResult code;
        const char* begins; // the message begins with it
        const char* then;   // and goes on with it (after the count written)
    } rows[] = {
        {Kind::Plain, Call::Read, false, KOR_E_SOCKET_TIMEOUT,
         "timeout (10) on select() waiting BIO_read : 0 bytes read out of 4 bytes asked,", ""},
        {Kind::Plain, Call::Read, true, KOR_E_SOCKET_READ, "select() failed waiting BIO_read,", ""},
        {Kind::Plain, Call::Peek, false, KOR_E_SOCKET_TIMEOUT,
         "timeout (10) on select() waiting BIO_read : 0 bytes read out of 4 bytes asked,", ""},
        {Kind::Plain, Call::Recv, false, KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting BIO_read,", ""},
        {Kind::Plain, Call::Recv, true, KOR_E_SOCKET_READ, "select() failed waiting BIO_read,", ""},
        {Kind::Plain, Call::Write, false, KOR_E_SOCKET_TIMEOUT, "timeout (10) on select() waiting BIO_write : ",
         " bytes written out of 8388608bytes asked,"},
        {Kind::Plain, Call::Write, true, KOR_E_SOCKET_WRITE, "select() failed waiting BIO_write,", ""},
        {Kind::Tls, Call::Read, false, KOR_E_SOCKET_TIMEOUT,
         "timeout (10) on select() waiting SSL_read/SSL_peek, 0 bytes readed out of 4 asked,", ""},
        {Kind::Tls, Call::Read, true, KOR_E_SOCKET_READ,
         "select() failed waiting SSL_read ret -1 lengthread 0 length 4,", ""},
        {Kind::Tls, Call::Peek, false, KOR_E_SOCKET_TIMEOUT,
         "timeout (10) on select() waiting SSL_read/SSL_peek, 0 bytes readed out of 4 asked,", ""},
        {Kind::Tls, Call::Recv, false, KOR_E_SOCKET_TIMEOUT, "timeout on select() waiting SSL_read,", ""},
        {Kind::Tls, Call::Recv, true, KOR_E_SSL_READ, "select() failed waiting SSL_read,", ""},
        {Kind::Tls, Call::Write, false, KOR_E_SOCKET_TIMEOUT, "timeout (10) on select() waiting SSL_write, ",
         " bytes written out of 8388608 asked,"},
        {Kind::Tls, Call::Write, true, KOR_E_SOCKET_WRITE, "select() failed waiting SSL_write,", ""},
    };
    // 8 << 20 is 8388608 bytes, the count that appears in the expected write messages.
    std::vector<char> big(8 << 20, 'x');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.begins);
        int sv[2] = {-1, -1};
        Profile plainProfile;
        Profile* profile = &plainProfile;
        std::unique_ptr<TlsPair> pair;
        std::unique_ptr<KOR::ReaderWriter> plain;
        KOR::ReaderWriter* rw = nullptr;
        int fd = -1;
        if (row.kind == Kind::Plain) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            // The BIO closes sv[0] when it is freed, so only sv[1] is closed by hand below.
            plain = std::make_unique<KOR::ReaderWriterBIO>(BIO_new_socket(sv[0], BIO_CLOSE), profile);
            rw = plain.get();
            fd = sv[0];
        } else {
            pair = std::make_unique<TlsPair>(f);
            ASSERT_TRUE(pair->accepted);
            profile = &pair->profile;
            rw = pair->rw.get();
            fd = pair->sv[0];
        }
        // The profile's nonBlocking flag and O_NONBLOCK on the descriptor are both set. A 10 ms
        // timeout keeps each row short.
        profile->param().nonBlocking = 1;
        profile->setTimeout(10);
        ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
        if (row.selectFails)
            win::InjectFault("select", 10022);
        char b[4];
        KorResult code = KOR_OK;
        std::string message;
        try {
            switch (row.call) {
            case Call::Read: rw->read(b, 4); break;
            case Call::Peek: rw->peek(b, 4); break;
            case Call::Recv: rw->recv(b, 4); break;
            case Call::Write: rw->write(big.data(), static_cast<int>(big.size())); break;
            }
        } catch (const Exception& e) {
            code = e.result();
            message = e.message();
        }
        win::ClearFaults();
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(message.rfind(row.begins, 0), 0u) << message;
        // The second part is searched only after the prefix, since the written count between them
        // varies.
        EXPECT_NE(message.find(row.then, std::strlen(row.begins)), std::string::npos) << message;
        // Resetting the plain reader/writer closes sv[0] through its BIO. A TLS pair is destroyed
        // at the end of the iteration.
        plain.reset();
        if (sv[1] >= 0)
            ::close(sv[1]);
    }
}
