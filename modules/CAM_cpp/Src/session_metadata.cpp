// The Session's metadata getters and the search by metadata.
// Until their classes exist these send nothing and throw CamRetCode 10
// (ZEL_CAM_RC_ERR_NOT_SUPP).
#include "zel/camcpp/session.h"

namespace ZEL {

IMetadataList* Session::getMetadataListV1(ZEL_bool_t) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataList* Session::getMetadataList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataList* Session::getCustomMetadataList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataList* Session::getCurrentApplicationMetadataList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadata* Session::getCustomMetadataByName(char const*) const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IArchiveObjectList* Session::searchByMetadata(IMetadataList*, char const*) { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataList* Session::getRootMetadataList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataOrganisationList* Session::getRootMetadataOrganisationList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }
IMetadataList* Session::getEmptyMetadataList() const { throw ZEL_CAM_RC_ERR_NOT_SUPP; }

} // namespace ZEL
