// Path components, the cleaner, FormatPath, absolute paths and directories.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "test_util.h"
#include "zel/zel_alloc_sweep.h"

using namespace famtest;

namespace {

TEST(Paths, ComponentSplitter)
{
    Ctx c;
    struct Case {
        std::u16string in;
        std::vector<std::u16string> comps;
    };
    const Case cases[] = {
        {u"C:\\a\\\\b\\", {u"C:", u"a", u"b"}},
        {u"\\\\?\\UNC\\srv\\share\\x", {u"srv", u"share", u"x"}},
        {u"\\\\?\\C:\\a", {u"C:", u"a"}},
        {u"\\\\srv\\share", {u"srv", u"share"}},
        {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12\\dir\\f",
         {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy12", u"dir", u"f"}},
        {u"\\\\\\\\", {}},
        {u"\\\\?\\", {}},
    };
    for (const auto& cs : cases) {
        char16_t** comps = nullptr;
        // n starts at 99 so that the zero-component cases prove the call wrote the count rather
        // than leaving it untouched.
        uint32_t n = 99;
        ASSERT_EQ(famSplitPath(c, cs.in.c_str(), &comps, &n), 0u);
        std::vector<std::u16string> got;
        for (uint32_t i = 0; i < n; ++i)
            got.emplace_back(comps[i]);
        EXPECT_EQ(got, cs.comps) << u8(cs.in.c_str());
        // The array comes from the context's allocator and is handed back with famFree after every
        // case, including those that returned no components.
        famFree(c, comps);
    }
}

// In each row, longForm asks for the "\\?\" (or "\\?\UNC\") prefix, rc is the expected code, out
// is the cleaned text and driveRoot flags a bare drive root. Relative paths, "1:\a" and the
// drive-relative "C:a\b" come back without a prefix even when longForm is 1. A ".." directly after
// a share removes the share: "\\server\share\.." becomes "\\server".
TEST(Paths, CleanerAndFormatPathTable)
{
    Ctx c;
    struct Case {
        std::u16string in;
        uint32_t longForm;
        FamRetCode rc;
        std::u16string out;
        uint32_t driveRoot;
    };
    const Case cases[] = {
        {u"C:\\a\\.\\b\\..\\c", 0, 0, u"C:\\a\\c", 0},
        {u"C:\\a\\.\\b\\..\\c", 1, 0, u"\\\\?\\C:\\a\\c", 0},
        {u"C:\\..", 0, 0, u"C:\\", 1},
        {u"C:\\a", 1, 0, u"\\\\?\\C:\\a", 0},
        {u"\\\\server\\share\\dir\\..\\x", 0, 0, u"\\\\server\\share\\x", 0},
        {u"\\\\server\\share\\dir\\..\\x", 1, 0, u"\\\\?\\UNC\\server\\share\\x", 0},
        {u"\\\\server\\share\\..", 0, 0, u"\\\\server", 0},
        {u"\\\\?\\UNC\\srv\\sh\\a", 0, 0, u"\\\\?\\UNC\\srv\\sh\\a", 0},
        {u"\\\\?\\C:\\x\\..\\y", 0, 0, u"\\\\?\\C:\\y", 0},
        {u"\\\\server", 0, ZEL_FAM_RC_UNDEFINED_ERR, u"", 0},
        {u"", 0, ZEL_FAM_RC_UNDEFINED_ERR, u"", 0},
        // Relative paths: ".." removes its predecessor, or stays when first.
        {u"a\\..\\b", 0, 0, u"b", 0},
        {u"a\\b\\..\\..\\c", 1, 0, u"c", 0},
        {u"..\\x", 0, 0, u"..\\x", 0},
        {u"a\\..\\..\\b", 0, 0, u"..\\b", 0},
        {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\d\\..\\f", 1, 0,
         u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\f", 0},
        // Drive paths clean as given, and the nearest ones that are not.
        {u"C:\\a\\b", 0, 0, u"C:\\a\\b", 0},
        {u"c:\\a b\\.x\\..y\\y.\\z..\\...", 1, 0, u"\\\\?\\c:\\a b\\.x\\..y\\y.\\z..\\...", 0},
        {u"\\\\?\\C:\\a\\b", 0, 0, u"\\\\?\\C:\\a\\b", 0},
        {u"\\\\?\\z:\\a", 1, 0, u"\\\\?\\z:\\a", 0},
        {u"C:\\a/b\\c", 1, 0, u"\\\\?\\C:\\a/b\\c", 0},
        {u"C:\\a\\", 1, 0, u"\\\\?\\C:\\a", 0},
        {u"C:\\a\\\\b", 1, 0, u"\\\\?\\C:\\a\\b", 0},
        {u"C:\\a\\.", 1, 0, u"\\\\?\\C:\\a", 0},
        {u"C:\\.\\a", 0, 0, u"C:\\a", 0},
        {u"C:\\a\\..", 1, 0, u"\\\\?\\C:\\", 1},
        {u"\\\\?\\C:\\a\\..\\b", 1, 0, u"\\\\?\\C:\\b", 0},
        {u"C:\\", 1, 0, u"\\\\?\\C:\\", 1},
        {u"1:\\a", 1, 0, u"1:\\a", 0},
        {u"C:a\\b", 1, 0, u"C:a\\b", 0},
    };
    for (const auto& cs : cases) {
        char16_t* out = nullptr;
        // root starts at 7 so every successful case shows the call set it to 0 or 1.
        uint32_t root = 7;
        FamRetCode rc = famCleanPath(c, cs.in.c_str(), &out, &root, cs.longForm, 1);
        ASSERT_EQ(rc, cs.rc) << u8(cs.in.c_str());
        // A failing case yields no string, so there is nothing to compare or free.
        if (rc != 0)
            continue;
        EXPECT_EQ(std::u16string(out), cs.out) << u8(cs.in.c_str());
        EXPECT_EQ(root, cs.driveRoot);
        famFree(c, out);
    }
    // At least one refused row, either "\\server" alone or the empty path, must have logged this
    // message.
    EXPECT_TRUE(c.log.has("Unable to build absolute path"));
}

// allocated tells whether out is a block the caller frees (1) or points into memory it does not
// own (0): the input itself or the context's pathBuffer.
TEST(Paths, FormatPathForms)
{
    Ctx c;
    const char16_t* dev = u"\\\\.\\pipe\\x";
    char16_t* out = nullptr;
    uint32_t allocated = 9;
    // A "\\.\" device path is handed back as the very same pointer, with nothing allocated and
    // allocated set to 0.
    ASSERT_EQ(FormatPath(c, dev, 1, &out, &allocated), 0u);
    EXPECT_EQ(out, dev);
    EXPECT_EQ(allocated, 0u);
    // With 0 as the third argument the result lands in c.ctx->pathBuffer, so the next such call
    // overwrites it and it must not be freed.
    ASSERT_EQ(FormatPath(c, u"C:\\", 0, &out, &allocated), 0u);
    EXPECT_EQ(std::u16string(out), u"\\\\?\\C:") << "a bare drive root loses its backslash";
    EXPECT_EQ(out, c.ctx->pathBuffer);
    // With 1 the result is a block of its own, freed with FamMemFree below.
    ASSERT_EQ(FormatPath(c, u"C:\\x\\y", 1, &out, &allocated), 0u);
    EXPECT_EQ(allocated, 1u);
    EXPECT_EQ(std::u16string(out), u"\\\\?\\C:\\x\\y");
    FamMemFree(c, out);
    // A null path is refused with code 13 before anything is written.
    EXPECT_EQ(FormatPath(c, nullptr, 1, &out, &allocated), 13u);
    // Longer than the path buffer: refused, never written past it.
    std::u16string huge = u"C:";
    // About 40000 units, far past the path buffer: the buffered form (0) is refused, while the
    // allocated form (1) still succeeds.
    while (huge.size() < 40000)
        huge += u"\\abcdefgh";
    EXPECT_EQ(FormatPath(c, huge.c_str(), 0, &out, &allocated), ZEL_FAM_RC_ERR_PATH_TOO_LONG);
    ASSERT_EQ(FormatPath(c, huge.c_str(), 1, &out, &allocated), 0u);
    FamMemFree(c, out);
    // At the path buffer's bound a path clean as given and one that needs
    // cleaning into the same result fit, or are refused, alike.
    for (size_t room : {size_t{kFamPathBufferUnits}, size_t{kFamPathBufferUnits} + 1}) {
        std::u16string clean = u"C:\\d";
        clean.append(room - 8 - clean.size(), u'x');
        for (const std::u16string& in : {clean, clean + u"\\.", u"C:\\.\\" + clean.substr(3)}) {
            SCOPED_TRACE(std::to_string(room) + " " + std::to_string(in.size()));
            const FamRetCode rc = FormatPath(c, in.c_str(), 0, &out, &allocated);
            if (room == kFamPathBufferUnits) {
                ASSERT_EQ(rc, 0u);
                EXPECT_EQ(std::u16string(out), u"\\\\?\\" + clean);
            } else {
                EXPECT_EQ(rc, ZEL_FAM_RC_ERR_PATH_TOO_LONG);
            }
        }
    }
}

// A real directory named "there " (with a trailing space) is created. Its drive form keeps the
// space. A missing last component has its trailing space replaced by U+F028.
TEST(Paths, TrailingSpaceOfAMissingComponent)
{
    namespace fs = std::filesystem;
    Ctx c;
    // The process id in the name keeps concurrent test runs from sharing the directory.
    std::string dir = fs::temp_directory_path() / ("zelfam-sp-" + std::to_string(getpid()));
    fs::create_directories(dir + "/there ");
    // Widening byte by byte to char16_t is correct only for an ASCII temporary path.
    std::u16string base = u"C:" + std::u16string(dir.begin(), dir.end());
    for (auto& ch : base)
        if (ch == u'/')
            ch = u'\\';
    char16_t* out = nullptr;
    uint32_t allocated = 0;
    ASSERT_EQ(FormatPath(c, (base + u"\\there ").c_str(), 1, &out, &allocated), 0u);
    EXPECT_EQ(std::u16string(out), u"\\\\?\\" + base + u"\\there ");
    FamMemFree(c, out);
    ASSERT_EQ(FormatPath(c, (base + u"\\absent ").c_str(), 1, &out, &allocated), 0u);
    EXPECT_EQ(std::u16string(out), u"\\\\?\\" + base + u"\\absent\uF028");
    FamMemFree(c, out);
    fs::remove_all(dir);
}

TEST(Paths, AbsolutePathsAndCurrentDirectory)
{
    namespace fs = std::filesystem;
    Ctx c;
    char old[4096];
    // The process working directory is saved so chdir can restore it at the end, since
    // FamChangeDirMB changes it for later tests too.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    std::string dir = fs::temp_directory_path() / ("zelfam-cd-" + std::to_string(getpid()));
    fs::create_directories(dir + "/sub ");
    std::string wdir = "C:" + dir;
    for (auto& ch : wdir)
        if (ch == '/')
            ch = '\\';
    ASSERT_EQ(FamChangeDirMB(c, (wdir + "\\sub ").c_str()), 0u);
    char* cwd = nullptr;
    ASSERT_EQ(FamGetDirMB(c, &cwd), 0u);
    EXPECT_EQ(std::string(cwd), wdir + "\\sub ");
    FamMemFree(c, cwd);
    char* abs = nullptr;
    // A relative path is joined to the directory just set and then cleaned: "a\..\b\" becomes
    // "<dir>\sub \b". The trailing separator is dropped, while the space in "sub " is kept.
    ASSERT_EQ(FamGetAbsolutePathMB(c, "a\\..\\b\\", 0, &abs), 0u);
    EXPECT_EQ(std::string(abs), wdir + "\\sub \\b");
    FamMemFree(c, abs);
    // A path on another drive is only cleaned, not joined to the current directory.
    ASSERT_EQ(FamGetAbsolutePathMB(c, "D:\\x\\.\\y", 0, &abs), 0u);
    EXPECT_EQ(std::string(abs), "D:\\x\\y");
    FamMemFree(c, abs);
    // A device path is refused with 13; a missing target directory gives 5 and logs that it does
    // not exist.
    EXPECT_EQ(FamGetAbsolutePathMB(c, "\\\\.\\pipe\\p", 0, &abs), 13u);
    EXPECT_EQ(FamChangeDirMB(c, (wdir + "\\missing").c_str()), 5u);
    EXPECT_TRUE(c.log.has("does not exist"));
    ASSERT_EQ(chdir(old), 0);
    fs::remove_all(dir);
}

// FamFreeStringsArray must release the count entries and the array itself; with a count of 0, only
// the array. Nothing else frees these blocks, so a leak report would expose any block the call
// left.
TEST(Paths, FreeStringsArray)
{
    Ctx c;
    auto** arr = static_cast<void**>(FamMemAlloc(c, 2 * sizeof(void*)));
    arr[0] = FamMemAlloc(c, 3);
    arr[1] = FamMemAlloc(c, 3);
    FamFreeStringsArray(c, arr, 2); // LeakSanitizer and ASan check the blocks
    auto** only = static_cast<void**>(FamMemAlloc(c, sizeof(void*)));
    FamFreeStringsArray(c, only, 0);
}

} // namespace

namespace {

// A replacement UTF-8 to UTF-16 converter: it upper-cases each byte and widens it, terminator
// included, and reports the size in bytes with the terminator. For "abc", n = 3 and size = 8.
FamRetCode upperCaseCb(FamContext* ctx, const void* in, void** out, uint32_t* size)
{
    const char* s = static_cast<const char*>(in);
    size_t n = std::strlen(s);
    auto* w = static_cast<char16_t*>(FamMemAlloc(ctx, (n + 1) * 2));
    for (size_t i = 0; i <= n; ++i)
        w[i] = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(s[i])));
    *out = w;
    *size = static_cast<uint32_t>((n + 1) * 2);
    return 0;
}

TEST(Converters, CallersBufferAllocationAndInstalledCallbacks)
{
    Ctx c;
    char16_t buf[8];
    char16_t* out = buf;
    // size carries the caller's buffer size in bytes on entry and, on refusal, the size needed.
    uint32_t size = 11; // "h\xc3\xa9llo" needs 6 units, 12 bytes: one byte short
    // The conversion is refused with 16, size is set to 12, and both sizes are logged.
    EXPECT_EQ(FamUtf8ToUtf16Cb(c, "h\xc3\xa9llo", &out, &size), 16u);
    EXPECT_EQ(size, 12u);
    EXPECT_TRUE(c.log.has("Buffer too small (size=11, needed size=12)"));
    size = 12;
    ASSERT_EQ(FamUtf8ToUtf16Cb(c, "h\xc3\xa9llo", &out, &size), 0u);
    EXPECT_EQ(std::u16string(buf), u"h\u00e9llo");
    // A null output pointer makes the call allocate. size comes back as 4: 'h', the two bytes of
    // é, and the terminator.
    char* u8out = nullptr;
    ASSERT_EQ(FamUtf16ToUtf8Cb(c, u"h\u00e9", &u8out, &size), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(u8out, "h\xc3\xa9");
    FamMemFree(c, u8out);
    char small[3];
    char* sp = small;
    size = 3;
    // A 3-byte caller buffer cannot hold those 4 bytes: 16 again, with size set to 4.
    EXPECT_EQ(FamUtf16ToUtf8Cb(c, u"h\u00e9", &sp, &size), 16u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(FamUtf8ToUtf16Cb(c, nullptr, &out, &size), 13u);
    // Installing a null converter is refused with 13. Installing a real one sends later
    // FamUtf8ToUtf16Cb calls through it, as "abc" becoming "ABC" shows.
    EXPECT_EQ(FamSetUtf8ToUtf16Cb(c, nullptr), 13u);
    ASSERT_EQ(FamSetUtf8ToUtf16Cb(c, upperCaseCb), 0u);
    char16_t* up = nullptr;
    ASSERT_EQ(FamUtf8ToUtf16Cb(c, "abc", &up, &size), 0u);
    EXPECT_EQ(std::u16string(up), u"ABC");
    FamMemFree(c, up);
}

} // namespace

namespace {

// FailingAlloc fails the allocation numbered failAt and counts outstanding blocks in held. base is
// taken after module setup, so each call must return held to exactly that value.
TEST(Paths, AllocationFailuresReturnEveryBlock)
{
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    FamSetEncoding(ctx, 1);
    FamSetLogLevel(ctx, 0);
    const long base = FailingAlloc::held.load();
    // Runs a call that returns one block with each of its allocations
    // failing in turn: 2 when one failed (nothing held), else the block.
    auto sweep = [&](const char* what, auto call) {
        // Run n arms failure at allocation n. failAt turning negative shows the failure was
        // reached, and the call must then return 2 and hold nothing. Otherwise it must return 0
        // and its block. The count of failing runs must be positive, so each swept call allocates
        // at least once.
        const long failures = zel::sweepAllocationFailures([&](long n) {
            void* block = nullptr;
            FailingAlloc::failAt = n;
            FamRetCode rc = call(&block);
            const bool failed = FailingAlloc::failAt.load() < 0;
            FailingAlloc::failAt = -1;
            EXPECT_EQ(rc, failed ? 2u : 0u) << what << ", allocation " << n;
            if (rc == 0)
                FamMemFree(ctx, block);
            // After the result is freed, nothing the call allocated may remain, whether it failed
            // or not.
            EXPECT_EQ(FailingAlloc::held.load(), base) << what << ", allocation " << n;
            return failed;
        });
        EXPECT_GT(failures, 0) << what;
    };
    sweep("absolute path", [&](void** out) {
        return FamGetAbsolutePathMB(ctx, "a\\.\\b\\..\\c ", 0, reinterpret_cast<char**>(out));
    });
    sweep("formatted path", [&](void** out) {
        uint32_t allocated = 0;
        return FormatPath(ctx, u"\\\\srv\\share\\x\\..\\y", 1, reinterpret_cast<char16_t**>(out),
                          &allocated);
    });
    sweep("current directory", [&](void** out) { return FamGetDirMB(ctx, reinterpret_cast<char**>(out)); });
    // Closing the module must release the context's own blocks too, bringing held to zero.
    FamCloseModule(&ctx);
    EXPECT_EQ(FailingAlloc::held.load(), 0);
}

} // namespace
