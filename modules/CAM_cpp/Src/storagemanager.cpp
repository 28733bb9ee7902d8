/*
 * Describes one storage manager, built from a row or read from the server by name or node through
 * CAMGetStorageManagerInfo. A failed read throws its return code. The five statistics start unset
 * and are fetched together through CAMGetSecondaryStat the first time any of them is asked for,
 * then cached in the object. Media and container lists are new objects filtered on this manager's
 * node.
 */
#include "zel/camcpp/storagemanager.h"

#include <string>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanagercontainerlist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IStorageManager)

namespace {

// The columns _load asks for; fields of the row outside these stay zero.
const uint32_t kFields[] = {field::StorageManager::SM_NAME, field::StorageManager::SM_MODE,
                            field::StorageManager::SM_PARAM1, field::StorageManager::SM_TYPE,
                            field::StorageManager::H_NODE, field::StorageManager::SM_NODE, field::END};

// A null column becomes an empty string.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The host rows of a manager's description are not kept.
CamRetCode ignoreRow(CAMModuleContext*, uint32_t, void*, void*) { return ZEL_CAM_RC_OK; }

// Every statistics row: the five figures, the last row winning.
CamRetCode statisticsRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_SecondaryStat*>(record);
    auto* manager = static_cast<StorageManager*>(userData);
    manager->setNbObjects(row->SES_NB_FILE);
    manager->setVolume(row->SES_VOLUME);
    manager->setDeduplicatedVolume(row->SES_VOLUME_DEDUP);
    manager->setMediaStreamVolume(row->SES_MDS_VOLUME);
    manager->setNbMedias(row->SES_MEDIA_NUMBER);
    return ZEL_CAM_RC_OK;
}

} // namespace

// Starts from empty members through the row constructor, then loads; a failed load throws out of
// this constructor.
StorageManager::StorageManager(const Session* session, char const* name)
    : StorageManager(session, static_cast<const CAMStr_StorageManager*>(nullptr))
{
    // A null name matches no manager: the server is asked for the empty one.
    _load("SM_NAME", name ? name : "");
}

StorageManager::StorageManager(const Session* session, uint64_t node)
    : StorageManager(session, static_cast<const CAMStr_StorageManager*>(nullptr))
{
    // The node goes as decimal text, so node 42 is asked for as "42".
    _load("SM_NODE", std::to_string(node).c_str());
}

StorageManager::StorageManager(const Session* session, const CAMStr_StorageManager* record)
    : ZelAbstract(session), _mode(0), _type(0), _hostNode(0), _node(0)
{
    // A null row leaves the name and parameter empty and the mode, type and nodes at 0.
    _take(record);
    _unsetStatistics();
}

// A copy made through a pointer drops the cached statistics, so it fetches its own; the defaulted
// copy by reference keeps them.
StorageManager::StorageManager(const StorageManager* other) : StorageManager(*other) { _unsetStatistics(); }
StorageManager::StorageManager(const StorageManager& other) = default;
StorageManager::StorageManager(StorageManager&& other) = default;
StorageManager& StorageManager::operator=(const StorageManager& other) = default;
StorageManager& StorageManager::operator=(StorageManager&& other) = default;
StorageManager::~StorageManager() {}

void StorageManager::_take(const CAMStr_StorageManager* record)
{
    if (!record)
        return;
    _name = textOf(record->SM_NAME);
    _param1 = textOf(record->SM_PARAM1);
    _mode = record->SM_MODE;
    _type = record->SM_TYPE;
    _hostNode = record->H_NODE;
    _node = record->SM_NODE;
}

void StorageManager::_unsetStatistics()
{
    // CAM_UNSET_LONG means not fetched yet, so the next getter asks the server.
    _nbObjects = _volume = _deduplicatedVolume = _mediaStreamVolume = _nbMedias = CAM_UNSET_LONG;
}

void StorageManager::_load(char const* key, char const* value)
{
    CAMStr_StorageManager record{};
    // Host rows of the answer go to ignoreRow and are dropped. A failure is logged and thrown
    // without pushing a last error.
    CamRetCode rc = CAMGetStorageManagerInfo(getCamCtx(), key, value, kFields, &record, ignoreRow, nullptr);
    if (rc != ZEL_CAM_RC_OK) {
        getSession()->log(CAM_LOG_ERROR, "StorageManager::load()", "CAMGetStorageManagerInfo failed !");
        throw rc;
    }
    _take(&record);
    _unsetStatistics();
}

char const* StorageManager::getName() const { return _name.c_str(); }
char const* StorageManager::getParam1() const { return _param1.c_str(); }
int32_t StorageManager::getMode() const { return _mode; }
ZEL_STORAGE_MANAGER_MODE StorageManager::getZelSmMode() const { return static_cast<ZEL_STORAGE_MANAGER_MODE>(_mode); }
int32_t StorageManager::getType() const { return _type; }
ZEL_STORAGE_MANAGER_TYPE StorageManager::getZelSmType() const { return static_cast<ZEL_STORAGE_MANAGER_TYPE>(_type); }
int64_t StorageManager::getHNode() const { return _hostNode; }
int64_t StorageManager::getNode() const { return _node; }

// Returns a new list on each call, filtered by SM_NODE on this manager's node.
IMediaList* StorageManager::getMediaList() const { return new MediaList(getSession(), "SM_NODE", _node); }

IStorageManagerContainerList* StorageManager::getStorageManagerContainerList() const
{
    return new StorageManagerContainerList(getSession(), "SM_NODE", _node);
}

int64_t StorageManager::_statistic(int64_t& member)
{
    // A figure already fetched is returned without a server call.
    if (member != CAM_UNSET_LONG)
        return member;
    const std::string node = std::to_string(_node);
    // One call fills all five figures through statisticsRow, with this object as user data, so the
    // other getters then answer from the cache.
    CamRetCode rc = CAMGetSecondaryStat(getCamCtx(), "SM_NODE", node.c_str(), statisticsRow, this);
    // A failure is only logged: the figure stays CAM_UNSET_LONG and is returned, and the next call
    // asks again. An answer with no row behaves the same way.
    if (rc != ZEL_CAM_RC_OK)
        getSession()->log(CAM_LOG_ERROR, "StorageManager", "get secondary stat failed");
    return member;
}

// Not const, since the first call stores what it fetches.
int64_t StorageManager::getNbObjects() { return _statistic(_nbObjects); }
int64_t StorageManager::getVolume() { return _statistic(_volume); }
int64_t StorageManager::getDeduplicatedVolume() { return _statistic(_deduplicatedVolume); }
int64_t StorageManager::getMediaStreamVolume() { return _statistic(_mediaStreamVolume); }
int64_t StorageManager::getNbMedias() { return _statistic(_nbMedias); }

// True only for type codes 5, 10 and 23.
bool StorageManager::haveMedia() const { return _type == 5 || _type == 10 || _type == 23; }

// Set by statisticsRow. Any value other than CAM_UNSET_LONG is then returned without a fetch.
void StorageManager::setNbObjects(int64_t value) { _nbObjects = value; }
void StorageManager::setVolume(int64_t value) { _volume = value; }
void StorageManager::setDeduplicatedVolume(int64_t value) { _deduplicatedVolume = value; }
void StorageManager::setMediaStreamVolume(int64_t value) { _mediaStreamVolume = value; }
void StorageManager::setNbMedias(int64_t value) { _nbMedias = value; }

std::string StorageManager::toString() const
{
    // Lists the members in the order node, name, type, parameter, host node, mode, with the texts
    // quoted.
    return "StorageManager( SM_NODE=" + std::to_string(getNode()) + " SM_NAME=\"" + getName() +
           "\" SM_TYPE=" + std::to_string(getType()) + " SM_PARAM1=\"" + getParam1() +
           "\" H_NODE=" + std::to_string(getHNode()) + " SM_MODE=" + std::to_string(getMode()) + " )";
}

} // namespace ZEL
