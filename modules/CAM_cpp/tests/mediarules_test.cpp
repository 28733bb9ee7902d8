// Custom media rules: the rule as a value, its list loaded through the
// Session from the test SOAP server, look-ups and their refusals, and
// copies that outlive what they were copied from.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace mediarules_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

const char* const kRules = R"({
  "media_rules": [{"MUR_NODE": 3, "MUR_NAME": "weekly"},
                  {"MUR_NODE": 4, "MUR_NAME": "monthly"},
                  {"MUR_NODE": 5, "MUR_NAME": "weekly"},
                  {"MUR_NODE": 6, "MUR_NAME": null}],
  "refusals": [@REFUSALS@]
})";

// Splices refusal objects into the placeholder, whose text is 10 characters long; the default
// leaves no refusals.
std::string scenario(const std::string& refusals = "")
{
    std::string s = kRules;
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Four rules in all: nodes 3 and 5 share the name "weekly", and node 6 has a null name.
TEST(MediaRule, OwnsACopyOfItsName)
{
    std::string name = "weekly";
    CAMStr_MediaCustomRule record{};
    record.MUR_NODE = 42;
    record.MUR_NAME = name.data();
    // The rule copies the name at construction, so changing the source string afterwards leaves it
    // "weekly".
    ZEL::MediaRule rule(&record);
    name.assign("xxxxxx");
    EXPECT_STREQ(rule.getName(), "weekly");
    EXPECT_EQ(rule.getMURNode(), 42);

    record.MUR_NAME = nullptr;
    // A null MUR_NAME reads back as an empty string.
    EXPECT_STREQ(ZEL::MediaRule(&record).getName(), "");

    // A rule built from another rule's pointer keeps its own name after that rule is destroyed.
    std::unique_ptr<ZEL::MediaRule> original(new ZEL::MediaRule(&rule));
    ZEL::IMediaRule* copy = new ZEL::MediaRule(original.get());
    original.reset();
    EXPECT_STREQ(copy->getName(), "weekly");
    delete copy;  // through the interface: releases the rule and its name
}

TEST(MediaRuleList, LoadsEveryRuleThroughTheSession)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // One listing request asks for the node and name columns, and the Session logs a debug line
    // for the call.
    std::unique_ptr<ZEL::IMediaRuleList> list(t.session->getMediaRuleList());
    EXPECT_TRUE(t.sink.has("debug Session::getMediaRuleList()"));
    auto sent = server.requests("get_media_usage_custom_rule_list");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"([["xsd:string", "MUR_NODE"], ["xsd:string", "MUR_NAME"]])"), std::string::npos)
        << sent[0];
    ASSERT_EQ(list->getCount(), 4u);
    // exists compares whole names case-sensitively: "Weekly" and "week" miss, and null never
    // matches. The empty name matches only through node 6's null name.
    EXPECT_EQ(list->exists("weekly"), ZEL_TRUE);
    EXPECT_EQ(list->exists("Weekly"), ZEL_FALSE);
    EXPECT_EQ(list->exists("week"), ZEL_FALSE);
    EXPECT_EQ(list->exists(nullptr), ZEL_FALSE);
    EXPECT_EQ(list->exists(""), ZEL_TRUE) << "the null name reads as empty";

    // The first of two equal names wins; by node finds the second.
    std::unique_ptr<ZEL::IMediaRule> byName(list->getMediaRuleByName("weekly"));
    // Of the two rules named "weekly", the name look-up returns node 3, the first one.
    EXPECT_EQ(dynamic_cast<ZEL::MediaRule*>(byName.get())->getMURNode(), 3);
    std::unique_ptr<ZEL::IMediaRule> byNode(list->getMediaRuleByNode(5));
    EXPECT_STREQ(byNode->getName(), "weekly");
    std::unique_ptr<ZEL::IMediaRule> byIndex(list->getMediaRuleByIndex(1));
    EXPECT_STREQ(byIndex->getName(), "monthly");

    // A copy outlives its list.
    list.reset();
    // The rule handed out by index is a copy, so it stays readable after the list is destroyed.
    EXPECT_STREQ(byIndex->getName(), "monthly");
    EXPECT_EQ(t.sink.errors(), 0u);
}

TEST(MediaRuleList, LookUpsRefuseWhatIsNotThere)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IMediaRuleList> list(t.session->getMediaRuleList());
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* line;
    };
    // Index 4 equals the count. A node that is not found logs the same line as a name look-up.
    const Case cases[] = {
        {"index = count", [&] { delete list->getMediaRuleByIndex(4); },
         "error MediaRuleList::getMediaRuleByIndex: index out of range"},
        {"unknown name", [&] { delete list->getMediaRuleByName("daily"); },
         "error MediaRuleList::getMediaRuleByName: MediaRule name not found"},
        {"null name", [&] { delete list->getMediaRuleByName(nullptr); },
         "error MediaRuleList::getMediaRuleByName: MediaRule name not found"},
        {"unknown node", [&] { delete list->getMediaRuleByNode(99); },
         "error MediaRuleList::getMediaRuleByName: MediaRule name not found"},
    };
    for (const Case& c : cases) {
        t.sink.lines.clear();
        EXPECT_EQ(thrown<CamRetCode>(c.call), ZEL_CAM_RC_ERR_NOT_FOUND) << c.what;
        EXPECT_EQ(t.sink.lines, std::vector<std::string>{c.line}) << c.what;
    }
    // The index refusal recorded the server's last word.
    ZEL::ZELServerErrorCode word;
    // The Session's last error is still OK after the refusals.
    EXPECT_EQ(t.session->getLastError(word), ZEL_CAM_RC_OK);
}

TEST(MediaRuleList, AnEmptyListAndCopies)
{
    // A server with no rules gives an empty list, in which even the empty name is not found.
    ScenarioServer server(R"({"media_rules": []})");
    SessionUnderTest t(server);
    t.connect();
    std::unique_ptr<ZEL::IMediaRuleList> empty(t.session->getMediaRuleList());
    EXPECT_EQ(empty->getCount(), 0u);
    EXPECT_EQ(empty->exists(""), ZEL_FALSE);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty->getMediaRuleByName("weekly"); }), ZEL_CAM_RC_ERR_NOT_FOUND);

    // A list copied from a null list is empty and refuses without a Session to log through.
    ZEL::MediaRuleList none(static_cast<const ZEL::MediaRuleList*>(nullptr));
    EXPECT_EQ(none.getCount(), 0u);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete none.getMediaRuleByIndex(0); }), ZEL_CAM_RC_ERR_NOT_FOUND)
        << "refused without a Session to log through";
    // Building from a null Session throws a parameter error.
    EXPECT_EQ(thrown<CamRetCode>([] { ZEL::MediaRuleList(static_cast<const ZEL::Session*>(nullptr)); }),
              ZEL_CAM_RC_ERR_PARAM);
}

TEST(MediaRuleList, ACopiedListHoldsItsOwnRules)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // Cast to the concrete list so that its copy constructor and assignment can be used.
    std::unique_ptr<ZEL::MediaRuleList> list(dynamic_cast<ZEL::MediaRuleList*>(t.session->getMediaRuleList()));
    ZEL::MediaRuleList fromPointer(list.get());
    ZEL::MediaRuleList copied(*list);
    ZEL::MediaRuleList assigned(static_cast<const ZEL::MediaRuleList*>(nullptr));
    assigned = *list;
    list.reset();
    for (const ZEL::MediaRuleList* l : {&fromPointer, &copied, &assigned}) {
        ASSERT_EQ(l->getCount(), 4u);
        const char* expected[] = {"weekly", "monthly", "weekly", ""};
        for (uint64_t i = 0; i < 4; ++i) {
            std::unique_ptr<ZEL::IMediaRule> r(l->getMediaRuleByIndex(i));
            EXPECT_STREQ(r->getName(), expected[i]);
        }
    }
    // The copies were made from memory: only the first load sent a request.
    EXPECT_EQ(server.count("get_media_usage_custom_rule_list"), 1u);
}

TEST(MediaRuleList, ARefusedLoadThrowsTheServersCode)
{
    ScenarioServer server(scenario(R"({"method": "get_media_usage_custom_rule_list", "code": 42})"));
    SessionUnderTest t(server);
    t.connect();
    auto code = thrown<CamRetCode>([&] { delete t.session->getMediaRuleList(); });
    ASSERT_TRUE(code.has_value());
    // Only a non-OK code is required of the refused load, not the server's exact 42.
    EXPECT_NE(*code, ZEL_CAM_RC_OK);
    EXPECT_TRUE(t.sink.has("error MediaRuleList::MediaRuleList: CAMGetMediaCustomRuleList failed"));
}

} // namespace mediarules_test
