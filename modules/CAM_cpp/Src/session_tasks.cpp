// The Session's tasks and task families.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

ITaskList* Session::getTaskList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ITaskList* Session::getTaskListByFamily(ZEL_TASK_FAMILY) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ITask* Session::getTaskByName(char*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ITaskFamilyList* Session::getTaskFamilyList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
