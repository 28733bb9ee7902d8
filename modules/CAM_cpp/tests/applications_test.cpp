// Applications: loaded one at a time by name, key or node, and as a list
// through the Session, against the test SOAP server; look-ups, refusals,
// texts, hostile rows and copies that outlive their list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace applications_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The four applications give each look-up something to tell apart: nodes 1 and 3 share the name
// "a", node 4 has a null name and key, and "K-1" is the only key the server knows. The refusals
// array is filled in per test through scenario().
const char* const kApplications = R"({
  "server": {"application_keys": ["K-1"]},
  "applications": [{"APP_NODE": 1, "APP_NAME": "a", "APP_TYPE": 2, "APP_KEY": "k"},
                   {"APP_NODE": 2, "APP_NAME": "archiver", "APP_TYPE": 3, "APP_KEY": "K-1"},
                   {"APP_NODE": 3, "APP_NAME": "a", "APP_TYPE": 4, "APP_KEY": "k3"},
                   {"APP_NODE": 4, "APP_NAME": null, "APP_TYPE": 1, "APP_KEY": null}],
  "refusals": [@REFUSALS@]
})";

std::string scenario(const std::string& refusals = "")
{
    std::string s = kApplications;
    // Ten is the length of "@REFUSALS@", so the whole placeholder is replaced; with the default
    // empty text the server refuses nothing.
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// A plain substring test on the raw request text, so the checks hold whatever the rest of the
// request looks like.
bool holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(Application, LoadsByNameKeyOrNode)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // One look-up per kind: the column the request must name, the value it must send as text, and
    // the node expected back.
    struct Case {
        std::function<ZEL::IApplication*()> load;
        const char* keyName;
        const char* value;
        int64_t node;
    };
    ZEL::ISession* s = t.session;
    const Case cases[] = {
        {[&] { return s->getApplicationByName("archiver"); }, "APP_NAME", "archiver", 2},
        {[&] { return s->getApplicationByKey("k3"); }, "APP_KEY", "k3", 3},
        {[&] { return s->getApplicationByNode(1); }, "APP_NODE", "1", 1},
        {[&] { return s->getApplicationByName("a"); }, "APP_NAME", "a", 1},
    };
    // Each case sends one get_application_info, so the last one logged is the request that case
    // made. The name "a" gives node 1, the first of the two rows with that name. The node look-up
    // still sends its value as the string "1".
    for (const Case& c : cases) {
        std::unique_ptr<ZEL::IApplication> app(c.load());
        EXPECT_EQ(app->getApplicationNode(), c.node) << c.keyName;
        std::string request = server.requests("get_application_info").back();
        EXPECT_TRUE(holds(request, std::string(R"(["kName", "xsd:string", ")") + c.keyName + "\"]")) << request;
        EXPECT_TRUE(holds(request, std::string(R"(["kvalue", "xsd:string", ")") + c.value + "\"]")) << request;
    }
    std::unique_ptr<ZEL::IApplication> app(s->getApplicationByNode(2));
    EXPECT_STREQ(app->getApplicationName(), "archiver");
    EXPECT_STREQ(app->getApplicationKey(), "K-1");
    EXPECT_EQ(static_cast<int32_t>(app->getApplicationType()), 3);
    // The text form is checked as the code writes it, with the key unquoted and the name in
    // quotes.
    EXPECT_EQ(dynamic_cast<ZEL::Application*>(app.get())->toString(),
              "Application( APP_NODE=2 APP_NAME=\"archiver\" APP_TYPE=3\" APP_KEY=K-1 )");
}

TEST(Application, AMissLogsAndThrowsTheServersCode)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // A miss on the Session's look-ups surfaces as ZEL_CAM_RC_ERR_SERVER, whether by name or by
    // node, and is logged. The list look-ups below throw a different code.
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->getApplicationByName("nobody"); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->getApplicationByNode(99); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error Application: Application not found !"));
}

TEST(Application, NullTextsBecomeEmpty)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // Row 4's null name and key come back as empty texts, both from the getters and in toString.
    std::unique_ptr<ZEL::IApplication> app(t.session->getApplicationByNode(4));
    EXPECT_STREQ(app->getApplicationName(), "");
    EXPECT_STREQ(app->getApplicationKey(), "");
    EXPECT_EQ(dynamic_cast<ZEL::Application*>(app.get())->toString(),
              "Application( APP_NODE=4 APP_NAME=\"\" APP_TYPE=1\" APP_KEY= )");
}

TEST(Application, TheCurrentApplicationIsAskedByTheConnectKey)
{
    ScenarioServer server(scenario());
    {
        SessionUnderTest t(server);
        // The key given at connect is the one getCurrentApplication asks by, in the APP_KEY
        // column: "K-1" gives node 2.
        ASSERT_EQ(t.session->connect("App", nullptr, "K-1"), ZEL_CAM_RC_OK);
        std::unique_ptr<ZEL::IApplication> app(t.session->getCurrentApplication());
        EXPECT_EQ(app->getApplicationNode(), 2);
        EXPECT_TRUE(holds(server.requests("get_application_info").back(), R"(["kName", "xsd:string", "APP_KEY"])"));
    }
    SessionUnderTest t(server);
    t.connect();  // no key: the empty key, which the server does not know
    // With no key given, the request carries an empty kvalue. The server finds nothing, so the
    // same server code is thrown and logged.
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->getCurrentApplication(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(holds(server.requests("get_application_info").back(), R"(["kvalue", "xsd:string", ""])"));
    EXPECT_TRUE(t.sink.has("error Application: Application not found !"));
}

TEST(ApplicationList, LoadsEveryApplicationAndLooksThemUp)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IApplicationList> list(t.session->getApplicationList());
    ASSERT_EQ(list->getCount(), 4u);
    EXPECT_EQ(list->nameExists("archiver"), ZEL_TRUE);
    // Look-ups match the whole text and are case-sensitive: neither a prefix nor another case
    // counts.
    EXPECT_EQ(list->nameExists("archive"), ZEL_FALSE);  // a prefix
    EXPECT_EQ(list->nameExists("Archiver"), ZEL_FALSE);
    EXPECT_EQ(list->keyExists("K-1"), ZEL_TRUE);
    EXPECT_EQ(list->keyExists("K-"), ZEL_FALSE);
    EXPECT_EQ(list->nodeExists(3), ZEL_TRUE);
    EXPECT_EQ(list->nodeExists(5), ZEL_FALSE);

    std::unique_ptr<ZEL::IApplication> first(list->getApplicationByName("a"));
    EXPECT_EQ(first->getApplicationNode(), 1);  // the first of two
    std::unique_ptr<ZEL::IApplication> byKey(list->getApplicationByKey("k3"));
    EXPECT_EQ(byKey->getApplicationNode(), 3);
    std::unique_ptr<ZEL::IApplication> byNode(list->getApplicationByNode(2));
    EXPECT_STREQ(byNode->getApplicationName(), "archiver");

    // Every list miss throws ZEL_CAM_RC_ERR_NOT_FOUND and logs an error line naming the method.
    // Index 4 is one past the last of the four entries.
    auto expect5 = [&](auto call, const char* where, const char* text) {
        EXPECT_EQ(thrown<CamRetCode>(call), ZEL_CAM_RC_ERR_NOT_FOUND) << where;
        EXPECT_TRUE(t.sink.has(std::string("error ") + where + ": " + text)) << where;
    };
    expect5([&] { list->getApplicationByName("b"); }, "ApplicationList::getApplicationByName()",
            "Can't find application");
    expect5([&] { list->getApplicationByKey("kx"); }, "ApplicationList::getApplicationByKey()",
            "Can't find application");
    expect5([&] { list->getApplicationByNode(9); }, "ApplicationList::getApplicationByNode()",
            "Can't find application");
    expect5([&] { list->getApplicationByIndex(4); }, "ApplicationList::getApplicationByIndex()",
            "Value out of range");

    EXPECT_EQ(dynamic_cast<ZEL::ApplicationList*>(list.get())->toString(),
              "ApplicationList(\n"
              " Application( APP_NODE=1 APP_NAME=\"a\" APP_TYPE=2\" APP_KEY=k ),\n"
              " Application( APP_NODE=2 APP_NAME=\"archiver\" APP_TYPE=3\" APP_KEY=K-1 ),\n"
              " Application( APP_NODE=3 APP_NAME=\"a\" APP_TYPE=4\" APP_KEY=k3 ),\n"
              " Application( APP_NODE=4 APP_NAME=\"\" APP_TYPE=1\" APP_KEY= )\n)");

    // A copy outlives its list.
    std::unique_ptr<ZEL::IApplication> kept(list->getApplicationByIndex(1));
    // The application got by index is the caller's own object: it is still readable after its list
    // is deleted.
    list.reset();
    EXPECT_STREQ(kept->getApplicationName(), "archiver");
    EXPECT_STREQ(kept->getApplicationKey(), "K-1");
}

TEST(ApplicationList, AnEmptyListAnswersNoAndThrows5)
{
    // A scenario with no application rows: every look-up answers no or throws, and none of them
    // reaches the server.
    ScenarioServer server(R"({"applications": []})");
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IApplicationList> list(t.session->getApplicationList());
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(list->nameExists(""), ZEL_FALSE);
    EXPECT_EQ(list->keyExists(""), ZEL_FALSE);
    EXPECT_EQ(list->nodeExists(0), ZEL_FALSE);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getApplicationByName(""); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getApplicationByKey(""); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getApplicationByNode(0); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getApplicationByIndex(0); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(dynamic_cast<ZEL::ApplicationList*>(list.get())->toString(), "ApplicationList(\n \n)");
}

TEST(ApplicationList, ARefusedListThrowsTheServersCode)
{
    // The server refuses the list with its own code 23. The client throws ZEL_CAM_RC_ERR_SERVER
    // instead and logs that the list could not be had.
    ScenarioServer server(scenario(R"({"method": "get_application_list", "code": 23})"));
    SessionUnderTest t(server);
    t.connect();
    EXPECT_EQ(thrown<CamRetCode>([&] { t.session->getApplicationList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(t.sink.has("error ApplicationList::load(): Can't get application list"));
}

TEST(Application, MetadataAreAskedByTheApplicationsNode)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IApplication> app(t.session->getApplicationByNode(3));
    size_t before = server.journal().size();
    // The scenario holds no metadata, so the call may throw. thrown() catches that, and delete
    // releases whatever comes back otherwise; only the request matters here.
    thrown<CamRetCode>([&] { delete app->getMetadataByName("colour"); });
    std::vector<std::string> journal = server.journal();
    ASSERT_GT(journal.size(), before);
    // The first request sent after the application was loaded is the metadata look-up. It must
    // name APP_NODE before C_NAME and carry both values as strings.
    const std::string& request = journal[before];
    size_t node = request.find("APP_NODE"), name = request.find("C_NAME");
    ASSERT_NE(node, std::string::npos) << request;
    ASSERT_NE(name, std::string::npos) << request;
    EXPECT_LT(node, name);
    EXPECT_TRUE(holds(request, "\"3\"")) << request;
    EXPECT_TRUE(holds(request, "\"colour\"")) << request;
}

TEST(Application, TheMetadataListIsAskedByTheApplicationsNode)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IApplication> app(t.session->getApplicationByNode(3));
    size_t before = server.journal().size();
    std::unique_ptr<ZEL::IMetadataList> list(app->getMetadataList());
    ASSERT_NE(list, nullptr);
    // The server has no criteria for node 3, so the answer is an empty list and nothing is thrown.
    EXPECT_EQ(list->getCount(), 0u);
    std::vector<std::string> journal = server.journal();
    ASSERT_GT(journal.size(), before);
    EXPECT_TRUE(holds(journal[before], "APP_NODE")) << journal[before];
    EXPECT_TRUE(holds(journal[before], "\"3\"")) << journal[before];
}

} // namespace applications_test
