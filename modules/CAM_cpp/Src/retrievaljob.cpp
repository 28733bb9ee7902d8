/*
 * Builds a restore job on the server and attaches objects or instances to it. The constructor
 * creates the job at once, sending the retrieval mode and any capacities as capacity rows. Each
 * retrieve call resolves the navigator's path, host and OS type. It then either creates a
 * restitution class for that single object at once or, with automatization on, holds the object in
 * _groups, keyed by "host|os" and then target path. close() sends each held group as one class
 * plus object batches before Job::close runs.
 */
#include "zel/camcpp/retrievaljob.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/archiveobject.h"
#include "zel/camcpp/archiveobjectinstance.h"
#include "zel/camcpp/archivingplatform.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/partialretrievalzoneinfo.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storagestat.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IRetrievalJob)

namespace {

namespace JF = field::Job;
namespace RF = field::QueueRestitutionClass;
namespace OF = field::ObjectOnQueueRestitutionClass;

// This order matches the record fields that create() sets.
const uint32_t kJobFields[] = {JF::A_NODE, JF::J_HOST, JF::J_PRIORITY, JF::J_TYPE, field::END};
// The class of a group: no object, the objects follow in batches.
const uint32_t kGroupClassFields[] = {RF::O_NODE,   RF::I_SRC_FULL_PATH, RF::I_NET_FULL_PATH,
                                      RF::H_NODE,   RF::Q_OS_TYPE,       RF::QRC_MODE,
                                      field::END};
// The columns sent for each object row of a group batch.
const uint32_t kObjectFields[] = {OF::QRC_NODE, OF::O_NODE, OF::O_NAME, field::END};

constexpr int32_t kRestoreJobType = 2;
// The capacity node under which the retrieval mode is sent at creation.
constexpr int64_t kModeCapacity = 41;
// A capacity with this node and a value starting with '1' turns _createDirectory on.
constexpr int64_t kCreateDirectoryCapacity = 81;
// The most object rows sent in one CAMAddObjectOnJobRestitution call.
constexpr size_t kBatchSize = 2048;
// The longest "not known" line, its end included.
constexpr size_t kNotKnownLength = 1024;

constexpr char kCreateWhere[] = "RetrievalJob::RetrievalJob()";
constexpr char kRetrieveWhere[] = "RetrievalJob::retrieveObject";
constexpr char kClassWhere[] = "RetrievalJob::createQueueRestitutionClass()";

const char* orEmpty(const char* text) { return text ? text : ""; }

bool isPlatform(ZEL_BROWSE_TYPE type)
{
    return type == ZEL_BROWSE_TYPE_PLATFORM || type == ZEL_BROWSE_TYPE_PLATFORM_HOST32;
}

} // namespace

// What a retrieval reads of an object or an instance, read once.
struct RetrievalJob::Source {
    // False when the dynamic_cast fails, and then every other field keeps its default. addItem
    // returns false and createQueueRestitutionClass fails on it.
    bool valid = false;
    bool instance = false;
    int64_t objectNode = 0;
    int64_t instanceNode = 0;
    int32_t objectType = 0;
    // For an object, its backup date, with 0 sent as CAM_UNSET_LONG. For an instance, its QRC
    // time.
    int64_t date = 0;
    // A new name applies (a file).
    bool renamable = false;
    // For a valid Source exactly one of these two pointers is set, and duration() and size() read
    // whichever it is.
    const ArchiveObject* object = nullptr;
    const ArchiveObjectInstance* instanceOf = nullptr;

    // Asked only for a zone: an object's duration is its latest instance's
    // (a request).
    uint64_t duration() const { return object ? object->getDuration() : instanceOf->getDuration(); }
    uint64_t size() const
    {
        return static_cast<uint64_t>(object ? object->getOsSize() : instanceOf->getOsSize());
    }

    static Source of(const IArchiveObject* object)
    {
        Source s;
        // Only the library's own ArchiveObject gives a valid Source. Any other implementation of
        // the interface, or null, gives an invalid one.
        const auto* own = dynamic_cast<const ArchiveObject*>(object);
        if (own == nullptr)
            return s;
        s.valid = true;
        s.objectNode = own->getObjectNode();
        s.objectType = static_cast<int32_t>(own->getObjectType());
        const int64_t backup = own->getBackupDate();
        s.date = backup == 0 ? CAM_UNSET_LONG : backup;
        s.object = own;
        s.renamable = own->getObjectType() == ZEL_OBJECT_FILE;
        return s;
    }

    static Source of(const IArchiveObjectInstance* instance)
    {
        Source s;
        const auto* own = dynamic_cast<const ArchiveObjectInstance*>(instance);
        if (own == nullptr)
            return s;
        s.valid = true;
        s.instance = true;
        s.objectNode = own->getObjectNode();
        s.instanceNode = own->getINode();
        // An instance always carries object type 1, and is renamable only when its IType is 1.
        s.objectType = 1;
        s.date = own->getQRCTime();
        s.instanceOf = own;
        s.renamable = own->getIType() == 1;
        return s;
    }
};

// ---- Creation ---------------------------------------------------------------------------

RetrievalJob::RetrievalJob(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_RETRIEVAL_MODE mode,
                           ZEL_JOB_PRIORITY priority)
    : Job(archive ? archive->getSession() : nullptr, static_cast<int64_t>(-1)), _mode(mode)
{
    // Throws on failure, so no RetrievalJob exists without a server job node.
    create(archive, capacities, priority);
}

RetrievalJob::RetrievalJob(const Archive* archive, ZEL_JOB_RETRIEVAL_MODE mode, ZEL_JOB_PRIORITY priority)
    : Job(archive ? archive->getSession() : nullptr, static_cast<int64_t>(-1)), _mode(mode)
{
    create(archive, nullptr, priority);
}

RetrievalJob::~RetrievalJob() = default;

// Never returns. The last error is pushed only when the server refused a call, and the line is
// always logged.
void RetrievalJob::fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const
{
    Session* session = getSession();
    if (serverFailed)
        session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

void RetrievalJob::create(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_PRIORITY priority)
{
    // The base Job received a null Session here, so there is nothing to log to.
    if (archive == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM; // no Session to write a line to
    Session* session = getSession();
    // The host name is copied, so that J_HOST points to stable text until CAMCreateJob returns.
    const std::string host = orEmpty(session->getHostName());
    CAMStr_Job record;
    memset(&record, 0, sizeof record);
    record.A_NODE = archive->getArchiveNode();
    record.J_HOST = const_cast<char*>(host.c_str());
    record.J_PRIORITY = priority;
    record.J_TYPE = kRestoreJobType;

    // The values live in `values` until the request is sent.
    std::vector<std::string> values;
    // kinds and values run in parallel: entry i of each forms capacity row i.
    std::vector<int64_t> kinds;
    try {
        // A mode of -1 sends no mode row.
        if (static_cast<int32_t>(_mode) != -1) {
            kinds.push_back(kModeCapacity);
            values.push_back(std::to_string(static_cast<int32_t>(_mode)));
        }
        if (capacities != nullptr) {
            const uint64_t count = capacities->getCount();
            for (uint64_t i = 0; i < count; ++i) {
                // Each capacity copy is deleted at the end of its turn of the loop.
                std::unique_ptr<ICapacity> capacity(capacities->getCapacity(i));
                const char* value = orEmpty(capacity->getJobValue());
                kinds.push_back(static_cast<int64_t>(capacity->getCapacityNode()));
                values.emplace_back(value);
                // "1" or "10" sets the flag and "0" does not. The flag is never cleared here.
                if (kinds.back() == kCreateDirectoryCapacity && value[0] == '1')
                    _createDirectory = true;
            }
        }
    } catch (const std::bad_alloc&) {
        fail(ZEL_CAM_RC_ERR_MEM, kCreateWhere, "No enought memory", false);
    }
    // The rows point into values, which no longer changes, so the pointers stay valid through the
    // call.
    std::vector<CAMStr_Capacity> rows(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        memset(&rows[i], 0, sizeof rows[i]);
        rows[i].CY_NODE = kinds[i];
        rows[i].CJ_VALUE = const_cast<char*>(values[i].c_str());
    }
    // With no capacities, null columns, null rows and a count of 0 are sent.
    const CamRetCode rc =
        CAMCreateJob(getCamCtx(), kJobFields, &record, rows.empty() ? nullptr : field::kJobCapacityColumns,
                     rows.empty() ? nullptr : rows.data(), static_cast<uint32_t>(rows.size()));
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, kCreateWhere, "Can't create retrieval job", true);
    // The server fills J_NODE in the record it was given.
    setJobNode(record.J_NODE);
}

// ---- Switches -----------------------------------------------------------------------------

ZEL_JOB_RETRIEVAL_MODE RetrievalJob::setJobMode(ZEL_JOB_RETRIEVAL_MODE mode)
{
    // Returns the mode it replaces. create() sent _mode when the job was built.
    const ZEL_JOB_RETRIEVAL_MODE previous = _mode;
    _mode = mode;
    return previous;
}

// Decides whether later retrieve calls hold objects until close() or send them at once.
void RetrievalJob::setAutomatization(bool on) { _automatization = on; }

// Called after each batch sent in close(), with the host node, the target path and the running
// count for that group.
void RetrievalJob::setRetrieveCommandStatusCb(RetrieveCommandStatusCb callback, void* userData)
{
    _statusCb = callback;
    _statusCbData = userData;
}

ZEL_JOB_RETRIEVAL_MODE RetrievalJob::getRetrievalMode() const { return _mode; }
bool RetrievalJob::getAutomatization() const { return _automatization; }
bool RetrievalJob::getCreateDirectory() const { return _createDirectory; }

// Counts the held objects across every host/OS key and target path.
size_t RetrievalJob::pendingCount() const
{
    size_t count = 0;
    for (const auto& group : _groups)
        for (const auto& target : group.second)
            count += target.second.items.size();
    return count;
}

std::string RetrievalJob::toString() const
{
    return "RetrievalJob( J_NODE=" + std::to_string(getJobNode()) + " )";
}

// ---- Giving objects -------------------------------------------------------------------------

int64_t RetrievalJob::hostOfNavigator(const IStorageNavigator* navigator) const
{
    const auto* own = dynamic_cast<const StorageNavigator*>(navigator);
    if (own == nullptr)
        fail(ZEL_CAM_RC_ERR_PARAM, kRetrieveWhere, "Parameters error", false);
    const ZEL_BROWSE_TYPE type = own->getType();
    if (type == ZEL_BROWSE_TYPE_HOST)
        return getSession()->getHNodeLocal();
    if (isPlatform(type)) {
        const ArchivingPlatform* platform = own->getArchivingPlatform();
        return platform ? platform->getNode() : own->getPlatformNode();
    }
    fail(ZEL_CAM_RC_ERR_NOT_SUPP, kRetrieveWhere, "unsupported IStorageNavigator type", false);
}

// The zone, when given, must be the library's own type and already set. Either failure throws
// ZEL_CAM_RC_ERR_PARAM.
CamRetCode RetrievalJob::retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object,
                                        int64_t hostNode, const IPartialRetrievalZoneInfo* zone,
                                        char const* newName)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "RetrievalJob::retrieveObject()", "");
    const auto* ownZone = dynamic_cast<const PartialRetrievalZoneInfo*>(zone);
    if (zone != nullptr && ownZone == nullptr)
        fail(ZEL_CAM_RC_ERR_PARAM, kRetrieveWhere, "Parameters error", false);
    if (ownZone != nullptr && ownZone->isSet() == ZEL_FALSE)
        fail(ZEL_CAM_RC_ERR_PARAM, kRetrieveWhere, "Partial retrieval zone info is not set", false);
    return retrieve(navigator, Source::of(object), hostNode, ownZone, newName, false);
}

CamRetCode RetrievalJob::retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object,
                                        const IPartialRetrievalZoneInfo* zone, char const* newName)
{
    // The host node is taken from the navigator's type.
    return retrieveObject(navigator, object, hostOfNavigator(navigator), zone, newName);
}

CamRetCode RetrievalJob::retrieveObjectInstance(const IStorageNavigator* navigator,
                                                const IArchiveObjectInstance* instance, int64_t hostNode,
                                                const IPartialRetrievalZoneInfo* zone, char const* newName)
{
    getSession()->log(CAM_LOG_DEBUG, "RetrievalJob::retrieveObjectInstance()", "");
    const auto* ownZone = dynamic_cast<const PartialRetrievalZoneInfo*>(zone);
    if (zone != nullptr && ownZone == nullptr)
        fail(ZEL_CAM_RC_ERR_PARAM, kRetrieveWhere, "Parameters error", false);
    return retrieve(navigator, Source::of(instance), hostNode, ownZone, newName, true);
}

CamRetCode RetrievalJob::retrieveObjectInstance(const IStorageNavigator* navigator,
                                                const IArchiveObjectInstance* instance,
                                                const IPartialRetrievalZoneInfo* zone, char const* newName)
{
    return retrieveObjectInstance(navigator, instance, hostOfNavigator(navigator), zone, newName);
}

CamRetCode RetrievalJob::retrieve(const IStorageNavigator* navigator, const Source& source, int64_t hostNode,
                                  const PartialRetrievalZoneInfo* zone, char const* newName, bool instance)
{
    Session* session = getSession();
    // The navigator must be the library's StorageNavigator. const is cast away because its getters
    // are called below.
    auto* own = const_cast<StorageNavigator*>(dynamic_cast<const StorageNavigator*>(navigator));
    if (own == nullptr)
        fail(ZEL_CAM_RC_ERR_PARAM, kRetrieveWhere, "Parameters error", false);
    const std::string targetPath = orEmpty(own->getFullPath());
    // A host node of 0 means none was given, and it is treated as unset.
    int64_t host = hostNode == 0 ? CAM_UNSET_LONG : hostNode;
    int osType = static_cast<int>(own->getOsType());
    int64_t previousHost = CAM_UNSET_LONG;
    int previousOs = 0;
    // resolveRemotePath and then resolveProxyIO rewrite the path, and each is given host and
    // osType by address.
    std::string resolved = resolveRemotePath(targetPath, &host, &osType);
    resolved = resolveProxyIO(resolved, &host, &osType, &previousHost, &previousOs);
    // With getCAState false and no host above 0, the object cannot be placed and
    // ZEL_CAM_RC_ERR_NOT_FOUND is thrown.
    if (getCAState() == ZEL_FALSE && host < 1) {
        // snprintf cuts a longer line to 1023 chars plus the terminator.
        char line[kNotKnownLength];
        snprintf(line, sizeof line, "%s => %s not known by ZEL", targetPath.c_str(), resolved.c_str());
        session->log(CAM_LOG_ERROR, "addObjectOnJobAsync", line);
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // A resolution that left no OS type falls back to the navigator's.
    if (osType < 1)
        osType = static_cast<int>(own->getOsType());
    if (!_createDirectory) {
        // A target that does not exist fails here; the figures are not used.
        std::unique_ptr<IStorageStat> stat(own->getStorageStat(true));
    }
    if (_automatization) {
        if (zone != nullptr) {
            session->log(CAM_LOG_ERROR, kRetrieveWhere, "Partial restore is not compatible with retrieval automation");
            // The instance path returns the code, while the object path throws it.
            if (instance)
                return ZEL_CAM_RC_ERR_PERM;
            throw ZEL_CAM_RC_ERR_PERM;
        }
        // Objects are held until close(), so a server error for them appears only then.
        if (!addItem(targetPath, resolved, source, host, osType, newName))
            return ZEL_CAM_RC_UNDEFINED_ERR;
        return ZEL_CAM_RC_OK;
    }
    // Sends this one object's class now. Any failure throws.
    createQueueRestitutionClass(targetPath, resolved, source, host, osType, zone, newName);
    return ZEL_CAM_RC_OK;
}

bool RetrievalJob::addItem(const std::string& targetPath, const std::string& resolvedPath, const Source& source,
                           int64_t hostNode, int osType, char const* newName)
{
    constexpr char kWhere[] = "RetrievalJob::addItem()";
    if (!source.valid)
        return false;
    try {
        QRC_Item item;
        item.objectNode = source.objectNode;
        item.instanceNode = source.instanceNode;
        item.objectType = source.objectType;
        item.date = source.date;
        item.newName = orEmpty(newName);
        // Example: host 12 with OS type 1 gives the key "12|1", which close() parses back with
        // sscanf.
        const std::string key = std::to_string(hostNode) + "|" + std::to_string(osType);
        // Creates the group on first use. A later call for the same target replaces resolvedPath
        // and appends its item in call order.
        PendingGroup& group = _groups[key][targetPath];
        group.resolvedPath = resolvedPath;
        group.items.push_back(std::move(item));
        return true;
    } catch (const std::exception& e) {
        getSession()->log(CAM_LOG_ERROR, kWhere, e.what());
    } catch (...) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "Something weird happened here !");
    }
    return false;
}

void RetrievalJob::createQueueRestitutionClass(const std::string& targetPath, const std::string& resolvedPath,
                                               const Source& source, int64_t hostNode, int osType,
                                               const PartialRetrievalZoneInfo* zone, char const* newName)
{
    getSession()->log(CAM_LOG_DEBUG, kClassWhere, "");
    if (!source.valid)
        fail(ZEL_CAM_RC_ERR_PARAM, kClassWhere, "Parameters error", true);
    // Type 0 passes every check, and only type 1 reads the duration: the
    // bounds are asked for only when they count.
    if (zone != nullptr && zone->getType() != ZEL_ZONE_INFO_NONE)
        zone->checkZoneInfo(zone->getType() == ZEL_ZONE_INFO_DURATION ? source.duration() : 0, source.size());

    const bool unsetHost = hostNode == CAM_UNSET_LONG;
    std::string sourcePath = targetPath;
    // With an unset host, the net path is the target path rather than the resolved one.
    std::string netPath = unsetHost ? targetPath : resolvedPath;
    const std::string name = orEmpty(newName);
    // A new name applies only to renamable sources. Example: target "D:\out" with name "a.mxf" and
    // OS type 1 gives "D:\out\a.mxf" and the resolved path plus "/a.mxf".
    const bool renamed = !name.empty() && source.renamable;
    if (renamed) {
        sourcePath += '\\';
        sourcePath += name;
        netPath += osType == 1 ? '/' : '\\';
        netPath += name;
    }

    CAMStr_QueueRestitutionClass record;
    memset(&record, 0, sizeof record);
    record.O_NODE = source.objectNode;
    record.I_SRC_FULL_PATH = const_cast<char*>(sourcePath.c_str());
    record.I_NET_FULL_PATH = const_cast<char*>(netPath.c_str());
    record.QRC_TIME_INODE = source.date;
    record.H_NODE = hostNode;
    record.Q_OS_TYPE = osType;
    // This list must name exactly the members set in the record, and field::END is appended last.
    std::vector<uint32_t> fields = {RF::O_NODE, RF::I_SRC_FULL_PATH, RF::I_NET_FULL_PATH,
                                    RF::QRC_TIME_INODE, RF::H_NODE, RF::Q_OS_TYPE};
    const int zoneType = zone ? static_cast<int>(zone->getType()) : 0;
    if (zoneType != 0) {
        record.QRC_PR_TYPE = zoneType;
        record.QRC_PR_START = static_cast<int64_t>(zone->getStart());
        record.QRC_PR_STOP = static_cast<int64_t>(zone->getStop());
        fields.insert(fields.end(), {RF::QRC_PR_TYPE, RF::QRC_PR_START, RF::QRC_PR_STOP});
        // Zone types 1 and 3 also send the start timecode and its mode.
        if (zoneType == 1 || zoneType == 3) {
            record.QRC_PR_DST_START = static_cast<int64_t>(zone->getStartTc());
            record.QRC_PR_START_TC_MODE = zone->getStartTcMode();
            fields.insert(fields.end(), {RF::QRC_PR_DST_START, RF::QRC_PR_START_TC_MODE});
        }
    }
    if (renamed) {
        record.IS_FULL_NAME = 1;
        fields.push_back(RF::IS_FULL_NAME);
    }
    fields.push_back(field::END);
    const CamRetCode rc = CAMCreateQueueRestitutionClass(getCamCtx(), getJobNode(), fields.data(), &record);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, kClassWhere, "Can't create queue restitution class", true);
}

// ---- Closing ------------------------------------------------------------------------------------

int RetrievalJob::osTypeOfHost(int64_t hostNode) const
{
    Session* session = getSession();
    ISession& facade = *session;
    const int64_t local = session->getHNodeLocal();
    std::unique_ptr<IStorageNavigator> navigator;
    if (local == CAM_UNSET_LONG || local == hostNode) {
        navigator.reset(facade.getPrimaryStorageNavigator());
    } else {
        std::unique_ptr<IArchivingPlatformList> platforms(facade.getArchivingPlatformList());
        std::unique_ptr<IArchivingPlatform> platform(platforms->getArchivingPlatformByNode(hostNode));
        navigator.reset(facade.getStorageNavigator(platform.get(), static_cast<ZEL_OS_TYPE>(0)));
    }
    const auto* own = dynamic_cast<const StorageNavigator*>(navigator.get());
    return own ? static_cast<int>(own->getOsType()) : 0;
}

void RetrievalJob::createQueueRestitutionClass(int64_t hostNode, int osType, const std::string& targetPath,
                                               const PendingGroup& group)
{
    getSession()->log(CAM_LOG_DEBUG, "RetrievalJob::createQueueRestitutionClass() for itemList", "");
    // OS type 0, including a key that did not parse, is looked up from the host.
    if (osType == 0)
        osType = osTypeOfHost(hostNode);

    CAMStr_QueueRestitutionClass record;
    memset(&record, 0, sizeof record);
    // The group's class carries no object of its own. Its objects are added below under the
    // QRC_NODE the server returns.
    record.O_NODE = CAM_UNSET_LONG;
    record.I_SRC_FULL_PATH = const_cast<char*>(targetPath.c_str());
    record.I_NET_FULL_PATH = const_cast<char*>(group.resolvedPath.c_str());
    record.H_NODE = hostNode;
    record.Q_OS_TYPE = osType;
    record.QRC_MODE = 0;
    CamRetCode rc = CAMCreateQueueRestitutionClass(getCamCtx(), getJobNode(), kGroupClassFields, &record);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, kClassWhere, "Can't create queue restitution class", true);
    // An empty group fails only after its class was created on the server.
    if (group.items.empty())
        fail(ZEL_CAM_RC_UNDEFINED_ERR, kClassWhere, "Something went wrong : there was no object in QRC", false);

    // One batch array for the whole group, reused for each batch.
    const size_t capacity = group.items.size() < kBatchSize ? group.items.size() : kBatchSize;
    std::unique_ptr<CAMStr_ObjectOnQueueRestitutionClass[]> batch(
        new CAMStr_ObjectOnQueueRestitutionClass[capacity]);
    size_t filled = 0;
    uint64_t sent = 0;
    // Shares rc, filled and sent with the loop. A failure throws through the loop and close().
    auto sendBatch = [&]() {
        rc = CAMAddObjectOnJobRestitution(getCamCtx(), getJobNode(), kObjectFields, batch.get(),
                                          static_cast<uint32_t>(filled));
        if (rc != ZEL_CAM_RC_OK)
            fail(rc, kClassWhere, "Can't create queue restitution class", true);
        sent += filled;
        filled = 0;
        // Only objects the server took are reported.
        if (_statusCb != nullptr)
            _statusCb(static_cast<uint64_t>(hostNode), targetPath.c_str(), sent, _statusCbData);
    };
    for (const QRC_Item& item : group.items) {
        CAMStr_ObjectOnQueueRestitutionClass& row = batch[filled++];
        memset(&row, 0, sizeof row);
        row.QRC_NODE = record.QRC_NODE;
        row.O_NODE = item.objectNode;
        row.O_NAME = item.newName.empty() ? nullptr : const_cast<char*>(item.newName.c_str());
        // filled was already advanced, so a full array is sent and reset to 0 before the next row.
        if (filled == kBatchSize) {
            getSession()->log(CAM_LOG_DEBUG, kClassWhere, "Reached max Object on list ! sending batch");
            sendBatch();
        }
    }
    // Sends the rows left after the last full batch.
    if (filled > 0)
        sendBatch();
}

CamRetCode RetrievalJob::close(ZEL_bool_t* execute, char*** argv, int* argc)
{
    if (_automatization) {
        // A group goes once its class and every batch of it were sent.
        for (auto group = _groups.begin(); group != _groups.end();) {
            long long host = 0;
            int osType = 0;
            // A key that does not parse leaves OS type 0, which is then looked up from the host.
            if (sscanf(group->first.c_str(), "%lld|%d", &host, &osType) < 2)
                osType = 0;
            auto& targets = group->second;
            for (auto target = targets.begin(); target != targets.end();) {
                createQueueRestitutionClass(static_cast<int64_t>(host), osType, target->first, target->second);
                // A target is erased only after it was sent. A throw leaves it and every later one
                // held in _groups.
                target = targets.erase(target);
            }
            group = _groups.erase(group);
        }
    }
    // Held objects are all sent before the base close runs.
    return Job::close(execute, argv, argc);
}

} // namespace ZEL
