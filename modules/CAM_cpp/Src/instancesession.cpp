/*
 * Represents one session of an instance, identified by its session and instance nodes, that can
 * own a StorageManager bound after construction. The manager gates what the session can hand out:
 * without one, the storage manager, the detail list and the media list all throw a permission
 * code. Copies get their own StorageManager built from the original's. Each getter that returns a
 * manager or list allocates a new object for the caller.
 */
#include "zel/camcpp/instancesession.h"

#include <memory>
#include <string>

#include "zel/camcpp/instancesessiondetaillist.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IInstanceSession)

InstanceSession::InstanceSession(const Session* session, int64_t sessionNode, int64_t instanceNode, int64_t smNode)
    : ZelAbstract(session), _sessionNode(sessionNode), _instanceNode(instanceNode), _smNode(smNode), _manager(nullptr)
{
}

InstanceSession::InstanceSession(const InstanceSession* other) : InstanceSession(*other) {}

InstanceSession::InstanceSession(const InstanceSession& other)
    : ZelAbstract(other), IInstanceSession(other), _sessionNode(other.getSessionNode()),
      _instanceNode(other.getInstanceNode()), _smNode(other._smNode), _manager(nullptr)
{
    // The copy's manager is built from the other's, so the two objects never share one pointer.
    if (other._manager)
        bindStorageManager(new StorageManager(other._manager));
}

InstanceSession& InstanceSession::operator=(const InstanceSession& other)
{
    if (this != &other) {
        // The new manager is built before anything is assigned, so a throw here leaves this object
        // untouched. The old manager is deleted only afterwards.
        std::unique_ptr<StorageManager> manager(other._manager ? new StorageManager(other._manager) : nullptr);
        ZelAbstract::operator=(other);
        _sessionNode = other._sessionNode;
        _instanceNode = other._instanceNode;
        _smNode = other._smNode;
        delete _manager;
        _manager = manager.release();
    }
    return *this;
}

InstanceSession::~InstanceSession() { delete _manager; }

int64_t InstanceSession::getSessionNode() const { return _sessionNode; }
int64_t InstanceSession::getInstanceNode() const { return _instanceNode; }
int64_t InstanceSession::getStorageManagerNode() const { return _smNode; }

IStorageManager* InstanceSession::getStorageManager() const
{
    if (!_manager)
        throw ZEL_CAM_RC_ERR_PERM;
    // The caller gets a fresh StorageManager made from the bound one, and owns it.
    return new StorageManager(_manager);
}

IInstanceSessionDetailList* InstanceSession::getInstanceSessionDetailList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "InstanceSession::getInstanceSessionDetailList()", "");
    if (!_manager)
        throw ZEL_CAM_RC_ERR_PERM;
    return new InstanceSessionDetailList(session, _instanceNode, _sessionNode, _manager);
}

IMediaList* InstanceSession::getMediaList() const
{
    // The media list also needs the manager to report media. It is built from the manager's own
    // node rather than from _smNode.
    if (!_manager || !_manager->haveMedia())
        throw ZEL_CAM_RC_ERR_PERM;
    return new MediaList(getSession(), _sessionNode, _manager->getNode());
}

void InstanceSession::bindStorageManager(StorageManager* manager)
{
    // Rebinding the same pointer does nothing, which keeps a bound manager from being deleted.
    // Otherwise the old manager is freed and _smNode follows the new one; binding null keeps the
    // previous node.
    if (manager == _manager)
        return;
    delete _manager;
    _manager = manager;
    if (manager)
        _smNode = manager->getNode();
}

std::string InstanceSession::toString() const
{
    return "InstanceSession( S_NODE=" + std::to_string(getSessionNode()) + " I_NODE=" +
           std::to_string(getInstanceNode()) + " )";
}

} // namespace ZEL
