/*
 * Builds the list of instance sessions that belong to one instance node and owns every element.
 * The constructor asks the server for the session rows and has appendSession wrap each row through
 * add. It then runs flushStorageManager, which binds to each session the storage manager it names.
 * If either step fails, _fail empties the list and throws, so a half-built list is never handed
 * out. Copies and assignment deep-copy the elements, and getInstanceSession hands the caller a new
 * copy that the caller owns.
 */
#include "zel/camcpp/instancesessionlist.h"

#include <memory>
#include <string>

#include "fields.h"
#include "ownedlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IInstanceSessionList)

namespace {

// Every session column but S_KEY_LibArray.
const uint32_t kSessionFields[] = {
    field::SESSION::DD_NODE, field::SESSION::SM_MODE, field::SESSION::SM_NODE, field::SESSION::S_COUNT,
    field::SESSION::S_DIGEST_KEY, field::SESSION::S_DIGEST_SM_KEY, field::SESSION::S_KEY,
    field::SESSION::S_KEY_REST_GROUP, field::SESSION::S_NODE, field::SESSION::S_STAMPS, field::SESSION::R_NODE,
    field::SESSION::SI_RETENTION, field::SESSION::S_DIGEST_KEY_Type, field::SESSION::S_DIGEST_KEY_Hash,
    field::SESSION::S_DIGEST_SM_KEY_Type, field::SESSION::S_DIGEST_SM_KEY_Hash, field::SESSION::I_NODE,
    field::END};

// The storage manager columns asked for each session's manager; the list ends with field::END.
const uint32_t kManagerFields[] = {field::StorageManager::SM_NAME, field::StorageManager::SM_MODE,
                                   field::StorageManager::SM_PARAM1, field::StorageManager::SM_TYPE,
                                   field::StorageManager::H_NODE, field::StorageManager::SM_NODE, field::END};

// Row callback for CAMGetSESSIONList, called once per row with this list as userData. An exception
// thrown while wrapping a row is turned into an error code, so it never crosses the C callback.
CamRetCode appendSession(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_SESSION*>(record);
    auto* list = static_cast<InstanceSessionList*>(userData);
    try {
        // If add itself throws, it has already deleted the new session, so nothing leaks before
        // the catch.
        list->add(new InstanceSession(list->getSession(), row->S_NODE, row->I_NODE, row->SM_NODE));
    } catch (...) {
        return ZEL_CAM_RC_UNDEFINED_ERR;
    }
    return ZEL_CAM_RC_OK;
}

// Deep copy: each element is rebuilt through the InstanceSession copy-from-pointer constructor, so
// the two lists never share an element.
std::vector<InstanceSession*> copyOf(const std::vector<InstanceSession*>& source)
{
    return owned::copy(source, [](const InstanceSession* s) { return new InstanceSession(s); });
}

} // namespace

// A null session or an instance node below 1 is rejected before any server call is made.
InstanceSessionList::InstanceSessionList(const Session* session, int64_t instanceNode) : List(session)
{
    if (!session || instanceNode < 1)
        throw ZEL_CAM_RC_ERR_PARAM;
    CamRetCode rc = CAMGetSESSIONList(getCamCtx(), instanceNode, appendSession, kSessionFields, this);
    if (rc != ZEL_CAM_RC_OK)
        _fail(rc, "InstanceSessionList::InstanceSessionList()", "Can't get instance session list");
    rc = flushStorageManager();
    if (rc != ZEL_CAM_RC_OK)
        _fail(rc, "InstanceSessionList::flushStorageManager()", "Can't flush StorageManager info");
}

// Releases the list by hand because a constructor that throws never runs the destructor. It then
// records the server error and logs it. It always throws rc and never returns.
void InstanceSessionList::_fail(CamRetCode rc, const char* where, const char* text)
{
    owned::release(_sessions);
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

// Stops at the first failure and returns that code, so sessions earlier in the list keep the
// manager already bound to them. The node goes out as decimal text, for example 42 becomes "42".
CamRetCode InstanceSessionList::flushStorageManager()
{
    for (InstanceSession* s : _sessions) {
        const std::string node = std::to_string(s->getStorageManagerNode());
        // Zero-initialised so that columns the server does not fill stay at their zero value.
        CAMStr_StorageManager record{};
        CamRetCode rc =
            CAMGetStorageManagerInfo(getCamCtx(), "SM_NODE", node.c_str(), kManagerFields, &record, nullptr, nullptr);
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        try {
            s->bindStorageManager(new StorageManager(getSession(), &record));
        } catch (...) {
            return ZEL_CAM_RC_ERR_MEM;
        }
    }
    return ZEL_CAM_RC_OK;
}

InstanceSessionList::InstanceSessionList(const InstanceSessionList& other)
    : List(other), IInstanceSessionList(other), _sessions(copyOf(other._sessions))
{
}

// The copies are made before the old elements are released, so a throw while copying leaves this
// list as it was.
InstanceSessionList& InstanceSessionList::operator=(const InstanceSessionList& other)
{
    if (this != &other) {
        std::vector<InstanceSession*> copies = copyOf(other._sessions);
        owned::release(_sessions);
        _sessions = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

InstanceSessionList::~InstanceSessionList() { owned::release(_sessions); }

uint64_t InstanceSessionList::getCount() const { return _sessions.size(); }

// Each call allocates a new session that the caller must delete. Any index at or past getCount()
// throws NOT_FOUND; with three sessions, index 3 is already out of range.
IInstanceSession* InstanceSessionList::getInstanceSession(uint64_t index) const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "InstanceSessionList::getInstanceSession()", "");
    if (index >= _sessions.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "InstanceSessionList::getInstanceSession()", "Instance session out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new InstanceSession(_sessions[index]);
}

// If push_back throws, held deletes the session, so the caller's new object never leaks. The
// pointer is released to the vector only after the push succeeds.
void InstanceSessionList::add(InstanceSession* session)
{
    std::unique_ptr<InstanceSession> held(session);
    _sessions.push_back(session);
    held.release();
}

} // namespace ZEL
