/*
 * ZEL::TaskFamilyList: task families of the server
 * ("get_template_famille_list"), owned, in the server's order; copies
 * handed out carry the list's Session.
 */
#ifndef ZEL_CAMCPP_TASKFAMILYLIST_H
#define ZEL_CAMCPP_TASKFAMILYLIST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_commands.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/taskfamily.h"

namespace ZEL {

class ZEL_EXPORT ITaskFamilyList {
public:
    ZEL_INTERFACE(ITaskFamilyList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(int64_t node) const = 0;
    /* 2 */ virtual ZEL_bool_t exists(char const* name) const = 0;
    /* 3 */ virtual ITaskFamily* getTaskFamilyByName(char const* name) const = 0;
    /* 4 */ virtual ITaskFamily* getTaskFamilyByIndex(size_t index) const = 0;
    /* 5 */ virtual ITaskFamily* getTaskFamilyByNode(int64_t node) const = 0;
    /* 6 */ virtual ~ITaskFamilyList();
};

class ZEL_EXPORT TaskFamilyList : public List, public ITaskFamilyList {
public:
    explicit TaskFamilyList(const Session* session);
    ~TaskFamilyList() override;

    size_t getCount() const override;
    ZEL_bool_t exists(int64_t node) const override;
    ZEL_bool_t exists(char const* name) const override;
    // Copies of the first match; 5 "Can't find task" or "Value out of range".
    ITaskFamily* getTaskFamilyByName(char const* name) const override;
    ITaskFamily* getTaskFamilyByIndex(size_t index) const override;
    ITaskFamily* getTaskFamilyByNode(int64_t node) const override;

    // Every family; those whose column equals the number (the unset number
    // sent as a null value). The server's code after "Can't get task list".
    void load();
    void load(char const* name, int64_t value);
    void add(TaskFamily* family);
    // "TaskFamilyList( " the names joined by ", " " )"
    std::string toString() const;

private:
    TaskFamilyList(const TaskFamilyList&) = delete;
    TaskFamilyList& operator=(const TaskFamilyList&) = delete;
    void send(CAMStrSearchCriteria** criteria);
    template <class Match>
    ITaskFamily* copyOf(const char* where, Match match) const;

    std::vector<TaskFamily*> _families;
};

} // namespace ZEL

#endif
