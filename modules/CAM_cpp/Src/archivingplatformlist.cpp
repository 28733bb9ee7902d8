/*
 * Holds the archiving platforms fetched from the CAM host list and answers lookups on them. load
 * asks CAMGetHostList for the columns in kColumns, with a row callback given this list. It then
 * queries each platform's OS type mask to set its two browse flags. The list owns its platforms
 * and releases them in its destructor. find returns borrowed pointers, while the
 * getArchivingPlatformBy methods return new copies the caller owns and throw
 * ZEL_CAM_RC_ERR_NOT_FOUND on a miss.
 */
#include "zel/camcpp/archivingplatformlist.h"

#include <string.h>

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchivingPlatformList)

namespace {

const uint32_t kColumns[] = {field::Host::H_NAME,           field::Host::H_NODE,
                             field::Host::H_HOST_IS_POOL,   field::Host::H_AGT_VRS_WINDOWS,
                             field::Host::H_AGT_VRS_UNIX,   field::Host::H_TYPE_WINDOWS,
                             field::Host::H_TYPE_UNIX,      field::Host::H_USE_GATEWAY,
                             field::Host::H_GATEWAY_WINDOWS, field::Host::H_GATEWAY_UNIX,
                             field::Host::H_NAS_TYPE,       field::Host::H_HOST_TYPE,
                             field::END};

// Each row becomes an element of the list.
constexpr CamListRowCb kAddRow = rows::append<ArchivingPlatformList, ArchivingPlatform, CAMStr_Host>;

// These are bits of the mask from CAMGetHostOsType: a mask of 3 allows both kinds of browsing, 1
// only Unix and 0 neither.
constexpr int32_t kUnixBrowse = 1;
constexpr int32_t kWindowsBrowse = 2;

} // namespace

ArchivingPlatformList::ArchivingPlatformList(const Session* session) : List(session) {}

// A null other gives an empty list with no session; otherwise each platform is copied, so the two
// lists never share elements.
ArchivingPlatformList::ArchivingPlatformList(const ArchivingPlatformList* other)
    : List(static_cast<const Session*>(nullptr)),
      _platforms(other ? owned::copy(other->_platforms,
                                     [](const ArchivingPlatform* p) { return new ArchivingPlatform(p); })
                       : std::vector<ArchivingPlatform*>())
{
    if (other)
        List::operator=(*other); // the Session pointer alone
}

ArchivingPlatformList::~ArchivingPlatformList() { owned::release(_platforms); }

uint64_t ArchivingPlatformList::getCount() const { return _platforms.size(); }

void ArchivingPlatformList::add(ArchivingPlatform* platform)
{
    // Takes ownership: if push_back throws, the unique_ptr deletes the platform instead of leaking
    // it.
    std::unique_ptr<ArchivingPlatform> held(platform);
    _platforms.push_back(platform);
    held.release();
}

void ArchivingPlatformList::load(CAMStrSearchCriteria** criteria)
{
    Session* session = getSession();
    CAMModuleContext* cam = getCamCtx();
    // Rows are added to whatever the list already holds, because nothing is cleared first.
    CamRetCode rc = CAMGetHostList(cam, criteria, kAddRow, kColumns, this);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Session::getArchivingPlatformList()", "Can't get archiving platform list");
        throw rc;
    }
    // Runs only after the whole host list has arrived. A failing query throws with the platforms
    // loaded so far still in the list, and the destructor frees them later.
    for (ArchivingPlatform* platform : _platforms) {
        int32_t mask = 0;
        rc = CAMGetHostOsType(cam, platform->getNode(), &mask);
        if (rc != ZEL_CAM_RC_OK) {
            session->log(CAM_LOG_ERROR, "ArchivingPlatformList::load", "Cannot get host OS status");
            throw rc;
        }
        platform->setAllowUnixBrowse((mask & kUnixBrowse) ? ZEL_TRUE : ZEL_FALSE);
        platform->setAllowWindowsBrowse((mask & kWindowsBrowse) ? ZEL_TRUE : ZEL_FALSE);
    }
}

const ArchivingPlatform* ArchivingPlatformList::find(int64_t node) const
{
    for (const ArchivingPlatform* p : _platforms)
        if (p->getNode() == node)
            return p;
    return nullptr;
}

// Names must match exactly under strcmp. A null name matches nothing, so exists(nullptr) is false
// and getArchivingPlatformByName(nullptr) throws.
const ArchivingPlatform* ArchivingPlatformList::find(char const* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const ArchivingPlatform* p : _platforms)
        if (strcmp(p->getName(), name) == 0)
            return p;
    return nullptr;
}

ZEL_bool_t ArchivingPlatformList::exists(int64_t node) const
{
    getSession()->log(CAM_LOG_DEBUG, "ArchivingPlatformList::exists()", "");
    return find(node) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_bool_t ArchivingPlatformList::exists(char const* name) const
{
    getSession()->log(CAM_LOG_DEBUG, "ArchivingPlatformList::exists()", "");
    return find(name) ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

// The three getters share this tail. A null match records the error on the session and throws
// ZEL_CAM_RC_ERR_NOT_FOUND; otherwise a new copy is returned, so the caller may delete it without
// touching the list.
IArchivingPlatform* copyOrThrow(const ArchivingPlatform* found, Session* session, const char* where,
                                const char* message)
{
    if (found == nullptr) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, where, message);
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new ArchivingPlatform(found);
}

} // namespace

IArchivingPlatform* ArchivingPlatformList::getArchivingPlatformByName(char const* name) const
{
    constexpr char kWhere[] = "ArchivingPlatformList::getArchivingPlatformByName()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    return copyOrThrow(find(name), session, kWhere, "Can't find archiving platform");
}

IArchivingPlatform* ArchivingPlatformList::getArchivingPlatformByIndex(uint64_t index) const
{
    constexpr char kWhere[] = "ArchivingPlatformList::getArchivingPlatformByIndex()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // An index equal to or past the count becomes a null match: with three platforms, index 3
    // throws.
    return copyOrThrow(index < _platforms.size() ? _platforms[index] : nullptr, session, kWhere,
                       "Value out of range");
}

IArchivingPlatform* ArchivingPlatformList::getArchivingPlatformByNode(int64_t node) const
{
    constexpr char kWhere[] = "ArchivingPlatformList::getArchivingPlatformByNode()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    return copyOrThrow(find(node), session, kWhere, "Can't find archiving platform");
}

std::string ArchivingPlatformList::toString()
{
    // Names are joined by ", ": platforms a and b give "ArchivingPlatformList( a, b )", and an
    // empty list gives "ArchivingPlatformList(  )".
    std::string out = "ArchivingPlatformList( ";
    for (size_t i = 0; i < _platforms.size(); ++i) {
        if (i)
            out += ", ";
        out += _platforms[i]->getName();
    }
    return out + " )";
}

} // namespace ZEL
