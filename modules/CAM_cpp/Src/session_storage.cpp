// The Session's storage managers.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IStorageManagerList* Session::getStorageManagerList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IStorageManager* Session::getStorageManager(uint64_t) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IStorageManager* Session::getStorageManager(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
