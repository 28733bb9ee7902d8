// The context: creation, memory, logging, settings, duplication, closing.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_util.h"
#include "zel/zel_alloc_sweep.h"
#include "zel/win/fault.h"

using namespace famtest;

namespace {

TEST(Context, OpensAndClosesWithAndWithoutMemoryCallbacks)
{
    // The first block uses no memory callbacks. It checks that version and context are filled and
    // that FamCloseModule nulls the caller's pointer.
    FamContext* ctx = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, &version, 0), 0u);
    EXPECT_EQ(version, 1000u);
    ASSERT_NE(ctx, nullptr);
    // The block is never freed here. Closing the context must still succeed with it outstanding.
    EXPECT_NE(FamMemAlloc(ctx, 100), nullptr); // left for the heap to free
    EXPECT_EQ(FamCloseModule(&ctx), 0u);
    EXPECT_EQ(ctx, nullptr);

    // FailingAlloc::held counts the blocks currently out through the callbacks. It is reset so
    // that the later checks measure this context alone.
    FailingAlloc::held = 0;
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, &version, 0), 0u);
    // The context itself is allocated through the supplied callbacks, so at least one block is
    // held right after creation.
    EXPECT_GT(FailingAlloc::held.load(), 0);
    // A realloc of a null pointer acts as an allocation. The second call grows that same block
    // from 10 to 1000 bytes.
    void* p = FamMemRealloc(ctx, nullptr, 10);
    p = FamMemRealloc(ctx, p, 1000);
    FamMemFree(ctx, p);
    EXPECT_EQ(FamCloseModule(&ctx), 0u);
    EXPECT_EQ(FailingAlloc::held.load(), 0) << "every block of the context is returned at close";
}

TEST(Context, InconsistentCallbacksAndHeapFailure)
{
    // 0x1 and 7 are sentinels. A failed creation must leave both outputs exactly as they were.
    FamContext* ctx = reinterpret_cast<FamContext*>(0x1);
    uint32_t version = 7;
    testing::internal::CaptureStderr();
    // Supplying only some of the three callbacks is refused with 13 and the "Inconsistant memory
    // callbacks" message.
    EXPECT_EQ(FamInitModule(FailingAlloc::alloc, nullptr, nullptr, &ctx, &version, 0), 13u);
    EXPECT_EQ(FamInitModule(nullptr, FailingAlloc::realloc, nullptr, &ctx, &version, 0), 13u);
    // Makes the private heap creation fail, so the default-memory path returns 2. The injected
    // code appears in the message as error=8.
    win::InjectFault("HeapCreate", win::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, &version, 0), 2u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Inconsistant memory callbacks value"), std::string::npos);
    EXPECT_NE(err.find("Unable to Create Private Heap OS error=8"), std::string::npos);
    EXPECT_EQ(ctx, reinterpret_cast<FamContext*>(0x1)) << "no context on failure";
    EXPECT_EQ(version, 7u);
}

TEST(Context, NullContextIsRefusedEverywhere)
{
    testing::internal::CaptureStderr();
    uint32_t v;
    // Each of these seven calls gets a null context. Each is expected to write one "Module not
    // initialized" line to standard error, FamMemAlloc included, even though it returns null
    // rather than 1.
    EXPECT_EQ(FamGetModuleVersion(nullptr, &v), 1u);
    EXPECT_EQ(FamSetLogLevel(nullptr, 1), 1u);
    EXPECT_EQ(FamSetEncoding(nullptr, 1), 1u);
    EXPECT_EQ(FamListDirMB(nullptr, "x", &v, nullptr), 1u);
    EXPECT_EQ(hton32(nullptr, 5), 1u);
    EXPECT_EQ(FamMemAlloc(nullptr, 4), nullptr);
    FamContext* none = nullptr;
    EXPECT_EQ(FamCloseModule(&none), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // Counts occurrences by restarting the search one character past each hit.
    for (size_t p = 0; (p = err.find("\t3\t:Module not initialized\n", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 7u);
}

TEST(Context, LogLevelEncodingAndUtf16Text)
{
    Ctx c;
    // 0x80000000 is refused with 13, and the message prints it as a signed value, -2147483648.
    EXPECT_EQ(FamSetLogLevel(c, 0x80000000u), 13u);
    EXPECT_TRUE(c.log.has("Invalid log level=-2147483648"));
    EXPECT_EQ(FamSetEncoding(c, 0), 13u);
    EXPECT_EQ(FamSetEncoding(c, 3), 13u);
    // Refused settings leave the context unchanged: encoding stays 1 and the log level stays
    // 0x7fffffff.
    EXPECT_EQ(c.ctx->encoding, 1u);
    EXPECT_EQ(c.ctx->logLevel, 0x7fffffffu);
    // Level 0 is accepted. After it, even the refusal of encoding 9 adds no log line.
    EXPECT_EQ(FamSetLogLevel(c, 0), 0u);
    size_t before = c.log.lines.size();
    EXPECT_EQ(FamSetEncoding(c, 9), 13u);
    EXPECT_EQ(c.log.lines.size(), before) << "level 0 silences every message";

    // Encoding 2: the text reaches the callback as UTF-16.
    struct Wide {
        std::u16string text;
        std::string file;
        static ZelRetCode cb(void* u, const char* file, uint32_t, ZelLogSeverity, const char* t)
        {
            auto* w = static_cast<Wide*>(u);
            // The callback receives char pointers, and the test reads the text as NUL-terminated
            // char16_t.
            w->text = reinterpret_cast<const char16_t*>(t);
            w->file = file;
            return 0;
        }
    } wide;
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
    FamSetLogCb(ctx, Wide::cb, &wide);
    EXPECT_EQ(FamSetEncoding(ctx, 5), 13u);
    EXPECT_EQ(wide.text, u"Invalid parameter");
    // rfind with position 0 is a prefix test: the reported source file must start with "FAM/Src/".
    EXPECT_EQ(wide.file.rfind("FAM/Src/", 0), 0u);
    uint32_t count = 0, *list = nullptr;
    // The list comes from the context's memory, with encoding 2 before 1, and is returned with
    // FamMemFree.
    ASSERT_EQ(FamListSupportedEncodings(ctx, &count, &list), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(list[0], 2u);
    EXPECT_EQ(list[1], 1u);
    FamMemFree(ctx, list);
    FamCloseModule(&ctx);
}

TEST(Context, EnvironmentSettings)
{
    struct Case {
        const char* var;
        const char* value;
        uint32_t timeMethod;
        uint32_t maxStream;
        uint32_t debug;
    };
    // Each row sets one variable and expects a time method, a maximum stream size and a debug
    // flag. FAM_MAX_STREAM_SIZE counts in MiB: "1" gives 1048576, while "4096" would give 4096 <<
    // 20 = 2^32, so it saturates at 0xFFFFFFFF. "abc" yields time method 0, unlike "5" or "-1",
    // which keep the default 2.
    const Case cases[] = {
        {"FAM_SET_TIME_METHOD", "5", 2, 32u << 20, 0},
        {"FAM_SET_TIME_METHOD", "-1", 2, 32u << 20, 0},
        {"FAM_SET_TIME_METHOD", "abc", 0, 32u << 20, 0},
        {"FAM_SET_TIME_METHOD", "1", 1, 32u << 20, 0},
        {"FAM_SET_TIME_METHOD", nullptr, 2, 32u << 20, 0},
        {"FAM_MAX_STREAM_SIZE", "1", 2, 1048576, 0},
        {"FAM_MAX_STREAM_SIZE", "4096", 2, 0xFFFFFFFFu, 0}, // saturates, never wraps to 0
        {"FAM_MAX_STREAM_SIZE", "100000", 2, 0xFFFFFFFFu, 0},
        {"FAM_MAX_STREAM_SIZE", "-3", 2, 32u << 20, 0},    // refused, default kept
        {"FAM_DEBUG_LOG", "0", 2, 32u << 20, 0},
        {"FAM_DEBUG_LOG", "2", 2, 32u << 20, 1},
    };
    for (const auto& c : cases) {
        // Env sets the variable for this iteration only. A null value is reported as "(unset)".
        Env e(c.var, c.value);
        testing::internal::CaptureStderr();
        FamContext* ctx = nullptr;
        ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->timeMethod, c.timeMethod) << c.var << "=" << (c.value ? c.value : "(unset)");
        EXPECT_EQ(ctx->maxStreamSize, c.maxStream) << c.var << "=" << (c.value ? c.value : "(unset)");
        EXPECT_EQ(ctx->debug, c.debug);
        if (c.debug) {
            EXPECT_NE(err.find("Debug logs enabled"), std::string::npos);
        }
        FamCloseModule(&ctx);
    }
}

TEST(Context, ReplacedMountPointParsing)
{
    {
        // 1025 characters are rejected as too long, and no mount point is stored.
        Env e("FAM_REPLACE_MOUNT_POINT", std::string(1025, 'x').c_str());
        testing::internal::CaptureStderr();
        FamContext* ctx = nullptr;
        ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Environment variable \"FAM_REPLACE_MOUNT_POINT\" too long"), std::string::npos);
        EXPECT_EQ(ctx->replacedMountPoint, nullptr);
        FamCloseModule(&ctx);
    }
    {
        // A value with only a mount point and a number is reported invalid. The mount point "D:\"
        // is still kept, but no volume is set.
        Env e("FAM_REPLACE_MOUNT_POINT", "D:\\|7");
        testing::internal::CaptureStderr();
        FamContext* ctx = nullptr;
        ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Environment variable \"FAM_REPLACE_MOUNT_POINT\": invalid value (D:\\|7)"),
                  std::string::npos);
        ASSERT_NE(ctx->replacedMountPoint, nullptr);
        EXPECT_EQ(std::u16string(ctx->replacedMountPoint), u"D:\\");
        EXPECT_EQ(ctx->replacedVolume, nullptr) << "without a volume it never applies";
        FamCloseModule(&ctx);
    }
}

TEST(Context, MissingOrBrokenDdpLibrary)
{
    namespace fs = std::filesystem;
    // The process id keeps the directory apart from concurrent runs.
    std::string dir = fs::temp_directory_path() / ("zelfam-ddp-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Env p("FAM_EXTERN_LIB_PATH", dir.c_str());
    Env l("FAM_EXTERN_LIB_PATH_LOG", "1");
    Ctx missing;
    EXPECT_EQ(missing.ctx->ddp.lib, nullptr);
    // A file with the expected library name but no loadable content. Loading must fail, be
    // reported, and leave ddp.lib null without failing creation.
    std::ofstream(dir + "/libddpzel.dll") << "not a shared object";
    testing::internal::CaptureStderr();
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 0), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to load the library \"libddpzel.dll\", OS error=126"), std::string::npos);
    EXPECT_EQ(ctx->ddp.lib, nullptr);
    FamCloseModule(&ctx);
    fs::remove_all(dir);
}

// A character-set module that records what the layer forwards to it.
struct FakeI18n {
    // These fields record what the layer last forwarded. A level of -1 means nothing was forwarded
    // yet.
    ZelLogCb cb = nullptr;
    void* user = nullptr;
    int32_t level = -1;
    static uint32_t setLogCb(void* i, ZelLogCb cb, void* user)
    {
        static_cast<FakeI18n*>(i)->cb = cb;
        static_cast<FakeI18n*>(i)->user = user;
        return 0;
    }
    static uint32_t setLogLevel(void* i, int32_t level)
    {
        static_cast<FakeI18n*>(i)->level = level;
        return 0;
    }
};

TEST(Context, DuplicateOutlivesItsSource)
{
    FakeI18n fake;
    FamI18nCallbacks ops{};
    ops.setLogCb = FakeI18n::setLogCb;
    ops.setLogLevel = FakeI18n::setLogLevel;
    LogCapture log;
    FamContext* src = nullptr;
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &src, nullptr, 0), 0u);
    // Both src and the i18n module use fake as their user pointer. The duplicate must not inherit
    // the user data, which is checked below.
    FamSetUserData(src, &fake);
    ASSERT_EQ(FamSetI18NCb(src, &ops, &fake), 0u);
    FamSetLogCb(src, LogCapture::cb, &log); // encoding 2: the adapter, reporting to src
    // Registering the log callback points the module's user at src.
    EXPECT_EQ(fake.user, src);
    FamContext* dup = nullptr;
    ASSERT_EQ(FamDuplicateContext(src, &dup), 0u);
    void* ud = &fake;
    FamGetUserData(dup, &ud);
    EXPECT_EQ(ud, nullptr);
    ZelLogCb cb = nullptr;
    FamGetLogCb(dup, &cb, nullptr);
    EXPECT_EQ(cb, LogCapture::cb);
    // After src closes, the shared module's user is cleared. The duplicate still reports i18n
    // enabled and forwards its log level to the module.
    ASSERT_EQ(FamCloseModule(&src), 0u);
    EXPECT_EQ(fake.user, nullptr) << "the shared module no longer reports to the closed context";
    uint32_t enabled = 0;
    EXPECT_EQ(FamIsI18nEnabled(dup, &enabled), 0u);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(FamSetLogLevel(dup, 3), 0u);
    EXPECT_EQ(fake.level, 3);
    uint32_t status = 0;
    EXPECT_EQ(FamGetFsStatus(dup, 1, &status), 0u);
    ASSERT_EQ(FamCloseModule(&dup), 0u);
    EXPECT_EQ(FailingAlloc::held.load(), 0);
}

TEST(Context, PrivilegesFailureIsReportedAndCreationGoesOn)
{
    // The injected failure is reported on standard error, but creation returns 0.
    win::InjectFault("AdjustTokenPrivileges", win::ERROR_ACCESS_DENIED);
    testing::internal::CaptureStderr();
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(nullptr, nullptr, nullptr, &ctx, nullptr, 1), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to adjust current process' privileges (continuing)"), std::string::npos);
    FamCloseModule(&ctx);
}

} // namespace

namespace {

TEST(Context, CreationAndDuplicationFailuresReturnEveryBlock)
{
    // A mount point with a volume, so creation also makes the optional blocks that the sweep must
    // fail one by one.
    Env mount("FAM_REPLACE_MOUNT_POINT", "D:\\|7|VOL");
    testing::internal::CaptureStderr();
    // For each n, the nth allocation fails. The lambda reports whether that failure was reached,
    // so the sweep can stop once a run completes without it.
    const long creations = zel::sweepAllocationFailures([](long n) {
        FailingAlloc::failAt = n;
        FamContext* ctx = nullptr;
        FamRetCode rc = FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0);
        // A negative failAt after the call is taken to mean the armed failure fired. It is reset
        // before any other allocation.
        const bool failed = FailingAlloc::failAt.load() < 0;
        FailingAlloc::failAt = -1;
        // Some blocks are optional (a failure there is reported and creation
        // goes on); any other failure gives 2.
        EXPECT_EQ(rc, failed && rc ? 2u : 0u) << "creation, allocation " << n;
        if (rc != 0) {
            EXPECT_EQ(ctx, nullptr);
        } else {
            FamCloseModule(&ctx);
        }
        EXPECT_EQ(FailingAlloc::held.load(), 0) << "creation, allocation " << n;
        return failed;
    });
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    // Blocks held by the live source context. Each duplication attempt, failed or closed, must
    // return to this count.
    const long base = FailingAlloc::held.load();
    const long duplications = zel::sweepAllocationFailures([&](long n) {
        FamContext* dup = nullptr;
        FailingAlloc::failAt = n;
        FamRetCode rc = FamDuplicateContext(ctx, &dup);
        const bool failed = FailingAlloc::failAt.load() < 0;
        FailingAlloc::failAt = -1;
        EXPECT_EQ(rc, failed && rc ? 2u : 0u) << "duplication, allocation " << n;
        if (rc == 0)
            FamCloseModule(&dup);
        EXPECT_EQ(FailingAlloc::held.load(), base) << "duplication, allocation " << n;
        return failed;
    });
    FamCloseModule(&ctx);
    EXPECT_EQ(FailingAlloc::held.load(), 0);
    // Discards the messages the failures wrote.
    testing::internal::GetCapturedStderr();
    EXPECT_GT(creations, 5);
    EXPECT_GT(duplications, 0);
}

TEST(Context, Utf16LogTextWithoutMemoryDoesNotRecurse)
{
    LogCapture log;
    FamContext* ctx = nullptr;
    ASSERT_EQ(FamInitModule(FailingAlloc::alloc, FailingAlloc::realloc, FailingAlloc::free, &ctx, nullptr, 0), 0u);
    FamSetLogCb(ctx, LogCapture::cb, &log); // encoding 2: every message is converted
    testing::internal::CaptureStderr();
    // Every allocation now fails. The list cannot be allocated, so the call returns 2, and its
    // error message cannot be converted to UTF-16 either.
    FailingAlloc::all = true;
    uint32_t count = 0, *list = nullptr;
    EXPECT_EQ(FamListSupportedEncodings(ctx, &count, &list), 2u);
    FailingAlloc::all = false;
    std::string err = testing::internal::GetCapturedStderr();
    // The message that cannot be converted is dropped with a line of its own.
    EXPECT_NE(err.find("Unable to convert a string into UTF16"), std::string::npos) << err;
    // The unconvertible message goes to standard error only. The callback never receives it, and
    // converting it does not log again.
    EXPECT_TRUE(log.lines.empty());
    FamCloseModule(&ctx);
}

} // namespace
