// Attributes, searches, move, links, current directory and long paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"
#include "zel/zel_child.h"

namespace fs = std::filesystem;

namespace {

// Turns a native absolute path into the layer's form: a leading '/', then each component passed
// through NameFromUnix, joined by backslashes. For ASCII names, "/tmp/x/y" gives "/tmp\x\y". Empty
// components from doubled or trailing slashes are skipped, because j equals i for them.
std::u16string W(const std::string& native)
{
    std::u16string out;
    // Native paths are taken as they are by the layer; the codec gives names.
    out.push_back(u'/');
    size_t i = 1;
    // The loop runs while i <= size, so the last component, which has no slash after it, is
    // handled too.
    while (i <= native.size()) {
        size_t j = native.find('/', i);
        if (j == std::string::npos)
            j = native.size();
        if (j > i) {
            if (out.size() > 1)
                out.push_back(u'\\');
            win::NameFromUnix(native.substr(i, j - i), out);
        }
        i = j + 1;
    }
    return out;
}

class Files : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelwin.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    // Faults are cleared so none armed in one test reaches the next. The second file system is
    // detached before the directory holding its mount point is removed.
    void TearDown() override
    {
        win::ClearFaults();
        if (!other.empty())
            umount2(other.c_str(), MNT_DETACH);
        fs::remove_all(dir);
    }
    void touch(const std::string& name, const std::string& data = "")
    {
        std::ofstream(dir + "/" + name) << data;
    }
    // A second file system: a tmpfs of the test's own at `other`, taken
    // away with the test directory.
    std::string other;
    // Needs root. A failing ASSERT inside this void helper ends only the helper, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    void mountOther()
    {
        ASSERT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
        ASSERT_EQ(mount("zelwin", (dir + "/other").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
        other = dir + "/other";
    }
};

TEST_F(Files, SearchListsDotsFirstThenEntriesWithAttributes)
{
    touch("f", "hello");
    fs::create_directory(dir + "/d");
    fs::create_directory_symlink(dir + "/d", dir + "/ld");
    fs::create_symlink(dir + "/f", dir + "/lf");
    touch("caf\xE9");
    std::u16string pattern = W(dir) + u"\\*";
    win::WIN32_FIND_DATAW fd;
    win::HANDLE h = win::FindFirstFileW(pattern.c_str(), &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names;
    std::map<std::u16string, win::WIN32_FIND_DATAW> by;
    do {
        names.push_back(fd.cFileName);
        by[fd.cFileName] = fd;
    } while (win::FindNextFileW(h, &fd));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    EXPECT_TRUE(win::FindClose(h));
    // Five entries were made, plus "." and "..".
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], u".");
    EXPECT_EQ(names[1], u"..");
    EXPECT_EQ(by[u"f"].dwFileAttributes, win::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(by[u"f"].nFileSizeLow, 5u);
    EXPECT_EQ(by[u"d"].dwFileAttributes, win::FILE_ATTRIBUTE_DIRECTORY);
    // A link to a directory shows both bits, and its tag is in dwReserved0.
    EXPECT_EQ(by[u"ld"].dwFileAttributes, win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(by[u"ld"].dwReserved0, win::IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(by[u"lf"].dwFileAttributes, win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_REPARSE_POINT);
    // This is the link's own size, 0, not the 5 bytes of its target.
    EXPECT_EQ(by[u"lf"].nFileSizeLow, 0u);
    // "caf" followed by the single byte 0xE9 is no valid UTF-8. The search gives the name in the
    // codec's form, matched here exactly.
    EXPECT_EQ(by.count(u"caf\u00E9\uF1F1"), 1u);
}

// A names-only search gives the same names in the same order, with the
// directory bit of the directory entry.
TEST_F(Files, NamesOnlySearchMatchesTheFullOne)
{
    touch("f", "hello");
    touch("g.txt");
    fs::create_directory(dir + "/d");
    fs::create_directory_symlink(dir + "/d", dir + "/ld");
    touch("caf\xE9");
    // Lists a search as name and directory-bit pairs. The list is empty when FindFirstFileExW
    // finds nothing.
    auto list = [&](win::FINDEX_INFO_LEVELS level, const std::u16string& pattern) {
        std::vector<std::pair<std::u16string, uint32_t>> out;
        win::WIN32_FIND_DATAW fd;
        win::HANDLE h = win::FindFirstFileExW(pattern.c_str(), level, &fd, win::FindExSearchNameMatch, nullptr, 0);
        if (h == win::INVALID_HANDLE_VALUE)
            return out;
        do
            out.emplace_back(fd.cFileName, fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY);
        while (win::FindNextFileW(h, &fd));
        EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
        win::FindClose(h);
        return out;
    };
    // One pattern matches everything, the other only "g.txt".
    for (const std::u16string& pattern : {W(dir) + u"\\*", W(dir) + u"\\*.txt"}) {
        auto full = list(win::FindExInfoStandard, pattern);
        auto names = list(win::FindExInfoNamesOnly, pattern);
        ASSERT_EQ(names.size(), full.size());
        for (size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(names[i].first, full[i].first);
            if (full[i].first != u"ld") { // a link's entry is no directory
                EXPECT_EQ(names[i].second, full[i].second) << i;
            }
        }
    }
}

TEST_F(Files, SearchErrorsAndPatterns)
{
    win::WIN32_FIND_DATAW fd;
    std::u16string missing = W(dir) + u"\\nope\\*";
    // A parent directory that does not exist gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(win::FindFirstFileW(missing.c_str(), &fd), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
    touch("a.txt");
    touch("b.bin");
    std::u16string pat = W(dir) + u"\\*.txt";
    win::HANDLE h = win::FindFirstFileW(pat.c_str(), &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(fd.cFileName), u"a.txt");
    // b.bin does not match "*.txt", so a.txt is the only entry.
    EXPECT_FALSE(win::FindNextFileW(h, &fd));
    win::FindClose(h);
    std::u16string none = W(dir) + u"\\*.zip";
    EXPECT_EQ(win::FindFirstFileW(none.c_str(), &fd), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    // A name with no wildcard finds just that entry.
    std::u16string exact = W(dir) + u"\\b.bin";
    h = win::FindFirstFileW(exact.c_str(), &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(fd.cFileName), u"b.bin");
    win::FindClose(h);
    std::u16string file = W(dir) + u"\\a.txt\\*";
    // A file used as a directory gives ERROR_DIRECTORY.
    EXPECT_EQ(win::FindFirstFileW(file.c_str(), &fd), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
}

TEST_F(Files, InjectedFaultFailsTheChosenCallOnly)
{
    touch("a");
    touch("b");
    // The last argument skips one call: the first FindNextFileW passes and the second fails with
    // the code.
    win::InjectFault("FindNextFileW", win::ERROR_IO_DEVICE, 1);
    std::u16string pat = W(dir) + u"\\*";
    win::WIN32_FIND_DATAW fd;
    win::HANDLE h = win::FindFirstFileW(pat.c_str(), &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(win::FindNextFileW(h, &fd));
    EXPECT_FALSE(win::FindNextFileW(h, &fd));
    EXPECT_EQ(win::GetLastError(), win::ERROR_IO_DEVICE);
    // The matching NT status is set along with the Win32 error.
    EXPECT_EQ(win::RtlGetLastNtStatus(), static_cast<win::NTSTATUS>(win::STATUS_IO_DEVICE_ERROR));
    EXPECT_TRUE(win::FindNextFileW(h, &fd)); // one failure only
    win::FindClose(h);
}

// A fault armed for one object fails the calls that describe that object,
// in whichever form its path is given, and counts no call on another
// object or of another name; a fault of the call's name comes first.
TEST_F(Files, InjectedFaultOnAnObjectFailsTheCallsOnItOnly)
{
    touch("a");
    touch("b");
    std::u16string drive;
    // UnmapPath gives the drive form of the same object; 0 means it succeeded.
    ASSERT_EQ(win::UnmapPath(dir + "/b", drive), 0u);
    const std::u16string a = W(dir) + u"\\a", b = W(dir) + u"\\b";
    win::WIN32_FILE_ATTRIBUTE_DATA ad;
    win::WIN32_FIND_DATAW fd;
    win::FILE_STAT_BASIC_INFORMATION bi;
    auto attributesEx = [&](const std::u16string& p) {
        return win::GetFileAttributesExW(p.c_str(), win::GetFileExInfoStandard, &ad) != 0;
    };
    auto attributes = [&](const std::u16string& p) {
        return win::GetFileAttributesW(p.c_str()) != win::INVALID_FILE_ATTRIBUTES;
    };
    auto byName = [&](const std::u16string& p) {
        return win::GetFileInformationByName(p.c_str(), win::FileStatBasicByNameInfo, &bi, sizeof bi) != 0;
    };
    auto find = [&](const std::u16string& p) {
        win::HANDLE h = win::FindFirstFileW(p.c_str(), &fd);
        return h != win::INVALID_HANDLE_VALUE && win::FindClose(h);
    };
    struct Case {
        const char* call;
        std::function<bool(const std::u16string&)> run;
    } cases[] = {{"GetFileAttributesExW", attributesEx},
                 {"GetFileAttributesW", attributes},
                 {"GetFileInformationByName", byName},
                 {"FindFirstFileW", find}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The arguments after the code mean: pass one matching call, then fail two.
        win::InjectFaultOn(c.call, (dir + "/b").c_str(), win::ERROR_FILE_NOT_FOUND, 1, 2);
        EXPECT_TRUE(c.run(a)) << "another object";
        EXPECT_TRUE(c.run(b)) << "skipped once";
        // Calls of other names on b count neither toward the skip nor toward the failures.
        for (const Case& other : cases)
            if (std::string(other.call) != c.call) {
                EXPECT_TRUE(other.run(b)) << other.call;
            }
        EXPECT_FALSE(c.run(b));
        EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(c.run(drive)) << "the drive form of the same object";
        EXPECT_TRUE(c.run(b)) << "two failures only";
        EXPECT_TRUE(fs::exists(dir + "/b"));
    }
    // The call's name first, then its object.
    win::InjectFaultOn("GetFileAttributesExW", (dir + "/b").c_str(), win::ERROR_FILE_NOT_FOUND);
    win::InjectFault("GetFileAttributesExW", win::ERROR_IO_DEVICE);
    EXPECT_FALSE(attributesEx(b));
    EXPECT_EQ(win::GetLastError(), win::ERROR_IO_DEVICE);
    EXPECT_FALSE(attributesEx(b));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(attributesEx(b));
    // Nothing armed without a path; ClearFaults takes an object's fault.
    win::InjectFaultOn("GetFileAttributesExW", "", win::ERROR_FILE_NOT_FOUND, 0, -1);
    win::InjectFaultOn("GetFileAttributesExW", nullptr, win::ERROR_FILE_NOT_FOUND, 0, -1);
    EXPECT_TRUE(attributesEx(a));
    // Armed for b with no skip, the fault fails the very next call on b.
    win::InjectFaultOn("GetFileAttributesExW", (dir + "/b").c_str(), win::ERROR_FILE_NOT_FOUND, 0, -1);
    EXPECT_FALSE(attributesEx(b));
    win::ClearFaults();
    EXPECT_TRUE(attributesEx(b));
}

// A failed read or write counts nothing, whatever the count held before
// and wherever the call fails: a caller that adds the count up after a
// failure never counts old bytes.
TEST_F(Files, FailedReadsAndWritesCountNothing)
{
    touch("f", "data");
    const std::u16string f = W(dir) + u"\\f", d = W(dir);
    win::HANDLE readOnly = win::CreateFileW(f.c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
    win::HANDLE writeOnly = win::CreateFileW(f.c_str(), win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
    win::HANDLE directory = win::CreateFileW(d.c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                             win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(readOnly, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(writeOnly, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(directory, win::INVALID_HANDLE_VALUE);
    char buf[16];
    struct Case {
        const char* what;
        win::HANDLE h;
        bool write;
        const char* fault; // a call made to fail, or null
        win::DWORD error;
    } cases[] = {
        {"read through no handle", nullptr, false, nullptr, win::ERROR_INVALID_HANDLE},
        {"read without read access", writeOnly, false, nullptr, win::ERROR_ACCESS_DENIED},
        {"read of a directory", directory, false, nullptr, 0},
        {"read failing in the system", readOnly, false, "ReadFile", win::ERROR_IO_DEVICE},
        {"write through no handle", nullptr, true, nullptr, win::ERROR_INVALID_HANDLE},
        {"write without write access", readOnly, true, nullptr, win::ERROR_ACCESS_DENIED},
        {"write failing in the system", writeOnly, true, "WriteFile", win::ERROR_IO_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault)
            win::InjectFault(c.fault, win::ERROR_IO_DEVICE);
        // 77 stands for a count left from an earlier call. Every failure must reset it to 0.
        win::DWORD count = 77;
        const win::BOOL ok = c.write ? win::WriteFile(c.h, "abc", 3, &count, nullptr)
                                     : win::ReadFile(c.h, buf, sizeof buf, &count, nullptr);
        // Faults are cleared right after each call, so one row's fault never reaches the next.
        win::ClearFaults();
        EXPECT_FALSE(ok);
        EXPECT_EQ(count, 0u);
        // The directory row checks only the result and the count, because its error is not pinned.
        if (c.error) {
            EXPECT_EQ(win::GetLastError(), c.error);
        }
    }
    win::CloseHandle(readOnly);
    win::CloseHandle(writeOnly);
    win::CloseHandle(directory);
}

TEST_F(Files, MoveNeverReplacesAndLinksCount)
{
    touch("a", "A");
    touch("b", "B");
    std::u16string a = W(dir) + u"\\a", b = W(dir) + u"\\b", c = W(dir) + u"\\c";
    EXPECT_FALSE(win::MoveFileW(a.c_str(), b.c_str()));
    // MoveFileW never replaces: b exists, so the call fails with ERROR_ALREADY_EXISTS.
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    struct stat st;
    ASSERT_EQ(stat((dir + "/a").c_str(), &st), 0);
    ino_t ino = st.st_ino;
    EXPECT_TRUE(win::MoveFileW(a.c_str(), c.c_str()));
    ASSERT_EQ(stat((dir + "/c").c_str(), &st), 0);
    // The inode is the same, so on one file system the move is a rename, not a copy.
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_FALSE(win::MoveFileW(a.c_str(), c.c_str()));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    std::u16string deep = W(dir) + u"\\no\\x";
    EXPECT_FALSE(win::MoveFileW(c.c_str(), deep.c_str()));
    EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);

    // The new name comes first: a becomes a second name of c's file, so it has the moved inode and
    // two links.
    EXPECT_TRUE(win::CreateHardLinkW(a.c_str(), c.c_str(), nullptr));
    ASSERT_EQ(stat((dir + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_FALSE(win::CreateHardLinkW(b.c_str(), c.c_str(), nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
}

TEST_F(Files, MoveAcrossFileSystemsCopiesDataAndTimes)
{
    // The other file system: /dev/shm when it is one, else a tmpfs of our own.
    struct stat s1, s2;
    ASSERT_EQ(stat(dir.c_str(), &s2), 0);
    std::string there = "/dev/shm";
    // /dev/shm is missing, or it is on the test directory's device, so it is no second file
    // system.
    if (stat(there.c_str(), &s1) != 0 || s1.st_dev == s2.st_dev) {
        if (geteuid() != 0)
            GTEST_SKIP() << "no second file system, and mounting one needs root";
        ASSERT_NO_FATAL_FAILURE(mountOther());
        there = other;
    }
    touch("x", "payload");
    // Access time, then modification time; only the second is checked after the move.
    struct timespec ts[2] = {{1000000000, 0}, {1200000000, 0}};
    utimensat(AT_FDCWD, (dir + "/x").c_str(), ts, 0);
    std::string target = there + "/zelwin-move-" + std::to_string(getpid());
    std::u16string from = W(dir) + u"\\x", to = W(target);
    ASSERT_TRUE(win::MoveFileW(from.c_str(), to.c_str())) << win::GetLastError();
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7);
    // 7 is the length of "payload", and the modification time survives the copy.
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_FALSE(fs::exists(dir + "/x"));
    fs::create_directory(dir + "/sub");
    std::u16string sub = W(dir) + u"\\sub", to2 = W(target + "d");
    // A directory is not moved across file systems: the call fails with ERROR_NOT_SAME_DEVICE.
    EXPECT_FALSE(win::MoveFileW(sub.c_str(), to2.c_str()));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SAME_DEVICE);
    // The target may lie in /dev/shm, outside the test directory, so it is removed here.
    unlink(target.c_str());
}

// coreutils' stat of the object itself (a link is not followed).
std::string statOf(const std::string& format, const std::string& path)
{
    // The path goes to the shell in single quotes. The output is joined line by line and trailing
    // newlines are trimmed.
    std::string out;
    if (FILE* p = popen(("stat -c " + format + " '" + path + "'").c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The permission bits as coreutils' stat prints them (octal, no leading 0).
std::string statMode(const std::string& path) { return statOf("%a", path); }

// A symbolic link moved across file systems is the same link there: its
// target, its own last-write time and its owner.
TEST_F(Files, MoveAcrossFileSystemsKeepsALinksTimesAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a second file system needs root";
    ASSERT_NO_FATAL_FAILURE(mountOther());
    const struct {
        const char* name;
        const char* target;
        time_t mtime;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {"relative", "somewhere/else", 1000000000, 4321, 4322},
        {"absolute", "/nowhere/at/all", 1300000000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir + "/" + c.name, dst = other + "/" + c.name;
        ASSERT_EQ(symlink(c.target, src.c_str()), 0);
        // lchown changes the link itself, not what it points to.
        ASSERT_EQ(lchown(src.c_str(), c.uid, c.gid), 0);
        struct timespec ts[2] = {{c.mtime - 5, 0}, {c.mtime, 0}};
        // AT_SYMLINK_NOFOLLOW sets the link's own times: access 5 s before the modification time.
        ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
        // File type, quoted name with target, modification time, uid and gid, separated by colons.
        const std::string before = statOf("%F:%N:%Y:%u:%g", src);
        // "symbolic link" is 13 chars, so the type is checked before anything else is compared.
        ASSERT_EQ(before.substr(0, 13), "symbolic link");
        ASSERT_NE(before.find(":" + std::to_string(c.mtime) + ":"), std::string::npos) << before;
        const std::u16string from = W(src), to = W(dst);
        ASSERT_TRUE(win::MoveFileW(from.c_str(), to.c_str())) << win::GetLastError();
        std::string after = statOf("%F:%N:%Y:%u:%g", dst);
        // The name part differs by the directory only.
        const auto strip = [](std::string s, const std::string& d) {
            const size_t at = s.find(d);
            return at == std::string::npos ? s : s.erase(at, d.size());
        };
        // Once each side's directory is removed from its line, the two lines must match: same
        // target, time and owner.
        EXPECT_EQ(strip(after, other), strip(before, dir));
        EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
    }
}

// A move across file systems keeps the file's mode whatever the umask, the
// set-id bits included (the copy has the source's owner).
TEST_F(Files, MoveAcrossFileSystemsKeepsTheMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a second file system needs root";
    ASSERT_NO_FATAL_FAILURE(mountOther());
    struct Umask {
        // umask 027 would clear group write and all other-user bits of a copy that obeyed it. The
        // destructor restores the old mask even when an assertion ends the test early.
        mode_t old = umask(027);
        ~Umask() { umask(old); }
    } mask;
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {
        {"rw-all", 0666}, {"group-write", 0664}, {"exec", 0775}, {"plain", 0640},
        {"setuid", 04755}, {"setgid", 02775}, {"sticky", 01757},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir + "/" + c.name, dst = other + "/" + c.name;
        touch(c.name, "payload");
        ASSERT_EQ(chmod(src.c_str(), c.mode), 0);
        const std::string before = statMode(src);
        // An empty result means stat gave nothing, so no comparison would be meaningful.
        ASSERT_FALSE(before.empty());
        const std::u16string from = W(src), to = W(dst);
        ASSERT_TRUE(win::MoveFileW(from.c_str(), to.c_str())) << win::GetLastError();
        EXPECT_EQ(statMode(dst), before);
        EXPECT_FALSE(fs::exists(src));
    }
}

TEST_F(Files, PathsLongerThanPathMax)
{
    // Build the rest relative to a descriptor.
    int fd = open(dir.c_str(), O_PATH);
    ASSERT_GE(fd, 0);
    std::string native = dir;
    std::u16string w = W(dir);
    // 30 components of 200 chars come to about 6000 chars, past 4096. That is why each level is
    // reached with openat from the last one instead of by full path. A level that already exists
    // is reused.
    for (int i = 0; i < 30; ++i) {
        std::string comp(200, static_cast<char>('a' + i % 26));
        int nfd = openat(fd, comp.c_str(), O_PATH | O_DIRECTORY);
        if (nfd < 0) {
            ASSERT_EQ(mkdirat(fd, comp.c_str(), 0700), 0);
            nfd = openat(fd, comp.c_str(), O_PATH | O_DIRECTORY);
        }
        // Only the newest level's descriptor is kept open.
        close(fd);
        fd = nfd;
        native += "/" + comp;
        w += u"\\" + std::u16string(comp.begin(), comp.end());
    }
    close(fd);
    ASSERT_GT(native.size(), 4096u);
    // The "\\?\C:" form of the deep path to the link.
    std::u16string file = u"\\\\?\\C:" + w.substr(0) + u"\\leaf";
    // The layer can make a hard link and describe it beyond PATH_MAX.
    std::u16string top = W(dir) + u"\\top";
    std::ofstream(dir + "/top") << "x";
    // CreateHardLinkW takes the new name first, so the deep "leaf" becomes a second name of top.
    ASSERT_TRUE(win::CreateHardLinkW((w + u"\\leaf").c_str(), top.c_str(), nullptr)) << win::GetLastError();
    win::WIN32_FILE_ATTRIBUTE_DATA ad;
    EXPECT_TRUE(win::GetFileAttributesExW(file.c_str(), win::GetFileExInfoStandard, &ad));
    // top holds the one byte "x".
    EXPECT_EQ(ad.nFileSizeLow, 1u);
}

TEST_F(Files, CurrentDirectoryRoundTrip)
{
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // A directory whose name ends in a space.
    fs::create_directory(dir + "/trail ");
    // The name's last character is written in another form here. GetCurrentDirectoryW must give it
    // back as the native trailing space.
    std::u16string target = u"C:" + W(dir) + u"\\trail\uF028";
    ASSERT_TRUE(win::SetCurrentDirectoryW(target.c_str())) << win::GetLastError();
    win::WCHAR buf[4096];
    win::DWORD n = win::GetCurrentDirectoryW(4096, buf);
    // With the drive prefix, the leading '/' of W(dir) becomes "C:\".
    EXPECT_EQ(std::u16string(buf, n), u"C:\\" + W(dir).substr(1) + u"\\trail ");
    // With too small a buffer, the result is the size needed: the length plus its terminator.
    EXPECT_EQ(win::GetCurrentDirectoryW(2, buf), n + 1);
    std::ofstream(dir + "/file") << "";
    std::u16string f = W(dir) + u"\\file";
    EXPECT_FALSE(win::SetCurrentDirectoryW(f.c_str()));
    EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
    // The working directory is process-wide and dir is removed after the test, so it is set back
    // here.
    ASSERT_EQ(chdir(old), 0);
}

} // namespace

namespace {

TEST_F(Files, ReparseDataOfSymbolicLinks)
{
    touch("f");
    // "../zelwin-none" does not exist, so the link dangles.
    fs::create_symlink("../zelwin-none/f", dir + "/rel");
    std::u16string rel = W(dir) + u"\\rel", file = W(dir) + u"\\f";
    auto open = [](const std::u16string& p, win::DWORD flags) {
        return win::CreateFileW(p.c_str(), win::FILE_READ_ATTRIBUTES, 0, nullptr, win::OPEN_EXISTING,
                                win::FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    };
    win::HANDLE h = open(rel, win::FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    alignas(8) char buf[1024];
    win::DWORD got = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr));
    auto* r = reinterpret_cast<win::REPARSE_DATA_BUFFER*>(buf);
    EXPECT_EQ(r->ReparseTag, win::IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(r->Flags, win::SYMLINK_FLAG_RELATIVE);
    // The names start after the 20-byte header of the symbolic-link reparse data (tag, lengths,
    // offsets and flags). Lengths are in bytes, so dividing by 2 gives char16_t units.
    std::u16string print(reinterpret_cast<char16_t*>(buf + 20 + r->PrintNameOffset), r->PrintNameLength / 2);
    EXPECT_EQ(print, u"..\\zelwin-none\\f");
    // The size returned is the header plus both names, with nothing between or after them.
    EXPECT_EQ(got, 20u + r->SubstituteNameLength + r->PrintNameLength);
    // 24 bytes hold the header but not the names, so the call fails with ERROR_MORE_DATA.
    EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, 24, &got, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_MORE_DATA);
    win::CloseHandle(h);
    h = open(file, win::FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(win::DeviceIoControl(h, win::FSCTL_GET_REPARSE_POINT, nullptr, 0, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_A_REPARSE_POINT);
    win::CloseHandle(h);
    // Without the reparse flag a dangling link cannot be opened.
    EXPECT_EQ(open(rel, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    // A directory needs backup semantics.
    EXPECT_EQ(win::CreateFileW(W(dir).c_str(), win::FILE_READ_ATTRIBUTES, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
              win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

} // namespace

namespace {

// CheckAccessW for the owner (root) and, in a child, for another user:
// each row the answer for both, with 5 for a denied right.
TEST_F(Files, CheckAccessForTheOwnerAndAnotherUser)
{
    // Others can enter and read the test directory, so the child's answers turn on each entry's
    // own bits.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    touch("f", "data");
    touch("x", "#!/bin/sh\n");
    touch("ro", "kept");
    ASSERT_EQ(chmod((dir + "/f").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir + "/x").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/ro").c_str(), 0644), 0);
    // The read-only attribute refuses writing and deleting even to the owner.
    ASSERT_TRUE(win::SetFileAttributesW((W(dir) + u"\\ro").c_str(), win::FILE_ATTRIBUTE_READONLY));
    for (const char* d : {"d", "open", "sticky"})
        fs::create_directory(dir + "/" + d);
    ASSERT_EQ(chmod((dir + "/d").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
    touch("open/g", "g");
    touch("sticky/g", "g");
    ASSERT_EQ(chmod((dir + "/open/g").c_str(), 0600), 0);
    ASSERT_EQ(chmod((dir + "/sticky/g").c_str(), 0666), 0);
    // f at 0644 has no execute bit, so even root is refused. open/g at 0600 sits in a 0777
    // directory: another user cannot read it but can delete it. sticky/g at 0666 sits under the
    // sticky bit: anyone can write it, but only its owner can delete it.
    struct Row {
        const char16_t* path;
        win::DWORD right;
        bool owner, other;
    } const rows[] = {
        {u"f", win::GENERIC_READ, true, true},
        {u"f", win::GENERIC_WRITE, true, false},
        {u"f", win::GENERIC_EXECUTE, false, false},
        {u"f", win::DELETE, true, false},
        {u"x", win::GENERIC_EXECUTE, true, true},
        {u"ro", win::GENERIC_READ, true, true},
        {u"ro", win::GENERIC_WRITE, false, false},
        {u"ro", win::DELETE, false, false},
        {u"d", win::GENERIC_READ, true, true},
        {u"d", win::GENERIC_WRITE, true, false},
        {u"open\\g", win::GENERIC_READ, true, false},
        {u"open\\g", win::DELETE, true, true},
        {u"sticky\\g", win::GENERIC_WRITE, true, true},
        {u"sticky\\g", win::DELETE, true, false},
    };
    const size_t n = sizeof rows / sizeof *rows;
    // The index of the first row whose answer differs from `other` or
    // `owner`, or n when every row agrees.
    auto firstWrong = [&](bool asOther) -> size_t {
        for (size_t i = 0; i < n; ++i) {
            const std::u16string path = W(dir) + u"\\" + rows[i].path;
            // Cleared first, so a refusal's error is its own.
            win::SetLastError(0);
            const bool granted = win::CheckAccessW(path.c_str(), rows[i].right) != 0;
            const bool want = asOther ? rows[i].other : rows[i].owner;
            // A refusal must also report ERROR_ACCESS_DENIED.
            if (granted != want || (!granted && win::GetLastError() != win::ERROR_ACCESS_DENIED))
                return i;
        }
        return n;
    };
    std::u16string missing = W(dir) + u"\\missing";
    EXPECT_FALSE(win::CheckAccessW(missing.c_str(), win::GENERIC_READ));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    if (geteuid() != 0)
        GTEST_SKIP() << "the owner's rows are root's, and acting as another user needs root";
    size_t wrong = firstWrong(false);
    EXPECT_EQ(wrong, n) << "owner, row " << wrong;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because once the uid is dropped the process can no longer
        // change its group. Exit 255 marks that step failing; with 14 rows any index stays below
        // it.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(255);
        _exit(static_cast<int>(firstWrong(true)));
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<size_t>(WEXITSTATUS(status)), n) << "another user, row " << WEXITSTATUS(status)
                                                           << " (255: could not become uid 65534)";
}

TEST_F(Files, CreateNewRefusesANameInUseAndTellsAMissingPath)
{
    touch("file", "kept");
    fs::create_directory(dir + "/dir");
    fs::create_symlink(dir + "/target", dir + "/dangling");
    // A dangling link counts as a name in use, with and without the reparse flag, and nothing is
    // created at its target.
    struct Case {
        const char* name;
        win::DWORD flags;
        win::DWORD error; // 0: created
    } cases[] = {
        {"fresh", 0, 0},
        {"file", 0, win::ERROR_FILE_EXISTS},
        {"dir", win::FILE_FLAG_BACKUP_SEMANTICS, win::ERROR_FILE_EXISTS},
        {"dangling", 0, win::ERROR_FILE_EXISTS},
        {"dangling", win::FILE_FLAG_OPEN_REPARSE_POINT, win::ERROR_FILE_EXISTS},
        {"nodir\\x", 0, win::ERROR_PATH_NOT_FOUND},
        {"file\\x", 0, win::ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        std::u16string p = W(dir) + u"\\" + std::u16string(c.name, c.name + std::strlen(c.name));
        // The old error is set to 12345 so a success that leaves it behind would be seen: success
        // must set 0.
        win::SetLastError(12345);
        win::HANDLE h = win::CreateFileW(p.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                         win::CREATE_NEW, c.flags, nullptr);
        if (c.error == 0) {
            ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
            EXPECT_EQ(win::GetLastError(), 0u);
            win::DWORD n = 0;
            EXPECT_TRUE(win::WriteFile(h, "new", 3, &n, nullptr));
            EXPECT_TRUE(win::CloseHandle(h));
            continue;
        }
        EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
        EXPECT_EQ(win::GetLastError(), c.error);
    }
    std::ifstream fresh(dir + "/fresh"), file(dir + "/file");
    std::string a, b;
    fresh >> a;
    file >> b;
    EXPECT_EQ(a, "new");
    EXPECT_EQ(b, "kept");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/target"))) << "created through the dangling link";
}

// A directory where a file is asked for: dispositions that would replace or
// empty a file refuse it (5) and leave it as it was; the others open it
// with backup semantics.
TEST_F(Files, DirectoryIsNeverReplacedOrEmptiedAsAFile)
{
    fs::create_directory(dir + "/dir");
    touch("dir/inside", "kept");
    // 0751 differs from the mode mkdir gave, so a replaced or re-created directory would show in
    // the check at the end.
    ASSERT_EQ(::chmod((dir + "/dir").c_str(), 0751), 0);
    struct Case {
        win::DWORD disposition;
        win::DWORD error; // 0: opened
    } cases[] = {
        {win::CREATE_ALWAYS, win::ERROR_ACCESS_DENIED},
        {win::TRUNCATE_EXISTING, win::ERROR_ACCESS_DENIED},
        {win::OPEN_ALWAYS, 0},
        {win::OPEN_EXISTING, 0},
    };
    const std::u16string p = W(dir) + u"\\dir";
    for (const Case& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition));
        win::SetLastError(12345);
        win::HANDLE h = win::CreateFileW(p.c_str(), win::GENERIC_READ | win::GENERIC_WRITE | win::WRITE_DAC, 0,
                                         nullptr, c.disposition, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (c.error == 0) {
            ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
            win::BY_HANDLE_FILE_INFORMATION info{};
            EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));
            EXPECT_NE(info.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
            EXPECT_TRUE(win::CloseHandle(h));
            continue;
        }
        // A handle opened where a refusal was expected is closed before the checks fail, so it is
        // not left open.
        if (h != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(h);
        EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
        EXPECT_EQ(win::GetLastError(), c.error);
    }
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    std::ifstream inside(dir + "/dir/inside");
    std::string text;
    inside >> text;
    EXPECT_EQ(text, "kept");
}

// Named streams are user. attributes; the layer's own reserved ones (the
// attribute word, reparse data, kept security entries) are never written
// nor removed through a stream name: 5, and the object keeps its state.
TEST_F(Files, NamedStreamsNeverTouchTheReservedAttributes)
{
    touch("f", "data");
    const std::string path = dir + "/f";
    const uint32_t readOnly = win::FILE_ATTRIBUTE_READONLY;
    // The stored attribute word sets read-only, and it must still hold at the end.
    ASSERT_EQ(::setxattr(path.c_str(), "user.zelfam.attrib", &readOnly, 4, 0), 0);
    struct Case {
        const char16_t* stream;
        win::DWORD error; // 0: written and removed
    } cases[] = {
        {u"plain", 0},
        {u"zelfamous", 0},
        {u"zelfam.attrib", win::ERROR_ACCESS_DENIED},
        {u"zelfam.reparse", win::ERROR_ACCESS_DENIED},
        {u"zelfam.sd", win::ERROR_ACCESS_DENIED},
        {u"zelfam.other", win::ERROR_ACCESS_DENIED},
    };
    const std::u16string p = W(path);
    // A mount-point reparse header with an empty body and an attribute
    // word of 0: what a forged stream would have stored.
    const uint8_t forged[8] = {3, 0, 0, 0xA0, 0, 0, 0, 0};
    // "zelfamous" shares letters with the reserved prefix but is not "zelfam.", so it is allowed.
    // "zelfam.other" shows that any name under that prefix is refused.
    for (const Case& c : cases) {
        const std::u16string name(c.stream);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // Each stream name maps to a "user." attribute of the same name.
        const std::string attr = "user." + std::string(name.begin(), name.end());
        std::vector<char> before(256);
        // The value is kept from before the write, so a refused write can be shown to change
        // nothing.
        const ssize_t had = ::getxattr(path.c_str(), attr.c_str(), before.data(), before.size());
        win::SetLastError(0);
        const bool wrote = win::WriteNamedStream(p.c_str(), c.stream, forged, sizeof forged);
        EXPECT_EQ(wrote, c.error == 0);
        if (c.error) {
            EXPECT_EQ(win::GetLastError(), c.error);
        }
        std::vector<char> now(256);
        const ssize_t has = ::getxattr(path.c_str(), attr.c_str(), now.data(), now.size());
        if (c.error) {
            ASSERT_EQ(has, had) << "the reserved attribute was changed";
            EXPECT_EQ(std::vector<char>(now.begin(), now.begin() + std::max<ssize_t>(has, 0)),
                      std::vector<char>(before.begin(), before.begin() + std::max<ssize_t>(had, 0)));
        } else {
            EXPECT_EQ(has, static_cast<ssize_t>(sizeof forged));
        }
        win::SetLastError(0);
        const bool removed = win::DeleteNamedStream(p.c_str(), c.stream);
        EXPECT_EQ(removed, c.error == 0);
        if (c.error) {
            EXPECT_EQ(win::GetLastError(), c.error);
        }
        // After the delete, an attribute remains only where it existed before and the delete was
        // refused.
        EXPECT_EQ(::getxattr(path.c_str(), attr.c_str(), now.data(), now.size()) >= 0, had >= 0 && c.error != 0);
    }
    const win::DWORD a = win::GetFileAttributesW(p.c_str());
    ASSERT_NE(a, win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(a & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);
    // The forged reparse data never took effect.
    EXPECT_EQ(a & win::FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

// Attribute rights without write access need the owner, whether or not the
// open keeps the access time (O_NOATIME), and whether or not it reads.
TEST_F(Files, AttributeRightsWithoutWriteNeedTheOwner)
{
    ASSERT_EQ(geteuid(), 0u) << "acting as another user needs root";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    touch("root.txt", "root");
    touch("mine.txt", "mine");
    // mine.txt and mydir belong to uid 65534, the user the child becomes; root.txt and rootdir
    // stay root's.
    ASSERT_EQ(chown((dir + "/mine.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir((dir + "/rootdir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/mydir").c_str(), 0755), 0);
    ASSERT_EQ(chown((dir + "/mydir").c_str(), 65534, 65534), 0);
    // CreateFileW's reading road (opened first, then described).
    const win::DWORD road =
        win::FILE_FLAG_KEEP_ACCESS_TIME | win::FILE_FLAG_OPEN_REPARSE_POINT | win::FILE_FLAG_BACKUP_SEMANTICS;
    struct Case {
        const char* name;
        win::DWORD access, flags;
        bool allowed;
    } cases[] = {
        {"mine.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, road, true},
        {"root.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, road, false},
        {"root.txt", win::FILE_READ_DATA | win::WRITE_OWNER, road, false},
        {"root.txt", win::FILE_READ_DATA, road, true},
        {"mydir", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, road, true},
        {"rootdir", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, road, false},
        {"rootdir", win::FILE_READ_DATA, road, true},
        {"mydir", win::FILE_READ_DATA, road & ~win::FILE_FLAG_BACKUP_SEMANTICS, false},
        {"mine.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, win::FILE_FLAG_KEEP_ACCESS_TIME, true},
        {"mine.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, 0, true},
        {"mine.txt", win::FILE_WRITE_ATTRIBUTES, win::FILE_FLAG_KEEP_ACCESS_TIME, true},
        {"root.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, win::FILE_FLAG_KEEP_ACCESS_TIME, false},
        {"root.txt", win::FILE_READ_DATA | win::FILE_WRITE_ATTRIBUTES, 0, false},
        {"root.txt", win::FILE_WRITE_ATTRIBUTES, win::FILE_FLAG_KEEP_ACCESS_TIME, false},
        {"root.txt", win::FILE_READ_DATA | win::WRITE_DAC, win::FILE_FLAG_KEEP_ACCESS_TIME, false},
        {"root.txt", win::FILE_READ_DATA, win::FILE_FLAG_KEEP_ACCESS_TIME, true},
    };
    // n is 16, below 255, so a row index and the failure code for setresuid cannot be confused.
    const size_t n = sizeof cases / sizeof cases[0];
    auto firstWrong = [&]() -> size_t {
        for (size_t i = 0; i < n; ++i) {
            const Case& c = cases[i];
            std::u16string p = W(dir) + u"\\" + std::u16string(c.name, c.name + std::strlen(c.name));
            win::HANDLE h = win::CreateFileW(p.c_str(), c.access, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                             c.flags, nullptr);
            const bool opened = h != win::INVALID_HANDLE_VALUE;
            if (opened)
                win::CloseHandle(h);
            // A refusal must also report ERROR_ACCESS_DENIED, not some other error.
            if (opened != c.allowed || (!opened && win::GetLastError() != win::ERROR_ACCESS_DENIED))
                return i;
        }
        return n;
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(255);
        _exit(static_cast<int>(firstWrong()));
    }
    int status = 0;
    ASSERT_TRUE(zel::waitChild(pid, &status, zel::kChildSeconds)) << "the child as another user did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<size_t>(WEXITSTATUS(status)), n) << "first wrong row " << WEXITSTATUS(status)
                                                           << " (255: could not become uid 65534)";
}

// The kind of object by name: only a FIFO, a socket or a device node is
// told apart from a file, even when a file's stored word holds the
// system bit those objects carry.
TEST_F(Files, DeviceTypeTellsSpecialObjectsFromFiles)
{
    touch("f", "data");
    touch("sys");
    const uint32_t system = win::FILE_ATTRIBUTE_SYSTEM; // stored little-endian, as the layer reads it
    ASSERT_EQ(::setxattr((dir + "/sys").c_str(), "user.zelfam.attrib", &system, 4, 0), 0);
    fs::create_directory(dir + "/d");
    fs::create_symlink(dir + "/f", dir + "/lf");
    ASSERT_EQ(::mkfifo((dir + "/p").c_str(), 0600), 0);
    // mknod with S_IFSOCK makes a socket node without binding any socket.
    ASSERT_EQ(::mknod((dir + "/s").c_str(), S_IFSOCK | 0600, 0), 0);
    // The file with the stored system bit still reports DISK, and so do the directory and the
    // link. The FIFO reports NAMED_PIPE, and the socket and /dev/null report UNKNOWN, each with
    // the system bit.
    struct Case {
        std::string path;
        win::DWORD deviceType;
        bool system;
    } cases[] = {
        {dir + "/f", win::FILE_DEVICE_DISK, false},        {dir + "/sys", win::FILE_DEVICE_DISK, true},
        {dir + "/d", win::FILE_DEVICE_DISK, false},        {dir + "/lf", win::FILE_DEVICE_DISK, false},
        {dir + "/p", win::FILE_DEVICE_NAMED_PIPE, true},   {dir + "/s", win::FILE_DEVICE_UNKNOWN, true},
        {"/dev/null", win::FILE_DEVICE_UNKNOWN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        win::FILE_STAT_BASIC_INFORMATION bi{};
        ASSERT_TRUE(win::GetFileInformationByName(W(c.path).c_str(), win::FileStatBasicByNameInfo, &bi, sizeof bi));
        EXPECT_EQ(bi.DeviceType, c.deviceType);
        EXPECT_EQ((bi.FileAttributes & win::FILE_ATTRIBUTE_SYSTEM) != 0, c.system);
    }
}

} // namespace
