// Media and media lists against the test SOAP server: each way a list is
// made and what it sends, the online and availability state from the row
// and from the media library, refusals, rules on a medium, the scratch
// container and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace media_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;
using ZEL::MediaList;

// Four media of one storage manager (7), all holding object 5001 and listed in queue 44 and
// archive 5. Only 21 is in instance 8001 and stream 45. Media 21 and 22 are in session 601, and
// 21, 22 and 23 are in job action 46. Their rule types are 2 (custom, rule 31), 1 (archive 5) and
// 3 (job 77), and 24 has no rule. 23 has a null name, and 24 carries neither QM_ONLINE nor ONLINE.
const char* const kMedia = R"({
  "storage_managers": [{"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5, "SM_MODE": 1, "H_NODE": 3}],
  "containers": [{"SMC_NODE": 70, "SMC_NAME": "c1", "SM_NODE": 7}],
  "media_rules": [{"MUR_NODE": 31, "MUR_NAME": "weekly"}],
  "media": [
    {"MD_NODE": 21, "MD_NAME": "T1", "MD_TYPE": 2, "MD_STATUS": 1, "MD_FORMAT": 0, "MD_STAMPS": 1700000000,
     "MD_VOLUME": 1000, "MD_REMAINING_VOLUME": 400, "SM_NODE": 7, "QM_ONLINE": 1, "MR_TYPE": 2, "MUR_NODE": 31,
     "ONLINE": 1, "ALLOCATION": 0, "objects": [5001], "instances": [8001], "sessions": [601], "queues": [44],
     "streams": [45], "job_actions": [46], "archives": [5], "organisations": [9]},
    {"MD_NODE": 22, "MD_NAME": "T2", "MD_TYPE": 2, "SM_NODE": 7, "QM_ONLINE": 2, "MR_TYPE": 1, "A_NODE": 5,
     "ONLINE": 1, "ALLOCATION": 3, "objects": [5001], "queues": [44], "job_actions": [46], "sessions": [601],
     "archives": [5]},
    {"MD_NODE": 23, "MD_NAME": null, "SM_NODE": 7, "QM_ONLINE": 0, "MR_TYPE": 3, "J_NODE": 77,
     "ONLINE": 0, "ALLOCATION": 0, "objects": [5001], "queues": [44], "job_actions": [46], "archives": [5]},
    {"MD_NODE": 24, "MD_NAME": "T4", "SM_NODE": 7, "objects": [5001], "queues": [44], "archives": [5]}],
  "refusals": [@REFUSALS@]
})";

// Splices the given refusal objects into the placeholder; 10 is the length of "@REFUSALS@", and
// the default empty text leaves an empty refusal array.
std::string scenario(const std::string& refusals = "")
{
    std::string s = kMedia;
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Substring test on a request as the server recorded it, so a check only needs to name the
// fragment it cares about.
bool holds(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// Renders each medium, read by index, as "node:on|off,free|busy", e.g. "22:on,busy". Each getMedia
// result is owned here and deleted by the unique_ptr.
std::vector<std::string> online(const ZEL::IMediaList& list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.getCount(); ++i) {
        std::unique_ptr<ZEL::IMedia> m(list.getMedia(i));
        out.push_back(std::to_string(m->getNode()) + ":" + (m->isOnline() ? "on" : "off") + "," +
                      (m->isAvailable() ? "free" : "busy"));
    }
    return out;
}

// The array type and first eight of the fourteen field names every media listing asks for; each
// test appends the names that differ for its request.
const std::string kFourteenIds = R"("xsd:string[14]", [["xsd:string", "MD_NODE"], ["xsd:string", "MD_NAME"], )"
                                 R"(["xsd:string", "MD_TYPE"], ["xsd:string", "MD_STATUS"], )"
                                 R"(["xsd:string", "MD_FORMAT"], ["xsd:string", "MD_STAMPS"], )"
                                 R"(["xsd:string", "MD_VOLUME"], ["xsd:string", "SM_NODE"], )";

// A list by key sends one listing, then one library request per medium, in list order.
TEST(MediaList, ByKeyFetchesTheLibraryStateOfEachMedium)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // Counts what connecting already sent, so only the constructor's requests are compared.
    size_t before = server.methods().size();
    MediaList list(t.session, "SM_NODE", 7);
    std::vector<std::string> sent = server.methods();
    sent.erase(sent.begin(), sent.begin() + before);
    EXPECT_EQ(sent, (std::vector<std::string>{"get_media_list_v2", "get_bqn_info_media", "get_bqn_info_media",
                                              "get_bqn_info_media", "get_bqn_info_media"}));
    // The key goes as a one-row table, and the listing asks for BQN_ONLINE where the other
    // listings ask for QM_ONLINE.
    auto v2 = server.requests("get_media_list_v2")[0];
    EXPECT_TRUE(holds(v2, R"(["table", ["SM_NODE"], 1, [["SM_NODE", ["7"]]]])")) << v2;
    EXPECT_TRUE(holds(v2, kFourteenIds + R"(["xsd:string", "BQN_ONLINE"], ["xsd:string", "MD_REMAINING_VOLUME"], )"
                                         R"(["xsd:string", "MR_TYPE"], ["xsd:string", "MUR_NODE"], )"
                                         R"(["xsd:string", "A_NODE"], ["xsd:string", "J_NODE"]])"))
        << v2;
    // One request per medium, each naming its MD_NODE under the lower-case "kvalue" key, in the
    // order 21 to 24.
    auto bqn = server.requests("get_bqn_info_media");
    const char* nodes[] = {"21", "22", "23", "24"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(holds(bqn[i], std::string(R"(["kName", "xsd:string", "MD_NODE"], ["kvalue", "xsd:string", ")") +
                                      nodes[i] + "\"]"))
            << bqn[i];
    // ONLINE 1 with ALLOCATION 0 and 3; ONLINE 0; none given.
    EXPECT_EQ(online(list), (std::vector<std::string>{"21:on,free", "22:on,busy", "23:off,busy", "24:off,busy"}));
    // The constructor already fetched the library state, so this call finds nothing pending.
    list.fetchBQNStatus();
    EXPECT_EQ(server.count("get_bqn_info_media"), 4u) << "a second fetch sends nothing";
}

TEST(MediaList, ByNodeKind)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // Objects, without the library: the row's QM_ONLINE (1, 2, 0, absent).
    MediaList objects(t.session, MediaList::NODE_OBJECT, 5001, false);
    // QM_ONLINE 1 reads as online and available, 2 as online but busy, and 0 or no value as
    // offline and busy.
    EXPECT_EQ(online(objects), (std::vector<std::string>{"21:on,free", "22:on,busy", "23:off,busy", "24:off,busy"}));
    // With the last argument false, no library request is sent.
    EXPECT_EQ(server.count("get_bqn_info_media"), 0u);
    auto byObject = server.requests("get_media_list_by_onode")[0];
    EXPECT_TRUE(holds(byObject, R"(["oNode", "xsd:long", "5001"])")) << byObject;
    EXPECT_TRUE(holds(byObject, kFourteenIds + R"(["xsd:string", "QM_ONLINE"], ["xsd:string", "MD_REMAINING_VOLUME"], )"))
        << byObject;

    // A queue never asks the library, even when asked to.
    MediaList queue(t.session, MediaList::NODE_QUEUE, 44, true);
    // All four media are listed, and the true argument is ignored for a queue.
    EXPECT_EQ(queue.getCount(), 4u);
    EXPECT_EQ(server.count("get_bqn_info_media"), 0u);
    EXPECT_TRUE(holds(server.requests("get_queue_media_list")[0], R"(["table", ["Q_NODE"], 1, [["Q_NODE", ["44"]]]])"));

    // The instance holds only 21, so asking for the library state sends exactly one request.
    MediaList instance(t.session, MediaList::NODE_INSTANCE, 8001, true);
    EXPECT_EQ(online(instance), (std::vector<std::string>{"21:on,free"}));
    EXPECT_EQ(server.count("get_bqn_info_media"), 1u);
    // The stream's node is sent under the Q_NODE key of a get_media_stream_list request.
    MediaList stream(t.session, MediaList::NODE_QUEUE_MEDIA_STREAM, 45, false);
    EXPECT_EQ(stream.getCount(), 1u);
    EXPECT_TRUE(holds(server.requests("get_media_stream_list")[0], R"(["table", ["Q_NODE"], 1, [["Q_NODE", ["45"]]]])"));
}

// A job action's listing is followed by one get_media_info per listed medium, three here.
TEST(MediaList, AJobActionsMediaAreEachReadAfterTheListing)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    size_t before = server.methods().size();
    MediaList list(t.session, MediaList::NODE_JOB_ACTION, 46, false);
    std::vector<std::string> sent = server.methods();
    sent.erase(sent.begin(), sent.begin() + before);
    EXPECT_EQ(sent, (std::vector<std::string>{"get_jobs_action_media_list", "get_media_info", "get_media_info",
                                              "get_media_info"}));
    // Unlike the library requests, the listing's value key is spelt "kValue".
    auto listing = server.requests("get_jobs_action_media_list")[0];
    EXPECT_TRUE(holds(listing, R"(["kName", "xsd:string", "Q_NODE"], ["kValue", "xsd:string", "46"])")) << listing;
    auto infos = server.requests("get_media_info");
    EXPECT_TRUE(holds(infos[0], R"(["kName", "xsd:string", "MD_NODE"], ["kValue", "xsd:string", "21"])")) << infos[0];
    EXPECT_TRUE(holds(infos[2], R"(["kValue", "xsd:string", "23"])")) << infos[2];
    // Names and volumes come from the per-medium reads: T1 has 1000 in all and 400 left.
    ASSERT_EQ(list.getCount(), 3u);
    std::unique_ptr<ZEL::IMedia> first(list.getMedia(uint64_t{0}));
    EXPECT_STREQ(first->getName(), "T1");
    EXPECT_EQ(first->getVolume(), 1000u);
    EXPECT_EQ(first->getRemainingVolume(), 400u);
    std::unique_ptr<ZEL::IMedia> third(list.getMedia(uint64_t{2}));
    EXPECT_STREQ(third->getName(), "") << "a null name reads as empty";
}

TEST(MediaList, RefusalsBeforeAnyRequest)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // The journal is measured so that the end of the test can show no case reached the server.
    size_t before = server.journal().size();
    struct Case {
        const char* what;
        std::function<void()> make;
        CamRetCode code;
        const char* line;
    };
    // Each maker throws from its constructor. Value and node 0 or -1 are parameter errors, and an
    // unknown kind 5 is an undefined error. Without a Session nothing is logged, since there is
    // nothing to log through.
    const Case cases[] = {
        {"key, value 0", [&] { MediaList(t.session, "SM_NODE", 0); }, ZEL_CAM_RC_ERR_PARAM,
         "error MediaList::MediaList(): Session or value is null"},
        {"key, no Session", [&] { MediaList(nullptr, "SM_NODE", 7); }, ZEL_CAM_RC_ERR_PARAM, nullptr},
        {"node 0", [&] { MediaList(t.session, MediaList::NODE_OBJECT, 0, false); }, ZEL_CAM_RC_ERR_PARAM,
         "error MediaList::MediaList(): Session or node is null"},
        {"node -1", [&] { MediaList(t.session, MediaList::NODE_OBJECT, -1, false); }, ZEL_CAM_RC_ERR_PARAM,
         "error MediaList::MediaList(): Session or node is null"},
        {"kind 5", [&] { MediaList(t.session, MediaList::node_type_t(5), 7, false); }, ZEL_CAM_RC_UNDEFINED_ERR,
         "error MediaList(): Unknown node"},
        {"session, sm 0", [&] { MediaList(t.session, int64_t{601}, int64_t{0}); }, ZEL_CAM_RC_ERR_PARAM,
         "error MediaList::MediaList(): Sessio or sm_node is null"},
        {"record null", [&] { ZEL::Media(t.session, static_cast<const CAMStr_Media*>(nullptr)); },
         ZEL_CAM_RC_ERR_PARAM, "error Media::Media(): CAM Media is null"},
    };
    // Clearing the sink first lets each case expect exactly its own line.
    for (const Case& c : cases) {
        t.sink.lines.clear();
        EXPECT_EQ(thrown<CamRetCode>(c.make), c.code) << c.what;
        EXPECT_EQ(t.sink.lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.what;
    }
    EXPECT_EQ(server.journal().size(), before);
}

// Each listed method is refused with code 42. For get_media_info and get_bqn_info_media, "skip": 1
// lets the first request pass, so the second is the one refused, as the fetch below shows.
TEST(MediaList, ServerRefusals)
{
    ScenarioServer server(scenario(R"({"method": "get_media_list_v2", "code": 42},
        {"method": "get_media_list_by_onode", "code": 42}, {"method": "get_media_by_session", "code": 42},
        {"method": "get_media_info", "code": 42, "skip": 1},
        {"method": "get_bqn_info_media", "code": 42, "skip": 1})"));
    SessionUnderTest t(server);
    t.connect();
    struct Case {
        std::function<void()> make;
        const char* line;
    };
    const Case cases[] = {
        {[&] { MediaList(t.session, "SM_NODE", 7); }, "error MediaList(): Error on CAMGetMediaListV2()"},
        {[&] { MediaList(t.session, MediaList::NODE_OBJECT, 5001, false); },
         "error MediaList(): Error on building MediaList"},
        {[&] { MediaList(t.session, int64_t{601}, int64_t{7}); },
         "error MediaList(): Error on CAMGetMediaListBySession()"},
        {[&] { MediaList(t.session, MediaList::NODE_JOB_ACTION, 46, false); },
         "error MediaList(): Error on building MediaList"},
    };
    for (const Case& c : cases) {
        t.sink.lines.clear();
        // The server's 42 is not passed on: every refused listing throws ZEL_CAM_RC_ERR_SERVER.
        EXPECT_EQ(thrown<CamRetCode>(c.make), ZEL_CAM_RC_ERR_SERVER) << c.line;
        EXPECT_TRUE(t.sink.has(c.line)) << c.line;
    }
    // The job-action case also logs the failed per-medium read, from the medium's own constructor.
    EXPECT_TRUE(t.sink.has("error Media::Media: CAMGetMediaInfo failed"));

    // The second library request fails: the first medium is updated, the
    // state stays pending and the next fetch starts from the first again.
    MediaList list(t.session, MediaList::NODE_OBJECT, 5001, false);
    t.sink.lines.clear();
    // Built with false, the list fetches its library state only here. The request for 21 passes
    // and the one for 22 is refused, so the fetch throws.
    EXPECT_EQ(thrown<CamRetCode>([&] { list.fetchBQNStatus(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(t.sink.lines, std::vector<std::string>{"error MediaList(): Error while fetching BQNInfoMedia"});
    // The states read the same as before, since medium 21's library values match its row.
    EXPECT_EQ(online(list), (std::vector<std::string>{"21:on,free", "22:on,busy", "23:off,busy", "24:off,busy"}));
    size_t asked = server.count("get_bqn_info_media");
    // The retry starts again from the first medium and sends one request per medium, all accepted.
    list.fetchBQNStatus();
    EXPECT_EQ(server.count("get_bqn_info_media"), asked + 4);
    EXPECT_TRUE(holds(server.requests("get_bqn_info_media")[asked], R"(["kvalue", "xsd:string", "21"])"));
}

TEST(MediaList, LookUpsAppendAndCopies)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    // A list made from the Session alone is empty, so any name look-up is refused.
    MediaList empty(t.session);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getMedia("T1"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    MediaList queue(t.session, MediaList::NODE_QUEUE, 44, false);
    t.sink.lines.clear();
    // Index 4 equals the count. Names match case-sensitively, so "t1" misses, and a null name
    // misses too; none of these refusals logs a line.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete queue.getMedia(uint64_t{4}); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete queue.getMedia("t1"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete queue.getMedia(static_cast<const char*>(nullptr)); }),
              ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(t.sink.lines.empty());
    std::unique_ptr<ZEL::IMedia> t2(queue.getMedia("T2"));
    EXPECT_EQ(t2->getNode(), 22);

    // Appending: nodes already there are skipped; a pending state comes along.
    MediaList instance(t.session, MediaList::NODE_INSTANCE, 8001, false);
    // Medium 21 is already in the queue, so appending the instance's list adds nothing.
    queue.append(&instance);
    EXPECT_EQ(queue.getCount(), 4u);
    size_t asked = server.count("get_bqn_info_media");
    // The fetch now sends one library request for each of the queue's four media.
    queue.fetchBQNStatus();
    EXPECT_EQ(server.count("get_bqn_info_media"), asked + 4) << "the instance list's state was pending";
    // Session 601 on manager 7 holds media 21 and 22.
    MediaList sessionMedia(t.session, int64_t{601}, int64_t{7});
    EXPECT_EQ(sessionMedia.getCount(), 2u);
    EXPECT_TRUE(holds(server.requests("get_media_by_session")[0], R"(["sessionNode", "xsd:long", "601"])"));
    // The empty list takes both of the session's media. Appending null throws nothing, and a null
    // medium is never found.
    empty.append(&sessionMedia);
    EXPECT_EQ(empty.getCount(), 2u);
    empty.append(nullptr);
    EXPECT_FALSE(empty.exists(nullptr));

    // A copied list owns copies.
    auto copy = std::make_unique<MediaList>(queue);
    // The assigned list must keep its media after the copy it came from is destroyed; index 3 is
    // T4.
    MediaList assigned(t.session);
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(assigned.getCount(), 4u);
    std::unique_ptr<ZEL::IMedia> last(assigned.getMedia(uint64_t{3}));
    EXPECT_STREQ(last->getName(), "T4");
}

TEST(Media, RulesOnAMedium)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    MediaList list(t.session, MediaList::NODE_QUEUE, 44, false);
    std::unique_ptr<ZEL::IMedia> custom(list.getMedia(uint64_t{0}));  // type 2
    std::unique_ptr<ZEL::IMedia> byArchive(list.getMedia(uint64_t{1}));  // type 1
    std::unique_ptr<ZEL::IMedia> byJob(list.getMedia(uint64_t{2}));  // type 3
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* line;
    };
    const Case cases[] = {
        {"archive of 2", [&] { custom->getArchiveFromMediaRule(); },
         "error Media::getArchiveFromMediaRule(): MediaRule is not BY_ARCHIVE"},
        {"job of 1", [&] { byArchive->getJobFromMediaRule(); }, "error Media::getJobFromMediaRule(): MediaRule is not BY_JOB"},
        {"rule of 1", [&] { byArchive->getCustomMediaRule(); },
         "error Media::getJobFromMediaRule(): MediaRule is not CUSTOM_RULE"},
        {"rule of 3", [&] { byJob->getCustomMediaRule(); },
         "error Media::getJobFromMediaRule(): MediaRule is not CUSTOM_RULE"},
    };
    for (const Case& c : cases) {
        t.sink.lines.clear();
        // Every rule of the wrong kind is refused as not found, with exactly one error line.
        EXPECT_EQ(thrown<CamRetCode>(c.call), ZEL_CAM_RC_ERR_NOT_FOUND) << c.what;
        EXPECT_EQ(t.sink.lines, std::vector<std::string>{c.line}) << c.what;
    }
    EXPECT_EQ(custom->getMediaRuleType(), ZEL::ZEL_MEDIA_RULE_CUSTOM_RULE);
    // Rule type 2 resolves the row's MUR_NODE 31 to the rule named "weekly".
    std::unique_ptr<ZEL::IMediaRule> rule(custom->getCustomMediaRule());
    EXPECT_STREQ(rule->getName(), "weekly");
    // SM_NODE 7 resolves to the storage manager "fs1".
    std::unique_ptr<ZEL::IStorageManager> sm(custom->getStorageManager());
    EXPECT_STREQ(sm->getName(), "fs1");
    // MD_STAMPS is handed back unchanged as the creation time_t.
    std::unique_ptr<ZEL::ITimeDate> created(custom->getCreationDate());
    EXPECT_EQ(created->getTimeT(), 1700000000);
}

// A medium of a job's rule gives that job, read from the server by its
// node; a rule's job the server no longer knows is its refusal.
TEST(Media, TheJobOfAJobsRule)
{
    // The jobs are inserted just before the model's closing brace. Job 77 is the one medium 23's
    // rule names, and job 76 only has to be passed over.
    std::string model = scenario();
    model.insert(model.rfind('}'), R"(, "jobs": [{"J_NODE": 76, "J_TYPE": 2, "J_STATUS": 8, "A_NAME": "other"},
                                             {"J_NODE": 77, "J_TYPE": 1, "J_STATUS": 128, "A_NAME": "Demo"}])");
    ScenarioServer server(model);
    SessionUnderTest t(server);
    t.connect();
    MediaList list(t.session, MediaList::NODE_QUEUE, 44, false);
    // Index 2 is medium 23, whose MR_TYPE 3 makes it a job's rule.
    std::unique_ptr<ZEL::IMedia> byJob(list.getMedia(uint64_t{2}));
    ASSERT_EQ(byJob->getMediaRuleType(), ZEL::ZEL_MEDIA_RULE_BY_JOB);
    // Earlier job reads are counted so that exactly one new read, for node 77, is checked.
    const size_t before = server.requests("get_job_info").size();
    std::unique_ptr<ZEL::IJob> job(byJob->getJobFromMediaRule());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->getJobNode(), 77);
    EXPECT_EQ(static_cast<int>(job->getType()), 1);
    EXPECT_EQ(static_cast<int>(job->getStatus()), 128);
    EXPECT_STREQ(job->getArchiveName(), "Demo");
    const auto asked = server.requests("get_job_info");
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_TRUE(holds(asked.back(), R"("77")")) << asked.back();
    EXPECT_TRUE(server.errors().empty());

    // The same medium once its job is gone from the server.
    ScenarioServer empty(scenario());
    SessionUnderTest u(empty);
    u.connect();
    MediaList again(u.session, MediaList::NODE_QUEUE, 44, false);
    std::unique_ptr<ZEL::IMedia> orphan(again.getMedia(uint64_t{2}));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete orphan->getJobFromMediaRule(); }), static_cast<CamRetCode>(42));
    EXPECT_TRUE(u.sink.has("error Job::refresh(): Can't get job info"));
}

TEST(Media, TheScratchContainerOfAQueuesMedium)
{
    ScenarioServer server(scenario());
    SessionUnderTest t(server);
    t.connect();
    MediaList list(t.session, MediaList::NODE_QUEUE, 44, false);
    // A medium straight from a list has no request status, so the scratch container is refused
    // without asking the server.
    std::unique_ptr<ZEL::IMedia> fresh(list.getMedia(uint64_t{0}));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete fresh->getStorageManagerContainerScratchNeed(); }),
              ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_EQ(server.count("get_storage_manager_cont_list"), 0u);

    // As a queue sets them: request status 3 and the node of its manager.
    ZEL::Media medium(dynamic_cast<ZEL::Media*>(fresh.get()));
    // With request status 3 the look-up is allowed; still at node 0, it returns null.
    medium.setMediaRequestStatus(ZEL::ZEL_MEDIA_REQUEST_STATUS(3));
    EXPECT_EQ(medium.getStorageManagerContainerScratchNeed(), nullptr) << "node 0 has no container";
    medium.setStorageManagerContainerNodeScratchNeed(7);
    // A copy, as a list hands out, keeps the node.
    MediaList holder(t.session);
    // The holder takes ownership of a copy, and getMedia hands out yet another copy, so both must
    // keep node 7.
    holder.add(new ZEL::Media(medium));
    std::unique_ptr<ZEL::IMedia> handedOut(holder.getMedia(uint64_t{0}));
    for (ZEL::IMedia* m : {static_cast<ZEL::IMedia*>(&medium), handedOut.get()}) {
        std::unique_ptr<ZEL::IStorageManagerContainer> c(m->getStorageManagerContainerScratchNeed());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getNode(), 70);
    }
    // Three container listings went out: the node-0 call above and one per loop pass, the last
    // from the handed-out copy naming manager 7.
    auto asked = server.requests("get_storage_manager_cont_list");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(holds(asked[2], R"(["table", ["SM_NODE"], 1, [["SM_NODE", ["7"]]]])")) << asked[2];
    // Request status 4 also permits the look-up.
    medium.setMediaRequestStatus(ZEL::ZEL_MEDIA_REQUEST_STATUS(4));
    EXPECT_NE(std::unique_ptr<ZEL::IStorageManagerContainer>(medium.getStorageManagerContainerScratchNeed()), nullptr);
    medium.setOnline(ZEL_TRUE);
    medium.setAvailable(ZEL_bool_t(2));
    EXPECT_TRUE(medium.isOnline());
    EXPECT_FALSE(medium.isAvailable()) << "true only for 1";
}

} // namespace media_test
