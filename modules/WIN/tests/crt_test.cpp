// C run-time descriptors and streams on file handles, system message texts.
#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zel/win/crt.h"
#include "zel/win/fault.h"
#include "zel/win/message.h"

namespace {

// Makes a fresh directory under /tmp for one test and removes it with everything in it when the
// test object goes out of scope.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/win-crt-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    // Gives the Windows-side path of a name in the directory. Each byte becomes one UTF-16 unit,
    // so it serves only the ASCII names used in these tests.
    std::u16string win(const std::string& name) const
    {
        std::string s = path + "/" + name;
        return std::u16string(s.begin(), s.end());
    }
};

// Counts this process's open descriptors by listing /proc/self/fd, skipping "." and "..". The
// descriptor opendir itself holds is in the list too, the same in every call, so a count before
// and a count after can be compared.
int openDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

std::string slurp(const std::string& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

win::HANDLE openFile(const std::u16string& p, win::DWORD access, win::DWORD disposition)
{
    return win::CreateFileW(p.c_str(), access, win::FILE_SHARE_READ, nullptr, disposition, 0,
                            nullptr);
}

TEST(Crt, StreamOnAHandleClosesTheHandleAndItsDescriptor)
{
    TempDir t;
    int before = openDescriptors();
    win::HANDLE h = openFile(t.win("a.txt"), win::GENERIC_WRITE, win::OPEN_ALWAYS);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // The handle becomes a C run-time descriptor. The append flag here is what lets the "ab"
    // stream below write at the end.
    int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), win::_O_WRONLY | win::_O_APPEND);
    ASSERT_GE(fd, 0);
    // Asking again for the same handle gives back the descriptor it already has, not a second one.
    EXPECT_EQ(win::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0), fd);
    EXPECT_EQ(win::_get_osfhandle(fd), reinterpret_cast<intptr_t>(h));
    FILE* s = win::_fdopen(fd, "ab");
    ASSERT_NE(s, nullptr);
    std::fputs("one\n", s);
    // The stream buffers its bytes, so it is flushed before the file is read back through a
    // separate ifstream.
    std::fflush(s);
    EXPECT_EQ(slurp(t.path + "/a.txt"), "one\n");
    EXPECT_EQ(std::fclose(s), 0); // closes the handle too: nothing left
    EXPECT_EQ(openDescriptors(), before);
    // After fclose, the descriptor's number maps to no handle: -1, with errno EBADF.
    EXPECT_EQ(win::_get_osfhandle(fd), -1); // the descriptor is closed
    EXPECT_EQ(errno, EBADF);
}

// Two handles on one file keep separate positions. With append mode each write still lands at the
// current end, so lines written in turn through the two streams come out in order.
TEST(Crt, AppendModeWritesAtTheEndThroughTwoHandles)
{
    TempDir t;
    FILE* s[2];
    for (auto& one : s) {
        win::HANDLE h = openFile(t.win("log"), win::GENERIC_WRITE, win::OPEN_ALWAYS);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
        int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), win::_O_WRONLY | win::_O_APPEND);
        one = win::_fdopen(fd, "ab");
        ASSERT_NE(one, nullptr);
    }
    for (int i = 0; i < 6; ++i) {
        std::fprintf(s[i % 2], "line %d\n", i);
        // Flushing after each line sends it before the other stream's next one. Without it both
        // streams would write only at fclose, and the expected order would not hold.
        std::fflush(s[i % 2]);
    }
    std::fclose(s[0]);
    std::fclose(s[1]);
    EXPECT_EQ(slurp(t.path + "/log"), "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\n");
}

// Reads through the descriptor a handle gave move the file pointer: a
// rewind through the handle then starts again from the first byte.
TEST(Crt, RewindThroughTheHandleAfterReadsThroughItsDescriptor)
{
    TempDir t;
    std::ofstream(t.path + "/r") << "abc";
    win::HANDLE h = openFile(t.win("r"), win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), win::_O_RDONLY);
    ASSERT_GE(fd, 0);
    char two[2];
    ASSERT_EQ(::read(fd, two, 2), 2);
    win::LARGE_INTEGER zero{}, at{};
    zero.QuadPart = 0;
    ASSERT_TRUE(win::SetFilePointerEx(h, zero, &at, win::FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 0);
    char buf[8] = {};
    win::DWORD got = 0;
    ASSERT_TRUE(win::ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_EQ(win::_close(fd), 0);
}

TEST(Crt, ClosingTheHandleOrTheDescriptorEndsBoth)
{
    TempDir t;
    int before = openDescriptors();
    win::HANDLE h = openFile(t.win("b"), win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_ALWAYS);
    int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), win::_O_RDWR);
    ASSERT_GE(fd, 0);
    // Closing the handle alone also makes its descriptor unknown.
    EXPECT_TRUE(win::CloseHandle(h));
    EXPECT_EQ(win::_get_osfhandle(fd), -1);
    EXPECT_EQ(errno, EBADF);
    h = openFile(t.win("b"), win::GENERIC_READ, win::OPEN_EXISTING);
    fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), win::_O_RDONLY);
    // Closing the descriptor alone releases its handle too, so the count ends where it began.
    EXPECT_EQ(win::_close(fd), 0);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Crt, RefusesWhatIsNoFileHandleAndBadModes)
{
    EXPECT_EQ(win::_open_osfhandle(-1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(win::_open_osfhandle(12345, 0), -1); // no such descriptor
    EXPECT_EQ(win::_open_osfhandle(intptr_t{1} << 40, 0), -1); // no handle of ours: never looked at
    EXPECT_EQ(win::_get_osfhandle(12345), -1);
    EXPECT_EQ(win::_open_osfhandle(2, 0), 2); // an open descriptor (a socket's) is its own
    EXPECT_EQ(win::_get_osfhandle(2), 2);
    TempDir t;
    win::HANDLE h = openFile(t.win("c"), win::GENERIC_WRITE, win::OPEN_ALWAYS);
    int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    // "x" is no stream mode, so _fdopen gives null and errno EINVAL.
    EXPECT_EQ(win::_fdopen(fd, "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The fault makes the next _fdopen fail, and GetLastError then returns the injected code.
    win::InjectFault("_fdopen", 8);
    EXPECT_EQ(win::_fdopen(fd, "w"), nullptr);
    EXPECT_EQ(win::GetLastError(), 8u);
    EXPECT_TRUE(win::CloseHandle(h));
}

// The set of live handles grows past its first table, loses entries in
// an order unlike the one they came in, and is used from several threads at
// once: every open handle is still taken, every closed one refused.
TEST(Crt, LiveHandlesAreKnownThroughManyOpensAndClosesFromSeveralThreads)
{
    TempDir t;
    std::ofstream(t.path + "/f") << "x";
    constexpr int kThreads = 4, kEach = 150;
    // Each thread fills only its own vector, so the vectors need no lock. Only the layer's set of
    // live handles is shared between the threads.
    std::vector<win::HANDLE> handles[kThreads];
    std::vector<std::thread> workers;
    for (int k = 0; k < kThreads; ++k)
        workers.emplace_back([&, k] {
            for (int i = 0; i < kEach; ++i) {
                handles[k].push_back(openFile(t.win("f"), win::GENERIC_READ, win::OPEN_EXISTING));
                if (i % 3 == 2) { // close an earlier one now and then, out of order
                    // Picks an earlier slot of this thread's own list, because (i*7+3)%i is below
                    // i. For example, i=2 gives 17%2=1, and i=5 gives 38%5=3. A slot already
                    // closed holds null and is passed over, so no handle is closed twice.
                    win::HANDLE h = handles[k][static_cast<size_t>((i * 7 + 3) % i)];
                    if (h && win::CloseHandle(h))
                        handles[k][static_cast<size_t>((i * 7 + 3) % i)] = nullptr;
                }
            }
        });
    for (auto& w : workers)
        w.join();
    std::vector<win::HANDLE> live, closed;
    for (auto& list : handles)
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_NE(list[i], win::INVALID_HANDLE_VALUE);
            if (list[i] && i % 5 == 1) { // close a scattered few more
                ASSERT_TRUE(win::CloseHandle(list[i]));
                closed.push_back(list[i]);
            } else if (list[i]) {
                live.push_back(list[i]);
            }
        }
    // 600 handles are opened in all. More than 200 must still be live after the closes, so the
    // check below covers many entries.
    ASSERT_GT(live.size(), 200u);
    // No handle is opened from here on, so no closed handle's address is
    // taken again (the check never looks behind it).
    for (win::HANDLE h : closed)
        EXPECT_EQ(win::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0), -1);
    for (win::HANDLE h : live) {
        // Each live handle is still recognised: it gets a descriptor that maps back to it.
        // CloseHandle then ends both.
        int fd = win::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(win::_get_osfhandle(fd), reinterpret_cast<intptr_t>(h));
        EXPECT_TRUE(win::CloseHandle(h));
    }
}

TEST(Crt, PipeSizeOfADescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Either end sizes the one pipe; the answer is the size in force.
    const int grown = win::_setpipesize(fds[0], 1 << 20);
    // The size in force may be above the one asked for, because the system rounds the size up.
    EXPECT_GE(grown, 1 << 20);
    EXPECT_EQ(::fcntl(fds[1], F_GETPIPE_SZ), grown);
    // Bytes waiting above the size asked: refused, the size kept.
    std::string bytes(3 * 4096, 'x');
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // 3*4096 = 12288 bytes are waiting, more than the 4096 asked for. The shrink is refused with
    // EBUSY.
    EXPECT_EQ(win::_setpipesize(fds[1], 4096), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(::fcntl(fds[0], F_GETPIPE_SZ), grown);
    // Emptied, it takes a size of whole pages.
    ASSERT_EQ(::read(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the pipe emptied, a request for 1000 bytes gives one whole page, 4096.
    EXPECT_EQ(win::_setpipesize(fds[1], 1000), 4096);
    ::close(fds[0]);
    ::close(fds[1]);

    struct Case {
        const char* what;
        int fd;
        uint32_t size;
        int error;
    };
    TempDir t;
    const int file = ::open((t.path + "/f").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pipe(fds), 0);
    // Each row gives what is refused, the descriptor and size passed, and the errno expected.
    const Case refused[] = {
        {"regular file", file, 1 << 16, EBADF},
        {"descriptor not open", 12345, 1 << 16, EBADF},
        {"size above int", fds[0], 0x80000000u, EPERM},
    };
    for (const Case& c : refused) {
        // errno is cleared first, so an earlier value cannot pass for the one expected.
        errno = 0;
        EXPECT_EQ(win::_setpipesize(c.fd, c.size), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    // The injected code comes back as errno EBADF, and the pipe keeps 65536, the size a new Linux
    // pipe has.
    win::InjectFault("_setpipesize", 5);
    EXPECT_EQ(win::_setpipesize(fds[0], 1 << 20), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(::fcntl(fds[0], F_GETPIPE_SZ), 65536); // nothing done
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(file);
}

TEST(Message, SystemTextsComeFromTheErrnoOfEachCode)
{
    struct Case {
        win::DWORD code;
        const char* text;
    } cases[] = {{5, "Permission denied"}, {2, "No such file or directory"},
                 {3, "No such file or directory"}, {183, "File exists"},
                 {145, "Directory not empty"}, {112, "No space left on device"}};
    for (const auto& c : cases) {
        char* text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its
        // address through the buffer argument. That is why &text is passed cast to char*, and why
        // LocalFree releases it below.
        win::DWORD n = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM |
                                               win::FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                           nullptr, c.code, 0, reinterpret_cast<char*>(&text), 0,
                                           nullptr);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text);
        // The count returned is the text's length without its terminator.
        EXPECT_EQ(n, std::strlen(c.text));
        win::LocalFree(text);
    }
    // Eight chars cannot hold "Permission denied" (17 chars plus a terminator), so the call
    // returns 0 and sets ERROR_INSUFFICIENT_BUFFER.
    char buf[8];
    EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, sizeof buf,
                                  nullptr),
              0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    // These codes have no text: the call returns 0 and sets ERROR_MR_MID_NOT_FOUND.
    for (win::DWORD code : {0u, 1u, 1326u}) {
        EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buf,
                                      sizeof buf, nullptr),
                  0u);
        EXPECT_EQ(win::GetLastError(), win::ERROR_MR_MID_NOT_FOUND);
    }
}

} // namespace
