// Named pipes over Unix-domain stream sockets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/namedpipe.h"

namespace {

// Gives each test its own pipe directory: a fresh mkdtemp directory plus "/p", which the test
// itself does not create, published in ZEL_PLATFORM_PIPE_DIR.
struct PipeDir {
    std::string dir;
    PipeDir()
    {
        char t[] = "/tmp/win-pipes-XXXXXX";
        dir = std::string(::mkdtemp(t)) + "/p";
        ::setenv("ZEL_PLATFORM_PIPE_DIR", dir.c_str(), 1);
        // The path tables are read again here so the new variable takes effect. The destructor
        // reloads again after unsetting it, so later tests get the default tables.
        win::ReloadPathTables();
    }
    ~PipeDir()
    {
        // Drops the two-character "/p" to remove the whole mkdtemp directory. For example,
        // "/tmp/win-pipes-Ab12Cd/p" becomes "/tmp/win-pipes-Ab12Cd".
        std::system(("rm -rf " + dir.substr(0, dir.size() - 2)).c_str());
        ::unsetenv("ZEL_PLATFORM_PIPE_DIR");
        win::ReloadPathTables();
    }
};

// Acts as the Unix-side client by connecting a stream socket to the pipe's socket file. If connect
// fails it closes that socket and returns -1.
int connectTo(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every pipe in these tests is duplex, overlapped and byte-mode, with one instance and 512-byte
// buffers. Because only one instance is allowed, a second create of the same name has to fail.
win::HANDLE create(const char16_t* name)
{
    return win::CreateNamedPipeW(name, win::PIPE_ACCESS_DUPLEX | win::FILE_FLAG_OVERLAPPED,
                                 win::PIPE_TYPE_BYTE | win::PIPE_READMODE_BYTE | win::PIPE_WAIT, 1, 512, 512,
                                 5000, nullptr);
}

TEST(NamedPipe, ExchangeWithAClientThenDisconnectAndClose)
{
    PipeDir d;
    win::HANDLE h = create(u"\\\\.\\pipe\\Greeter");
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    std::string path = d.dir + "/greeter"; // folded to lower case
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The socket is expected to be owner-only (0600) and the pipe directory 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(d.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    win::OVERLAPPED ov{};
    // With no client waiting, an overlapped connect returns FALSE with ERROR_IO_PENDING instead of
    // blocking.
    EXPECT_FALSE(win::ConnectNamedPipe(h, &ov));
    EXPECT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
    int c = connectTo(path);
    ASSERT_GE(c, 0);
    ASSERT_EQ(::write(c, "hello", 5), 5);
    char buf[16] = {};
    win::DWORD n = 0;
    // The five bytes were written before this read, so one read returns all of them.
    ASSERT_TRUE(win::ReadFile(h, buf, sizeof buf, &n, nullptr)); // accepts the client first
    EXPECT_EQ(std::string(buf, n), "hello");
    ASSERT_TRUE(win::WriteFile(h, "world", 5, &n, nullptr));
    ASSERT_EQ(::read(c, buf, sizeof buf), 5);
    ::close(c);
    // Once the peer has closed, a read fails with ERROR_BROKEN_PIPE instead of succeeding with
    // zero bytes.
    EXPECT_FALSE(win::ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_BROKEN_PIPE);
    // Disconnect drops only the client, so the same path can still be connected to below.
    EXPECT_TRUE(win::DisconnectNamedPipe(h));
    // Still listening: a waiting client is accepted by the connect.
    c = connectTo(path);
    ASSERT_GE(c, 0);
    // FALSE together with ERROR_PIPE_CONNECTED reports a client that arrived before the call. It
    // is not a failure.
    EXPECT_FALSE(win::ConnectNamedPipe(h, &ov));
    EXPECT_EQ(win::GetLastError(), win::ERROR_PIPE_CONNECTED);
    ::close(c);
    EXPECT_FALSE(win::WriteFile(h, "x", 1, &n, nullptr)); // no SIGPIPE
    EXPECT_TRUE(win::CloseHandle(h));
    EXPECT_NE(::stat(path.c_str(), &st), 0); // the socket file goes with the pipe
}

// Covers a clashing name, a stale socket, which file a close removes, an overlong name, a wrong
// prefix, a loose directory mode and a null handle.
TEST(NamedPipe, BusyStaleLongAndUnsafeDirectories)
{
    PipeDir d;
    win::HANDLE h = create(u"\\\\.\\pipe\\one");
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // The clash ignores case: "ONE" collides with the open "one", and the single allowed instance
    // makes it ERROR_PIPE_BUSY.
    EXPECT_EQ(create(u"\\\\.\\pipe\\ONE"), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PIPE_BUSY);
    // A socket nobody listens on is replaced.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (d.dir + "/stale").c_str());
    // The socket is bound and then closed without listening. This leaves a socket file that
    // refuses connections, which the next create must replace.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    win::HANDLE h2 = create(u"\\\\.\\pipe\\stale");
    EXPECT_NE(h2, win::INVALID_HANDLE_VALUE);
    // A file the pipe did not bind stays when the pipe closes.
    std::string path = d.dir + "/stale";
    ::unlink(path.c_str());
    ::close(::creat(path.c_str(), 0600));
    // The return value is ignored, since only the survival of the regular file matters here.
    win::CloseHandle(h2);
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    std::u16string longName = u"\\\\.\\pipe\\" + std::u16string(120, u'x');
    // The name is 120 units after the prefix and is expected to be refused as too long rather than
    // cut short.
    EXPECT_EQ(create(longName.c_str()), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
    // Only the "\\.\pipe\" prefix names a pipe.
    EXPECT_EQ(create(u"\\\\.\\other\\x"), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
    ::chmod(d.dir.c_str(), 0777);
    EXPECT_EQ(create(u"\\\\.\\pipe\\two"), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    ::chmod(d.dir.c_str(), 0700);
    EXPECT_TRUE(win::CloseHandle(h));
    // A null handle is reported as ERROR_INVALID_HANDLE.
    EXPECT_FALSE(win::ConnectNamedPipe(nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

} // namespace
