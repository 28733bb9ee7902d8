/*
 * Tests Ltfs_Logger's level filter, its mapping of levels to callback severities and stdout names,
 * file-name trimming, the 1023-character limit and the line buffering of bufferizedLog. Capture's
 * logger passes each message to a callback that collects file, line, severity and text. A plain
 * logger with no callback prints "LEVEL >> file:line >> text\n" to stdout instead.
 */
#include "zel/ltfs/Ltfs_Logger.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <string>

using L = Ltfs_Logger;

TEST(LtfsLogger, ThresholdIsSignedAndZeroSilences)
{
    struct Case {
        int32_t threshold;
        int32_t level;
        bool written;
    } cases[] = {
        {1, 1, true},  {1, 2, false}, {3, 3, true},  {3, 4, false}, {5, 5, true},
        {0, 1, false}, {-1, 1, false}, {-1, -2, true}, {5, 7, false}, {7, 7, true},
    };
    for (const Case& c : cases) {
        Capture cap(static_cast<L::loglevel_t>(c.threshold));
        cap.logger.logMessage(static_cast<L::loglevel_t>(c.level), "f.cpp", 1, "x");
        cap.logger.bufferizedLog(static_cast<L::loglevel_t>(c.level), "f.cpp", 1, "y\n");
        EXPECT_EQ(cap.lines.size(), c.written ? 2u : 0u) << c.threshold << " " << c.level;
    }
}

TEST(LtfsLogger, DefaultThresholdPassesErrorsOnly)
{
    // The default threshold lets level 1 (ERROR) through and drops WARNING.
    L logger;
    testing::internal::CaptureStdout();
    logger.logMessage(L::LOG_WARNING, "f.cpp", 1, "hidden");
    logger.logMessage(L::LOG_ERROR, "f.cpp", 2, "shown %d", 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ERROR >> f.cpp:2 >> shown 5\n");
}

TEST(LtfsLogger, CallbackSeveritiesAndStdoutLevelNames)
{
    struct Case {
        int32_t level;
        ZelLogSeverity severity;
        const char* name;
    } cases[] = {
        {1, ZEL_LOG_SEV_ERROR, "ERROR"}, {2, ZEL_LOG_SEV_WARNING, "WARNING"},
        {3, ZEL_LOG_SEV_INFO, "INFO"},   {4, ZEL_LOG_SEV_DEBUG, "DEBUG"},
        {5, ZEL_LOG_SEV_DEBUG, "DEBUG"}, {-3, ZEL_LOG_SEV_DEBUG, "DEBUG"},
    };
    for (const Case& c : cases) {
        Capture cap(static_cast<L::loglevel_t>(100));
        cap.logger.setLogLevel(static_cast<L::loglevel_t>(100));
        cap.logger.logMessage(static_cast<L::loglevel_t>(c.level), "a.cpp", 9, "t");
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0].severity, c.severity);

        L plain(static_cast<L::loglevel_t>(100));
        testing::internal::CaptureStdout();
        plain.logMessage(static_cast<L::loglevel_t>(c.level), "a.cpp", 9, "t");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.name) + " >> a.cpp:9 >> t\n");
    }
}

TEST(LtfsLogger, FileNameSplitsOnBackslashOnly)
{
    struct Case {
        const char* file;
        const char* reported;
    } cases[] = {
        {"modules/LTFS/Src/Ltfs_Label.cpp", "modules/LTFS/Src/Ltfs_Label.cpp"},
        {"C:\\src\\ltfs\\Ltfs_Label.cpp", "Ltfs_Label.cpp"},
        {"a/b\\c/d.cpp", "c/d.cpp"},
        {"plain.cpp", "plain.cpp"},
    };
    for (const Case& c : cases) {
        Capture cap;
        cap.logger.logMessage(L::LOG_ERROR, c.file, 3, "x");
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0].file, c.reported);
        EXPECT_EQ(cap.lines[0].line, 3u);
    }
}

TEST(LtfsLogger, MessageIsCutAt1023Characters)
{
    Capture cap;
    std::string longText(3000, 'q');
    cap.logger.logMessage(L::LOG_ERROR, "f", 1, "%s", longText.c_str());
    ASSERT_EQ(cap.lines.size(), 1u);
    // 3000 formatted characters are cut to the first 1023.
    EXPECT_EQ(cap.lines[0].text, std::string(1023, 'q'));
}

TEST(LtfsLogger, BufferedLogEmitsWholeLines)
{
    struct Case {
        std::vector<const char*> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {{"abc", "def\n"}, {"abcdef"}},
        {{"x\ny\n"}, {"x", "y"}},
        {{"\n"}, {""}},
        {{"a", "b"}, {}},
        {{"one\ntw", "o\nthr"}, {"one", "two"}},
    };
    for (const Case& c : cases) {
        Capture cap;
        for (const char* p : c.pieces)
            cap.logger.bufferizedLog(L::LOG_ERROR, "f", 0, "%s", p);
        std::vector<std::string> got;
        for (const auto& l : cap.lines)
            got.push_back(l.text);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(LtfsLogger, BufferedLineTakesTheLevelFileAndLineOfTheCompletingCall)
{
    Capture cap;
    cap.logger.bufferizedLog(L::LOG_WARNING, "first.cpp", 1, "par");
    // The completed line reports the level, file and line of the call that ended it, not the one
    // that started it.
    cap.logger.bufferizedLog(L::LOG_ERROR, "second.cpp", 2, "tial\n");
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0].text, "partial");
    EXPECT_EQ(cap.lines[0].file, "second.cpp");
    EXPECT_EQ(cap.lines[0].line, 2u);
    EXPECT_EQ(cap.lines[0].severity, ZEL_LOG_SEV_ERROR);
}

TEST(LtfsLogger, FullPendingLineIsLoggedAndTheRestOfTheCallDropped)
{
    Capture cap;
    cap.logger.bufferizedLog(L::LOG_ERROR, "f", 0, "abc");
    std::string text(1023, 'z');
    text += "\nnext\n";
    cap.logger.bufferizedLog(L::LOG_ERROR, "f", 0, "%s", text.c_str());
    ASSERT_EQ(cap.lines.size(), 1u);
    // The pending line holds at most 1023 characters: "abc" plus 1020 z fill it (3 + 1020), the
    // line is logged, and the rest of that call, "\nnext\n" included, is dropped.
    EXPECT_EQ(cap.lines[0].text, "abc" + std::string(1020, 'z'));
    // The pending line is empty again: a new text starts afresh.
    cap.logger.bufferizedLog(L::LOG_ERROR, "f", 0, "after\n");
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[1].text, "after");
}

TEST(LtfsLogger, CopyTakesThePendingLine)
{
    Capture cap;
    cap.logger.bufferizedLog(L::LOG_ERROR, "f", 0, "pend");
    // The copy takes the pending text and the same callback, so completing the line on the copy
    // emits "pending" into cap.
    Ltfs_Logger copy(cap.logger);
    copy.bufferizedLog(L::LOG_ERROR, "f", 0, "ing\n");
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0].text, "pending");
}
