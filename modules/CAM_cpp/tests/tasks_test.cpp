// Tasks and task families against the test SOAP server: loading, running
// (with and without a backup type), duplicating, the jobs a task made,
// the family lists, look-ups, texts and refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "zel/camcpp/camcpp.h"

namespace tasks_test {

using camtest::ScenarioServer;
using camtest::SessionUnderTest;
using camtest::thrown;

// The answers the test server gives: tasks 3 and 6 share the name "nightly" in families 42 and 7,
// task 5 has a null name, task 3 has jobs 100 and 101, and a launched job or a duplicated task
// gets node 9001 or 7001, as the tests below read them.
const char* const kTasks = R"({
  "tasks": [{"T_NODE": 3, "TEMP_NAME": "nightly", "TF_NODE": 42},
            {"T_NODE": 4, "TEMP_NAME": "weekly", "TF_NODE": 7},
            {"T_NODE": 5, "TEMP_NAME": null, "TF_NODE": 7},
            {"T_NODE": 6, "TEMP_NAME": "nightly", "TF_NODE": 7}],
  "task_families": [{"TF_NODE": 42, "TEMPD_NAME": "backup"},
                    {"TF_NODE": 7, "TEMPD_NAME": "other"}],
  "jobs": [{"J_NODE": 100, "T_NODE": 3, "J_STATUS": 128, "J_TYPE": 1, "J_STAMPS": 10},
           {"J_NODE": 101, "T_NODE": 3, "J_STATUS": 8, "J_TYPE": 1, "J_STAMPS": 20}],
  "new_job": {"first_node": 9001, "script": [8, 128]},
  "new_task": {"first_node": 7001},
  "refusals": [@REFUSALS@]
})";

std::string scenario(const std::string& refusals = "")
{
    std::string s = kTasks;
    // 10 is the length of "@REFUSALS@".
    s.replace(s.find("@REFUSALS@"), 10, refusals);
    return s;
}

// Requests are checked by fragment, not as a whole.
bool holds(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// A server built from the scenario, with a session already connected to it; mark() and since()
// give the methods called between two points.
struct Connected {
    explicit Connected(const std::string& refusals = "") : server(scenario(refusals)), t(server) { t.connect(); }
    size_t mark() const { return server.journal().size(); }
    std::vector<std::string> since(size_t mark) const
    {
        // The mark counts journal entries but indexes methods(), so the two must list the same
        // calls in the same order.
        std::vector<std::string> all = server.methods();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }
    // server is declared before t, and members are built in declaration order: t is built on a
    // server that already exists.
    ScenarioServer server;
    SessionUnderTest t;
};

ZEL::Task* asTask(ZEL::ITask* task) { return dynamic_cast<ZEL::Task*>(task); }

TEST(Task, LoadsByNameOrNodeAndMissesWithTheServersCode)
{
    Connected c;
    // Loading task 4 by node asks get_template_info for three fields.
    std::unique_ptr<ZEL::ITask> byNode(new ZEL::Task(c.t.session, int64_t{4}));
    EXPECT_STREQ(byNode->getTaskName(), "weekly");
    EXPECT_EQ(static_cast<int32_t>(byNode->getTaskFamily()), 7);
    std::string request = c.server.requests("get_template_info").back();
    // The key goes as a K_name and K_value pair, with the node as a string.
    EXPECT_TRUE(holds(request, R"(["K_name", "xsd:string", "T_NODE"])")) << request;
    EXPECT_TRUE(holds(request, R"(["K_value", "xsd:string", "4"])")) << request;
    EXPECT_TRUE(holds(request, R"([["xsd:string", "T_NODE"], ["xsd:string", "TEMP_NAME"], ["xsd:string", "TF_NODE"]])"))
        << request;

    ZEL::Task byName(c.t.session, "nightly");
    // Two tasks are named "nightly"; loading by name gives node 3, the one in family 42.
    EXPECT_EQ(byName.getTaskNode(), 3);
    EXPECT_EQ(byName.toString(), "Task( T_NODE=3 T_NAME=\"nightly TF_NODE=42 )");

    // An unknown name throws the server error and logs "Task not found".
    EXPECT_EQ(thrown<CamRetCode>([&] { ZEL::Task(c.t.session, "nobody"); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Task: Task not found"));
    ZEL::Task unnamed(c.t.session, int64_t{5});
    // Task 5's null TEMP_NAME reads as an empty text.
    EXPECT_STREQ(unnamed.getTaskName(), "");
}

TEST(Task, RunSendsTheBackupTypeOnlyForFamily42)
{
    Connected c;
    // Task 3, family 42: the family in which the run checks the backup type.
    std::unique_ptr<ZEL::ITask> backup(c.t.session->getTaskByName(const_cast<char*>("nightly")));
    ASSERT_NE(backup, nullptr);
    // Family 42 without a backup type: 10, nothing sent.
    size_t before = c.mark();
    EXPECT_EQ(thrown<CamRetCode>([&] { delete backup->run(ZEL_TRUE, static_cast<ZEL::ZEL_TASK_BACKUP_TYPE>(0)); }),
              ZEL_CAM_RC_ERR_NOT_SUPP);
    EXPECT_TRUE(c.t.sink.has("error Task::run(): Can't run task (improper bkpType value)"));
    EXPECT_EQ(c.mark(), before);

    std::unique_ptr<ZEL::IJob> job(backup->run(ZEL_TRUE, static_cast<ZEL::ZEL_TASK_BACKUP_TYPE>(2)));
    EXPECT_EQ(job->getJobNode(), 9001);
    // A run is one launch_task, then get_job_info for the node the launch returned.
    EXPECT_EQ(c.since(before), (std::vector<std::string>{"launch_task", "get_job_info"}));
    std::string launch = c.server.requests("launch_task").back();
    EXPECT_TRUE(holds(launch, R"(["tNode", "xsd:long", "3"])")) << launch;
    // The first argument, ZEL_TRUE, goes as boolean 1.
    EXPECT_TRUE(holds(launch, R"(["tNode", "xsd:boolean", "1"])")) << launch;
    ASSERT_TRUE(holds(launch, R"(["bkpType", "xsd:int", "2"])")) << launch;
    // extraData precedes bkpType in the launch request.
    EXPECT_LT(launch.find("extraData"), launch.find("bkpType"));
    EXPECT_TRUE(holds(c.server.requests("get_job_info").back(), R"(["node", "xsd:long", "9001"])"));

    // Another family: the type is never sent.
    std::unique_ptr<ZEL::ITask> other(c.t.session->getTaskByName(const_cast<char*>("weekly")));
    // Task 4 is of family 7; its run with type 2 still succeeds, and ZEL_FALSE goes as 0.
    std::unique_ptr<ZEL::IJob> second(other->run(ZEL_FALSE, static_cast<ZEL::ZEL_TASK_BACKUP_TYPE>(2)));
    launch = c.server.requests("launch_task").back();
    EXPECT_FALSE(holds(launch, "bkpType")) << launch;
    EXPECT_TRUE(holds(launch, R"(["tNode", "xsd:boolean", "0"])")) << launch;
}

TEST(Task, RefusedRunAndDuplicateThrowTheServersCode)
{
    // launch_task and duplicate_template are both refused with code 31.
    Connected c(R"({"method": "launch_task", "code": 31}, {"method": "duplicate_template", "code": 31})");
    ZEL::Task task(c.t.session, int64_t{4});
    // Task 4 is of family 7, so type 0 does not stop the run before the request; the refused
    // launch gives the server error.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete task.run(ZEL_TRUE, static_cast<ZEL::ZEL_TASK_BACKUP_TYPE>(0)); }),
              ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Task::run(): Can't run task"));
    // A refused duplicate throws the server error too, with its own log line.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete task.duplicate("copy"); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Task::duplicate(): Can't duplicate task"));
}

TEST(Task, DuplicateMakesANewTaskUnderTheName)
{
    Connected c;
    ZEL::Task task(c.t.session, int64_t{3});
    size_t before = c.mark();
    std::unique_ptr<ZEL::ITask> copy(task.duplicate("nightly-2"));
    // Duplicating is one duplicate_template, then get_template_info to load the new task.
    EXPECT_EQ(c.since(before), (std::vector<std::string>{"duplicate_template", "get_template_info"}));
    // The copy gets the server's new node, takes the given name and keeps the family of task 3.
    EXPECT_EQ(copy->getTaskNode(), 7001);
    EXPECT_STREQ(copy->getTaskName(), "nightly-2");
    EXPECT_EQ(static_cast<int32_t>(copy->getTaskFamily()), 42);
    std::string request = c.server.requests("duplicate_template").back();
    // The request names the source task 3 and carries the new name.
    EXPECT_TRUE(holds(request, R"(["tNode", "xsd:long", "3"])")) << request;
    EXPECT_TRUE(holds(request, "nightly-2")) << request;
}

TEST(Task, JobListsAndTheLastJob)
{
    Connected c;
    ZEL::Task task(c.t.session, int64_t{3});
    // A limit of 0 is sent as such and yields an empty list.
    std::unique_ptr<ZEL::IJobList> none(task.getJobList(0));
    std::string request = c.server.requests("get_job_list").back();
    // Job lists filter on T_NODE, send the limit and order by J_STAMPS.
    EXPECT_TRUE(holds(request, R"([["T_NODE", ["3"]], ["LIMIT", ["0"]], ["ORDER", ["J_STAMPS"]]])")) << request;
    EXPECT_EQ(none->getCount(), 0u);

    std::unique_ptr<ZEL::IJobList> all(task.getJobList(5));
    // A limit of 5 gives both jobs of task 3.
    EXPECT_EQ(all->getCount(), 2u);

    // The last job is a list of limit 1; here it is job 100.
    std::unique_ptr<ZEL::IJob> last(task.getLastJob());
    EXPECT_EQ(last->getJobNode(), 100);
    request = c.server.requests("get_job_list").back();
    EXPECT_TRUE(holds(request, R"([["T_NODE", ["3"]], ["LIMIT", ["1"]], ["ORDER", ["J_STAMPS"]]])")) << request;

    // By status, J_STATUS is added as a filter before the limit: status 8 gives job 101.
    std::unique_ptr<ZEL::IJob> running(task.getLastJobByStatus(static_cast<ZEL::ZEL_JOB_STATUS>(8)));
    EXPECT_EQ(running->getJobNode(), 101);
    request = c.server.requests("get_job_list").back();
    EXPECT_TRUE(holds(request,
                      R"([["T_NODE", ["3"]], ["J_STATUS", ["8"]], ["LIMIT", ["1"]], ["ORDER", ["J_STAMPS"]]])"))
        << request;

    // A status no job has, and a task that never ran: 5.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete task.getLastJobByStatus(static_cast<ZEL::ZEL_JOB_STATUS>(32)); }),
              ZEL_CAM_RC_ERR_NOT_FOUND);
    ZEL::Task idle(c.t.session, int64_t{4});
    EXPECT_EQ(thrown<CamRetCode>([&] { delete idle.getLastJob(); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error Task::getLastJob(): Can't find job"));
}

TEST(TaskList, TheSessionsListsAndLookUps)
{
    Connected c;
    // All four tasks, in the server's order.
    std::unique_ptr<ZEL::ITaskList> all(c.t.session->getTaskList());
    ASSERT_EQ(all->getCount(), 4u);
    // The text form joins the names; task 5's null name leaves an empty slot between commas.
    EXPECT_EQ(dynamic_cast<ZEL::TaskList*>(all.get())->toString(), "TaskList( nightly, weekly, , nightly )");
    EXPECT_EQ(all->exists(int64_t{5}), ZEL_TRUE);
    EXPECT_EQ(all->exists(int64_t{9}), ZEL_FALSE);
    EXPECT_EQ(all->exists("weekly"), ZEL_TRUE);
    // Names match whole: "week" is not found, though "weekly" is.
    EXPECT_EQ(all->exists("week"), ZEL_FALSE);
    std::unique_ptr<ZEL::ITask> first(all->getTaskByName("nightly"));
    // Of the two "nightly" tasks, the name look-up returns node 3, the first in the list.
    EXPECT_EQ(first->getTaskNode(), 3);
    std::unique_ptr<ZEL::ITask> byNode(all->getTaskByNode(6));
    EXPECT_STREQ(byNode->getTaskName(), "nightly");
    struct Miss {
        std::function<void()> call;
        const char* line;
    };
    // Each miss throws not found and logs its own line; index 4 equals the count.
    const Miss misses[] = {
        {[&] { delete all->getTaskByName("none"); }, "error TaskList::getTaskByName(): Can't find task"},
        {[&] { delete all->getTaskByNode(8); }, "error TaskList::getTaskByNode(): Can't find task"},
        {[&] { delete all->getTaskByIndex(4); }, "error TaskList::getTaskByIndex(): Value out of range"},
    };
    for (const Miss& m : misses) {
        EXPECT_EQ(thrown<CamRetCode>(m.call), ZEL_CAM_RC_ERR_NOT_FOUND) << m.line;
        EXPECT_TRUE(c.t.sink.has(m.line)) << m.line;
    }
    std::unique_ptr<ZEL::ITask> kept(all->getTaskByIndex(1));
    // The task got by index stays readable after its list is deleted.
    all.reset();
    EXPECT_STREQ(kept->getTaskName(), "weekly");

    std::unique_ptr<ZEL::ITaskList> family(c.t.session->getTaskListByFamily(static_cast<ZEL::ZEL_TASK_FAMILY>(7)));
    // Family 7 holds tasks 4, 5 and 6; the request filters on TF_NODE.
    EXPECT_EQ(dynamic_cast<ZEL::TaskList*>(family.get())->toString(), "TaskList( weekly, , nightly )");
    EXPECT_TRUE(holds(c.server.requests("get_template_list").back(), R"([["TF_NODE", ["7"]]])"));

    // By name: the first task of the name, or null.
    std::unique_ptr<ZEL::ITask> named(c.t.session->getTaskByName(const_cast<char*>("nightly")));
    EXPECT_EQ(named->getTaskNode(), 3);
    // The session's look-up by name asks for the template list filtered on TEMP_NAME.
    EXPECT_TRUE(holds(c.server.requests("get_template_list").back(), R"([["TEMP_NAME", ["nightly"]]])"));
    // An unknown name here returns null instead of throwing, unlike the Task constructor above.
    EXPECT_EQ(c.t.session->getTaskByName(const_cast<char*>("nobody")), nullptr);
}

TEST(TaskList, ARefusedListThrowsTheServersCode)
{
    // get_template_list is refused three times, enough for the three calls below that ask for it;
    // the family list is refused once.
    Connected c(R"({"method": "get_template_list", "code": 12, "times": 3},
                   {"method": "get_template_famille_list", "code": 12})");
    EXPECT_EQ(thrown<CamRetCode>([&] { c.t.session->getTaskList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(thrown<CamRetCode>([&] { c.t.session->getTaskByName(const_cast<char*>("nightly")); }),
              ZEL_CAM_RC_ERR_SERVER);
    EXPECT_EQ(thrown<CamRetCode>([&] { c.t.session->getTaskListByFamily(static_cast<ZEL::ZEL_TASK_FAMILY>(7)); }),
              ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Session::getTaskList(): Can't get task list"));
    // The family list's refusal logs the same words as the task list's.
    EXPECT_EQ(thrown<CamRetCode>([&] { c.t.session->getTaskFamilyList(); }), ZEL_CAM_RC_ERR_SERVER);
    EXPECT_TRUE(c.t.sink.has("error Session::getTaskFamilyList(): Can't get task list"));
}

TEST(TaskFamilyList, FamiliesTheirTasksAndLookUps)
{
    Connected c;
    std::unique_ptr<ZEL::ITaskFamilyList> families(c.t.session->getTaskFamilyList());
    ASSERT_EQ(families->getCount(), 2u);
    auto* list = dynamic_cast<ZEL::TaskFamilyList*>(families.get());
    EXPECT_EQ(list->toString(), "TaskFamilyList( backup, other )");
    EXPECT_EQ(families->exists(int64_t{42}), ZEL_TRUE);
    // Name look-ups are case-sensitive: "Backup" does not find "backup".
    EXPECT_EQ(families->exists("Backup"), ZEL_FALSE);
    std::unique_ptr<ZEL::ITaskFamily> backup(families->getTaskFamilyByName("backup"));
    EXPECT_EQ(backup->getTaskFamilyNode(), 42);
    EXPECT_EQ(dynamic_cast<ZEL::TaskFamily*>(backup.get())->toString(), "TaskFamily( TF_NODE=42 TEMPD_NAME=\"backup )");
    // A family's task list asks for the template list filtered on its TF_NODE: only task 3 is in
    // family 42.
    std::unique_ptr<ZEL::ITaskList> tasks(backup->getTaskList());
    EXPECT_EQ(dynamic_cast<ZEL::TaskList*>(tasks.get())->toString(), "TaskList( nightly )");
    EXPECT_TRUE(holds(c.server.requests("get_template_list").back(), R"([["TF_NODE", ["42"]]])"));

    // Each miss throws not found and logs its line; index 2 equals the count.
    EXPECT_EQ(thrown<CamRetCode>([&] { delete families->getTaskFamilyByName("nobody"); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error TaskFamilyList::getTaskFamilyByName(): Can't find task"));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete families->getTaskFamilyByNode(1); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error TaskFamilyList::getTaskFamilyByNode(): Can't find task"));
    EXPECT_EQ(thrown<CamRetCode>([&] { delete families->getTaskFamilyByIndex(2); }), ZEL_CAM_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(c.t.sink.has("error TaskFamilyList::getTaskFamilyByIndex(): Value out of range"));

    // Loaded with the unset node: the criterion goes with a null value.
    ZEL::TaskFamilyList unset(c.t.session);
    unset.load("TF_NODE", CAM_UNSET_LONG);
    std::string request = c.server.requests("get_template_famille_list").back();
    // (a null criterion value reaches the server as a line end)
    EXPECT_TRUE(holds(request, R"([["TF_NODE", ["\n"]]])")) << request;
    // Nothing matches the null criterion: the list is empty, and its text form has nothing between
    // the parentheses.
    EXPECT_EQ(unset.getCount(), 0u);
    EXPECT_EQ(unset.toString(), "TaskFamilyList(  )");
}

} // namespace tasks_test
