// The volume of a path, asked again and again in the same directories while
// mounts come and go and the drive table changes: each answer is the one a
// full search gives (the same path with a trailing separator, which is
// always searched) and the one the mounts made here call for.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zel/win/names.h"
#include "zel/win/shares.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"
#include "native_path.h"
#include "zel/zel_child.h"

namespace {

// "C:" and the Linux path with backslashes.
std::u16string onC(const std::string& native)
{
    std::u16string r = u"C:";
    for (char c : native)
        r.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
    return r;
}

struct Answer {
    bool ok;
    std::u16string volume;
    win::DWORD error;
    win::DWORD version;
};

Answer ask(const std::u16string& path, win::DWORD size = 512)
{
    win::WCHAR out[512] = {};
    win::DWORD version = 0;
    win::SetLastError(0);
    bool ok = win::GetVolumePathNameExW(path.c_str(), out, size, &version);
    return {ok, ok ? std::u16string(out) : std::u16string(), ok ? 0 : win::GetLastError(), version};
}

class VolumeAnswers : public ::testing::Test {
protected:
    std::string dir;
    std::string cwd;
    void SetUp() override
    {
        // The process mounts in a mount namespace of its own, made before
        // the layer first reads the table: a mount made elsewhere on the
        // machine meanwhile would change the table's version between two
        // asks, and ours would change it for others.
        static bool isolated = false;
        if (!isolated) {
            ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
            ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
            isolated = true;
        }
        char tmpl[] = "/tmp/zelwin-vol.XXXXXX";
        dir = mkdtemp(tmpl);
        ASSERT_EQ(::mount("zelwin", dir.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir((dir + "/m1").c_str(), 0755), 0);
        ASSERT_EQ(::mount("zelwin", (dir + "/m1").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir((dir + "/m1/m2").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/x").c_str(), 0755), 0);
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        cwd = buf;
    }
    void TearDown() override
    {
        ASSERT_EQ(::chdir(cwd.c_str()), 0);
        ::umount2((dir + "/m1/m2").c_str(), MNT_DETACH);
        ::umount2((dir + "/m1").c_str(), MNT_DETACH);
        ::umount2(dir.c_str(), MNT_DETACH);
        ::rmdir(dir.c_str());
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
    }
    // The path's answer, checked against the full search of the same path
    // with a trailing separator, and against what is expected.
    void expect(const std::u16string& path, const std::u16string& volume, int line)
    {
        SCOPED_TRACE(line);
        // The two answers are compared for one version of the table: the
        // kernel may signal a change of the table between them even in
        // this namespace of our own (seen while other processes mount and
        // unmount), and a new version rightly drops the kept answers; the
        // pair is then asked again.
        Answer a, full;
        for (int attempt = 0; attempt < 20; ++attempt) {
            a = ask(path);
            full = ask(path + u"\\");
            if (a.version == full.version)
                break;
        }
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.volume, volume);
        EXPECT_EQ(a.volume, full.volume);
        EXPECT_EQ(a.version, full.version);
        EXPECT_NE(a.version, 0u);
    }
};

// The kernel writes a blank in a mount point as "\040" in the table:
// the answer is the directory's own name.
TEST_F(VolumeAnswers, MountPointsWithBlanksInTheirNames)
{
    const std::u16string D = onC(dir) + u"\\";
    const std::string odd = dir + "/with blank";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(::mount("zelwin", odd.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    const std::u16string M = D + u"with blank\\";
    expect(M + u"f", M, __LINE__);
    expect(D + u"with blank", M, __LINE__);
    expect(D + u"f", D, __LINE__);
    ASSERT_EQ(::umount2(odd.c_str(), MNT_DETACH), 0);
    expect(M + u"f", D, __LINE__);
}

TEST_F(VolumeAnswers, KeptAnswersAreWhatTheSearchGives)
{
    const std::u16string D = onC(dir) + u"\\";
    const std::u16string M1 = D + u"m1\\", M2 = M1 + u"m2\\";
    // The same directory asked twice (the second answer is kept), then a
    // mount point in a directory whose answer is kept, both ways round.
    expect(D + u"x\\f1", D, __LINE__);
    expect(D + u"x\\f2", D, __LINE__);
    expect(D + u"f3", D, __LINE__);
    expect(D + u"m1", M1, __LINE__);
    expect(D + u"f4", D, __LINE__);
    expect(D + u"m1", M1, __LINE__);
    expect(M1 + u"f", M1, __LINE__);
    expect(M1 + u"m2", M1, __LINE__); // a directory, not yet a mount point
    expect(M1 + u"m2\\f", M1, __LINE__);
    // Other forms and names of the same directories.
    expect(u"\\\\?\\" + D + u"x\\f1", u"\\\\?\\" + D, __LINE__);
    expect(u"C:" + W(dir) + u"/x/f1", D, __LINE__);
    expect(W(dir) + u"/x/f1", D, __LINE__);
    expect(D + u"x\\\u00E9\U0001F600", D, __LINE__);
    expect(D + u"x\\..\\m1\\f", M1, __LINE__);
    expect(D + u"x\\.", D, __LINE__);
    expect(M1 + u"..", D, __LINE__);
    expect(D + u"x\\\\f1", D, __LINE__);

    // A mount made after the answers were kept, and taken away again.
    const win::DWORD before = ask(M1 + u"m2\\f").version;
    ASSERT_EQ(::mount("zelwin", (dir + "/m1/m2").c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    expect(M1 + u"m2\\f", M2, __LINE__);
    expect(M1 + u"m2", M2, __LINE__);
    expect(M1 + u"f", M1, __LINE__);
    EXPECT_GT(ask(M1 + u"f").version, before);
    ASSERT_EQ(::umount2((dir + "/m1/m2").c_str(), MNT_DETACH), 0);
    expect(M1 + u"m2\\f", M1, __LINE__);
    expect(M1 + u"m2", M1, __LINE__);

    // Relative paths are searched from the current directory.
    ASSERT_EQ(::chdir((dir + "/x").c_str()), 0);
    expect(u"g", D, __LINE__);
    expect(u"..\\m1\\g", M1, __LINE__);
    ASSERT_EQ(::chdir((dir + "/m1").c_str()), 0);
    expect(u"g", M1, __LINE__);

    // A drive whose directory changes with the drive table: the same text
    // gives the new table's answer (never above the drive's root).
    setenv("ZEL_PLATFORM_DRIVES", ("C=/;T=" + dir).c_str(), 1);
    win::ReloadPathTables();
    expect(u"T:\\m1\\f", u"T:\\m1\\", __LINE__);
    expect(u"T:\\x\\f", u"T:\\", __LINE__);
    setenv("ZEL_PLATFORM_DRIVES", ("C=/;T=" + dir + "/x").c_str(), 1);
    win::ReloadPathTables();
    expect(u"T:\\m1\\f", u"T:\\", __LINE__);
    expect(u"T:\\f", u"T:\\", __LINE__);

    // Shares: the root is the share, whatever follows it.
    setenv("ZEL_PLATFORM_SHARES", ("srv\\share=" + dir + "/m1;srv\\other=" + dir + "/x").c_str(), 1);
    win::ReloadPathTables();
    expect(u"\\\\srv\\share\\f", u"\\\\srv\\share\\", __LINE__);
    expect(u"\\\\srv\\other\\f", u"\\\\srv\\other\\", __LINE__);
    expect(u"\\\\srv\\share", u"\\\\srv\\share\\", __LINE__);
    expect(u"\\\\srv\\other", u"\\\\srv\\other\\", __LINE__);
    expect(u"\\\\?\\UNC\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\", __LINE__);

    // Errors and sizes are those of the search, kept answer or not.
    expect(D + u"x\\f1", D, __LINE__);
    const Answer small = ask(D + u"x\\f9", 3);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, win::ERROR_INSUFFICIENT_BUFFER);
    for (const std::u16string& bad :
         {D + u"x\\" + std::u16string(256, u'n'), D + u"x\\a\xD800", D + u"x\\a\xDC00" + u"b"}) {
        const Answer a = ask(bad);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, ask(bad + u"\\").error);
    }
    EXPECT_FALSE(ask(D + u"x\\" + std::u16string(256, u'n')).ok);
    EXPECT_EQ(ask(D + u"x\\" + std::u16string(256, u'n')).error, win::ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ask(D + u"x\\a\xD800").error, win::ERROR_INVALID_NAME);
    EXPECT_EQ(ask(u"Q:\\x\\f").error, ask(u"Q:\\x\\f\\").error);
    EXPECT_FALSE(ask(u"Q:\\x\\f").ok);
}

// The volume of an object through its open handle: once the search found
// the directory's answer on the mount the object was opened through, that
// answer serves the directory's other open objects on that mount, even
// after a mount that came after their open; a handle opened after such a
// mount is on another mount and sees it. A mount made and gone between an
// open and the search must not leave an answer behind for the next object
// on the first mount.
TEST_F(VolumeAnswers, AnOpenObjectIsAnsweredForTheMountItWasOpenedOn)
{
    const std::u16string D = onC(dir) + u"\\", M1 = D + u"m1\\";
    ASSERT_EQ(::mkdir((dir + "/y").c_str(), 0755), 0);
    for (const char* d : {"/x", "/y"})
        for (const char* f : {"/a", "/b", "/c", "/d"})
            ASSERT_EQ(::close(::open((dir + d + f).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, dir.c_str(), 0, 0x4000u, &sx), 0);
    const bool uniqueIds = (sx.stx_mask & 0x4000u) != 0; // the kernel gives unique mount ids
    struct Handle {
        win::HANDLE h;
        ~Handle() { win::CloseHandle(h); }
    };
    auto open = [](const std::u16string& path, bool describe = true) {
        win::HANDLE h = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                         win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_NE(h, win::INVALID_HANDLE_VALUE) << win::GetLastError();
        win::BY_HANDLE_FILE_INFORMATION info;
        if (describe) {
            EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));
        }
        return h;
    };
    auto askOf = [](win::HANDLE h, const std::u16string& path) {
        win::WCHAR out[512] = {};
        win::DWORD version = 7;
        if (!win::GetVolumePathNameOfHandleW(h, path.c_str(), out, 512, &version))
            return u"error " + W(std::to_string(win::GetLastError()));
        EXPECT_NE(version, 0u);
        return std::u16string(out);
    };
    auto bindOnItself = [&](const std::string& d) {
        return ::mount((dir + d).c_str(), (dir + d).c_str(), nullptr, MS_BIND, nullptr);
    };

    // Found once, then kept for the directory's objects on that mount.
    Handle xa{open(D + u"x\\a")}, xb{open(D + u"x\\b")};
    EXPECT_EQ(askOf(xa.h, D + u"x\\a"), D);
    EXPECT_EQ(askOf(xb.h, D + u"x\\b"), D);
    // The object itself a mount point: the kept answer of its directory is
    // not its own.
    Handle m1{open(D + u"m1")};
    EXPECT_EQ(askOf(m1.h, D + u"m1"), M1);
    EXPECT_EQ(askOf(m1.h, D + u"m1"), M1);

    // x becomes a mount point after a, b and c were opened.
    Handle xc{open(D + u"x\\c")}, notDescribed{open(D + u"x\\c", false)};
    ASSERT_EQ(bindOnItself("/x"), 0) << std::strerror(errno);
    const std::u16string X = D + u"x\\";
    EXPECT_EQ(ask(D + u"x\\c").volume, X);
    EXPECT_EQ(askOf(xc.h, D + u"x\\c"), uniqueIds ? D : X); // the object as opened
    EXPECT_EQ(askOf(notDescribed.h, D + u"x\\c"), X);        // mount unknown: the table's answer
    Handle xd{open(D + u"x\\d")};                           // opened through the new mount
    EXPECT_EQ(askOf(xd.h, D + u"x\\d"), X);
    EXPECT_EQ(askOf(xa.h, D + u"x\\a"), uniqueIds ? D : X);
    ASSERT_EQ(::umount2((dir + "/x").c_str(), MNT_DETACH), 0) << std::strerror(errno);
    Handle xb2{open(D + u"x\\b")};
    EXPECT_EQ(askOf(xb2.h, D + u"x\\b"), D);

    // y mounted between a's open and its first ask, gone before b's open:
    // the answer found for a (the table's, with y) is not b's.
    Handle ya{open(D + u"y\\a")};
    ASSERT_EQ(bindOnItself("/y"), 0) << std::strerror(errno);
    EXPECT_EQ(askOf(ya.h, D + u"y\\a"), D + u"y\\");
    ASSERT_EQ(::umount2((dir + "/y").c_str(), 0), 0) << std::strerror(errno);
    Handle yb{open(D + u"y\\b")};
    EXPECT_EQ(askOf(yb.h, D + u"y\\b"), D);
    EXPECT_EQ(askOf(yb.h, D + u"y\\b"), D);

    // A handle asked for another name, or for a path through "..", gets the
    // search's answer for that name.
    EXPECT_EQ(askOf(xa.h, D + u"m1\\f"), M1);
    Handle up{open(D + u"m1\\..\\x\\b")};
    EXPECT_EQ(askOf(up.h, D + u"m1\\..\\x\\b"), D);
    EXPECT_EQ(askOf(up.h, D + u"m1\\..\\x\\b"), D);

    // Not a file handle.
    win::WCHAR out[64];
    win::DWORD version = 7;
    win::SetLastError(0);
    EXPECT_FALSE(win::GetVolumePathNameOfHandleW(nullptr, (D + u"x\\a").c_str(), out, 64, &version));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(version, 0u);
}

// Every volume call that reads the mount table, asked at once after a
// mount or an unmount that returned before it: by this thread, by a thread
// started after it, and by a forked process (which shares with its parent
// what the layer had opened and read before the fork). m2 is a ramfs:
// statfs does not know it, so its file-system name is taken from the
// table.
TEST_F(VolumeAnswers, EveryCallSeesTheMountsMadeBeforeIt)
{
    const std::u16string M1 = onC(dir) + u"\\m1\\", M2 = M1 + u"m2\\";
    const std::string m2 = dir + "/m1/m2";
    ASSERT_EQ(::mkdir((m2 + "/d").c_str(), 0755), 0);
    setenv("ZEL_PLATFORM_DRIVES", ("C=/;T=" + m2 + "/d").c_str(), 1);
    win::ReloadPathTables();
    auto err = [] { return u"error " + W(std::to_string(win::GetLastError())); };
    struct Case {
        const char* call;
        std::function<std::u16string()> ask;
        std::u16string unmounted, mounted;
    };
    const std::vector<Case> cases = {
        {"GetVolumePathNameExW of a name in m2", [&] { return ask(M2 + u"f").volume; }, M1, M2},
        {"GetVolumePathNameW of m2 itself",
         [&] {
             win::WCHAR out[512] = {};
             return win::GetVolumePathNameW((M1 + u"m2").c_str(), out, 512) ? std::u16string(out) : err();
         },
         M1, M2},
        {"GetVolumeNameForVolumeMountPointW of m2",
         [&] {
             win::WCHAR out[128] = {};
             if (!win::GetVolumeNameForVolumeMountPointW(M2.c_str(), out, 128))
                 return err();
             return std::u16string(out).substr(0, 11);
         },
         u"error " + W(std::to_string(win::ERROR_NOT_A_REPARSE_POINT)), u"\\\\?\\Volume{"},
        {"QueryDosDeviceW of a drive under m2",
         [&] {
             win::WCHAR out[128] = {};
             return win::QueryDosDeviceW(u"T:", out, 128) ? std::u16string(out) : err();
         },
         u"\\Device\\zelwin", u"\\Device\\zelwin-m2"},
        {"GetVolumeInformationW of m2 (file-system name)",
         [&] {
             win::WCHAR fs[64] = {};
             return win::GetVolumeInformationW(M2.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, 64)
                        ? std::u16string(fs)
                        : err();
         },
         u"NTFS", u"RAMFS"},
    };
    // Each call's answer now, one text per case.
    auto answers = [&] {
        std::vector<std::u16string> r;
        for (const Case& c : cases)
            r.push_back(c.ask());
        return r;
    };
    auto check = [&](const std::vector<std::u16string>& got, bool mounted, const char* when) {
        ASSERT_EQ(got.size(), cases.size()) << when;
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(got[i], mounted ? cases[i].mounted : cases[i].unmounted) << when << ": " << cases[i].call;
    };
    auto mountM2 = [&] { return ::mount("zelwin-m2", m2.c_str(), "ramfs", 0, nullptr); };

    // This thread: asked twice before (the table and the answers are kept),
    // then at once after the mount and after the unmount.
    check(answers(), false, "before the mount");
    check(answers(), false, "before the mount, again");
    ASSERT_EQ(mountM2(), 0) << std::strerror(errno);
    check(answers(), true, "at once after the mount");
    ASSERT_EQ(::umount2(m2.c_str(), 0), 0) << std::strerror(errno);
    check(answers(), false, "at once after the unmount");

    // A thread started after the mount.
    ASSERT_EQ(mountM2(), 0) << std::strerror(errno);
    std::vector<std::u16string> fromThread;
    std::thread([&] { fromThread = answers(); }).join();
    check(fromThread, true, "another thread after the mount");
    ASSERT_EQ(::umount2(m2.c_str(), 0), 0) << std::strerror(errno);
    check(answers(), false, "after the unmount");

    // A forked process with the table read before the fork. The parent
    // mounts and asks first; the child then asks, unmounts and asks again;
    // the parent asks after the child ended. Each must see the change the
    // other made, whoever noticed it first.
    int go[2], back[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::close(go[1]);
        ::close(back[0]);
        char c;
        bool ok = ::read(go[0], &c, 1) == 1;
        auto send = [&](const std::vector<std::u16string>& got) {
            for (const std::u16string& a : got) {
                const uint32_t n = static_cast<uint32_t>(a.size());
                ok = ok && ::write(back[1], &n, sizeof n) == sizeof n &&
                     ::write(back[1], a.data(), n * sizeof(char16_t)) == static_cast<ssize_t>(n * sizeof(char16_t));
            }
        };
        if (ok)
            send(answers());
        ok = ok && ::umount2(m2.c_str(), 0) == 0;
        if (ok)
            send(answers());
        ::_exit(ok ? 0 : 1);
    }
    ::close(go[0]);
    ::close(back[1]);
    // Whatever stops the parent, the child is let go and waited for.
    int status = -1;
    struct Reap {
        int& go;
        int back;
        pid_t child;
        int& status;
        ~Reap()
        {
            if (go >= 0)
                ::close(go);
            ::close(back);
            if (child > 0 && !zel::waitChild(child, &status, zel::kChildSeconds))
                ADD_FAILURE() << "the child of the other mount namespace did not end; killed";
        }
    } reap{go[1], back[0], child, status};
    ASSERT_EQ(mountM2(), 0) << std::strerror(errno);
    check(answers(), true, "the parent after its mount");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    go[1] = -1;
    std::vector<std::u16string> got;
    for (uint32_t n; ::read(back[0], &n, sizeof n) == sizeof n && n < 4096;) {
        std::u16string a(n, u'\0');
        ASSERT_EQ(::read(back[0], a.data(), n * sizeof(char16_t)), static_cast<ssize_t>(n * sizeof(char16_t)));
        got.push_back(a);
    }
    const bool ended = zel::waitChild(child, &status, zel::kChildSeconds);
    reap.child = -1;
    ASSERT_TRUE(ended) << "the child of the other mount namespace did not end; killed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got.size(), 2 * cases.size());
    check({got.begin(), got.begin() + static_cast<ptrdiff_t>(cases.size())}, true, "the child after the parent's mount");
    check({got.begin() + static_cast<ptrdiff_t>(cases.size()), got.end()}, false, "the child after its unmount");
    check(answers(), false, "the parent after the child's unmount");
}

} // namespace
