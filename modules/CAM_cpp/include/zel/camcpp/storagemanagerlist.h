/*
 * ZEL::StorageManagerList: every storage manager the server lists but those
 * of type 12 (media metadata), owned, in the server's order. Its getter
 * hands out new copies; copying the list copies its managers.
 */
#ifndef ZEL_CAMCPP_STORAGEMANAGERLIST_H
#define ZEL_CAMCPP_STORAGEMANAGERLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/storagemanager.h"

namespace ZEL {

class ZEL_EXPORT IStorageManagerList {
public:
    ZEL_INTERFACE(IStorageManagerList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IStorageManager* getStorageManager(uint64_t index) const = 0;
    /* 2 */ virtual ~IStorageManagerList();
};

class ZEL_EXPORT StorageManagerList : public List, public IStorageManagerList {
public:
    // Loads the list ("get_storage_manager_list"); the server's code after
    // "CAMGetStorageManagerList failed !".
    explicit StorageManagerList(const Session* session);
    StorageManagerList(const StorageManagerList& other);
    StorageManagerList& operator=(const StorageManagerList& other);
    ~StorageManagerList() override;

    uint64_t getCount() const override;
    // A new copy (statistics unset); 5 at or past the count, without a line.
    IStorageManager* getStorageManager(uint64_t index) const override;

    // Takes the manager over and appends it.
    void add(StorageManager* manager);

private:
    std::vector<StorageManager*> _managers;
};

} // namespace ZEL

#endif
