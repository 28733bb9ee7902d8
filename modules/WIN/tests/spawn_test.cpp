// _spawnv(_P_WAIT): arguments reach the child as they are, exit codes,
// programs that cannot start, children killed by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/process.h"

namespace {

// Each test gets a fresh directory under /tmp; TearDown removes it and clears any injected fault
// so none carries into the next test.
class Spawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zel-spawn-XXXXXX";
        // mkdtemp rewrites the XXXXXX of the writable array in place, so dir holds the created
        // name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        win::ClearFaults();
        // The path is single-quoted for the shell; the name mkdtemp makes contains no quote.
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Runs `program` with argv through _spawnv; errno kept in *err.
    static intptr_t run(const std::string& program, const std::vector<std::string>& argv, int* err = nullptr)
    {
        std::vector<const char*> v;
        for (auto& a : argv)
            v.push_back(a.c_str());
        // _spawnv reads argv up to a null entry, and the pointers stay valid because argv outlives
        // the call.
        v.push_back(nullptr);
        // Cleared first so that a stale errno is not mistaken for the call's.
        errno = 0;
        intptr_t r = win::_spawnv(win::_P_WAIT, program.c_str(), v.data());
        if (err)
            *err = errno;
        return r;
    }
    // The arguments the child wrote, one per NUL-terminated record.
    std::vector<std::string> written(const std::string& file) const
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        std::string all = ss.str(), cur;
        // An empty argument arrives as a lone NUL and becomes an empty string here; bytes after
        // the last NUL are dropped.
        for (char c : all) {
            if (c == '\0') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        return out;
    }
    std::string dir;
};

// A child shell writes each of its positional arguments to the file named
// by $0: the shell only reads them as data, so what arrives is what the
// vector held.
const char* kWriteArgs = "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0\"";

TEST_F(Spawn, ArgumentsReachTheChildAsTheyAre)
{
    const std::string marker = dir + "/PWNED";
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "\"double quoted\"",
        "'single quoted'",
        "\"",
        "ends with backslash\\",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "&& touch " + marker + " || true",
        "| cat > " + marker,
        "> " + marker,
        "*",
        "%PATH% ^& \\\\srv\\share",
        "",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
        std::string(100000, 'x'), // no 4096-byte line limit
    };
    const std::string out = dir + "/args";
    // After "-c" the shell takes `out` as $0 and each test string as $1, $2 and so on.
    std::vector<std::string> argv = {"sh", "-c", kWriteArgs, out};
    argv.insert(argv.end(), args.begin(), args.end());
    // With _P_WAIT the call returns the child's exit status, which the script leaves at 0.
    ASSERT_EQ(run("/bin/sh", argv), 0);
    EXPECT_EQ(written(out), args);
    // If any string had been expanded by a shell, the marker file would exist.
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an argument ran as a command";
}

TEST_F(Spawn, ExitCodesAndSignals)
{
    struct Case {
        const char* script;
        intptr_t expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 9", 9},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -USR1 $$", 128 + SIGUSR1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run("/bin/sh", {"sh", "-c", c.script}), c.expected) << c.script;
}

TEST_F(Spawn, ChildStartsWithDefaultSignals)
{
    // A caller that blocks or ignores SIGTERM does not pass that on.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // The parent both blocks and ignores SIGTERM; if the child inherited either, its kill would do
    // nothing and the script would exit with 3 instead.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ign {}, prev {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ign, &prev);
    const intptr_t r = run("/bin/sh", {"sh", "-c", "kill -TERM $$; exit 3"});
    // Handler and mask are restored before the check, so a failure does not leave the test process
    // changed.
    sigaction(SIGTERM, &prev, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r, 128 + SIGTERM);
}

TEST_F(Spawn, ProgramThroughThePathMap)
{
    const std::string script = dir + "/tool.sh";
    std::ofstream(script) << "#!/bin/sh\nexit 42\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* oldDrives = std::getenv("ZEL_PLATFORM_DRIVES");
    // A copy is taken because setenv may invalidate the pointer getenv returned.
    const std::string saved = oldDrives ? oldDrives : "";
    // T maps to the temporary directory, so T:\tool.sh names dir/tool.sh.
    setenv("ZEL_PLATFORM_DRIVES", ("C=/;T=" + dir).c_str(), 1);
    // Called after each change of the variable and again after restoring it, so later tests see
    // the original mapping.
    win::ReloadPathTables();
    EXPECT_EQ(run("T:\\tool.sh", {"tool"}), 42);
    EXPECT_EQ(run(dir + "\\tool.sh", {"tool"}), 42); // separators of both kinds
    int err = 0;
    EXPECT_EQ(run("T:\\missing.exe", {"missing"}, &err), -1);
    EXPECT_EQ(err, ENOENT);
    if (oldDrives)
        setenv("ZEL_PLATFORM_DRIVES", saved.c_str(), 1);
    else
        unsetenv("ZEL_PLATFORM_DRIVES");
    win::ReloadPathTables();
}

TEST_F(Spawn, ProgramsThatCannotStart)
{
    const std::string plain = dir + "/data.txt";
    std::ofstream(plain) << "not a program\n";
    // With no execute bit the file exists but cannot run, which gives EACCES rather than ENOENT.
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    struct Case {
        std::string program;
        int mode;
        bool emptyVector;
        int err;
    } cases[] = {
        {dir + "/absent", win::_P_WAIT, false, ENOENT},
        {plain, win::_P_WAIT, false, EACCES},
        {"/bin/sh", 1, false, EINVAL},
        {"/bin/sh", win::_P_WAIT, true, EINVAL},
        {"", win::_P_WAIT, false, ENOENT},
    };
    for (const Case& c : cases) {
        const char* argv[] = {"x", nullptr};
        // An argument vector whose first entry is already null.
        const char* none[] = {nullptr};
        errno = 0;
        EXPECT_EQ(win::_spawnv(c.mode, c.program.c_str(), c.emptyVector ? none : argv), -1) << c.program;
        EXPECT_EQ(errno, c.err) << c.program;
    }
    errno = 0;
    const char* argv[] = {"x", nullptr};
    EXPECT_EQ(win::_spawnv(win::_P_WAIT, nullptr, argv), -1);
    EXPECT_EQ(errno, EINVAL);
    // errno is not reset here; EINVAL is expected again.
    EXPECT_EQ(win::_spawnv(win::_P_WAIT, "/bin/sh", nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // the fault hook starts nothing
    const std::string marker = dir + "/ran";
    // The injected error code is expected to surface as errno EIO, and the marker's absence shows
    // that no child ran.
    win::InjectFault("_spawnv", win::ERROR_IO_DEVICE);
    int err = 0;
    EXPECT_EQ(run("/bin/sh", {"sh", "-c", "touch \"$0\"", marker}, &err), -1);
    EXPECT_EQ(err, EIO);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

} // namespace
