/*
 * Creates a copy job on the CAM side and queues copy requests on it. The constructor sends the job
 * record with the caller's capacities and keeps the job node it gets back. It also notes whether
 * capacity 116 is set to "2", which later forbids client copies. addObjectOnJob checks the two
 * navigators. addObjectOnJobAsync then resolves each side through locate and sends one queue copy
 * class record. A side whose host stays unset after resolution counts as unknown, and at most one
 * side may be unknown.
 */
#include "zel/camcpp/copyjob.h"

#include <string.h>

#include <memory>
#include <vector>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ICopyJob)

namespace {

namespace JF = field::Job;
namespace QF = field::QueueCopyClass;

// These are the columns filled in the job record; its other fields stay zero.
const uint32_t kJobFields[] = {JF::A_NODE, JF::J_HOST, JF::J_PRIORITY, JF::J_TYPE, JF::J_OS_TYPE, field::END};
// The columns of a queue copy class, in the order they are sent.
const uint32_t kClassFields[] = {QF::H_NODE,
                                 QF::Q_OS_TYPE,
                                 QF::H_NODE_ORIGIN,
                                 QF::Q_OS_TYPE_ORIGIN,
                                 QF::I_SRC_FULL_PATH,
                                 QF::I_NET_FULL_PATH,
                                 QF::H_NODE_DEST,
                                 QF::Q_OS_TYPE_DEST,
                                 QF::H_NODE_ORIGIN_DEST,
                                 QF::Q_OS_TYPE_ORIGIN_DEST,
                                 QF::I_SRC_FULL_PATH_DEST,
                                 QF::I_NET_FULL_PATH_DEST,
                                 field::END};

constexpr int32_t kCopyJobType = 17;
constexpr int32_t kJobOsType = 2;
// The capacity whose value "2" makes the job a synchronization.
constexpr int32_t kSynchronizationCapacity = 116;

constexpr char kAddWhere[] = "CopyJob::addObjectOnJob()";
constexpr char kAsyncWhere[] = "CopyJob::addObjectOnJobAsync()";

bool isPlatform(ZEL_BROWSE_TYPE type)
{
    return type == ZEL_BROWSE_TYPE_PLATFORM || type == ZEL_BROWSE_TYPE_PLATFORM_HOST32;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

} // namespace

CopyJob::CopyJob(const Session* session, const ICapacityList* capacities, ZEL_JOB_COPY_MODE mode,
                 ZEL_JOB_PRIORITY priority)
    : Job(session, static_cast<int64_t>(-1)), _mode(mode)
{
    Session* own = getSession();
    CAMStr_Job record;
    memset(&record, 0, sizeof record);
    record.A_NODE = CAM_UNSET_LONG;
    // The record borrows the session's host name instead of copying it.
    record.J_HOST = const_cast<char*>(own->getHostName());
    record.J_OS_TYPE = kJobOsType;
    record.J_PRIORITY = priority;
    record.J_TYPE = kCopyJobType;

    // The capacities' values live in the copies until the request is sent.
    std::vector<std::unique_ptr<ICapacity>> held;
    std::vector<CAMStr_Capacity> rows;
    if (capacities != nullptr) {
        const uint64_t count = capacities->getCount();
        held.reserve(count);
        rows.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            held.emplace_back(capacities->getCapacity(i));
            const ICapacity* capacity = held.back().get();
            CAMStr_Capacity row;
            memset(&row, 0, sizeof row);
            row.CY_NODE = capacity->getCapacityNode();
            row.CJ_VALUE = const_cast<char*>(capacity->getJobValue());
            // Capacity 116 with the value "2" sets _synchronization; any other value, or a null
            // one, leaves the flag as it was.
            if (row.CY_NODE == kSynchronizationCapacity && row.CJ_VALUE != nullptr && strcmp(row.CJ_VALUE, "2") == 0)
                _synchronization = true;
            rows.push_back(row);
        }
    }
    const CamRetCode rc = CAMCreateJob(getCamCtx(), kJobFields, &record, field::kJobCapacityColumns,
                                       rows.empty() ? nullptr : rows.data(), static_cast<uint32_t>(rows.size()));
    if (rc != ZEL_CAM_RC_OK) {
        own->pushLastError(1);
        own->log(CAM_LOG_ERROR, "ArchivingPlatform::createCopyJob()", "Can't create copy job");
        throw rc;
    }
    setJobNode(record.J_NODE);
}

CopyJob::CopyJob(const CopyJob& other)
    : IJob(other), Job(&other), ICopyJob(other), _mode(other._mode), _objectsAdded(other._objectsAdded),
      _synchronization(other._synchronization)
{
}

CopyJob::~CopyJob() = default;

ZEL_JOB_COPY_MODE CopyJob::setJobMode(ZEL_JOB_COPY_MODE mode)
{
    // Returns the mode it replaces, so a caller can restore it later.
    const ZEL_JOB_COPY_MODE previous = _mode;
    _mode = mode;
    return previous;
}

CamRetCode CopyJob::close(ZEL_bool_t* execute, char*** argv, int* argc)
{
    getSession()->log(CAM_LOG_DEBUG, "CopyJob::close()", "");
    return Job::close(execute, argv, argc);
}

// Job node 12 gives "CopyJob( J_NODE=12 )".
std::string CopyJob::toString() const { return "CopyJob( J_NODE=" + std::to_string(getJobNode()) + " )"; }

CamRetCode CopyJob::addObjectOnJob(const IStorageNavigator* source, const IStorageNavigator* target)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kAddWhere, "");
    // Both sides must be StorageNavigator objects, because locate reaches their paths and
    // platforms through that type.
    if (dynamic_cast<const StorageNavigator*>(source) == nullptr ||
        dynamic_cast<const StorageNavigator*>(target) == nullptr) {
        session->log(CAM_LOG_ERROR, kAddWhere, "Parameters error");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Without the CA state, a side of type ZEL_BROWSE_TYPE_HOST is refused unless the session host
    // is itself a platform.
    if (getCAState() == ZEL_FALSE &&
        (source->getType() == ZEL_BROWSE_TYPE_HOST || target->getType() == ZEL_BROWSE_TYPE_HOST) &&
        session->hostIsPlatform() == ZEL_FALSE) {
        session->log(CAM_LOG_ERROR, kAddWhere, "Client copy is not supported");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // The target must be a directory, whatever the source is.
    if (const_cast<IStorageNavigator*>(target)->getObjectType() != ZEL_OBJECT_DIR) {
        session->log(CAM_LOG_ERROR, kAddWhere, "Unable to copy files to the specified target");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    const CamRetCode rc = addObjectOnJobAsync(source, target);
    // _objectsAdded turns true only on success; a throw from the async call leaves it unchanged.
    if (rc == ZEL_CAM_RC_OK)
        _objectsAdded = true;
    return rc;
}

CopyJob::Side CopyJob::locate(const IStorageNavigator* navigator) const
{
    // Both callers check this cast first, so full is non-null here.
    auto* full = const_cast<StorageNavigator*>(dynamic_cast<const StorageNavigator*>(navigator));
    Side side;
    side.osType = full->getOsType();
    // The origin pair stays unset unless resolveProxyIO writes it.
    side.previousHostNode = CAM_UNSET_LONG;
    side.previousOsType = 0;
    side.fullPath = orEmpty(full->getFullPath());
    std::string path;
    // A platform side takes its node from the attached platform, or from the navigator's platform
    // node when none is attached, and it uses the global path. Any other side starts on the local
    // host, and resolveRemotePath may move its node and OS type.
    if (isPlatform(full->getType())) {
        const ArchivingPlatform* platform = full->getArchivingPlatform();
        side.hostNode = platform ? platform->getNode() : full->getPlatformNode();
        path = orEmpty(full->getGlobalPath());
    } else {
        side.hostNode = getSession()->getHNodeLocal();
        path = resolveRemotePath(side.fullPath, &side.hostNode, &side.osType);
    }
    // resolveProxyIO receives the chosen node and OS type last and may change them, storing the
    // previous pair in the origin fields.
    side.resolvedPath =
        resolveProxyIO(path, &side.hostNode, &side.osType, &side.previousHostNode, &side.previousOsType);
    return side;
}

CamRetCode CopyJob::addObjectOnJobAsync(const IStorageNavigator* source, const IStorageNavigator* target)
{
    Session* session = getSession();
    if (dynamic_cast<const StorageNavigator*>(source) == nullptr ||
        dynamic_cast<const StorageNavigator*>(target) == nullptr) {
        session->log(CAM_LOG_ERROR, kAsyncWhere, "Parameters error");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    const Side from = locate(source);
    const Side to = locate(target);
    const bool fromUnknown = from.hostNode == CAM_UNSET_LONG;
    const bool toUnknown = to.hostNode == CAM_UNSET_LONG;
    // The checks run in order. Without the CA state, any unknown side is rejected. Two unknown
    // sides are always rejected. A synchronization job rejects any unknown side.
    if (getCAState() == ZEL_FALSE && (fromUnknown || toUnknown)) {
        session->log(CAM_LOG_ERROR, kAsyncWhere, "Client copy is not supported");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    if (fromUnknown && toUnknown) {
        session->log(CAM_LOG_ERROR, kAsyncWhere, "Source and Target are unknwon");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    if (_synchronization && (fromUnknown || toUnknown)) {
        session->log(CAM_LOG_ERROR, kAsyncWhere, "Client Copy not allowed for Synchronization");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    CAMStr_QueueCopyClass record;
    memset(&record, 0, sizeof record);
    // A side's fields: its host, its origin and its paths (an unknown host
    // gets the full path as its network path too).
    auto put = [](const Side& side, bool unknown, auto& host, auto& os, auto& originHost, auto& originOs, char*& path,
                  char*& networkPath) {
        host = side.hostNode;
        os = side.osType;
        originHost = side.previousHostNode;
        originOs = side.previousOsType;
        // The record only points into from and to, which stay alive until CAMCreateQueueCopyClass
        // returns.
        path = const_cast<char*>(side.fullPath.c_str());
        networkPath = const_cast<char*>(unknown ? side.fullPath.c_str() : side.resolvedPath.c_str());
    };
    put(from, fromUnknown, record.H_NODE, record.Q_OS_TYPE, record.H_NODE_ORIGIN, record.Q_OS_TYPE_ORIGIN,
        record.I_SRC_FULL_PATH, record.I_NET_FULL_PATH);
    put(to, toUnknown, record.H_NODE_DEST, record.Q_OS_TYPE_DEST, record.H_NODE_ORIGIN_DEST,
        record.Q_OS_TYPE_ORIGIN_DEST, record.I_SRC_FULL_PATH_DEST, record.I_NET_FULL_PATH_DEST);
    int64_t created = CAM_UNSET_LONG;
    // The node of the new class lands in created and goes no further; only the return code reaches
    // the caller.
    return CAMCreateQueueCopyClass(getCamCtx(), getJobNode(), kClassFields, &record, &created);
}

} // namespace ZEL
