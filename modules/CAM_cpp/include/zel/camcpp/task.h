/*
 * ZEL::Task: one task (a job template of the server: its node, name and
 * family), read from a "Template" row or loaded by name or node
 * ("get_template_info"). A task runs (a new job), duplicates itself under a
 * new name, and hands out the jobs and host snapshots it produced.
 */
#ifndef ZEL_CAMCPP_TASK_H
#define ZEL_CAMCPP_TASK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IJob;
class IJobList;
class ISnapshotList;

class ZEL_EXPORT ITask {
public:
    ZEL_INTERFACE(ITask)
    /* 0 */ virtual int64_t getTaskNode() const = 0;
    /* 1 */ virtual char const* getTaskName() const = 0;
    /* 2 */ virtual ZEL_TASK_FAMILY getTaskFamily() const = 0;
    /* 3 */ virtual IJob* run(ZEL_bool_t flag, ZEL_TASK_BACKUP_TYPE backupType) const = 0;
    /* 4 */ virtual ITask* duplicate(char const* name) const = 0;
    /* 5 */ virtual IJobList* getJobList(size_t limit) const = 0;
    /* 6 */ virtual IJob* getLastJob() const = 0;
    /* 7 */ virtual IJob* getLastJobByStatus(ZEL_JOB_STATUS status) const = 0;
    /* 8 */ virtual ISnapshotList* getSnapshotList(ZEL_bool_t synchronise) const = 0;
    /* 9 */ virtual ~ITask();
};

class ZEL_EXPORT Task : public ZelAbstract, public ITask {
public:
    // The row's three columns; nothing asked. A null name becomes "".
    Task(const Session* session, const CAMStr_Task* record);
    // Loaded by "TEMP_NAME" or "T_NODE"; the server's code after "Task not
    // found" ("Task").
    Task(const Session* session, char const* name);
    Task(const Session* session, int64_t node);
    // A copy with the other's Session.
    Task(const Task* other);
    ~Task() override;

    int64_t getTaskNode() const override;
    char const* getTaskName() const override;
    ZEL_TASK_FAMILY getTaskFamily() const override;
    // "launch_task", then the new job read by its node. Family 42 needs a
    // backup type (0: 10, nothing sent); other families send none.
    IJob* run(ZEL_bool_t flag, ZEL_TASK_BACKUP_TYPE backupType) const override;
    // "duplicate_template" under the name, then the new task read.
    ITask* duplicate(char const* name) const override;
    // The task's jobs: "T_NODE", "LIMIT" the limit, "ORDER" "J_STAMPS".
    IJobList* getJobList(size_t limit) const override;
    // The first job of the one-job list (with the status); 5 "Can't find
    // job" when there is none.
    IJob* getLastJob() const override;
    IJob* getLastJobByStatus(ZEL_JOB_STATUS status) const override;
    // The task's host snapshots; the list reloads by task.
    ISnapshotList* getSnapshotList(ZEL_bool_t synchronise) const override;

    // Task( T_NODE=3 T_NAME="n TF_NODE=42 )
    std::string toString() const;

private:
    void load(char const* keyName, char const* value);
    void take(const CAMStr_Task* record);
    IJob* lastJob(const char* status) const;

    int64_t _node = 0;
    std::string _name;
    ZEL_TASK_FAMILY _family{};
};

} // namespace ZEL

#endif
