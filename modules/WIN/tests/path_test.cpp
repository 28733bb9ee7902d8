// The path map: Windows forms to Linux paths and back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zel/win/names.h"
#include "zel/win/win.h"
#include "zel/win/winobj.h"

namespace {

class PathMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEL_PLATFORM_DRIVES", "C=/;T=/srv/t:fixed;D=/media/d/:cdrom", 1);
        setenv("ZEL_PLATFORM_SHARES", "srv\\share=/mnt/share:nfs", 1);
        setenv("ZEL_PLATFORM_PIPE_DIR", "/run/p", 1);
        win::ReloadPathTables();
    }
    void TearDown() override
    {
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        unsetenv("ZEL_PLATFORM_PIPE_DIR");
        win::ReloadPathTables();
    }
};

TEST_F(PathMap, Forms)
{
    struct Case {
        std::u16string in;
        win::DWORD err;
        std::string out;
    };
    const Case cases[] = {
        {u"C:\\a\\b", 0, "/a/b"},
        {u"c:\\", 0, "/"},
        {u"\\\\?\\C:\\a\\b", 0, "/a/b"},
        {u"T:\\x\\caf\u00E9\uF1F1", 0, "/srv/t/x/caf\xE9"},
        {u"t:/x//y\\", 0, "/srv/t/x/y"},
        {u"D:\\f", 0, "/media/d/f"},
        {u"Q:\\f", win::ERROR_PATH_NOT_FOUND, ""},
        {u"C:rel", win::ERROR_INVALID_NAME, ""},
        {u"\\\\SRV\\Share\\dir\\f", 0, "/mnt/share/dir/f"},
        {u"\\\\?\\UNC\\srv\\share", 0, "/mnt/share"},
        {u"\\\\other\\share\\f", win::ERROR_BAD_NETPATH, ""},
        {u"\\\\srv", win::ERROR_BAD_NETPATH, ""},
        {u"\\\\.\\pipe\\p1", 0, "/run/p/p1"},
        {u"\\\\.\\PhysicalDrive0", win::ERROR_NOT_SUPPORTED, ""},
        {u"/abs/path", 0, "/abs/path"},
        {u"rel\\x", 0, "rel/x"},
        {u"C:\\a\uF05Cb\\n\uF028", 0, "/a\\b/n "},
        {u"C:\\bad\xD800", win::ERROR_INVALID_NAME, ""},
        {u"C:\\" + std::u16string(256, u'x'), win::ERROR_FILENAME_EXCED_RANGE, ""},
        // Both separators, doubled and trailing, around ASCII and other names.
        {u"C:/a\\/b//c\\", 0, "/a/b/c"},
        {u"T:\\\\x/\u00E9t\u00E9\\\u4E2D/\U0001F600\\z", 0, "/srv/t/x/\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD/\xF0\x9F\x98\x80/z"},
        {u"rel//x\\", 0, "rel/x"},
        {u"a\\..\\", 0, "a/.."},
        {u"/", 0, "/"},
        // "." and ".." of a drive's or a share's path are resolved by name,
        // never above the root; relative and Linux paths keep theirs.
        {u"C:\\..\\x", 0, "/x"},
        {u"C:\\..", 0, "/"},
        {u"T:\\..\\..\\x", 0, "/srv/t/x"},
        {u"T:\\a\\.\\b\\..\\c\\.", 0, "/srv/t/a/c"},
        {u"T:\\a\\b\\..\\..\\..\\c", 0, "/srv/t/c"},
        {u"D:\\..\\f", 0, "/media/d/f"},
        {u"D:\\a\\..", 0, "/media/d"},
        {u"\\\\?\\C:\\..\\x", 0, "/x"},
        {u"\\\\SRV\\Share\\..\\..\\f", 0, "/mnt/share/f"},
        {u"\\\\?\\UNC\\srv\\share\\d\\..\\f", 0, "/mnt/share/f"},
        {u"T:\\.hidden\\..x\\...\\.\u00E9\\..", 0, "/srv/t/.hidden/..x/..."},
        {u"/abs/../x", 0, "/abs/../x"},
        {u"..\\x", 0, "../x"},
        // Component lengths: 255 bytes fit, 256 do not, ASCII or not, in
        // any place of the path.
        {u"C:\\" + std::u16string(255, u'x') + u"\\y", 0, "/" + std::string(255, 'x') + "/y"},
        {u"C:\\\u00E9\\" + std::u16string(256, u'x'), win::ERROR_FILENAME_EXCED_RANGE, ""},
        {u"C:\\a\\" + std::u16string(127, u'\u00E9') + u"x", 0,
         "/a/" + [] { std::string s; for (int i = 0; i < 127; ++i) s += "\xC3\xA9"; return s + "x"; }()},
        {u"C:\\a\\" + std::u16string(128, u'\u00E9'), win::ERROR_FILENAME_EXCED_RANGE, ""},
        // A long path of short names maps whole (the chunked open is the
        // caller's business).
        {u"C:" + [] { std::u16string s; for (int i = 0; i < 1000; ++i) s += u"\\d"; return s; }(), 0,
         [] { std::string s; for (int i = 0; i < 1000; ++i) s += "/d"; return s; }()},
        // NULs and surrogates: lone high, lone low, reversed pair, a high
        // one at the end of a name followed by a separator.
        {std::u16string(u"C:\\a\0b", 6), win::ERROR_INVALID_NAME, ""},
        {u"C:\\ok\\\xDC00x", win::ERROR_INVALID_NAME, ""},
        {u"C:\\\xDE00\xD83D", win::ERROR_INVALID_NAME, ""},
        {u"C:\\\xD83D\\\xDE00", win::ERROR_INVALID_NAME, ""},
        {u"C:\\\xD83D\xDE00", 0, "/\xF0\x9F\x98\x80"},
        // The first bad name gives the error, whichever road it takes.
        {u"C:\\" + std::u16string(256, u'x') + u"\\\xD800", win::ERROR_FILENAME_EXCED_RANGE, ""},
        {u"C:\\\xD800\\" + std::u16string(256, u'x'), win::ERROR_INVALID_NAME, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(win::MapPath(c.in, out), c.err) << c.out.substr(0, 80);
        if (c.err == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// A drive's ".." never leads out of its directory: a file created as
// `R:\..\escape` lands in R's own directory, and the one beside it is
// untouched.
TEST_F(PathMap, DotsNeverClimbAboveADrivesDirectory)
{
    char tmpl[] = "/tmp/zelwin-dots.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string top = tmpl, root = top + "/root";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    setenv("ZEL_PLATFORM_DRIVES", ("C=/;R=" + root).c_str(), 1);
    win::ReloadPathTables();
    for (const char16_t* name : {u"R:\\..\\escape", u"R:\\sub\\..\\..\\..\\escape2"}) {
        win::HANDLE h = win::CreateFileW(name, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, win::INVALID_HANDLE_VALUE) << win::GetLastError();
        win::CloseHandle(h);
    }
    EXPECT_EQ(::access((root + "/escape").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root + "/escape2").c_str(), F_OK), 0);
    EXPECT_NE(::access((top + "/escape").c_str(), F_OK), 0);
    EXPECT_NE(::access((top + "/escape2").c_str(), F_OK), 0);
    ::unlink((root + "/escape").c_str());
    ::unlink((root + "/escape2").c_str());
    ::rmdir(root.c_str());
    ::rmdir(top.c_str());
}

// The volume of a path is read from its cleaned absolute form: ".", ".."
// and doubled separators are resolved lexically, relative paths from the
// current directory, and the answer never climbs above the drive's root.
TEST_F(PathMap, VolumeOfCleanedPaths)
{
    setenv("ZEL_PLATFORM_DRIVES", "C=/;P=/proc/./;E=/srv//x/../e", 1);
    win::ReloadPathTables();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir("/proc/self"), 0);
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"C:\\proc\\self", u"C:\\proc\\"},
        {u"C:\\proc\\.\\self\\..\\x", u"C:\\proc\\"},
        {u"C:/proc//x/", u"C:\\proc\\"},
        {u"C:\\x\\..\\..\\proc\\1", u"C:\\proc\\"},
        {u"C:\\proc\\..\\proc", u"C:\\proc\\"},
        {u"\\\\?\\C:\\proc\\\u00E9\\\U0001F600", u"\\\\?\\C:\\proc\\"},
        {u"P:\\self\\..\\..\\..", u"P:\\"},
        {u"P:\\", u"P:\\"},
        {u"E:\\..\\proc\\1", u"E:\\"},
        {u"x", u"C:\\proc\\"},
        {u"..\\..\\proc\\.\\1", u"C:\\proc\\"},
        {u"/proc/./1", u"C:\\proc\\"},
    };
    for (const auto& c : cases) {
        win::WCHAR vol[128] = {};
        EXPECT_TRUE(win::GetVolumePathNameW(c.in.c_str(), vol, 128)) << win::GetLastError();
        EXPECT_EQ(std::u16string(vol), c.out);
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(PathMap, ReverseMapTakesTheLongestDriveRoot)
{
    struct Case {
        std::string in;
        win::DWORD err;
        std::u16string out;
    };
    const Case cases[] = {
        {"/srv/t/x", 0, u"T:\\x"},
        {"/srv/t", 0, u"T:\\"},
        {"/srv/tt", 0, u"C:\\srv\\tt"},
        {"/", 0, u"C:\\"},
        {"/media/d/\xE9", 0, u"D:\\\u00E9\uF1F1"},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(win::UnmapPath(c.in, out), c.err);
        EXPECT_EQ(out, c.out);
    }
    setenv("ZEL_PLATFORM_DRIVES", "T=/srv/t", 1);
    win::ReloadPathTables();
    std::u16string out;
    EXPECT_EQ(win::UnmapPath("/etc", out), win::ERROR_PATH_NOT_FOUND);
}

} // namespace
