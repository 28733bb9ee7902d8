// Storage managers against the test SOAP server: the Session's getters,
// the list without media-metadata managers, statistics loaded together and
// retried after a refusal, containers, text forms and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace storagemanagers_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The answers the test server gives: manager 7 holds the five statistics and containers 70 and 71,
// one with a null name; manager 8, of type 12, is the one the list leaves out; manager 9 has null
// texts and container 90. The refusals array is filled in by scenario().
const char* const kManagers = R"({
  "storage_managers": [
    {"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5, "SM_PARAM1": "/data", "H_NODE": 3, "SM_MODE": 1,
     "SM_STATUS": 1, "stat": {"SES_NB_FILE": 10, "SES_VOLUME": 4096, "SES_VOLUME_DEDUP": 2048,
                              "SES_MDS_VOLUME": 512, "SES_MEDIA_NUMBER": 2}},
    {"SM_NODE": 8, "SM_NAME": "meta", "SM_TYPE": 12, "SM_MODE": 2, "H_NODE": 3},
    {"SM_NODE": 9, "SM_NAME": null, "SM_TYPE": 10, "SM_PARAM1": null, "H_NODE": 4, "SM_MODE": 1}],
  "containers": [{"SMC_NODE": 70, "SMC_NAME": "c1", "SM_NODE": 7},
                 {"SMC_NODE": 71, "SMC_NAME": null, "SM_NODE": 7},
                 {"SMC_NODE": 90, "SMC_NAME": "c9", "SM_NODE": 9}],
  "refusals": [@REFUSALS@]
})";

std::string scenario(const std::string& refusals = "")
{
    std::string s = kManagers;
    // 10 is the length of "@REFUSALS@"; with the default argument the refusals array is left
    // empty.
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Requests are checked by fragment: the fields inside a fragment must come in its order, and the
// rest of the request is free.
bool holds(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

TEST(StorageManager, ByNodeAndByNameAndItsTextForm)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IStorageManager> byNode(t.session->getStorageManager(uint64_t{7}));
    // Loading by node sends exactly one get_storage_manager_info, keyed on SM_NODE with the value
    // as a string.
    auto asked = server.requests("get_storage_manager_info");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(holds(asked[0], R"(["kName", "xsd:string", "SM_NODE"], ["kValue", "xsd:string", "7"])"))
        << asked[0];
    // The six fields asked for, in the order the info request lists them.
    EXPECT_TRUE(holds(asked[0], R"([["xsd:string", "SM_NAME"], ["xsd:string", "SM_MODE"], )"
                                R"(["xsd:string", "SM_PARAM1"], ["xsd:string", "SM_TYPE"], )"
                                R"(["xsd:string", "H_NODE"], ["xsd:string", "SM_NODE"]])"))
        << asked[0];
    auto* sm = dynamic_cast<ZEL::StorageManager*>(byNode.get());
    // The text form gives each field as NAME=value, with the texts in quotes and the numbers bare.
    EXPECT_EQ(sm->toString(), R"(StorageManager( SM_NODE=7 SM_NAME="fs1" SM_TYPE=5 SM_PARAM1="/data" H_NODE=3 SM_MODE=1 ))");
    // SM_TYPE 5 and SM_MODE 1 of manager 7 map to these two enumerators.
    EXPECT_EQ(byNode->getZelSmType(), ZEL::ZEL_STORAGE_MANAGER_TYPE_FS_CONTAINER);
    EXPECT_EQ(byNode->getZelSmMode(), ZEL::ZEL_STORAGE_MANAGER_MODE_ARCHIVING);

    std::unique_ptr<ZEL::IStorageManager> byName(t.session->getStorageManager("fs1"));
    EXPECT_EQ(byName->getNode(), 7);
    // Loading by name is a second info request, keyed on the name instead of the node.
    EXPECT_TRUE(holds(server.requests("get_storage_manager_info")[1], R"(["kValue", "xsd:string", "fs1"])"));

    // Null texts read as empty.
    std::unique_ptr<ZEL::IStorageManager> bare(t.session->getStorageManager(uint64_t{9}));
    EXPECT_STREQ(bare->getName(), "");
    EXPECT_STREQ(bare->getParam1(), "");

    // Cleared so that the check below sees only the miss's own log line.
    t.sink.lines.clear();
    // Node 99 is unknown to the server: the load throws the server error and logs one line; the
    // delete only matters if a manager came back.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getStorageManager(uint64_t{99}); }),
              ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(t.sink.lines, std::vector<std::string>{"error StorageManager::load(): CAMGetStorageManagerInfo failed !"});
}

TEST(StorageManager, StatisticsLoadTogetherAndARefusalIsRetried)
{
    // get_secondary_stat is refused once with code 42; the next call to it is answered.
    ScenarioServer server(scenario(R"({"method": "get_secondary_stat", "code": 42})"));
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IStorageManager> sm(t.session->getStorageManager(uint64_t{7}));
    t.sink.lines.clear();
    // The refused load leaves the statistic at CAM_UNSET_LONG and logs one error instead of
    // throwing.
    EXPECT_EQ(sm->getNbObjects(), CAM_UNSET_LONG);
    EXPECT_EQ(t.sink.lines, std::vector<std::string>{"error StorageManager: get secondary stat failed"});
    EXPECT_EQ(server.count("get_secondary_stat"), 1u);
    // The failed load left nothing marked loaded, so the next getter asks again.
    EXPECT_EQ(sm->getVolume(), 4096) << "tried again";
    EXPECT_EQ(server.count("get_secondary_stat"), 2u);
    // The statistics request is keyed on SM_NODE 7 and sends a nil sortKey.
    EXPECT_TRUE(holds(server.requests("get_secondary_stat")[1],
                      R"(["kName", "xsd:string", "SM_NODE"], ["kValue", "xsd:string", "7"], ["sortKey", "nil"])"));
    EXPECT_EQ(sm->getNbObjects(), 10);
    EXPECT_EQ(sm->getDeduplicatedVolume(), 2048);
    EXPECT_EQ(sm->getMediaStreamVolume(), 512);
    EXPECT_EQ(sm->getNbMedias(), 2);
    // Four more getters without a request: one answer filled all five statistics.
    EXPECT_EQ(server.count("get_secondary_stat"), 2u) << "all five came with one request";

    // A copy starts unset again and is independent.
    auto* full = dynamic_cast<ZEL::StorageManager*>(sm.get());
    ZEL::StorageManager copy(full);
    copy.setVolume(1);
    EXPECT_EQ(copy.getVolume(), 1) << "a statistic set counts as loaded";
    EXPECT_EQ(server.count("get_secondary_stat"), 2u);
    // Reading a statistic that was not set loads all five, which overwrites the volume set by
    // hand: 1 becomes 4096.
    EXPECT_EQ(copy.getNbObjects(), 10) << "the others still load, all five";
    EXPECT_EQ(copy.getVolume(), 4096);
    // The original keeps its own values: the setter on the copy did not reach it.
    EXPECT_EQ(sm->getVolume(), 4096);
}

TEST(StorageManagerList, HidesMediaMetadataManagers)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IStorageManagerList> list(t.session->getStorageManagerList());
    auto asked = server.requests("get_storage_manager_list");
    ASSERT_EQ(asked.size(), 1u);
    // The list request asks for the same six fields as the info request, in another order.
    EXPECT_TRUE(holds(asked[0], R"([["xsd:string", "SM_NAME"], ["xsd:string", "SM_PARAM1"], )"
                                R"(["xsd:string", "SM_NODE"], ["xsd:string", "SM_TYPE"], )"
                                R"(["xsd:string", "H_NODE"], ["xsd:string", "SM_MODE"]])"))
        << asked[0];
    // Three managers in the scenario, two listed: 8 is left out, and 9 follows 7 at index 1.
    ASSERT_EQ(list->getCount(), 2u);
    std::unique_ptr<ZEL::IStorageManager> first(list->getStorageManager(0));
    std::unique_ptr<ZEL::IStorageManager> second(list->getStorageManager(1));
    EXPECT_EQ(first->getNode(), 7);
    EXPECT_EQ(second->getNode(), 9);
    t.sink.lines.clear();
    // Index 2 equals the count: not found, and unlike a server miss nothing is logged.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getStorageManager(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.lines.empty());
    // A copy handed out outlives its list.
    list.reset();
    EXPECT_STREQ(first->getName(), "fs1");
}

TEST(StorageManagerList, RefusalsAndHaveMedia)
{
    // Both list requests are refused with code 42.
    ScenarioServer server(scenario(R"({"method": "get_storage_manager_list", "code": 42},
                                      {"method": "get_storage_manager_cont_list", "code": 42})"));
    SessionUnderTest t(server);
    t.connect();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getStorageManagerList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error StorageManagerList: CAMGetStorageManagerList failed !"));
    std::unique_ptr<ZEL::IStorageManager> sm(t.session->getStorageManager(uint64_t{7}));
    // The container list of a loaded manager is refused the same way: the server error and its own
    // log line.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete sm->getStorageManagerContainerList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error StorageManagerContainerList: CAMGetStorageManagerContainerList failed !"));

    // Among these types, haveMedia is true only for 5, 10 and 23.
    for (int32_t type : {-1, 0, 1, 4, 5, 6, 9, 10, 11, 12, 22, 23, 24, 29}) {
        // A zeroed record with only the type set.
        CAMStr_StorageManager record{};
        record.SM_TYPE = type;
        ZEL::StorageManager m(t.session, &record);
        EXPECT_EQ(m.haveMedia(), type == 5 || type == 10 || type == 23) << type;
    }
    // A null record builds a manager whose name reads empty and whose node is 0.
    ZEL::StorageManager none(t.session, static_cast<const CAMStr_StorageManager*>(nullptr));
    EXPECT_STREQ(none.getName(), "");
    EXPECT_EQ(none.getNode(), 0);
}

TEST(StorageManagerContainerList, TheContainersOfAManager)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IStorageManager> sm(t.session->getStorageManager(uint64_t{7}));
    std::unique_ptr<ZEL::IStorageManagerContainerList> list(sm->getStorageManagerContainerList());
    auto asked = server.requests("get_storage_manager_cont_list");
    ASSERT_EQ(asked.size(), 1u);
    // The container list is asked for by the manager's SM_NODE.
    EXPECT_TRUE(holds(asked[0], R"(["table", ["SM_NODE"], 1)")) << asked[0];
    EXPECT_TRUE(holds(asked[0], R"([["xsd:string", "SMC_NAME"], ["xsd:string", "SMC_NODE"], ["xsd:string", "SM_NODE"]])"))
        << asked[0];
    // Only the containers of manager 7: 70 and 71, not 90.
    ASSERT_EQ(list->getCount(), 2u);
    std::unique_ptr<ZEL::IStorageManagerContainer> c(list->getStorageManagerContainer(0));
    EXPECT_EQ(dynamic_cast<ZEL::StorageManagerContainer*>(c.get())->toString(),
              R"(StorageManagerContainer( SMC_NODE=70 SMC_NAME="c1" SM_NODE=7 ))");
    // Container 71's null SMC_NAME reads as an empty text.
    std::unique_ptr<ZEL::IStorageManagerContainer> unnamed(list->getStorageManagerContainer(1));
    EXPECT_STREQ(unnamed->getName(), "");
    // Index 2 equals the count: not found.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getStorageManagerContainer(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
}

} // namespace storagemanagers_test
