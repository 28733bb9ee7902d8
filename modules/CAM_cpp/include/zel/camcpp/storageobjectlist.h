/*
 * ZEL::StorageObjectList: the navigators a storage navigator's ls made, one
 * per entry of a directory, in listing order, owned by the list. Getters
 * hand out clones. An entry's name is the last element of its storage path,
 * compared byte for byte with the whole text asked.
 */
#ifndef ZEL_CAMCPP_STORAGEOBJECTLIST_H
#define ZEL_CAMCPP_STORAGEOBJECTLIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/storagenavigator.h"

namespace ZEL {

class ZEL_EXPORT IStorageObjectList {
public:
    ZEL_INTERFACE(IStorageObjectList)
    /* 0 */ virtual IStorageNavigator* getObject(char const* name) = 0;
    /* 1 */ virtual IStorageNavigator* getObject(uint64_t index) = 0;
    /* 2 */ virtual uint64_t getCount() const = 0;
    /* 3 */ virtual ZEL_bool_t exists(char const* name) = 0;
    /* 4 */ virtual ~IStorageObjectList();
};

class ZEL_EXPORT StorageObjectList : public List, public IStorageObjectList {
public:
    StorageObjectList(const Session* session);
    ~StorageObjectList() override;

    // A clone of the first entry of that name, or of the entry at the
    // index; FamRetCode 5 when there is none ("Object not found", "Object
    // out of range").
    IStorageNavigator* getObject(char const* name) override;
    IStorageNavigator* getObject(uint64_t index) override;
    uint64_t getCount() const override;
    ZEL_bool_t exists(char const* name) override;

    // Takes the navigator over and appends it.
    void add(StorageNavigator* navigator);
    // Forgets the entries without deleting them (their owner is elsewhere).
    void flush();
    // Deletes the entries and empties the list.
    void clear();

private:
    StorageObjectList(const StorageObjectList&) = delete;
    StorageObjectList& operator=(const StorageObjectList&) = delete;

    StorageNavigator* find(char const* name);

    std::vector<StorageNavigator*> m_entries;
};

} // namespace ZEL

#endif
