// The facade over requests of a test kind: closing a transaction whose
// worker waits stops the wait and joins the worker before the request goes;
// an Action that throws is answered for the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "detbaseeximpl.h"
#include "detrequests.h"
#include "provider_fixture.h"

using namespace Av::DETEx;

namespace {

// What the test requests saw, shared with the test.
std::atomic<int> gWaitEnds{0};     // waits that ended on the stop request
std::atomic<int> gOnTime{0};       // waits that ran their whole time
std::atomic<int> gDestroyed{0};    // requests deleted
std::atomic<bool> gWorkerDone{false};

// A request whose worker waits through the time seam, as a job's polls do.
class WaitingRequest : public DETControlV2 {
public:
    ~WaitingRequest() override
    {
        EXPECT_TRUE(gWorkerDone.load()) << "deleted under its worker";
        ++gDestroyed;
    }
    uint32_t Action(const char*) override
    {
        PushState(krsRun);
        StartWorker([this] {
            const bool stopped = Wait(20000);
            ++(stopped ? gWaitEnds : gOnTime);
            // Still uses its request after the wait: it must be alive.
            total = 1;
            SetState(stopped ? keCancel : keSuccess, 1);
            gWorkerDone = true;
        });
        return keSuccess;
    }
};

class ThrowingRequest : public DETControlV2 {
public:
    uint32_t Action(const char*) override { throw std::runtime_error("boom"); }
};

DETControlV2* testFactory(uint32_t type)
{
    switch (type) {
    case 100: return new WaitingRequest;
    case 101: return new ThrowingRequest;
    default: return RequestFactory(type);
    }
}

class Facade : public iptest::Scratch {
protected:
    void SetUp() override
    {
        iptest::Scratch::SetUp();
        gWaitEnds = 0;
        gOnTime = 0;
        gDestroyed = 0;
        gWorkerDone = false;
        unsetenv("ZEL_TEST_TIME_SCALE");
        zel::setWaitTestMode(zel::WAIT_TEST_RECORD);
    }
    void TearDown() override
    {
        zel::setWaitTestMode(0);
        iptest::Scratch::TearDown();
    }
};

TEST_F(Facade, CloseStopsAndJoinsTheWorker)
{
    DETBaseExImpl facade(testFactory);
    ASSERT_EQ(facade.OpenEx(100), keSuccess);
    ASSERT_EQ(facade.ActionEx("<DET/>"), keSuccess);
    // The worker is in its 20 s wait (no time scale).
    for (int i = 0; i < 30000 && zel::recordedWaits().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(zel::recordedWaits(), std::vector<int64_t>{20000});
    DETStatusRecord s{};
    facade.GetStatusEx(&s);
    EXPECT_EQ(s.state, khsRun);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(facade.CloseEx(), keSuccess);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(15)) << "the wait was ended, not waited out";
    EXPECT_EQ(gWaitEnds.load(), 1) << "the seam's wait ended on the stop request";
    EXPECT_EQ(gOnTime.load(), 0);
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(facade.CloseEx(), keNoTransaction);
}

TEST_F(Facade, OpenOverAnOpenTransactionClosesItFirst)
{
    DETBaseExImpl facade(testFactory);
    ASSERT_EQ(facade.OpenEx(100), keSuccess);
    ASSERT_EQ(facade.ActionEx("<DET/>"), keSuccess);
    ASSERT_EQ(facade.OpenEx(3), keSuccess);
    EXPECT_EQ(gWaitEnds.load(), 1);
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(facade.ActionEx("anything"), keUnimplemented) << "the iterate request";
    EXPECT_EQ(facade.CloseEx(), keSuccess);
}

TEST_F(Facade, ActionThatThrows)
{
    vendorDirectory("Q:\\vd");
    ASSERT_EQ(mkdir((dir + "/q/vd").c_str(), 0755), 0);
    DETBaseExImpl facade(testFactory);
    ASSERT_EQ(facade.OpenEx(101), keSuccess);
    EXPECT_EQ(facade.ActionEx("<DET/>"), keVendorFailedToStart);
    DETStatusRecord s{};
    facade.GetStatusEx(&s);
    EXPECT_EQ(s.result, keInternalError);
    EXPECT_EQ(s.severity, 4u);
    char buf[128] = {};
    uint32_t len = sizeof buf;
    EXPECT_EQ(facade.GetErrorEx(buf, &len), keSuccess);
    EXPECT_STREQ(buf, "Interplay JobID:,  Unknown exception ocurred.");
    EXPECT_NE(iptest::readFile(dir + "/q/vd/zelinterplay.log").find("Function: DETControlV2::Action"),
              std::string::npos);
    EXPECT_EQ(facade.CloseEx(), keSuccess);
}

// The factory's kinds.
TEST_F(Facade, RequestKinds)
{
    struct Case {
        uint32_t type;
        int32_t kind; // -2: none made
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {4, -2}, {0xFFFFFFFFu, -2}};
    for (const Case& c : cases) {
        DETControlV2* r = RequestFactory(c.type);
        if (c.kind == -2) {
            EXPECT_EQ(r, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.type;
        EXPECT_EQ(r->requestKind, c.kind);
        EXPECT_EQ(r->Action("<DET/>"), c.kind == -1 ? keUnimplemented : keVendorFailedToStart) << c.type;
        delete r;
    }
}

} // namespace
