/*
 * ArchiveObjectInstance keeps a copy of one server INSTANCE record and answers field getters from
 * that copy, building time objects only when one is asked for. Its other methods fetch related
 * data on demand, keyed by the instance node (I_NODE): digests through a row callback, metadata
 * through MetadataEngine, instance sessions, media, a tree volume and snapshots. Most of them go
 * through the object's Session. On a server failure they push a last error, log it and throw the
 * CamRetCode, except getDuration, which turns every failure into 0.
 */
#include "zel/camcpp/archiveobjectinstance.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rowcallback.h"
#include "storedtime.h"
#include "treevolume.h"
#include "valuetext.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/digest.h"
#include "zel/camcpp/digestlist.h"
#include "zel/camcpp/instancesessionlist.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/metadata.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/snapshotlist.h"
#include "zel/camcpp/storagemanager.h"
#include "zel/camcpp/timedate.h"
#include "zel/camcpp/treestat.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchiveObjectInstance)

namespace {

// A null column becomes an empty string, so the string getters never return a null pointer.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// Storage managers of this type hold snapshots.
constexpr int32_t kSnapshotManager = 29;

// The instance item kind of the metadata engine.
constexpr int32_t kInstanceItem = 3;

// Row callback for CAMGetDigestListFromInstance: each record is added to the DigestList passed as
// userData, and any exception from add is turned into ZEL_CAM_RC_ERR_MEM so that none passes back
// through the C call.
extern "C" CamRetCode ArchiveObjectInstance_getDigestList_CB(CAMModuleContext*, uint32_t, void* record,
                                                             void* userData)
{
    try {
        static_cast<DigestList*>(userData)->add(static_cast<const CAMStr_InstanceDigestList*>(record));
    } catch (...) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

} // namespace

// String columns are copied through textOf, and numeric and time columns are stored as raw
// numbers. The record is passed through rows::required in the first initializer written here,
// before the later ones read its fields.
ArchiveObjectInstance::ArchiveObjectInstance(const Session* session, const CAMStr_INSTANCE* record)
    : ZelAbstract(session),
      _groupOwner(textOf(rows::required(record).I_OS_GROUP_OWNER)),
      _userOwner(textOf(record->I_OS_USER_OWNER)),
      _size(record->I_OS_SIZE),
      _accessTime(record->I_OS_ATIME),
      _archivingDate(record->I_BCK_DATE),
      _uNode(record->U_NODE),
      _creationTime(record->I_OS_CTIME),
      _jobNode(record->J_NODE),
      _stamps(record->I_STAMPS),
      _modificationTime(record->I_OS_MTIME),
      _iNode(record->I_NODE),
      _hsmChecksum(record->I_HSM_CHECKSUM),
      _oNode(record->O_NODE),
      _srcFullPath(textOf(record->I_SRC_FULL_PATH)),
      _netFullPath(textOf(record->I_NET_FULL_PATH)),
      _srcNetFullPath(textOf(record->I_SRC_NET_FULL_PATH)),
      _digestKeyType(record->I_DIGEST_KEY_Type),
      _digestKeyHash(textOf(record->I_DIGEST_KEY_Hash)),
      _aprType(record->APR_TYPE),
      _symlinkTarget(textOf(record->I_SYMLINK_TARGET)),
      _iType(record->I_TYPE)
{
}

// Delegates to the copy constructor, so other must point to a live instance.
ArchiveObjectInstance::ArchiveObjectInstance(const ArchiveObjectInstance* other) : ArchiveObjectInstance(*other) {}
ArchiveObjectInstance::ArchiveObjectInstance(const ArchiveObjectInstance& other) = default;
ArchiveObjectInstance::ArchiveObjectInstance(ArchiveObjectInstance&& other) = default;
ArchiveObjectInstance& ArchiveObjectInstance::operator=(const ArchiveObjectInstance& other) = default;
ArchiveObjectInstance& ArchiveObjectInstance::operator=(ArchiveObjectInstance&& other) = default;
ArchiveObjectInstance::~ArchiveObjectInstance() {}

char const* ArchiveObjectInstance::getOsGroupOwner() const { return _groupOwner.c_str(); }
char const* ArchiveObjectInstance::getOsUserOwner() const { return _userOwner.c_str(); }
int64_t ArchiveObjectInstance::getOsSize() const { return _size; }
// Each call builds a new ITimeDate from the stored number; getTreeStat deletes the one it gets, so
// the caller owns it.
ITimeDate* ArchiveObjectInstance::getLastAccessTime() const { return storedTime(_accessTime); }
ITimeDate* ArchiveObjectInstance::getArchivingDate() const { return storedTime(_archivingDate); }
int64_t ArchiveObjectInstance::getUNode() const { return _uNode; }
ITimeDate* ArchiveObjectInstance::getCreationTime() const { return storedTime(_creationTime); }
int64_t ArchiveObjectInstance::getJobNode() const { return _jobNode; }
// The instance creation time comes from I_STAMPS, and the last update time comes from the file's
// I_OS_MTIME.
ITimeDate* ArchiveObjectInstance::getInstanceCreationTime() const { return storedTime(_stamps); }
ITimeDate* ArchiveObjectInstance::getLastUpdateTime() const { return storedTime(_modificationTime); }
int64_t ArchiveObjectInstance::getINode() const { return _iNode; }
int64_t ArchiveObjectInstance::getHsmChecksum() const { return _hsmChecksum; }
int64_t ArchiveObjectInstance::getObjectNode() const { return _oNode; }
char const* ArchiveObjectInstance::getSrcFullPath() const { return _srcFullPath.c_str(); }
char const* ArchiveObjectInstance::getNetFullPath() const { return _netFullPath.c_str(); }
char const* ArchiveObjectInstance::getSrcNetFullPath() const { return _srcNetFullPath.c_str(); }
ZEL_DIGEST_TYPE ArchiveObjectInstance::getDigestKeyType() const { return static_cast<ZEL_DIGEST_TYPE>(_digestKeyType); }
char const* ArchiveObjectInstance::getDigestKeyHash() const { return _digestKeyHash.c_str(); }
ZEL_ASSET_Type ArchiveObjectInstance::getAprType() const { return static_cast<ZEL_ASSET_Type>(_aprType); }
char const* ArchiveObjectInstance::getSymlinkTarget() const { return _symlinkTarget.c_str(); }
int32_t ArchiveObjectInstance::getIType() const { return _iType; }
// Any nonzero APR_TYPE counts as allowing partial retrieval, not only one particular asset type.
ZEL_bool_t ArchiveObjectInstance::allowPartialRetrieval() const { return _aprType != 0 ? ZEL_TRUE : ZEL_FALSE; }
// Returns the raw I_BCK_DATE number that getArchivingDate wraps in a time object.
int64_t ArchiveObjectInstance::getQRCTime() const { return _archivingDate; }

// The list is keyed by the instance node and filled one row at a time by the callback above. On
// failure the partly filled list is freed before the error is pushed and the code is thrown; on
// success the caller takes ownership.
IDigestList* ArchiveObjectInstance::getDigestList() const
{
    auto list = std::make_unique<DigestList>(_iNode);
    CamRetCode rc = CAMGetDigestListFromInstance(getCamCtx(), _iNode, ArchiveObjectInstance_getDigestList_CB, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        list.reset();
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "ArchiveObjectInstance::getDigestList()", "Can't get digest list");
        throw rc;
    }
    return list.release();
}

IDigest* ArchiveObjectInstance::getDigest() const { return new Digest(this); }

IMetadataList* ArchiveObjectInstance::getMetadataList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveObjectInstance::getMetadataList()", "");
    // The lookup matches the I_NODE column against the node as decimal text, so node 42 is
    // searched as "42".
    const std::string node = std::to_string(getINode());
    return MetadataEngine::getMetadataList(session, "I_NODE", node.c_str(), 0, ZEL_FALSE);
}

void ArchiveObjectInstance::setMetadataList(const IMetadataList* list)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveObjectInstance::setMetadataList()", "");
    // A null or empty list returns at once, without any server call.
    if (!list || list->getCount() == 0)
        return;
    // A list built on another Session is moved to this instance's Session before the write.
    if (auto* held = dynamic_cast<const ZelAbstract*>(list))
        const_cast<ZelAbstract*>(held)->setSession(session);
    CamRetCode rc = MetadataEngine::setMetadataList(session, list, kInstanceItem, getINode());
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "ArchiveObjectInstance::setMetadataList()", "Can't set metadata");
        throw rc;
    }
}

IInstanceSessionList* ArchiveObjectInstance::getInstanceSessionList() const
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchiveObjectInstance::getInstanceSessionList()", "");
    return new InstanceSessionList(session, getINode());
}

// Reads the "ZEL_3" metadata string as an integer number of seconds; a missing key leaves the
// result at 0.
uint64_t ArchiveObjectInstance::getDuration() const
{
    try {
        std::unique_ptr<IMetadataList> list(getMetadataList());
        int64_t seconds = 0;
        if (list->exists("ZEL_3") == ZEL_TRUE) {
            std::unique_ptr<IMetadata> duration(
                list->getMetadata("ZEL_3", ZEL_FALSE, ZEL_METADATA_TYPE(0), ZEL_FALSE, ZEL_TRUE));
            const char* text = duration->getStringValue();
            seconds = valuetext::readInteger<int64_t>(text ? text : "");
        }
        // A negative number is no duration.
        return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
    } catch (...) {
        if (hasSession())
            getSession()->log(CAM_LOG_DEBUG, "Non fatal error while getting duration", "");
        return 0;
    }
}

IMediaList* ArchiveObjectInstance::getMediaListFromAllSessions() const
{
    return new MediaList(getSession(), MediaList::NODE_INSTANCE, getINode(), true);
}

// The ITimeDate lives in its own scope, so it is deleted before treeVolume runs and only its
// time_t value is kept.
ITreeStat* ArchiveObjectInstance::getTreeStat() const
{
    int64_t when = 0;
    {
        std::unique_ptr<ITimeDate> date(getArchivingDate());
        when = date->getTimeT();
    }
    return treeVolume(*this, getObjectNode(), when);
}

// Returns nullptr when no instance session is held by a snapshot manager. Otherwise it merges the
// snapshots of every such session into one list.
ISnapshotList* ArchiveObjectInstance::getSnapshotList(ZEL_bool_t flag) const
{
    // The (session node, host node) of each storage session kept by a
    // snapshot manager, in order.
    std::vector<std::pair<int64_t, int64_t>> pairs;
    {
        std::unique_ptr<IInstanceSessionList> sessions(getInstanceSessionList());
        for (uint64_t i = 0; i < sessions->getCount(); ++i) {
            std::unique_ptr<IInstanceSession> session(sessions->getInstanceSession(i));
            std::unique_ptr<IStorageManager> manager(session->getStorageManager());
            if (manager->getType() == kSnapshotManager)
                pairs.emplace_back(session->getSessionNode(), manager->getHNode());
        }
    }
    if (pairs.empty())
        return nullptr;
    std::unique_ptr<SnapshotList> result(new SnapshotList(getSession()));
    // The result starts with the first pair's nodes; the loop below may clear them.
    result->setSNode(pairs[0].first);
    result->setHNode(pairs[0].second);
    for (size_t p = 0; p < pairs.size(); ++p) {
        // For each pair, a temporary list is loaded with snapshots matching both S_NODE and
        // H_NODE. The node strings live until the end of the loop body, which covers the load
        // call.
        SnapshotList part(getSession());
        std::string sessionNode = std::to_string(pairs[p].first);
        std::string hostNode = std::to_string(pairs[p].second);
        CAMStrSearchCriteria bySession{"S_NODE", sessionNode.c_str()};
        CAMStrSearchCriteria byHost{"H_NODE", hostNode.c_str()};
        // The nullptr entry ends the criteria array.
        CAMStrSearchCriteria* criteria[] = {&bySession, &byHost, nullptr};
        part.load(criteria, flag);
        for (size_t i = 0; i < part.getCount(); ++i) {
            std::unique_ptr<ISnapshot> copy(part.getSnapshotByIndex(i));
            // Ownership of each copied snapshot passes to result.
            result->add(static_cast<Snapshot*>(copy.release()));
        }
        // The nodes stay set only while every pair shares the first session node. For example,
        // (7,3),(7,4) keeps S=7 and H=3, but (7,3),(8,3) sets both to CAM_UNSET_LONG.
        if (p > 0 && pairs[p].first != pairs[0].first) {
            result->setSNode(CAM_UNSET_LONG);
            result->setHNode(CAM_UNSET_LONG);
        }
    }
    return result.release();
}

// Lists the fields in a fixed order and leaves out the time fields and I_TYPE.
std::string ArchiveObjectInstance::toString() const
{
    return std::string("ArchiveObjectInstance(") + " I_OS_GROUP_OWNER=" + getOsGroupOwner() +
           " I_OS_USER_OWNER=" + getOsUserOwner() + " I_OS_SIZE=" + std::to_string(getOsSize()) +
           " U_NODE=" + std::to_string(getUNode()) + " J_NODE=" + std::to_string(getJobNode()) +
           " I_NODE=" + std::to_string(getINode()) + " I_HSM_CHECKSUM=" + std::to_string(getHsmChecksum()) +
           " O_NODE=" + std::to_string(getObjectNode()) + " I_SRC_FULL_PATH=" + getSrcFullPath() +
           " I_NET_FULL_PATH=" + getNetFullPath() + " I_SRC_NET_FULL_PATH=" + getSrcNetFullPath() +
           " I_DIGEST_KEY_Type=" + std::to_string(static_cast<int32_t>(getDigestKeyType())) +
           " I_DIGEST_KEY_Hash=" + getDigestKeyHash() +
           " APR_TYPE=" + std::to_string(static_cast<int32_t>(getAprType())) +
           " I_SYMLINK_TARGET=" + getSymlinkTarget() + " )";
}

} // namespace ZEL
