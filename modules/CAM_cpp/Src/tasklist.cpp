/*
 * Holds the tasks returned by CAMGetTaskList and looks them up by node, name or index. The load
 * overloads send no criterion, one text criterion or one numeric criterion, each through send.
 * send passes kColumns, the kAddRow callback and this list as its context. add takes ownership of
 * each task. getTaskByName, getTaskByNode and getTaskByIndex each return a new Task copied from
 * the stored one, and a task that cannot be found is logged and thrown as
 * ZEL_CAM_RC_ERR_NOT_FOUND.
 */
#include "zel/camcpp/tasklist.h"

#include <string.h>

#include <memory>

#include "criterion.h"
#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ITaskList)

namespace {

const uint32_t kColumns[] = {field::Task::T_NODE, field::Task::TEMP_NAME, field::Task::TF_NODE, field::END};
constexpr CamListRowCb kAddRow = rows::append<TaskList, Task, CAMStr_Task>;

} // namespace

TaskList::TaskList(const Session* session) : List(session) {}
TaskList::~TaskList() { owned::release(_tasks); }

size_t TaskList::getCount() const { return _tasks.size(); }

void TaskList::add(Task* task)
{
    // If push_back throws, held still deletes the task; otherwise ownership passes to the list.
    std::unique_ptr<Task> held(task);
    _tasks.push_back(task);
    held.release();
}

void TaskList::send(CAMStrSearchCriteria** criteria)
{
    CamRetCode rc = CAMGetTaskList(getCamCtx(), kColumns, criteria, kAddRow, this);
    if (rc != ZEL_CAM_RC_OK) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Session::getTaskList()", "Can't get task list");
        throw rc;
    }
}

void TaskList::load() { send(nullptr); }

void TaskList::load(char const* name, char const* value)
{
    CAMStrSearchCriteria criterion{name, value};
    // The criteria array ends in nullptr, and criterion lives on this frame, so it lasts through
    // send.
    CAMStrSearchCriteria* criteria[] = {&criterion, nullptr};
    send(criteria);
}

void TaskList::load(char const* name, int64_t value)
{
    NumberCriterion criterion(name, value);
    send(criterion.array());
}

ZEL_bool_t TaskList::exists(int64_t node) const
{
    getSession()->log(CAM_LOG_DEBUG, "TaskList::exists()", "");
    for (const Task* t : _tasks)
        if (t->getTaskNode() == node)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZEL_bool_t TaskList::exists(char const* name) const
{
    getSession()->log(CAM_LOG_DEBUG, "TaskList::exists()", "");
    for (const Task* t : _tasks)
        if (sameText(t->getTaskName(), name))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

template <class Match>
ITask* TaskList::copyOf(const char* where, Match match) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, where, "");
    // The first matching task is copied, so among duplicates the earlier one wins.
    for (const Task* t : _tasks)
        if (match(t))
            return new Task(t);
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, "Can't find task");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

ITask* TaskList::getTaskByName(char const* name) const
{
    return copyOf("TaskList::getTaskByName()", [name](const Task* t) { return sameText(t->getTaskName(), name); });
}

ITask* TaskList::getTaskByNode(int64_t node) const
{
    return copyOf("TaskList::getTaskByNode()", [node](const Task* t) { return t->getTaskNode() == node; });
}

ITask* TaskList::getTaskByIndex(size_t index) const
{
    constexpr char kWhere[] = "TaskList::getTaskByIndex()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // An empty list refuses every index, 0 included.
    if (index >= _tasks.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new Task(_tasks[index]);
}

std::string TaskList::toString() const
{
    std::string out = "TaskList( ";
    // With tasks "a" and "b", the text is "TaskList( a, b )".
    for (size_t i = 0; i < _tasks.size(); ++i) {
        if (i)
            out += ", ";
        out += _tasks[i]->getTaskName();
    }
    return out + " )";
}

} // namespace ZEL
