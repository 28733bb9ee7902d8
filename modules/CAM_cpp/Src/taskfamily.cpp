/*
 * Holds a task family's node and name, copied from a record or from another family, and reads the
 * tasks of the family on request.
 */
#include "zel/camcpp/taskfamily.h"

#include <inttypes.h>
#include <stdio.h>

#include <memory>

#include "zel/camcpp/tasklist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ITaskFamily)

TaskFamily::TaskFamily(const Session* session, const CAMStr_TaskFamille* record) : ZelAbstract(session)
{
    if (!record)
        throw ZEL_CAM_RC_ERR_PARAM;
    _node = record->TF_NODE;
    _name = record->TEMPD_NAME ? record->TEMPD_NAME : "";
}

TaskFamily::TaskFamily(const TaskFamily* other) : ZelAbstract(other), _node(other->_node), _name(other->_name) {}

TaskFamily::~TaskFamily() {}

int64_t TaskFamily::getTaskFamilyNode() const { return _node; }
char const* TaskFamily::getTaskFamilyName() const { return _name.c_str(); }

ITaskList* TaskFamily::getTaskList() const
{
    // The list is loaded with TF_NODE set to this family's node. If load throws, unique_ptr frees
    // the list.
    std::unique_ptr<TaskList> list(new TaskList(getSession()));
    list->load("TF_NODE", _node);
    return list.release();
}

std::string TaskFamily::toString() const
{
    char node[32];
    snprintf(node, sizeof node, "%" PRId64, _node);
    return std::string("TaskFamily( TF_NODE=") + node + " TEMPD_NAME=\"" + _name + " )";
}

} // namespace ZEL
