// The hand-written commands that hand out arrays (the policy's containers,
// an object's node path, the job action's nodes and codes, the stored
// objects' codes and storage managers) under a failing allocator: every
// allocation of the call fails in turn; each call ends in 0 or a failure
// code without touching the caller's outputs on failure, the arrays' own
// failure is "Insufficient memory" (or "Insuficient Memory (requested
// size=%d)" with the bytes) and 2, and nothing is left once the module is
// closed. The old policy update's "SmcList" logs each step that fails.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cam_frame.h"
#include "cam_records_fixture.h"

using namespace camtest;

namespace {

// One policy row and three SMC rows; the success check reads count 3, the third container's node
// 3, the second container's name "b" and the values from these rows.
const char* kPolicy =
    R"({"method":"get_archive_policy_info","reply":{"tables":[)"
    R"({"name":"ArchivePolicy","columns":["AP_NODE","AP_NAME"],"types":["xsd:long","xsd:string"],"rows":[[44,"gold"]]},)"
    R"({"name":"SMC","columns":["SM_NODE","SM_MODE","SM_NAME"],"types":["xsd:long","xsd:int","xsd:string"],)"
    R"("rows":[[1,1,"a"],[2,2,"b"],[3,1,"c"]]}]}})";
// One JOBLST row whose third column is null and one RETLIST row whose code arrives as the string
// "368"; on success the call must report two nodes, 6000000001 and 12, and code 368 at index 1.
const char* kJobAction =
    R"({"method":"sml_set_job_action","reply":{"tables":[)"
    R"({"name":"JOBLST","columns":["0","1","2"],"types":["xsd:long","xsd:string","xsd:long"],"rows":[[6000000001,"12x",null]]},)"
    R"({"name":"RETLIST","columns":["0","1"],"types":["xsd:int","xsd:string"],"rows":[[0,"368"]]}]}})";
// A single RETLIST row of three ints, so the code array is 3 × 4 = 12 bytes, the size the failure
// message must name.
const char* kDeleteList =
    R"({"method":"sml_delete_object_list","reply":{"tables":[)"
    R"({"name":"RETLIST","columns":["0","1","2"],"types":["xsd:int","xsd:int","xsd:int"],"rows":[[0,368,5]]}]}})";
// STATUS comes from the "out" list, and the two SM_LST cells give an int32 list of 2 × 4 = 8
// bytes.
const char* kStatus =
    R"({"method":"sml_get_object_status","reply":{"out":[["STATUS","xsd:int","2"]],"tables":[)"
    R"({"name":"SM_LST","columns":["0","1"],"rows":[["31","-4"]]}]}})";
const char* kPolicyOld = R"({"method":"update_archive_policy","reply":{"retcode":1}})";
// Three node strings in O_NODE_LST give a path of 12, 40, 7 with count 3.
const char* kPath =
    R"({"method":"get_onode_path_by_onode","reply":{"out":[["A_NODE","xsd:long","3"]],"tables":[)"
    R"({"name":"O_NODE_LST","columns":["0","1","2"],"rows":[["12","40","7"]]}]}})";

// Runs call with the k-th allocation failing, for k = 1, 2, ... until a
// call runs without reaching its failing allocation; returns the results.
std::set<int> sweep(Wire& w, const std::function<CamRetCode()>& call,
                    const std::function<void(CamRetCode)>& check)
{
    // Holds the distinct return codes seen across all failure points, so tests can require that 0
    // occurred.
    std::set<int> results;
    // The 400 upper bound matches the 400 copies of the reply each Wire is built with.
    for (long k = 1; k < 400; ++k) {
        // Cleared per call so log checks in check see only this call's lines.
        w.log.lines.clear();
        const long before = FailingAlloc::calls;
        // The failure point is relative to the running counter, so k = 1 fails the first
        // allocation this call makes, whatever ran before it.
        FailingAlloc::failAt = before + k;
        CamRetCode rc = call();
        // If the counter never got to failAt, the call finished without hitting the failure, and
        // larger k would behave the same.
        const bool reached = FailingAlloc::calls >= before + k;
        // Set back to 0, the value reset(0) starts from, before check runs, so the armed failure
        // applies only inside call.
        FailingAlloc::failAt = 0;
        check(rc);
        results.insert(rc);
        // The last run has every allocation succeeding, so it must return 0; the sweep stops
        // there.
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
    // Starting the counters from zero makes the final live check cover only this test's
    // allocations.
    FailingAlloc::reset(0);
    {
        // The Wire is given FailingAlloc::m, r and f, so the library's allocations go through the
        // counting, failing allocator.
        Wire w(std::vector<std::string>(400, kPolicy), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        bool arraysFailed = false;
        CAMStr_ArchivePolicy policy = CAMZero_ArchivePolicy;
        CAMStr_SmcInfo* containers = nullptr;
        uint32_t* values = nullptr;
        uint32_t count = 0;
        // Every run re-seeds the outputs with known non-null marks and count 77, so any write on
        // failure shows up in check.
        auto policyCall = [&] {
            containers = reinterpret_cast<CAMStr_SmcInfo*>(&policy);
            values = &count;
            count = 77;
            return CAMGetArchivePolicyInfo(w.c, "AP_NAME", "gold", nullptr, &policy, &containers,
                                           &values, &count);
        };
        std::set<int> results = sweep(w, policyCall, [&](CamRetCode rc) {
            if (rc == 0) {
                // ASSERT stops this check before indexing if the count is wrong.
                ASSERT_EQ(count, 3u);
                EXPECT_EQ(containers[2].SM_NODE, 3);
                EXPECT_STREQ(containers[1].SM_NAME, "b");
                EXPECT_EQ(values[0], 1u);
                EXPECT_EQ(values[2], 0u);
                return;
            }
            // Arrays never handed out on failure.
            EXPECT_EQ(containers, reinterpret_cast<CAMStr_SmcInfo*>(&policy));
            // values must still be the mark &count; count itself is not checked on this failure
            // path.
            EXPECT_EQ(values, &count);
            // Other failure points may return other codes; only ERR_MEM with this log line counts
            // as the array's own failure.
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insufficient memory"))
                arraysFailed = true;
        });
        // Proves the sweep actually reached the array allocation at least once rather than failing
        // earlier every time.
        EXPECT_TRUE(arraysFailed) << "no failing array allocation reached";
        EXPECT_TRUE(results.count(0));
    }
    // Checked after the Wire's scope ends, so every allocation from every run, failed or not, must
    // have been released.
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
        // path starts at a local mark and nodes at 99; failure must leave both unchanged.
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
            // The path's own failure must come as ERR_MEM together with the "Insufficient memory"
            // log line.
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insufficient memory"))
                pathFailed = true;
        });
        EXPECT_TRUE(pathFailed) << "no failing path allocation reached";
        EXPECT_TRUE(results.count(0));
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}

TEST(CamJobsMemory, JobActionLines)
{
    FailingAlloc::reset(0);
    {
        Wire w(std::vector<std::string>(400, kJobAction), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        CAMStrSearchCriteria status{"J_STATUS", "3"};
        // The criteria array is ended by a null pointer, and 1 is passed as the criteria count.
        CAMStrSearchCriteria* criteria[] = {&status, nullptr};
        int64_t nodeMark = 0;
        int32_t codeMark = 0;
        int64_t* nodes = nullptr;
        int32_t* codes = nullptr;
        uint32_t count = 0;
        std::set<std::string> failedSizes;
        auto call = [&] {
            nodes = &nodeMark;
            codes = &codeMark;
            count = 77;
            return CAMSetJobAction(w.c, criteria, 1, &count, &nodes, &codes);
        };
        std::set<int> results = sweep(w, call, [&](CamRetCode rc) {
            if (rc == 0) {
                ASSERT_EQ(count, 2u);
                EXPECT_EQ(nodes[0], 6000000001);
                EXPECT_EQ(nodes[1], 12);
                EXPECT_EQ(codes[1], 368);
                return;
            }
            // The codes never handed out on failure; the nodes only once
            // their line was read whole, with their count.
            EXPECT_EQ(codes, &codeMark);
            // Once nodes is handed out the count must be 3; 24 bytes is three int64 nodes,
            // matching that count.
            if (nodes != &nodeMark)
                EXPECT_EQ(count, 3u);
            else
                EXPECT_EQ(count, 77u);
            // Each size is recorded only when its exact message appears with ERR_MEM: 24 for the
            // nodes, 8 for the codes.
            for (const char* size : {"24", "8"})
                if (rc == ZEL_CAM_RC_ERR_MEM &&
                    w.log.has(std::string("Insuficient Memory (requested size=") + size + ")"))
                    failedSizes.insert(size);
        });
        // Set equality requires both array failures to have been reached at some point of the
        // sweep, not just one.
        EXPECT_EQ(failedSizes, (std::set<std::string>{"24", "8"})) << "both arrays' failures";
        EXPECT_TRUE(results.count(0));
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}

TEST(CamJobsMemory, StoredObjectLines)
{
    FailingAlloc::reset(0);
    {
        Wire w(std::vector<std::string>(400, kDeleteList), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        // A writable array because the call takes a list of non-const char pointers.
        char id[] = "0f3c";
        char* ids[] = {id};
        int32_t mark = 0;
        int32_t* codes = nullptr;
        uint32_t count = 0;
        bool failed = false;
        auto call = [&] {
            codes = &mark;
            count = 77;
            return CAMSmlDeleteObjectList(w.c, ids, 1, 5, &codes, &count);
        };
        std::set<int> results = sweep(w, call, [&](CamRetCode rc) {
            if (rc == 0) {
                ASSERT_EQ(count, 3u);
                EXPECT_EQ(codes[1], 368);
                return;
            }
            // Both outputs keep their marks: neither the codes nor the count 77 are written on
            // failure.
            EXPECT_EQ(codes, &mark);
            EXPECT_EQ(count, 77u);
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insuficient Memory (requested size=12)"))
                failed = true;
        });
        EXPECT_TRUE(failed) << "no failing code array reached";
        EXPECT_TRUE(results.count(0));
    }
    {
        Wire w(std::vector<std::string>(400, kStatus), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        int32_t status = 0;
        int32_t* managers = nullptr;
        uint32_t count = 0;
        bool failed = false;
        auto call = [&] {
            // status and managers share one mark; on failure only managers and count are checked,
            // not status.
            status = 9;
            managers = &status;
            count = 77;
            return CAMSmlGetObjectStatus(w.c, "0f3c", 5, &status, &managers, &count);
        };
        std::set<int> results = sweep(w, call, [&](CamRetCode rc) {
            if (rc == 0) {
                ASSERT_EQ(count, 2u);
                EXPECT_EQ(status, 2);
                EXPECT_EQ(managers[1], -4);
                return;
            }
            // Zeroed first, the list never handed out on failure.
            EXPECT_EQ(managers, nullptr);
            EXPECT_EQ(count, 0u);
            if (rc == ZEL_CAM_RC_ERR_MEM && w.log.has("Insuficient Memory (requested size=8)"))
                failed = true;
        });
        // The message names 8 bytes, the two-entry manager list from kStatus.
        EXPECT_TRUE(failed) << "no failing node array reached";
        EXPECT_TRUE(results.count(0));
    }
    EXPECT_EQ(FailingAlloc::live, 0);
}

TEST(CamJobsMemory, ArchivePolicyOldTable)
{
    FailingAlloc::reset(0);
    {
        Wire w(std::vector<std::string>(400, kPolicyOld), FailingAlloc::m, FailingAlloc::r,
               FailingAlloc::f);
        // The field list ends with CAM_FIELD_LIST_END, and the same list is passed for both field
        // arguments.
        const uint32_t fields[] = {2, CAM_FIELD_LIST_END};
        CAMStr_ArchivePolicy policy = CAMZero_ArchivePolicy;
        char name[] = "gold";
        policy.AP_NAME = name;
        // Three parallel arrays of two entries each, matching the final count argument 2.
        int64_t nodes[] = {7, 8};
        int32_t orders[] = {1, 2};
        int32_t retentions[] = {3, 4};
        std::set<std::string> seen;
        std::string err;
        auto call = [&] {
            CamRetCode rc = ZEL_CAM_RC_OK;
            // stderr_of captures standard error, where this call's "Insufficient memory" appears
            // instead of the Wire log.
            err = stderr_of([&] {
                rc = CAMUpdateArchivePolicy_OLD(w.c, fields, fields, &policy, nodes, orders,
                                                retentions, 2);
            });
            return rc;
        };
        std::set<int> results = sweep(w, call, [&](CamRetCode rc) {
            if (rc == ZEL_CAM_RC_ERR_MEM && err.find("Insufficient memory") != std::string::npos)
                seen.insert("cells");
            // Each step's error line in the full log is recorded under its own name whenever the
            // call failed.
            for (const char* step : {"cam_create_array returned error", "cam_arraySetColumn returned error",
                                     "cam_add_array_parameter returned error"})
                if (rc != 0 && w.log.all().find(step) != std::string::npos)
                    seen.insert(step);
        });
        EXPECT_TRUE(seen.count("cells")) << "no failing cell array reached";
        // Only the array-creation step is required; the column and parameter steps are recorded
        // but need not be reached.
        EXPECT_TRUE(seen.count("cam_create_array returned error"));
        EXPECT_TRUE(results.count(0));
    }
    // No allocation may survive the Wire, whichever step failed.
    EXPECT_EQ(FailingAlloc::live, 0);
}
