// Event sources kept in the context; events as syslog datagrams.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "specos_internal.h"
#include "specos_test_util.h"
#include "zel/win/fault.h"

using specostest::Ctx;

namespace {

// A datagram socket standing for the system log.
struct Receiver {
    // Temporary directory that holds the socket file.
    specostest::TempDir t;
    int fd = -1;
    std::string path;
    // Binds a Unix datagram socket at a temporary path and points ZEL_PLATFORM_EVENTLOG at it, so
    // logged events arrive here. SOCK_CLOEXEC keeps the descriptor out of processes the test
    // starts.
    Receiver()
    {
        path = t.at("log");
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::setenv("ZEL_PLATFORM_EVENTLOG", path.c_str(), 1);
    }
    ~Receiver()
    {
        ::close(fd);
        ::unsetenv("ZEL_PLATFORM_EVENTLOG");
    }
    // A non-blocking receive returns one datagram, or an empty string when none is queued, so a
    // missing event shows as a mismatch instead of a hang.
    std::string next()
    {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }
};

TEST(Events, RegistrationTable)
{
    Ctx c;
    int32_t a = -1, b = -1;
    ASSERT_EQ(SpecOsRegisterLogEvent(c.ctx, nullptr, "Src", &a), 0u);
    // A null server and an empty server both give the key "/Src" (server, '/', source). Case is
    // ignored, so SRC returns the same index.
    EXPECT_EQ(SpecOsRegisterLogEvent(c.ctx, "", "SRC", &b), 0u); // same key, case ignored
    EXPECT_EQ(a, b);
    EXPECT_EQ(c.ctx->eventCount, 1);
    EXPECT_STREQ(c.ctx->events[0].key, "/Src");
    // Fills the table to 100 entries; the last one gets index 99.
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(SpecOsRegisterLogEvent(c.ctx, "localhost", ("s" + std::to_string(i)).c_str(), &a), 0u);
    EXPECT_EQ(a, 99);
    // The 101st registration returns 11 and logs a message.
    EXPECT_EQ(SpecOsRegisterLogEvent(c.ctx, nullptr, "one-more", &a), 11u);
    EXPECT_TRUE(c.has("There are to many registerd event"));
    // Removing by name moves the last entry into the freed place.
    EXPECT_EQ(SpecOsUnregisterLogEvent(c.ctx, nullptr, "src", -1), 0u);
    EXPECT_EQ(c.ctx->eventCount, 99);
    // s99 was the last entry, so it now sits at index 0.
    EXPECT_STREQ(c.ctx->events[0].key, "localhost/s99");
    // An unknown name returns 0 and removes nothing.
    EXPECT_EQ(SpecOsUnregisterLogEvent(c.ctx, nullptr, "unknown", -1), 0u);
    EXPECT_EQ(c.ctx->eventCount, 99);
    // An index outside the table changes nothing.
    for (int32_t bad : {99, 500, -2})
        EXPECT_EQ(SpecOsUnregisterLogEvent(c.ctx, nullptr, "x", bad), 13u);
    EXPECT_EQ(c.ctx->eventCount, 99);
    // A null name with a valid index removes that entry.
    EXPECT_EQ(SpecOsUnregisterLogEvent(c.ctx, nullptr, nullptr, 98), 0u);
    EXPECT_EQ(c.ctx->eventCount, 98);
    EXPECT_EQ(SpecOsRegisterLogEvent(c.ctx, nullptr, "", &a), 13u);
    EXPECT_TRUE(c.has("SourceName is mandatory"));
    // A remote server cannot be reached and returns 0x7fffffff, with 0x6ba in the message.
    EXPECT_EQ(SpecOsRegisterLogEvent(c.ctx, "far-away", "s", &a), 0x7fffffffu);
    EXPECT_TRUE(c.has("RegisterEventSource on far-away failed OsRet=0x6ba"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(SpecOsRegisterLogEvent(nullptr, nullptr, "s", &a), 13u);
    testing::internal::GetCapturedStderr();
    // Closing the context deregisters the 98 still there (LeakSanitizer).
}

TEST(Events, DatagramsAsSyslogWritesThem)
{
    Receiver r;
    Ctx c;
    struct Case {
        uint16_t type;
        const char* pri;
    } cases[] = {{1, "<11>"}, {2, "<12>"}, {0, "<14>"}, {4, "<14>"}, {8, "<13>"}, {16, "<12>"}};
    // The second number argument comes first: a call with 3 then 7 yields "[7/3]".
    std::string tail = "src[" + std::to_string(::getpid()) + "]: [7/3] text";
    for (const auto& k : cases) {
        ASSERT_EQ(SpecOsWinLogEvent(c.ctx, nullptr, "src", k.type, 3, 7, "text"), 0u);
        std::string got = r.next();
        EXPECT_EQ(got.substr(0, 4), k.pri);
        // The header is "<pp>" followed by "Mmm dd hh:mm:ss ", so index 7 follows the month and
        // index 19 follows the time.
        ASSERT_GE(got.size(), tail.size() + 20);
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
        EXPECT_EQ(got[7], ' '); // "Mmm dd hh:mm:ss "
        EXPECT_EQ(got[19], ' ');
    }
    // Logging registers "src" on first use and reuses that entry afterwards.
    EXPECT_EQ(c.ctx->eventCount, 1); // the source stays registered
    ASSERT_EQ(SpecOsWinLogEvent(c.ctx, nullptr, "src", 4, 0, 1, nullptr), 0u);
    std::string got = r.next();
    // A null text leaves nothing after the bracket and its space.
    EXPECT_EQ(got.substr(got.size() - 9), "]: [1/0] ");
    ::unsetenv("ZEL_PLATFORM_EVENTLOG");
    ::setenv("ZEL_PLATFORM_EVENTLOG", r.t.at("nobody").c_str(), 1);
    // With nothing bound at the new path the send fails. The variable is read per call, so no
    // reload is needed.
    EXPECT_EQ(SpecOsWinLogEvent(c.ctx, nullptr, "src", 1, 0, 1, "lost?"), 0x7fffffffu);
    EXPECT_TRUE(c.has("ReportEvent failed"));
    EXPECT_EQ(SpecOsWinLogEvent(c.ctx, nullptr, "", 1, 0, 1, "x"), 0x7fffffffu);
    // The empty source fails registration with 0xd, the same code returned at 314, and logging
    // fails with it.
    EXPECT_TRUE(c.has("SpecOsRegisterLogEvent failed Ret=0xd"));
}

} // namespace
