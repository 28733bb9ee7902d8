/*
 * Holds the organisations that are direct children of one node, and finds or creates them by name
 * or by position. loadChildren asks the server for records under a father and lets the keepChild
 * callback turn each matching record into an organisation that carries the list's session.
 * getOrganisation by name delegates to organisations::byName and passes it a lambda that creates a
 * missing organisation on the server under _node. Loading and creation both use _node as the
 * father, so loadChildren or setArchiveOrganisationNode should set it before a create.
 */
#include "zel/camcpp/archiveorganisationlist.h"

#include <string.h>
#include <time.h>

#include <memory>
#include <new>

#include "fields.h"
#include "organisationlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveOrganisationList)

namespace {

const organisations::Texts kTexts{"ArchiveOrganisationList::getOrganisation()",
                                  "ArchiveorganisationList::getOrganisation()", "Can't create archive organisation",
                                  true};

// The columns asked for when loading children.
const uint32_t kColumns[] = {field::ArchiveOrganisation::AO_NODE, field::ArchiveOrganisation::AO_NAME,
                             field::ArchiveOrganisation::AO_FATHER, field::ArchiveOrganisation::AO_CMT,
                             field::ArchiveOrganisation::AO_STAMPS, field::END};
// The fields sent on creation; AO_NODE and AO_CMT are not among them.
const uint32_t kCreateFields[] = {field::ArchiveOrganisation::AO_NAME, field::ArchiveOrganisation::AO_FATHER,
                                  field::ArchiveOrganisation::AO_STAMPS, field::END};

// Carries the father, the target list and the session through the callback's user data.
struct Children {
    int64_t father;
    ArchiveOrganisationList* list;
    Session* session;
};

// Keeps the direct children of the father alone, whatever else the reply
// holds (a subtree, or the whole tree for the top).
CamRetCode keepChild(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* r = static_cast<const CAMStr_ArchiveOrganisation*>(record);
    auto* c = static_cast<Children*>(userData);
    // Records with another father are skipped with OK, so the walk carries on.
    if (r->AO_FATHER != c->father)
        return ZEL_CAM_RC_OK;
    try {
        auto made = std::make_unique<ArchiveOrganisation>(r);
        made->setSession(c->session);
        c->list->add(made.release());
    } catch (const std::bad_alloc&) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

// _node stays CAM_UNSET_LONG until loadChildren or setArchiveOrganisationNode sets it.
ArchiveOrganisationList::ArchiveOrganisationList(const Session* session) : List(session), _node(CAM_UNSET_LONG) {}

ArchiveOrganisationList::ArchiveOrganisationList(const ArchiveOrganisationList& other)
    : List(other), IArchiveOrganisationList(other), _organisations(organisations::copyOf(other._organisations)),
      _node(other._node)
{
}

ArchiveOrganisationList& ArchiveOrganisationList::operator=(const ArchiveOrganisationList& other)
{
    if (this != &other) {
        // organisations::assign replaces this list's contents with copies of the other list's.
        organisations::assign(_organisations, other._organisations);
        List::operator=(other);
        _node = other._node;
    }
    return *this;
}

ArchiveOrganisationList::~ArchiveOrganisationList() { owned::release(_organisations); }

uint64_t ArchiveOrganisationList::getCount() const { return _organisations.size(); }

void ArchiveOrganisationList::add(ArchiveOrganisation* organisation)
{
    organisations::append(_organisations, organisation);
}

void ArchiveOrganisationList::setArchiveOrganisationNode(int64_t node) { _node = node; }

void ArchiveOrganisationList::loadChildren(int64_t father)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveOrganisationList::loadChildren()", "");
    // _node is set before the server call, so it holds the father even when loading fails.
    _node = father;
    Children children{father, this, session};
    // Records reach keepChild one at a time. If the call fails partway, the organisations already
    // added stay in the list.
    const CamRetCode rc = CAMGetArchiveOrganisationList(getCamCtx(), father, 1, kColumns, keepChild, &children);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "ArchiveOrganisation::getOrganisationList()", "Can't get archive organisation");
        // The server's own return code is thrown after the error is pushed.
        throw rc;
    }
}

ArchiveOrganisation* ArchiveOrganisationList::getOrganisation(char const* name, ZEL_bool_t create)
{
    return organisations::byName(_organisations, name, create, getSession(), kTexts,
                                 [&](const char* wanted, std::unique_ptr<ArchiveOrganisation>& made) {
                                     CAMStr_ArchiveOrganisation record;
                                     // Zeroing first leaves every record field not set below at
                                     // zero.
                                     memset(&record, 0, sizeof record);
                                     record.AO_NODE = 0;
                                     record.AO_NAME = const_cast<char*>(wanted);
                                     record.AO_FATHER = _node;
                                     record.AO_CMT = nullptr;
                                     // AO_STAMPS holds the current time() value.
                                     record.AO_STAMPS = static_cast<int64_t>(time(nullptr));
                                     const CamRetCode rc =
                                         CAMCreateArchiveOrganisation(getCamCtx(), kCreateFields, &record);
                                     // The organisation is built only on success, from the record
                                     // as CAMCreateArchiveOrganisation left it. Otherwise made
                                     // stays empty and rc goes back to byName.
                                     if (rc == ZEL_CAM_RC_OK)
                                         made = std::make_unique<ArchiveOrganisation>(&record);
                                     return rc;
                                 });
}

ArchiveOrganisation* ArchiveOrganisationList::getOrganisation(uint64_t index) const
{
    // Range checks, logging and errors are left to organisations::byIndex.
    return organisations::byIndex(_organisations, index, getSession(), kTexts);
}

} // namespace ZEL
