// CopyFileA and DeleteFileA: copies through a temporary file renamed over
// the destination, the fail-if-exists flag, one file as both ends, failed
// copies, another user's access, and the path map.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "zel/win/crtfiles.h"
#include "zel/win/names.h"
#include "zel/zel_child.h"

namespace {

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates first, so rewriting a file never leaves old trailing bytes.
void spit(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// The same seed always gives the same bytes, so a failing case can be reproduced. Each char keeps
// the low byte of one 32-bit mt19937 output.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

// Lists a directory's entries without "." and "..". An unopenable directory gives an empty set.
// The tests compare this set to prove that no temporary file was left behind.
std::set<std::string> names(const std::string& dir)
{
    std::set<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out.insert(e->d_name);
    ::closedir(d);
    return out;
}

// Runs body in a child; its exit code (-1 when it did not end normally).
template <class F> int inChild(F body)
{
    // Used where the body changes limits or user ids, which would otherwise apply to the whole
    // test process.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int st = 0;
    if (!zel::waitChild(pid, &st, zel::kChildSeconds) || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

// Each test gets a fresh mkdtemp directory, and TearDown removes it. at() builds the POSIX path
// used for checks, and w() builds the backslash form passed to CopyFileA.
class CopyFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zel-copy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    std::string w(const std::string& name) const { return dir + "\\" + name; }
    std::string dir;
};

TEST_F(CopyFile, CopiesDataModeAndModificationTime)
{
    struct Case {
        const char* what;
        size_t size;
    };
    // The sizes are 0, 1 and (3 << 20) + 17 = 3145745 bytes; the odd tail is not a whole MiB. The
    // seed is the size, so each case has different data.
    for (const Case& c : {Case{"empty", 0}, Case{"one byte", 1}, Case{"several MiB", (3u << 20) + 17}}) {
        SCOPED_TRACE(c.what);
        const std::string data = randomBytes(c.size, static_cast<unsigned>(c.size));
        spit(at("src"), data);
        ::chmod(at("src").c_str(), 0640);
        // ts[0] is the access time and ts[1] the modification time; the copy must keep the second
        // to the nanosecond.
        struct timespec ts[2] = {{1000000000, 5}, {1500000000, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at("src").c_str(), ts, 0), 0);
        ASSERT_TRUE(win::CopyFileA(w("src").c_str(), w("dst").c_str(), win::TRUE)) << win::GetLastError();
        EXPECT_EQ(slurp(at("dst")), data);
        struct stat st {};
        ASSERT_EQ(::stat(at("dst").c_str(), &st), 0);
        // Masking with 07777 compares the permission bits along with the setuid, setgid and sticky
        // bits, ignoring the file type.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(names(dir), (std::set<std::string>{"src", "dst"})); // no temporary file left
        ::unlink(at("dst").c_str());
    }
}

TEST_F(CopyFile, FailIfExistsAndReplacing)
{
    spit(at("src"), "new data");
    spit(at("dst"), "old");
    struct stat before {};
    ASSERT_EQ(::stat(at("dst").c_str(), &before), 0);
    // With fail-if-exists set and dst present, the call must refuse and leave the old content.
    EXPECT_FALSE(win::CopyFileA(w("src").c_str(), w("dst").c_str(), win::TRUE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
    EXPECT_EQ(slurp(at("dst")), "old");
    // without the flag the destination is replaced by a new file (renamed
    // over it), so a reader holding the old one keeps reading the old data
    std::ifstream reader(at("dst"), std::ios::binary);
    ASSERT_TRUE(win::CopyFileA(w("src").c_str(), w("dst").c_str(), win::FALSE));
    EXPECT_EQ(slurp(at("dst")), "new data");
    struct stat after {};
    ASSERT_EQ(::stat(at("dst").c_str(), &after), 0);
    // A new inode shows that dst was replaced rather than rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    std::string old;
    // The reader opened before the copy still holds the old inode, so it reads "old".
    reader >> old;
    EXPECT_EQ(old, "old");
    EXPECT_EQ(names(dir), (std::set<std::string>{"src", "dst"}));
}

TEST_F(CopyFile, OneFileAsBothEndsIsRefused)
{
    spit(at("src"), "keep me");
    ASSERT_EQ(::link(at("src").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(::symlink(at("src").c_str(), at("soft").c_str()), 0);
    // Both flag values must give a sharing violation, even with fail-if-exists against an existing
    // file. So the same-file check comes before the existence check. The content must stay intact
    // every time.
    for (const char* to : {"src", "hard", "soft"}) {
        for (win::BOOL flag : {win::FALSE, win::TRUE}) {
            SCOPED_TRACE(std::string(to) + (flag ? " fail-if-exists" : ""));
            EXPECT_FALSE(win::CopyFileA(w("src").c_str(), w(to).c_str(), flag));
            EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
            EXPECT_EQ(slurp(at("src")), "keep me");
        }
    }
    // the same file through a different spelling of its path
    EXPECT_FALSE(win::CopyFileA((dir + "/./src").c_str(), w("src").c_str(), win::FALSE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(names(dir), (std::set<std::string>{"src", "hard", "soft"}));
}

TEST_F(CopyFile, ErrorsCreateNothing)
{
    spit(at("src"), "x");
    ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string from, to;
        win::DWORD error;
    };
    const Case cases[] = {
        {"missing source", w("none"), w("dst"), win::ERROR_FILE_NOT_FOUND},
        {"missing source directory", w("no\\src"), w("dst"), win::ERROR_PATH_NOT_FOUND},
        {"missing destination directory", w("src"), w("no\\dst"), win::ERROR_PATH_NOT_FOUND},
        {"directory as source", w("sub"), w("dst"), win::ERROR_ACCESS_DENIED},
        {"directory as destination", w("src"), w("sub"), win::ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every failure must also create nothing, which the directory listings below check.
        EXPECT_FALSE(win::CopyFileA(c.from.c_str(), c.to.c_str(), win::FALSE));
        EXPECT_EQ(win::GetLastError(), c.error);
    }
    EXPECT_EQ(names(dir), (std::set<std::string>{"src", "sub"}));
    EXPECT_TRUE(names(at("sub")).empty());
}

TEST_F(CopyFile, FailedCopyLeavesNoTemporaryAndTheDestinationAsItWas)
{
    spit(at("src"), randomBytes(1 << 20, 7));
    spit(at("dst"), "the old destination");
    // A file size limit makes the data copy itself fail half-way (EFBIG).
    const int rc = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the 1 MiB source, so the copy fails partway through writing.
        struct rlimit lim {
            4096, 4096
        };
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 2;
        if (win::CopyFileA(w("src").c_str(), w("dst").c_str(), win::FALSE))
            return 3;
        // Success here means the copy failed and left a nonzero error.
        return win::GetLastError() != 0 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
    // The destination keeps its old content, and no temporary file remains.
    EXPECT_EQ(slurp(at("dst")), "the old destination");
    EXPECT_EQ(names(dir), (std::set<std::string>{"src", "dst"}));
}

TEST_F(CopyFile, AnotherUserIsRefused)
{
    // Dropping to another user with setresuid needs root.
    ASSERT_EQ(::geteuid(), 0u) << "the suite runs as root";
    spit(at("secret"), "root only");
    ::chmod(at("secret").c_str(), 0600);
    spit(at("open"), "anyone");
    ::chmod(at("open").c_str(), 0644);
    ::chmod(dir.c_str(), 0755);
    ASSERT_EQ(::mkdir(at("pub").c_str(), 0777), 0);
    ::chmod(at("pub").c_str(), 0777);
    spit(at("pub/theirs"), "root's file");
    ::chmod(at("pub/theirs").c_str(), 0644);
    const int rc = inChild([&] {
        // The group is switched first, because once the uid is dropped the process can no longer
        // change its group ids.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            return 2;
        // an unreadable source
        if (win::CopyFileA(w("secret").c_str(), w("pub\\s").c_str(), win::FALSE) ||
            win::GetLastError() != win::ERROR_ACCESS_DENIED)
            return 3;
        // a directory the user may not write in
        if (win::CopyFileA(w("open").c_str(), w("copy").c_str(), win::FALSE) ||
            win::GetLastError() != win::ERROR_ACCESS_DENIED)
            return 4;
        // another user's file it may not write, in a directory it may write in
        if (win::CopyFileA(w("open").c_str(), w("pub\\theirs").c_str(), win::FALSE) ||
            win::GetLastError() != win::ERROR_ACCESS_DENIED)
            return 5;
        // and a copy where the user may write works
        if (!win::CopyFileA(w("open").c_str(), w("pub\\mine").c_str(), win::TRUE))
            return 6;
        // The file the user just copied into "pub" can also be deleted by that user.
        if (!win::DeleteFileA(w("pub\\mine").c_str()))
            return 7;
        if (win::DeleteFileA(w("open").c_str()) || win::GetLastError() != win::ERROR_ACCESS_DENIED)
            return 8;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // The parent confirms the child created and removed nothing beyond its own copy.
    EXPECT_EQ(names(dir), (std::set<std::string>{"secret", "open", "pub"}));
    EXPECT_EQ(names(at("pub")), std::set<std::string>{"theirs"});
    EXPECT_EQ(slurp(at("pub/theirs")), "root's file");
}

TEST_F(CopyFile, ThroughTheDriveMapAndAcrossFileSystems)
{
    // The variable is saved so that it can be restored at the end, since it is read again by
    // ReloadPathTables.
    const char* old = std::getenv("ZEL_PLATFORM_DRIVES");
    const std::string saved = old ? old : "";
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ::setenv("ZEL_PLATFORM_DRIVES", ("C=/;Q=" + at("d")).c_str(), 1);
    // The new drive table takes effect only after the reload; here Q: names dir/d.
    win::ReloadPathTables();
    const std::string data = randomBytes(200000, 3);
    spit(at("d/clip.mxf"), data);
    EXPECT_TRUE(win::CopyFileA("Q:\\clip.mxf", "Q:\\copy.mxf", win::TRUE));
    EXPECT_EQ(slurp(at("d/copy.mxf")), data);
    // A Q: path and a POSIX path to the same file count as one file at both ends.
    EXPECT_FALSE(win::CopyFileA("Q:\\clip.mxf", (at("d") + "/clip.mxf").c_str(), win::FALSE));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    // another file system, where the kernel's copy may refuse the pair
    struct stat shm {};
    if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) {
        char tmpl[] = "/dev/shm/zel-copy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string other = tmpl;
        EXPECT_TRUE(win::CopyFileA("Q:\\clip.mxf", (other + "/c").c_str(), win::FALSE));
        EXPECT_EQ(slurp(other + "/c"), data);
        EXPECT_TRUE(win::CopyFileA((other + "/c").c_str(), "Q:\\back.mxf", win::FALSE));
        EXPECT_EQ(slurp(at("d/back.mxf")), data);
        std::system(("rm -rf " + other).c_str());
    }
    EXPECT_TRUE(win::DeleteFileA("Q:\\copy.mxf"));
    EXPECT_FALSE(win::DeleteFileA("Q:\\copy.mxf"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(win::DeleteFileA("Q:\\"));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    if (old)
        ::setenv("ZEL_PLATFORM_DRIVES", saved.c_str(), 1);
    else
        ::unsetenv("ZEL_PLATFORM_DRIVES");
    // The reload restores the original table for the tests that follow.
    win::ReloadPathTables();
}

} // namespace
