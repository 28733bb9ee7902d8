// Directory creation reports on a drive and a share mapped to a temporary
// directory; ls, stat and find are the oracles of what stands on disk.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "test_util.h"
#include "zel/fam/fam_dirreport.h"
#include "zel/fam/fam_obj.h"
#include "zel/win/names.h"

// Live and peak bytes of the global allocator, for the memory a call costs.
namespace {
std::atomic<size_t> gLiveBytes{0}, gPeakBytes{0};
}

void* operator new(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    size_t now = gLiveBytes += malloc_usable_size(p);
    size_t peak = gPeakBytes.load();
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    gLiveBytes -= malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
// Every other form goes through the two above, so that each block is given
// back to the allocator that made it (the sanitizer checks that).
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using famtest::Ctx;

std::string gRoot;

std::string sh(const std::string& cmd)
{
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// `ls -1A` of a directory below the drive root, one line per name.
std::string ls(const std::string& rel) { return sh("LC_ALL=C ls -1A '" + gRoot + "/" + rel + "' 2>&1"); }
// `stat -c %F` of an object below the drive root.
std::string kind(const std::string& rel) { return sh("stat -c %F '" + gRoot + "/" + rel + "' 2>&1"); }
// Every directory below `rel`, relative to it, sorted.
std::string dirs(const std::string& rel)
{
    return sh("cd '" + gRoot + "/" + rel + "' && find . -mindepth 1 -type d | LC_ALL=C sort");
}

void touch(const std::string& rel)
{
    std::filesystem::path p = gRoot + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fclose(f);
}

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class FamDirReport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/fam-dirreport.XXXXXX";
        gRoot = mkdtemp(tmpl);
        setenv("ZEL_PLATFORM_DRIVES", ("C=/;T=" + gRoot).c_str(), 1);
        setenv("ZEL_PLATFORM_SHARES", ("srv\\share=" + gRoot).c_str(), 1);
        win::ReloadPathTables();
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(gRoot);
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        win::ReloadPathTables();
    }
    Ctx c;
    FamDirReportCache* cache = nullptr;
    void TearDown() override { FamFreeCreateDirectoryReportCache(c, &cache); }

    FamRetCode recursive(std::string& path, uint32_t replace, uint32_t* report, std::string* deleted = nullptr)
    {
        std::vector<char> text(path.begin(), path.end());
        text.push_back(0);
        char* del = nullptr;
        FamRetCode rc = FamCreateDirectoryRecursiveReportMB(c, &cache, text.data(), replace, report, &del);
        path = text.data();
        if (deleted)
            *deleted = del ? del : "<null>";
        return rc;
    }
    FamRetCode renamed(const std::string& path, std::string& out, uint32_t* report)
    {
        char* o = nullptr;
        FamRetCode rc = FamCreateDirectoryRenameReportMB(c, &cache, path.c_str(), &o, report);
        out = o ? o : "<null>";
        return rc;
    }
};

TEST_F(FamDirReport, RecursiveCacheAnswers)
{
    uint32_t report = 9;
    std::string p = "T:\\r1\\a\\b\\c";
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 4u);
    EXPECT_EQ(dirs("r1"), "./a\n./a/b\n./a/b/c\n");
    // The same path again: from the cache, even after the directory went.
    std::filesystem::remove_all(gRoot + "/r1/a/b/c");
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 0u);
    EXPECT_EQ(dirs("r1"), "./a\n./a/b\n");
    // An ancestor answers from the cache too, and becomes the cached path.
    p = "T:\\r1\\a";
    std::filesystem::remove_all(gRoot + "/r1/a");
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 0u);
    EXPECT_EQ(dirs("r1"), "");
    // A prefix that is not at a backslash is no ancestor: "T:\r1\a\b" from "T:\r1\ab".
    p = "T:\\r1\\ab";
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 1u);
    p = "T:\\r1\\a";
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 1u);
    EXPECT_EQ(dirs("r1"), "./a\n./ab\n");
    // The WC form shares the cache.
    std::u16string wp = u"T:\\r1\\a";
    ASSERT_EQ(FamCreateDirectoryRecursiveReportWC(c, &cache, wp.data(), 0, &report, nullptr), 0u);
    EXPECT_EQ(report, 0u);
    // A share path.
    p = "\\\\srv\\share\\r1\\s\\t";
    ASSERT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(report, 2u);
    EXPECT_EQ(kind("r1/s/t"), "directory\n");
}

TEST_F(FamDirReport, RecursiveReplace)
{
    uint32_t report = 9;
    std::string deleted;
    // A file where the directory must go: deleted, reported, replaced.
    touch("r2/x/f");
    chmod((gRoot + "/r2/x/f").c_str(), 0444);
    std::string p = "T:\\r2\\x\\f";
    ASSERT_EQ(recursive(p, 1, &report, &deleted), 0u);
    EXPECT_EQ(deleted, "T:\\r2\\x\\f");
    EXPECT_EQ(report, 1u);
    EXPECT_EQ(kind("r2/x/f"), "directory\n");
    // Without the flag: success, nothing changes.
    touch("r2/y/f");
    p = "T:\\r2\\y\\f";
    ASSERT_EQ(recursive(p, 0, &report, &deleted), 0u);
    EXPECT_EQ(deleted, "<null>");
    EXPECT_EQ(report, 0u);
    EXPECT_EQ(kind("r2/y/f"), "regular empty file\n");
    // A file as a parent: 5 and the caller's text ends at its last backslash.
    p = "T:\\r2\\y\\f\\g\\h";
    EXPECT_EQ(recursive(p, 1, &report, &deleted), 5u);
    EXPECT_EQ(p, "T:\\r2\\y\\f\\g");
    EXPECT_EQ(kind("r2/y/f"), "regular empty file\n");
    EXPECT_TRUE(c.log.has("FamCreateDirectoryRecursiveReport failed on T:\\r2\\y\\f\\g with rc=5"));
    std::u16string wp = u"T:\\r2\\y\\f\\g\\h";
    EXPECT_EQ(FamCreateDirectoryRecursiveReportWC(c, &cache, wp.data(), 1, &report, nullptr), 5u);
    EXPECT_EQ(wp.c_str(), std::u16string(u"T:\\r2\\y\\f\\g"));
    p = "T:\\r2\\y\\f\\g\\h";
    EXPECT_EQ(recursive(p, 0, &report), 0u);
    EXPECT_EQ(p, "T:\\r2\\y\\f\\g\\h");
    EXPECT_EQ(dirs("r2/y"), "");
    // A symbolic link to a directory is not a directory: it is deleted, its target stays.
    std::filesystem::create_directories(gRoot + "/r2/target");
    std::filesystem::create_directory_symlink(gRoot + "/r2/target", gRoot + "/r2/link");
    p = "T:\\r2\\link";
    ASSERT_EQ(recursive(p, 1, &report, &deleted), 0u);
    EXPECT_EQ(deleted, "T:\\r2\\link");
    EXPECT_EQ(kind("r2/link"), "directory\n");
    EXPECT_EQ(kind("r2/target"), "directory\n");
}

TEST_F(FamDirReport, RenameSubstitutes)
{
    uint32_t report = 9;
    std::string out;
    // A file in the way of the last directory.
    touch("n1/a/b");
    ASSERT_EQ(renamed("T:\\n1\\a\\b\\c", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n1\\a\\b (DIR)\\c");
    EXPECT_EQ(report, 2u);
    EXPECT_EQ(ls("n1/a"), "b\nb (DIR)\n");
    EXPECT_EQ(kind("n1/a/b (DIR)/c"), "directory\n");
    // Same path: the cached output, nothing created.
    ASSERT_EQ(renamed("T:\\n1\\a\\b\\c", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n1\\a\\b (DIR)\\c");
    EXPECT_EQ(report, 0u);
    // An ancestor: the earlier output cut to its components.
    ASSERT_EQ(renamed("T:\\n1\\a\\b", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n1\\a\\b (DIR)");
    EXPECT_EQ(report, 0u);
    // A descendant goes on below the cached output.
    ASSERT_EQ(renamed("T:\\n1\\a\\b\\c\\d", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n1\\a\\b (DIR)\\c\\d");
    EXPECT_EQ(report, 1u);
    EXPECT_EQ(ls("n1/a"), "b\nb (DIR)\n");

    // A file that also holds the first substitute name: the numbered one.
    FamFreeCreateDirectoryReportCache(c, &cache);
    cache = nullptr;
    touch("n2/a/b");
    touch("n2/a/b (DIR)");
    ASSERT_EQ(renamed("T:\\n2\\a\\b", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n2\\a\\b (DIR 1)");
    EXPECT_EQ(report, 1u);
    EXPECT_EQ(ls("n2/a"), "b\nb (DIR 1)\nb (DIR)\n");

    // A file as the first of three components: both below go under its substitute.
    touch("n3");
    ASSERT_EQ(renamed("T:\\n3\\m\\n", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n3 (DIR)\\m\\n");
    EXPECT_EQ(report, 3u);
    EXPECT_EQ(dirs("n3 (DIR)"), "./m\n./m/n\n");
    EXPECT_EQ(kind("n3"), "regular empty file\n");

    // An existing substitute directory is used; a file inside it is replaced in turn.
    touch("n4/b");
    touch("n4/b (DIR)/c");
    ASSERT_EQ(renamed("T:\\n4\\b\\c\\d", out, &report), 0u);
    EXPECT_EQ(out, "T:\\n4\\b (DIR)\\c (DIR)\\d");
    EXPECT_EQ(report, 2u);
    EXPECT_EQ(ls("n4/b (DIR)"), "c\nc (DIR)\n");

    // The whole path a file; a share path.
    touch("n5/f");
    ASSERT_EQ(renamed("\\\\srv\\share\\n5\\f", out, &report), 0u);
    EXPECT_EQ(out, "\\\\srv\\share\\n5\\f (DIR)");
    EXPECT_EQ(kind("n5/f (DIR)"), "directory\n");

    // The WC form with its own cache.
    FamDirReportCache* wc = nullptr;
    char16_t* wout = nullptr;
    ASSERT_EQ(FamCreateDirectoryRenameReportWC(c, &wc, u"T:\\n1\\a\\b\\x", &wout, &report), 0u);
    EXPECT_EQ(std::u16string(wout), u"T:\\n1\\a\\b (DIR)\\x");
    EXPECT_EQ(report, 1u);
    FamFreeCreateDirectoryReportCache(c, &wc);
}

TEST_F(FamDirReport, ParametersAndLimits)
{
    uint32_t report = 9;
    char path[] = "T:\\p";
    char16_t wpath[] = u"T:\\p";
    char* out = nullptr;
    char16_t* wout = nullptr;
    EXPECT_EQ(FamCreateDirectoryRecursiveReportMB(c, nullptr, path, 0, &report, nullptr), 13u);
    EXPECT_EQ(FamCreateDirectoryRecursiveReportWC(c, nullptr, wpath, 0, &report, nullptr), 13u);
    EXPECT_EQ(FamCreateDirectoryRenameReportMB(c, nullptr, path, &out, &report), 13u);
    EXPECT_EQ(FamCreateDirectoryRenameReportWC(c, nullptr, wpath, &wout, &report), 13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (cache)"));
    EXPECT_EQ(FamCreateDirectoryRecursiveReportMB(c, &cache, nullptr, 0, &report, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (path)"));
    EXPECT_EQ(FamCreateDirectoryRenameReportWC(c, &cache, nullptr, &wout, &report), 13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (pathIn)"));
    EXPECT_EQ(FamFreeCreateDirectoryReportCache(c, nullptr), 0u);
    EXPECT_EQ(cache, nullptr) << "no cache for a refused call";

    // A path longer than the cache's texts: 23, nothing written past them.
    std::string longPath = "T:\\" + std::string(40000, 'x');
    EXPECT_EQ(recursive(longPath, 0, &report), 23u);
    EXPECT_TRUE(c.log.has("FamCreateDirectoryRecursiveReport failed on T:\\xxx"));
    std::string o;
    EXPECT_EQ(renamed(longPath, o, &report), 23u);
    EXPECT_EQ(o, "<null>");
    std::u16string wl = w(longPath);
    EXPECT_EQ(FamCreateDirectoryRecursiveReportWC(c, &cache, wl.data(), 0, &report, nullptr), 23u);
    EXPECT_EQ(FamCreateDirectoryRenameReportWC(c, &cache, wl.c_str(), &wout, &report), 23u);
    EXPECT_TRUE(c.log.has("FamCreateDirectoryRenameReport failed on T:\\xxx"));

    // A blocking file whose substitute no longer fits: standard error, 0x7fffffff.
    touch("lim/blk");
    std::string fits = "T:\\lim\\blk";
    while (fits.size() + 201 <= 32768)
        fits += "\\" + std::string(200, 'y');
    fits += "\\" + std::string(32768 - fits.size() - 1, 'z');
    ASSERT_EQ(fits.size(), 32768u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(renamed(fits, o, &report), 0x7fffffffu);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Internal buffer too small"), std::string::npos) << err;
    EXPECT_EQ(ls("lim"), "blk\n") << "nothing created";
    // The cache was emptied: a short path is created normally afterwards.
    EXPECT_EQ(renamed("T:\\lim\\ok", o, &report), 0u);
    EXPECT_EQ(o, "T:\\lim\\ok");
    EXPECT_EQ(report, 1u);
}

} // namespace

// A deep path costs memory in proportion to its length: the creation of
// its parents, one level per component, must not copy the path per level.
TEST_F(FamDirReport, DeepPathCostsMemoryLinearInItsLength)
{
    touch("deep/blk");
    std::u16string path = u"T:\\deep\\blk";
    for (int i = 0; i < 4000; ++i)
        path += u"\\a";
    const size_t before = gLiveBytes.load();
    gPeakBytes = before;
    uint32_t count = 9;
    // The file stands where the second directory must go: 22, nothing made.
    EXPECT_EQ(FamCreateDirectoryReportWC(c, path.c_str(), 0, 0, &count), ZEL_FAM_RC_ERR_NO_PATH);
    const size_t peak = gPeakBytes.load() - before;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ls("deep"), "blk\n");
    EXPECT_LT(peak, 64 * path.size() * sizeof(char16_t)) << "peak bytes " << peak << " for a path of "
                                                         << path.size() << " units";
}

// A deep tree is deleted with memory in proportion to its longest path:
// the path of each level is not kept once more per level.
TEST_F(FamDirReport, DeepTreeDeletedWithMemoryLinearInItsPath)
{
    std::u16string path = u"T:\\deeptree";
    for (int i = 0; i < 2000; ++i)
        path += u"\\a";
    uint32_t count = 0;
    ASSERT_EQ(FamCreateDirectoryReportWC(c, path.c_str(), 0, 0, &count), 0u);
    ASSERT_EQ(count, 2001u);
    touch("deeptree/f");
    const size_t before = gLiveBytes.load();
    gPeakBytes = before;
    uint64_t stats[3] = {9, 9, 9};
    EXPECT_EQ(FamDeleteObjWC(c, u"T:\\deeptree", 1, 0, stats), 0u);
    const size_t peak = gPeakBytes.load() - before;
    EXPECT_EQ(stats[0], 2001u);
    EXPECT_EQ(stats[1], 1u);
    EXPECT_EQ(sh("test -e '" + gRoot + "/deeptree' && echo present || echo gone"), "gone\n");
    EXPECT_LT(peak, 64 * path.size() * sizeof(char16_t)) << "peak bytes " << peak << " for a path of "
                                                         << path.size() << " units";
}
