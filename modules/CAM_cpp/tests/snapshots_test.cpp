// Host snapshots against the test SOAP server: a task's list, reloads by
// the keys set, removals (refused for the kind the server keeps), look-ups,
// the job, task and platform of a snapshot, texts and hostile rows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace snapshots_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// One host (3, "filer"), task 30, and job 500 owning queue 44, while queue 45 points to job 999,
// which no job lists; row 51 is complete, row 52 ("kept", type 2) sits on queue 45, and row 53 is
// on host 4, which no host lists, with null texts and no queue.
const char* const kSnapshots = R"({
  "hosts": [{"H_NODE": 3, "H_NAME": "filer"}],
  "tasks": [{"T_NODE": 30, "TEMP_NAME": "snap", "TF_NODE": 7}],
  "jobs": [{"J_NODE": 500, "J_TYPE": 1, "J_STATUS": 128, "queues": [44]}],
  "queues": [{"Q_NODE": 44, "J_NODE": 500}, {"Q_NODE": 45, "J_NODE": 999}],
  "snapshots": [
    {"HS_NODE": 51, "H_NODE": 3, "T_NODE": 30, "Q_NODE": 44, "H_SNAP_NAME": "first", "H_SNAP_ID": "id-1",
     "H_SNAP_PATH": "/snap/1", "H_SNAP_CREATED": 1700000000, "A_NODE": 8, "O_NODE": 9, "S_NODE": 60,
     "H_SNAP_TYPE": 1, "H_SNAP_GLOBAL_PATH": "filer:/snap/1", "HS_NODE_FATHER": 50, "H_SNAP_STATUS": 0},
    {"HS_NODE": 52, "H_NODE": 3, "T_NODE": 30, "Q_NODE": 45, "H_SNAP_NAME": "kept", "H_SNAP_ID": "id-2",
     "H_SNAP_TYPE": 2, "H_SNAP_GLOBAL_PATH": "filer:/snap/2", "S_NODE": 60},
    {"HS_NODE": 53, "H_NODE": 4, "T_NODE": 30, "H_SNAP_NAME": null, "H_SNAP_ID": null,
     "H_SNAP_PATH": null, "H_SNAP_GLOBAL_PATH": null}],
  "refusals": [@REFUSALS@]
})";

std::string scenario(const std::string& refusals = "")
{
    std::string s = kSnapshots;
    // 10 is the length of "@REFUSALS@"; an empty argument leaves "refusals": [], and a single
    // refusal object is passed without brackets because the template supplies them.
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

bool holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

struct Connected {
    // server is declared before t, so it exists when t is built from it, and t (and its
    // disconnect) is destroyed before the server.
    explicit Connected(const std::string& refusals = "") : server(scenario(refusals)), t(server) { t.connect(); }
    // The mark is a journal line count; since uses it as an index into methods(), which holds only
    // while every journal line names a method.
    size_t mark() const { return server.journal().size(); }
    std::vector<std::string> since(size_t mark) const
    {
        std::vector<std::string> all = server.methods();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }
    std::unique_ptr<ZEL::ISnapshotList> ofTask(ZEL_bool_t synchronise = ZEL_FALSE)
    {
        // int64_t{30} picks the Task constructor that takes a node, not the one taking a
        // CAMStr_Task row.
        ZEL::Task task(t.session, int64_t{30});
        // The returned list belongs to the caller, hence the unique_ptr.
        return std::unique_ptr<ZEL::ISnapshotList>(task.getSnapshotList(synchronise));
    }
    ScenarioServer server;
    SessionUnderTest t;
};

std::vector<std::string> ids(const ZEL::ISnapshotList& list)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < list.getCount(); ++i) {
        // Each look-up returns a new Snapshot owned by the caller, freed at the end of each pass.
        std::unique_ptr<ZEL::ISnapshot> s(list.getSnapshotByIndex(i));
        out.push_back(s->getId());
    }
    return out;
}

TEST(SnapshotList, ATasksSnapshotsAndTheirFields)
{
    Connected c;
    auto list = c.ofTask();
    ASSERT_EQ(list->getCount(), 3u);
    // The task's listing asks by T_NODE 30 for sixteen columns, and isSynchro is 0 because
    // synchronise was false.
    std::string request = c.server.requests("get_host_snapshot_list").back();
    EXPECT_TRUE(holds(request, R"([["T_NODE", ["30"]]])")) << request;
    EXPECT_TRUE(holds(request, R"("xsd:string[16]")")) << request;
    EXPECT_TRUE(holds(request, R"(["isSynchro", "xsd:boolean", "0"])")) << request;

    std::unique_ptr<ZEL::ISnapshot> first(list->getSnapshotByIndex(0));
    EXPECT_STREQ(first->getName(), "first");
    EXPECT_STREQ(first->getDirectoryPath(), "/snap/1");
    EXPECT_STREQ(first->getGlobalPath(), "filer:/snap/1");
    EXPECT_EQ(static_cast<int32_t>(first->getType()), 1);
    std::unique_ptr<ZEL::ITimeDate> created(first->getCreationDate());
    EXPECT_EQ(created->getTimeT(), 1700000000);
    // The dump repeats the node, as both _HS_NODE and HS_NODE, and quotes each text.
    EXPECT_EQ(dynamic_cast<ZEL::Snapshot*>(first.get())->toString(),
              "Snapshot( _HS_NODE=51 HS_NODE=51 H_NODE=3 T_NODE=30 Q_NODE=44 SNAP_NAME=\"first\" "
              "SNAP_ID=\"id-1\" SNAP_PATH=\"/snap/1\" SNAP_CREATED=1700000000 A_NODE=8 O_NODE=9 S_NODE=60 "
              "SNAP_TYPE=1 SNAP_GLOBAL_PATH=\"filer:/snap/1\" HS_NODE_FATHER=50 SNAP_STATUS=0 )");
    // Null texts of a row stay empty texts.
    std::unique_ptr<ZEL::ISnapshot> bare(list->getSnapshotByIndex(2));
    EXPECT_STREQ(bare->getName(), "");
    EXPECT_STREQ(bare->getId(), "");
    // The names are joined with ", ", so the empty name of row 53 shows up as the empty item
    // before the closing parenthesis.
    EXPECT_EQ(dynamic_cast<ZEL::SnapshotList*>(list.get())->toString(), "SnapshotList( first, kept,  )");

    std::unique_ptr<ZEL::ISnapshot> byPath(list->getSnapshotByGlobalPath("filer:/snap/2"));
    EXPECT_STREQ(byPath->getName(), "kept");
    // Index 3 equals the count; the delete would free an object if one were returned.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete list->getSnapshotByIndex(3); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::getSnapshotByIndex(): Value out of range"));
    // A copy outlives its list.
    list.reset();
    // The snapshot found by path is a separate copy, so it stays readable after the list is gone.
    EXPECT_STREQ(byPath->getId(), "id-2");
}

TEST(SnapshotList, RemovalByIndexAndById)
{
    Connected c;
    auto list = c.ofTask();
    // The kind the server keeps: refused by index and by id, nothing sent.
    size_t before = c.mark();
    // Index 1 is row 52, of type 2; the log names it as the SNAPSTOR type, which the list refuses
    // to remove locally.
    EXPECT_EQ(thrown<CamRetCode>([&] { list->removeSnapshotByIndex(1); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::removeSnapshotByIndex(): Removing a snapshot of type "
                             "ZEL_SNAPSHOT_TYPE_SNAPSTOR is not allowed"));
    EXPECT_EQ(thrown<CamRetCode>([&] { list->removeSnapshotById("id-2"); }), ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::removeSnapshotById(): Removing a snapshot of type "
                             "ZEL_SNAPSHOT_TYPE_SNAPSTOR is not allowed"));
    // An id not in the list is reported as not found and is sent nowhere.
    EXPECT_EQ(thrown<CamRetCode>([&] { list->removeSnapshotById("id-9"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::removeSnapshotById(): Can't find snapshot in list"));
    EXPECT_EQ(thrown<CamRetCode>([&] { list->removeSnapshotByIndex(3); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // No refused removal sent a request.
    EXPECT_EQ(c.mark(), before);

    // Removing row 51 sends one delete_host_snapshot naming node 51, then drops the row locally,
    // leaving row 52 and row 53's empty id.
    list->removeSnapshotByIndex(0);
    EXPECT_EQ(c.since(before), std::vector<std::string>{"delete_host_snapshot"});
    std::string request = c.server.requests("delete_host_snapshot").back();
    EXPECT_TRUE(holds(request, R"(["nodeList", "array", "xsd:string[1]", [["xsd:string", "51"]]])")) << request;
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"id-2", ""}));
}

TEST(SnapshotList, ARefusedRemovalLeavesTheList)
{
    Connected c(R"({"method": "delete_host_snapshot", "code": 17})");
    auto list = c.ofTask();
    // Removal by id goes through removal by index, as the logged method name shows; the server's
    // refusal leaves all three rows in place.
    EXPECT_EQ(thrown<CamRetCode>([&] { list->removeSnapshotById("id-1"); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::removeSnapshotByIndex(): Can't remove snapshot from list"));
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"id-1", "id-2", ""}));
}

TEST(SnapshotList, TwoSnapshotsWithOneNodeAreRemovedByPlace)
{
    // Both rows share node 51, so a removal that went by node could not tell them apart.
    ScenarioServer server(R"({"tasks": [{"T_NODE": 30, "TEMP_NAME": "snap", "TF_NODE": 7}],
      "snapshots": [{"HS_NODE": 51, "T_NODE": 30, "H_SNAP_ID": "a", "H_SNAP_TYPE": 1},
                    {"HS_NODE": 51, "T_NODE": 30, "H_SNAP_ID": "b", "H_SNAP_TYPE": 1}]})");
    SessionUnderTest t(server);
    t.connect();
    ZEL::Task task(t.session, int64_t{30});
    std::unique_ptr<ZEL::ISnapshotList> list(task.getSnapshotList(ZEL_FALSE));
    list->removeSnapshotByIndex(1);
    // Position 1 ("b") went and "a" stayed, so the row is chosen by its place.
    EXPECT_EQ(ids(*list), std::vector<std::string>{"a"});
}

TEST(SnapshotList, SynchronizeByTheKeysSet)
{
    Connected c;
    auto list = c.ofTask();
    // A reload reuses the task key and sends isSynchro as 1.
    list->synchronize();
    std::string request = c.server.requests("get_host_snapshot_list").back();
    EXPECT_TRUE(holds(request, R"([["T_NODE", ["30"]]])")) << request;
    EXPECT_TRUE(holds(request, R"(["isSynchro", "xsd:boolean", "1"])")) << request;
    EXPECT_EQ(list->getCount(), 3u);

    // Unsupported key sets: -1, nothing sent, the list as it was.
    struct Keys {
        int64_t host, task, storage;
    };
    const int64_t unset = CAM_UNSET_LONG;
    // These are the refused key combinations; task alone, host with storage, and host alone are
    // accepted below.
    const Keys refused[] = {{unset, unset, unset}, {3, 30, unset}, {unset, unset, 60}, {3, 30, 60}, {unset, 30, 60}};
    for (const Keys& k : refused) {
        // A fresh list per case, so keys set in one case cannot carry into the next.
        ZEL::SnapshotList other(c.t.session);
        other.setHNode(k.host);
        other.setTNode(k.task);
        other.setSNode(k.storage);
        size_t before = c.mark();
        EXPECT_EQ(thrown<CamRetCode>([&] { other.synchronize(); }), ZEL_CAM_RC_UNDEFINED_ERR);
        EXPECT_EQ(c.mark(), before);
        // The refused reload leaves the list empty, as it was before.
        EXPECT_EQ(other.getCount(), 0u);
    }

    // Host and storage: S_NODE then H_NODE, without the stamps column.
    ZEL::SnapshotList both(c.t.session);
    both.setHNode(3);
    both.setSNode(60);
    both.synchronize();
    request = c.server.requests("get_host_snapshot_list").back();
    // Storage goes first and host second, and the stamps column is dropped, so fifteen columns are
    // asked for instead of sixteen.
    EXPECT_TRUE(holds(request, R"([["S_NODE", ["60"]], ["H_NODE", ["3"]]])")) << request;
    EXPECT_TRUE(holds(request, R"("xsd:string[15]")")) << request;
    EXPECT_FALSE(holds(request, "H_SNAP_STAMPS")) << request;
    // Rows 51 and 52 match host 3 and storage 60, while row 53 is on host 4.
    EXPECT_EQ(ids(both), (std::vector<std::string>{"id-1", "id-2"}));

    // Host alone.
    ZEL::SnapshotList host(c.t.session);
    host.setHNode(4);
    host.synchronize();
    // Only row 53 is on host 4.
    EXPECT_EQ(host.getCount(), 1u);
    EXPECT_TRUE(holds(c.server.requests("get_host_snapshot_list").back(), R"([["H_NODE", ["4"]]])"));
}

TEST(SnapshotList, AFailedReloadPutsTheFormerEntriesBack)
{
    // The first listing, the task's, goes through and the reload that follows is refused, as the
    // assertions below show.
    Connected c(R"({"method": "get_host_snapshot_list", "code": 17, "skip": 1})");
    auto list = c.ofTask();
    EXPECT_EQ(thrown<CamRetCode>([&] { list->synchronize(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::load(): Can't get snapshot list"));
    // The rows held before the failed reload come back in their former order.
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"id-1", "id-2", ""}));
}

TEST(SnapshotList, EmptyListLookUps)
{
    Connected c;
    ZEL::SnapshotList empty(c.t.session);
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getSnapshotByGlobalPath("x"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error SnapshotList::getSnapshotByGlobalPath(): Can't find snapshot"));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete empty.getSnapshotByIndex(0); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    // With no items, only the two spaces around the empty join are left.
    EXPECT_EQ(empty.toString(), "SnapshotList(  )");
    // Loaded with the unset value: a null criterion.
    empty.load("H_NODE", CAM_UNSET_LONG, ZEL_FALSE);
    EXPECT_TRUE(holds(c.server.requests("get_host_snapshot_list").back(), R"([["H_NODE", ["\n"]]])"));
}

TEST(Snapshot, TaskPlatformAndJob)
{
    Connected c;
    auto list = c.ofTask();
    std::unique_ptr<ZEL::ISnapshot> first(list->getSnapshotByIndex(0));
    // T_NODE 30 resolves to the task named "snap".
    std::unique_ptr<ZEL::ITask> task(first->getTask());
    EXPECT_STREQ(task->getTaskName(), "snap");
    std::unique_ptr<ZEL::IArchivingPlatform> platform(first->getArchivingPlatform());
    // Host 3 resolves to the platform "filer".
    EXPECT_STREQ(platform->getName(), "filer");

    // A host the platform list does not have: that list's 5.
    std::unique_ptr<ZEL::ISnapshot> stranger(list->getSnapshotByIndex(2));
    // Row 53's host 4 is in no host list, and the refusal comes from the platform list's look-up
    // by node.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete stranger->getArchivingPlatform(); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error ArchivingPlatformList::getArchivingPlatformByNode(): Can't find archiving platform"));
}

TEST(Snapshot, TheJobOfTheSnapshotsQueue)
{
    Connected c;
    auto list = c.ofTask();
    std::unique_ptr<ZEL::ISnapshot> first(list->getSnapshotByIndex(0));
    size_t before = c.mark();
    std::unique_ptr<ZEL::IJob> job(first->getJob());
    EXPECT_EQ(job->getJobNode(), 500);
    // The queue is read first to find its job, then the job list is filtered by that job's node
    // and its info is read: exactly three requests.
    EXPECT_EQ(c.since(before), (std::vector<std::string>{"get_queue_info", "get_job_list", "get_job_info"}));
    std::string request = c.server.requests("get_job_list").back();
    EXPECT_TRUE(holds(request, R"(["J_NODE", ["500"]])")) << request;

    // A queue whose job the server does not list: 5.
    std::unique_ptr<ZEL::ISnapshot> second(list->getSnapshotByIndex(1));
    // Queue 45 names job 999, which the job list lacks, so Snapshot::getJob reports the job as
    // missing.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete second->getJob(); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error Snapshot::getJob(): Can't find job"));
    // A snapshot without a queue node: the refresh's own refusal, nothing sent.
    std::unique_ptr<ZEL::ISnapshot> third(list->getSnapshotByIndex(2));
    before = c.mark();
    // Row 53 has no queue node, so Queue::refresh refuses with a parameter error before any
    // request.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete third->getJob(); }), ZEL_CAM_RC_ERR_PARAM);
    EXPECT_TRUE(c.t.sink.has("error Queue::refresh(): Can't get queue info"));
    EXPECT_EQ(c.mark(), before);
}

// An archived instance's snapshots: those of each storage session kept by
// a snapshot manager (type 29), by session and host; the keys of the first
// session stay only when every such session is that one.
TEST(SnapshotList, OfAnArchivedInstance)
{
    // Manager 20 has type 29 and manager 7 type 5; the instance's sessions are 601 on 20, 602 on
    // 7, and the substituted one on 20, while the snapshots sit on sessions 601 and 603.
    const std::string model = R"({
      "storage_managers": [{"SM_NODE": 20, "SM_NAME": "snaps", "SM_TYPE": 29, "SM_MODE": 1, "H_NODE": 3},
                           {"SM_NODE": 7, "SM_NAME": "fs1", "SM_TYPE": 5, "SM_MODE": 1, "H_NODE": 3}],
      "object_instances": [{"I_NODE": 8001, "O_NODE": 5, "sessions": [{"S_NODE": 601, "SM_NODE": 20},
                                                                      {"S_NODE": 602, "SM_NODE": 7},
                                                                      {"S_NODE": @SECOND@, "SM_NODE": 20}]}],
      "snapshots": [{"HS_NODE": 51, "H_NODE": 3, "S_NODE": 601, "H_SNAP_ID": "a", "H_SNAP_TYPE": 1},
                    {"HS_NODE": 52, "H_NODE": 3, "S_NODE": 603, "H_SNAP_ID": "b", "H_SNAP_TYPE": 1}]})";
    // The field indexes asked of CAMGetInstanceInfo, ended by CAM_FIELD_LIST_END.
    const uint32_t fields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 23,
                               CAM_FIELD_LIST_END};
    // With "603" the two type-29 sessions differ, and with "601" they are the same session twice.
    for (const char* second : {"603", "601"}) {
        std::string text = model;
        // 8 is the length of "@SECOND@".
        text.replace(text.find("@SECOND@"), 8, second);
        ScenarioServer server(text);
        SessionUnderTest t(server);
        t.connect();
        CAMStr_INSTANCE record{};
        // The instance record is read through the C interface and then wrapped in
        // ArchiveObjectInstance.
        ASSERT_EQ(CAMGetInstanceInfo(t.session->getCamCtx(), 8001, fields, &record), ZEL_CAM_RC_OK);
        ZEL::ArchiveObjectInstance instance(t.session, &record);
        std::unique_ptr<ZEL::ISnapshotList> list(instance.getSnapshotList(ZEL_TRUE));
        ASSERT_NE(list, nullptr);
        auto asked = server.requests("get_host_snapshot_list");
        // One listing per session on a type-29 manager, and none for session 602 on the type-5
        // manager.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_TRUE(holds(asked[0], R"([["S_NODE", ["601"]], ["H_NODE", ["3"]]])")) << asked[0];
        EXPECT_TRUE(holds(asked[1], std::string("[[\"S_NODE\", [\"") + second + "\"]], [\"H_NODE\", [\"3\"]]]"))
            << asked[1];
        EXPECT_TRUE(holds(asked[0], R"(["isSynchro", "xsd:boolean", "1"])")) << asked[0];
        if (std::string(second) == "603") {
            EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b"}));
            // Two sessions: no key set the reload could use.
            EXPECT_EQ(thrown<CamRetCode>([&] { list->synchronize(); }), ZEL_CAM_RC_UNDEFINED_ERR);
        } else {
            // Both listings return "a", so the list holds it twice, and the reload by that single
            // session's keys leaves it once.
            EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "a"}));
            list->synchronize();  // by the one session and its host
            EXPECT_TRUE(holds(server.requests("get_host_snapshot_list").back(),
                              R"([["S_NODE", ["601"]], ["H_NODE", ["3"]]])"));
            EXPECT_EQ(ids(*list), std::vector<std::string>{"a"});
        }
    }
}

// No row at all: each of these classes refuses it with 13 before reading
// anything.
TEST(Snapshot, NullRowsAreRefused)
{
    const struct {
        const char* what;
        // std::function lets each case build a temporary of a different class with a null row.
        std::function<void()> make;
    } cases[] = {
        {"Snapshot", [] { ZEL::Snapshot(nullptr, static_cast<const CAMStr_HostSnapshot*>(nullptr)); }},
        {"ArchiveObjectInstance",
         [] { ZEL::ArchiveObjectInstance(nullptr, static_cast<const CAMStr_INSTANCE*>(nullptr)); }},
        {"Application", [] { ZEL::Application(nullptr, static_cast<const CAMStr_Sapp*>(nullptr)); }},
        {"Task", [] { ZEL::Task(nullptr, static_cast<const CAMStr_Task*>(nullptr)); }},
        {"TaskFamily", [] { ZEL::TaskFamily(nullptr, static_cast<const CAMStr_TaskFamille*>(nullptr)); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown<CamRetCode>(c.make), ZEL_CAM_RC_ERR_PARAM) << c.what;
}

// Hostile rows: every text null in every row type of these classes (the
// records as a reply could leave them), an unset type, and a flood of rows.
TEST(Snapshot, HostileRows)
{
    // Value-initialised, so every text pointer in the row is null.
    CAMStr_HostSnapshot snap{};
    // An arbitrary type value that must come back unchanged through the copy.
    snap.H_SNAP_TYPE = static_cast<int32_t>(0x80000001);
    ZEL::Snapshot s(nullptr, &snap);
    // Built from another Snapshot rather than from a row, so the copy path also meets the null
    // texts.
    ZEL::Snapshot copy(&s);
    EXPECT_STREQ(copy.getName(), "");
    EXPECT_STREQ(copy.getId(), "");
    EXPECT_STREQ(copy.getDirectoryPath(), "");
    EXPECT_STREQ(copy.getGlobalPath(), "");
    EXPECT_EQ(static_cast<int32_t>(copy.getType()), static_cast<int32_t>(0x80000001));
    CAMStr_Sapp app{};
    ZEL::Application a(nullptr, &app);
    ZEL::Application aCopy(&a);
    EXPECT_STREQ(aCopy.getApplicationName(), "");
    EXPECT_STREQ(aCopy.getApplicationKey(), "");
    CAMStr_Task task{};
    ZEL::Task t(nullptr, &task);
    // The copy is a temporary, read once and then destroyed.
    EXPECT_STREQ(ZEL::Task(&t).getTaskName(), "");
    CAMStr_TaskFamille family{};
    ZEL::TaskFamily f(nullptr, &family);
    EXPECT_STREQ(ZEL::TaskFamily(&f).getTaskFamilyName(), "");

#if defined(__SANITIZE_ADDRESS__)
    // Fewer rows under AddressSanitizer, where each row costs more time.
    const int kRows = 10000;
#else
    const int kRows = 100000;
#endif
    // The fake server generates the flood rows itself, and the check below expects the last id to
    // be "id-" plus its index.
    ScenarioServer server(R"({"tasks": [{"T_NODE": 3, "TEMP_NAME": "n", "TF_NODE": 7}], "snapshot_flood": )" +
                          std::to_string(kRows) + "}");
    SessionUnderTest u(server);
    u.connect();
    ZEL::Task flooded(u.session, int64_t{3});
    std::unique_ptr<ZEL::ISnapshotList> list(flooded.getSnapshotList(ZEL_FALSE));
    EXPECT_EQ(list->getCount(), static_cast<size_t>(kRows));
    // The last index, kRows - 1, must hold the last generated row, so no row was dropped or
    // reordered.
    std::unique_ptr<ZEL::ISnapshot> last(list->getSnapshotByIndex(static_cast<size_t>(kRows - 1)));
    EXPECT_EQ(std::string(last->getId()), "id-" + std::to_string(kRows - 1));
}

} // namespace snapshots_test
