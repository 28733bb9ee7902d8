// Listings, rename and hard links.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "test_util.h"
#include "zel/zel_alloc_sweep.h"
#include "zel/win/fault.h"
#include "zel/fam/fam_obj.h"
#include "zel/win/names.h"

using namespace famtest;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp and its Windows spelling: "C:" before the path,
// with every slash turned into a backslash. For example, /tmp/zelfam-list.ab12cd reads as
// C:\tmp\zelfam-list.ab12cd.
class Listing : public ::testing::Test {
protected:
    std::string dir, wdir;
    Ctx c;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelfam-list.XXXXXX";
        dir = mkdtemp(tmpl);
        wdir = "C:" + dir;
        for (auto& ch : wdir)
            if (ch == '/')
                ch = '\\';
    }
    void TearDown() override
    {
        // Faults a test injected are dropped here, so none can fire in the next test.
        win::ClearFaults();
        fs::remove_all(dir);
    }
    // The temporary ofstream creates or truncates the file, writes data and closes it at the end
    // of the statement.
    void touch(const std::string& n, const std::string& data = "") { std::ofstream(dir + "/" + n) << data; }
};

struct Seen {
    std::map<std::string, FamStat> stats;
    std::map<std::string, uint32_t> results;
    int calls = 0;
    int stopAfter = -1;
    // Records each entry's stat and result by name. Returning 1 asks the listing to stop, which
    // happens once calls reaches stopAfter; the default of -1 never stops.
    static uint32_t cb(void* u, FamDirEntry* e)
    {
        auto* s = static_cast<Seen*>(u);
        ++s->calls;
        // The names are read as char strings below, so every entry must report name encoding 1.
        EXPECT_EQ(e->nameEncoding, 1u);
        std::string n = static_cast<const char*>(e->name);
        s->stats[n] = e->stat;
        // The stored copy drops the name pointer, so nothing kept in the map points into the entry
        // once the callback returns.
        s->stats[n].name = nullptr;
        s->results[n] = e->statResult;
        return s->stopAfter >= 0 && s->calls >= s->stopAfter ? 1 : 0;
    }
};

struct Owners {
    std::map<std::string, std::pair<std::string, std::string>> byName;
    // Keeps owner and group names per entry. A null name is stored as "(none)", so a test can tell
    // a missing name from an empty one.
    static uint32_t cb(void* u, FamDirEntry* e)
    {
        void* o = e->stat.ownerName;
        void* g = e->stat.groupName;
        static_cast<Owners*>(u)->byName[static_cast<const char*>(e->name)] = {
            o ? static_cast<const char*>(o) : "(none)", g ? static_cast<const char*>(g) : "(none)"};
        return 0;
    }
};

struct Targets {
    std::map<std::string, std::string> byName;
    // Keeps only type-3 entries that carry a target. Other entries leave no key, which the count
    // check in the targets listing relies on.
    static uint32_t cb(void* u, FamDirEntry* e)
    {
        void* t = e->stat.u.linkTarget;
        if (e->stat.type == 3 && t)
            static_cast<Targets*>(u)->byName[static_cast<const char*>(e->name)] = static_cast<const char*>(t);
        return 0;
    }
};

TEST_F(Listing, EmptyDirectoryGivesNoArray)
{
    // Both outputs start as non-zero sentinels, so the checks prove the call writes 0 and null
    // rather than leaving them as they were.
    uint32_t n = 9;
    char** names = reinterpret_cast<char**>(1);
    ASSERT_EQ(FamListDirMB(c, wdir.c_str(), &n, &names), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(names, nullptr);
    // A directory that does not exist is a failure with code 5, not an empty listing.
    EXPECT_EQ(FamListDirMB(c, (wdir + "\\nope").c_str(), &n, &names), 5u);
}

TEST_F(Listing, QuickAndFullRecords)
{
    touch("f", "12345");
    fs::create_directory(dir + "/d");
    fs::create_symlink(dir + "/f", dir + "/lf");
    // The second timespec is the modification time: 1100000000 s plus 500000000 ns. In
    // microseconds that is 1100000000 * 1000000 + 500000 = 1100000000500000, the value checked
    // below.
    struct timespec ts[2] = {{1000000000, 0}, {1100000000, 500000000}};
    utimensat(AT_FDCWD, (dir + "/f").c_str(), ts, 0);
    struct stat st;
    stat((dir + "/f").c_str(), &st);

    Seen quick;
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x80000061u, &quick, Seen::cb), 0u);
    // Three calls for three objects: "." and ".." never reach the callback.
    ASSERT_EQ(quick.calls, 3);
    EXPECT_EQ(+quick.stats["f"].type, 1u);
    EXPECT_EQ(+quick.stats["f"].size, 5u);
    EXPECT_EQ(+quick.stats["f"].modificationTime, 1100000000500000ull);
    EXPECT_EQ(+quick.stats["f"].fileId, 0u) << "quick records carry no ids";
    EXPECT_EQ(+quick.stats["d"].type, 2u);
    EXPECT_EQ(+quick.stats["lf"].type, 3u);
    // Unfollowed, the link reports size 0 rather than its target's 5 bytes.
    EXPECT_EQ(+quick.stats["lf"].size, 0u);

    Seen full;
    // With 0x160 links are followed, so lf comes back as the file it points to, with f's inode.
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x160u, &full, Seen::cb), 0u);
    EXPECT_EQ(+full.stats["f"].fileId, st.st_ino);
    EXPECT_EQ(+full.stats["f"].linkCount, 1u);
    EXPECT_EQ(+full.stats["f"].rawSize, 5u);
    EXPECT_EQ(+full.stats["f"].encoding, 1u);
    EXPECT_EQ(+full.stats["lf"].type, 1u) << "a followed link describes its target";
    EXPECT_EQ(+full.stats["lf"].fileId, st.st_ino);
    EXPECT_EQ(+full.stats["lf"].size, 5u);

    Seen noFollow;
    // 0x161 differs from 0x160 only in the lowest bit, and with it the link is left unfollowed.
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x161u, &noFollow, Seen::cb), 0u);
    EXPECT_EQ(+noFollow.stats["lf"].type, 3u);
    EXPECT_EQ(+noFollow.stats["lf"].extendedInfo, 32u);

    // Quick mode asking for link targets opens the links alone; the targets
    // come back in Windows form, absolute through the drive table.
    fs::create_symlink("sub/../f", dir + "/rel");
    Targets targets;
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x80000081u, &targets, Targets::cb), 0u);
    EXPECT_EQ(targets.byName["lf"], wdir + "\\f");
    // A relative target keeps its relative form, with its slashes turned into backslashes.
    EXPECT_EQ(targets.byName["rel"], "sub\\..\\f");
    // f is not a link, so Targets never records it.
    EXPECT_EQ(targets.byName.count("f"), 0u);
}

TEST_F(Listing, TimesBefore1970ReadAsZeroOnEveryRoad)
{
    // Times of a file, each with the microseconds every road must give: a
    // time before 1970 reads as 0, the 32-bit limits pass unchanged.
    struct Time {
        const char* name;
        struct timespec ts;
        uint64_t us;
    };
    // The "before" row is -1 s plus 999999000 ns, that is -1 microsecond: even one microsecond
    // short of the epoch must read as 0. The last two rows are seconds times 1000000.
    const Time times[] = {
        {"y1960", {-315619200, 250000000}, 0},      // 1960-01-01 00:00:00.25
        {"y1969", {-1, 500000000}, 0},              // 1969-12-31 23:59:59.5
        {"before", {-1, 999999000}, 0},             // one microsecond before 1970
        {"epoch", {0, 0}, 0},                       // 1970-01-01 00:00:00
        {"y2038", {2147483648, 0}, 2147483648000000ull},    // 2038-01-19 03:14:08
        {"y2106", {4294967296, 0}, 4294967296000000ull},    // 2106-02-07 06:28:16
    };
    for (const Time& t : times) {
        touch(t.name, "x");
        struct timespec both[2] = {t.ts, t.ts};
        // Both timespecs hold the same value, so access and modification times both get the row's
        // time.
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + t.name).c_str(), both, 0), 0) << strerror(errno);
    }
    Seen quick, full;
    // Both listings are taken once, after every file is set, and their records are looked up per
    // file in the loop.
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x80000061u, &quick, Seen::cb), 0u);
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x160u, &full, Seen::cb), 0u);
    for (const Time& t : times) {
        SCOPED_TRACE(t.name);
        const std::string path = wdir + "\\" + t.name;
        // Each file is also read by two single stats, one with the flag word's high bit clear and
        // one with it set.
        for (uint32_t flags : {0x40u, 0x80000040u}) {
            FamStat st;
            ASSERT_EQ(FamStatObjMB(c, path.c_str(), flags, &st), 0u);
            EXPECT_EQ(+st.modificationTime, t.us) << "stat " << std::hex << flags;
            EXPECT_EQ(+st.accessTime, t.us) << "stat " << std::hex << flags;
            FamFreeStatMemory(c, &st);
        }
        EXPECT_EQ(+quick.stats[t.name].modificationTime, t.us) << "quick listing";
        EXPECT_EQ(+quick.stats[t.name].accessTime, t.us) << "quick listing";
        EXPECT_EQ(+full.stats[t.name].modificationTime, t.us) << "listing";
        EXPECT_EQ(+full.stats[t.name].accessTime, t.us) << "listing";
        FamBarHandle* h = nullptr;
        ASSERT_EQ(FamBarOpenMB(c, path.c_str(), 1, 0x100000, &h), 0u);
        // The outputs start at 1, so a reading of 0 shows the call really wrote it.
        uint64_t a = 1, m = 1, cr = 1;
        EXPECT_EQ(FamBarReadObjectTimes(c, h, &a, &m, &cr), 0u);
        EXPECT_EQ(a, t.us) << "backup handle";
        EXPECT_EQ(m, t.us) << "backup handle";
        FamBarClose(c, h);
    }
}

TEST_F(Listing, OwnerAndGroupNamesHaveAnEmptyDomain)
{
    touch("f");
    struct stat st;
    ASSERT_EQ(stat((dir + "/f").c_str(), &st), 0);
    struct passwd* pw = getpwuid(st.st_uid);
    struct group* gr = getgrgid(st.st_gid);
    ASSERT_TRUE(pw && gr);
    // The expected names are the account names behind a leading backslash, leaving the domain part
    // before it empty.
    std::string user = std::string("\\") + pw->pw_name, grp = std::string("\\") + gr->gr_name;
    Owners owners;
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x164u, &owners, Owners::cb), 0u);
    EXPECT_EQ(owners.byName["f"].first, user);
    EXPECT_EQ(owners.byName["f"].second, grp);
    // A number without an account gives no name and is not a failure.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to an owner without an account needs root";
    // The chown below needs a uid that has no account; if this machine had one, the names would
    // not come back as "(none)".
    ASSERT_EQ(getpwuid(54321), nullptr) << "uid 54321 must have no account here";
    ASSERT_EQ(chown((dir + "/f").c_str(), 54321, st.st_gid), 0) << strerror(errno);
    Owners unknown;
    ASSERT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x164u, &unknown, Owners::cb), 0u);
    EXPECT_EQ(unknown.byName["f"].first, "(none)");
    EXPECT_EQ(unknown.byName["f"].second, "(none)") << "the group is looked up only after the owner";
    // An owner number with no account must not be counted as a failed owner read.
    EXPECT_EQ(c.ctx->failOwnerRead, 0u);
}

TEST_F(Listing, CallbackStopIsSuccessButAReadFailureIsNot)
{
    touch("a");
    touch("b");
    touch("c");
    Seen one;
    // The callback asks to stop on the first of the three entries.
    one.stopAfter = 1;
    EXPECT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x80000000u, &one, Seen::cb), 0u);
    EXPECT_EQ(one.calls, 1);
    // The stop still returns 0, but it is logged as a callback failure.
    EXPECT_TRUE(c.log.has("Callback failed on object"));

    // The directory read fails after the first entry: the walk must not be
    // reported complete. (FindNextFileW is first called for "..".)
    win::InjectFault("FindNextFileW", win::ERROR_IO_DEVICE, 2);
    Seen broken;
    EXPECT_EQ(FamListDirWithStatMB(c, wdir.c_str(), 0x80000000u, &broken, Seen::cb), ZEL_FAM_RC_UNDEFINED_ERR);
    // Only the entry read before the injected failure reached the callback.
    EXPECT_EQ(broken.calls, 1);
    // ERROR_IO_DEVICE shows in the log as OS error 1117.
    EXPECT_TRUE(c.log.has("FindNextFileW() failed with OS error 1117"));

    // An injected failure in the plain listing's walk ends it with 2 and hands back no array.
    win::InjectFault("FindNextFileW", win::ERROR_NOT_ENOUGH_MEMORY, 3);
    uint32_t n = 0;
    char** names = nullptr;
    EXPECT_EQ(FamListDirMB(c, wdir.c_str(), &n, &names), 2u);
    EXPECT_EQ(names, nullptr);
}

TEST_F(Listing, RenameAndHardLinks)
{
    touch("a", "x");
    touch("b", "y");
    struct stat st;
    stat((dir + "/a").c_str(), &st);
    // Renaming onto the existing b is refused with 14.
    EXPECT_EQ(FamRenameObjMB(c, (wdir + "\\a").c_str(), (wdir + "\\b").c_str()), 14u);
    EXPECT_TRUE(c.log.has("MoveFileW() failed with error 183"));
    EXPECT_EQ(FamRenameObjMB(c, (wdir + "\\a").c_str(), (wdir + "\\c").c_str()), 0u);
    struct stat st2;
    ASSERT_EQ(stat((dir + "/c").c_str(), &st2), 0);
    // The same inode shows that the rename moved a and did not copy it.
    EXPECT_EQ(st2.st_ino, st.st_ino);
    // The new link's name comes first and the existing object second.
    EXPECT_EQ(FamLinkObjectMB(c, (wdir + "\\l").c_str(), (wdir + "\\c").c_str()), 0u);
    ASSERT_EQ(stat((dir + "/l").c_str(), &st2), 0);
    // c and l now share one inode, so its link count is 2.
    EXPECT_EQ(st2.st_nlink, 2u);
    win::InjectFault("CreateHardLinkW", win::ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(FamLinkObjectMB(c, (wdir + "\\m").c_str(), (wdir + "\\c").c_str()), ZEL_FAM_RC_UNDEFINED_ERR);
    // ERROR_NOT_SAME_DEVICE is logged as OS error 17, and the call returns the undefined error
    // that the log shows as 2147483647.
    EXPECT_TRUE(c.log.has("Hard link creation error (OS error=17, FAM error=2147483647) "));
}

} // namespace

namespace {

TEST_F(Listing, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    // Of the 40 files, 14 (i = 0, 3, ..., 39) end in the byte 0xE9, so the sweep also runs through
    // names holding a byte above 0x7F.
    for (int i = 0; i < 40; ++i)
        touch("file" + std::to_string(i) + (i % 3 ? "" : "\xe9"));
    FamContext* ctx = nullptr;
    // A separate context on FailingAlloc, so any allocation a listing makes can be made to fail
    // and every block still held is counted in held.
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    FamSetEncoding(ctx, 1);
    FamSetLogLevel(ctx, 0);
    // Blocks the context itself holds; after each listing the count must be back to this value.
    const long base = FailingAlloc::held.load();
    const long listings = zel::sweepAllocationFailures([&](long n) {
        // failAt chooses which allocation fails, and it reads back as negative once that failure
        // has fired.
        FailingAlloc::failAt = n;
        uint32_t count = 0;
        char** names = nullptr;
        FamRetCode rc = FamListDirMB(ctx, wdir.c_str(), &count, &names);
        const bool failed = FailingAlloc::failAt.load() < 0;
        // Reset at once, so no later allocation in this round fails.
        FailingAlloc::failAt = -1;
        // A failure that fired must surface as 2. If n lies past the last allocation, nothing
        // fails and the listing returns 0.
        EXPECT_EQ(rc, failed ? 2u : 0u) << "allocation " << n;
        if (rc == 0) {
            EXPECT_EQ(count, 40u);
            // The array and its strings are freed through the context, so held can return to base.
            FamFreeStringsArray(ctx, reinterpret_cast<void**>(names), count);
        } else {
            EXPECT_EQ(names, nullptr);
        }
        EXPECT_EQ(FailingAlloc::held.load(), base) << "allocation " << n;
        return failed;
    });
    EXPECT_GT(listings, 0);
    // With records: a failure inside one entry's record is that entry's
    // result and the listing goes on; any other ends the listing with 2.
    const long records = zel::sweepAllocationFailures([&](long n) {
        Seen seen;
        FailingAlloc::failAt = n;
        // Flags 0x164, as in the owner test, so each record also carries owner and group names
        // that need allocations.
        FamRetCode rc = FamListDirWithStatMB(ctx, wdir.c_str(), 0x164u, &seen, Seen::cb);
        const bool failed = FailingAlloc::failAt.load() < 0;
        FailingAlloc::failAt = -1;
        int bad = 0;
        for (const auto& [name, result] : seen.results)
            bad += result != 0;
        if (!failed) {
            EXPECT_EQ(rc, 0u) << "allocation " << n;
            EXPECT_EQ(seen.calls, 40) << "allocation " << n;
            EXPECT_EQ(bad, 0) << "allocation " << n;
        } else if (rc == 0) {
            EXPECT_EQ(seen.calls, 40) << "allocation " << n;
            EXPECT_EQ(bad, 1) << "allocation " << n;
            for (const auto& [name, result] : seen.results)
                EXPECT_TRUE(result == 0 || result == 2) << name << " allocation " << n;
        } else {
            // Any other failure stops the walk before the last entry and reports 2, and no
            // delivered entry has a bad result.
            EXPECT_EQ(rc, 2u) << "allocation " << n;
            EXPECT_LT(seen.calls, 40) << "allocation " << n;
            EXPECT_EQ(bad, 0) << "allocation " << n;
        }
        EXPECT_EQ(FailingAlloc::held.load(), base) << "stat listing, allocation " << n;
        return failed;
    });
    EXPECT_GT(records, 0);
    FamCloseModule(&ctx);
    // After FamCloseModule nothing may be held, not even the context's own blocks.
    EXPECT_EQ(FailingAlloc::held.load(), 0);
}

} // namespace

namespace {

TEST_F(Listing, DrivesOfTheDriveTable)
{
    touch("x");
    fs::create_directory(dir + "/sub");
    // T maps to the scratch directory and C to the root, so the directory has two Windows
    // spellings: C:\tmp\... and T:\.
    Env drives("ZEL_PLATFORM_DRIVES", ("C=/;T=" + dir + ":fixed").c_str());
    win::ReloadPathTables();
    for (const char* root : {"T:\\", "t:", "\\\\?\\T:\\", "T:\\sub\\.."}) {
        uint32_t n = 0;
        char** names = nullptr;
        ASSERT_EQ(FamListDirMB(c, root, &n, &names), 0u) << root;
        // Compared as sets, since the order of the names is not fixed.
        std::set<std::string> got(names, names + n);
        EXPECT_EQ(got, (std::set<std::string>{"x", "sub"})) << root;
        FamFreeStringsArray(c, reinterpret_cast<void**>(names), n);
    }
    // The process's directory is saved because FamChangeDirMB changes it, and it is restored
    // below.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(FamChangeDirMB(c, "T:\\sub"), 0u);
    char* cwd = nullptr;
    // T:\sub lies under both C (root /) and T. The reply must use T, whose root is the longer one.
    ASSERT_EQ(FamGetDirMB(c, &cwd), 0u);
    EXPECT_STREQ(cwd, "T:\\sub") << "the longest drive root names the directory";
    FamMemFree(c, cwd);
    ASSERT_EQ(chdir(old), 0);
    uint32_t n = 0;
    char** names = nullptr;
    // A letter missing from the table and a server with no share entry both fail with 5, like a
    // missing directory.
    EXPECT_EQ(FamListDirMB(c, "Q:\\", &n, &names), 5u);
    EXPECT_EQ(FamListDirMB(c, "\\\\nosuchserver\\share", &n, &names), 5u);
    // The tables are reloaded after unsetting, so later tests see the default drives again.
    unsetenv("ZEL_PLATFORM_DRIVES");
    win::ReloadPathTables();
}

} // namespace
