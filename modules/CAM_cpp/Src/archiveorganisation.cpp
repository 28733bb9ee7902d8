/*
 * Holds the fields of one archive organisation, copied from a server record, and opens the lists
 * related to it. Null text fields become empty strings, so getName and getComment never return
 * null. The object starts without a session, and the one set on it later is handed to every list
 * it opens. Each list (archives, child organisations, media) is new, keyed on this organisation's
 * node, and belongs to the caller.
 */
#include "zel/camcpp/archiveorganisation.h"

#include <memory>

#include "zel/camcpp/archivelist.h"
#include "zel/camcpp/archiveorganisationlist.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveOrganisation)

namespace {

// Null text becomes an empty string.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

} // namespace

// Built with a null session; whoever makes the object sets the session afterwards.
ArchiveOrganisation::ArchiveOrganisation(const CAMStr_ArchiveOrganisation* record)
    : ZelAbstract(static_cast<const Session*>(nullptr)),
      _node(record->AO_NODE),
      _name(textOf(record->AO_NAME)),
      _father(record->AO_FATHER),
      _comment(textOf(record->AO_CMT)),
      _stamps(record->AO_STAMPS)
{
}

// Copies through the copy constructor, so the pointer must not be null.
ArchiveOrganisation::ArchiveOrganisation(const ArchiveOrganisation* other) : ArchiveOrganisation(*other) {}
ArchiveOrganisation::ArchiveOrganisation(const ArchiveOrganisation& other) = default;
ArchiveOrganisation::ArchiveOrganisation(ArchiveOrganisation&& other) = default;
ArchiveOrganisation& ArchiveOrganisation::operator=(const ArchiveOrganisation& other) = default;
ArchiveOrganisation& ArchiveOrganisation::operator=(ArchiveOrganisation&& other) = default;
ArchiveOrganisation::~ArchiveOrganisation() {}

IArchiveList* ArchiveOrganisation::getArchiveList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveOrganisation::getArchiveList()", "");
    auto list = std::make_unique<ArchiveList>(session);
    // Loads the archives whose AO_NODE column equals this organisation's node.
    list->load("AO_NODE", _node);
    return list.release();
}

IArchiveOrganisationList* ArchiveOrganisation::getOrganisationList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveOrganisation::getOrganisationList()", "");
    auto list = std::make_unique<ArchiveOrganisationList>(session);
    // Fills the new list with only the direct children of this node; a server failure throws from
    // loadChildren, and the unique_ptr frees the list.
    list->loadChildren(_node);
    return list.release();
}

IMediaList* ArchiveOrganisation::getMediaList() const
{
    // Passes this node and a query name to MediaList and returns the new list, without logging
    // first.
    return new MediaList(getSession(), "STREAM.A_NODE_from_AO_NODE_tree", _node);
}

int64_t ArchiveOrganisation::getNode() const { return _node; }
int64_t ArchiveOrganisation::getFather() const { return _father; }
int64_t ArchiveOrganisation::getStamps() const { return _stamps; }
char const* ArchiveOrganisation::getName() const { return _name.c_str(); }
char const* ArchiveOrganisation::getComment() const { return _comment.c_str(); }

// Text fields appear as stored, so they are empty where the record had none.
std::string ArchiveOrganisation::toString() const
{
    return "ArchiveOrganisation( AO_NODE=" + std::to_string(_node) + " AO_NAME=" + _name +
           " AO_FATHER=" + std::to_string(_father) + " AO_CMT=" + _comment + " AO_STAMPS=" +
           std::to_string(_stamps) + " )\n";
}

} // namespace ZEL
