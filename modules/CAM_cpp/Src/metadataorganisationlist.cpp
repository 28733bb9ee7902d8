#include "zel/camcpp/metadataorganisationlist.h"

#include <string.h>
#include <time.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "textcase.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMetadataOrganisationList)

namespace {

constexpr char kDebugWhere[] = "MetadataOrganisationList::getOrganisation()";
constexpr char kErrorWhere[] = "MetadataorganisationList::getOrganisation()";

const uint32_t kCreateFields[] = {field::CriterionOrganization::CO_NAME, field::CriterionOrganization::CO_FATHER,
                                  field::CriterionOrganization::CO_STAMPS, field::END};

// A copy that carries the list's Session.
MetadataOrganisation* handOut(const MetadataOrganisation* element, Session* session)
{
    auto* copy = new MetadataOrganisation(element);
    copy->setSession(session);
    return copy;
}

std::vector<MetadataOrganisation*> copyOf(const std::vector<MetadataOrganisation*>& source)
{
    return owned::copy(source, [](const MetadataOrganisation* o) { return new MetadataOrganisation(o); });
}

} // namespace

MetadataOrganisationList::MetadataOrganisationList()
    : List(static_cast<const Session*>(nullptr)), _node(CAM_UNSET_LONG)
{
}

MetadataOrganisationList::MetadataOrganisationList(const MetadataOrganisationList& other)
    : List(other), IMetadataOrganisationList(other), _organisations(copyOf(other._organisations)),
      _node(other._node)
{
}

MetadataOrganisationList& MetadataOrganisationList::operator=(const MetadataOrganisationList& other)
{
    if (this != &other) {
        std::vector<MetadataOrganisation*> copies = copyOf(other._organisations);
        owned::release(_organisations);
        _organisations = std::move(copies);
        List::operator=(other);
        _node = other._node;
    }
    return *this;
}

MetadataOrganisationList::~MetadataOrganisationList() { owned::release(_organisations); }

uint64_t MetadataOrganisationList::getCount() const { return _organisations.size(); }

void MetadataOrganisationList::add(MetadataOrganisation* organisation)
{
    std::unique_ptr<MetadataOrganisation> held(organisation);
    _organisations.push_back(organisation);
    held.release();
}

void MetadataOrganisationList::setCriterionOrganisationNode(int64_t node) { _node = node; }
int64_t MetadataOrganisationList::getCriterionOrganisationNode() const { return _node; }

MetadataOrganisation* MetadataOrganisationList::getOrganisation(char const* name, ZEL_bool_t create)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kDebugWhere, "");
    const char* wanted = name ? name : "";
    if (const MetadataOrganisation* found = textcase::findByName(_organisations, wanted))
        return handOut(found, session);
    if (!create) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kErrorWhere, "Organisation not found");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    CAMStr_CriterionOrganization record;
    memset(&record, 0, sizeof record);
    record.CO_NODE = 0;
    record.CO_NAME = const_cast<char*>(wanted);
    record.CO_FATHER = _node;
    record.CO_CMT = nullptr;
    record.CO_STAMPS = static_cast<int64_t>(time(nullptr));
    CamRetCode rc = CAMCreateCriterionOrganization(getCamCtx(), kCreateFields, &record);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kErrorWhere, "Can't create metadata organisation");
        throw rc;
    }
    record.CO_NAME = const_cast<char*>(wanted);
    record.CO_CMT = nullptr;
    auto made = std::make_unique<MetadataOrganisation>(&record);
    made->setSession(session);
    MetadataOrganisation* kept = made.get();
    add(made.release());
    return handOut(kept, session);
}

MetadataOrganisation* MetadataOrganisationList::getOrganisation(uint64_t index) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kDebugWhere, "");
    if (index >= _organisations.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kErrorWhere, "Organisation out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return handOut(_organisations[index], session);
}

} // namespace ZEL
