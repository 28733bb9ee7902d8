// The Session's empty containers and its capacity list.
// The empty partial-retrieval zone sends nothing yet and throws CamRetCode
// 10 (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/capacityengine.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ICapacityList* Session::getEmptyCapacityList() const { return new CapacityList(this); }
IPartialRetrievalZoneInfo* Session::getEmptyPartialRetrievalZoneInfo() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
ICapacityList* Session::getCapacityList() const { return CapacityEngine::getCapacityList(this, nullptr); }

} // namespace ZEL
