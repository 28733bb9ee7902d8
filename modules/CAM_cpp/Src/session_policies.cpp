// The Session's archiving policies.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IArchivingPoliciesList* Session::getArchivingPolicies() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchivingPolicy* Session::getArchivingPolicy(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
