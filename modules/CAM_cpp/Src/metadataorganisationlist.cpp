/*
 * Holds the organisations found below one node and owns each element. Copying the list copies
 * every element, and the destructor deletes them. Both getters hand out new copies that carry the
 * list's Session, never the owned objects. Looking up a missing name can create the organisation
 * on the server with this list's node as its father; the new element is kept in the list and a
 * copy of it is returned. The shared rules come from the organisations and owned helpers.
 */
#include "zel/camcpp/metadataorganisationlist.h"

#include <string.h>
#include <time.h>

#include <memory>

#include "fields.h"
#include "organisationlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMetadataOrganisationList)

namespace {

// With the last field false, a null name is looked up as the empty name instead of throwing.
const organisations::Texts kTexts{"MetadataOrganisationList::getOrganisation()",
                                  "MetadataorganisationList::getOrganisation()", "Can't create metadata organisation",
                                  false};

// Only these fields are sent when an organisation is created, ended by field::END; CO_NODE and
// CO_CMT are not among them.
const uint32_t kCreateFields[] = {field::CriterionOrganization::CO_NAME, field::CriterionOrganization::CO_FATHER,
                                  field::CriterionOrganization::CO_STAMPS, field::END};

} // namespace

MetadataOrganisationList::MetadataOrganisationList()
    : List(static_cast<const Session*>(nullptr)), _node(CAM_UNSET_LONG)
{
}

MetadataOrganisationList::MetadataOrganisationList(const MetadataOrganisationList& other)
    : List(other), IMetadataOrganisationList(other), _organisations(organisations::copyOf(other._organisations)),
      _node(other._node)
{
}

MetadataOrganisationList& MetadataOrganisationList::operator=(const MetadataOrganisationList& other)
{
    if (this != &other) {
        // The copies are made before the old elements are released, so if copying throws, this
        // list keeps its old elements.
        organisations::assign(_organisations, other._organisations);
        List::operator=(other);
        _node = other._node;
    }
    return *this;
}

MetadataOrganisationList::~MetadataOrganisationList() { owned::release(_organisations); }

uint64_t MetadataOrganisationList::getCount() const { return _organisations.size(); }

void MetadataOrganisationList::add(MetadataOrganisation* organisation)
{
    organisations::append(_organisations, organisation);
}

void MetadataOrganisationList::setCriterionOrganisationNode(int64_t node) { _node = node; }
int64_t MetadataOrganisationList::getCriterionOrganisationNode() const { return _node; }

MetadataOrganisation* MetadataOrganisationList::getOrganisation(char const* name, ZEL_bool_t create)
{
    // A name that matches is handed out as a copy. A missing name without create throws
    // ZEL_CAM_RC_ERR_NOT_FOUND. With create, the lambda runs, and a nonzero code from it is logged
    // as "Can't create metadata organisation" and thrown.
    return organisations::byName(_organisations, name, create, getSession(), kTexts,
                                 [&](const char* wanted, std::unique_ptr<MetadataOrganisation>& made) {
                                     CAMStr_CriterionOrganization record;
                                     // The record is zeroed so that fields not set below hold no
                                     // leftover values.
                                     memset(&record, 0, sizeof record);
                                     record.CO_NODE = 0;
                                     record.CO_NAME = const_cast<char*>(wanted);
                                     record.CO_FATHER = _node;
                                     record.CO_CMT = nullptr;
                                     // The stamps are the current time in seconds, as time() gives
                                     // it.
                                     record.CO_STAMPS = static_cast<int64_t>(time(nullptr));
                                     CamRetCode rc =
                                         CAMCreateCriterionOrganization(getCamCtx(), kCreateFields, &record);
                                     if (rc != ZEL_CAM_RC_OK)
                                         return rc;
                                     // Name and comment are set again after the call, whatever the
                                     // call left in them, so the element is built from the wanted
                                     // name and no comment; the other fields, node included, are
                                     // read as the call left them.
                                     record.CO_NAME = const_cast<char*>(wanted);
                                     record.CO_CMT = nullptr;
                                     made = std::make_unique<MetadataOrganisation>(&record);
                                     return rc;
                                 });
}

MetadataOrganisation* MetadataOrganisationList::getOrganisation(uint64_t index) const
{
    // An index at or past getCount() throws ZEL_CAM_RC_ERR_NOT_FOUND after logging "Organisation
    // out of range".
    return organisations::byIndex(_organisations, index, getSession(), kTexts);
}

} // namespace ZEL
