/*
 * ZEL::InstanceSessionList: the storage sessions of one archived instance,
 * owned, in the server's order, each bound to its storage manager.
 */
#ifndef ZEL_CAMCPP_INSTANCESESSIONLIST_H
#define ZEL_CAMCPP_INSTANCESESSIONLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/instancesession.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IInstanceSessionList {
public:
    ZEL_INTERFACE(IInstanceSessionList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IInstanceSession* getInstanceSession(uint64_t index) const = 0;
    /* 2 */ virtual ~IInstanceSessionList();
};

class ZEL_EXPORT InstanceSessionList : public List, public IInstanceSessionList {
public:
    // The sessions of the instance ("get_session_list"), then each one's
    // storage manager ("get_storage_manager_info", one per session). 13
    // without Session or for an instance node below 1, before any request;
    // the server's code after "Can't get instance session list" or "Can't
    // flush StorageManager info".
    InstanceSessionList(const Session* session, int64_t instanceNode);
    InstanceSessionList(const InstanceSessionList& other);
    InstanceSessionList& operator=(const InstanceSessionList& other);
    ~InstanceSessionList() override;

    uint64_t getCount() const override;
    // A new copy; 5 at or past the count ("Instance session out of range").
    IInstanceSession* getInstanceSession(uint64_t index) const override;

    // Takes the session over and appends it.
    void add(InstanceSession* session);
    // Binds each session, in order, to its storage manager read from the
    // server; the first refusal stops and is returned, 0 when all are bound.
    CamRetCode flushStorageManager();

private:
    void _fail(CamRetCode rc, const char* where, const char* text);

    std::vector<InstanceSession*> _sessions;
};

} // namespace ZEL

#endif
