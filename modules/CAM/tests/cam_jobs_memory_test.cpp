// The hand-written commands that hand out arrays (the policy's containers,
// an object's node path) under a failing allocator: every allocation of
// the call fails in turn; each call ends in 0 or a failure code without
// touching the caller's outputs on failure, the arrays' own failure is
// "Insufficient memory" and 2, and nothing is left once the module is
// closed.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cam_frame.h"
#include "cam_records_fixture.h"

using namespace camtest;

namespace {

const char* kPolicy =
    R"({"method":"get_archive_policy_info","reply":{"tables":[)"
    R"({"name":"ArchivePolicy","columns":["AP_NODE","AP_NAME"],"types":["xsd:long","xsd:string"],"rows":[[44,"gold"]]},)"
    R"({"name":"SMC","columns":["SM_NODE","SM_MODE","SM_NAME"],"types":["xsd:long","xsd:int","xsd:string"],)"
    R"("rows":[[1,1,"a"],[2,2,"b"],[3,1,"c"]]}]}})";
const char* kPath =
    R"({"method":"get_onode_path_by_onode","reply":{"out":[["A_NODE","xsd:long","3"]],"tables":[)"
    R"({"name":"O_NODE_LST","columns":["0","1","2"],"rows":[["12","40","7"]]}]}})";

// Runs call with the k-th allocation failing, for k = 1, 2, ... until a
// call runs without reaching its failing allocation; returns the results.
std::set<int> sweep(Wire& w, const std::function<CamRetCode()>& call,
                    const std::function<void(CamRetCode)>& check)
{
    std::set<int> results;
    for (long k = 1; k < 400; ++k) {
        w.log.lines.clear();
        const long before = FailingAlloc::calls;
        FailingAlloc::failAt = before + k;
        CamRetCode rc = call();
        const bool reached = FailingAlloc::calls >= before + k;
        FailingAlloc::failAt = 0;
        check(rc);
        results.insert(rc);
        if (!reached) {
            EXPECT_EQ(rc, 0) << "the call without a failure";
            break;
        }
    }
    return results;
}

} // namespace

TEST(CamJobsMemory, PolicyContainers)
{
    FailingAlloc::reset(0);
    {
        Wire w(std::vector<std::string>(400, kPolicy), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        bool arraysFailed = false;
        CAMStr_ArchivePolicy policy = CAMZero_ArchivePolicy;
        CAMStr_SmcInfo* containers = nullptr;
        uint32_t* values = nullptr;
        uint32_t count = 0;
        auto policyCall = [&] {
            containers = reinterpret_cast<CAMStr_SmcInfo*>(&policy);
            values = &count;
            count = 77;
            return CAMGetArchivePolicyInfo(w.c, "AP_NAME", "gold", nullptr, &policy, &containers,
                                           &values, &count);
        };
        std::set<int> results = sweep(w, policyCall, [&](CamRetCode rc) {
            if (rc == 0) {
                ASSERT_EQ(count, 3u);
                EXPECT_EQ(containers[2].SM_NODE, 3);
                EXPECT_STREQ(containers[1].SM_NAME, "b");
                EXPECT_EQ(values[0], 1u);
                EXPECT_EQ(values[2], 0u);
                return;
            }
            // Arrays never handed out on failure.
            EXPECT_EQ(containers, reinterpret_cast<CAMStr_SmcInfo*>(&policy));
            EXPECT_EQ(values, &count);
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insufficient memory"))
                arraysFailed = true;
        });
        EXPECT_TRUE(arraysFailed) << "no failing array allocation reached";
        EXPECT_TRUE(results.count(0));
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}

TEST(CamJobsMemory, NodePath)
{
    FailingAlloc::reset(0);
    {
        Wire w(std::vector<std::string>(400, kPath), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        bool pathFailed = false;
        int64_t archive = 0;
        int64_t* path = nullptr;
        uint32_t nodes = 0;
        int64_t untouched = 0;
        auto pathCall = [&] {
            path = &untouched;
            nodes = 99;
            return CAMGetONodePathByONode(w.c, 70, 1, &archive, &path, &nodes);
        };
        std::set<int> results = sweep(w, pathCall, [&](CamRetCode rc) {
            if (rc == 0) {
                ASSERT_EQ(nodes, 3u);
                EXPECT_EQ(path[0], 12);
                EXPECT_EQ(path[2], 7);
                return;
            }
            EXPECT_EQ(path, &untouched);
            EXPECT_EQ(nodes, 99u);
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insufficient memory"))
                pathFailed = true;
        });
        EXPECT_TRUE(pathFailed) << "no failing path allocation reached";
        EXPECT_TRUE(results.count(0));
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}
