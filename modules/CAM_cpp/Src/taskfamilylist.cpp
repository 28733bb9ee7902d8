/*
 * Holds the task families returned by CAMGetTaskFamilyList and looks them up by node, name or
 * index. send passes the criteria, the columns in kColumns, the kAddRow callback and this list as
 * its context. load sends either no criterion or one numeric criterion. add takes ownership of
 * each family, and the lookups return a new TaskFamily copied from the stored one, so the caller
 * owns the result apart from the list. A family that cannot be found is logged and thrown as
 * ZEL_CAM_RC_ERR_NOT_FOUND.
 */
#include "zel/camcpp/taskfamilylist.h"

#include <string.h>

#include <memory>

#include "criterion.h"
#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ITaskFamilyList)

namespace {

const uint32_t kColumns[] = {field::TaskFamille::TF_NODE, field::TaskFamille::TEMPD_NAME, field::END};
constexpr CamListRowCb kAddRow = rows::append<TaskFamilyList, TaskFamily, CAMStr_TaskFamille>;

} // namespace

TaskFamilyList::TaskFamilyList(const Session* session) : List(session) {}
TaskFamilyList::~TaskFamilyList() { owned::release(_families); }

size_t TaskFamilyList::getCount() const { return _families.size(); }

void TaskFamilyList::add(TaskFamily* family)
{
    // If push_back throws, held still deletes the family. release hands ownership to the list only
    // once the family is stored.
    std::unique_ptr<TaskFamily> held(family);
    _families.push_back(family);
    held.release();
}

void TaskFamilyList::send(CAMStrSearchCriteria** criteria)
{
    CamRetCode rc = CAMGetTaskFamilyList(getCamCtx(), criteria, kColumns, kAddRow, this);
    if (rc != ZEL_CAM_RC_OK) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Session::getTaskFamilyList()", "Can't get task list");
        throw rc;
    }
}

// A null criteria pointer sends the request with no criterion.
void TaskFamilyList::load() { send(nullptr); }

void TaskFamilyList::load(char const* name, int64_t value)
{
    NumberCriterion criterion(name, value);
    send(criterion.array());
}

ZEL_bool_t TaskFamilyList::exists(int64_t node) const
{
    getSession()->log(CAM_LOG_DEBUG, "TaskFamilyList::exists()", "");
    for (const TaskFamily* f : _families)
        if (f->getTaskFamilyNode() == node)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZEL_bool_t TaskFamilyList::exists(char const* name) const
{
    getSession()->log(CAM_LOG_DEBUG, "TaskFamilyList::exists()", "");
    for (const TaskFamily* f : _families)
        if (sameText(f->getTaskFamilyName(), name))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

template <class Match>
ITaskFamily* TaskFamilyList::copyOf(const char* where, Match match) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, where, "");
    // The first family that match accepts is copied, so of two families with the same name or
    // node, the earlier one is returned.
    for (const TaskFamily* f : _families)
        if (match(f))
            return new TaskFamily(f);
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, "Can't find task");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

ITaskFamily* TaskFamilyList::getTaskFamilyByName(char const* name) const
{
    return copyOf("TaskFamilyList::getTaskFamilyByName()",
                  [name](const TaskFamily* f) { return sameText(f->getTaskFamilyName(), name); });
}

ITaskFamily* TaskFamilyList::getTaskFamilyByNode(int64_t node) const
{
    return copyOf("TaskFamilyList::getTaskFamilyByNode()",
                  [node](const TaskFamily* f) { return f->getTaskFamilyNode() == node; });
}

ITaskFamily* TaskFamilyList::getTaskFamilyByIndex(size_t index) const
{
    constexpr char kWhere[] = "TaskFamilyList::getTaskFamilyByIndex()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // index is unsigned, so this one test covers every value outside 0 to count minus one, and an
    // empty list refuses them all.
    if (index >= _families.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new TaskFamily(_families[index]);
}

std::string TaskFamilyList::toString() const
{
    std::string out = "TaskFamilyList( ";
    // With families "A" and "B", the text is "TaskFamilyList( A, B )"; with none, it is
    // "TaskFamilyList(  )".
    for (size_t i = 0; i < _families.size(); ++i) {
        if (i)
            out += ", ";
        out += _families[i]->getTaskFamilyName();
    }
    return out + " )";
}

} // namespace ZEL
