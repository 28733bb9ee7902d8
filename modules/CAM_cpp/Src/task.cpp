/*
 * Represents one task by its node, name and family, and launches, copies and queries it through
 * the CAM calls. The task is filled from a record or read from the server by name or by node. The
 * constructors that read from the server go through load, which asks CAMGetTaskInfo for the
 * columns in kColumns and copies the answer with take. run and duplicate return new objects for
 * what the server created. The job and snapshot queries build a list, load it with null-terminated
 * criteria, and hand back the list or one job from it.
 */
#include "zel/camcpp/task.h"

#include <inttypes.h>
#include <stdio.h>

#include <memory>

#include "criterion.h"
#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/job.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/snapshotlist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ITask)

namespace {

// Each column list ends with field::END. kNameColumn names the one column that duplicate fills in.
const uint32_t kColumns[] = {field::Task::T_NODE, field::Task::TEMP_NAME, field::Task::TF_NODE, field::END};
const uint32_t kNameColumn[] = {field::Task::TEMP_NAME, field::END};
constexpr int32_t kFamilyNeedingBackupType = 42;

} // namespace

Task::Task(const Session* session, const CAMStr_Task* record) : ZelAbstract(session)
{
    if (!record)
        throw ZEL_CAM_RC_ERR_PARAM;
    take(record);
}

Task::Task(const Session* session, char const* name) : ZelAbstract(session) { load("TEMP_NAME", name); }

Task::Task(const Session* session, int64_t node) : ZelAbstract(session) { load("T_NODE", decimal(node).c_str()); }

Task::Task(const Task* other) : ZelAbstract(other), _node(other->_node), _name(other->_name), _family(other->_family)
{
}

Task::~Task() {}

void Task::take(const CAMStr_Task* record)
{
    _node = record->T_NODE;
    // A null name in the record is kept as the empty text.
    _name = record->TEMP_NAME ? record->TEMP_NAME : "";
    _family = static_cast<ZEL_TASK_FAMILY>(record->TF_NODE);
}

void Task::load(char const* keyName, char const* value)
{
    CAMStr_Task record{};
    CamRetCode rc = CAMGetTaskInfo(getCamCtx(), keyName, value, kColumns, &record);
    if (rc != ZEL_CAM_RC_OK) {
        getSession()->log(CAM_LOG_ERROR, "Task", "Task not found");
        throw rc;
    }
    take(&record);
}

int64_t Task::getTaskNode() const { return _node; }
char const* Task::getTaskName() const { return _name.c_str(); }
ZEL_TASK_FAMILY Task::getTaskFamily() const { return _family; }

IJob* Task::run(ZEL_bool_t flag, ZEL_TASK_BACKUP_TYPE backupType) const
{
    Session* session = getSession();
    // Only a task of that family takes a backup type. For it, a zero type is refused before any
    // call; for any other family, 0 is sent whatever the caller passed.
    const bool needsType = _family == kFamilyNeedingBackupType;
    if (needsType && backupType == 0) {
        session->log(CAM_LOG_ERROR, "Task::run()", "Can't run task (improper bkpType value)");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    int64_t jobNode = 0;
    CamRetCode rc = CAMLaunchTask(getCamCtx(), _node, flag, needsType ? backupType : 0, &jobNode);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Task::run()", "Can't run task");
        throw rc;
    }
    return new Job(session, jobNode);
}

ITask* Task::duplicate(char const* name) const
{
    Session* session = getSession();
    CAMStr_Task record{};
    // copyName keeps the buffer alive through CAMDuplicateTask, and data() on the non-const string
    // gives a writable char pointer.
    std::string copyName = name ? name : "";
    record.TEMP_NAME = copyName.data();
    int64_t newNode = 0;
    CamRetCode rc = CAMDuplicateTask(getCamCtx(), _node, kNameColumn, &record, 1, &newNode);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Task::duplicate()", "Can't duplicate task");
        throw rc;
    }
    // The new task is read back from the server by the node the call returned.
    return new Task(session, newNode);
}

IJobList* Task::getJobList(size_t limit) const
{
    // The decimal texts must outlive load, since the criteria only point into them.
    std::string node = decimal(_node);
    std::string count = decimal(static_cast<int64_t>(limit));
    CAMStrSearchCriteria byTask{"T_NODE", node.c_str()};
    CAMStrSearchCriteria byLimit{"LIMIT", count.c_str()};
    CAMStrSearchCriteria byOrder{"ORDER", "J_STAMPS"};
    // The criteria array ends in nullptr, and the results come ordered by J_STAMPS.
    CAMStrSearchCriteria* criteria[] = {&byTask, &byLimit, &byOrder, nullptr};
    std::unique_ptr<JobList> list(new JobList(getSession()));
    list->load(criteria);
    return list.release();
}

IJob* Task::lastJob(const char* status) const
{
    Session* session = getSession();
    std::string node = decimal(_node);
    CAMStrSearchCriteria byTask{"T_NODE", node.c_str()};
    CAMStrSearchCriteria byStatus{"J_STATUS", status};
    CAMStrSearchCriteria byLimit{"LIMIT", "1"};
    CAMStrSearchCriteria byOrder{"ORDER", "J_STAMPS"};
    CAMStrSearchCriteria* withStatus[] = {&byTask, &byStatus, &byLimit, &byOrder, nullptr};
    CAMStrSearchCriteria* withoutStatus[] = {&byTask, &byLimit, &byOrder, nullptr};
    std::unique_ptr<JobList> list(new JobList(session));
    // With a null status, the array without the J_STATUS criterion is used, so a job of any status
    // can match.
    list->load(status ? withStatus : withoutStatus);
    if (list->getCount() == 0) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Task::getLastJob()", "Can't find job");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // The job comes from getJobByIndex before the list itself is destroyed on return.
    return list->getJobByIndex(0);
}

IJob* Task::getLastJob() const { return lastJob(nullptr); }

IJob* Task::getLastJobByStatus(ZEL_JOB_STATUS status) const
{
    // The status reaches the J_STATUS criterion as its decimal number.
    std::string text = decimal(status);
    return lastJob(text.c_str());
}

ISnapshotList* Task::getSnapshotList(ZEL_bool_t synchronise) const
{
    getSession()->log(CAM_LOG_DEBUG, "Task::getSnapshotList(ZEL_bool_t)", "");
    std::unique_ptr<SnapshotList> list(new SnapshotList(getSession()));
    list->load("T_NODE", _node, synchronise);
    list->setTNode(_node);
    return list.release();
}

std::string Task::toString() const
{
    return "Task( T_NODE=" + decimal(_node) + " T_NAME=\"" + _name + " TF_NODE=" + decimal(_family) + " )";
}

} // namespace ZEL
