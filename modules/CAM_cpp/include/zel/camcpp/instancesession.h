/*
 * ZEL::InstanceSession: one storage session of an archived instance, with
 * the storage manager that holds it once bound (owned).
 */
#ifndef ZEL_CAMCPP_INSTANCESESSION_H
#define ZEL_CAMCPP_INSTANCESESSION_H

#include <stdint.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IInstanceSessionDetailList;
class IMediaList;
class IStorageManager;
class StorageManager;

class ZEL_EXPORT IInstanceSession {
public:
    ZEL_INTERFACE(IInstanceSession)
    /* 0 */ virtual int64_t getSessionNode() const = 0;
    /* 1 */ virtual int64_t getInstanceNode() const = 0;
    /* 2 */ virtual IStorageManager* getStorageManager() const = 0;
    /* 3 */ virtual IInstanceSessionDetailList* getInstanceSessionDetailList() const = 0;
    /* 4 */ virtual IMediaList* getMediaList() const = 0;
    /* 5 */ virtual ~IInstanceSession();
};

class ZEL_EXPORT InstanceSession : public ZelAbstract, public IInstanceSession {
public:
    // Unbound: no storage manager yet.
    InstanceSession(const Session* session, int64_t sessionNode, int64_t instanceNode, int64_t smNode);
    // The other's Session and nodes and a copy of its storage manager; the
    // copy of an unbound session is unbound and keeps its manager's node.
    explicit InstanceSession(const InstanceSession* other);
    InstanceSession(const InstanceSession& other);
    InstanceSession& operator=(const InstanceSession& other);
    ~InstanceSession() override;

    int64_t getSessionNode() const override;
    int64_t getInstanceNode() const override;
    // A copy of the bound manager; 1 when unbound (no line).
    IStorageManager* getStorageManager() const override;
    // The session's details with their bind values; 1 when unbound.
    IInstanceSessionDetailList* getInstanceSessionDetailList() const override;
    // The media the session wrote when its manager holds media; else 1.
    IMediaList* getMediaList() const override;

    // Takes the manager over and takes its node.
    void bindStorageManager(StorageManager* manager);
    int64_t getStorageManagerNode() const;
    // "InstanceSession( S_NODE=601 I_NODE=8001 )"
    std::string toString() const;

private:
    int64_t _sessionNode;
    int64_t _instanceNode;
    int64_t _smNode;
    StorageManager* _manager;
};

} // namespace ZEL

#endif
