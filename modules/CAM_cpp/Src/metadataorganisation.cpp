/*
 * Wraps one criterion-organisation record from the server as a value object. The constructor
 * copies the record's node, father, stamps and texts, and the getters read those copies. Objects
 * start with no Session; the list that hands them out sets one. The two queries use that Session
 * to go back to the engine, for the metadata filed under this node or for the organisations listed
 * under it.
 */
#include "zel/camcpp/metadataorganisation.h"

#include <memory>

#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMetadataOrganisation)

namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

} // namespace

// Copies every field out of the record, so the record need not outlive the object; a null name or
// comment becomes the empty text.
MetadataOrganisation::MetadataOrganisation(const CAMStr_CriterionOrganization* record)
    : ZelAbstract(static_cast<const Session*>(nullptr)),
      _node(record->CO_NODE),
      _name(textOf(record->CO_NAME)),
      _father(record->CO_FATHER),
      _comment(textOf(record->CO_CMT)),
      _stamps(record->CO_STAMPS)
{
}

// Goes through the copy constructor by dereferencing other, which must therefore point to an
// object.
MetadataOrganisation::MetadataOrganisation(const MetadataOrganisation* other) : MetadataOrganisation(*other) {}
MetadataOrganisation::MetadataOrganisation(const MetadataOrganisation& other) = default;
MetadataOrganisation::MetadataOrganisation(MetadataOrganisation&& other) = default;
MetadataOrganisation& MetadataOrganisation::operator=(const MetadataOrganisation& other) = default;
MetadataOrganisation& MetadataOrganisation::operator=(MetadataOrganisation&& other) = default;
MetadataOrganisation::~MetadataOrganisation() {}

IMetadataList* MetadataOrganisation::getMetadataList() const
{
    // Dereferences the session, so the object must carry one, as the copies a list hands out do.
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "MetadataOrganisation::getMetadataList()", "");
    // Asks for metadata by the CO_NODE criterion, giving the node both as decimal text and as a
    // number; the list gets this object's Session before it is returned.
    MetadataList* list =
        MetadataEngine::getMetadataList(session, "CO_NODE", std::to_string(_node).c_str(), _node, ZEL_FALSE);
    list->setSession(session);
    return list;
}

IMetadataOrganisationList* MetadataOrganisation::getOrganisationList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "MetadataOrganisation::getOrganisationList()", "");
    return MetadataEngine::getOrganisationList(session, _node);
}

int64_t MetadataOrganisation::getNode() const { return _node; }
int64_t MetadataOrganisation::getFather() const { return _father; }
int64_t MetadataOrganisation::getStamps() const { return _stamps; }
char const* MetadataOrganisation::getName() const { return _name.c_str(); }
char const* MetadataOrganisation::getComment() const { return _comment.c_str(); }

std::string MetadataOrganisation::toString() const
{
    // Example: node 7, name "A", father 3, empty comment and stamps 100 give
    // "MetadataOrganisation( CO_NODE=7 CO_NAME=A CO_FATHER=3 CO_CMT= CO_STAMPS=100 )" ending in a
    // newline.
    return "MetadataOrganisation( CO_NODE=" + std::to_string(_node) + " CO_NAME=" + _name +
           " CO_FATHER=" + std::to_string(_father) + " CO_CMT=" + _comment + " CO_STAMPS=" +
           std::to_string(_stamps) + " )\n";
}

} // namespace ZEL
