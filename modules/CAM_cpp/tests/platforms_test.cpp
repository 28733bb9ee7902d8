// Archiving platforms and their list against the test SOAP server: the row
// columns, the browse flags of each OS mask, the look-ups, pools, refusals
// and hostile rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "session_fixture.h"

namespace {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// Six host rows. The first row fills every column so each getter can be checked against a known
// value. Rows at indexes 1 and 5 share the name "unix" (nodes 2 and 6), so a look-up by name can
// be told apart from a look-up by node. "none" has mask 0, and "pool" names two members.
const char* const kPlatforms = R"({
  "hosts": [
    {"H_NAME": "both", "H_NODE": 1, "os_mask": 3, "H_TYPE_UNIX": 1, "H_TYPE_WINDOWS": 1, "H_HOST_IS_POOL": 0,
     "H_AGT_VRS_UNIX": "7.1", "H_AGT_VRS_WINDOWS": "7.2", "H_USE_GATEWAY": 1,
     "H_GATEWAY_UNIX": "gu", "H_GATEWAY_WINDOWS": "gw", "H_NAS_TYPE": 4, "H_HOST_TYPE": 2},
    {"H_NAME": "unix", "H_NODE": 2, "os_mask": 1},
    {"H_NAME": "windows", "H_NODE": 3, "os_mask": 2},
    {"H_NAME": "none", "H_NODE": 4, "os_mask": 0},
    {"H_NAME": "pool", "H_NODE": 5, "H_HOST_IS_POOL": 1, "members": ["unix", "windows"], "os_mask": 3},
    {"H_NAME": "unix", "H_NODE": 6, "os_mask": 1}
  ]})";

// Takes ownership of the list returned by the Session, so the test deletes it at the end of its
// scope.
std::unique_ptr<ZEL::IArchivingPlatformList> load(SessionUnderTest& t)
{
    return std::unique_ptr<ZEL::IArchivingPlatformList>(t.session->getArchivingPlatformList());
}

TEST(Platforms, ColumnsAndBrowseFlags)
{
    ScenarioServer server(kPlatforms);
    SessionUnderTest t(server);
    t.connect();
    auto list = load(t);
    // The count is 6, not 5: the second "unix" row is kept as its own entry even though its name
    // repeats.
    ASSERT_EQ(list->getCount(), 6u);
    // The expected flags follow each row's os_mask. Mask 3 allows both, 1 allows Unix only, 2
    // allows Windows only, and 0 allows neither.
    struct Case {
        uint64_t index;
        const char* name;
        ZEL_bool_t unix, windows;
    } cases[] = {
        {0, "both", ZEL_TRUE, ZEL_TRUE},
        {1, "unix", ZEL_TRUE, ZEL_FALSE},
        {2, "windows", ZEL_FALSE, ZEL_TRUE},
        {3, "none", ZEL_FALSE, ZEL_FALSE},
    };
    for (const Case& k : cases) {
        std::unique_ptr<ZEL::IArchivingPlatform> p(list->getArchivingPlatformByIndex(k.index));
        EXPECT_STREQ(p->getName(), k.name);
        EXPECT_EQ(p->allowUnixBrowse(), k.unix) << k.name;
        EXPECT_EQ(p->allowWindowsBrowse(), k.windows) << k.name;
    }
    // The row with every column set, read back column by column.
    std::unique_ptr<ZEL::IArchivingPlatform> b(list->getArchivingPlatformByName("both"));
    EXPECT_EQ(b->getNode(), 1);
    EXPECT_EQ(b->isUnix(), ZEL_TRUE);
    EXPECT_EQ(b->isWindows(), ZEL_TRUE);
    EXPECT_STREQ(b->getAgentUnix(), "7.1");
    EXPECT_STREQ(b->getAgentWindows(), "7.2");
    EXPECT_EQ(b->useGateway(), ZEL_TRUE);
    EXPECT_STREQ(b->getGatewayUnix(), "gu");
    EXPECT_STREQ(b->getGatewayWindows(), "gw");
    EXPECT_EQ(static_cast<int>(b->getNasType()), 4);
    EXPECT_EQ(b->getType(), 2);
    EXPECT_EQ(b->isPool(), ZEL_FALSE);
    // One mask asked per host, in list order.
    auto masks = server.requests("get_host_ostype");
    // The journal holds every mask request sent so far, so only the last six belong to this load.
    // The first of them names node 1 and the last names node 6. ASSERT_GE rather than ASSERT_EQ
    // leaves room for requests sent before the load.
    ASSERT_GE(masks.size(), 6u);
    EXPECT_NE(masks[masks.size() - 6].find(R"(["hNode", "xsd:long", "1"])"), std::string::npos);
    EXPECT_NE(masks.back().find(R"(["hNode", "xsd:long", "6"])"), std::string::npos);
}

TEST(Platforms, LookUps)
{
    ScenarioServer server(kPlatforms);
    SessionUnderTest t(server);
    t.connect();
    auto list = load(t);
    EXPECT_EQ(list->exists("unix"), ZEL_TRUE);
    // Look-up by name is case-sensitive. Look-up by an int64_t goes by node instead.
    EXPECT_EQ(list->exists("UNIX"), ZEL_FALSE) << "names compare with case";
    EXPECT_EQ(list->exists(int64_t{5}), ZEL_TRUE);
    EXPECT_EQ(list->exists(int64_t{99}), ZEL_FALSE);
    std::unique_ptr<ZEL::IArchivingPlatform> first(list->getArchivingPlatformByName("unix"));
    // With two rows named "unix", the look-up by name returns the earlier one (node 2), while the
    // look-up by node 6 reaches the later one.
    EXPECT_EQ(first->getNode(), 2) << "the first of two with that name";
    std::unique_ptr<ZEL::IArchivingPlatform> byNode(list->getArchivingPlatformByNode(6));
    EXPECT_STREQ(byNode->getName(), "unix");
    // Each miss pairs a call that must throw with the log line it must leave. An index equal to
    // getCount() is one past the last row. The delete frees a platform only if one is returned
    // after all.
    struct Miss {
        std::function<void()> call;
        const char* line;
    } misses[] = {
        {[&] { delete list->getArchivingPlatformByIndex(list->getCount()); },
         "error ArchivingPlatformList::getArchivingPlatformByIndex(): Value out of range"},
        {[&] { delete list->getArchivingPlatformByName("nope"); },
         "error ArchivingPlatformList::getArchivingPlatformByName(): Can't find archiving platform"},
        {[&] { delete list->getArchivingPlatformByNode(99); },
         "error ArchivingPlatformList::getArchivingPlatformByNode(): Can't find archiving platform"},
    };
    for (const Miss& m : misses) {
        // All three misses report ZEL_CAM_RC_ERR_NOT_FOUND.
        EXPECT_EQ(thrown<CamRetCode>(m.call), ZEL_CAM_RC_ERR_NOT_FOUND) << m.line;
        EXPECT_TRUE(t.sink.has(m.line)) << m.line;
    }
    // A copy outlives its list and keeps the Session.
    std::unique_ptr<ZEL::IArchivingPlatform> copy(list->getArchivingPlatformByIndex(4));
    list.reset();
    EXPECT_STREQ(copy->getName(), "pool");
    EXPECT_EQ(dynamic_cast<ZEL::ArchivingPlatform*>(copy.get())->getSession(), t.session);
}

TEST(Platforms, PoolMembers)
{
    ScenarioServer server(kPlatforms);
    SessionUnderTest t(server);
    t.connect();
    auto list = load(t);
    std::unique_ptr<ZEL::IArchivingPlatform> pool(list->getArchivingPlatformByName("pool"));
    std::unique_ptr<ZEL::IArchivingPlatformList> members(pool->getPoolMembers());
    ASSERT_EQ(members->getCount(), 2u);
    EXPECT_EQ(dynamic_cast<ZEL::ArchivingPlatformList*>(members.get())->toString(),
              "ArchivingPlatformList( unix, windows )");
    // The member query filters the host table by H_NODE with the pool's node, 5.
    auto asked = server.requests("get_host_list").back();
    EXPECT_NE(asked.find(R"(["table", ["H_NODE"], 1, [["H_NODE", ["5"]]]])"), std::string::npos) << asked;
    // No pool: 10, nothing sent.
    size_t before = server.journal().size();
    std::unique_ptr<ZEL::IArchivingPlatform> single(list->getArchivingPlatformByName("none"));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete single->getPoolMembers(); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(t.sink.has("error ArchivingJob::getPoolMembers(): The Archiving platform is not a pool"));
    EXPECT_EQ(server.journal().size(), before);
    // The platform's snapshots: loaded by its node, and reloaded by it.
    std::unique_ptr<ZEL::ISnapshotList> snapshots(single->getSnapshotList(ZEL_FALSE));
    EXPECT_EQ(snapshots->getCount(), 0u);
    snapshots->synchronize();
    auto listed = server.requests("get_host_snapshot_list");
    ASSERT_EQ(listed.size(), 2u);
    // For "none", node 4, this builds ["H_NODE", ["4"]].
    const std::string byNode = "[\"H_NODE\", [\"" + std::to_string(single->getNode()) + "\"]]";
    for (const std::string& l : listed)
        EXPECT_NE(l.find(byNode), std::string::npos) << l;
    EXPECT_NE(listed[0].find(R"(["isSynchro", "xsd:boolean", "0"])"), std::string::npos) << listed[0];
    EXPECT_NE(listed[1].find(R"(["isSynchro", "xsd:boolean", "1"])"), std::string::npos) << listed[1];
}

TEST(Platforms, EmptyList)
{
    // An empty scenario gives a list with no rows. Its toString still prints the parentheses, with
    // two spaces between them.
    ScenarioServer server("{}");
    SessionUnderTest t(server);
    t.connect();
    auto list = load(t);
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(dynamic_cast<ZEL::ArchivingPlatformList*>(list.get())->toString(), "ArchivingPlatformList(  )");
    // A look-up by name on an empty list throws instead of returning null.
    EXPECT_THROW(delete list->getArchivingPlatformByName("x"), CamRetCode);
}

TEST(Platforms, RefusalsLeaveNoList)
{
    struct Case {
        const char* refusal;
        const char* line;
    } cases[] = {
        {R"({"method": "get_host_list", "code": 42, "skip": 1})",
         "error Session::getArchivingPlatformList(): Can't get archiving platform list"},
        {R"({"method": "get_host_ostype", "code": 42, "skip": 7})",
         "error ArchivingPlatformList::load: Cannot get host OS status"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.refusal);
        std::string scenario = kPlatforms;
        // The "refusals" array is inserted before the last closing brace of the scenario, which
        // makes it a top-level key. connect must still succeed in this test, so the skip values
        // place each refusal after the calls connect makes.
        scenario.insert(scenario.rfind('}'), std::string(", \"refusals\": [") + k.refusal + "]");
        ScenarioServer server(scenario);
        SessionUnderTest t(server);
        t.connect();
        // Either refusal makes the call throw ZEL_CAM_RC_ERR_SERVER, and no list is handed back.
        // Each refusal leaves its own log line.
        EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getArchivingPlatformList(); }), ZEL_CAM_RC_ERR_SERVER);
        EXPECT_TRUE(t.sink.has(k.line));
    }
}

// Rows the server should not send: null texts read as empty, an OS mask
// that is no number; each an answer, no crash.
TEST(Platforms, HostileRows)
{
    ScenarioServer server(R"({"hosts": [
      {"H_NAME": null, "H_NODE": 1, "H_AGT_VRS_UNIX": null, "os_mask": 1},
      {"H_NAME": "text-mask", "H_NODE": 2, "os_mask": "three"}]})");
    SessionUnderTest t(server);
    // The result of connect is ignored, because the hostile rows may make it fail.
    thrown<CamRetCode>([&] { t.connect(); }); // the proxy load reads the same rows
    // The list is built on the Session and loaded by hand, so the rows are read even when connect
    // failed.
    ZEL::ArchivingPlatformList list(t.session);
    // The text mask may or may not make load throw. If it does, the OS-status line must be logged.
    // Either way, both rows must be kept.
    if (thrown<CamRetCode>([&] { list.load(nullptr); })) {
        EXPECT_TRUE(t.sink.has("error ArchivingPlatformList::load: Cannot get host OS status"));
    }
    ASSERT_EQ(list.getCount(), 2u);
    std::unique_ptr<ZEL::IArchivingPlatform> p(list.getArchivingPlatformByIndex(0));
    // Null texts read back as empty strings, and mask 1 still allows Unix browsing.
    EXPECT_STREQ(p->getName(), "");
    EXPECT_STREQ(p->getAgentUnix(), "");
    EXPECT_EQ(p->allowUnixBrowse(), ZEL_TRUE);
}

} // namespace
