// Library loggers and per-object logging: levels, exact lines on standard
// error (in a child process), callbacks, reset.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kor_test_util.h"
#include "zel/kor/Library.h"
#include "zel/kor/Logger.h"

namespace {

struct Seen {
    std::vector<std::string> lines;
};

// Records each call as file:line:severity:text, so tests can compare whole lines.
void recordCb(void* user, const char* file, int32_t line, KorLogSeverity sev, const char* text)
{
    static_cast<Seen*>(user)->lines.push_back(std::string(file) + ":" + std::to_string(line) + ":" +
                                              std::to_string(sev) + ":" + text);
}

TEST(LoggerTest, DefaultLoggerLineOnStandardError)
{
    // The expected line is the KOR_LIBLOG call two lines below; moving that call breaks the test.
    const int line = __LINE__ + 2;
    // The default logger writes to standard error, so the output is collected from a child
    // process.
    std::string err = kortest::stderrOfChild([] {
        KOR_LIBLOG(2, KOR_LOG_WARN, "text " << 5);
    });
    EXPECT_EQ(err, "WRN: text 5 (logger_test.cpp, " + std::to_string(line) + ")\n");
}

TEST(LoggerTest, DefaultLoggerFiltersByItsLevel)
{
    std::string err = kortest::stderrOfChild([] {
        // At the default level, level 4 is hidden. After the level is raised to 4, the debug
        // message appears and the lower levels still pass.
        KOR_LIBLOG(4, KOR_LOG_DEBUG, "hidden");
        KOR::Library::defaultLogger().level(4);
        KOR_LIBLOG(4, KOR_LOG_DEBUG, "shown");
        KOR_LIBLOG(3, KOR_LOG_INFO, "info");
        KOR_LIBLOG(1, KOR_LOG_ERROR, "error");
    });
    EXPECT_EQ(err.find("hidden"), std::string::npos);
    EXPECT_NE(err.find("DBG: shown ("), std::string::npos) << err;
    EXPECT_NE(err.find("INF: info ("), std::string::npos) << err;
    EXPECT_NE(err.find("ERR: error ("), std::string::npos) << err;
}

TEST(LoggerTest, LoggableWithoutCallbackWritesOneLine)
{
    std::string err = kortest::stderrOfChild([] {
        KOR::Loggable l;
        l.logMessage("file.cpp", 42, 1, KOR_LOG_ERROR, "text %d", 3);
        // A severity outside the known values is printed as "Unknown severity".
        l.logMessage("file.cpp", 43, 1, static_cast<KorLogSeverity>(7), "odd");
    });
    EXPECT_EQ(err, "KOR KOR_LOG_ERROR : file.cpp(42) : text 3\n"
                   "KOR Unknown severity : file.cpp(43) : odd\n");
}

TEST(LoggerTest, LoggableLevelsAndNoExpansionWhenFiltered)
{
    KOR::Loggable l;
    Seen seen;
    l.setLogCb(recordCb, &seen);
    EXPECT_EQ(l.logLevel(), 2);
    // The level is passed both as the line and as the message level, so each record shows it. With
    // the default level 2, levels 2, 1, 0 and -1 pass, while 3 and 100 are dropped.
    for (int level : {3, 2, 1, 0, -1, 100})
        l.logMessage("f", level, level, KOR_LOG_INFO, "level %d", level);
    // A filtered message is not expanded: this argument is no string.
    l.logMessage("f", 0, 3, KOR_LOG_INFO, "%s", reinterpret_cast<const char*>(1));
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"f:2:1:level 2", "f:1:1:level 1",
                                                    "f:0:1:level 0", "f:-1:1:level -1"}));
}

TEST(LoggerTest, LoggableCutsLongTexts)
{
    KOR::Loggable l;
    Seen seen;
    l.setLogCb(recordCb, &seen);
    // A 5000-byte text reaches the callback cut to 2047 bytes.
    std::string big(5000, 'b');
    l.logMessage("f", 1, 1, KOR_LOG_INFO, "%s", big.c_str());
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], "f:1:1:" + std::string(2047, 'b'));
}

TEST(LoggerTest, SetLoggerCopiesOrRestores)
{
    KOR::Loggable a, b;
    Seen seen;
    a.setLogCb(recordCb, &seen);
    a.setLogLevel(5);
    // setLogger with another object copies its callback, its callback data and its level.
    b.setLogger(&a);
    EXPECT_EQ(b.logCb(), &recordCb);
    EXPECT_EQ(b.logCbData(), &seen);
    EXPECT_EQ(b.logLevel(), 5);
    // setLogger(nullptr) returns to no callback and the default level 2.
    a.setLogger(nullptr);
    EXPECT_EQ(a.logCb(), nullptr);
    EXPECT_EQ(a.logCbData(), nullptr);
    EXPECT_EQ(a.logLevel(), 2);
}

TEST(LoggerTest, StreamLoggerPrefixes)
{
    std::ostringstream os;
    KOR::OStreamLogger logger(os, 9, false);
    const struct {
        int severity;
        const char* prefix;
    } rows[] = {{0, "DBG: "}, {1, "INF: "}, {2, "WRN: "}, {3, "ERR: "}, {7, ""}, {-1, ""}};
    std::string expected;
    for (const auto& r : rows) {
        KOR::LogMessage m(static_cast<KorLogSeverity>(r.severity), "s.cpp", 10);
        m << "t" << r.severity;
        logger.log(m, nullptr);
        expected += std::string(r.prefix) + "t" + std::to_string(r.severity) + " (s.cpp, 10)\n";
    }
    EXPECT_EQ(os.str(), expected);
    EXPECT_EQ(KOR::Loggable::severityStr(static_cast<KorLogSeverity>(7)), std::string("Unknown severity"));
}

TEST(LoggerTest, ResetLoggerRestoresTheDefault)
{
    std::ostringstream os;
    kortest::RecordingLogger other(7);
    int ctx = 0;
    // Every part of the library's logging state is changed first: stream, level, logger and
    // context. This way resetLogger is seen to restore each one.
    KOR::Library::defaultLogger().stream(os);
    KOR::Library::defaultLogger().level(6);
    KOR::Library::logger(other);
    KOR::Library::logContext(&ctx);
    EXPECT_EQ(&KOR::Library::logger(), &other);
    KOR::Library::resetLogger();
    EXPECT_EQ(&KOR::Library::logger(), &KOR::Library::defaultLogger());
    EXPECT_EQ(&KOR::Library::defaultLogger().stream(), &std::cerr);
    EXPECT_EQ(KOR::Library::logger().level(), 3);
    EXPECT_EQ(KOR::Library::logContext(), nullptr);
    // Nothing was written to the redirected stream while it was in use.
    EXPECT_EQ(os.str(), "");
}

} // namespace
