// The Session's applications.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IApplication* Session::getApplicationByName(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IApplication* Session::getApplicationByKey(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IApplication* Session::getApplicationByNode(int64_t) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IApplicationList* Session::getApplicationList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IApplication* Session::getCurrentApplication() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
