// fopen with "x" and "p", remove and the narrow search, on Windows paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "zel/win/crtfiles.h"
#include "zel/win/fault.h"
#include "zel/zel_child.h"

namespace {

// Gives each test a fresh directory under /tmp, removed with its contents afterwards.
class CrtFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zel-crt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // Joins with a backslash, so each path reaches the layer in Windows form.
    std::string win(const std::string& name) const { return dir + "\\" + name; }
    std::string dir;
};

TEST_F(CrtFiles, ExclusiveAndPrivateCreation)
{
    // With umask 0, the 0600 checked below is the mode the layer chose, not one the umask cut
    // down.
    mode_t old = umask(0);
    FILE* f = win::fopen(win("s.pem").c_str(), "wxp");
    umask(old);
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/s.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // "x" refuses a name that already exists, and the error is ERROR_FILE_EXISTS.
    EXPECT_EQ(win::fopen(win("s.pem").c_str(), "wxp"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
    FILE* r = win::fopen(win("s.pem").c_str(), "rp");
    ASSERT_NE(r, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, r), 4u);
    fclose(r);
    // a file others may write, and a link, are refused for private reading
    chmod((dir + "/s.pem").c_str(), 0620);
    // Group write (0620) is enough for private reading to be refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(win::fopen(win("s.pem").c_str(), "rp"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    chmod((dir + "/s.pem").c_str(), 0600);
    ASSERT_EQ(symlink((dir + "/s.pem").c_str(), (dir + "/l.pem").c_str()), 0);
    // A symbolic link is refused both for private reading and for exclusive private creation.
    EXPECT_EQ(win::fopen(win("l.pem").c_str(), "rp"), nullptr);
    EXPECT_EQ(win::fopen(win("l.pem").c_str(), "wxp"), nullptr);
    // the plain modes still work
    FILE* w = win::fopen(win("plain.txt").c_str(), "w");
    ASSERT_NE(w, nullptr);
    fclose(w);
    // "q" is no mode, so the call gives ERROR_INVALID_PARAMETER.
    EXPECT_EQ(win::fopen(win("plain.txt").c_str(), "q"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(win::fopen(win("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    // A path rooted at the top is refused for private creation.
    EXPECT_EQ(win::fopen("\\rooted.korpem", "wxp"), nullptr);
}

TEST_F(CrtFiles, PrivateReadingRefusesAnotherOwner)
{
    FILE* f = win::fopen(win("o.pem").c_str(), "wxp");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // chown to 65534 gives the file an owner other than this process.
    ASSERT_EQ(chown((dir + "/o.pem").c_str(), 65534, 65534), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // the process owner reads its own files only
        FILE* r = win::fopen(win("o.pem").c_str(), "rp");
        // The result comes back through the exit status: 0 when the read was refused with
        // ERROR_ACCESS_DENIED, 1 otherwise.
        _exit(r == nullptr && win::GetLastError() == win::ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    // waitChild gives up after kChildSeconds, so a child that never ends fails the test instead of
    // hanging it.
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CrtFiles, RemoveAndNarrowSearch)
{
    // One name is made of UTF-8 bytes beyond ASCII. The narrow search must give it back with the
    // same bytes.
    for (const char* n : {"a.korpem", "b.korpem", "c.txt", "\xc3\xa9t\xc3\xa9.korpem"}) {
        FILE* f = win::fopen(win(n).c_str(), "w");
        ASSERT_NE(f, nullptr) << n;
        fclose(f);
    }
    win::WIN32_FIND_DATAA d;
    // do-while, because FindFirstFileA already filled d with the first match.
    win::HANDLE h = win::FindFirstFileA(win("*.korpem").c_str(), &d);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    std::set<std::string> names;
    do
        names.insert(d.cFileName);
    while (win::FindNextFileA(h, &d));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    win::FindClose(h);
    EXPECT_EQ(names, (std::set<std::string>{"a.korpem", "b.korpem", "\xc3\xa9t\xc3\xa9.korpem"}));
    EXPECT_EQ(win::remove(win("a.korpem").c_str()), 0);
    // A second remove of the same name fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(win::remove(win("a.korpem").c_str()), -1);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(win::FindFirstFileA(win("*.none").c_str(), &d), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    // The injected code 5 is reported as ERROR_ACCESS_DENIED.
    win::InjectFault("remove", 5);
    EXPECT_EQ(win::remove(win("b.korpem").c_str()), -1);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // Faults are cleared so nothing armed here reaches another test.
    win::ClearFaults();
}

TEST(CrtEnvironment, PutenvSetsAndRemoves)
{
    // The value holds a space and an '=', and both are kept. std::getenv sees the same value, so
    // the process environment itself is changed.
    EXPECT_EQ(win::_putenv_s("ZEL_CRT_TEST_VAR", "a b=c"), 0);
    EXPECT_STREQ(win::getenv("ZEL_CRT_TEST_VAR"), "a b=c");
    EXPECT_STREQ(std::getenv("ZEL_CRT_TEST_VAR"), "a b=c");
    EXPECT_EQ(win::_putenv_s("ZEL_CRT_TEST_VAR", "second"), 0);
    EXPECT_STREQ(win::getenv("ZEL_CRT_TEST_VAR"), "second");
    // An empty value removes the variable instead of storing an empty string.
    EXPECT_EQ(win::_putenv_s("ZEL_CRT_TEST_VAR", ""), 0);
    EXPECT_EQ(win::getenv("ZEL_CRT_TEST_VAR"), nullptr);
    // An empty name, a name holding '=', and a null value are each refused with EINVAL.
    EXPECT_EQ(win::_putenv_s("", "x"), EINVAL);
    EXPECT_EQ(win::_putenv_s("A=B", "x"), EINVAL);
    EXPECT_EQ(win::_putenv_s("ZEL_CRT_TEST_VAR", nullptr), EINVAL);
    EXPECT_EQ(win::getenv(nullptr), nullptr);
}

} // namespace
