/*
 * Fetches from the CAM layer the storage manager containers that match one search criterion, and
 * keeps them in a vector of raw pointers that this list owns. The constructor sends a single
 * criterion, key equal to the value as decimal text. It passes this list as user data to the row
 * callback. Copying and assignment deep-copy every element, and the destructor deletes them.
 * getStorageManagerContainer hands out a fresh copy that the caller owns.
 */
#include "zel/camcpp/storagemanagercontainerlist.h"

#include <memory>
#include <string>

#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageManagerContainerList)

namespace {

// The columns requested for each row, ended by field::END.
const uint32_t kFields[] = {field::StorageManagerCont::SMC_NAME, field::StorageManagerCont::SMC_NODE,
                            field::StorageManagerCont::SM_NODE, field::END};

std::vector<StorageManagerContainer*> copyOf(const std::vector<StorageManagerContainer*>& source)
{
    // Each element is cloned, so the two lists never share a container.
    return owned::copy(source, [](const StorageManagerContainer* c) { return new StorageManagerContainer(c); });
}

} // namespace

StorageManagerContainerList::StorageManagerContainerList(const Session* session, char const* key, int64_t value)
    : List(session)
{
    // The criterion points into this string, so it must outlive the CAM call. For example, value
    // 42 is sent as "42".
    const std::string text = std::to_string(value);
    CAMStrSearchCriteria criterion{key, text.c_str()};
    // The criteria array is null-terminated.
    CAMStrSearchCriteria* criteria[] = {&criterion, nullptr};
    CamRetCode rc = CAMGetStorageManagerContList(
        getCamCtx(), rows::append<StorageManagerContainerList, StorageManagerContainer, CAMStr_StorageManagerCont>,
        kFields, criteria, this);
    if (rc != ZEL_CAM_RC_OK) {
        // A throwing constructor runs no destructor, so rows already added are freed here.
        owned::release(_containers);
        getSession()->log(CAM_LOG_ERROR, "StorageManagerContainerList", "CAMGetStorageManagerContainerList failed !");
        throw rc;
    }
}

StorageManagerContainerList::StorageManagerContainerList(const StorageManagerContainerList& other)
    : List(other), IStorageManagerContainerList(other), _containers(copyOf(other._containers))
{
}

StorageManagerContainerList& StorageManagerContainerList::operator=(const StorageManagerContainerList& other)
{
    if (this != &other) {
        // Copying before releasing means a failed copy throws with this list still unchanged.
        std::vector<StorageManagerContainer*> copies = copyOf(other._containers);
        owned::release(_containers);
        _containers = std::move(copies);
        List::operator=(other);
    }
    return *this;
}

StorageManagerContainerList::~StorageManagerContainerList() { owned::release(_containers); }

uint64_t StorageManagerContainerList::getCount() const { return _containers.size(); }

IStorageManagerContainer* StorageManagerContainerList::getStorageManagerContainer(uint64_t index) const
{
    // An index equal to the count or above throws a CamRetCode value rather than returning null.
    if (index >= _containers.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    // The caller owns and must delete the returned copy.
    return new StorageManagerContainer(_containers[index]);
}

void StorageManagerContainerList::add(StorageManagerContainer* container)
{
    // If push_back throws, held deletes the container. After it succeeds, the vector owns it.
    std::unique_ptr<StorageManagerContainer> held(container);
    _containers.push_back(container);
    held.release();
}

} // namespace ZEL
