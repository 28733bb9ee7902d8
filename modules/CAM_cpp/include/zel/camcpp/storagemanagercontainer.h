/*
 * ZEL::StorageManagerContainer: one container a storage manager is divided
 * into: its name, its node and its storage manager's node.
 */
#ifndef ZEL_CAMCPP_STORAGEMANAGERCONTAINER_H
#define ZEL_CAMCPP_STORAGEMANAGERCONTAINER_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IStorageManagerContainer {
public:
    ZEL_INTERFACE(IStorageManagerContainer)
    /* 0 */ virtual char const* getName() const = 0;
    /* 1 */ virtual int64_t getNode() const = 0;
    /* 2 */ virtual int64_t getSMNode() const = 0;
    /* 3 */ virtual ~IStorageManagerContainer();
};

class ZEL_EXPORT StorageManagerContainer : public ZelAbstract, public IStorageManagerContainer {
public:
    // SMC_NAME, SMC_NODE, SM_NODE (a null name reads as empty; a null
    // record: empty and zero).
    StorageManagerContainer(const Session* session, const CAMStr_StorageManagerCont* record);
    explicit StorageManagerContainer(const StorageManagerContainer* other);
    StorageManagerContainer(const StorageManagerContainer& other);
    StorageManagerContainer(StorageManagerContainer&& other);
    StorageManagerContainer& operator=(const StorageManagerContainer& other);
    StorageManagerContainer& operator=(StorageManagerContainer&& other);
    ~StorageManagerContainer() override;

    char const* getName() const override;
    int64_t getNode() const override;
    int64_t getSMNode() const override;

    // StorageManagerContainer( SMC_NODE=70 SMC_NAME="c1" SM_NODE=7 )
    std::string toString() const;

private:
    std::string _name;
    int64_t _node;
    int64_t _smNode;
};

} // namespace ZEL

#endif
