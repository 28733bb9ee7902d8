/*
 * Tests for the shared helpers: the standard-error line writers and where each puts its newline,
 * lazy binding of shared-library symbols, bounded stopping and waiting for forked children, and
 * recognition of stub file names. Each test calls a helper directly and checks its result.
 * Standard-error output is captured through gtest's capture hooks and matched against regular
 * expressions anchored at both ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cstring>
#include <regex>
#include <string>

#include "zel/zel_child.h"
#include "zel/zel_common.h"
#include "zel/zel_lazylib.h"
#include "zel/zel_stubname.h"

namespace {

// Runs fn while gtest holds standard error and returns everything fn wrote there. It takes a plain
// function pointer, so only lambdas without captures, like those in the case table, can be passed.
std::string capture(void (*fn)())
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// ZEL_NL_AFTER ends the line with a newline, ZEL_NL_BEFORE starts it with one, and ZEL_NL_BOTH
// does both. For zel_stderr_line_fn a first argument of 1 puts the newline before and 0 puts it
// after. The _os form drops the process and time fields, joins its fields with colons and has a
// newline on both sides.
TEST(StderrLines, NewlinePlacementPerLibraryFamily)
{
    struct Case {
        void (*fn)();
        const char* pattern;
    } cases[] = {
        {[] { zel_stderr_line(ZEL_NL_AFTER, "FAM/Src/x.c", 12, 3, "boom"); },
         R"(^\d+\t \d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{1,2}:\d{1,2}\tFAM/Src/x\.c:12\t3\t:boom\n$)"},
        {[] { zel_stderr_line(ZEL_NL_BEFORE, "I18N", 7, 0, "t"); },
         R"(^\n\d+\t [0-9/]+ [0-9:]+\tI18N:7\t0\t:t$)"},
        {[] { zel_stderr_line(ZEL_NL_BOTH, "CAM", 1, 2, ""); },
         R"(^\n\d+\t [0-9/]+ [0-9:]+\tCAM:1\t2\t:\n$)"},
        {[] { zel_stderr_line_fn(1, "DCM/Src/DCM", "DCMReset", 44, 3, "x"); },
         R"(^\n\d+\t \d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tDCM/Src/DCM:DCMReset:44\t3\t:x$)"},
        {[] { zel_stderr_line_fn(0, "BMM", "f", 1, 1, "y"); },
         R"(^\d+\t \d\d/\d\d/\d{4} \d\d:\d\d:\d\d\tBMM:f:1\t1\t:y\n$)"},
        {[] { zel_stderr_line_os("SpecOS", "g", 9, 3, "z"); }, R"(^\nSpecOS:g:9:3:z\n$)"},
    };
    // Each pattern has ^ and $ and std::regex is not multiline, so a stray newline makes the
    // search fail. The captured text is printed when a case fails.
    for (const auto& c : cases) {
        std::string out = capture(c.fn);
        EXPECT_TRUE(std::regex_search(out, std::regex(c.pattern))) << out;
    }
}

// An unknown library opens to null. A symbol that exists binds and can be called through its typed
// pointer. A failed bind returns false and writes null into the target.
TEST(LazyLibrary, BindsPresentFunctionsAndRefusesMissingOnes)
{
    EXPECT_EQ(zel::openLibrary("libzel-no-such-library.so.1"), nullptr);
    void* c = zel::openLibrary("libc.so.6");
    ASSERT_NE(c, nullptr);
    // Both members have strlen's pointer type, so a bound symbol can be called with type checking.
    struct {
        decltype(&::strlen) length;
        decltype(&::strlen) missing;
    } api{nullptr, nullptr};
    ASSERT_TRUE(ZEL_LAZY_BIND(c, api, length, strlen));
    EXPECT_EQ(api.length("four"), 4u);
    // The pointer is set to a non-null value first, so the null checked below proves that the
    // failed bind cleared it.
    api.missing = &::strlen;
    EXPECT_FALSE(zel::bindSymbol(c, "zel_no_such_function", api.missing));
    EXPECT_EQ(api.missing, nullptr);
}

// A child that ignores SIGTERM: the bounded stop gives up at its bound,
// names the process, kills it and reaps it (no zombie left behind); one
// that ends by itself is waited for and its status kept.
TEST(ChildProcess, BoundedStopKillsWhatIgnoresSigtermAndReapsIt)
{
    // The pipe is a handshake. The parent reads only after the child has set SIGTERM to ignored.
    // Without it, the stop could arrive while the default action still applies, the child would
    // simply die, and the test would prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t stubborn = fork();
    ASSERT_GE(stubborn, 0);
    if (stubborn == 0) {
        signal(SIGTERM, SIG_IGN);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1); // SIGTERM is ignored from here on
    close(ready[0]);
    close(ready[1]);
    // The measured time must be at least the 0.5 s bound, which shows stopChild waited before it
    // escalated. It must stay below 5 s, which shows it did not hang after the kill.
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    std::string why = zel::stopChild(stubborn, "the stubborn peer", 0.5, &status);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(why.find("the stubborn peer (process " + std::to_string(stubborn) + ") did not stop"),
              std::string::npos)
        << why;
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    struct stat st;
    // A missing /proc entry and waitpid returning -1 both show the killed child was reaped and not
    // left as a zombie.
    EXPECT_NE(stat(("/proc/" + std::to_string(stubborn)).c_str(), &st), 0) << "a zombie is left";
    EXPECT_EQ(waitpid(stubborn, nullptr, WNOHANG), -1);

    // This child exits with code 7 at once, so waitChild has to collect a normal exit status.
    pid_t quick = fork();
    ASSERT_GE(quick, 0);
    if (quick == 0)
        _exit(7);
    ASSERT_TRUE(zel::waitChild(quick, &status, zel::kChildSeconds));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    // Not a child (any more): nothing to wait for, nothing sent.
    EXPECT_FALSE(zel::waitChild(quick, &status, 1));
    // This child keeps the default SIGTERM action. stopChild returns an empty string and the
    // status shows SIGTERM, so no SIGKILL was needed.
    pid_t obeys = fork();
    ASSERT_GE(obeys, 0);
    if (obeys == 0) {
        for (;;)
            pause();
    }
    EXPECT_EQ(zel::stopChild(obeys, "a plain child", 5, &status), "");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(StubName, ExtensionOfTheLastElementOfRegularFiles)
{
    struct Case {
        const char* path;
        bool stub;
    } cases[] = {
        {"a.vrs", true},          {"b.VRS_", true},          {"c.vrsx", true},
        {"C:\\d\\e.VrS", true},   {"/x/.vrs", true},         {"d.vrs.txt", false},
        {"vrs", false},           {"a.vr", false},           {"a.", false},
        {"x.vrs\\f", false},      {"x.vrs/f.txt", false},    {"", false},
        {"a.v", false},           {"a.vrt", false},          {"a.wrs", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel_is_stub_name(1, c.path), c.stub ? 1 : 0) << c.path;
        // The path is widened one char at a time. This is exact for these ASCII cases and checks
        // that the UTF-16 entry point gives the same answer.
        std::u16string w(c.path, c.path + std::strlen(c.path));
        EXPECT_EQ(zel_is_stub_name16(1, w.c_str()), c.stub ? 1 : 0) << c.path;
        // Directories, links and the rest are never stubs by name.
        for (uint32_t type : {0u, 2u, 3u, 4u})
            EXPECT_EQ(zel_is_stub_name(type, c.path), 0) << c.path << " type " << type;
    }
    // A null path gives 0 from both forms.
    EXPECT_EQ(zel_is_stub_name(1, nullptr), 0);
    EXPECT_EQ(zel_is_stub_name16(1, nullptr), 0);
}

} // namespace
