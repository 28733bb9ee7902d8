// Search by criteria: criteria checks, roots, limits and budgets, links and
// junctions, denied directories, descriptors of stopped searches, paths
// longer than a text, memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "zel/fam/fam_search.h"
#include "zel/win/fault.h"
#include "zel/win/names.h"
#include "zel/win/search.h"

using namespace famtest;
namespace fs = std::filesystem;

namespace {

FamSearchCriterion type(uint64_t t) { return {FAM_SEARCH_TYPE, FAM_SEARCH_IS, t}; }
FamSearchCriterion name(const char* p) { return {FAM_SEARCH_NAME, FAM_SEARCH_IS, reinterpret_cast<uintptr_t>(p)}; }
FamSearchCriterion size(uint32_t op, uint64_t v) { return {FAM_SEARCH_SIZE, op, v}; }

struct Call {
    FamRetCode rc;
    std::vector<std::pair<uint32_t, std::string>> results;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> denied; // type, code, path
};

class Search : public ::testing::Test {
protected:
    std::string dir, wdir;
    Ctx c;
    FamSearchCtx* s = nullptr;
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelfam-search.XXXXXX";
        dir = mkdtemp(tmpl);
        wdir = win(dir);
        ASSERT_EQ(FamInitSearchObjectByCriteriaContext(c, &s, 0), 0u);
    }
    void TearDown() override
    {
        win::ClearFaults();
        win::SetTickCountStep(0);
        EXPECT_EQ(FamFreeSearchObjectByCriteriaContext(c, &s), 0u);
        EXPECT_EQ(s, nullptr);
        // rm walks with descriptors: the deep tree is beyond PATH_MAX.
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    static std::string win(std::string p)
    {
        for (auto& ch : p)
            if (ch == '/')
                ch = '\\';
        return "C:" + p;
    }
    void touch(const std::string& n, size_t bytes = 0) { std::ofstream(dir + "/" + n) << std::string(bytes, 'x'); }
    Call run(const std::string& root, uint32_t resume, const std::vector<FamSearchCriterion>& criteria,
             uint64_t limit = 0, uint64_t budget = 0)
    {
        Call out;
        FamSearchResult* r = nullptr;
        FamSearchDenied* d = nullptr;
        uint64_t nr = 99, nd = 99;
        out.rc = FamSearchObjectByCriteriaMB(c, &s, root.c_str(), resume, criteria.data(), criteria.size(), limit,
                                             budget, &r, &nr, &d, &nd);
        if (out.rc == 0 || out.rc == 12) {
            for (uint64_t i = 0; i < nr; ++i)
                out.results.emplace_back(r[i].type, static_cast<const char*>(r[i].path));
            for (uint64_t i = 0; i < nd; ++i)
                out.denied.emplace_back(d[i].type, d[i].code, static_cast<const char*>(d[i].path));
        }
        return out;
    }
    // Every result of a search resumed until it ends.
    std::multiset<std::string> all(const std::string& root, const std::vector<FamSearchCriterion>& criteria,
                                   uint64_t limit = 0)
    {
        std::multiset<std::string> paths;
        Call call = run(root, 0, criteria, limit);
        for (int i = 0; i < 10000; ++i) {
            for (auto& r : call.results)
                paths.insert(r.second);
            if (call.rc != 12)
                break;
            call = run(root, 1, criteria, limit);
        }
        EXPECT_EQ(call.rc, 0u);
        return paths;
    }
};

TEST_F(Search, CriteriaThatCannotBeRunGive13)
{
    const std::vector<std::vector<FamSearchCriterion>> rows = {
        {type(1), name("*"), name("*.c")},     // a repeated field-operator pair
        {type(1), size(2, 1), size(2, 5)},     // likewise
        {type(1), {5, 3, 0}},                  // field 5
        {type(1), size(3, 1)},                 // operator 3 on the size
        {type(4)},                             // type value 4
        {type(1), type(1)},                    // a repeated type
        {type(1), {FAM_SEARCH_NAME, 3, 0}},    // a name without a pattern
        {type(1), {FAM_SEARCH_NAME, 1, 0}},    // another operator on the name
        {type(1), {FAM_SEARCH_CTIME, 0, 0}},   // operator 0 on the time
    };
    touch("a");
    for (const auto& row : rows) {
        c.log.lines.clear();
        Call call = run(wdir, 0, row);
        EXPECT_EQ(call.rc, 13u) << "row " << (&row - rows.data());
        EXPECT_TRUE(c.log.has("Invalid parameter (criteria)"));
        EXPECT_TRUE(c.log.has("Error in FamSearchObjectByCriteria, rc=13"));
    }
    // Size at most and at least together, and both time bounds, are fine.
    EXPECT_EQ(run(wdir, 0, {type(1), size(1, 5), size(2, 0), {4, 1, ~0ull}, {4, 2, 0}}).rc, 0u);
    // A resumed call of the UTF-8 form passes as many criteria as the start.
    touch("b");
    std::vector<FamSearchCriterion> two{type(1), name("*")};
    EXPECT_EQ(run(wdir, 0, two, 1).rc, 12u);
    EXPECT_EQ(run(wdir, 1, {type(1)}, 1).rc, 13u);
}

TEST_F(Search, MissingParameters)
{
    std::vector<FamSearchCriterion> crit{type(1)};
    FamSearchCtx* none = nullptr;
    EXPECT_EQ(FamSearchObjectByCriteriaMB(c, &none, wdir.c_str(), 0, crit.data(), 1, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr),
              13u);
    EXPECT_EQ(FamSearchObjectByCriteriaMB(c, nullptr, wdir.c_str(), 0, crit.data(), 1, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr),
              13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (ctx)"));
    EXPECT_EQ(FamSearchObjectByCriteriaWC(c, &s, nullptr, 0, crit.data(), 1, 0, 0, nullptr, nullptr, nullptr,
                                          nullptr),
              13u);
    EXPECT_TRUE(c.log.has("Invalid parameter (path)"));
    EXPECT_EQ(FamInitSearchObjectByCriteriaContext(c, nullptr, 0), 13u);
    EXPECT_EQ(FamFreeSearchObjectByCriteriaContext(c, nullptr), 0u);
    EXPECT_EQ(FamFreeSearchObjectByCriteriaContext(c, &none), 0u);
    EXPECT_EQ(FamInitSearchObjectByCriteriaContext(nullptr, &none, 0), 1u);
}

TEST_F(Search, TypesSizesAndTheDriveForm)
{
    fs::create_directories(dir + "/t/sub");
    touch("t/small.txt", 10);
    touch("t/big.TXT", 2000);
    touch("t/sub/other.dat", 3000);
    fs::create_symlink("big.TXT", dir + "/t/link.txt");
    fs::create_symlink("sub", dir + "/t/dirlink"); // a link to a directory: type 3, not entered
    // An emulated junction: neither reported nor entered.
    fs::create_directories(dir + "/t/junction/inside");
    touch("t/junction/hidden.txt", 5000);
    const unsigned char reparse[8] = {0x03, 0x00, 0x00, 0xA0, 0, 0, 0, 0};
    ASSERT_EQ(setxattr((dir + "/t/junction").c_str(), "user.zelfam.reparse", reparse, sizeof reparse, 0), 0);

    Env drives("ZEL_PLATFORM_DRIVES", ("C=/;D=" + dir).c_str());
    win::ReloadPathTables();
    struct Row {
        std::vector<FamSearchCriterion> criteria;
        std::multiset<std::string> want;
    };
    const std::vector<Row> rows = {
        {{type(1)}, {"D:\\t\\small.txt", "D:\\t\\big.TXT", "D:\\t\\sub\\other.dat"}},
        {{type(1), name("*.txt"), size(2, 1024)}, {"D:\\t\\big.TXT"}},
        {{type(1), size(1, 10)}, {"D:\\t\\small.txt"}},
        {{type(2)}, {"D:\\t\\sub"}},
        {{type(2), size(2, 1)}, {}}, // directories have size 0
        {{type(3)}, {"D:\\t\\link.txt", "D:\\t\\dirlink"}},
        {{type(3), type(1), name("*.txt;*.DAT")},
         {"D:\\t\\small.txt", "D:\\t\\big.TXT", "D:\\t\\link.txt", "D:\\t\\sub\\other.dat"}},
        {{name("*")}, {}}, // without a type nothing is reported
    };
    for (const auto& row : rows) {
        // Trailing backslashes of the root are dropped.
        EXPECT_EQ(all("D:\\t\\\\\\", row.criteria), row.want) << "row " << (&row - rows.data());
        EXPECT_EQ(all("D:\\t", row.criteria, 1), row.want) << "row " << (&row - rows.data());
    }
    // The wide form: UTF-16 paths and patterns.
    std::vector<FamSearchCriterion> wide{type(1),
                                         {FAM_SEARCH_NAME, 3, reinterpret_cast<uintptr_t>(u"OTHER.*")}};
    FamSearchResult* r = nullptr;
    uint64_t nr = 0, nd = 0;
    FamSearchDenied* d = nullptr;
    ASSERT_EQ(FamSearchObjectByCriteriaWC(c, &s, u"D:\\t", 0, wide.data(), wide.size(), 0, 0, &r, &nr, &d, &nd), 0u);
    ASSERT_EQ(nr, 1u);
    EXPECT_EQ(famU8(static_cast<const char16_t*>(r[0].path)), "D:\\t\\sub\\other.dat");
    EXPECT_EQ(nd, 0u);
    win::ReloadPathTables(); // the drive table without D (Env unsets it at the end)
}

TEST_F(Search, RootsThatCannotBeOpenedAreDenied)
{
    // Missing: 5; unreadable (Windows error 5): 1.
    Call missing = run(wdir + "\\nope", 0, {type(1)});
    EXPECT_EQ(missing.rc, 0u);
    EXPECT_TRUE(missing.results.empty());
    ASSERT_EQ(missing.denied.size(), 1u);
    EXPECT_EQ(missing.denied[0], std::make_tuple(2u, 5u, wdir + "\\nope"));

    win::InjectFault("FindFirstFileW", 5);
    Call unreadable = run(wdir, 0, {type(1)});
    EXPECT_EQ(unreadable.rc, 0u);
    ASSERT_EQ(unreadable.denied.size(), 1u);
    EXPECT_EQ(unreadable.denied[0], std::make_tuple(2u, 1u, wdir));

    // A subdirectory that cannot be opened: denied, the walk goes on.
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    touch("a/x");
    touch("b/y");
    touch("z");
    win::InjectFault("FindFirstFileW", 5, 1); // the root opens, the first subdirectory does not
    Call partial = run(wdir, 0, {type(1)});
    EXPECT_EQ(partial.rc, 0u);
    ASSERT_EQ(partial.denied.size(), 1u);
    EXPECT_EQ(std::get<1>(partial.denied[0]), 1u);
    EXPECT_EQ(partial.results.size(), 2u); // z and the file of the other directory
}

TEST_F(Search, LimitAndBudgetStopAtFilesAndResume)
{
    touch("one");
    touch("two");
    Call first = run(wdir, 0, {type(1)}, 1);
    Call second = run(wdir, 1, {type(1)}, 1);
    Call third = run(wdir, 1, {type(1)}, 1);
    EXPECT_EQ(first.rc, 12u);
    EXPECT_EQ(second.rc, 12u);
    EXPECT_EQ(third.rc, 0u);
    ASSERT_EQ(first.results.size(), 1u);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_TRUE(third.results.empty());
    std::set<std::string> got{first.results[0].second, second.results[0].second};
    EXPECT_EQ(got, (std::set<std::string>{wdir + "\\one", wdir + "\\two"}));
    // After the end, a resumed call finds nothing more.
    EXPECT_EQ(run(wdir, 1, {type(1)}, 1).rc, 0u);

    // Directory results never end a call: with a limit of 1 the call goes on
    // to the next file.
    fs::create_directories(dir + "/d1");
    fs::create_directories(dir + "/d2");
    Call dirsFirst = run(wdir, 0, {type(1), type(2)}, 1);
    size_t files = 0;
    for (auto& r : dirsFirst.results)
        files += r.first == 1;
    EXPECT_EQ(dirsFirst.rc, 12u);
    EXPECT_EQ(files, 1u);

    // The budget: every clock read moves a second on, so the first file
    // result finds the budget of one second used up.
    win::SetTickCountStep(1000);
    Call budget = run(wdir, 0, {type(1)}, 0, 1);
    win::SetTickCountStep(0);
    EXPECT_EQ(budget.rc, 12u);
    EXPECT_EQ(budget.results.size(), 1u);
    EXPECT_EQ(all(wdir, {type(1)}).size(), 2u); // no budget: everything
}

size_t openDescriptors()
{
    size_t n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/fd"))
        (void)e, ++n;
    return n;
}

TEST_F(Search, StoppedSearchesLeaveNoDescriptorsOpen)
{
    fs::create_directories(dir + "/a/b/c");
    touch("a/b/c/f1");
    touch("a/b/c/f2");
    touch("a/b/c/f3");
    size_t before = openDescriptors();
    for (int i = 0; i < 1000; ++i) {
        Call call = run(wdir, 0, {type(1)}, 1);
        ASSERT_EQ(call.rc, 12u) << i; // four directories open
    }
    EXPECT_EQ(openDescriptors(), before + 4);
    // Freeing the context closes what the stopped search holds.
    EXPECT_EQ(FamFreeSearchObjectByCriteriaContext(c, &s), 0u);
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_EQ(FamInitSearchObjectByCriteriaContext(c, &s, 0), 0u);
    EXPECT_EQ(all(wdir, {type(1)}, 1).size(), 3u);
    EXPECT_EQ(openDescriptors(), before);
}

// A tree deeper than a path text holds: nothing is written past a text.
TEST_F(Search, PathsLongerThanATextAreDeniedOnce)
{
    const std::string comp(250, 'a');
    int fd = open(dir.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    size_t units = wdir.size();
    size_t deepestFitting = 0; // depth of the last directory whose path fits
    for (int depth = 1; depth <= 140; ++depth) {
        ASSERT_EQ(mkdirat(fd, comp.c_str(), 0755), 0);
        int next = openat(fd, comp.c_str(), O_DIRECTORY | O_RDONLY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        units += 1 + comp.size();
        if (units <= 32768)
            deepestFitting = depth;
        int f = openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        close(f);
    }
    close(fd);
    Call call = run(wdir, 0, {type(1), type(2)});
    EXPECT_EQ(call.rc, 0u);
    ASSERT_EQ(call.denied.size(), 1u);
    EXPECT_EQ(std::get<1>(call.denied[0]), 23u);
    std::string deepest = wdir;
    for (size_t i = 0; i < deepestFitting; ++i)
        deepest += "\\" + comp;
    EXPECT_EQ(std::get<2>(call.denied[0]), deepest);
    size_t longest = 0;
    for (auto& r : call.results)
        longest = std::max(longest, r.second.size());
    EXPECT_LE(longest, 32768u);
    // Every directory and file whose path fits, nothing else.
    size_t fitting = 0;
    for (size_t d = 1, len = wdir.size(); d <= 140; ++d) {
        len += 1 + comp.size();
        fitting += len <= 32768;
        fitting += len + 2 <= 32768;
    }
    EXPECT_EQ(call.results.size(), fitting);

    // A root longer than a text: 23.
    std::string longRoot = wdir + "\\" + std::string(40000, 'b');
    EXPECT_EQ(run(longRoot, 0, {type(1)}).rc, 23u);
    EXPECT_TRUE(c.log.has("Error in FamSearchObjectByCriteria, rc=23"));
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(SearchContext, TextsCostAddressSpaceNotResidentMemory)
{
    Ctx c;
    size_t before = residentBytes();
    FamSearchCtx* s = nullptr;
    ASSERT_EQ(FamInitSearchObjectByCriteriaContext(c, &s, 0), 0u);
    size_t grown = residentBytes() - before;
    // 1,024 result texts, 256 stack texts and two more, 65,538 bytes each:
    // about 84 MB if they were cleared.
    EXPECT_LT(grown, 32u << 20) << grown;
    EXPECT_EQ(FamFreeSearchObjectByCriteriaContext(c, &s), 0u);
}

// The sizes the layer asks for, in order, while `on`.
struct SizeLog {
    static inline std::vector<size_t> sizes;
    static inline bool on = false;
    static void* alloc(size_t n)
    {
        if (on)
            sizes.push_back(n);
        return FailingAlloc::alloc(n);
    }
    static void* realloc(void* p, size_t n)
    {
        if (on)
            sizes.push_back(n);
        return FailingAlloc::realloc(p, n);
    }
};

// Allocations failing in turn, through creation and a search that grows
// every array: 2, and nothing kept after the context is freed. Each request
// whose size differs from a neighbour's is failed, and every 97th of runs of
// alike requests.
TEST(SearchContext, AllocationFailuresGiveTwoAndLeakNothing)
{
    char tmpl[] = "/tmp/zelfam-search-mem.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (int d = 0; d < 3; ++d) {
        fs::create_directories(dir + "/d" + std::to_string(d));
        for (int f = 0; f < 3; ++f)
            std::ofstream(dir + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt") << "x";
    }
    std::string root = "C:" + dir;
    for (auto& ch : root)
        if (ch == '/')
            ch = '\\';
    FamContext* ctx = nullptr;
    uint32_t v = 0;
    ASSERT_EQ(FamInitModule(SizeLog::alloc, SizeLog::realloc, FailingAlloc::free, &ctx, &v, 0), 0u);
    FamSetEncoding(ctx, 1);
    LogCapture log;
    FamSetLogCb(ctx, LogCapture::cb, &log);
    std::vector<FamSearchCriterion> crit{type(1), type(2), name("*")};
    auto once = [&](long failAt, size_t* results) {
        FailingAlloc::failAt = failAt;
        FamSearchCtx* s = nullptr;
        FamRetCode rc = FamInitSearchObjectByCriteriaContext(ctx, &s, 2); // small step: arrays grow
        if (rc == 0) {
            // The denied list is made too: the first subdirectory cannot be read.
            win::InjectFault("FindFirstFileW", 5, 1);
            FamSearchResult* r;
            FamSearchDenied* d;
            uint64_t nr = 0, nd = 0;
            rc = FamSearchObjectByCriteriaMB(ctx, &s, root.c_str(), 0, crit.data(), crit.size(), 0, 0, &r, &nr, &d,
                                             &nd);
            win::ClearFaults();
            *results = nr;
            FamFreeSearchObjectByCriteriaContext(ctx, &s);
        } else {
            EXPECT_EQ(s, nullptr);
        }
        FailingAlloc::failAt = -1;
        return rc;
    };
    size_t results = 0;
    long before = FailingAlloc::held.load();
    SizeLog::sizes.clear();
    SizeLog::on = true;
    ASSERT_EQ(once(-1, &results), 0u);
    SizeLog::on = false;
    const std::vector<size_t> sizes = SizeLog::sizes;
    EXPECT_EQ(results, 3u + 2u * 3u); // three directories, the files of the two readable
    EXPECT_EQ(FailingAlloc::held.load(), before);
    for (size_t n = 0; n < sizes.size(); ++n) {
        bool edge = n == 0 || n + 1 == sizes.size() || sizes[n] != sizes[n - 1] || sizes[n] != sizes[n + 1];
        if (!edge && n % 97 != 0)
            continue;
        EXPECT_EQ(once(static_cast<long>(n), &results), 2u) << "n=" << n << " size=" << sizes[n];
        EXPECT_EQ(FailingAlloc::held.load(), before) << "n=" << n;
    }
    FamCloseModule(&ctx);
    fs::remove_all(dir);
}

} // namespace
