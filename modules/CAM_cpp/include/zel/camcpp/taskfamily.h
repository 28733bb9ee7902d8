/*
 * ZEL::TaskFamily: one family of tasks (a "TFAMILLE" row: node and name)
 * and the tasks that belong to it.
 */
#ifndef ZEL_CAMCPP_TASKFAMILY_H
#define ZEL_CAMCPP_TASKFAMILY_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ITaskList;

class ZEL_EXPORT ITaskFamily {
public:
    ZEL_INTERFACE(ITaskFamily)
    /* 0 */ virtual int64_t getTaskFamilyNode() const = 0;
    /* 1 */ virtual char const* getTaskFamilyName() const = 0;
    /* 2 */ virtual ITaskList* getTaskList() const = 0;
    /* 3 */ virtual ~ITaskFamily();
};

class ZEL_EXPORT TaskFamily : public ZelAbstract, public ITaskFamily {
public:
    // A null name becomes "".
    TaskFamily(const Session* session, const CAMStr_TaskFamille* record);
    TaskFamily(const TaskFamily* other);
    ~TaskFamily() override;

    int64_t getTaskFamilyNode() const override;
    char const* getTaskFamilyName() const override;
    // The tasks whose "TF_NODE" is the family's node.
    ITaskList* getTaskList() const override;

    // TaskFamily( TF_NODE=42 TEMPD_NAME="backup )
    std::string toString() const;

private:
    int64_t _node = 0;
    std::string _name;
};

} // namespace ZEL

#endif
