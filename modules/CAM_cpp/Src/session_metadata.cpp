// The Session's metadata getters.
#include <memory>

#include "metadatalookup.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/session.h"

namespace ZEL {

// A flag of ZEL_TRUE is refused, so this only ever makes the same call as getMetadataList.
IMetadataList* Session::getMetadataListV1(ZEL_bool_t flag) const
{
    log(CAM_LOG_DEBUG, "Session::getMetadataList()", "");
    if (flag == ZEL_TRUE)
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    return MetadataEngine::getMetadataList(getSession(), nullptr, nullptr, 0, flag);
}

// No column, a null value and 0, with the flag ZEL_FALSE.
IMetadataList* Session::getMetadataList() const
{
    log(CAM_LOG_DEBUG, "Session::getMetadataList()", "");
    return MetadataEngine::getMetadataList(getSession(), nullptr, nullptr, 0, ZEL_FALSE);
}

// The same engine call, filtered on the APP_NODE column.
IMetadataList* Session::getCustomMetadataList() const
{
    log(CAM_LOG_DEBUG, "Session::getCustomMetadataList()", "");
    return MetadataEngine::getMetadataList(getSession(), "APP_NODE", nullptr, 0, ZEL_FALSE);
}

// Refused with ZEL_CAM_RC_ERR_PERM unless m_isApplication is set; only this path passes ZEL_TRUE
// to the engine.
IMetadataList* Session::getCurrentApplicationMetadataList() const
{
    log(CAM_LOG_DEBUG, "Session::getCurrentMetadataList()", "");
    if (!m_isApplication)
        throw ZEL_CAM_RC_ERR_PERM;
    return MetadataEngine::getMetadataList(getSession(), nullptr, nullptr, 0, ZEL_TRUE);
}

// Two criteria, APP_NODE with a null value and C_NAME equal to name; the array ends with a null
// pointer.
IMetadata* Session::getCustomMetadataByName(char const* name) const
{
    log(CAM_LOG_DEBUG, "Session::getMetadataByName()", "");
    CAMStrSearchCriteria application{"APP_NODE", nullptr};
    CAMStrSearchCriteria byName{"C_NAME", name};
    CAMStrSearchCriteria* criteria[] = {&application, &byName, nullptr};
    // Null only when nothing matched; every refusal goes on as its code.
    return metadatalookup::byName(getSession(), criteria);
}

// Lists entries whose CO_NODE is CAM_UNSET_LONG. The engine builds the list from getSession(), and
// setSession then binds it to this session.
IMetadataList* Session::getRootMetadataList() const
{
    log(CAM_LOG_DEBUG, "Session::getRootMetadataList()", "");
    MetadataList* list = MetadataEngine::getMetadataList(getSession(), "CO_NODE", nullptr, CAM_UNSET_LONG, ZEL_FALSE);
    list->setSession(this);
    return list;
}

// Organisations under the unset parent, bound to this session after the engine builds them.
IMetadataOrganisationList* Session::getRootMetadataOrganisationList() const
{
    log(CAM_LOG_DEBUG, "Session::getRootMetadataOrganisationList()", "");
    MetadataOrganisationList* list = MetadataEngine::getOrganisationList(getSession(), CAM_UNSET_LONG);
    list->setSession(this);
    return list;
}

// Bound to this session, nothing loaded.
IMetadataList* Session::getEmptyMetadataList() const { return new MetadataList(this); }

} // namespace ZEL
