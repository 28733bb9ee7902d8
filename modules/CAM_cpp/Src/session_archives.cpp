// The Session's archive getters: archive lists, archives, the root archives and organisations.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IArchiveList* Session::getArchiveList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchive* Session::getArchive(int) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchive* Session::getArchive(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchiveList* Session::getRootArchiveList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchiveOrganisationList* Session::getRootArchiveOrganisationList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
