/*
 * Loads every storage manager from the CAM layer into an owned vector of raw pointers, leaving out
 * managers of type 12. The CAM listing calls appendManager once per row with this list as user
 * data. appendManager filters each row and adds a new StorageManager. Copies and assignment
 * deep-copy the elements, and the destructor deletes them. getStorageManager returns a new object
 * that the caller owns.
 */
#include "zel/camcpp/storagemanagerlist.h"

#include <memory>

#include "fields.h"
#include "ownedlist.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageManagerList)

namespace {

const uint32_t kFields[] = {field::StorageManager::SM_NAME, field::StorageManager::SM_PARAM1,
                            field::StorageManager::SM_NODE, field::StorageManager::SM_TYPE,
                            field::StorageManager::H_NODE,  field::StorageManager::SM_MODE, field::END};

// Managers of media metadata (type 12) are never listed.
constexpr int32_t kMediaMetadata = 12;

// Returning OK for a skipped row lets the listing go on. Any exception from allocation or
// construction becomes ZEL_CAM_RC_ERR_MEM, so nothing is thrown into the C listing call.
CamRetCode appendManager(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_StorageManager*>(record);
    if (row->SM_TYPE == kMediaMetadata)
        return ZEL_CAM_RC_OK;
    auto* list = static_cast<StorageManagerList*>(userData);
    try {
        list->add(new StorageManager(list->getSession(), row));
    } catch (...) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

std::vector<StorageManager*> copyOf(const std::vector<StorageManager*>& source)
{
    return owned::copy(source, [](const StorageManager* m) { return new StorageManager(*m); });
}

} // namespace

StorageManagerList::StorageManagerList(const Session* session) : List(session)
{
    // this is the user data that appendManager casts back to StorageManagerList.
    CamRetCode rc = CAMGetStorageManagerList(getCamCtx(), appendManager, kFields, this, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        // Managers added before the failure are deleted here, because no destructor runs for a
        // constructor that throws.
        owned::release(_managers);
        getSession()->log(CAM_LOG_ERROR, "StorageManagerList", "CAMGetStorageManagerList failed !");
        throw rc;
    }
}

StorageManagerList::StorageManagerList(const StorageManagerList& other)
    : List(other), IStorageManagerList(other), _managers(copyOf(other._managers))
{
}

StorageManagerList& StorageManagerList::operator=(const StorageManagerList& other)
{
    if (this != &other) {
        // The copy is made first, so a failure leaves _managers untouched.
        std::vector<StorageManager*> copies = copyOf(other._managers);
        owned::release(_managers);
        _managers = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

StorageManagerList::~StorageManagerList() { owned::release(_managers); }

uint64_t StorageManagerList::getCount() const { return _managers.size(); }

IStorageManager* StorageManagerList::getStorageManager(uint64_t index) const
{
    if (index >= _managers.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    // An out-of-range index throws ZEL_CAM_RC_ERR_NOT_FOUND. The returned object belongs to the
    // caller.
    return new StorageManager(_managers[index]);
}

void StorageManagerList::add(StorageManager* manager)
{
    // held deletes the manager if push_back throws, and gives it up once the vector holds it.
    std::unique_ptr<StorageManager> held(manager);
    _managers.push_back(manager);
    held.release();
}

} // namespace ZEL
