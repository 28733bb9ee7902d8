// Context, memory, logging, internal buffer, callback lists, slots and the
// library's own contexts, through the shared library.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "mdm_test_util.h"
#include "zel/fam/fam.h"

using namespace mdmtest;

namespace {

// Tag callback that moves no bytes and succeeds, for calls that need some function.
MdmRetCode nop_cb(uint32_t, void*, void**, uint32_t, uint32_t* done, uint32_t)
{
    *done = 0;
    return 0;
}
MdmRetCode nop_notify(void*, MdmEvent*) { return 0; }
MdmRetCode nop_objtype(void*, uint32_t*) { return 0; }
MdmRetCode nop_post(void*, MdmEvent*, uint32_t) { return 0; }

// ---- Context of none ----------------------------------------------------------

TEST(MdmNoContext, EveryFunctionAnswersAndWritesTheDefaultLine)
{
    // Out-parameters for the calls below; each of them stays unused by a call that has no context.
    MdmTagCb cb = nullptr;
    ZelLogCb lcb = nullptr;
    void* ud = nullptr;
    uint32_t u = 0;
    void* p = nullptr;
    MdmEvent ev{};
    MdmDecodedBlock blk{};
    MdmWriterEvent wev{};
    FamContext* fam = nullptr;
    BmmContext* bmm = nullptr;
    MdmContext* none = nullptr;
    MdmNotifyCb ncb = nullptr;
    struct Row {
        const char* name;
        std::function<MdmRetCode()> call;
        MdmRetCode code;
    };
    // Every call is made without a context. The logging and memory-management family answers 1;
    // the buffer, list, pipeline and session calls answer 13, and so does MdmCloseModule on a null
    // context.
    const Row rows[] = {
        {"MdmCloseModule", [&] { return MdmCloseModule(&none); }, 13},
        {"MdmSetLogCb", [&] { return MdmSetLogCb(nullptr, nullptr, nullptr); }, 1},
        {"MdmGetLogCb", [&] { return MdmGetLogCb(nullptr, &lcb, &ud); }, 1},
        {"MdmSetLogLevel", [&] { return MdmSetLogLevel(nullptr, 1); }, 1},
        {"MdmLogMessage", [&] { return MdmLogMessage(nullptr, 1, "f", 1, ZEL_LOG_SEV_ERROR, "x"); }, 1},
        {"MdmFamSetLogCb", [&] { return MdmFamSetLogCb(nullptr, nullptr); }, 1},
        {"MdmMemManage", [&] { return MdmMemManage(nullptr, &u); }, 1},
        {"MdmMemUnmanage", [&] { return MdmMemUnmanage(nullptr, &u); }, 1},
        {"MdmSetNotifyCb", [&] { return MdmSetNotifyCb(nullptr, nullptr, nullptr); }, 1},
        {"MdmGetNotifyCb", [&] { return MdmGetNotifyCb(nullptr, &ncb, &ud); }, 1},
        {"MdmSetObjectTypeCb", [&] { return MdmSetObjectTypeCb(nullptr, nop_objtype, nullptr); }, 1},
        {"MdmSetPostProcessingCb", [&] { return MdmSetPostProcessingCb(nullptr, nop_post, nullptr); }, 1},
        {"MdmSetMutexCallback", [&] { return MdmSetMutexCallback(nullptr, nullptr, nullptr); }, 13},
        {"MdmNotifyEvent", [&] { return MdmNotifyEvent(nullptr, &ev); }, 13},
        {"MdmSetBufferSize", [&] { return MdmSetBufferSize(nullptr, 10); }, 13},
        {"MdmGetBufferSize", [&] { return MdmGetBufferSize(nullptr, &u); }, 13},
        {"MdmResetBuffer", [&] { return MdmResetBuffer(nullptr); }, 13},
        {"MdmSetCurrentBuffer", [&] { return MdmSetCurrentBuffer(nullptr, &u, 4); }, 13},
        {"MdmGetCurrentBuffer", [&] { return MdmGetCurrentBuffer(nullptr, &p, &u); }, 13},
        {"MdmMoveBufferPtr", [&] { return MdmMoveBufferPtr(nullptr, &p, 1, &u); }, 13},
        {"RegisterInCallback", [&] { return RegisterInCallback(nullptr, 0, nop_cb); }, 13},
        {"RegisterOutCallback", [&] { return RegisterOutCallback(nullptr, 0, nop_cb); }, 13},
        {"GetRegistedInCallback", [&] { return GetRegistedInCallback(nullptr, 0, &cb); }, 13},
        {"GetRegistedOutCallback", [&] { return GetRegistedOutCallback(nullptr, 0, &cb); }, 13},
        {"MdmResetInCbList", [&] { return MdmResetInCbList(nullptr); }, 13},
        {"MdmResetOutCbList", [&] { return MdmResetOutCbList(nullptr); }, 13},
        {"MdmFreeInCbList", [&] { return MdmFreeInCbList(nullptr); }, 13},
        {"MdmFreeOutCbList", [&] { return MdmFreeOutCbList(nullptr); }, 13},
        {"MdmGetInternalFamCtx", [&] { return MdmGetInternalFamCtx(nullptr, &fam); }, 13},
        {"MdmGetInternalBmmCtx", [&] { return MdmGetInternalBmmCtx(nullptr, &bmm); }, 13},
        {"MdmGetCurrentPhase", [&] { return MdmGetCurrentPhase(nullptr, &u); }, 13},
        {"Multiplex", [&] { return Multiplex(nullptr, 1, nullptr, nullptr); }, 13},
        {"Demultiplex", [&] { return Demultiplex(nullptr, nullptr, &u, &u, nullptr); }, 13},
        {"MdmStartMultiplexSession", [&] { return MdmStartMultiplexSession(nullptr, nullptr); }, 13},
        {"MdmEndMultiplexSession", [&] { return MdmEndMultiplexSession(nullptr, nullptr); }, 13},
        {"MdmStartDemultiplexSession", [&] { return MdmStartDemultiplexSession(nullptr, nullptr); }, 13},
        {"MdmEndDemultiplexSession", [&] { return MdmEndDemultiplexSession(nullptr, nullptr); }, 13},
        {"MdmDecodeMdmHeader", [&] { return MdmDecodeMdmHeader(nullptr, &u, 8, &blk); }, 13},
        {"MdmSendWriterEvent", [&] { return MdmSendWriterEvent(nullptr, nullptr, &wev); }, 13},
        {"MdmLogWriterEvent", [&] { return MdmLogWriterEvent(nullptr, &wev); }, 13},
    };
    // Stderr is captured per call so each default line is checked on its own.
    for (auto& r : rows) {
        testing::internal::CaptureStderr();
        MdmRetCode rc = r.call();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, r.code) << r.name;
        if (std::string(r.name) == "MdmFamSetLogCb")
            continue; // checked with a context below
        EXPECT_NE(err.find(":Module not initialized"), std::string::npos) << r.name << ": " << err;
        // The default line begins with its newline rather than ending with it.
        EXPECT_EQ(err[0], '\n') << r.name << ": the newline stands before the line";
        // The default line names the source file under modules/MDM/Src/ that wrote it.
        EXPECT_NE(err.find("modules/MDM/Src/"), std::string::npos) << r.name;
    }
    // The memory functions answer none and write the line.
    testing::internal::CaptureStderr();
    // The three memory functions answer null or nothing, but each writes its own line; the loop
    // below counts exactly three.
    EXPECT_EQ(MdmMemAlloc(nullptr, 10), nullptr);
    EXPECT_EQ(MdmMemRealloc(nullptr, nullptr, 10), nullptr);
    MdmMemFree(nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // Moving at one past each match counts every occurrence once.
    for (size_t at = 0; (at = err.find("Module not initialized", at)) != std::string::npos; at++)
        n++;
    EXPECT_EQ(n, 3u);
}

TEST(MdmNoContext, FamLogCallbackNeedsBothContexts)
{
    Ctx c;
    testing::internal::CaptureStderr();
    // With a context but a null file-access context the call answers 1 and writes the line quoted
    // below to stderr.
    EXPECT_EQ(MdmFamSetLogCb(c.ctx, nullptr), 1u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Fam Contect is null"), std::string::npos);
}

// ---- Init with memory callbacks -----------------------------------------------

struct Heap {
    // Counts every alloc and realloc call, including failed ones.
    static inline long calls = 0;
    // Blocks handed out by alloc minus blocks freed; realloc leaves it unchanged.
    static inline long live = 0;
    static inline long failAt = -1; // the call number that fails
    static inline size_t failSize = 0; // or: fail requests of exactly this size
    // Every address currently handed out, so a test can ask whether a pointer came from this heap.
    static inline std::set<void*> blocks;
    static void reset()
    {
        calls = live = 0;
        failAt = -1;
        failSize = 0;
        blocks.clear();
    }
    static void* alloc(size_t n)
    {
        // k is the call number before the increment, so failAt = 0 fails the very first call.
        long k = calls++;
        if (k == failAt || (failSize && n == failSize))
            return nullptr;
        void* p = malloc(n);
        blocks.insert(p);
        live++;
        return p;
    }
    static void* realloc_(void* p, size_t n)
    {
        long k = calls++;
        if (k == failAt)
            return nullptr;
        // The old address leaves the set and the new one joins it, whether or not realloc moved
        // the block.
        blocks.erase(p);
        void* q = realloc(p, n);
        blocks.insert(q);
        return q;
    }
    static void free_(void* p)
    {
        // Freeing null neither frees nor lowers live.
        if (!p)
            return;
        blocks.erase(p);
        live--;
        free(p);
    }
};

TEST(MdmInit, PartialMemoryTriosAreRefused)
{
    ZelMallocCb a = Heap::alloc;
    ZelReallocCb r = Heap::realloc_;
    ZelFreeCb f = Heap::free_;
    struct {
        ZelMallocCb a;
        ZelReallocCb r;
        ZelFreeCb f;
    } trios[] = {{a, nullptr, nullptr}, {nullptr, r, nullptr}, {nullptr, nullptr, f},
                 {a, r, nullptr},       {a, nullptr, f},       {nullptr, r, f}};
    // Each trio lacks one or two of the three callbacks. Init must refuse with 13, log the
    // mismatch, leave ctx null and never touch the heap.
    for (auto& t : trios) {
        Heap::reset();
        MdmContext* ctx = nullptr;
        uint32_t v = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MdmInitModule(t.a, t.r, t.f, &ctx, &v), 13u);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Inconsistant memory callbacks value"),
                  std::string::npos);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(Heap::calls, 0);
    }
}

TEST(MdmInit, NullOutParametersAreRefused)
{
    MdmContext* ctx = nullptr;
    uint32_t v = 0;
    testing::internal::CaptureStderr();
    // A null context pointer and a null version pointer are each refused with 13.
    EXPECT_EQ(MdmInitModule(nullptr, nullptr, nullptr, nullptr, &v), 13u);
    EXPECT_EQ(MdmInitModule(nullptr, nullptr, nullptr, &ctx, nullptr), 13u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid parameter"), std::string::npos);
    EXPECT_EQ(ctx, nullptr);
}

TEST(MdmInit, CallerTrioCarriesEverythingButTheRecord)
{
    // Init reads this variable. With "0", debug lines stay off, as the filter table below shows.
    setenv("ZEL_MDM_LOG_DEBUG", "0", 1);
    Heap::reset();
    MdmContext* ctx = nullptr;
    uint32_t v = 0;
    ASSERT_EQ(MdmInitModule(Heap::alloc, Heap::realloc_, Heap::free_, &ctx, &v), 0u);
    // 2 arrays, 32 entries, the buffer, the variable's copy (freed again).
    EXPECT_EQ(Heap::calls, 2 + 32 + 1 + 1);
    EXPECT_EQ(Heap::live, 2 + 32 + 1);
    // The record itself is not one of the caller's blocks.
    EXPECT_EQ(Heap::blocks.count(ctx), 0u);
    ASSERT_EQ(RegisterOutCallback(ctx, 5, nop_cb), 0u);
    // Memory asked of the context comes from the caller's alloc, so the block is in Heap::blocks.
    void* m = MdmMemAlloc(ctx, 100);
    EXPECT_EQ(Heap::blocks.count(m), 1u);
    MdmMemFree(ctx, m);
    MdmCloseModule(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // Closing hands every remaining block back, bringing live to zero.
    EXPECT_EQ(Heap::live, 0);
    unsetenv("ZEL_MDM_LOG_DEBUG");
}

TEST(MdmInit, EveryFailingAllocationLeavesNothing)
{
    setenv("ZEL_MDM_LOG_DEBUG", "1", 1);
    const long total = 2 + 32 + 1 + 1;
    // Fails each of the 36 heap calls of an init in turn.
    for (long n = 0; n < total; n++) {
        Heap::reset();
        Heap::failAt = n;
        MdmContext* ctx = nullptr;
        uint32_t v = 0;
        testing::internal::CaptureStderr();
        MdmRetCode rc = MdmInitModule(Heap::alloc, Heap::realloc_, Heap::free_, &ctx, &v);
        std::string err = testing::internal::GetCapturedStderr();
        if (n == total - 1) {
            // Only the variable's copy failed: the context is still made.
            EXPECT_EQ(rc, 0u);
            EXPECT_NE(err.find("Unable to allocate memory"), std::string::npos);
            ASSERT_NE(ctx, nullptr);
            MdmCloseModule(&ctx);
        } else {
            EXPECT_EQ(rc, 2u) << n;
            EXPECT_EQ(ctx, nullptr);
            EXPECT_TRUE(err.find("Insufficient memory") != std::string::npos ||
                        err.find("Unable initialize IN callback list") != std::string::npos)
                << err;
            // Failing any of the first seventeen calls must report the IN callback list.
            if (n < 17) {
                EXPECT_NE(err.find("Unable initialize IN callback list"), std::string::npos);
            }
        }
        // Whatever call failed, no block is left behind.
        EXPECT_EQ(Heap::live, 0) << n;
    }
    unsetenv("ZEL_MDM_LOG_DEBUG");
}

TEST(MdmInit, NewContextState)
{
    Ctx c;
    uint32_t size = 0, phase = 9;
    void* buf = nullptr;
    EXPECT_EQ(MdmGetBufferSize(c.ctx, &size), 0u);
    // A new context's buffer is 0x20000 (131072) bytes, both configured and allocated.
    EXPECT_EQ(size, 0x20000u);
    EXPECT_EQ(MdmGetCurrentBuffer(c.ctx, &buf, &size), 0u);
    EXPECT_NE(buf, nullptr);
    EXPECT_EQ(size, 0x20000u);
    EXPECT_EQ(MdmGetCurrentPhase(c.ctx, &phase), 0u);
    EXPECT_EQ(phase, 0u);
    MdmNotifyCb ncb = nop_notify;
    EXPECT_EQ(MdmGetNotifyCb(c.ctx, &ncb, nullptr), 0u);
    EXPECT_EQ(ncb, nullptr);
    // Without a mutex callback ever set, clearing it answers 10.
    EXPECT_EQ(MdmSetMutexCallback(c.ctx, nullptr, nullptr), 10u);
    // 16 free entries in each list: a seventeenth registration still works
    // and the first sixteen reuse them (checked through the lists below).
    for (uint32_t t = 0; t < 17; t++)
        EXPECT_EQ(RegisterOutCallback(c.ctx, t, nop_cb), 0u);
}

// ---- Logging ------------------------------------------------------------------

TEST(MdmLog, FilterTable)
{
    // One filter case: the debug variable's value, the message's severity and level, the threshold
    // set, and whether the callback sees a line.
    struct Row {
        const char* debugEnv; // nullptr: unset
        ZelLogSeverity severity;
        uint32_t level;
        uint32_t threshold;
        bool produced;
    } rows[] = {
        {nullptr, ZEL_LOG_SEV_DEBUG, 1, 0x7fffffff, false},
        {"0", ZEL_LOG_SEV_DEBUG, 1, 0x7fffffff, false},
        {"1", ZEL_LOG_SEV_DEBUG, 1, 0x7fffffff, true},
        {"abc", ZEL_LOG_SEV_DEBUG, 1, 0x7fffffff, false},
        {nullptr, ZEL_LOG_SEV_INFO, 1, 0x7fffffff, true},
        {nullptr, ZEL_LOG_SEV_ERROR, 1, 1, false},
        {nullptr, ZEL_LOG_SEV_ERROR, 2, 1, false},
        {nullptr, ZEL_LOG_SEV_ERROR, 0, 1, true},
        {nullptr, ZEL_LOG_SEV_WARNING, 20, 21, true},
        {nullptr, ZEL_LOG_SEV_WARNING, 21, 21, false},
        {"1", ZEL_LOG_SEV_DEBUG, 5, 5, false},
        {nullptr, ZEL_LOG_SEV_ERROR, 0xffffffffu, 0x7fffffff, false},
    };
    // Debug lines appear only when the variable is exactly "1" ("abc" keeps them off). Other lines
    // appear only when level is below the threshold: 20 under 21 passes, 21 under 21 does not.
    // Level 0xffffffff stays filtered even under the largest threshold.
    for (auto& r : rows) {
        if (r.debugEnv)
            setenv("ZEL_MDM_LOG_DEBUG", r.debugEnv, 1);
        else
            unsetenv("ZEL_MDM_LOG_DEBUG");
        Ctx c;
        ASSERT_EQ(MdmSetLogLevel(c.ctx, r.threshold), 0u);
        // A produced line returns the callback's answer, 42 here; a filtered one returns 0.
        c.log.answer = 42;
        MdmRetCode rc = MdmLogMessage(c.ctx, r.level, "src", 7, r.severity, "m %d", 5);
        EXPECT_EQ(c.log.lines.size(), r.produced ? 1u : 0u)
            << (r.debugEnv ? r.debugEnv : "-") << " " << r.severity << " " << r.level;
        EXPECT_EQ(rc, r.produced ? 42u : 0u);
        if (r.produced) {
            EXPECT_EQ(c.log.lines[0].text, "m 5");
            EXPECT_EQ(c.log.lines[0].file, "src");
            EXPECT_EQ(c.log.lines[0].line, 7u);
            EXPECT_EQ(c.log.lines[0].severity, static_cast<int>(r.severity));
        }
    }
    unsetenv("ZEL_MDM_LOG_DEBUG");
}

TEST(MdmLog, LevelAboveRangeIsRefused)
{
    Ctx c;
    // 0x80000000 is refused and shows up in the message as a signed int; 0x7fffffff is the largest
    // accepted threshold.
    EXPECT_EQ(MdmSetLogLevel(c.ctx, 0x80000000u), 13u);
    EXPECT_TRUE(c.log.has("Invalid log level=-2147483648")) << c.log.all();
    EXPECT_EQ(MdmSetLogLevel(c.ctx, 0x7fffffffu), 0u);
}

TEST(MdmLog, LongTextIsCutAndDefaultLineUsedWithoutCallback)
{
    Ctx c;
    std::string big(5000, 'x');
    MdmLogMessage(c.ctx, 1, "f", 1, ZEL_LOG_SEV_ERROR, "%s", big.c_str());
    ASSERT_EQ(c.log.lines.size(), 1u);
    // 5000 characters come out cut to 2047.
    EXPECT_EQ(c.log.lines[0].text.size(), 2047u);
    ZelLogCb cb = LogRecorder::cb;
    void* ud = &c;
    // Clearing the callback makes MdmGetLogCb report null for both the callback and its data, and
    // lines then go to stderr.
    MdmSetLogCb(c.ctx, nullptr, nullptr);
    EXPECT_EQ(MdmGetLogCb(c.ctx, &cb, &ud), 0u);
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(ud, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MdmLogMessage(c.ctx, 1, "modules/MDM/Src/mdm", 12, ZEL_LOG_SEV_WARNING, "hello"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // "\n%d\t %d/%d/%d %d:%d:%d\t%s:%d\t%d\t:%s"
    EXPECT_EQ(err[0], '\n');
    // The warning severity appears as 2 between the file:line field and the text.
    EXPECT_NE(err.find("\tmodules/MDM/Src/mdm:12\t2\t:hello"), std::string::npos) << err;
    // The line ends with the text itself, with no trailing newline.
    EXPECT_EQ(err.back(), 'o');
}

TEST(MdmLog, DefaultLineWriteFailureGivesUndefined)
{
    Ctx c;
    MdmSetLogCb(c.ctx, nullptr, nullptr);
    // Flushed first so no buffered output is written into the swapped descriptor.
    fflush(stderr);
    int saved = dup(2);
    int ro = open("/dev/null", O_RDONLY);
    // Stderr now refers to a read-only file, so writing the default line fails.
    dup2(ro, 2);
    MdmRetCode rc = MdmLogMessage(c.ctx, 1, "f", 1, ZEL_LOG_SEV_ERROR, "lost");
    dup2(saved, 2);
    close(saved);
    close(ro);
    // Clears the error flag the failed write left on stderr, so later captures work.
    clearerr(stderr);
    // The failed write makes MdmLogMessage answer 0x7fffffff.
    EXPECT_EQ(rc, 0x7fffffffu);
}

// ---- Internal buffer -------------------------------------------------------------

TEST(MdmBuffer, SetSizeGrowsOrLowersWithoutShrinking)
{
    Ctx c;
    void* buf = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MdmSetBufferSize(c.ctx, 0x40000), 0u);
    MdmGetCurrentBuffer(c.ctx, &buf, &size);
    EXPECT_EQ(size, 0x40000u);
    ASSERT_EQ(MdmSetBufferSize(c.ctx, 4096), 0u);
    MdmGetCurrentBuffer(c.ctx, &buf, &size);
    // Lowering the size to 4096 changes only the configured size, not the block.
    EXPECT_EQ(size, 0x40000u) << "the allocation is kept";
    MdmGetBufferSize(c.ctx, &size);
    EXPECT_EQ(size, 4096u);
    // A zero size is refused with 13.
    EXPECT_EQ(MdmSetBufferSize(c.ctx, 0), 13u);
}

TEST(MdmBuffer, RefusedGrowthKeepsTheSizes)
{
    Heap::reset();
    MdmContext* ctx = nullptr;
    uint32_t v = 0;
    ASSERT_EQ(MdmInitModule(Heap::alloc, Heap::realloc_, Heap::free_, &ctx, &v), 0u);
    LogRecorder log;
    MdmSetLogCb(ctx, LogRecorder::cb, &log);
    // Calls is the number the next heap call will get, so that call fails.
    Heap::failAt = Heap::calls; // the next call
    // Growing to 0x80000 (524288) fails with 2, and both sizes stay 0x20000.
    EXPECT_EQ(MdmSetBufferSize(ctx, 0x80000), 2u);
    EXPECT_TRUE(log.has("Insufficient memory (Increasing internal buffer size from 131072 to 524288)"))
        << log.all();
    EXPECT_TRUE(log.has("Unable to Increase internal buffer size from 131072 to 524288, retcode=2"));
    uint32_t size = 0;
    void* buf = nullptr;
    MdmGetBufferSize(ctx, &size);
    EXPECT_EQ(size, 0x20000u);
    MdmGetCurrentBuffer(ctx, &buf, &size);
    EXPECT_EQ(size, 0x20000u);
    // MdmResetBuffer's failure.
    Heap::failAt = Heap::calls;
    // MdmResetBuffer needs a new 131072-byte block; when that allocation fails it answers 2.
    EXPECT_EQ(MdmResetBuffer(ctx), 2u);
    EXPECT_TRUE(log.has("Unable to allocate memory, requested size=131072"));
    MdmCloseModule(&ctx);
    EXPECT_EQ(Heap::live, 0);
}

// Whether a driver asked for bytes past the end of its internal buffer.
bool pastTheBuffer = false;

// Checks a request that lands in the internal buffer against the block's
// size (MdmGetCurrentBuffer): one past its end is refused, any other is
// answered as `next` answers it.
template <MdmTagCb next>
MdmRetCode within_buffer(uint32_t tag, void* record, void** data, uint32_t count, uint32_t* done,
                         uint32_t mode)
{
    void* buf = nullptr;
    uint32_t size = 0;
    MdmGetCurrentBuffer(static_cast<MdmCallbackRecord*>(record)->ctx, &buf, &size);
    const auto* p = static_cast<const uint8_t*>(*data);
    const auto* b = static_cast<const uint8_t*>(buf);
    // Only pointers into [buf, buf + size] are checked. Example: size 64, *data at buf + 40, count
    // 30: only 24 bytes remain, so the request is refused with 3.
    if (p >= b && p <= b + size && count > size - (p - b)) {
        pastTheBuffer = true; // refused, not written
        *done = 0;
        return 3;
    }
    return next(tag, record, data, count, done, mode);
}

TEST(MdmBuffer, CallersBlockWhoseGrowthWasRefusedBoundsTheDrivers)
{
    // A caller's block below the configured size stays the internal buffer
    // when its growth fails; the drivers then use what it holds.
    std::string payload(200, 0);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = char(i * 3 + 1);
    for (bool writing : {true, false}) {
        Heap::reset();
        pastTheBuffer = false;
        MdmContext* ctx = nullptr;
        uint32_t v = 0;
        ASSERT_EQ(MdmInitModule(Heap::alloc, Heap::realloc_, Heap::free_, &ctx, &v), 0u);
        LogRecorder log;
        MdmSetLogCb(ctx, LogRecorder::cb, &log);
        void* buf = nullptr;
        uint32_t size = 0;
        MdmGetCurrentBuffer(ctx, &buf, &size);
        MdmMemFree(ctx, buf); // the block replaced below is its taker's
        void* small = Heap::alloc(64);
        // The next heap call is the reallocation that grows the 64-byte block to the configured
        // size. It fails and the call answers 2, yet the block stays the buffer with size 64.
        Heap::failAt = Heap::calls; // the growth's reallocation
        EXPECT_EQ(MdmSetCurrentBuffer(ctx, small, 64), 2u);
        Heap::failAt = -1;
        MdmGetCurrentBuffer(ctx, &buf, &size);
        EXPECT_EQ(buf, small);
        EXPECT_EQ(size, 64u);
        Io io;
        MdmCallbackRecord rec{ctx, nullptr, &io};
        Stream s;
        // The stream opens with block 1 (1000) and block 2 carrying 5, the object id Multiplex is
        // given.
        s.block(1, 1000).block(2, 5);
        if (writing) {
            io.pieces[110] = {payload};
            RegisterInCallback(ctx, 110, within_buffer<piece_producer>);
            RegisterOutCallback(ctx, 1, recording_consumer);
            EXPECT_EQ(Multiplex(ctx, 5, &rec, nullptr), 0u) << log.all();
            // 200 payload bytes through a 64-byte buffer come out as pieces of 64, 64, 64 and 8.
            s.tag(110, {payload.substr(0, 64), payload.substr(64, 64), payload.substr(128, 64),
                        payload.substr(192)});
            EXPECT_TRUE(io.out == s.block(7, 0).block(8, 0).bytes);
        } else {
            // Reading, the payload arrives as one 200-byte piece.
            io.input = s.tag(110, {payload}).block(7, 0).block(8, 0).bytes;
            RegisterInCallback(ctx, 0, within_buffer<stream_reader>);
            RegisterOutCallback(ctx, 1, recording_consumer);
            uint32_t id = 0, status = 9;
            EXPECT_EQ(Demultiplex(ctx, &rec, &id, &status, nullptr), 0u) << log.all();
            EXPECT_TRUE(io.perTag[110] == payload);
            MdmGetCurrentBuffer(ctx, &buf, &size);
            EXPECT_EQ(size, 200u) << "grown to the payload";
        }
        // Neither direction asked for bytes past the buffer's end.
        EXPECT_FALSE(pastTheBuffer) << (writing ? "Multiplex" : "Demultiplex");
        MdmCloseModule(&ctx);
        EXPECT_EQ(Heap::live, 0);
    }
}

TEST(MdmBuffer, ResetLeavesTheOldBufferToItsTaker)
{
    Ctx c;
    void* old = nullptr;
    uint32_t size = 0;
    MdmGetCurrentBuffer(c.ctx, &old, &size);
    // Reset puts a new 0x20000 block in place and leaves the old one to the caller.
    ASSERT_EQ(MdmResetBuffer(c.ctx), 0u);
    void* fresh = nullptr;
    MdmGetCurrentBuffer(c.ctx, &fresh, &size);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(size, 0x20000u);
    MdmMemFree(c.ctx, old); // the taker frees it: no leak, no double free
}

TEST(MdmBuffer, CurrentBufferArguments)
{
    Ctx c;
    testing::internal::CaptureStderr();
    // A null block is refused with 13 and reported on stderr; the getter's null pointers below go
    // to the log callback.
    EXPECT_EQ(MdmSetCurrentBuffer(c.ctx, nullptr, 10), 13u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("buf/Size not initialized"),
              std::string::npos);
    void* p = nullptr;
    uint32_t s = 0;
    EXPECT_EQ(MdmGetCurrentBuffer(c.ctx, nullptr, &s), 13u);
    EXPECT_EQ(MdmGetCurrentBuffer(c.ctx, &p, nullptr), 13u);
    EXPECT_TRUE(c.log.has("buf/Size pointers not initialized"));

    // A smaller caller's block is grown to the configured size with the
    // context's reallocation; a larger one is taken as it is.
    void* old = nullptr;
    // The current buffer is kept so the test can free it after replacing it.
    MdmGetCurrentBuffer(c.ctx, &old, &s);
    void* small = MdmMemAlloc(c.ctx, 100);
    // The 100-byte block is reallocated up to 0x20000, so its address may change; grown keeps the
    // address it ended at.
    ASSERT_EQ(MdmSetCurrentBuffer(c.ctx, small, 100), 0u);
    MdmGetCurrentBuffer(c.ctx, &p, &s);
    EXPECT_EQ(s, 0x20000u);
    void* grown = p;
    void* big = MdmMemAlloc(c.ctx, 0x30000);
    ASSERT_EQ(MdmSetCurrentBuffer(c.ctx, big, 0x30000), 0u);
    MdmGetCurrentBuffer(c.ctx, &p, &s);
    EXPECT_EQ(p, big);
    EXPECT_EQ(s, 0x30000u);
    // old and grown are the blocks that were displaced; big is still the current buffer.
    MdmMemFree(c.ctx, old);
    MdmMemFree(c.ctx, grown);
}

TEST(MdmBuffer, MoveBufferPtrReturnsTheStart)
{
    Ctx c;
    void* start = nullptr;
    void* p = nullptr;
    uint32_t s = 0;
    MdmGetCurrentBuffer(c.ctx, &start, &s);
    // Moving by 100 still reports the buffer's start and its full size.
    EXPECT_EQ(MdmMoveBufferPtr(c.ctx, &p, 100, &s), 0u);
    EXPECT_EQ(p, start);
    EXPECT_EQ(s, 0x20000u);
    // A null size pointer is accepted.
    EXPECT_EQ(MdmMoveBufferPtr(c.ctx, &p, 100, nullptr), 0u);
    EXPECT_EQ(p, start);
}

// ---- Callback lists -----------------------------------------------------------

MdmRetCode cbA(uint32_t, void*, void**, uint32_t, uint32_t* d, uint32_t) { *d = 0; return 1; }
// Three distinct functions, so a lookup that returns the wrong one shows up.
MdmRetCode cbB(uint32_t, void*, void**, uint32_t, uint32_t* d, uint32_t) { *d = 0; return 2; }
MdmRetCode cbC(uint32_t, void*, void**, uint32_t, uint32_t* d, uint32_t) { *d = 0; return 3; }

TEST(MdmLists, RegistrationOrderAndLookups)
{
    Ctx c;
    MdmTagCb found = nullptr;
    struct {
        uint32_t tag;
        MdmTagCb cb;
    } regs[] = {{112, cbA}, {100, cbB}, {0, cbC}};
    // Tags are registered out of order, with the same function in both lists.
    for (auto& r : regs) {
        ASSERT_EQ(RegisterInCallback(c.ctx, r.tag, r.cb), 0u);
        ASSERT_EQ(RegisterOutCallback(c.ctx, r.tag, r.cb), 0u);
    }
    for (auto& r : regs) {
        EXPECT_EQ(GetRegistedInCallback(c.ctx, r.tag, &found), 0u);
        EXPECT_EQ(found, r.cb);
        EXPECT_EQ(GetRegistedOutCallback(c.ctx, r.tag, &found), 0u);
        EXPECT_EQ(found, r.cb);
    }
    // An unregistered tag is found as null with success.
    EXPECT_EQ(GetRegistedInCallback(c.ctx, 5, &found), 0u);
    EXPECT_EQ(found, nullptr);
    // A null out-pointer is refused with 13; the IN and OUT messages differ by the word "a".
    EXPECT_EQ(GetRegistedInCallback(c.ctx, 5, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Unable to get registed to a NULL pointer callback for tag 5"));
    EXPECT_EQ(GetRegistedOutCallback(c.ctx, 6, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Unable to get registed to NULL pointer callback for tag 6"));
}

TEST(MdmLists, RefusedRegistrations)
{
    Ctx c;
    EXPECT_EQ(RegisterInCallback(c.ctx, 4, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Unable to register a NULL callback for tag 4"));
    ASSERT_EQ(RegisterInCallback(c.ctx, 4, cbA), 0u);
    // A second registration for a tag already taken is refused with 13, and the first registration
    // is kept.
    EXPECT_EQ(RegisterInCallback(c.ctx, 4, cbB), 13u);
    EXPECT_EQ(RegisterOutCallback(c.ctx, 0x7fffffff, cbB), 13u) << "a free entry has that tag";
    EXPECT_TRUE(c.log.has("A callback has already been registered for tag 4"));
    EXPECT_TRUE(c.log.has("A callback has already been registered for tag 2147483647"));
}

// The IN order is observable through Multiplex: the tags come out in the
// list's order.
std::vector<uint32_t> tags_written(MdmContext* ctx)
{
    Io io;
    MdmCallbackRecord rec{ctx, nullptr, &io};
    // Only the recording consumer on tag 1 is left, so the whole Multiplex output lands in io.out.
    MdmResetOutCbList(ctx);
    RegisterOutCallback(ctx, 1, recording_consumer);
    EXPECT_EQ(Multiplex(ctx, 1, &rec, nullptr), 0u);
    std::vector<uint32_t> tags;
    // Walks the 8-byte blocks and collects the value of every block 3. A block 4 is followed by v
    // payload bytes, which are skipped: 00000004 00000003 "abc" moves i by 11.
    for (size_t i = 0; i + 8 <= io.out.size();) {
        // Big-endian decode of the block id.
        uint32_t id = (uint32_t)io.out[i] << 24 | io.out[i + 1] << 16 | io.out[i + 2] << 8 | io.out[i + 3];
        uint32_t v = (uint32_t)io.out[i + 4] << 24 | io.out[i + 5] << 16 | io.out[i + 6] << 8 | io.out[i + 7];
        if (id == 3)
            tags.push_back(v);
        i += 8 + (id == 4 ? v : 0);
    }
    return tags;
}

TEST(MdmLists, InListKeepsAscendingSignedOrder)
{
    struct Case {
        std::vector<uint32_t> regs;
        std::vector<uint32_t> order;
    } cases[] = {
        {{112, 100, 0}, {0, 100, 112}},
        {{5, uint32_t(-3), 2}, {uint32_t(-3), 2, 5}},
        {{7}, {7}},
    };
    for (auto& k : cases) {
        Ctx c;
        for (uint32_t t : k.regs)
            ASSERT_EQ(RegisterInCallback(c.ctx, t, piece_producer), 0u);
        EXPECT_EQ(tags_written(c.ctx), k.order);
    }
    // Past the 16 first entries, new entries are inserted in order too.
    Ctx c;
    std::vector<uint32_t> expect;
    // Twenty tags, more than the sixteen initial entries, are registered in falling order yet
    // still come out as 21 to 40.
    for (uint32_t t = 40; t > 20; t--)
        ASSERT_EQ(RegisterInCallback(c.ctx, t, piece_producer), 0u);
    for (uint32_t t = 21; t <= 40; t++)
        expect.push_back(t);
    EXPECT_EQ(tags_written(c.ctx), expect);
}

TEST(MdmLists, FreeAndResetThenRegisterAgain)
{
    Heap::reset();
    MdmContext* ctx = nullptr;
    uint32_t v = 0;
    ASSERT_EQ(MdmInitModule(Heap::alloc, Heap::realloc_, Heap::free_, &ctx, &v), 0u);
    // After the list is freed, the next registration must allocate afresh.
    ASSERT_EQ(MdmFreeInCbList(ctx), 0u);
    long before = Heap::live;
    ASSERT_EQ(RegisterInCallback(ctx, 3, cbA), 0u);
    EXPECT_EQ(Heap::live, before + 2) << "one entry and a one-pointer array";
    ASSERT_EQ(RegisterInCallback(ctx, 1, cbB), 0u);
    // Reset keeps the entries as free ones: tag 3 is gone, and the next registration makes no heap
    // call.
    ASSERT_EQ(MdmResetInCbList(ctx), 0u);
    MdmTagCb f = cbC;
    GetRegistedInCallback(ctx, 3, &f);
    EXPECT_EQ(f, nullptr);
    before = Heap::live;
    long calls = Heap::calls;
    ASSERT_EQ(RegisterInCallback(ctx, 9, cbC), 0u);
    EXPECT_EQ(Heap::calls, calls) << "a free entry is reused";
    EXPECT_EQ(Heap::live, before);
    // A refused growth leaves the list as it was.
    ASSERT_EQ(RegisterInCallback(ctx, 10, cbA), 0u);
    // Registering 11 makes two heap calls. The first, for the entry, succeeds; the second, the
    // array's growth, fails.
    Heap::failAt = Heap::calls + 1; // the array's growth
    LogRecorder log;
    MdmSetLogCb(ctx, LogRecorder::cb, &log);
    // The refused registration answers 2. Tag 11 is absent and tag 10 keeps its callback.
    EXPECT_EQ(RegisterInCallback(ctx, 11, cbB), 2u);
    EXPECT_TRUE(log.has("Insufficient memory"));
    GetRegistedInCallback(ctx, 11, &f);
    EXPECT_EQ(f, nullptr);
    GetRegistedInCallback(ctx, 10, &f);
    EXPECT_EQ(f, cbA);
    Heap::failAt = -1;
    // With the heap working again the same tag registers.
    EXPECT_EQ(RegisterInCallback(ctx, 11, cbB), 0u);
    MdmCloseModule(&ctx);
    // By close no block remains, including the one made during the refused registration.
    EXPECT_EQ(Heap::live, 0);
}

// ---- Slots --------------------------------------------------------------------

TEST(MdmSlots, NotificationSlotAndBuiltInCheck)
{
    Ctx c;
    // Version 1000, type 9, with no notify callback set: the built-in check answers 0x7fffffff and
    // logs the unknown type.
    MdmEvent ev{1000, 9, 0, 0, 0, 0, 0};
    EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 0x7fffffffu);
    EXPECT_TRUE(c.log.has("Unknown event type: 9"));
    EXPECT_EQ(MdmNotifyEvent(c.ctx, nullptr), 13u);
    EXPECT_TRUE(c.log.has("Invalid event"));
    // Without a callback, types 1, 8, 10 and 14 are answered 0, and 0, 9, 15 and 100 are answered
    // 0x7fffffff.
    for (uint32_t t : {1u, 8u, 10u, 14u}) {
        ev.type = t;
        EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 0u) << t;
    }
    for (uint32_t t : {0u, 9u, 15u, 100u}) {
        ev.type = t;
        EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 0x7fffffffu) << t;
    }
    ev.version = 1;
    ev.type = 2;
    // Version 1 with type 2 is refused with 13.
    EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 13u);

    EventRecorder rec;
    rec.answer = 77;
    ASSERT_EQ(MdmSetNotifyCb(c.ctx, EventRecorder::cb, &rec), 0u);
    MdmNotifyCb got = nullptr;
    void* ud = nullptr;
    EXPECT_EQ(MdmGetNotifyCb(c.ctx, &got, &ud), 0u);
    EXPECT_EQ(got, EventRecorder::cb);
    EXPECT_EQ(ud, &rec);
    ev.type = 9;
    // Once a callback is set it takes every event, even type 9, and its answer 77 is returned.
    EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 77u);
    EXPECT_EQ(MdmGetNotifyCb(c.ctx, nullptr, nullptr), 13u);
    EXPECT_TRUE(c.log.has("NotifyCb cannot be null"));
    // Clearing the callback brings back the built-in check.
    ASSERT_EQ(MdmSetNotifyCb(c.ctx, nullptr, nullptr), 0u);
    EXPECT_EQ(MdmGetNotifyCb(c.ctx, &got, &ud), 0u);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(ud, nullptr);
    ev.version = 1000;
    EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 0x7fffffffu);
}

TEST(MdmSlots, DebugSeverityOfTheBuiltInCheck)
{
    setenv("ZEL_MDM_LOG_DEBUG", "1", 1);
    Ctx c;
    MdmEvent ev{1, 2, 0, 0, 0, 0, 0};
    // With debug on, the same refusal logs "Invalid event" at severity 0.
    EXPECT_EQ(MdmNotifyEvent(c.ctx, &ev), 13u);
    ASSERT_FALSE(c.log.lines.empty());
    EXPECT_EQ(c.log.lines.back().text, "Invalid event");
    EXPECT_EQ(c.log.lines.back().severity, 0);
    unsetenv("ZEL_MDM_LOG_DEBUG");
}

// ---- The library's own contexts ---------------------------------------------------

TEST(MdmOwnContexts, FileAccessContextOnceWithTheLogCallback)
{
    Ctx c;
    FamContext* a = nullptr;
    FamContext* b = nullptr;
    ASSERT_EQ(MdmGetInternalFamCtx(c.ctx, &a), 0u);
    ASSERT_EQ(MdmGetInternalFamCtx(c.ctx, &b), 0u);
    // The second call returns the same file-access context rather than a new one.
    EXPECT_EQ(a, b);
    ZelLogCb cb = nullptr;
    void* ud = nullptr;
    ASSERT_EQ(FamGetLogCb(a, &cb, &ud), 0u);
    // It carries the log callback and data the context had when it was made.
    EXPECT_EQ(cb, LogRecorder::cb);
    EXPECT_EQ(ud, &c.log);
    // A callback set later reaches it only through MdmFamSetLogCb.
    LogRecorder other;
    // A callback set later leaves the file-access context's callback unchanged.
    MdmSetLogCb(c.ctx, LogRecorder::cb, &other);
    FamGetLogCb(a, &cb, &ud);
    EXPECT_EQ(ud, &c.log);
    // MdmFamSetLogCb copies the context's current callback into it.
    ASSERT_EQ(MdmFamSetLogCb(c.ctx, a), 0u);
    FamGetLogCb(a, &cb, &ud);
    EXPECT_EQ(ud, &other);
    EXPECT_EQ(MdmGetInternalFamCtx(c.ctx, nullptr), 13u);
}

TEST(MdmOwnContexts, PipelineContextSizedAndResetOnLaterCalls)
{
    Ctx c;
    ASSERT_EQ(MdmSetBufferSize(c.ctx, 8192), 0u);
    BmmContext* b = nullptr;
    ASSERT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 0u);
    uint32_t rn = 0, wn = 0, aligned = 9;
    uint64_t rs = 0, ws = 0;
    // After the buffer size is set to 8192, the pipeline holds 64 read and 64 write buffers of
    // 8192 bytes, not aligned.
    ASSERT_EQ(BmmInfoMemoryBuffer(b, &rn, &rs, &wn, &ws, &aligned), 0);
    EXPECT_EQ(rn, 64u);
    EXPECT_EQ(wn, 64u);
    EXPECT_EQ(rs, 8192u);
    EXPECT_EQ(ws, 8192u);
    EXPECT_EQ(aligned, 0u);
    // Data left in it: the next call's strict reset refuses.
    void* area = nullptr;
    uint64_t room = 0;
    ASSERT_EQ(BmmGetReadBuffer(b, 10, &area, &room), 0);
    // Committing 10 bytes leaves data in the pipeline.
    ASSERT_EQ(BmmCommitData(b, 10), 0);
    BmmContext* again = nullptr;
    // The getter's strict reset refuses while that data is there, so it answers 1 and logs the
    // reset's result.
    EXPECT_EQ(MdmGetInternalBmmCtx(c.ctx, &again), 1u);
    EXPECT_TRUE(c.log.has("BmmResetBuffer failed with ret=1")) << c.log.all();
    // A reset with 1 as its second argument empties the pipeline, and the getter then returns the
    // same context.
    BmmResetBuffer(b, 1);
    ASSERT_EQ(MdmGetInternalBmmCtx(c.ctx, &again), 0u);
    EXPECT_EQ(again, b);
}

} // namespace
