// Archived instances against the test SOAP server: digests, storage
// sessions and their details, media, metadata, duration, tree volume,
// instance lists and the refusals of each, and rows a server could send
// that hold nulls, unknown numbers and very long texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/camcpp.h"

namespace instances_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// Scenario for the test SOAP server. Manager 7 (type 5) owns container 70, manager 8 has type 10
// and manager 9 type 12, and the type lists are keyed by mode "1" and "2". Type 3 has two
// digest-type rows. Instance 8001 carries a null access time, a null group, two type-3 digests, a
// null hash and the unknown types 6 and -1. Its four sessions hold details with a null value, a
// missing code and a padded " +10". The @REFUSALS@ placeholder must remain for scenario() to fill.
const char* const kInstances = R"({
  "storage_managers": [
    {"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5, "SM_MODE": 1, "H_NODE": 3},
    {"SM_NODE": 8, "SM_NAME": "bqn", "SM_TYPE": 10, "SM_MODE": 1, "H_NODE": 3},
    {"SM_NODE": 9, "SM_NAME": "meta", "SM_TYPE": 12, "SM_MODE": 2, "H_NODE": 3}],
  "containers": [{"SMC_NODE": 70, "SMC_NAME": "c1", "SM_NODE": 7}],
  "storage_manager_types": {"1": [{"SM_TYPE_Lib": "FS container", "SM_TYPE": 5},
                                  {"SM_TYPE_Lib": "Library", "SM_TYPE": 10}],
                            "2": [{"SM_TYPE_Lib": "Metadata", "SM_TYPE": 12}]},
  "digest_types": [{"DIGEST_TYPE": 3, "DIGEST_TYPE_Lib": "SHA256"}, {"DIGEST_TYPE": 3, "DIGEST_TYPE_Lib": "later"},
                   {"DIGEST_TYPE": 1, "DIGEST_TYPE_Lib": "MD5"}],
  "media": [{"MD_NODE": 21, "MD_NAME": "T1", "SM_NODE": 8, "QM_ONLINE": 1, "ONLINE": 1, "ALLOCATION": 0,
             "instances": [8001], "sessions": [601]}],
  "object_instances": [
    {"I_NODE": 8001, "O_NODE": 5001, "I_OS_SIZE": 1048576, "I_BCK_DATE": 1700000000, "I_OS_ATIME": null,
     "I_OS_MTIME": 1690000000, "I_OS_CTIME": 1680000000, "I_STAMPS": 1700000001, "I_OS_USER_OWNER": "ann",
     "I_OS_GROUP_OWNER": null, "I_SRC_FULL_PATH": "/data/a.bin", "I_DIGEST_KEY_Type": 3,
     "I_DIGEST_KEY_Hash": "ab12", "APR_TYPE": -1, "I_TYPE": 1, "J_NODE": 77, "U_NODE": 2,
     "digests": [{"DIGEST_type": 1, "DIGEST_value": "m5"}, {"DIGEST_type": 3, "DIGEST_value": "ab12"},
                 {"DIGEST_type": 3, "DIGEST_value": "cd34"}, {"DIGEST_type": 6, "DIGEST_value": null},
                 {"DIGEST_type": -1, "DIGEST_value": "neg"}],
     "sessions": [
       {"S_NODE": 601, "SM_NODE": 7, "details": [
          {"SKEY_INFO_CODE": 1, "SKEY_INFO_VALUE": "5x"}, {"SKEY_INFO_CODE": 2, "SKEY_INFO_VALUE": "7"},
          {"SKEY_INFO_CODE": 3, "SKEY_INFO_VALUE": "70"}, {"SKEY_INFO_CODE": 8, "SKEY_INFO_VALUE": "/data/x"},
          {"SKEY_INFO_CODE": 10, "SKEY_INFO_VALUE": "3"}, {"SKEY_INFO_CODE": 99, "SKEY_INFO_VALUE": null},
          {"SKEY_INFO_VALUE": "no code"}]},
       {"S_NODE": 602, "SM_NODE": 7, "details": [{"SKEY_INFO_CODE": 2, "SKEY_INFO_VALUE": "7"},
                                                 {"SKEY_INFO_CODE": 10, "SKEY_INFO_VALUE": "4"}]},
       {"S_NODE": 603, "SM_NODE": 9, "details": []},
       {"S_NODE": 604, "SM_NODE": 8, "details": [{"SKEY_INFO_CODE": 1, "SKEY_INFO_VALUE": " +10"}]}]},
    {"I_NODE": 8002, "O_NODE": 5001, "I_BCK_DATE": 1700000500, "APR_TYPE": 0, "sessions": []},
    {"I_NODE": 8003, "O_NODE": 5001, "I_BCK_DATE": 1700000500, "APR_TYPE": 1}],
  "criteria": [{"C_NODE": 301, "C_NAME": "ZEL_3", "C_TYPE": 3, "CO_NODE": null},
               {"C_NODE": 302, "C_NAME": "Tag", "C_TYPE": 3, "CO_NODE": null}],
  "values": [{"kind": "I_NODE", "node": 8001, "C_NODE": 301, "CO_VALUE": "125"},
             {"kind": "I_NODE", "node": 8002, "C_NODE": 301, "CO_VALUE": "-5"},
             {"kind": "I_NODE", "node": 8003, "C_NODE": 302, "CO_VALUE": "x"}],
  "tree_volumes": [{"O_NODE": 5001, "QRCTime": 1700000000, "VOL": 1048576, "NBDIR": 2, "NBFILES": 3}],
  "refusals": [@REFUSALS@]
})";

// Builds the scenario text with the refusal objects spliced into the refusals array. Only the
// first placeholder is replaced. With the default empty string the result holds "refusals": [].
std::string scenario(const std::string& refusals = "")
{
    // Works on a copy, so kInstances keeps its placeholder for the next test.
    std::string s = kInstances;
    // The 10 is the length of "@REFUSALS@". Passing two objects joined by a comma yields a
    // two-element array.
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Substring test, used to find exact SOAP parameter triples such as ["iNode", "xsd:long", "8001"]
// inside a recorded request.
bool holds(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// The instance columns an object asks for: ids 0 to 18, 20 and 23.
const uint32_t kInstanceFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 23,
                                    CAM_FIELD_LIST_END};

// Fetches an instance row through the C layer and wraps it in an ArchiveObjectInstance bound to
// the session. Tests use this instead of going through an object.
std::unique_ptr<ZEL::ArchiveObjectInstance> instance(ZEL::Session* s, int64_t node)
{
    // Zero-initialised, so columns outside kInstanceFields stay zero or null.
    CAMStr_INSTANCE record{};
    // This is the get_instance_info request that the ValuesDatesAndTextForm test inspects. Its 21
    // ids (0 to 18, 20, 23) show up as "xsd:string[21]".
    CamRetCode rc = CAMGetInstanceInfo(s->getCamCtx(), node, kInstanceFields, &record);
    // The return code itself is thrown, so callers and thrown<CamRetCode> see the same value as
    // the C call.
    if (rc != ZEL_CAM_RC_OK)
        throw rc;
    return std::make_unique<ZEL::ArchiveObjectInstance>(s, &record);
}

// One connected session per test. server is declared before t, so it is built first and handed to
// t already constructed. On destruction the order reverses and t goes first.
struct Connected {
    // Connects in the constructor, so every test body starts with a live session.
    explicit Connected(const std::string& refusals = "") : server(scenario(refusals)), t(server) { t.connect(); }
    ScenarioServer server;
    SessionUnderTest t;
};

TEST(Digests, TheListOfAnInstanceAndItsLookUps)
{
    // No refusals: every request is answered from the scenario.
    Connected c;
    auto i = instance(c.t.session, 8001);
    // Sends one get_digest_list_from_instance keyed by the instance's I_NODE.
    std::unique_ptr<ZEL::IDigestList> list(i->getDigestList());
    EXPECT_TRUE(holds(c.server.requests("get_digest_list_from_instance")[0], R"(["iNode", "xsd:long", "8001"])"));
    // All five rows are kept, including the null hash and the unknown types 6 and -1.
    ASSERT_EQ(list->getCount(), 5u);
    // Two rows have type 3 ("ab12", then "cd34"), and the type look-up returns the earlier one.
    EXPECT_STREQ(list->getDigestByType(ZEL::ZEL_DIGEST_TYPE_SHA256)->getDigestHash(), "ab12") << "the first of two";
    // Hash and index look-ups hand back the same pointer, and these results are never deleted by
    // the test.
    EXPECT_EQ(list->getDigestByHash("cd34"), list->getDigestByIndex(2)) << "lent, not copied";
    EXPECT_STREQ(list->getDigestByIndex(3)->getDigestHash(), "") << "a null hash reads as empty";
    // Hash matching is exact and case-sensitive. A prefix or an upper-cased hash misses, and null
    // simply reports false.
    EXPECT_EQ(list->hashExists("ab1"), ZEL_FALSE);
    EXPECT_EQ(list->hashExists("AB12"), ZEL_FALSE);
    EXPECT_EQ(list->hashExists(nullptr), ZEL_FALSE);
    EXPECT_EQ(list->typeExists(ZEL::ZEL_DIGEST_TYPE_SHA512), ZEL_FALSE);
    // The getters throw NOT_FOUND on a miss instead of returning null. Index 5 equals the count of
    // 5, so it is one past the end.
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getDigestByHash("AB12"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getDigestByHash(nullptr); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getDigestByType(ZEL::ZEL_DIGEST_TYPE_SHA512); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { list->getDigestByIndex(5); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // toString is reached through the concrete Digest type, not the interface.
    auto text = [](ZEL::IDigest* d) { return dynamic_cast<ZEL::Digest*>(d)->toString(); };
    // An unknown type prints as UNKNOWN with its number, and a null hash leaves HASH= empty.
    EXPECT_EQ(text(list->getDigestByIndex(3)), "Digest( Parent I_NODE=8001 TYPE=UNKNOWN (6) HASH= )");
    EXPECT_EQ(text(list->getDigestByIndex(4)), "Digest( Parent I_NODE=8001 TYPE=UNKNOWN (-1) HASH=neg )");
    // Built from the record's I_DIGEST_KEY_Type 3 and I_DIGEST_KEY_Hash "ab12", not from the
    // digest list.
    std::unique_ptr<ZEL::IDigest> key(i->getDigest());
    EXPECT_EQ(text(key.get()), "Digest( Parent I_NODE=8001 TYPE=SHA256 (3) HASH=ab12 )");

    // A list built directly, with no server rows, starts empty. Both look-ups report false even
    // for the empty hash and the NONE type.
    ZEL::DigestList empty(42);
    EXPECT_EQ(empty.hashExists(""), ZEL_FALSE);
    EXPECT_EQ(empty.typeExists(ZEL::ZEL_DIGEST_TYPE_NONE), ZEL_FALSE);
    // A very long hash is carried whole.
    std::string longHash(100000, 'f');
    // Zero-initialised row. Only the type and value are filled in.
    CAMStr_InstanceDigestList row{};
    row.DIGEST_type = 5;
    // Points at the string's buffer; longHash outlives every use of the row below.
    row.DIGEST_value = longHash.data();
    empty.add(&row);
    // Both the exact-match look-up and the stored length of 100000 show that nothing was
    // truncated.
    EXPECT_EQ(empty.hashExists(longHash.c_str()), ZEL_TRUE);
    EXPECT_EQ(std::string(empty.getDigestByIndex(0)->getDigestHash()).size(), 100000u);
}

TEST(Digests, ARefusedListIsDeleted)
{
    // No skip, so the very first get_digest_list_from_instance is refused with 42.
    Connected c(R"({"method": "get_digest_list_from_instance", "code": 42})");
    auto i = instance(c.t.session, 8001);
    // The delete inside the lambda frees the list if the call were to return instead of throwing.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete i->getDigestList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error ArchiveObjectInstance::getDigestList(): Can't get digest list"));
}

TEST(InstanceSessions, ListedThenEachBoundToItsManager)
{
    Connected c;
    auto i = instance(c.t.session, 8001);
    // Records how many methods were sent before the call, so the erase below leaves only the
    // requests made by getInstanceSessionList.
    size_t before = c.server.methods().size();
    std::unique_ptr<ZEL::IInstanceSessionList> list(i->getInstanceSessionList());
    std::vector<std::string> sent = c.server.methods();
    sent.erase(sent.begin(), sent.begin() + before);
    // One listing, then one get_storage_manager_info per session row. Sessions 601 to 604 give
    // four look-ups, even though 601 and 602 share manager 7.
    EXPECT_EQ(sent, (std::vector<std::string>{"get_session_list", "get_storage_manager_info", "get_storage_manager_info",
                                              "get_storage_manager_info", "get_storage_manager_info"}));
    auto listing = c.server.requests("get_session_list")[0];
    EXPECT_TRUE(holds(listing, R"(["I_NODE", "xsd:long", "8001"])")) << listing;
    // The listing asks for 17 columns and, per the next check, leaves out S_KEY_LibArray.
    EXPECT_TRUE(holds(listing, R"("xsd:string[17]")")) << listing;
    EXPECT_FALSE(holds(listing, "S_KEY_LibArray")) << listing;
    EXPECT_TRUE(c.t.sink.has("debug ArchiveObjectInstance::getInstanceSessionList()"));
    // Four rows: sessions 601, 602, 603 and 604.
    ASSERT_EQ(list->getCount(), 4u);
    std::unique_ptr<ZEL::IInstanceSession> first(list->getInstanceSession(0));
    std::unique_ptr<ZEL::IInstanceSession> second(list->getInstanceSession(1));
    EXPECT_EQ(dynamic_cast<ZEL::InstanceSession*>(first.get())->toString(), "InstanceSession( S_NODE=601 I_NODE=8001 )");
    std::unique_ptr<ZEL::IStorageManager> a(first->getStorageManager());
    std::unique_ptr<ZEL::IStorageManager> b(second->getStorageManager());
    EXPECT_STREQ(a->getName(), "fs1");
    // Sessions 601 and 602 both name manager 7, yet each returns its own manager object.
    EXPECT_NE(a.get(), b.get());
    // Clearing the sink makes the comparison below see only the lines of the failing call.
    c.t.sink.lines.clear();
    // Index 4 equals the count. The call logs a debug line, then the range error.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getInstanceSession(4); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(c.t.sink.lines, (std::vector<std::string>{"debug InstanceSessionList::getInstanceSession()",
                                                        "error InstanceSessionList::getInstanceSession(): Instance session out of range"}));

    // Media: a container manager's session lists the media it wrote; a
    // media-metadata manager's refuses with 1.
    std::unique_ptr<ZEL::IMediaList> media(first->getMediaList());
    // Medium T1 lists session 601 among its sessions, so the session on manager 7 finds exactly
    // one medium.
    EXPECT_EQ(media->getCount(), 1u);
    EXPECT_TRUE(holds(c.server.requests("get_media_by_session")[0], R"(["sessionNode", "xsd:long", "601"])"));
    // Index 2 is session 603 on manager 9, the type-12 manager. Its media request fails with PERM
    // and logs nothing.
    std::unique_ptr<ZEL::IInstanceSession> meta(list->getInstanceSession(2));
    c.t.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete meta->getMediaList(); }), ZEL_CAM_RC_ERR_PERM);
    EXPECT_TRUE(c.t.sink.lines.empty());
    // A copy outlives its list.
    list.reset();
    EXPECT_EQ(std::unique_ptr<ZEL::IStorageManager>(second->getStorageManager())->getNode(), 7);
}

TEST(InstanceSessions, DetailsAndTheirBindValues)
{
    Connected c;
    auto i = instance(c.t.session, 8001);
    std::unique_ptr<ZEL::IInstanceSessionList> list(i->getInstanceSessionList());
    std::unique_ptr<ZEL::IInstanceSession> first(list->getInstanceSession(0));
    // Same before-and-after slicing as above, here isolating the four requests one detail list
    // makes, in their fixed order.
    size_t before = c.server.methods().size();
    std::unique_ptr<ZEL::IInstanceSessionDetailList> details(first->getInstanceSessionDetailList());
    std::vector<std::string> sent = c.server.methods();
    sent.erase(sent.begin(), sent.begin() + before);
    EXPECT_EQ(sent, (std::vector<std::string>{"get_session_info", "get_storage_manager_type_list",
                                              "get_storage_manager_cont_info", "get_digest_type_list"}));
    // The session look-up passes S_NODE both as the key name and as the sNode value 601.
    EXPECT_TRUE(holds(c.server.requests("get_session_info")[0],
                      R"(["S_NODE", "xsd:string", "S_NODE"], ["sNode", "xsd:long", "601"])"));
    // smMode is "1", which is the SM_MODE of manager 7, the manager of session 601.
    EXPECT_TRUE(holds(c.server.requests("get_storage_manager_type_list")[0], R"(["smMode", "xsd:string", "1"])"));
    // The container is fetched by SMC_NODE 70, the value of session 601's key-3 detail.
    EXPECT_TRUE(holds(c.server.requests("get_storage_manager_cont_info")[0],
                      R"(["kName", "xsd:string", "SMC_NODE"], ["kValue", "xsd:string", "70"])"));
    EXPECT_TRUE(holds(c.server.requests("get_digest_type_list")[0], R"(["filter", "xsd:boolean", "1"])"));
    // All seven rows are kept, including the null value and the row with no code.
    ASSERT_EQ(details->getCount(), 7u);
    std::vector<std::string> texts;
    for (uint64_t n = 0; n < details->getCount(); ++n) {
        std::unique_ptr<ZEL::IInstanceSessionDetail> d(details->getDetail(n));
        texts.push_back(dynamic_cast<ZEL::InstanceSessionDetail*>(d.get())->toString());
    }
    // Bind values traced through the scenario. "5x" reads as type 5, "FS container". "7" is
    // manager fs1 and "70" is container c1. The path under key 8 binds nothing. Digest type 3
    // binds the first row, SHA256. A null value binds empty, and a row with no code prints code
    // -2147483647.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "InstanceSessionDetail( 1, 5x, FS container )", "InstanceSessionDetail( 2, 7, fs1 )",
                         "InstanceSessionDetail( 3, 70, c1 )", "InstanceSessionDetail( 8, /data/x,  )",
                         "InstanceSessionDetail( 10, 3, SHA256 )", "InstanceSessionDetail( 99, ,  )",
                         "InstanceSessionDetail( -2147483647, no code,  )"}));
    // getDetailRef exists only on the concrete list, hence the downcast.
    auto* full = dynamic_cast<ZEL::InstanceSessionDetailList*>(details.get());
    // The SMC_NODE key selects the key-3 detail, which is row 2, so both look-ups return the same
    // reference.
    EXPECT_EQ(full->getDetailRef(ZEL::ZEL_ENCODE_SM_KEY_SMC_NODE), full->getDetailRef(uint64_t{2}));
    EXPECT_EQ(details->have(ZEL::ZEL_ENCODE_SM_KEY_URI), ZEL_FALSE);
    // Pairs each failing call with the single error line it must log.
    struct Case {
        std::function<void()> call;
        const char* line;
    };
    const Case cases[] = {
        {[&] { delete details->getDetail(ZEL::ZEL_ENCODE_SM_KEY_URI); },
         "error InstanceSessionDetailList::getDetail(): Key not found"},
        {[&] { delete details->getDetail(uint64_t{7}); }, "error InstanceSessionDetailList::getDetail(): Detail out of range"},
        {[&] { full->getDetailRef(ZEL::ZEL_ENCODE_SM_KEY_URI); },
         "error InstanceSessionDetailList::getDetailRef(): Key not found"},
        {[&] { full->getDetailRef(uint64_t{7}); }, "error InstanceSessionDetailList::getDetailRef(): Detail out of range"},
    };
    // Each failing call, by key or by index, throws NOT_FOUND and logs exactly one line, with no
    // debug line before it.
    for (const Case& k : cases) {
        c.t.sink.lines.clear();
        EXPECT_EQ(thrown<CamRetCode>(k.call), ZEL_CAM_RC_ERR_NOT_FOUND) << k.line;
        EXPECT_EQ(c.t.sink.lines, std::vector<std::string>{k.line});
    }

    // Without a key-3 detail, key 2 stays unbound; a compression number
    // the digest types lack binds the empty text; " +10" binds as 10.
    std::unique_ptr<ZEL::IInstanceSession> second(list->getInstanceSession(1));
    // Session 602 has details 2 "7" and 10 "4", and no key-3 detail.
    std::unique_ptr<ZEL::IInstanceSessionDetailList> more(second->getInstanceSessionDetailList());
    EXPECT_STREQ(std::unique_ptr<ZEL::IInstanceSessionDetail>(more->getDetail(uint64_t{0}))->getBindValue(), "");
    // Digest type 4 is not among the digest types, so the compression detail binds the empty text.
    EXPECT_STREQ(std::unique_ptr<ZEL::IInstanceSessionDetail>(more->getDetail(uint64_t{1}))->getBindValue(), "");
    std::unique_ptr<ZEL::IInstanceSession> fourth(list->getInstanceSession(3));
    // Session 604 is on manager 8. Its key-1 value " +10" is read as type 10 and binds "Library".
    std::unique_ptr<ZEL::IInstanceSessionDetailList> library(fourth->getInstanceSessionDetailList());
    EXPECT_STREQ(std::unique_ptr<ZEL::IInstanceSessionDetail>(library->getDetail(uint64_t{0}))->getBindValue(), "Library");

    // Instance node 0: empty, nothing sent.
    before = c.server.journal().size();
    // Instance node 0 gives an empty list without sending any request, as the journal check shows.
    ZEL::InstanceSessionDetailList none(c.t.session, 0, 601, nullptr);
    EXPECT_EQ(none.getCount(), 0u);
    EXPECT_EQ(c.server.journal().size(), before);
}

TEST(InstanceSessions, RefusalsOfTheListsAndAnUnboundSession)
{
    {
        Connected c;
        size_t before = c.server.journal().size();
        // Nodes 0, -1 and CAM_UNSET_LONG are rejected with PARAM, and so is a null session below.
        // None of these sends a request.
        for (int64_t node : {int64_t{0}, int64_t{-1}, CAM_UNSET_LONG})
            EXPECT_EQ(thrown<CamRetCode>([&] { ZEL::InstanceSessionList(c.t.session, node); }), ZEL_CAM_RC_ERR_PARAM);
        EXPECT_EQ(thrown<CamRetCode>([&] { ZEL::InstanceSessionList(nullptr, 8001); }), ZEL_CAM_RC_ERR_PARAM);
        EXPECT_EQ(c.server.journal().size(), before);
        // An instance without sessions: no manager asked.
        ZEL::InstanceSessionList empty(c.t.session, 8002);
        EXPECT_EQ(empty.getCount(), 0u);
        EXPECT_EQ(c.server.count("get_storage_manager_info"), 0u);

        // Built directly with manager node 7 but no manager object. Every call that needs the
        // manager throws PERM, and a copy made from it behaves the same.
        ZEL::InstanceSession unbound(c.t.session, 601, 8001, 7);
        ZEL::InstanceSession copy(&unbound);
        for (ZEL::InstanceSession* s : {&unbound, &copy}) {
            EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getStorageManager(); }), ZEL_CAM_RC_ERR_PERM);
            EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getInstanceSessionDetailList(); }), ZEL_CAM_RC_ERR_PERM);
            EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getMediaList(); }), ZEL_CAM_RC_ERR_PERM);
        }
        // The copy still carries the manager node, even though it has no manager.
        EXPECT_EQ(copy.getStorageManagerNode(), 7);
    }
    // Describes one refusal case: the refusal object, the instance, the expected error line, and
    // the session index to open, or -1 when the session list itself fails.
    struct Case {
        const char* refusal;
        int64_t node;
        const char* line;
        int session;
    };
    // With skip set, the refused get_storage_manager_info is a later one, so the list fails inside
    // flushStorageManager rather than at the listing.
    const Case cases[] = {
        {R"({"method": "get_session_list", "code": 42})", 8001,
         "error InstanceSessionList::InstanceSessionList(): Can't get instance session list", -1},
        {R"({"method": "get_storage_manager_info", "code": 42, "skip": 1})", 8001,
         "error InstanceSessionList::flushStorageManager(): Can't flush StorageManager info", -1},
        {R"({"method": "get_session_info", "code": 42})", 8001,
         "error InstanceSession::getInstanceSessionDetailList(): Can't get session details list", 0},
        {R"({"method": "get_storage_manager_type_list", "code": 42})", 8001,
         "error InstanceSession::getInstanceSessionDetailList(): Can't get storage manager type list", 0},
        {R"({"method": "get_storage_manager_cont_info", "code": 42})", 8001,
         "error InstanceSession::getInstanceSessionDetailList(): Can't get storage manager container information", 0},
        {R"({"method": "get_digest_type_list", "code": 42})", 8001,
         "error InstanceSession::getInstanceSessionDetailList(): Can't get digest type list", 0},
    };
    // A fresh server per case, so only one method is refused at a time.
    for (const Case& k : cases) {
        Connected c(k.refusal);
        auto i = instance(c.t.session, k.node);
        if (k.session < 0) {
            EXPECT_EQ(thrown<CamRetCode>([&] { delete i->getInstanceSessionList(); }), ZEL_CAM_RC_ERR_SERVER) << k.line;
        } else {
            std::unique_ptr<ZEL::IInstanceSessionList> list(i->getInstanceSessionList());
            std::unique_ptr<ZEL::IInstanceSession> s(list->getInstanceSession(k.session));
            EXPECT_EQ(thrown<CamRetCode>([&] { delete s->getInstanceSessionDetailList(); }), ZEL_CAM_RC_ERR_SERVER)
                << k.line;
        }
        // After each refusal, getLastError returns OK and reports the server's code 42.
        EXPECT_TRUE(c.t.sink.has(k.line)) << k.line;
        ZEL::ZELServerErrorCode word;
        EXPECT_EQ(c.t.session->getLastError(word), ZEL_CAM_RC_OK) << k.line;
        EXPECT_EQ(word, 42) << k.line;
    }
}

TEST(Instances, ValuesDatesAndTextForm)
{
    Connected c;
    auto i = instance(c.t.session, 8001);
    // Request made by instance(): 21 field ids.
    auto asked = c.server.requests("get_instance_info")[0];
    EXPECT_TRUE(holds(asked, R"("xsd:string[21]")")) << asked;
    // The null I_OS_GROUP_OWNER reads as the empty string.
    EXPECT_STREQ(i->getOsGroupOwner(), "");
    EXPECT_STREQ(i->getOsUserOwner(), "ann");
    // An unset time still gives a date, made from the unset value.
    EXPECT_EQ(std::unique_ptr<ZEL::ITimeDate>(i->getLastAccessTime())->getTimeT(),
              ZEL::TimeDate(CAM_UNSET_LONG).getTimeT());
    // I_BCK_DATE 1700000000 gives both the archiving date and the QRC time, and that QRC time is
    // sent with the tree-volume request.
    EXPECT_EQ(std::unique_ptr<ZEL::ITimeDate>(i->getArchivingDate())->getTimeT(), 1700000000);
    EXPECT_EQ(i->getQRCTime(), 1700000000);
    // Text columns the row lacks print empty after their "=".
    EXPECT_EQ(i->toString(),
              "ArchiveObjectInstance( I_OS_GROUP_OWNER= I_OS_USER_OWNER=ann I_OS_SIZE=1048576 U_NODE=2 J_NODE=77"
              " I_NODE=8001 I_HSM_CHECKSUM=-9223372036854775807 O_NODE=5001 I_SRC_FULL_PATH=/data/a.bin"
              " I_NET_FULL_PATH= I_SRC_NET_FULL_PATH= I_DIGEST_KEY_Type=3 I_DIGEST_KEY_Hash=ab12 APR_TYPE=-1"
              " I_SYMLINK_TARGET= )");
    // APR_TYPE -1 and 1 allow partial retrieval; 0, on instance 8002, does not.
    EXPECT_EQ(i->allowPartialRetrieval(), ZEL_TRUE);
    EXPECT_EQ(instance(c.t.session, 8002)->allowPartialRetrieval(), ZEL_FALSE);
    EXPECT_EQ(instance(c.t.session, 8003)->allowPartialRetrieval(), ZEL_TRUE);
}

TEST(Instances, DurationTreeStatMediaAndMetadata)
{
    Connected c;
    auto i = instance(c.t.session, 8001);
    // The duration is the ZEL_3 criterion value "125" stored on instance 8001.
    EXPECT_EQ(i->getDuration(), 125u);
    // Instance 8002 stores "-5" under ZEL_3 and instance 8003 only has Tag; both give 0.
    EXPECT_EQ(instance(c.t.session, 8002)->getDuration(), 0u) << "-5 is no duration";
    EXPECT_EQ(instance(c.t.session, 8003)->getDuration(), 0u) << "no ZEL_3";

    std::unique_ptr<ZEL::ITreeStat> stat(i->getTreeStat());
    EXPECT_EQ(stat->getVol(), 1048576);
    EXPECT_EQ(stat->getNbDirs(), 2);
    EXPECT_EQ(stat->getNbFiles(), 3);
    // The tree volume is asked by the object node 5001 and the instance's QRC time.
    EXPECT_TRUE(holds(c.server.requests("calc_tree_volume_by_onode")[0],
                      R"(["PNode", "xsd:long", "5001"], ["QRCTime", "xsd:long", "1700000000"])"));

    // Collects the media of every session of the instance and asks get_bqn_info_media once.
    std::unique_ptr<ZEL::IMediaList> media(i->getMediaListFromAllSessions());
    EXPECT_EQ(media->getCount(), 1u);
    EXPECT_EQ(c.server.count("get_bqn_info_media"), 1u);

    // Snapshots: no manager of type 29 among the sessions.
    EXPECT_EQ(i->getSnapshotList(ZEL_FALSE), nullptr);

    // An empty list stores nothing; a changed value goes to the instance.
    size_t before = c.server.journal().size();
    // Neither a null list nor an empty one sends anything; the journal size stays unchanged.
    i->setMetadataList(nullptr);
    ZEL::MetadataList empty(c.t.session);
    i->setMetadataList(&empty);
    EXPECT_EQ(c.server.journal().size(), before);
    std::unique_ptr<ZEL::IMetadataList> values(i->getMetadataList());
    std::unique_ptr<ZEL::IMetadata> duration(
        values->getMetadata("ZEL_3", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
    // Changes the ZEL_3 value from "125" to "126" before storing it.
    duration->setStringValue("126");
    ZEL::MetadataList changed(c.t.session);
    changed.addMetadata(duration.get(), ZEL_TRUE);
    i->setMetadataList(&changed);
    // Exactly one store is sent, keyed by the I_NODE 8001.
    auto stores = c.server.requests("set_criterion_object_instance");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(holds(stores[0], R"(["I_NODE", ["8001"]])")) << stores[0];
    // The duration now reads the stored value.
    EXPECT_EQ(i->getDuration(), 126u);
}

TEST(Instances, Refusals)
{
    // Refuses the tree volume, the criterion listing behind getDuration, and the metadata store,
    // each with 42.
    Connected c(R"({"method": "calc_tree_volume_by_onode", "code": 42},
                   {"method": "get_criterion_object_list", "code": 42},
                   {"method": "set_criterion_object_instance", "code": 42})");
    auto i = instance(c.t.session, 8001);
    ZEL::ZELServerErrorCode word;
    while (c.t.session->getLastError(word) == ZEL_CAM_RC_OK && word != 1) {
    }
    c.t.sink.lines.clear();
    // The tree-stat refusal throws SERVER and logs exactly one error line.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete i->getTreeStat(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(c.t.sink.lines,
              std::vector<std::string>{"error ArchiveObject::getTreeStat(): Error on CAMCalcTreeVolumeByOnode()"});

    c.t.sink.lines.clear();
    // A refused duration look-up does not throw: it returns 0 and logs at debug level.
    EXPECT_EQ(i->getDuration(), 0u);
    EXPECT_TRUE(c.t.sink.has("debug Non fatal error while getting duration"));

    // The session is cast to ISession to call the interface's no-argument getMetadataList.
    std::unique_ptr<ZEL::IMetadataList> all(static_cast<ZEL::ISession*>(c.t.session)->getMetadataList());
    std::unique_ptr<ZEL::IMetadata> tag(all->getMetadata("Tag", ZEL_FALSE, ZEL::ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
    tag->setStringValue("x");
    ZEL::MetadataList changed(c.t.session);
    changed.addMetadata(tag.get(), ZEL_TRUE);
    // Only the store is refused here, so the change to Tag reaches set_criterion_object_instance,
    // which throws SERVER.
    EXPECT_EQ(thrown<CamRetCode>([&] { i->setMetadataList(&changed); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error ArchiveObjectInstance::setMetadataList(): Can't set metadata"));
}

// Every time before 1970 is stored as 0, the epoch: a time getter gives
// the epoch back, not the moment it is called (the time-date's own 0).
TEST(Instances, TimesOfZeroAreTheEpoch)
{
    using Getter = ZEL::ITimeDate* (ZEL::ArchiveObjectInstance::*)() const;
    // Pairs each time column, as a member pointer, with the getter that reads it.
    const struct Case {
        const char* name;
        int64_t CAMStr_INSTANCE::*column;
        Getter getter;
    } cases[] = {
        {"access", &CAMStr_INSTANCE::I_OS_ATIME, &ZEL::ArchiveObjectInstance::getLastAccessTime},
        {"archiving", &CAMStr_INSTANCE::I_BCK_DATE, &ZEL::ArchiveObjectInstance::getArchivingDate},
        {"creation", &CAMStr_INSTANCE::I_OS_CTIME, &ZEL::ArchiveObjectInstance::getCreationTime},
        {"instance creation", &CAMStr_INSTANCE::I_STAMPS, &ZEL::ArchiveObjectInstance::getInstanceCreationTime},
        {"update", &CAMStr_INSTANCE::I_OS_MTIME, &ZEL::ArchiveObjectInstance::getLastUpdateTime},
    };
    for (const Case& k : cases) {
        // Each value, including 0 and -1, must come back as the same time_t.
        for (int64_t value : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1700000000}}) {
            CAMStr_INSTANCE record{};
            record.*k.column = value;
            // A null session is enough here, since these getters only read the record.
            ZEL::ArchiveObjectInstance i(nullptr, &record);
            std::unique_ptr<ZEL::ITimeDate> date((i.*k.getter)());
            EXPECT_EQ(date->getTimeT(), value) << k.name;
        }
    }
    // The instance list finds an instance archived at the epoch by that date.
    Connected c;
    // A zero-initialised record has I_BCK_DATE 0, that is, archived at the epoch.
    ZEL::ArchiveObjectInstanceList list(c.t.session);
    CAMStr_INSTANCE record{};
    record.I_NODE = 9;
    list.add(new ZEL::ArchiveObjectInstance(c.t.session, &record));
    // Starts from 1 and sets 0 afterwards, so the date is the epoch and not the current time.
    ZEL::TimeDate epoch(int64_t{1});
    epoch.setTimeT(0);
    EXPECT_EQ(std::unique_ptr<ZEL::IArchiveObjectInstance>(list.getInstance(&epoch))->getINode(), 9);
}

TEST(InstanceLists, ByDateAndByIndex)
{
    Connected c;
    ZEL::ArchiveObjectInstanceList list(c.t.session);
    for (int64_t node : {8001, 8002, 8003})
        list.add(new ZEL::ArchiveObjectInstance(instance(c.t.session, node).get()));
    ZEL::TimeDate second(int64_t{1700000500});
    std::unique_ptr<ZEL::IArchiveObjectInstance> byDate(list.getInstance(&second));
    // 8002 and 8003 share the date 1700000500, and the earlier entry is returned.
    EXPECT_EQ(byDate->getINode(), 8002) << "the first of two with that date";
    std::unique_ptr<ZEL::IArchiveObjectInstance> byIndex(list.getInstance(uint64_t{2}));
    EXPECT_EQ(byIndex->getINode(), 8003);

    // No instance was archived at time 1, so the look-up logs a debug line and then an error.
    ZEL::TimeDate missing(int64_t{1});
    c.t.sink.lines.clear();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getInstance(&missing); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(c.t.sink.lines, (std::vector<std::string>{"debug ArchiveObjectInstanceList::getInstance()",
                                                        "error ArchiveObjectInstanceList::getInstance(): Can't find instance"}));
    c.t.sink.lines.clear();
    // Index 3 is one past the three entries.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list.getInstance(uint64_t{3}); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error ArchiveObjectInstanceList::getInstance(): Instance out of range"));

    // An empty list throws NOT_FOUND for both an index and a date.
    ZEL::ArchiveObjectInstanceList empty(c.t.session, 1);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getInstance(uint64_t{0}); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getInstance(&second); }), ZEL_CAM_RC_ERR_NOT_FOUND);

    // Copies outlive the list.
    auto copied = std::make_unique<ZEL::ArchiveObjectInstanceList>(list);
    std::unique_ptr<ZEL::IArchiveObjectInstance> kept(copied->getInstance(uint64_t{0}));
    copied.reset();
    EXPECT_STREQ(kept->getSrcFullPath(), "/data/a.bin");
}

TEST(HostileRows, NullsEverywhereAndManyMedia)
{
    // Zero-initialised records: the null text columns of every wrapper below read as the empty
    // string.
    CAMStr_INSTANCE nothing{};
    ZEL::ArchiveObjectInstance bare(nullptr, &nothing);
    EXPECT_STREQ(bare.getSrcFullPath(), "");
    EXPECT_STREQ(bare.getDigestKeyHash(), "");
    CAMStr_Media media{};
    // A QM_ONLINE number outside 0 and 1 is not reported as online.
    media.QM_ONLINE = static_cast<int32_t>(0x80000001);
    ZEL::Media m(nullptr, &media);
    EXPECT_STREQ(m.getName(), "");
    EXPECT_FALSE(m.isOnline());
    CAMStr_StorageManager sm{};
    EXPECT_STREQ(ZEL::StorageManager(nullptr, &sm).getParam1(), "");
    CAMStr_StorageManagerCont smc{};
    EXPECT_STREQ(ZEL::StorageManagerContainer(nullptr, &smc).getName(), "");
    // A detail built with a null value reads back its value as the empty string.
    ZEL::InstanceSessionDetail detail(nullptr, static_cast<int32_t>(0x80000001), nullptr);
    EXPECT_STREQ(detail.getSmValue(), "");
    CAMStr_MediaCustomRule rule{};
    EXPECT_STREQ(ZEL::MediaRule(&rule).getName(), "");

    // Many media rows, the library state not asked.
#if defined(__SANITIZE_ADDRESS__)
    const int kRows = 10000;
#else
    // 100000 rows normally, and 10000 when built with AddressSanitizer.
    const int kRows = 100000;
#endif
    std::string rows;
    for (int n = 1; n <= kRows; ++n)
        rows += (n > 1 ? "," : "") + std::string(R"({"MD_NODE": )") + std::to_string(n) + R"(, "objects": [5])" + "}";
    // A scenario holding only media, so none of the other tables are present.
    ScenarioServer server("{\"media\": [" + rows + "]}");
    SessionUnderTest t(server);
    t.connect();
    // Lists the media of object node 5 with false as the last argument. The count check shows
    // every row is kept, and the last check shows no get_bqn_info_media request is made for any of
    // them.
    ZEL::MediaList many(t.session, ZEL::MediaList::NODE_OBJECT, 5, false);
    EXPECT_EQ(many.getCount(), static_cast<uint64_t>(kRows));
    EXPECT_EQ(server.count("get_bqn_info_media"), 0u);
}

} // namespace instances_test
