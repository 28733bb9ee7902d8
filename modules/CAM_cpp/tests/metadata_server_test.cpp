// Metadata through the Session and the engine against the test SOAP server
// playing a scenario: the getters' requests and debug lines, the engine's
// refusals and what they leave, the look-up by name, the store and its
// kinds, and the criteria and organisations created through lists.
#include <gtest/gtest.h>

#include <time.h>

#include <memory>
#include <regex>
#include <string>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace metadata_server_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The scenario the test server plays. It has eight criterion rows. 102 and 104 are list boxes with
// combo texts, 109 belongs to application node 7 (the node K-1 maps to), 109 and 110 have no
// organisation, and 111 and 112 share the name Twice. One stored value ties criterion 103 to
// object 5001. @MORE@ marks where scenario() splices extra top-level keys.
const char* const kCriteria = R"({
  "server": {"session_id": 4713, "application_keys": ["K-1"], "application_nodes": {"K-1": 7}},
  "hosts": [{"H_NAME": "@HOST@", "H_NODE": 12, "os_mask": 1}],
  "criterion_organisations": [
    {"CO_NODE": 11, "CO_NAME": "Projects", "CO_FATHER": null, "CO_STAMPS": 1700000000},
    {"CO_NODE": 12, "CO_NAME": "Production", "CO_FATHER": null, "CO_STAMPS": 1700000001},
    {"CO_NODE": 14, "CO_NAME": "Drafts", "CO_FATHER": 11, "CO_STAMPS": 1700000003}],
  "criteria": [
    {"C_NODE": 101, "C_NAME": "Approved", "C_TYPE": 1, "CO_NODE": 11},
    {"C_NODE": 102, "C_NAME": "Stage", "C_TYPE": 2, "C_DEFAULT": 1, "CO_NODE": 11,
     "combo": {"1": "Draft", "2": "Review", "3": "Final"}},
    {"C_NODE": 103, "C_NAME": "Owner", "C_TYPE": 3, "CO_NODE": 14},
    {"C_NODE": 104, "C_NAME": "Kind", "C_TYPE": 2, "C_DEFAULT": 0, "CO_NODE": 12, "combo": {"5": "Film"}},
    {"C_NODE": 109, "C_NAME": "Site", "C_TYPE": 3, "CO_NODE": null, "APP_NODE": 7},
    {"C_NODE": 110, "C_NAME": "Tag", "C_TYPE": 3, "CO_NODE": null},
    {"C_NODE": 111, "C_NAME": "Twice", "C_TYPE": 3, "CO_NODE": 11},
    {"C_NODE": 112, "C_NAME": "Twice", "C_TYPE": 3, "CO_NODE": 12}],
  "values": [{"kind": "O_NODE", "node": 5001, "C_NODE": 103, "CO_VALUE": "blue"}]
  @MORE@
})";

// Returns kCriteria with the marker replaced. With no argument the marker just vanishes. Otherwise
// ", " plus the argument goes in, because the template's last member carries no trailing comma.
// For example, scenario(R"("refusals": [...])") ends as `"values": [...] , "refusals": [...] }`.
std::string scenario(const std::string& more = "")
{
    std::string s = kCriteria;
    // 6 is the length of "@MORE@"; the marker is always present in kCriteria, so find never
    // returns npos here.
    s.replace(s.find("@MORE@"), 6, more.empty() ? "" : ", " + more);
    return s;
}

// A journal line holds the text (JSON as the journal writes it).
bool holds(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// Journal fragments in the shape the journal writes them: parameter name, XSD type, value; holds()
// matches them as substrings of a whole request line.
const std::string kNilFilter = R"(["filter", "nil"])";
const std::string kSubTree = R"(["isSubTree", "xsd:boolean", "1"])";

TEST(MetadataSession, GettersAskTheServerAsTheyShould)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    ZEL::ISession* s = t.session;

    std::unique_ptr<ZEL::IMetadataList> all(s->getMetadataList());
    // The scenario has eight rows, and 111 and 112 share one name, which gives seven.
    EXPECT_EQ(all->getCount(), 7u);  // the two rows named Twice merged into one
    // The full list costs exactly one get_criterion_list, with no filter, the sub-tree flag set
    // and the application flag cleared.
    auto lists = server.requests("get_criterion_list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(holds(lists[0], kNilFilter) && holds(lists[0], kSubTree) &&
                holds(lists[0], R"(["isApplication", "xsd:boolean", "0"])"))
        << lists[0];
    // One get_criterion_info per list box, by its node.
    auto infos = server.requests("get_criterion_info");
    // One info request per list-box criterion, in reply order: 102 first, then 104, each naming
    // the node as a string in kValue.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(holds(infos[0], R"(["kValue", "xsd:string", "102"])")) << infos[0];
    EXPECT_TRUE(holds(infos[1], R"(["kValue", "xsd:string", "104"])")) << infos[1];
    EXPECT_TRUE(t.sink.has("debug Session::getMetadataList()"));
    std::unique_ptr<ZEL::IMetadata> stage(all->getMetadata("Stage", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE,
                                                            ZEL_TRUE));
    std::unique_ptr<ZEL::IListBox> box(stage->getListBox());
    // 102 carries three combo entries and no stored value, so the box selects C_DEFAULT 1, whose
    // text is Draft.
    EXPECT_EQ(box->getEntryCount(), 3);
    EXPECT_STREQ(box->getSelectedValue(), "Draft");

    std::unique_ptr<ZEL::IMetadataList> custom(s->getCustomMetadataList());
    lists = server.requests("get_criterion_list");
    // The custom list sends a filter table whose single APP_NODE column holds the one value "\n".
    EXPECT_TRUE(holds(lists.back(), R"(["table", ["APP_NODE"], 1, [["APP_NODE", ["\n"]]]])")) << lists.back();
    // Of the seven merged criteria only Site (109) has an APP_NODE, leaving six.
    EXPECT_EQ(custom->getCount(), 6u);  // every criterion without application
    EXPECT_TRUE(t.sink.has("debug Session::getCustomMetadataList()"));

    std::unique_ptr<ZEL::IMetadataList> root(s->getRootMetadataList());
    lists = server.requests("get_criterion_list");
    EXPECT_TRUE(holds(lists.back(), R"(["table", ["CO_NODE"], 1, [["CO_NODE", ["\n"]]]])")) << lists.back();
    // The root list filters on CO_NODE the same way and records CAM_UNSET_LONG as its organisation
    // node rather than any real node.
    EXPECT_EQ(dynamic_cast<ZEL::MetadataList&>(*root).getCriterionOrganisationNode(), CAM_UNSET_LONG);
    EXPECT_TRUE(t.sink.has("debug Session::getRootMetadataList()"));

    // getMetadataListV1: 1 is refused before anything, 0 is getMetadataList.
    const size_t before = server.journal().size();
    // The lines are cleared so the next has() sees only what the V1 call itself wrote.
    t.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getMetadataListV1(ZEL_TRUE); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    // An unchanged journal size shows the refusal came before any request was made.
    EXPECT_EQ(server.journal().size(), before);
    EXPECT_EQ(t.sink.errors(), 0u);
    // The debug line is written even though the call is refused, so logging precedes the flag
    // check.
    EXPECT_TRUE(t.sink.has("debug Session::getMetadataList()"));
    std::unique_ptr<ZEL::IMetadataList> v1(s->getMetadataListV1(ZEL_FALSE));
    // V1 with false behaves as getMetadataList and returns the same seven criteria.
    EXPECT_EQ(v1->getCount(), all->getCount());

    // Without an application key: 1, nothing sent.
    const size_t before2 = server.journal().size();
    // A plain connect() sets no application key, so the current application's list is refused with
    // ZEL_CAM_RC_ERR_PERM and nothing is sent.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getCurrentApplicationMetadataList(); }), ZEL_CAM_RC_ERR_PERM);
    EXPECT_EQ(server.journal().size(), before2);
    EXPECT_TRUE(t.sink.has("debug Session::getCurrentMetadataList()"));

    std::unique_ptr<ZEL::IMetadataList> empty(s->getEmptyMetadataList());
    EXPECT_EQ(empty->getCount(), 0u);
    // The empty list is built locally: the journal still has the size it had before the refused
    // call.
    EXPECT_EQ(server.journal().size(), before2);
    EXPECT_TRUE(server.errors().empty());
}

TEST(MetadataSession, TheCurrentApplicationsCriteria)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    // Connecting with key K-1 gives the session application node 7, per the scenario's
    // application_nodes.
    ASSERT_EQ(t.session->connect("App", nullptr, "K-1"), ZEL_CAM_RC_OK);
    std::unique_ptr<ZEL::IMetadataList> mine(t.session->getCurrentApplicationMetadataList());
    auto lists = server.requests("get_criterion_list");
    ASSERT_EQ(lists.size(), 1u);
    // With a key, the single list request sets isApplication to 1 instead of 0.
    EXPECT_TRUE(holds(lists[0], R"(["isApplication", "xsd:boolean", "1"])")) << lists[0];
    // Only Site (109) has APP_NODE 7, so exactly one criterion comes back, at index 0.
    ASSERT_EQ(mine->getCount(), 1u);
    std::unique_ptr<ZEL::IMetadata> site(mine->getMetadata(uint64_t(0)));
    EXPECT_STREQ(site->getName(), "Site");
}

TEST(MetadataSession, LookUpByName)
{
    // The refusal lets four get_criterion_list requests through. These are the look-ups of Tag,
    // Twice and Nothing and the engine's static call, so only the final look-up of Tag is refused.
    ScenarioServer server(scenario(R"("refusals": [{"method": "get_criterion_list", "code": 1, "skip": 4}])"));
    SessionUnderTest t(server);
    t.connect();
    ZEL::ISession* s = t.session;
    std::unique_ptr<ZEL::IMetadata> tag(s->getCustomMetadataByName("Tag"));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->getCNode(), 110);
    auto lists = server.requests("get_criterion_list");
    // A look-up by name adds a C_NAME column beside the APP_NODE column in the same one-row filter
    // table.
    EXPECT_TRUE(holds(lists.back(), R"(["table", ["APP_NODE", "C_NAME"], 1, [["APP_NODE", ["\n"]], ["C_NAME", ["Tag"]]]])"))
        << lists.back();
    EXPECT_TRUE(t.sink.has("debug Session::getMetadataByName()"));

    // Two rows: the last kept.
    std::unique_ptr<ZEL::IMetadata> twice(s->getCustomMetadataByName("Twice"));
    ASSERT_TRUE(twice);
    // 112 is the later of the two Twice rows in the reply.
    EXPECT_EQ(twice->getCNode(), 112);

    // Nothing matched: null, after the information line.
    t.sink.lines.clear();
    // Through the Session an unmatched name yields a null pointer rather than an exception.
    EXPECT_EQ(s->getCustomMetadataByName("Nothing"), nullptr);
    EXPECT_TRUE(t.sink.has("information MetadataEngine::getMetadataByName(): Metadata does not exists"));
    // The engine's static throws 5 for it.
    CAMStrSearchCriteria byName{"C_NAME", "Nothing"};
    // The criteria array is null-terminated; the engine reads clauses until the null entry.
    CAMStrSearchCriteria* criteria[] = {&byName, nullptr};
    t.sink.lines.clear();
    // The same empty result, reached through the static engine call, throws
    // ZEL_CAM_RC_ERR_NOT_FOUND instead of returning null.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete ZEL::MetadataEngine::getMetadataByName(t.session, criteria); }),
              ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.has("information MetadataEngine::getMetadataByName(): Metadata does not exists"));
    // A list command's own 5 (a reply without its table, the fifth) passes
    // through.
    t.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getCustomMetadataByName("Tag"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // This time the code comes from the refused request, so the line is the error one, not the
    // information line.
    EXPECT_TRUE(t.sink.has("error MetadataEngine::getMetadataByName(): Can't get metadata"));
}

TEST(MetadataEngineErrors, RefusalsLeaveNoList)
{
    // One code variable serves all blocks; getLastError overwrites it with the code the session
    // kept from the latest server refusal.
    ZEL::ZELServerErrorCode word{};
    {
        ScenarioServer server(scenario(R"("refusals": [{"method": "get_criterion_list", "code": 42}])"));
        SessionUnderTest t(server);
        t.connect();
        const auto code = thrown<CamRetCode>([&] { delete t.session->getMetadataList(); });
        ASSERT_TRUE(code.has_value());
        // Only a non-OK code is required; the server's own number is checked through getLastError
        // below.
        EXPECT_NE(*code, ZEL_CAM_RC_OK);
        EXPECT_TRUE(t.sink.has("error MetadataEngine::getMetadataList(): Can't get metadata list"));
        t.session->getLastError(word);
        EXPECT_EQ(static_cast<int>(word), 42);
    }
    {
        // skip 1 lets the info request for 102 through and refuses the one for 104 with 17.
        ScenarioServer server(scenario(R"("refusals": [{"method": "get_criterion_info", "code": 17, "skip": 1}])"));
        SessionUnderTest t(server);
        t.connect();
        EXPECT_TRUE(thrown<CamRetCode>([&] { delete t.session->getMetadataList(); }).has_value());
        EXPECT_TRUE(t.sink.has("error MetadataEngine::getMetadataList(): Can't get metadata information"));
        // Two info requests were sent and none followed the refused second one.
        EXPECT_EQ(server.count("get_criterion_info"), 2u);
        t.session->getLastError(word);
        EXPECT_EQ(static_cast<int>(word), 17);
    }
    {
        // A combo row for a criterion the reply does not carry.
        ScenarioServer server(scenario(R"("stray_combo": [{"C_NODE": 999, "CC_ORDER": 1, "CC_NAME": "lost"}])"));
        SessionUnderTest t(server);
        t.connect();
        // The combo row names node 999, which is absent from the list. The row fails in
        // UpdateComboElem with ZEL_CAM_RC_ERR_NOT_FOUND, and that code passes through unchanged.
        EXPECT_EQ(thrown<CamRetCode>([&] { delete t.session->getMetadataList(); }), ZEL_CAM_RC_ERR_NOT_FOUND);
        EXPECT_TRUE(t.sink.has("error MetadataList::UpdateComboElem(): Element not found in the list"));
        // The list-level error line is absent, so the combo failure is not rewrapped as a list
        // failure.
        EXPECT_FALSE(t.sink.has("error MetadataEngine::getMetadataList(): Can't get metadata list"));
        // No info request was sent, so the combo rows are applied before any get_criterion_info is
        // made.
        EXPECT_EQ(server.count("get_criterion_info"), 0u);
    }
    {
        ScenarioServer server(scenario(R"("refusals": [{"method": "get_criterion_organisation_list", "code": 42}])"));
        SessionUnderTest t(server);
        t.connect();
        EXPECT_TRUE(thrown<CamRetCode>([&] { delete t.session->getRootMetadataOrganisationList(); }).has_value());
        EXPECT_TRUE(t.sink.has("error MetadataEngine::getOrganisationList(): Can't get metadata organisation"));
    }
}

TEST(MetadataEngineStore, KindsOpcodesAndWholeNodes)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    ZEL::Session* s = t.session;
    // Asks for the criteria stored on object 5001 of kind O_NODE. Only criterion 103 holds a value
    // there.
    std::unique_ptr<ZEL::MetadataList> list(ZEL::MetadataEngine::getMetadataList(s, "O_NODE", "5001", 0, ZEL_FALSE));
    ASSERT_EQ(list->getCount(), 1u);
    auto objectLists = server.requests("get_criterion_object_list");
    ASSERT_EQ(objectLists.size(), 1u);
    EXPECT_TRUE(holds(objectLists[0], R"(["kName", "xsd:string", "O_NODE"])")) << objectLists[0];

    // Only unset opcodes: nothing sent.
    const size_t before = server.journal().size();
    // Loaded elements keep unset opcodes, so kind 1 has nothing to store and returns OK without a
    // request.
    EXPECT_EQ(ZEL::MetadataEngine::setMetadataList(s, list.get(), 1, 5001), ZEL_CAM_RC_OK);
    // Kind 5: 13 and its line, nothing sent.
    EXPECT_EQ(ZEL::MetadataEngine::setMetadataList(s, list.get(), 5, 5001), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(t.sink.has("error MetadataEngine::setMetadataList(): Invalid item type"));
    EXPECT_EQ(server.journal().size(), before);

    // An archive node above 2^31 goes whole.
    std::unique_ptr<ZEL::IMetadataList> all(static_cast<ZEL::ISession*>(s)->getMetadataList());
    std::unique_ptr<ZEL::IMetadata> tag(all->getMetadata("Tag", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
    tag->setStringValue("on the archive");
    ZEL::MetadataList onArchive(s);
    // Adding with ZEL_TRUE gives the copy the ADD opcode, which reaches the request as Opcode "1".
    onArchive.addMetadata(tag.get(), ZEL_TRUE);
    // Kind 4 stores on an archive through set_criterion_object_archive. 3000000000 exceeds the
    // 32-bit signed range and still appears unchanged as A_NODE.
    EXPECT_EQ(ZEL::MetadataEngine::setMetadataList(s, &onArchive, 4, 3000000000LL), ZEL_CAM_RC_OK);
    auto stores = server.requests("set_criterion_object_archive");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(holds(stores[0], R"([["C_NODE", ["110"]], ["CO_VALUE", ["on the archive"]], ["Opcode", ["1"]], ["A_NODE", ["3000000000"]]])"))
        << stores[0];

    // An unknown criterion node: the server's 17 comes back as the code.
    CAMStr_Criterion r = CAMZero_Criterion;
    r.C_NODE = 4242;
    r.C_TYPE = 3;
    r.C_NAME = const_cast<char*>("Ghost");
    ZEL::Metadata ghost(&r);
    // A Metadata built from a raw record is given the session explicitly before it joins a list.
    ghost.setSession(s);
    ZEL::MetadataList withGhost(s);
    withGhost.addMetadata(&ghost, ZEL_TRUE);
    // Added with ZEL_TRUE, the ghost is actually sent; the scenario has no node 4242, so the store
    // fails.
    EXPECT_NE(ZEL::MetadataEngine::setMetadataList(s, &withGhost, 1, 5001), ZEL_CAM_RC_OK);
}

TEST(MetadataCreation, CriteriaAndOrganisationsMadeThroughLists)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    ZEL::ISession* s = t.session;
    std::unique_ptr<ZEL::IMetadataOrganisationList> roots(s->getRootMetadataOrganisationList());
    // Only Projects (11) and Production (12) have a null father.
    EXPECT_EQ(roots->getCount(), 2u);
    // "PRO" is no whole name, so it is matched as a prefix regardless of case; Projects comes
    // before Production and wins.
    std::unique_ptr<ZEL::MetadataOrganisation> projects(roots->getOrganisation("PRO", ZEL_FALSE));
    EXPECT_STREQ(projects->getName(), "Projects");

    // Creation below node 11.
    std::unique_ptr<ZEL::IMetadataOrganisationList> below(projects->getOrganisationList());
    // Below node 11 there is only Drafts (14).
    EXPECT_EQ(below->getCount(), 1u);
    const int64_t t0 = time(nullptr);
    // With ZEL_TRUE an unknown name is created on the server and appended to this list, here at
    // index 1.
    std::unique_ptr<ZEL::MetadataOrganisation> made(below->getOrganisation("Later", ZEL_TRUE));
    const int64_t t1 = time(nullptr);
    EXPECT_EQ(below->getCount(), 2u);
    std::unique_ptr<ZEL::MetadataOrganisation> kept(below->getOrganisation(uint64_t(1)));
    EXPECT_EQ(kept->getNode(), made->getNode());
    EXPECT_EQ(made->getFather(), 11);
    EXPECT_GE(made->getStamps(), t0);
    // The creation stamp is read from the clock during the call, so it falls between t0 and t1.
    EXPECT_LE(made->getStamps(), t1);
    auto orgs = server.requests("create_criterion_organisation");
    ASSERT_EQ(orgs.size(), 1u);
    EXPECT_TRUE(holds(orgs[0], R"(["table", ["CO_NAME", "CO_FATHER", "CO_STAMPS"], 1, [["CO_NAME", ["Later"]], ["CO_FATHER", ["11"]])"))
        << orgs[0];

    // A criterion in it through its list, then found without a request.
    std::unique_ptr<ZEL::IMetadataList> criteria(made->getMetadataList());
    // The new organisation has no criteria yet.
    EXPECT_EQ(criteria->getCount(), 0u);
    const int64_t c0 = time(nullptr);
    std::unique_ptr<ZEL::IMetadata> reviewer(criteria->getMetadata("Reviewer", ZEL_TRUE, ZEL::ZEL_METADATA_TYPE_STRING,
                                                                   ZEL_FALSE, ZEL_TRUE));
    const int64_t c1 = time(nullptr);
    // A criterion created through a list carries the ADD opcode.
    EXPECT_EQ(dynamic_cast<ZEL::Metadata&>(*reviewer).getOpcode(), ZEL::ZEL_METADATA_ON_OBJECT_ACTION_ADD);
    EXPECT_EQ(criteria->getCount(), 1u);
    auto creates = server.requests("create_criterion");
    ASSERT_EQ(creates.size(), 1u);
    // create_criterion is sent with the new organisation's node as CO_NODE.
    EXPECT_TRUE(holds(creates[0], "[\"CO_NODE\", [\"" + std::to_string(made->getNode()) + "\"]]")) << creates[0];
    std::smatch stamps;
    // C_STAMPS is read from the request and must lie between c0 and c1, the clock readings around
    // the creation.
    ASSERT_TRUE(std::regex_search(creates[0], stamps, std::regex(R"re(\["C_STAMPS", \["(\d+)"\]\])re")));
    EXPECT_GE(std::stoll(stamps[1]), c0);
    EXPECT_LE(std::stoll(stamps[1]), c1);
    std::unique_ptr<ZEL::IMetadata> again(criteria->getMetadata("Reviewer", ZEL_TRUE, ZEL::ZEL_METADATA_TYPE_STRING,
                                                                ZEL_FALSE, ZEL_TRUE));
    EXPECT_EQ(again->getCNode(), reviewer->getCNode());
    // The second look-up finds Reviewer in the list and sends no second create_criterion.
    EXPECT_EQ(server.count("create_criterion"), 1u);

    // The same name again in that organisation: the server's 285.
    ZEL::MetadataList other(t.session);
    // This list is empty but points at the same organisation. The local existence check therefore
    // passes, and the duplicate reaches the server.
    other.setCriterionOrganisationNode(made->getNode());
    t.sink.lines.clear();
    EXPECT_TRUE(thrown<CamRetCode>([&] {
                    delete other.createMetadata("Reviewer", ZEL::ZEL_METADATA_TYPE_STRING, ZEL_FALSE);
                }).has_value());
    EXPECT_TRUE(t.sink.has("error MetadataList::createMetadata(): CAMCreateCriterionV2 failed"));
    ZEL::ZELServerErrorCode word{};
    t.session->getLastError(word);
    EXPECT_EQ(static_cast<int>(word), 285);
    // The refused creation adds nothing to the list.
    EXPECT_EQ(other.getCount(), 0u);

    // A list box with its entries in ascending order.
    ZEL::ListBox box({{3, "Final"}, {1, "Draft"}, {2, "Review"}}, 2);
    std::unique_ptr<ZEL::IMetadata> step(criteria->createMetadata("Step", &box, ZEL_TRUE));
    creates = server.requests("create_criterion");
    // The combo texts are sent ordered by entry number (1, 2, 3), whatever order the box was built
    // in.
    EXPECT_TRUE(holds(creates.back(), R"(["comboList", "array", "xsd:string[3]", [["xsd:string", "Draft"], ["xsd:string", "Review"], ["xsd:string", "Final"]]])"))
        << creates.back();
    // The box's selected entry becomes the criterion's default.
    EXPECT_TRUE(holds(creates.back(), R"(["C_DEFAULT", ["2"]])")) << creates.back();
    EXPECT_EQ(dynamic_cast<ZEL::Metadata&>(*step).getEntries().size(), 3u);

    // A refused organisation.
    ScenarioServer refusing(scenario(R"("refusals": [{"method": "create_criterion_organisation", "code": 42}])"));
    SessionUnderTest u(refusing);
    u.connect();
    std::unique_ptr<ZEL::IMetadataOrganisationList> r2(u.session->getRootMetadataOrganisationList());
    EXPECT_TRUE(thrown<CamRetCode>([&] { delete r2->getOrganisation("New", ZEL_TRUE); }).has_value());
    EXPECT_TRUE(u.sink.has("error MetadataorganisationList::getOrganisation(): Can't create metadata organisation"));
    // The refused creation leaves the list with its two original roots.
    EXPECT_EQ(r2->getCount(), 2u);
}

} // namespace metadata_server_test
