/*
 * ZEL::TaskList: tasks of the server ("get_template_list"), all of them or
 * those of a criterion, owned, in the server's order. Its getters hand out
 * new copies that carry the list's Session.
 */
#ifndef ZEL_CAMCPP_TASKLIST_H
#define ZEL_CAMCPP_TASKLIST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/task.h"

namespace ZEL {

class ZEL_EXPORT ITaskList {
public:
    ZEL_INTERFACE(ITaskList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(int64_t node) const = 0;
    /* 2 */ virtual ZEL_bool_t exists(char const* name) const = 0;
    /* 3 */ virtual ITask* getTaskByName(char const* name) const = 0;
    /* 4 */ virtual ITask* getTaskByIndex(size_t index) const = 0;
    /* 5 */ virtual ITask* getTaskByNode(int64_t node) const = 0;
    /* 6 */ virtual ~ITaskList();
};

class ZEL_EXPORT TaskList : public List, public ITaskList {
public:
    explicit TaskList(const Session* session);
    ~TaskList() override;

    size_t getCount() const override;
    ZEL_bool_t exists(int64_t node) const override;
    ZEL_bool_t exists(char const* name) const override;
    // Copies of the first match; 5 "Can't find task" or "Value out of range".
    ITask* getTaskByName(char const* name) const override;
    ITask* getTaskByIndex(size_t index) const override;
    ITask* getTaskByNode(int64_t node) const override;

    // Every task; the tasks whose column equals the text; the tasks whose
    // column equals the number (the unset number sent as a null value).
    // The server's code after "Can't get task list".
    void load();
    void load(char const* name, char const* value);
    void load(char const* name, int64_t value);
    void add(Task* task);
    // "TaskList( " the names joined by ", " " )"
    std::string toString() const;

private:
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;
    void send(CAMStrSearchCriteria** criteria);
    template <class Match>
    ITask* copyOf(const char* where, Match match) const;

    std::vector<Task*> _tasks;
};

} // namespace ZEL

#endif
