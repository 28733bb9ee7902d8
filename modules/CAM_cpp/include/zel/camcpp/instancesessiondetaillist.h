/*
 * ZEL::InstanceSessionDetailList: the details of one storage session,
 * owned, in the server's order, the storage-manager type (key 1), node
 * (key 2), container (key 3) and compression type (key 10) bound to their
 * names. getDetail hands out copies; getDetailRef lends the list's own.
 */
#ifndef ZEL_CAMCPP_INSTANCESESSIONDETAILLIST_H
#define ZEL_CAMCPP_INSTANCESESSIONDETAILLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/instancesessiondetail.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class StorageManager;

class ZEL_EXPORT IInstanceSessionDetailList {
public:
    ZEL_INTERFACE(IInstanceSessionDetailList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t have(ZEL_ENCODE_SM_KEY key) const = 0;
    /* 2 */ virtual IInstanceSessionDetail* getDetail(ZEL_ENCODE_SM_KEY key) const = 0;
    /* 3 */ virtual IInstanceSessionDetail* getDetail(uint64_t index) const = 0;
    /* 4 */ virtual ~IInstanceSessionDetailList();
};

class ZEL_EXPORT InstanceSessionDetailList : public List, public IInstanceSessionDetailList {
public:
    // The session's details ("get_session_info") bound through the types of
    // the manager's mode, the container of the key-3 detail and the digest
    // types; empty and nothing sent for instance node 0. The server's code
    // after the refused command's line.
    InstanceSessionDetailList(const Session* session, int64_t instanceNode, int64_t sessionNode,
                              const StorageManager* manager);
    InstanceSessionDetailList(const InstanceSessionDetailList& other);
    InstanceSessionDetailList& operator=(const InstanceSessionDetailList& other);
    ~InstanceSessionDetailList() override;

    uint64_t getCount() const override;
    ZEL_bool_t have(ZEL_ENCODE_SM_KEY key) const override;
    // New copies; 5 when none ("Key not found", "Detail out of range").
    IInstanceSessionDetail* getDetail(ZEL_ENCODE_SM_KEY key) const override;
    IInstanceSessionDetail* getDetail(uint64_t index) const override;

    // The list's own detail (lent); refused as getDetail is.
    InstanceSessionDetail* getDetailRef(ZEL_ENCODE_SM_KEY key) const;
    InstanceSessionDetail* getDetailRef(uint64_t index) const;
    // Takes the detail over and appends it.
    void add(InstanceSessionDetail* detail);

    // Binds every key-1 detail whose number is the type to its name.
    void bindType(int32_t type, char const* name);

private:
    InstanceSessionDetail* _find(ZEL_ENCODE_SM_KEY key, const char* where) const;
    InstanceSessionDetail* _at(uint64_t index, const char* where) const;
    void _fail(CamRetCode rc, const char* text);
    void _load(int64_t instanceNode, int64_t sessionNode, const StorageManager* manager);

    std::vector<InstanceSessionDetail*> _details;
};

} // namespace ZEL

#endif
