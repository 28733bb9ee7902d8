// The Session's empty containers and its capacity list.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

ICapacityList* Session::getEmptyCapacityList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IPartialRetrievalZoneInfo* Session::getEmptyPartialRetrievalZoneInfo() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ICapacityList* Session::getCapacityList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
