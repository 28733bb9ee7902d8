// The provider's log: line stamps, the catch lines, LogMessageOnExit on each
// target (the session's server log against the test SOAP server), its
// error text, and the directories of a log path.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detcontrolv2.h"
#include "provider_fixture.h"
#include "session_fixture.h"
#include "zel/fam/fam_types.h"

using namespace Av::DETEx;

namespace {

// The stamp is "[year/month/day hour:minute:second.milliseconds-thread] ". Month, day, hour,
// minute and second are zero-padded to two digits. Year, milliseconds and thread are plain
// decimals, so 45 ms gives ".45", 7 gives ".7" and year 802 stays "802". The third SYSTEMTIME
// field, the day of the week, does not show, so 2 and 0 in those rows change nothing.
TEST(LineStamp, Formats)
{
    // A SYSTEMTIME in its member order (year, month, day of week, day, hour, minute, second,
    // milliseconds), then the thread id and the expected stamp with its trailing space.
    struct Case {
        win::SYSTEMTIME t;
        uint32_t thread;
        const char* want;
    } cases[] = {
        {{2024, 3, 2, 5, 9, 7, 2, 45}, 1234, "[2024/03/05 09:07:02.45-1234] "},
        {{2024, 3, 2, 5, 9, 7, 2, 123}, 1234, "[2024/03/05 09:07:02.123-1234] "},
        {{2024, 12, 0, 31, 23, 59, 59, 7}, 1, "[2024/12/31 23:59:59.7-1] "},
        {{802, 1, 0, 1, 0, 0, 0, 0}, 4294967295u, "[802/01/01 00:00:00.0-4294967295] "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineStamp(c.t, c.thread), c.want);
    // A catch line puts function, file and line in brackets joined by "|", then the CamRetCode in
    // decimal.
    EXPECT_EQ(CatchCamRetCodeLine("DETControlV2::ZELDisconnect", "src/x.cpp", 12, 58),
              "catch [DETControlV2::ZELDisconnect|src/x.cpp|12]CamRetCode (58)");
    // LastError follows in hex with a 0x prefix and no padding, so zero prints as "0x0".
    EXPECT_EQ(CatchCamRetCodeLastErrorLine("DETControlV2::ZELConnect", "src/x.cpp", 12, 42, 0x80000001u),
              "catch [DETControlV2::ZELConnect|src/x.cpp|12]CamRetCode (42) LastError(0x80000001)");
    EXPECT_EQ(CatchCamRetCodeLastErrorLine("F::g", "a.cpp", 3, 1, 0), "catch [F::g|a.cpp|3]CamRetCode (1) LastError(0x0)");
    // The at-form names only the bracketed place; the call-form puts the called name before the
    // bracket.
    EXPECT_EQ(UnknownExceptionAtLine("F::g", "a.cpp", 3), "Unknown exception ocurred at [F::g|a.cpp|3]");
    EXPECT_EQ(UnknownExceptionCallLine("ZEL::IArchiveObject->cd", "F::g", "a.cpp", 3),
              "Unknown exception ocurred ZEL::IArchiveObject->cd [F::g|a.cpp|3]");
}

// Points the vendor directory at Q:\vd, which the Scratch drive table maps to dir/q/vd, so the
// file target writes dir/q/vd/zelinterplay.log.
class Log : public iptest::Scratch {
protected:
    void SetUp() override
    {
        iptest::Scratch::SetUp();
        vendorDirectory("Q:\\vd");
        // Made here so the log file has a directory to go in; a failure stops the test before any
        // request is built.
        ASSERT_EQ(mkdir((dir + "/q/vd").c_str(), 0755), 0);
    }
    std::string logText() const { return iptest::readFile(dir + "/q/vd/zelinterplay.log"); }
};

// One file-target line: a stamp in LineStamp's shape, allowing one to three millisecond digits and
// any length of year and thread id, then "File: " with the rest captured.
const std::regex kLine(R"(^\[\d+/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{1,3}-\d+\] File: (.*)$)");

TEST_F(Log, FileTargetAndErrorText)
{
    DETControlV2 r;
    // Target 0 is the log file and returns 0. The error text is "Interplay JobID:", the job id, ",
    // " and the formatted message; with no job id set, the id part is empty.
    EXPECT_EQ(r.LogMessageOnExit(0, "src/a.cpp", "DETControlV2::Action", 435, CAM_LOG_ERROR, "value %s", "x"), 0u);
    EXPECT_EQ(r.ErrorText(), "Interplay JobID:, value x") << "an empty job id";
    // The id applies from the next message on; the first log line keeps the empty id.
    r.SetJobId("J1");
    // A debug-severity message still reaches the file; it is the second line checked below.
    r.LogMessageOnExit(0, "src/a.cpp", "DETControlV2::Action", 436, CAM_LOG_DEBUG, "ServerID mismatch %s <> %s", "S1",
                       "S2");
    EXPECT_EQ(r.ErrorText(), "Interplay JobID:J1, ServerID mismatch S1 <> S2");
    // Targets that go nowhere change the texts only.
    for (int target : {4, -1}) {
        // None of these adds a line; the file still holds exactly two at the end.
        r.LogMessageOnExit(target, "src/a.cpp", "F", 1, CAM_LOG_ERROR, "nowhere %d", target);
        EXPECT_EQ(r.ErrorText(), "Interplay JobID:J1, nowhere " + std::to_string(target));
    }
    // The server targets without their session or job: nothing sent.
    for (int target : {1, 2, 3})
        EXPECT_EQ(r.LogMessageOnExit(target, "src/a.cpp", "F", 1, CAM_LOG_ERROR, "no session"), 0u);
    std::vector<std::string> lines = iptest::lines(logText());
    ASSERT_EQ(lines.size(), 2u) << logText();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    // After the stamp come file, function and line with their labels, then " ==> " and the error
    // text as it stood at that call.
    EXPECT_EQ(m[1].str(), "src/a.cpp, Function: DETControlV2::Action, Line: 435 ==> Interplay JobID:, value x");
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_EQ(m[1].str(), "src/a.cpp, Function: DETControlV2::Action, Line: 436 ==> Interplay JobID:J1, ServerID "
                          "mismatch S1 <> S2");
    // The thread id is this thread's.
    EXPECT_NE(lines[1].find("-" + std::to_string(gettid()) + "] "), std::string::npos);
}

// The log file is private: created 0600; a planted link or another
// user's file loses the line rather than take it.
TEST_F(Log, PrivateLogFile)
{
    // Giving the file to another uid with chown needs root.
    ASSERT_EQ(geteuid(), 0u) << "the owner case needs root (CI runs as root)";
    const std::string log = dir + "/q/vd/zelinterplay.log", victim = dir + "/victim.txt";
    DETControlV2 r;
    r.LogMessageOnExit(0, "a.cpp", "F", 1, CAM_LOG_ERROR, "first");
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::remove(log.c_str());
    std::ofstream(victim) << "keep\n";
    // The log path is replaced by a symlink to a file outside the log directory.
    ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
    r.LogMessageOnExit(0, "a.cpp", "F", 1, CAM_LOG_ERROR, "through a link");
    // The message does not go through the link, so the linked file keeps its text.
    EXPECT_EQ(iptest::readFile(victim), "keep\n");
    std::remove(log.c_str());
    std::ofstream(log) << "theirs\n";
    // A regular file now sits at the log path but belongs to another uid; its contents must stay
    // as they are.
    ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
    r.LogMessageOnExit(0, "a.cpp", "F", 1, CAM_LOG_ERROR, "into another user's file");
    EXPECT_EQ(logText(), "theirs\n");
    EXPECT_EQ(r.ErrorText(), "Interplay JobID:, into another user's file") << "the error text still changes";
}

// The error text holds kMessageBufferSize bytes including the terminator. "Interplay JobID:J1, "
// is 20 characters, so a 5000-character message keeps only its first kMessageBufferSize - 21
// characters.
TEST_F(Log, LongTextIsCut)
{
    DETControlV2 r;
    r.SetJobId("J1");
    const std::string text(5000, 'x');
    r.LogMessageOnExit(0, "a.cpp", "F", 1, CAM_LOG_ERROR, "%s", text.c_str());
    const std::string got = r.ErrorText();
    EXPECT_EQ(got.size(), kMessageBufferSize - 1);
    EXPECT_EQ(got, "Interplay JobID:J1, " + text.substr(0, kMessageBufferSize - 1 - 20));
    // A job id longer than the buffer leaves a cut prefix alone.
    r.SetJobId(std::string(3000, 'j'));
    // A 3000-character id fills the buffer before the message starts, so "tail" is lost and the
    // text is still one byte short of the buffer size.
    r.LogMessageOnExit(7, "a.cpp", "F", 1, CAM_LOG_ERROR, "tail");
    EXPECT_EQ(r.ErrorText().size(), kMessageBufferSize - 1);
    EXPECT_EQ(r.ErrorText().find("tail"), std::string::npos);
}

// A sink that throws what it is given.
template <class T>
class ThrowingSink : public ServerLogSink {
public:
    // Keeps a copy of the value and throws it from every logToServer call, so each catch clause
    // around the sink can be reached by type.
    explicit ThrowingSink(T value) : value_(value) {}
    void logToServer(const char*, const char*, const char*, const char*, int, CamLogSeverity, const char*) override
    {
        throw value_;
    }
    T value_;
};

// Each exception type is tried on each server target. A CamRetCode or FamRetCode becomes the error
// text, with its code and a LastError, and is written as an ordinary "File:" line from the
// provider's own source. An int reaches the unknown-exception catch instead, which leaves the
// message as the error text and writes a call-form line.
TEST_F(Log, ThrowingServerLog)
{
    struct Case {
        const char* what;
        std::function<ServerLogSink*()> make;
        std::string wantError; // empty: the message stays the error text
        std::string wantLine;  // in the log file, after the stamp
    };
    // The provider's own source (named from the project root; a compiler
    // cache may hand it relative to the build tree instead).
    const std::string self = "modules/INTERPLAY/Src/Windows/detlog.cpp";
    std::vector<Case> cases = {
        {"CamRetCode", [] { return new ThrowingSink<CamRetCode>(static_cast<CamRetCode>(7)); },
         "Interplay JobID:J1, catch CamRetCode (7) LastError(0x2) on logToServer",
         self + ", Function: DETControlV2::LogMessageOnExit, Line: "},
        {"FamRetCode", [] { return new ThrowingSink<FamRetCode>(FamRetCode{9}); },
         "Interplay JobID:J1, catch FamRetCode (9) LastError(0x2) on logToServer",
         self + ", Function: DETControlV2::LogMessageOnExit, Line: "},
        {"int", [] { return new ThrowingSink<int>(5); }, "",
         self + "|"},
    };
    // Counts across every case and target, so each message and each expected error text is
    // distinct.
    int n = 0;
    for (const Case& c : cases) {
        for (int target : {1, 2, 3}) {
            // Removed first so the one-line check sees only this iteration's output.
            std::remove((dir + "/q/vd/zelinterplay.log").c_str());
            std::unique_ptr<ServerLogSink> sink(c.make());
            // Declared after the sink, so the request is destroyed first and does not outlive the
            // sink it was given.
            DETControlV2 r;
            r.SetJobId("J1");
            r.SetServerLogSink(target, sink.get());
            // A throwing sink makes the call return 1; the same targets without a sink returned 0.
            EXPECT_EQ(r.LogMessageOnExit(target, "a.cpp", "F", 1, CAM_LOG_ERROR, "message %d", ++n), 1u) << c.what;
            const std::string want = c.wantError.empty() ? "Interplay JobID:J1, message " + std::to_string(n)
                                                         : c.wantError;
            EXPECT_EQ(r.ErrorText(), want) << c.what;
            char buf[256] = {};
            uint32_t len = sizeof buf;
            EXPECT_EQ(r.GetError(buf, &len), keSuccess);
            EXPECT_EQ(buf, want) << "GetErrorEx returns the catch message";
            std::vector<std::string> lines = iptest::lines(logText());
            // Only the catch line is written; the message itself does not reach the file on a
            // server target.
            ASSERT_EQ(lines.size(), 1u) << c.what << ":\n" << logText();
            const std::string head = c.wantError.empty()
                                         ? "] Unknown exception ocurred logToServer [DETControlV2::LogMessageOnExit|"
                                         : "] File: ";
            EXPECT_NE(lines[0].find(head), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.wantLine), std::string::npos) << lines[0];
            if (!c.wantError.empty()) {
                // The typed catch line ends with the catch text, because that text is its message.
                EXPECT_EQ(lines[0].substr(lines[0].size() - c.wantError.size()), c.wantError);
            }
        }
    }
}

// Many messages from two threads while a third reads the error text: every
// text read is one whole message.
TEST_F(Log, MessagesAreNeverTorn)
{
    // Two writers repeat whole messages of different lengths. A torn read, such as part of one
    // message over the tail of the other, would give a text outside the allowed set.
    DETControlV2 r;
    r.SetJobId("J1");
    // The empty text covers reads made before either writer's first message.
    std::set<std::string> allowed = {""};
    const std::string a(600, 'a'), b(900, 'b');
    allowed.insert("Interplay JobID:J1, " + a);
    allowed.insert("Interplay JobID:J1, " + b);
    std::atomic<bool> done{false};
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < 2000; ++i)
            r.LogMessageOnExit(9, "a.cpp", "F", 1, CAM_LOG_ERROR, "%s", text.c_str());
    };
    std::thread w1(writer, a), w2(writer, b);
    std::thread reader([&] {
        char buf[2048];
        // Polls until both writers have joined; every successful read must match one allowed text.
        while (!done.load()) {
            uint32_t len = sizeof buf;
            if (r.GetError(buf, &len) == keSuccess) {
                EXPECT_TRUE(allowed.count(buf)) << "torn: " << std::string(buf).substr(0, 40);
            }
        }
    });
    w1.join();
    w2.join();
    // Set only after both joins, so the reader runs alongside every write.
    done = true;
    reader.join();
}

// The session's server log: one log package per line.
TEST_F(Log, SessionTargetReachesTheServer)
{
    camtest::ScenarioServer server(R"({"server": {"product_version": "7.2.1", "session_id": 4711},
                                       "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}]})");
    camtest::SessionUnderTest t(server);
    t.connect();
    ASSERT_TRUE(t.session->isConnected());
    DETControlV2 r;
    r.SetJobId("J1");
    // The session is borrowed from the fixture and assigned directly, which makes target 1
    // reachable.
    r.session = t.session;
    EXPECT_EQ(r.LogMessageOnExit(1, "src/a.cpp", "DETControlV2::ProcessAsset", 77, CAM_LOG_ERROR, "Unable to get %s",
                                 "Mutex"),
              0u);
    std::vector<std::string> pkgs = server.requests("log_event_pkg");
    ASSERT_EQ(pkgs.size(), 1u);
    // Matches one parameter as ["name", anything, "value"]. The value is a regular expression,
    // which is why the dots below are escaped.
    auto param = [&](const std::string& name, const std::string& value) {
        const std::regex p("\\[\"" + name + "\", \"[^\"]*\", \"" + value + "\"\\]");
        return std::regex_search(pkgs[0], p);
    };
    EXPECT_TRUE(param("object_name", "zelinterplay\\.dll")) << pkgs[0];
    EXPECT_TRUE(param("prog_name", r.ProcessName())) << pkgs[0];
    EXPECT_TRUE(param("funcName", "DETControlV2::ProcessAsset")) << pkgs[0];
    EXPECT_TRUE(param("fileName", "src/a\\.cpp")) << pkgs[0];
    EXPECT_TRUE(param("fileLine", "77")) << pkgs[0];
    // CAM_LOG_ERROR is sent as 3.
    EXPECT_TRUE(param("severity", "3")) << pkgs[0];
    EXPECT_TRUE(param("message", "Interplay JobID:J1, Unable to get Mutex")) << pkgs[0];
    EXPECT_EQ(logText(), "") << "nothing in the log file";
    r.session = nullptr; // borrowed: the request would end a session it owns
    t.session->disconnect();
}

// The names under a directory, recursively, relative to it.
std::set<std::string> tree(const std::string& root, const std::string& below = "")
{
    // Each name starts with "/" and carries its path below root. On recursion a plain file fails
    // opendir and adds only its own name, so files and directories are both listed.
    std::set<std::string> out;
    DIR* d = opendir((root + below).c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out.insert(below + "/" + name);
        for (const std::string& s : tree(root, below + "/" + name))
            out.insert(s);
    }
    closedir(d);
    return out;
}

using DirectoryTree = iptest::Scratch;

TEST_F(DirectoryTree, DrivesSharesAndLinuxPaths)
{
    ASSERT_EQ(mkdir((dir + "/share").c_str(), 0755), 0);
    CreateDirectoryTree("C:\\a\\b\\c");
    EXPECT_EQ(tree(dir + "/c"), (std::set<std::string>{"/a", "/a/b", "/a/b/c"}));
    CreateDirectoryTree("C:\\a\\b\\"); // trailing backslash: b again, harmlessly
    EXPECT_EQ(tree(dir + "/c"), (std::set<std::string>{"/a", "/a/b", "/a/b/c"}));
    // \\srv\share maps to dir/share through ZEL_PLATFORM_SHARES; only the parts after the share
    // are created.
    CreateDirectoryTree("\\\\srv\\share\\x\\y");
    EXPECT_EQ(tree(dir + "/share"), (std::set<std::string>{"/x", "/x/y"}));
    // An absolute Linux path is used as it stands.
    CreateDirectoryTree(dir + "/lin/m/n");
    EXPECT_EQ(tree(dir + "/lin"), (std::set<std::string>{"/m", "/m/n"}));
    // An existing tree: nothing created.
    const std::set<std::string> before = tree(dir);
    CreateDirectoryTree("C:\\a\\b\\c");
    CreateDirectoryTree(dir + "/lin/m");
    EXPECT_EQ(tree(dir), before);
    // A share whose directory is missing: never created.
    std::system(("rm -rf " + dir + "/share").c_str());
    CreateDirectoryTree("\\\\srv\\share\\x\\y");
    struct stat st {};
    EXPECT_NE(stat((dir + "/share").c_str(), &st), 0);
    // A path on no known drive stops at its first failure.
    const std::set<std::string> now = tree(dir);
    // Z: is not in ZEL_PLATFORM_DRIVES, so the first part fails and nothing is created anywhere
    // under dir.
    CreateDirectoryTree("Z:\\p\\q");
    EXPECT_EQ(tree(dir), now);
}

} // namespace
