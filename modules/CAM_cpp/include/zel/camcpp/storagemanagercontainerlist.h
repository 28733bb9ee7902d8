/*
 * ZEL::StorageManagerContainerList: the containers that one search
 * criterion selects (key = value), owned, in the server's order. Its getter
 * hands out new copies; copying the list copies its containers.
 */
#ifndef ZEL_CAMCPP_STORAGEMANAGERCONTAINERLIST_H
#define ZEL_CAMCPP_STORAGEMANAGERCONTAINERLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/storagemanagercontainer.h"

namespace ZEL {

class ZEL_EXPORT IStorageManagerContainerList {
public:
    ZEL_INTERFACE(IStorageManagerContainerList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IStorageManagerContainer* getStorageManagerContainer(uint64_t index) const = 0;
    /* 2 */ virtual ~IStorageManagerContainerList();
};

class ZEL_EXPORT StorageManagerContainerList : public List, public IStorageManagerContainerList {
public:
    // The containers whose column key holds the value (in decimal)
    // ("get_storage_manager_cont_list"); the server's code after
    // "CAMGetStorageManagerContainerList failed !".
    StorageManagerContainerList(const Session* session, char const* key, int64_t value);
    StorageManagerContainerList(const StorageManagerContainerList& other);
    StorageManagerContainerList& operator=(const StorageManagerContainerList& other);
    ~StorageManagerContainerList() override;

    uint64_t getCount() const override;
    // A new copy; 5 at or past the count, without a line.
    IStorageManagerContainer* getStorageManagerContainer(uint64_t index) const override;

    // Takes the container over and appends it.
    void add(StorageManagerContainer* container);

private:
    std::vector<StorageManagerContainer*> _containers;
};

} // namespace ZEL

#endif
