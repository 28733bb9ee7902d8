// The Session's tasks and task families.
#include <memory>

#include "zel/camcpp/session.h"
#include "zel/camcpp/taskfamilylist.h"
#include "zel/camcpp/tasklist.h"

namespace ZEL {

ITaskList* Session::getTaskList() const
{
    std::unique_ptr<TaskList> list(new TaskList(this));
    list->load();
    return list.release();
}

ITaskList* Session::getTaskListByFamily(ZEL_TASK_FAMILY family) const
{
    std::unique_ptr<TaskList> list(new TaskList(this));
    list->load("TF_NODE", static_cast<int64_t>(family));
    return list.release();
}

// Null when no task has the name; the list and its copies are released on
// every path.
ITask* Session::getTaskByName(char* name) const
{
    std::unique_ptr<TaskList> list(new TaskList(this));
    list->load("TEMP_NAME", name);
    if (list->getCount() == 0)
        return nullptr;
    return list->getTaskByIndex(0);
}

ITaskFamilyList* Session::getTaskFamilyList() const
{
    std::unique_ptr<TaskFamilyList> list(new TaskFamilyList(this));
    list->load();
    return list.release();
}

} // namespace ZEL
