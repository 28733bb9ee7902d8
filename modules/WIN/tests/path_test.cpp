// The path map: Windows forms to Linux paths and back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "zel/win/names.h"
#include "zel/win/win.h"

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
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(win::MapPath(c.in, out), c.err) << c.out;
        if (c.err == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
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
