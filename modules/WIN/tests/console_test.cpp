// The console calls in child processes: one without a controlling
// terminal, one whose controlling terminal is a pseudo-terminal the test
// reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "zel/win/console.h"
#include "zel/win/crt.h"
#include "zel/win/fault.h"
#include "zel/win/win.h"
#include "zel/zel_child.h"

namespace {

// Runs body in a child and returns its exit status (the body's result).
template <class F>
int inChild(F body)
{
    // The child leaves through _exit, so gtest's exit handlers and the stdio buffers copied from
    // the parent are not run or flushed a second time.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (!zel::waitChild(pid, &status, zel::kChildSeconds))
        ADD_FAILURE() << "the forked child did not end within " << zel::kChildSeconds << " s; killed";
    // 200 lies outside the bodies' own codes (0, 10–34) and marks a child that did not exit
    // normally, such as one killed after the timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(Console, NoTerminalFailsThroughTheErrnoMap)
{
    int rc = inChild([] {
        // setsid makes the child a session leader with no controlling terminal, so AllocConsole
        // has no terminal to open.
        if (setsid() < 0)
            return 10;
        if (win::AllocConsole())
            return 11;
        if (win::GetLastError() != 231) // ENXIO: no controlling terminal
            return 12;
        // Without a console, setting the title fails with error 6.
        if (win::SetConsoleTitleA("x") || win::GetLastError() != 6)
            return 13;
        if (!win::FreeConsole()) // succeeds without a console too
            return 14;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Console, TitleAndStreamsGoToTheTerminal)
{
    int master = -1;
    // forkpty makes the pseudo-terminal's slave side the child's controlling terminal and its
    // standard streams; the parent gets the master side to read and write.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The pseudo-terminal is the controlling terminal; the streams
        // start elsewhere and are reopened on it.
        int null = open("/dev/null", O_RDWR);
        // stdin and stderr are moved off the terminal so the test sees whether freopen really
        // reopens them on it; stdout stays on the terminal.
        dup2(null, 0);
        dup2(null, 2);
        if (!win::AllocConsole())
            _exit(20);
        if (win::AllocConsole() || win::GetLastError() != 5) // one console at a time
            _exit(21);
        if (!win::SetConsoleTitleA("Sub Job 8"))
            _exit(22);
        if (!win::freopen("CONOUT$", "w", stderr) || !win::freopen("CONIN$", "r", stdin))
            _exit(23);
        std::fputs("line on the console\n", stderr);
        std::fflush(stderr);
        // This blocks until the parent writes "k\n" to the master.
        int ch = std::fgetc(stdin);
        std::fprintf(stderr, "got %c\n", ch);
        std::fflush(stderr);
        win::FreeConsole();
        _exit(0);
    }
    std::string seen;
    char buf[256];
    bool answered = false;
    // read on the master returns 0 or fails once the child has exited and the slave side is
    // closed, which ends the loop.
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        // The answer is written only once, after the child's first line shows that it has reached
        // fgetc.
        if (!answered && seen.find("line on the console") != std::string::npos) {
            ASSERT_EQ(write(master, "k\n", 2), 2);
            answered = true;
        }
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the console child did not end; killed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    // The title is expected as the terminal escape ESC ] 0 ; text BEL.
    EXPECT_NE(seen.find("\x1b]0;Sub Job 8\x07"), std::string::npos) << seen;
    EXPECT_NE(seen.find("got k"), std::string::npos) << seen;
    close(master);
}

TEST(Console, FreopenMapsOtherNamesAndHonoursFaults)
{
    int rc = inChild([] {
        char dir[] = "/tmp/zel_console_XXXXXX";
        if (!mkdtemp(dir))
            return 30;
        std::string file = std::string(dir) + "/out.txt";
        // A Windows form through the default drive table (C: is /).
        std::string winPath = "C:" + file;
        for (auto& ch : winPath)
            if (ch == '/')
                ch = '\\';
        // tmpfile only supplies an open stream for freopen to reopen.
        FILE* tmp = std::tmpfile();
        if (!win::freopen(winPath.c_str(), "w", tmp))
            return 31;
        std::fputs("mapped", tmp);
        std::fclose(tmp);
        FILE* check = std::fopen(file.c_str(), "r");
        char got[16] = {};
        if (!check || !std::fgets(got, sizeof got, check) || std::strcmp(got, "mapped") != 0)
            return 32;
        std::fclose(check);
        // A missing directory is expected to give error 3.
        if (win::freopen("C:\\nonexistent-dir\\x", "r", std::tmpfile()) || win::GetLastError() != 3)
            return 33;
        // After the injected fault, the following freopen fails on an existing file, and errno
        // must be EIO.
        win::InjectFault("freopen", 5);
        if (win::freopen(winPath.c_str(), "r", std::tmpfile()) || errno != EIO)
            return 34;
        std::remove(file.c_str());
        rmdir(dir);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
