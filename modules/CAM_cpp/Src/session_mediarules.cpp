// The Session's media rules.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IMediaRuleList* Session::getMediaRuleList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
