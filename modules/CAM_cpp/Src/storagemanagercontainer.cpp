/*
 * Holds one storage manager container row as a plain value: the constructor copies the name and
 * the two node numbers out of the record, and toString formats them. A null record or a null name
 * gives empty text and zero nodes instead of failing.
 */
#include "zel/camcpp/storagemanagercontainer.h"

#include <string>

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageManagerContainer)

StorageManagerContainer::StorageManagerContainer(const Session* session, const CAMStr_StorageManagerCont* record)
    : ZelAbstract(session),
      _name(record && record->SMC_NAME ? record->SMC_NAME : ""),
      _node(record ? record->SMC_NODE : 0),
      _smNode(record ? record->SM_NODE : 0)
{
}

// Delegates to the copy constructor, so other must not be null.
StorageManagerContainer::StorageManagerContainer(const StorageManagerContainer* other)
    : StorageManagerContainer(*other)
{
}
StorageManagerContainer::StorageManagerContainer(const StorageManagerContainer& other) = default;
StorageManagerContainer::StorageManagerContainer(StorageManagerContainer&& other) = default;
StorageManagerContainer& StorageManagerContainer::operator=(const StorageManagerContainer& other) = default;
StorageManagerContainer& StorageManagerContainer::operator=(StorageManagerContainer&& other) = default;
StorageManagerContainer::~StorageManagerContainer() {}

// The pointer stays valid only while this object lives and is not assigned to.
char const* StorageManagerContainer::getName() const { return _name.c_str(); }
int64_t StorageManagerContainer::getNode() const { return _node; }
int64_t StorageManagerContainer::getSMNode() const { return _smNode; }

std::string StorageManagerContainer::toString() const
{
    // A container named x with node 5 and manager node 2 prints as StorageManagerContainer(
    // SMC_NODE=5 SMC_NAME="x" SM_NODE=2 ).
    return "StorageManagerContainer( SMC_NODE=" + std::to_string(getNode()) + " SMC_NAME=\"" + getName() +
           "\" SM_NODE=" + std::to_string(getSMNode()) + " )";
}

} // namespace ZEL
