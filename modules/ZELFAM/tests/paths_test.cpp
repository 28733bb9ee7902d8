// The file-system information table, global and archive paths, the path
// splitter and the absolute-path tests.
#include <cstring>
#include <string>

#include "test_util.h"
#include "zel/zel_alloc_sweep.h"
#include "zel/fam/zelfam_paths.h"

namespace {

using famtest::Ctx;

// A text the layer handed out, freed here; "<null>" for none.
std::string take(FamContext* ctx, char*& p)
{
    // Copies the text before freeing it, so the returned string outlives FamMemFree; a null
    // pointer yields the marker "<null>", which the tables below compare against.
    std::string s = p ? p : "<null>";
    if (p)
        FamMemFree(ctx, p);
    // Resetting the caller's pointer means a second take on the same variable returns "<null>"
    // instead of reading freed memory.
    p = nullptr;
    return s;
}

// Checks rows 0 to 11 field by field, checks that a lookup by name returns the very same row
// pointer, and checks the id and shared-type lookups, whose refusals still hand out row 12.
TEST(ZelFamFsTable, RowsAndLookups)
{
    Ctx c;
    // The whole table, as callers receive it.
    struct Row {
        uint32_t platform;
        const char* name;
        uint32_t global, cls, sub, format;
    } rows[13] = {
        {2, nullptr, 0, 37, 0xffff, 0}, {1, "nfs", 1, 23, 0xffff, 2},   {2, "cifs", 1, 23, 0xffff, 1},
        {2, "avidfs", 1, 22, 0xffff, 1}, {1, "gpfs", 1, 8, 0, 2},       {2, "omfs", 0, 37, 0xffff, 0},
        {2, "stornext", 0, 37, 0xffff, 0}, {2, "facilisfs", 0, 37, 0xffff, 0}, {1, "lustre", 1, 8, 1, 2},
        {1, "s3", 1, 37, 0xffff, 2},     {1, "archive", 1, 0, 0xffff, 2}, {1, "wekafs", 1, 8, 2, 2},
        {2, nullptr, 0, 0, 0xffff, 0},
    };
    // Only rows 0 to 11 are looked up by number; the last entry of rows is never indexed, since
    // number 12 is itself refused below.
    for (int32_t i = 0; i < 12; ++i) {
        const ZelFamFsInfo* r = nullptr;
        ASSERT_EQ(ZelFamGetFsInfoFromFsType(c, i, &r), 0u);
        ASSERT_EQ(r->number, static_cast<uint32_t>(i));
        EXPECT_EQ(r->platform, rows[i].platform) << i;
        // A null name compares as the empty string, so unnamed rows match on either side.
        EXPECT_EQ(r->name ? std::string(r->name) : "", rows[i].name ? rows[i].name : "") << i;
        EXPECT_EQ(r->global, rows[i].global) << i;
        EXPECT_EQ(r->fsClass, rows[i].cls) << i;
        EXPECT_EQ(r->subType, rows[i].sub) << i;
        EXPECT_EQ(r->pathFormat, rows[i].format) << i;
        // Rows without a name cannot be reached by name, so only named rows check the name lookup.
        if (rows[i].name) {
            const ZelFamFsInfo* byName = nullptr;
            EXPECT_EQ(ZelFamGetFsInfoFromFsTypeNameMB(c, rows[i].name, &byName), 0u);
            EXPECT_EQ(byName, r) << "rows are shared, not copied";
        }
    }
    const ZelFamFsInfo* r = nullptr;
    // 12 is one past the last row and -1 is below the first: every number outside 0 to 11 is
    // refused with 5.
    for (int32_t bad : {12, -1, 13}) {
        EXPECT_EQ(ZelFamGetFsInfoFromFsType(c, bad, &r), 5u) << bad;
    }
    // Unlike a bad type number, an unknown id still hands out a row: code 5 comes with row 12 on
    // platform 2, so callers get a pointer even on refusal.
    EXPECT_EQ(ZelFamGetFsInfoFromFsId(c, 1, 0, &r), 5u);
    EXPECT_EQ(r->number, 12u);
    EXPECT_EQ(r->platform, 2u);

    // Type numbers of the mount information.
    struct IdCase {
        int32_t id;
        // remote changes the answer for the same id: 1 gives row 12 with 0 and row 2 with 1, and
        // 508 behaves the same way.
        uint32_t remote, row, rc;
    } ids[] = {
        {244, 0, 8, 0},  {1, 0, 12, 5},   {1, 1, 2, 0},    {508, 1, 2, 0},  {508, 0, 12, 5}, {218, 0, 1, 0},
        {507, 1, 1, 0},  {103, 0, 1, 0},  {8, 0, 3, 0},    {326, 1, 3, 0},  {16, 0, 4, 0},   {241, 0, 4, 0},
        {10, 0, 5, 0},   {327, 0, 5, 0},  {15, 0, 6, 0},   {304, 0, 6, 0},  {12, 0, 7, 0},   {328, 0, 7, 0},
        {245, 0, 11, 0}, {0, 1, 12, 5},   {7, 1, 12, 5},   {-1, 1, 12, 5},  {0x7fffffff, 1, 12, 5},
    };
    for (const auto& k : ids) {
        r = nullptr;
        // Every case, refused or not, must leave r set; each refusal with 5 lands on row 12.
        EXPECT_EQ(ZelFamGetFsInfoFromFsId(c, k.id, k.remote, &r), k.rc) << k.id << "/" << k.remote;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->number, k.row) << k.id << "/" << k.remote;
    }
    // Shared-type numbers map to rows only for the values tried here; 3 is refused with 5.
    EXPECT_EQ(ZelFamGetFsInfoFromSharedFsType(c, 2, &r), 0u);
    EXPECT_EQ(r->number, 11u);
    EXPECT_EQ(ZelFamGetFsInfoFromSharedFsType(c, 0, &r), 0u);
    EXPECT_EQ(r->number, 4u);
    EXPECT_EQ(ZelFamGetFsInfoFromSharedFsType(c, 3, &r), 5u);
    // Name lookups are exact: a different case, a trailing space, the empty text and a platform
    // word all fail.
    for (const char* n : {"NFS", "nfs ", "", "Windows"})
        EXPECT_EQ(ZelFamGetFsInfoFromFsTypeNameMB(c, n, &r), 5u) << n;
}

// Every edge of the conversions in one table: the global path, its parse,
// its archive path, and the way back.
TEST(ZelFamGlobalPaths, ConversionTable)
{
    // One row per global path: the parse outputs, the archive conversion, and what converting that
    // archive path back must give.
    struct Case {
        const char* global;
        FamRetCode parseRc;
        const char* host; // parse outputs
        const char* second;
        const char* third;
        uint32_t row;
        FamRetCode archRc;
        const char* archive;
        uint32_t sepId;
        const char* back; // global path from the archive path, null: the input trimmed
        const char* backHost;
        // When not empty, a text the log must contain after either conversion; the stornext case
        // gives only part of a message.
        const char* message = "";
    } cases[] = {
        {"cifs@\\\\srv\\share\\a\\b", 0, "srv", "share", "a\\b", 2, 0, "/srv/cifs/share/a/b", 0, nullptr, "srv"},
        {"cifs@\\\\srv\\share\\a\\b\\", 0, "srv", "share", "a\\b", 2, 0, "/srv/cifs/share/a/b", 0,
         "cifs@\\\\srv\\share\\a\\b", "srv"},
        {"cifs@\\\\srv\\share", 0, "srv", "share", "<null>", 2, 0, "/srv/cifs/share", 0, nullptr, "srv"},
        {"avidfs@\\\\srv\\share\\d", 0, "srv", "share", "d", 3, 0, "/srv/avidfs/share/d", 0, nullptr, "srv"},
        {"nfs@host:/export/dir/", 0, "host", "/export/dir", "<null>", 1, 0, "/host/nfs/export/dir", 0,
         "nfs@host:/export/dir", "host"},
        {"nfs@h:/exp/d/f", 0, "h", "/exp/d/f", "<null>", 1, 0, "/h/nfs/exp/d/f", 0, nullptr, "h"},
        {"gpfs@dev:/x", 0, "dev", "/x", "<null>", 4, 0, "/gpfs/dev/x", 0, nullptr, "dev"},
        {"wekafs@wdev:/a/b", 0, "wdev", "/a/b", "<null>", 11, 0, "/wekafs/wdev/a/b", 0, nullptr, "wdev"},
        {"lustre@n1:/fs/d", 0, "n1", "/fs/d", "<null>", 8, 0, "/n1/lustre/fs/d", 0, nullptr, "n1"},
        {"s3@bucket:/k/o", 0, "bucket", "/k/o", "<null>", 9, 0, "/bucket/s3/k/o", 0, nullptr, "bucket"},
        {"archive@srv:/p", 0, "srv", "/p", "<null>", 10, 0, "/srv/archive/p", 0, nullptr, "srv"},
        // Path within a share with a "/" stays: only the backslash separates there.
        {"cifs@\\\\srv\\share\\a/b", 0, "srv", "share", "a/b", 2, 0, "/srv/cifs/share/a/b", 0,
         "cifs@\\\\srv\\share\\a\\b", "srv"},
        // Refusals of the parser; the archive conversion fails with the same code.
        {"cifs@\\\\srv", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Bad globalPath (cifs@\\\\srv) format for SMBFS"},
        {"cifs@srv\\share", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Bad globalPath (cifs@srv\\share) format for SMBFS"},
        {"omfs@x", 10, "<null>", "<null>", "<null>", 12, 10, "<null>", 0, "", "",
         "GlobalPath omfs@x (omfs) is not supported"},
        {"stornext@x:/y", 10, "<null>", "<null>", "<null>", 12, 10, "<null>", 0, "", "", "is not supported"},
        {"nfs@host", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Bad GlobalPath (nfs@host) format for NFS"},
        {"NFS@h:/x", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "", ""},
        {"nohostpath", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Bad GlobalPath (nohostpath) format"},
        // Local paths tagged with their host.
        {"myhost@C:\\dir\\f", 22, "<null>", "<null>", "<null>", 12, 0, "/myhost/Windows/C/dir/f", 2,
         "C:\\dir\\f", "myhost", "GlobalPath myhost@C:\\dir\\f is unknow"},
        {"myhost@c:\\", 22, "<null>", "<null>", "<null>", 12, 0, "/myhost/Windows/C", 2, "C:\\", "myhost", ""},
        {"myhost@/usr/dir/", 22, "<null>", "<null>", "<null>", 12, 0, "/myhost/Unix-MacOS/usr/dir", 1, "/usr/dir",
         "myhost", ""},
        {"myhost@/", 22, "<null>", "<null>", "<null>", 12, 0, "/myhost/Unix-MacOS", 1, "/", "myhost", ""},
        // A local share path would lose a letter of the server: refused.
        {"myhost@\\\\srv\\share\\x", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Invalid GlobalPath (myhost@\\\\srv\\share\\x)"},
        {"myhost@relative\\x", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "",
         "Invalid GlobalPath (myhost@relative\\x)"},
        {"@C:\\x", 22, "<null>", "<null>", "<null>", 12, 22, "<null>", 0, "", "", "Invalid GlobalPath (@C:\\x)"},
        // Local paths are no global paths.
        {"C:\\dir", 5, "<null>", "<null>", "<null>", 0, 22, "<null>", 0, "", "", ""},
        {"\\\\srv\\share", 5, "<null>", "<null>", "<null>", 0, 22, "<null>", 0, "", "", ""},
        {"/usr/x@y", 5, "<null>", "<null>", "<null>", 0, 22, "<null>", 0, "", "", ""},
    };
    // Each case gets a fresh context, so the log check sees only the messages of that case's
    // calls.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.global);
        Ctx c;
        // The copy proves the conversions leave the caller's text unchanged.
        std::string before = k.global;
        char *host = nullptr, *second = nullptr, *third = nullptr;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetGlobalInfoFromGlobalPathMB(c, k.global, &host, &second, &third, &r), k.parseRc);
        EXPECT_EQ(before, k.global);
        EXPECT_EQ(take(c, host), k.host);
        EXPECT_EQ(take(c, second), k.second);
        EXPECT_EQ(take(c, third), k.third);
        // The row is checked only on success or 5; every case with 5 expects row 0, as for
        // "C:\\dir", and refusals with 22 or 10 leave r unchecked.
        if (k.parseRc == 0 || k.parseRc == 5) {
            EXPECT_EQ(r->number, k.row);
        }

        char* arch = nullptr;
        // sep starts at 99 so a conversion that never writes it is caught; even refused cases
        // expect 0 there.
        uint32_t sep = 99;
        EXPECT_EQ(ZelFamGetArchivePathFromGlobalPathMB(c, k.global, &arch, &sep, &r), k.archRc);
        EXPECT_EQ(sep, k.sepId);
        std::string archive = take(c, arch);
        EXPECT_EQ(archive, k.archive);
        if (*k.message) { // from either call
            EXPECT_TRUE(c.log.has(k.message)) << (c.log.lines.empty() ? "" : c.log.lines.back());
        }
        // Only a successful archive conversion gives a path to convert back.
        if (k.archRc != 0)
            continue;
        char *g = nullptr, *h = nullptr;
        // The way back normalizes: trailing separators go and a "/" inside a share becomes "\\",
        // which is why back holds the expected form when it differs from the input.
        EXPECT_EQ(ZelFamGetGlobalPathFromArchivePathMB(c, archive.c_str(), &g, &h, &sep, &r), 0u);
        EXPECT_EQ(take(c, g), k.back ? k.back : k.global);
        EXPECT_EQ(take(c, h), k.backHost);
        EXPECT_EQ(sep, k.sepId);
        // For local paths, where sepId is 1 or 2, the way back reports row 0; otherwise it reports
        // the row of the parse.
        EXPECT_EQ(r->number, k.sepId ? 0u : k.row);
    }
}

// Archive paths the back conversion refuses or reads loosely, then each null argument with its own
// log text.
TEST(ZelFamGlobalPaths, ArchivePathRefusals)
{
    // One context serves every case here, so the log must be cleared before each check.
    Ctx c;
    struct Case {
        const char* archive;
        FamRetCode rc;
        const char* global;
        const char* host;
    } cases[] = {
        {"/myhost/windows/cd/x", 22, nullptr, nullptr},
        {"/myhost/Windows/c/dir/f", 0, "C:\\dir\\f", "myhost"},
        {"/myhost/WINDOWS/c/", 0, "C:\\", "myhost"},
        {"/myhost/unix-macos", 0, "/", "myhost"},
        {"/x", 22, nullptr, nullptr},
        {"/h/omfs/x", 22, nullptr, nullptr},
        {"/omfs/h/x", 22, nullptr, nullptr},
        {"/myhost/Windows", 22, nullptr, nullptr},
        {"/myhost/Windows/", 22, nullptr, nullptr},
        {"/myhost/Linux/x", 22, nullptr, nullptr},
        {"x/y", 13, nullptr, nullptr},
        {"/h/nfs", 0, "nfs@h:/", "h"},
        {"/h/nfs///", 0, "nfs@h:/", "h"},
        {"/srv/cifs/share", 0, "cifs@\\\\srv\\share", "srv"},
    };
    // The cases show the platform word matched without case ("windows", "WINDOWS", "unix-macos")
    // while a drive part must be a single letter ("cd" is refused); a relative path gets 13, an
    // unknown layout 22.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.archive);
        // Cleared so the check for 13 sees only this call's messages.
        c.log.lines.clear();
        char *g = nullptr, *h = nullptr;
        uint32_t sep = 9;
        const ZelFamFsInfo* r = nullptr;
        EXPECT_EQ(ZelFamGetGlobalPathFromArchivePathMB(c, k.archive, &g, &h, &sep, &r), k.rc);
        EXPECT_EQ(take(c, g), k.global ? k.global : "<null>");
        EXPECT_EQ(take(c, h), k.host ? k.host : "<null>");
        if (k.rc == 13) {
            EXPECT_TRUE(c.log.lines.empty()) << "refused without a message";
        }
    }
    // Null arguments, each with its own message.
    char *g = nullptr, *h = nullptr;
    uint32_t sep = 0;
    // Each call runs in the initializer, in order, on the shared context; the log keeps every
    // message, so each text is found whatever the order.
    struct Null {
        const char* msg;
        FamRetCode rc;
    } nulls[] = {
        {"GlobalPath cannot be NULL", ZelFamGetGlobalPathFromArchivePathMB(c, "/h/nfs/x", nullptr, &h, &sep, nullptr)},
        {"HostName cannot be NULL", ZelFamGetGlobalPathFromArchivePathMB(c, "/h/nfs/x", &g, nullptr, &sep, nullptr)},
        {"LocalSepID cannot be NULL", ZelFamGetGlobalPathFromArchivePathMB(c, "/h/nfs/x", &g, &h, nullptr, nullptr)},
        {"PathArchive cannot be NULL", ZelFamGetGlobalPathFromArchivePathMB(c, "", &g, &h, &sep, nullptr)},
        {"ArchivePath cannot be NULL", ZelFamGetArchivePathFromGlobalPathMB(c, "nfs@h:/x", nullptr, &sep, nullptr)},
        {"LocalSepID cannot be NULL", ZelFamGetArchivePathFromGlobalPathMB(c, "nfs@h:/x", &g, nullptr, nullptr)},
        {"GlobalPath cannot be NULL", ZelFamGetArchivePathFromGlobalPathMB(c, nullptr, &g, &sep, nullptr)},
        {"hostName can not be NULL",
         ZelFamGetGlobalInfoFromGlobalPathMB(c, "nfs@h:/x", nullptr, nullptr, nullptr, nullptr)},
    };
    // An empty archive path counts as null, and with every output null the global-info call
    // reports hostName.
    for (const auto& n : nulls) {
        EXPECT_EQ(n.rc, 13u) << n.msg;
        EXPECT_TRUE(c.log.has(n.msg)) << n.msg;
    }
    // No refusal wrote to g or h, so they are still null.
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(h, nullptr);
}

// Reading the cases, parts is a bit mask: 1 root (drive or share), 2 directory, 4 name without
// extension, 8 extension, 15 the whole path; e.g. 6 on "/usr/lib/x.so" gives "/usr/lib/x".
TEST(ZelFamExtractPath, Parts)
{
    Ctx c;
    struct Case {
        const char* path;
        uint32_t parts;
        // The extension starts at the last dot ("f.tar.gz" with 8 gives ".gz"); a global path
        // loses its kind and host first, and an NFS path has no root, so 1 gives "".
        const char* out;
    } cases[] = {
        {"C:\\dir\\f.txt", 15, "C:\\dir\\f.txt"},
        {"C:\\dir\\f.txt", 4, "f"},
        {"C:\\dir\\f.txt", 2, "\\dir\\"},
        {"C:\\dir\\f.txt", 1, "C:"},
        {"C:\\dir\\f.txt", 8, ".txt"},
        {"C:\\f", 2, "\\"},
        {"/usr/lib/x.so", 6, "/usr/lib/x"},
        {"/x", 2, "/x"},
        {"/x", 4, ""},
        {"/usr/", 6, "/usr/"},
        {"f.tar.gz", 8, ".gz"},
        {"f.tar.gz", 4, "f.tar"},
        {"noext", 12, "noext"},
        {"\\\\srv\\share", 1, "\\\\srv\\share"},
        {"\\\\srv\\share", 14, ""},
        {"\\\\srv\\share\\d\\f.c", 3, "\\\\srv\\share\\d\\"},
        {"\\\\srv\\share\\f", 2, "\\"},
        {"cifs@\\\\srv\\share\\d\\e\\f.c", 15, "\\\\srv\\share\\d\\e\\f.c"},
        {"cifs@\\\\srv\\share\\d\\e\\f.c", 1, "\\\\srv\\share"},
        {"cifs@\\\\srv\\share\\d", 6, "\\d\\"},
        {"cifs@\\\\srv\\share", 15, "\\\\srv\\share"},
        {"nfs@h:/exp/d/f.txt", 15, "/exp/d/f.txt"},
        {"nfs@h:/exp/d/f.txt", 1, ""},
        {"nfs@h:/exp/d/f.txt", 2, "/exp/d/"},
        {"nfs@h:/exp/d/f.txt", 4, "f"},
        {"omfs@x", 15, ""},      // not supported: empty, no failure
        {"foo@x\\y", 15, ""},    // unknown kind
        {"C:\\a@b\\c.d", 12, "c.d"}, // a local path holding "@"
    };
    for (const auto& k : cases) {
        char* out = nullptr;
        // Every case returns 0, even an unsupported kind; an unusable input shows only as an empty
        // output.
        EXPECT_EQ(ZelFamExtractPathMB(c, k.path, &out, k.parts), 0u) << k.path;
        EXPECT_EQ(take(c, out), k.out) << k.path << " parts " << k.parts;
    }
    char* out = nullptr;
    EXPECT_EQ(ZelFamExtractPathMB(c, "C:\\x", nullptr, 15), 13u);
    EXPECT_TRUE(c.log.has("RetPath cannot be NULL"));
    // An empty path is reported as a null one.
    EXPECT_EQ(ZelFamExtractPathMB(c, "", &out, 15), 13u);
    EXPECT_TRUE(c.log.has("GlobalPath cannot be NULL"));
    // Neither refusal touches out.
    EXPECT_EQ(out, nullptr);
}

TEST(ZelFamAbsPath, UnixAndWindows)
{
    Ctx c;
    struct Case {
        const char* path;
        // "/" first makes a Unix-absolute path; Windows-absolute needs letter, colon and
        // backslash, or a leading double backslash, so "c:x", "C:", "\\x" and "1:\\x" are neither.
        uint32_t unix, windows;
    } cases[] = {
        {"C", 0, 0},     {"/", 1, 0},     {"/x", 1, 0},   {"c:\\x", 0, 1}, {"Z:\\", 0, 1}, {"\\\\s", 0, 1},
        {"\\\\", 0, 1},  {"c:x", 0, 0},   {"1:\\x", 0, 0}, {"\\x", 0, 0},  {"C:", 0, 0},  {"x/y", 0, 0},
    };
    for (const auto& k : cases) {
        // Starting at 9 shows that each call writes its flag in every case.
        uint32_t u = 9, w = 9;
        EXPECT_EQ(ZelFamIsAbsPathUnixMB(c, k.path, &u), 0u);
        EXPECT_EQ(ZelFamIsAbsPathWindowsMB(c, k.path, &w), 0u);
        EXPECT_EQ(u, k.unix) << k.path;
        EXPECT_EQ(w, k.windows) << k.path;
    }
    uint32_t u = 9;
    // The empty text again counts as null, and both calls log the same message.
    EXPECT_EQ(ZelFamIsAbsPathUnixMB(c, "", &u), 13u);
    EXPECT_EQ(ZelFamIsAbsPathWindowsMB(c, nullptr, &u), 13u);
    EXPECT_TRUE(c.log.has("path cannot be NULL"));
    // Without a context the answer is 1, distinct from the 13 for a null path.
    EXPECT_EQ(ZelFamIsAbsPathWindowsMB(nullptr, "C:\\", &u), 1u);
}

} // namespace

namespace {

// Every allocation of a conversion failing in turn: 2 and no text handed
// out, or success; nothing held afterwards (the sanitizer build checks the
// partial outputs are freed).
TEST(ZelFamGlobalPaths, AllocationFailures)
{
    using famtest::FailingAlloc;
    FamContext* ctx = nullptr;
    // The failing allocator serves the whole context, so every allocation of the conversions
    // counts toward held and can be made to fail.
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    FamSetEncoding(ctx, 1);
    FamSetLogLevel(ctx, 0);
    // held after initialization is the baseline every run must return to, failed or not.
    const long base = FailingAlloc::held.load();
    // One call at a time, each of its allocations failing in turn.
    auto sweep = [&](const char* what, auto call) {
        const long failures = zel::sweepAllocationFailures([&](long n) {
            FailingAlloc::failAt = n;
            FamRetCode rc = call(n);
            // failAt reading below zero after the call shows the armed allocation was reached and
            // failed.
            const bool failed = FailingAlloc::failAt.load() < 0;
            // Disarmed before the next run, so a run that never reached allocation n leaves no
            // failure armed.
            FailingAlloc::failAt = -1;
            // A failed allocation must surface as 2 and a run without one as 0; no other code is
            // accepted.
            EXPECT_EQ(rc, failed ? 2u : 0u) << what << ", allocation " << n;
            EXPECT_EQ(FailingAlloc::held.load(), base) << what << ", allocation " << n;
            return failed;
        });
        // At least one run must hit a failure, or the sweep tested nothing.
        EXPECT_GT(failures, 0) << what;
    };
    sweep("global info", [&](long n) {
        char *h = nullptr, *s = nullptr, *t = nullptr;
        FamRetCode rc = ZelFamGetGlobalInfoFromGlobalPathMB(ctx, "cifs@\\\\srv\\share\\a", &h, &s, &t, nullptr);
        // On 2 all three outputs must be null: partial results are freed by the call, not handed
        // out.
        if (rc == 2) {
            EXPECT_TRUE(!h && !s && !t) << n;
        }
        // Freed after each run so held is back at the baseline when the sweep compares it.
        FamMemFree(ctx, h);
        FamMemFree(ctx, s);
        FamMemFree(ctx, t);
        return rc;
    });
    sweep("global path", [&](long n) {
        char *g = nullptr, *host = nullptr;
        uint32_t sep = 0;
        FamRetCode rc = ZelFamGetGlobalPathFromArchivePathMB(ctx, "/srv/cifs/share/a", &g, &host, &sep, nullptr);
        // As above, a failure must not leave either output set.
        if (rc == 2) {
            EXPECT_TRUE(!g && !host) << n;
        }
        FamMemFree(ctx, g);
        FamMemFree(ctx, host);
        return rc;
    });
    sweep("extracted path", [&](long n) {
        char* g = nullptr;
        FamRetCode rc = ZelFamExtractPathMB(ctx, "C:\\d\\f.txt", &g, 15);
        // The extracted text must not be handed out on a failed allocation.
        if (rc == 2) {
            EXPECT_EQ(g, nullptr) << n;
        }
        FamMemFree(ctx, g);
        return rc;
    });
    // Closed only after all three sweeps, once every run has returned its memory.
    FamCloseModule(&ctx);
}

} // namespace
