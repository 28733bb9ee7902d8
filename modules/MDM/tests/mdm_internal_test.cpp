// Internal pieces through the static copy: the handle kind check, pointers
// in events, and the pipeline calls replaced by a test table.
#include <gtest/gtest.h>

#include "mdm_internal.h"
#include "mdm_test_util.h"

using namespace mdmtest;

namespace {

TEST(MdmHandles, KindCheck)
{
    Ctx c;
    MdmInternalHandle h{};
    h.kind = MDM_HANDLE_PAX;
    // A handle of the wrong kind is refused with 22, and the log names the held kind before the
    // expected one.
    EXPECT_EQ(mdm_check_handle(c.ctx, &h, MDM_HANDLE_OBJECT), 22u);
    EXPECT_TRUE(c.log.has("Bad type for internal handle (1 <> 0)"));
    h.kind = MDM_HANDLE_OBJECT;
    EXPECT_EQ(mdm_check_handle(c.ctx, &h, MDM_HANDLE_OBJECT), 0u);
    // A null handle gets the same 22 as a handle of the wrong kind.
    EXPECT_EQ(mdm_check_handle(c.ctx, nullptr, MDM_HANDLE_OBJECT), 22u);
}

TEST(MdmHandles, PointersInEvents)
{
    MdmEvent ev{};
    int a = 0, b = 0;
    // Pointer slot 0 lives in the first eight bytes of field a, as the memcpy below checks against
    // the raw address.
    mdm_event_set_ptr(&ev, 0, &a);
    mdm_event_set_ptr(&ev, 1, &b);
    EXPECT_EQ(mdm_event_get_ptr(&ev, 0), &a);
    EXPECT_EQ(mdm_event_get_ptr(&ev, 1), &b);
    uint64_t lo;
    memcpy(&lo, &ev.a, 8);
    EXPECT_EQ(lo, reinterpret_cast<uint64_t>(&a));
    // Pins the event layout so that field e starts at byte 24.
    EXPECT_EQ(offsetof(MdmEvent, e), 24u);
}

// ---- The pipeline calls through a test table ----------------------------------

int32_t g_initRc = 0, g_allocRc = 0;
int g_closed = 0;
// The fakes only hand this value out and compare it; nothing reads through it.
BmmContext* g_fake = reinterpret_cast<BmmContext*>(0x1000);

int32_t fake_init(ZelMallocCb, ZelReallocCb, ZelFreeCb, BmmContext** out, uint32_t* v,
                  const BmmLogSettings* s)
{
    // The code under test passes no version pointer and log settings with no levels set.
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(s->levelsSet, 0u);
    // A nonzero g_initRc fails the init before *out is written.
    if (g_initRc)
        return g_initRc;
    *out = g_fake;
    return 0;
}
int32_t fake_close(BmmContext** b)
{
    g_closed++;
    *b = nullptr;
    return 0;
}
int32_t fake_alloc(BmmContext*, int32_t, uint64_t, int32_t, uint64_t, uint32_t) { return g_allocRc; }
int32_t fake_reset(BmmContext*, uint32_t) { return 0; }

const MdmBmmCalls fakeCalls = {fake_init, fake_close, fake_alloc, fake_reset};

TEST(MdmOwnPipeline, RefusedAllocationClosesAndForgets)
{
    Ctx c;
    // The fake table stays in force until it is set back to mdm_bmm_default at the end.
    mdm_bmm = &fakeCalls;
    BmmContext* b = nullptr;
    g_allocRc = 2;
    g_closed = 0;
    // A refused allocation answers its own code, closes the context it just opened and leaves b
    // null.
    EXPECT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 2u);
    EXPECT_TRUE(c.log.has("BmmAllocMemoryBuffer failed with ret=2"));
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(b, nullptr);
    g_initRc = 7;
    EXPECT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 7u);
    EXPECT_TRUE(c.log.has("BmmInitModule failed with ret=7"));
    g_initRc = 0;
    g_allocRc = 0;
    EXPECT_EQ(MdmGetInternalBmmCtx(c.ctx, &b), 0u);
    EXPECT_EQ(b, g_fake);
    // The context kept by the successful call is closed with the module, taking the close count to
    // 2.
    MdmCloseModule(&c.ctx);
    EXPECT_EQ(g_closed, 2) << "closed with the context";
    mdm_bmm = &mdm_bmm_default;
}

} // namespace
