// Named mutexes: lock file names and modes, ownership and its errors, two
// threads and two processes excluding each other, a dead holder, another
// user against root's lock file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zel/win/mutex.h"
#include "zel/win/rawio.h"
#include "zel/win/win.h"

namespace {

struct LockDir {
    std::string dir;
    LockDir()
    {
        char t[] = "/tmp/win-mutex-XXXXXX";
        dir = ::mkdtemp(t);
        ::chmod(dir.c_str(), 0755); // other users reach the lock files
        ::setenv("ZEL_PLATFORM_LOCK_DIR", dir.c_str(), 1);
    }
    ~LockDir()
    {
        std::system(("rm -rf " + dir).c_str());
        ::unsetenv("ZEL_PLATFORM_LOCK_DIR");
    }
};

// Ends a child with a bounded wait: its exit status, or -1 after SIGKILL.
int reap(pid_t pid, int seconds = 20)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGTERM);
    ::usleep(200000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// True when the descriptor has something to read within `ms`.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

TEST(Mutex, LockFileNameModeAndFirstOwner)
{
    LockDir d;
    const mode_t old = ::umask(077);
    win::HANDLE h = win::CreateMutexA(nullptr, win::TRUE, "ZEL DETVendor Mutex");
    ::umask(old);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(win::GetLastError(), 0u);
    struct stat st;
    const std::string file = d.dir + "/zelmutex-ZEL%20DETVendor%20Mutex";
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(win::ReleaseMutex(h));
    EXPECT_TRUE(win::CloseHandle(h));

    // Names that could leave the directory or meet another name's file.
    h = win::CreateMutexA(nullptr, win::FALSE, "../a/b%c\xc3\xa9");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(::lstat((d.dir + "/zelmutex-..%2Fa%2Fb%25c%C3%A9").c_str(), &st), 0);
    EXPECT_TRUE(win::CloseHandle(h));

    EXPECT_EQ(win::CreateMutexA(nullptr, win::TRUE, ""), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(win::CreateMutexA(nullptr, win::TRUE, std::string(300, 'x').c_str()), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, "never made"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);

    // A lock file that is a symbolic link is not followed.
    ASSERT_EQ(::symlink("/etc/passwd", (d.dir + "/zelmutex-link").c_str()), 0);
    EXPECT_EQ(win::CreateMutexA(nullptr, win::TRUE, "link"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST(Mutex, MissingDirectoryAndOwnership)
{
    LockDir d;
    ::setenv("ZEL_PLATFORM_LOCK_DIR", (d.dir + "/missing").c_str(), 1);
    EXPECT_EQ(win::CreateMutexA(nullptr, win::TRUE, "m"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    ::setenv("ZEL_PLATFORM_LOCK_DIR", d.dir.c_str(), 1);

    win::HANDLE a = win::CreateMutexA(nullptr, win::TRUE, "m");
    ASSERT_NE(a, nullptr);
    // A second handle of this process meets the lock as another process
    // would.
    win::HANDLE b = win::CreateMutexA(nullptr, win::TRUE, "m");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(win::ReleaseMutex(b));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);
    EXPECT_EQ(win::WaitForSingleObject(b, 0), win::WAIT_FAILED);

    // The owner may wait again; each ownership is released once.
    EXPECT_EQ(win::WaitForSingleObject(a, win::INFINITE), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::ReleaseMutex(a));
    EXPECT_TRUE(win::ReleaseMutex(a));
    EXPECT_FALSE(win::ReleaseMutex(a));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);

    // Another thread may not release what this one owns.
    EXPECT_EQ(win::WaitForSingleObject(b, win::INFINITE), win::WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_FALSE(win::ReleaseMutex(b));
        EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);
    }).join();
    EXPECT_TRUE(win::ReleaseMutex(b));
    EXPECT_TRUE(win::CloseHandle(a));
    EXPECT_TRUE(win::CloseHandle(b));
}

// Two threads, each with its own handle or sharing one: the second owns
// the mutex only after the first released it.
TEST(Mutex, TwoThreadsExcludeEachOther)
{
    LockDir d;
    for (bool shared : {false, true}) {
        std::mutex logLock;
        std::vector<std::string> log;
        auto note = [&](const std::string& s) {
            std::lock_guard<std::mutex> g(logLock);
            log.push_back(s);
        };
        win::HANDLE first = win::CreateMutexA(nullptr, win::TRUE, "threads");
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(win::GetLastError(), 0u);
        std::atomic<bool> started{false};
        std::thread second([&] {
            win::HANDLE h = shared ? first : win::CreateMutexA(nullptr, win::TRUE, "threads");
            if (!shared) {
                EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
            }
            started = true;
            EXPECT_EQ(win::WaitForSingleObject(h, win::INFINITE), win::WAIT_OBJECT_0);
            note("second in");
            EXPECT_TRUE(win::ReleaseMutex(h));
            if (!shared)
                win::CloseHandle(h);
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        note("first out");
        EXPECT_TRUE(win::ReleaseMutex(first));
        second.join();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "first out") << "shared handle: " << shared;
        EXPECT_TRUE(win::CloseHandle(first));
    }
}

// Two processes: the child waits while the parent owns the mutex, and
// owns it once the parent released it; a holder killed leaves it free.
TEST(Mutex, TwoProcessesExcludeEachOtherAndDeadHolder)
{
    LockDir d;
    win::HANDLE h = win::CreateMutexA(nullptr, win::TRUE, "procs");
    ASSERT_NE(h, nullptr);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        win::HANDLE c = win::CreateMutexA(nullptr, win::TRUE, "procs");
        if (!c || win::GetLastError() != win::ERROR_ALREADY_EXISTS)
            ::_exit(2);
        if (::write(p[1], "w", 1) != 1)
            ::_exit(3);
        if (win::WaitForSingleObject(c, win::INFINITE) != win::WAIT_OBJECT_0)
            ::_exit(4);
        if (::write(p[1], "o", 1) != 1)
            ::_exit(3);
        ::pause(); // holds the mutex until killed
        ::_exit(0);
    }
    ::close(p[1]);
    char c = 0;
    ASSERT_TRUE(readable(p[0], 20000));
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');
    EXPECT_FALSE(readable(p[0], 100)) << "the child owns what the parent holds";
    EXPECT_TRUE(win::ReleaseMutex(h));
    ASSERT_TRUE(readable(p[0], 20000));
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'o');
    // The child holds it now; killed, it leaves the mutex to the parent.
    win::HANDLE again = win::CreateMutexA(nullptr, win::TRUE, "procs");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(reap(pid), 128 + SIGKILL);
    EXPECT_EQ(win::WaitForSingleObject(again, win::INFINITE), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::ReleaseMutex(again));
    ::close(p[0]);
    win::CloseHandle(again);
    win::CloseHandle(h);
}

// Another user: CreateMutexA on root's 0644 lock file is refused, and
// OpenMutexA then opens it to wait and own it.
TEST(Mutex, OtherUserOpensRootsLockFile)
{
    ASSERT_EQ(::geteuid(), 0u) << "runs as root (CI does)";
    LockDir d;
    win::HANDLE h = win::CreateMutexA(nullptr, win::TRUE, "shared");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(win::ReleaseMutex(h));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        win::HANDLE c = win::CreateMutexA(nullptr, win::TRUE, "shared");
        if (c != nullptr || win::GetLastError() != win::ERROR_ACCESS_DENIED)
            ::_exit(3);
        win::HANDLE o = win::OpenMutexA(win::SYNCHRONIZE, win::FALSE, "shared");
        if (!o)
            ::_exit(4);
        if (win::WaitForSingleObject(o, win::INFINITE) != win::WAIT_OBJECT_0)
            ::_exit(5);
        if (!win::ReleaseMutex(o) || !win::CloseHandle(o))
            ::_exit(6);
        ::_exit(0);
    }
    EXPECT_EQ(reap(pid), 0);
    win::CloseHandle(h);
}

} // namespace
