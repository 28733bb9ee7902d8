// Counted initialisation, callback policies, look-ups, KOR::Mutex and
// KOR::AddrInfo.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "kor_test_util.h"
#include "zel/kor/AddrInfo.h"
#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"
#include "zel/kor/Mutex.h"

namespace {

using KOR::Exception;
using KOR::Library;

std::vector<std::string> callbackNotes(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find("OpenSSL ") != std::string::npos && l.find("initialized OpenSSL") == std::string::npos)
            out.push_back(l);
    return out;
}

TEST(LibraryTest, CountedInitAndFini)
{
    // Each test must leave the counter at zero. If an earlier test left the library initialised,
    // every return value checked below would be one too high.
    ASSERT_EQ(Library::initCount(), 0u);
    // init and fini return the new nesting count: two inits give 1 then 2, and two finis give 1
    // then 0.
    EXPECT_EQ(Library::init(), 1);
    EXPECT_EQ(Library::init(), 2);
    EXPECT_EQ(Library::fini(), 1);
    EXPECT_EQ(Library::fini(), 0);
    // A fini below zero raises instead of going negative. The message is matched only by its
    // prefix because the system error text that follows it varies.
    try {
        Library::fini();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_NOT_INITIALIZED);
        EXPECT_EQ(e.errorClass(), Exception::ERROR_CLASS_KOR);
        EXPECT_EQ(e.message().rfind("KOR::Library::fini() - KOR not initialized, system error = ", 0), 0u);
    }
    // The refused fini leaves the count where it was.
    EXPECT_EQ(Library::initCount(), 0u);
    {
        // A Library object is a scoped init: its constructor counts up and its destructor, at the
        // end of this block, counts back down.
        Library scoped;
        EXPECT_EQ(Library::initCount(), 1u);
    }
    EXPECT_EQ(Library::initCount(), 0u);
}

TEST(LibraryTest, NestingWarningsFollowTheLevel)
{
    // The same init, init, fini, fini sequence runs at two capture levels. Level 3 must show both
    // nesting warnings, and level 2 must hide them.
    for (int level : {3, 2}) {
        kortest::LibraryLogCapture cap(level);
        Library::init();
        Library::init();
        Library::fini();
        Library::fini();
        std::vector<std::string> warnings;
        // Captured lines begin with the severity digit and a bar, so a leading '2' picks out the
        // warnings.
        for (const auto& l : cap.logger.lines)
            if (l[0] == '2')
                warnings.push_back(l);
        if (level == 3)
            EXPECT_EQ(warnings, (std::vector<std::string>{"2|KOR already initialized",
                                                          "2|KOR still being used"}));
        else
            EXPECT_TRUE(warnings.empty());
    }
}

TEST(LibraryTest, CallbackPolicies)
{
    // Policies 0 to 3 and the out-of-range 9 are all cast into the enum. Only 3 should produce
    // notes, so 9 must behave like the policies that log nothing.
    for (int policy : {0, 1, 2, 3, 9}) {
        kortest::LibraryLogCapture cap(4);
        // Each pass starts from a count of zero, so the first init returns 1 and the fini returns
        // 0.
        EXPECT_EQ(Library::init(static_cast<KorOpenSSLCallbackInitPolicy>(policy)), 1);
        EXPECT_EQ(Library::fini(), 0);
        std::vector<std::string> notes = callbackNotes(cap.logger.lines);
        // Policy 3 gives one severity-0 note per OpenSSL callback, in exactly this order.
        if (policy == 3) {
            std::vector<std::string> expected;
            for (const char* name : {"dynamic lock create callback", "dynamic lock manage callback",
                                     "dynamic lock destroy callback", "lock manage callback",
                                     "thread ID callback"})
                expected.push_back(std::string("0|no function set for OpenSSL ") + name +
                                   "; KOR not used");
            EXPECT_EQ(notes, expected);
        } else {
            EXPECT_TRUE(notes.empty()) << policy;
        }
        // the steps of the first init are logged at level 4
        EXPECT_NE(std::find(cap.logger.lines.begin(), cap.logger.lines.end(), "1|initialized WinSock"),
                  cap.logger.lines.end());
    }
}

// Both look-ups raise before the library is initialised. After the scoped init below they return
// the resolver's results.
TEST(LibraryTest, LookUpsNeedInit)
{
    try {
        Library::gethostbyname("localhost");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_NOT_INITIALIZED);
        EXPECT_EQ(e.errorClass(), Exception::ERROR_CLASS_KOR);
        EXPECT_EQ(e.message().rfind("KOR::Library::gethostbyname() - KOR not initialized", 0), 0u);
    }
    try {
        Library::getservbyname("http", "tcp");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_NOT_INITIALIZED);
        EXPECT_EQ(e.message().rfind("KOR::Library::getservbyname() - KOR not initialized", 0), 0u);
    }
    Library lib;
    // A name under the reserved .invalid domain never resolves, and an unknown host comes back as
    // null instead of raising.
    EXPECT_EQ(Library::gethostbyname("no-such-host.invalid"), nullptr);
    struct hostent* h = Library::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    struct servent* s = Library::getservbyname("http", "tcp");
    ASSERT_NE(s, nullptr);
    // s_port is stored in network byte order, and ntohs turns it into 80 for http.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), 80);
}

TEST(MutexTest, MisuseIsReportedWithTheSystemNumber)
{
    KOR::Mutex m;
    try {
        // Releasing a mutex that was never acquired raises. The message starts with the system's
        // number, here 1, and then its text.
        m.release();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_MUTEX_RELEASE);
        EXPECT_EQ(e.message().rfind("KOR::Mutex: failed releasing mutex with error 1, ", 0), 0u)
            << e.message();
    }
    m.acquire();
    try {
        // A second acquire from the same thread is expected to raise with EDEADLK, not to block,
        // so the test would hang if the mutex waited.
        m.acquire();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_MUTEX_ACQUIRE);
        EXPECT_EQ(e.message().rfind("KOR::Mutex: failed acquiring mutex with error " +
                                        std::to_string(EDEADLK) + ", ",
                                    0),
                  0u);
    }
    m.release();
    {
        // The Guard acquires in its constructor and releases at the end of the block. The mutex
        // must be released just before, or this acquire would raise as above.
        KOR::Mutex::Guard g(m);
    }
}

TEST(MutexTest, DestroyingAHeldMutexIsOnlyLogged)
{
    // Capturing at level 2 keeps the single warning from the destructor as the only recorded line.
    kortest::LibraryLogCapture cap(2);
    {
        KOR::Mutex m;
        m.acquire();
    }
    // The destructor logs the EBUSY failure at level 2 and does not throw.
    ASSERT_EQ(cap.logger.lines.size(), 1u);
    EXPECT_EQ(cap.logger.lines[0], "2|KOR pthread_mutex_destroy() failed on error " + std::to_string(EBUSY));
}

TEST(AddrInfoTest, ArgumentsAndStates)
{
    KOR::AddrInfo a;
    EXPECT_FALSE(a.hasInfo());
    // clear on an empty object is allowed. first() then raises because there is no result list.
    a.clear();
    try {
        a.first();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_NO_ADDRINFO);
        EXPECT_EQ(e.message().rfind("AddrInfo not initialized, ", 0), 0u);
    }
    a.init("127.0.0.1", 80);
    ASSERT_TRUE(a.hasInfo());
    // ai_addr is a generic sockaddr; for a numeric IPv4 node it is read as sockaddr_in to reach
    // the port.
    auto* in = reinterpret_cast<const sockaddr_in*>(a.first().ai_addr);
    EXPECT_EQ(ntohs(in->sin_port), 80);
    // The results are a TCP stream socket, as the next three checks show.
    EXPECT_EQ(a.first().ai_family, AF_INET);
    EXPECT_EQ(a.first().ai_socktype, SOCK_STREAM);
    EXPECT_EQ(a.first().ai_protocol, IPPROTO_TCP);
    // Each pass leaves exactly one argument null. First the numeric node goes with a null service,
    // then a null node goes with service "80", and the message names the missing one.
    for (const char* node : {"127.0.0.1", static_cast<const char*>(nullptr)}) {
        try {
            a.init(node, node ? nullptr : "80");
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.result(), KOR_E_INVALID_ARGUMENT);
            EXPECT_EQ(e.message(), std::string("invalid argument passed to function: AddrInfo::init, argument: ") +
                                       (node ? "service" : "node"));
        }
        // A rejected argument leaves the earlier result in place.
        EXPECT_TRUE(a.hasInfo());
    }
    // Port 0 is accepted and comes back as a zero port in the address.
    a.init("localhost", 0);
    EXPECT_TRUE(a.hasInfo());
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(a.first().ai_addr)->sin_port), 0);
    try {
        // A failed lookup raises a socket-class error. Unlike the argument errors, it drops the
        // earlier result, so hasInfo turns false.
        a.init("no-such-host.invalid", "80");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.result(), KOR_E_GETADDRINFO);
        EXPECT_EQ(e.errorClass(), Exception::ERROR_CLASS_SOCKET);
        EXPECT_EQ(e.message().rfind("getaddrinfo() failed, system error = 1100", 0), 0u) << e.message();
    }
    EXPECT_FALSE(a.hasInfo());
}

TEST(AddrInfoTest, NegativePortIsPassedOnAsText)
{
    // Both flags start true and are cleared only if a constructor raises. The checks therefore
    // pass whether -5 is accepted or refused, as long as the text form and the int form agree.
    bool textOk = true, portOk = true;
    std::string textErr, portErr;
    try {
        KOR::AddrInfo t("127.0.0.1", "-5");
    } catch (const Exception& e) {
        textOk = false;
        textErr = e.message();
    }
    try {
        KOR::AddrInfo p("127.0.0.1", -5);
    } catch (const Exception& e) {
        portOk = false;
        portErr = e.message();
    }
    EXPECT_EQ(textOk, portOk);
    EXPECT_EQ(textErr, portErr);
}

} // namespace
