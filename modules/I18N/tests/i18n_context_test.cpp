// Context life cycle, memory trio, logging and the debug setting.
#include <fstream>
#include <regex>

#include "i18n_test_util.h"

using namespace i18ntest;

namespace {

// 32,769,000 is the size of one cache area: 1000 slots of 32,769 bytes. The stub below uses it to
// tell area requests from any other allocation.
constexpr size_t kArea = 32769000;

// Each of the six incomplete callback trios must be refused with 13. The refusal leaves the output
// pointer untouched and makes no allocation through the given callbacks.
TEST(I18nInit, PartialMemoryTrioIsRefusedAndCreatesNothing)
{
    Heap heap;
    struct Case {
        I18nMallocCb a;
        I18nReallocCb r;
        I18nFreeCb f;
    } cases[] = {
        {Heap::alloc, nullptr, nullptr}, {nullptr, Heap::realloc, nullptr},
        {nullptr, nullptr, Heap::free},  {Heap::alloc, Heap::realloc, nullptr},
        {Heap::alloc, nullptr, Heap::free}, {nullptr, Heap::realloc, Heap::free},
    };
    for (const auto& c : cases) {
        // The sentinel 0x1 shows whether the refused call wrote the output pointer.
        I18nContext* ctx = reinterpret_cast<I18nContext*>(0x1);
        // The refusal message is expected on standard error, because no context with a log
        // callback exists yet.
        testing::internal::CaptureStderr();
        EXPECT_EQ(I18nInitModule(&heap, c.a, c.r, c.f, &ctx), 13);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(":Inconsistant memory callbacks value"), std::string::npos) << err;
        EXPECT_EQ(ctx, reinterpret_cast<I18nContext*>(0x1));
    }
    EXPECT_EQ(heap.allocs, 0);
}

TEST(I18nInit, TrioGetsUserDataAndCarriesTheCacheAreas)
{
    Heap heap;
    I18nContext* ctx = nullptr;
    ASSERT_EQ(I18nInitModule(&heap, Heap::alloc, Heap::realloc, Heap::free, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    // Of the trio's blocks, only the two cache areas are still live after init; closing returns
    // both, as the check at the end shows.
    EXPECT_EQ(heap.live, 2); // the two cache areas
    // 0x7fffffff is the default threshold. A message is written when its level is below it, so
    // every severity gets through.
    EXPECT_EQ(ctx->logLevel, 0x7fffffff);
    EXPECT_EQ(ctx->logCb, nullptr);
    // Both cursors start at the beginning of their area, which means the cache starts empty.
    EXPECT_EQ(ctx->rawCursor, ctx->rawArea);
    EXPECT_EQ(ctx->encodedCursor, ctx->encodedArea);

    void* p = I18nMemAlloc(ctx, 10);
    p = I18nMemRealloc(ctx, p, 100);
    ASSERT_NE(p, nullptr);
    I18nMemFree(ctx, p);
    void* q = I18nMemRealloc(ctx, nullptr, 8); // a null block is allocated
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(I18nMemUnmanage(ctx, q), 0);
    I18nMemFree(ctx, q);
    // Every call into the trio, including the cache areas at init, must have received the user
    // data given to I18nInitModule.
    for (void* ud : heap.userSeen)
        EXPECT_EQ(ud, &heap);

    EXPECT_EQ(I18nDuplicateContext(ctx, nullptr), 10);
    EXPECT_EQ(I18nCloseModule(&ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(heap.live, 0);
    // The first close set the pointer to null, so a second close is a parameter error (13) rather
    // than a second release.
    EXPECT_EQ(I18nCloseModule(&ctx), 13);
    EXPECT_EQ(I18nCloseModule(nullptr), 13);
}

TEST(I18nInit, CacheAreaFailureFreesEverything)
{
    // The first area is granted, the second refused.
    struct SecondAreaFails {
        static void* alloc(void* ud, size_t size)
        {
            auto* h = static_cast<Heap*>(ud);
            // The counter only moves for area-sized requests, because && stops early. The first
            // area makes it 1 and is granted; the second makes it 2 and gets null.
            if (size == kArea && ++h->allocs == 2)
                return nullptr;
            // Counting each granted block lets the test prove that init returned the first area
            // after the second one failed.
            ++h->live;
            return std::malloc(size);
        }
    };
    Heap heap;
    I18nContext* ctx = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(I18nInitModule(&heap, SecondAreaFails::alloc, Heap::realloc, Heap::free, &ctx), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to allocate memory"), std::string::npos) << err;
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(heap.live, 0);
}

// Resident set size in bytes, from /proc.
size_t residentBytes()
{
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    // The second field of statm is the resident page count, so multiplying by the page size gives
    // bytes.
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(I18nInit, ContextCostsAddressSpaceNotResidentMemory)
{
    const size_t before = residentBytes();
    I18nContext* ctx[4] = {};
    for (auto*& c : ctx)
        ASSERT_EQ(I18nInitModule(nullptr, nullptr, nullptr, nullptr, &c), 0);
    const size_t after = residentBytes();
    // Four contexts reserve 262 MB of cache; far less may become resident
    // (the sanitizer's shadow of the areas is part of what is allowed).
    EXPECT_LT(after - before, size_t{64} << 20);
    for (auto*& c : ctx)
        ASSERT_EQ(I18nCloseModule(&c), 0);
}

TEST(I18nInit, DebugFlagFollowsTheLeadingInteger)
{
    struct Case {
        const char* value;
        uint32_t flag;
    } cases[] = {{"2", 1}, {"abc", 0}, {"0", 0}, {"", 0}, {"7x", 1}, {nullptr, 0}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("ZEL_I18N_LOG_DEBUG", c.value, 1);
        else
            unsetenv("ZEL_I18N_LOG_DEBUG");
        Heap heap;
        I18nContext* ctx = nullptr;
        ASSERT_EQ(I18nInitModule(&heap, Heap::alloc, Heap::realloc, Heap::free, &ctx), 0);
        EXPECT_EQ(ctx->debug, c.flag) << (c.value ? c.value : "(unset)");
        I18nCloseModule(&ctx);
        EXPECT_EQ(heap.live, 0);
    }
    // The variable is removed so later tests in the process run without the debug setting.
    unsetenv("ZEL_I18N_LOG_DEBUG");
}

TEST_F(Ctx, LogThresholdAndCallback)
{
    // The refusal is logged through the fixture's sink at severity 3.
    EXPECT_EQ(I18nSetLogLevel(ctx, -1), 13);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "Invalid log level=-1");
    EXPECT_EQ(sink.severities[0], 3);

    // Level 0: every message suppressed.
    EXPECT_EQ(I18nSetLogLevel(ctx, 0), 0);
    EXPECT_EQ(I18nSetLogLevel(ctx, -5), 13);
    uint32_t r = 0;
    EXPECT_EQ(I18nIsUtf8Standard(ctx, "", &r), 13);
    EXPECT_EQ(sink.lines.size(), 1u);

    // With threshold 5, severity 3 is below it, so the message about the empty name appears.
    EXPECT_EQ(I18nSetLogLevel(ctx, 5), 0);
    EXPECT_EQ(I18nIsUtf8Standard(ctx, "", &r), 13);
    EXPECT_TRUE(sink.has("undefined utf8 string to ckeck")) << sink.all();
}

TEST_F(Ctx, WithoutCallbackALineGoesToStandardError)
{
    ASSERT_EQ(I18nSetLogCb(ctx, nullptr, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(I18nSetLogLevel(ctx, -3), 13);
    const std::string err = testing::internal::GetCapturedStderr();
    // The expected line is tab-separated: a leading newline and a number, then date and time, then
    // the source file and line, then severity 3, then the message after a colon.
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(^\n\d+\t \d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{1,2}:\d{1,2}\t[^:]+:\d+\t3\t:Invalid log level=-3$)")))
        << err;
}

TEST(I18nNullContext, RefusedWithModuleNotInitialized)
{
    uint32_t u = 0;
    uint64_t len = 0;
    void* out = nullptr;
    char* s = nullptr;
    testing::internal::CaptureStderr();
    // Each of the 16 calls below must write exactly one "Module not initialized" line.
    EXPECT_EQ(I18NChangeEncoding(nullptr, "a", 1, &out, &len, 2, &u), 1);
    EXPECT_EQ(I18nCheckEncoding(nullptr, "a", 1, &u), 1);
    EXPECT_EQ(I18nEncodeRaw(nullptr, "a", &u, &s, &u, &len, 0), 1);
    EXPECT_EQ(I18nDecodeRaw(nullptr, "a", &s, &u, &len, 0), 1);
    EXPECT_EQ(I18NPathEncodeRaw(nullptr, "a", &u, &s, &u, 0), 1);
    EXPECT_EQ(I18NPathDecodeRaw(nullptr, "a", &s, &u, 0), 1);
    EXPECT_EQ(I18nNormalize(nullptr, "a", 1, &s, &u), 1);
    EXPECT_EQ(I18nCheckNormForm(nullptr, "a", 1, 1, &u), 1);
    EXPECT_EQ(I18nIsUtf8Standard(nullptr, "a", &u), 1);
    EXPECT_EQ(I18nIsPathUtf8Standard(nullptr, "a", &u), 1);
    EXPECT_EQ(I18nSetLogCb(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(I18nSetLogLevel(nullptr, 1), 1);
    EXPECT_EQ(I18nMemUnmanage(nullptr, nullptr), 1);
    EXPECT_EQ(I18nMemAlloc(nullptr, 4), nullptr);
    EXPECT_EQ(I18nMemRealloc(nullptr, nullptr, 4), nullptr);
    I18nMemFree(nullptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // Restarting one byte past each match keeps a single occurrence from being counted twice.
    for (size_t p = 0; (p = err.find(":Module not initialized", p)) != std::string::npos; ++p)
        ++n;
    EXPECT_EQ(n, 16u) << err;
}

} // namespace
