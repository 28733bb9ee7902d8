// The Session's storage managers.
#include <memory>

#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"
#include "zel/camcpp/storagemanagerlist.h"

namespace ZEL {

// The list loads in its constructor: a refused load leaves nothing and its
// code goes on.
IStorageManagerList* Session::getStorageManagerList() const { return new StorageManagerList(this); }

IStorageManager* Session::getStorageManager(uint64_t node) const { return new StorageManager(this, node); }

IStorageManager* Session::getStorageManager(char const* name) const { return new StorageManager(this, name); }

} // namespace ZEL
