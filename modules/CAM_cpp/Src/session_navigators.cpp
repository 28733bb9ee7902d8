// The Session's storage navigators.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IStorageNavigator* Session::getPrimaryStorageNavigator() { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IStorageNavigator* Session::getStorageNavigator(IArchivingPlatform const*, ZEL_OS_TYPE) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IStorageNavigator* Session::getStorageNavigator(IArchivingPlatform const*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
