// Directory comparison: reports, listed names, missing directories, type
// masks, parameters and allocation failures.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "test_util.h"
#include "zel/zel_alloc_sweep.h"
#include "zel/fam/fam_search.h"

using namespace famtest;
namespace fs = std::filesystem;

namespace {

// One callback invocation flattened to comparable values; ordering puts the name first so a
// std::set of reports can be compared against an expected set regardless of the order the callback
// fired in.
struct Report {
    uint32_t code, firstType, secondType;
    std::string name;
    bool operator<(const Report& o) const
    {
        return std::tie(name, code, firstType, secondType) < std::tie(o.name, o.code, o.firstType, o.secondType);
    }
    bool operator==(const Report& o) const
    {
        return code == o.code && firstType == o.firstType && secondType == o.secondType && name == o.name;
    }
};
std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "{" << r.code << "," << r.firstType << "," << r.secondType << "," << r.name << "}";
}

// Callback sink for the multibyte form: keeps the last paths and flags seen plus every report,
// with the set collapsing a duplicate report into one.
struct Collect {
    std::set<Report> reports;
    std::string firstPath, secondPath;
    uint32_t statFlags = 0;
    // Checks each call's invariants before recording: a missing side is signalled by a null entry
    // pointer together with type 0x7fffffff, and a present side's type argument must equal its
    // entry's type; returns 0 for every entry.
    static uint32_t cb(void* u, const FamEncodedPath* first, uint32_t firstType, FamCompareEntry* fe,
                       const FamEncodedPath* second, uint32_t secondType, FamDirEntry* se, uint32_t flags,
                       uint32_t code)
    {
        auto* c = static_cast<Collect*>(u);
        EXPECT_EQ(first->encoding, 1u);
        EXPECT_EQ(second->encoding, 1u);
        c->firstPath = static_cast<const char*>(first->path);
        c->secondPath = static_cast<const char*>(second->path);
        c->statFlags = flags;
        std::string name;
        if (fe) {
            EXPECT_EQ(fe->nameEncoding, 1u);
            EXPECT_STREQ(static_cast<const char*>(fe->name), static_cast<const char*>(fe->listedName));
            EXPECT_EQ(firstType, fe->type);
            // The name comes from the first side when it exists; the second side's UTF-16 name is
            // converted only when there is no first entry.
            name = static_cast<const char*>(fe->name);
        } else {
            EXPECT_EQ(firstType, 0x7fffffffu);
        }
        if (se) {
            EXPECT_EQ(secondType, se->stat.type);
            if (name.empty())
                name = famU8(se->utf16Name);
        } else {
            EXPECT_EQ(secondType, 0x7fffffffu);
        }
        c->reports.insert({code, firstType, secondType, name});
        return 0;
    }
};

// Fixture: a fresh temporary root with empty directories a and b, plus their drive-letter forms wa
// and wb, which are what the comparison calls receive.
class Compare : public ::testing::Test {
protected:
    std::string root, a, b, wa, wb;
    Ctx c;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelfam-cmp.XXXXXX";
        // mkdtemp rewrites the XXXXXX in tmpl in place and returns that same buffer, so root holds
        // the unique directory name.
        root = mkdtemp(tmpl);
        a = root + "/a";
        b = root + "/b";
        fs::create_directory(a);
        fs::create_directory(b);
        wa = win(a);
        wb = win(b);
    }
    void TearDown() override { fs::remove_all(root); }
    // Maps a POSIX path to drive-letter form, e.g. "/tmp/zelfam-cmp.ab12cd/a" becomes
    // "C:\tmp\zelfam-cmp.ab12cd\a".
    static std::string win(std::string p)
    {
        for (auto& ch : p)
            if (ch == '/')
                ch = '\\';
        return "C:" + p;
    }
    static void file(const std::string& p, const std::string& data, long mtime = 1600000000)
    {
        // The temporary stream is closed at the end of this statement, so the write is complete
        // before utimes sets the times and cannot move the mtime afterwards.
        std::ofstream(p) << data;
        // Access and modification times are both set to the whole second mtime, so two files with
        // equal data and equal mtime carry no time difference.
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(p.c_str(), tv), 0);
    }
    static void dirAt(const std::string& p, long mtime)
    {
        fs::create_directories(p);
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(p.c_str(), tv), 0);
    }
    // An empty first or second means the fixture's wa or wb; with the default empty names the
    // count passed is 0.
    FamRetCode run(Collect& out, uint32_t options, uint32_t mask, std::vector<const char*> names = {},
                   const std::string& first = "", const std::string& second = "")
    {
        return FamCompareDirectoryMB(c, (first.empty() ? wa : first).c_str(), (second.empty() ? wb : second).c_str(),
                                     0, mask, options, names.data(), names.size(), &out, Collect::cb);
    }
};

TEST_F(Compare, IdenticalDirectoriesReportOnlyListedNames)
{
    // Builds the same file, directory and relative symlink on both sides.
    for (const auto& d : {a, b}) {
        file(d + "/f", "data");
        dirAt(d + "/sub", 1500000000);
        fs::create_symlink("f", d + "/l");
    }
    Collect none;
    EXPECT_EQ(run(none, 15, 7), 0u);
    EXPECT_TRUE(none.reports.empty());
    // Listed names: a path is reduced to its final name; a name absent from
    // the second directory is not reported.
    Collect listed;
    EXPECT_EQ(run(listed, 15, 7, {"x\\y\\f", "sub", "missing", "l"}), 0u);
    // Listed names that match report code 0 with both types; the types here are 1 for the file, 2
    // for the directory and 3 for the symlink, as created above.
    std::set<Report> want{{0, 1, 1, "f"}, {0, 2, 2, "sub"}, {0, 3, 3, "l"}};
    EXPECT_EQ(listed.reports, want);
    EXPECT_EQ(listed.firstPath, wa);
    EXPECT_EQ(listed.secondPath, wb);
    // Quick listing by default, links not followed, times and targets for
    // the content report.
    EXPECT_EQ(listed.statFlags, 0x80000000u | 1u | 0x40u | 0x80u);
}

TEST_F(Compare, EachDifferenceKindAndItsOption)
{
    file(a + "/same", "x");
    file(b + "/same", "x");
    // Same data, modification times one second apart.
    file(a + "/time", "x", 1600000000);
    file(b + "/time", "x", 1600000001);
    file(a + "/size", "x");
    file(b + "/size", "xy");
    file(a + "/left", "");
    file(b + "/right", "");
    file(a + "/kind", "");
    fs::create_directory(b + "/kind");
    // Directories that differ only in mtime still produce a content report.
    dirAt(a + "/dtime", 1000);
    dirAt(b + "/dtime", 2000);
    fs::create_symlink("t1", a + "/link");
    fs::create_symlink("t2", b + "/link");
    fs::create_symlink("t", a + "/samelink");
    fs::create_symlink("t", b + "/samelink");

    Collect all;
    EXPECT_EQ(run(all, 15, 7), 0u);
    // Codes as used here: 2 content, 4 only in the first, 1 only in the second, 8 type mismatch;
    // "same" and "samelink" (equal targets) give nothing, while links with different targets give
    // code 2.
    std::set<Report> want{{2, 1, 1, "time"},  {2, 1, 1, "size"}, {4, 1, 0x7fffffff, "left"},
                          {1, 0x7fffffff, 1, "right"}, {8, 1, 2, "kind"}, {2, 2, 2, "dtime"},
                          {2, 3, 3, "link"}};
    EXPECT_EQ(all.reports, want);

    // Content alone: the file against the directory is no content report.
    Collect content;
    EXPECT_EQ(run(content, 2, 7), 0u);
    std::set<Report> wantContent{{2, 1, 1, "time"}, {2, 1, 1, "size"}, {2, 2, 2, "dtime"}, {2, 3, 3, "link"}};
    EXPECT_EQ(content.reports, wantContent);

    // Directories only: files on either side are ignored, even "kind".
    Collect dirs;
    EXPECT_EQ(run(dirs, 15, 2), 0u);
    // With mask 2 the file "kind" in the first directory is filtered out, so the directory of that
    // name shows up as existing only in the second.
    std::set<Report> wantDirs{{2, 2, 2, "dtime"}, {1, 0x7fffffff, 2, "kind"}};
    EXPECT_EQ(dirs.reports, wantDirs);
}

TEST_F(Compare, MissingDirectories)
{
    file(b + "/x", "");
    fs::create_directory(b + "/y");
    // First missing: not a failure; everything in the second is "only there".
    Collect onlySecond;
    EXPECT_EQ(run(onlySecond, 1, 7, {}, win(root + "/nope")), 0u);
    std::set<Report> want{{1, 0x7fffffff, 1, "x"}, {1, 0x7fffffff, 2, "y"}};
    EXPECT_EQ(onlySecond.reports, want);
    // Second missing: the first is listed, then the second's code returns.
    Collect none;
    std::string missing = win(root + "/nope");
    // Arguments are swapped here: wb is first and the missing path second, so the listing of the
    // second fails with 5 and no callback runs.
    EXPECT_EQ(run(none, 15, 7, {}, wb, missing), 5u);
    EXPECT_TRUE(none.reports.empty());
    EXPECT_TRUE(c.log.has("FamListDirWithStat(" + missing + ") FamRet=5\n"));
    EXPECT_TRUE(c.log.has("Error in FamCompareDirectory, rc=5"));
    // Second a file: 8 or the mapped code, never success.
    file(root + "/plain", "");
    Collect none2;
    EXPECT_NE(run(none2, 15, 7, {}, wb, win(root + "/plain")), 0u);
}

TEST_F(Compare, NamesACharacterSetlessContextCannotCarryAreSkipped)
{
    // The name with a tab is dropped without a report, leaving only "plain" as existing solely in
    // the first directory under option 4.
    file(a + "/tab\there", "");
    file(a + "/plain", "");
    Collect out;
    EXPECT_EQ(run(out, 4, 7), 0u);
    std::set<Report> want{{4, 1, 0x7fffffff, "plain"}};
    EXPECT_EQ(out.reports, want);
}

TEST_F(Compare, ParametersAndWideForm)
{
    Collect out;
    // Each invalid argument gives 13 and logs a message; an empty second path is rejected with the
    // same message as a null one.
    EXPECT_EQ(FamCompareDirectoryMB(c, nullptr, wb.c_str(), 0, 7, 15, nullptr, 0, &out, Collect::cb), 13u);
    EXPECT_TRUE(c.log.has("FirstPath cannot be NULL"));
    EXPECT_EQ(FamCompareDirectoryMB(c, wa.c_str(), "", 0, 7, 15, nullptr, 0, &out, Collect::cb), 13u);
    EXPECT_TRUE(c.log.has("SecondPath cannot be NULL"));
    EXPECT_EQ(FamCompareDirectoryMB(c, wa.c_str(), wb.c_str(), 0, 7, 15, nullptr, 0, &out, nullptr), 13u);
    EXPECT_TRUE(c.log.has("ElemCb cannot be NULL"));
    EXPECT_EQ(FamCompareDirectoryWC(c, u"", u"C:\\", 0, 7, 15, nullptr, 0, &out, Collect::cb), 13u);
    // A null context gives 1 instead of 13.
    EXPECT_EQ(FamCompareDirectoryMB(nullptr, wa.c_str(), wb.c_str(), 0, 7, 15, nullptr, 0, &out, Collect::cb),
              1u);

    // The wide form hands UTF-16 texts and the paths as passed.
    file(a + "/\xc3\xa9t\xc3\xa9", "1");
    fs::create_symlink("target", a + "/lnk");
    // Records name to link target, with an empty target for entries that are not links.
    struct Wide {
        std::map<std::u16string, std::u16string> seen; // name -> link target
        const char16_t* first = nullptr;
        static uint32_t cb(void* u, const FamEncodedPath* f, uint32_t, FamCompareEntry* fe, const FamEncodedPath*,
                           uint32_t, FamDirEntry*, uint32_t, uint32_t code)
        {
            auto* w = static_cast<Wide*>(u);
            EXPECT_EQ(code, 4u);
            EXPECT_EQ(f->encoding, 2u);
            EXPECT_EQ(fe->nameEncoding, 2u);
            w->first = static_cast<const char16_t*>(f->path);
            w->seen[static_cast<const char16_t*>(fe->name)] =
                fe->linkTarget ? static_cast<const char16_t*>(fe->linkTarget) : u"";
            return 0;
        }
    } w;
    char16_t* wa16 = nullptr;
    char16_t* wb16 = nullptr;
    ASSERT_EQ(famToUtf16(c, wa.c_str(), &wa16), 0u);
    ASSERT_EQ(famToUtf16(c, wb.c_str(), &wb16), 0u);
    // b is empty, so every entry exists only in the first directory, which is why the callback
    // asserts code 4.
    EXPECT_EQ(FamCompareDirectoryWC(c, wa16, wb16, 0, 7, 6, nullptr, 0, &w, Wide::cb), 0u);
    // Pointer equality: the first path reaches the callback as the same buffer that was passed in.
    EXPECT_EQ(w.first, wa16);
    std::map<std::u16string, std::u16string> want{{u"\u00e9t\u00e9", u""}, {u"lnk", u"target"}};
    EXPECT_EQ(w.seen, want);
    famFree(c, wa16);
    famFree(c, wb16);
}

// Every allocation of a comparison failing in turn: the call gives 2 or
// succeeds, and nothing stays allocated. Reaches the hash tables' buckets.
TEST_F(Compare, AllocationFailuresGiveTwoAndLeakNothing)
{
    // a gets f0..f39 with f<i> holding i bytes; b gets f20..f59, all empty, so the overlapping
    // f20..f39 differ in size.
    for (int i = 0; i < 40; ++i) {
        file(a + "/f" + std::to_string(i), std::string(i, 'x'));
        file(b + "/f" + std::to_string(i + 20), "");
    }
    fs::create_symlink("t", a + "/lnk");
    FamContext* ctx = nullptr;
    uint32_t v = 0;
    // All module allocations go through FailingAlloc, whose held counter tracks outstanding memory
    // and whose failAt picks the request that fails.
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, &v, 0), 0u);
    FamSetEncoding(ctx, 1);
    LogCapture log;
    FamSetLogCb(ctx, LogCapture::cb, &log);
    // "f1" is only in the first, "f30" already differs, and "zz" exists nowhere, so none of them
    // adds a report beyond the 61 counted below.
    std::vector<const char*> names{"f1", "f30", "zz"};
    // Each step fails the n-th allocation and returns whether that request was reached; at most
    // 2000 steps run, and the result must be positive.
    const long failures = zel::sweepAllocationFailures([&](long n) {
        long before = FailingAlloc::held.load();
        FailingAlloc::failAt = n;
        Collect out;
        FamRetCode rc = FamCompareDirectoryMB(ctx, wa.c_str(), wb.c_str(), 0, 7, 15, names.data(), names.size(),
                                              &out, Collect::cb);
        bool failed = FailingAlloc::failAt.load() < 0; // the n-th request came
        // Disarmed right away so that nothing after the comparison call is failed by this step.
        FailingAlloc::failAt = -1;
        // An entry whose stat record could not be filled is skipped with a
        // message, so a failure may also end in 0.
        EXPECT_TRUE(rc == 0 || rc == 2) << "n=" << n << " rc=" << rc;
        // Whether the call fails or succeeds, every allocation it made must have been freed by the
        // time it returns.
        EXPECT_EQ(FailingAlloc::held.load(), before) << "n=" << n;
        if (!failed) {
            EXPECT_EQ(rc, 0u);
            // 4: f0..f19 and the link; 1: f40..f59; 2: f20..f39 (sizes differ).
            EXPECT_EQ(out.reports.size(), 21u + 20u + 20u);
        }
        return failed;
    }, 2000);
    EXPECT_GT(failures, 0) << "the comparison never went through";
    FamCloseModule(&ctx);
}

} // namespace
