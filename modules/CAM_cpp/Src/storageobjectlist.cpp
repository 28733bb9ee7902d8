/*
 * Holds the storage navigators of one list and looks them up by the last element of their path or
 * by position. add takes ownership of each navigator; the destructor and clear hand the entries to
 * owned::release, while flush only forgets them. getObject returns a new StorageNavigator built
 * from the stored entry, so the caller gets its own object and the list keeps its entry. A missing
 * name or an index past the end is logged and thrown as ZEL_FAM_RC_ERR_NOT_FOUND.
 */
#include "zel/camcpp/storageobjectlist.h"

#include <string.h>

#include <memory>

#include "ownedlist.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageObjectList)

namespace {

constexpr FamRetCode kNotFound = ZEL_FAM_RC_ERR_NOT_FOUND;

} // namespace

StorageObjectList::StorageObjectList(const Session* session) : List(session) {}

StorageObjectList::~StorageObjectList() { owned::release(m_entries); }

uint64_t StorageObjectList::getCount() const { return m_entries.size(); }

void StorageObjectList::add(StorageNavigator* navigator)
{
    // If push_back throws, held still deletes the navigator, so add owns it whatever happens. The
    // release after the push passes ownership to the list.
    std::unique_ptr<StorageNavigator> held(navigator);
    m_entries.push_back(navigator);
    held.release();
}

// Unlike clear, the pointers are dropped without owned::release.
void StorageObjectList::flush() { m_entries.clear(); }

void StorageObjectList::clear() { owned::release(m_entries); }

StorageNavigator* StorageObjectList::find(char const* name)
{
    // A null name matches nothing, so getObject throws and exists gives false. strcmp is
    // case-sensitive, and the first matching entry wins.
    if (name == nullptr)
        return nullptr;
    // An entry caches its own path once resolved: a remote entry asks the
    // server once, however often the list is searched.
    for (StorageNavigator* entry : m_entries)
        if (strcmp(entry->getStoragePath().getLastElement().pwd(), name) == 0)
            return entry;
    return nullptr;
}

IStorageNavigator* StorageObjectList::getObject(char const* name)
{
    constexpr char kWhere[] = "StorageObjectList::getObject()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    StorageNavigator* found = find(name);
    if (found == nullptr) {
        session->log(CAM_LOG_ERROR, kWhere, "Object not found");
        throw kNotFound;
    }
    return new StorageNavigator(found);
}

IStorageNavigator* StorageObjectList::getObject(uint64_t index)
{
    constexpr char kWhere[] = "StorageObjectList::getObject()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    if (index >= m_entries.size()) {
        session->log(CAM_LOG_ERROR, kWhere, "Object out of range");
        throw kNotFound;
    }
    return new StorageNavigator(m_entries[index]);
}

ZEL_bool_t StorageObjectList::exists(char const* name)
{
    getSession()->log(CAM_LOG_DEBUG, "StorageObjectList::exists()", "");
    return find(name) ? ZEL_TRUE : ZEL_FALSE;
}

} // namespace ZEL
