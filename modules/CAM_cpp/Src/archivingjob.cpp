/*
 * Creates an archiving job on the server for an archive, and keeps the client-side settings that
 * shape it: job mode, class automatization, cross-link, digest type and an exclusion list. The
 * archive constructor copies each given capacity into a C record and notes whether a
 * kPostArchivePolicy capacity is among them. It then calls CAMCreateJob, and a refusal throws
 * through fail. Once class automatization is on, the job mode is held to 0 or 4, and the setting
 * can't change after objects are added. close sends the automated sources before closing the job.
 * Most other calls forward to Job unchanged.
 */
#include "zel/camcpp/archivingjob.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fields.h"
#include "valuetext.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archive.h"
#include "zel/camcpp/capacity.h"
#include "zel/camcpp/capacitylist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagenavigator.h"
#include "zel/camcpp/storageobjectlist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchivingJob)

namespace {

// computeJobMode treats this node value as no host.
constexpr int64_t kUnsetNode = static_cast<int64_t>(0x8000000000000001ULL);
// A given capacity with this node sets _postArchivePolicy.
constexpr ZEL_CAPA kPostArchivePolicy = static_cast<ZEL_CAPA>(4);
// The capacity that computeJobMode reads for the host when no mode is set.
constexpr ZEL_CAPA kJobModeOfHost = static_cast<ZEL_CAPA>(45);

// The job fields sent on creation; each one is filled in the record below.
const uint32_t kJobFields[] = {field::Job::A_NODE, field::Job::J_HOST, field::Job::J_PRIORITY, field::Job::J_TYPE,
                               field::END};

// The capacity records of a list (kind and a copy of the job value), freed
// with the holder.
struct CapacityRecords {
    std::vector<CAMStr_Capacity> records;
    // Each CJ_VALUE comes from strdup, so free releases it. When the constructor throws, leaving
    // scope frees the copies already made.
    ~CapacityRecords()
    {
        for (CAMStr_Capacity& r : records)
            free(r.CJ_VALUE);
    }
};

} // namespace

ArchivingJob::ArchivingJob(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_MODE mode,
                           ZEL_JOB_PRIORITY priority)
    : Job(static_cast<const Session*>(nullptr), static_cast<int64_t>(-1)),
      _jobMode(static_cast<ZEL_JOB_MODE>(-1))
{
    if (archive == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM; // "Cannot get Archive for creating Job": no Session to write it to
    _pParentArchive = archive;
    Session* session = archive->getSession();
    setSession(session);
    // _crossLink is taken from the archive and can be changed later through setCrossLink.
    _crossLink = archive->doesCrossLink();
    session->log(CAM_LOG_INFORMATION, _crossLink ? "Job crossing link" : "Job not crossing link", "");
    _objectsAdded = 0;
    _classAutomatization = ZEL_FALSE;
    // _classAutomatization is still false at this point, so setJobMode accepts any mode here.
    setJobMode(mode);
    // Held here until the constructor is through: a constructor that throws
    // runs no destructor of its own, so whatever fails below (a capacity
    // that cannot be copied, a refused creation) leaves nothing behind.
    std::unique_ptr<StorageObjectList> exclusions(new StorageObjectList(session));
    _exclusionList = exclusions.get();
    _postArchivePolicy = 0;
    _digestTypeOnSelect = kDigestUnset;
    _famContext = session->getFamContext();
    _dcmContext = session->getDcmContext();

    // Starts from CAMZero_Job, so fields not set below keep its values.
    CAMStr_Job record = CAMZero_Job;
    record.A_NODE = archive->getArchiveNode();
    // host keeps the text behind J_HOST alive through the CAMCreateJob call; a missing host name
    // is sent as empty.
    std::string host = session->getHostName() ? session->getHostName() : "";
    record.J_HOST = host.data();
    record.J_PRIORITY = priority;
    record.J_TYPE = ZEL_JOB_TYPE_BACKUP;

    CapacityRecords caps;
    if (capacities) {
        const uint64_t count = capacities->getCount();
        // One record per given capacity, in list order.
        caps.records.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            // Each capacity copy is freed at the end of its iteration.
            std::unique_ptr<ICapacity> copy(capacities->getCapacity(i));
            CAMStr_Capacity r;
            memset(&r, 0, sizeof r);
            r.CY_NODE = static_cast<int64_t>(copy->getCapacityNode());
            const char* value = copy->getJobValue();
            // A null job value is sent as an empty string.
            r.CJ_VALUE = strdup(value ? value : "");
            // A failed copy throws; caps frees the copies made so far, and exclusions frees the
            // list.
            if (r.CJ_VALUE == nullptr)
                throw ZEL_CAM_RC_ERR_MEM;
            caps.records.push_back(r);
            // A kPostArchivePolicy capacity anywhere in the list sets the flag.
            if (copy->getCapacityNode() == kPostArchivePolicy)
                _postArchivePolicy = 1;
        }
    }
    // An empty list still sends its (empty) table.
    CAMStr_Capacity none;
    memset(&none, 0, sizeof none);
    // There are three cases. No capacity list sends no table (null columns and rows). An empty
    // list sends the zeroed none row with a count of 0. Otherwise the copied records are sent.
    CAMStr_Capacity* rows = capacities ? (caps.records.empty() ? &none : caps.records.data()) : nullptr;
    const CamRetCode rc =
        CAMCreateJob(getCamCtx(), kJobFields, &record, capacities ? field::kJobCapacityColumns : nullptr, rows,
                     static_cast<uint32_t>(caps.records.size()));
    // The job node is stored even when creation failed, from whatever CAMCreateJob left in J_NODE.
    setJobNode(record.J_NODE);
    if (rc != ZEL_CAM_RC_OK) {
        // exclusions still owns the list and frees it as fail's throw unwinds. Clearing the field
        // keeps it from pointing at a freed list.
        _exclusionList = nullptr;
        fail(rc, "Archive::createArchiveJob()", "Can't create archiving job", true);
    }
    // Only now does the job own the list; the destructor frees it.
    exclusions.release();
}

// Builds a job with no server record, with job node -1 and mode -1. The session's contexts are
// read only when a session is given.
ArchivingJob::ArchivingJob(const Session* session)
    : Job(session, static_cast<int64_t>(-1)), _jobMode(static_cast<ZEL_JOB_MODE>(-1))
{
    if (session) {
        _famContext = session->getFamContext();
        _dcmContext = session->getDcmContext();
    }
}

ArchivingJob::~ArchivingJob()
{
    // The job deletes the exclusion list and whatever navigator setStorageNavigator set last.
    delete _exclusionList;
    delete _navigator;
}

void ArchivingJob::fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const
{
    Session* session = getSession();
    // A server failure pushes 1 as the last error, and any other failure pushes rc itself; either
    // way rc is thrown.
    session->pushLastError(serverFailed ? 1 : rc);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

// ---- Modes and switches --------------------------------------------------------

ZEL_JOB_MODE ArchivingJob::setJobMode(ZEL_JOB_MODE mode)
{
    const ZEL_JOB_MODE previous = _jobMode;
    // With class automatization on, only modes 0 and 4 pass. For example, setting mode 2, or -1,
    // throws ZEL_CAM_RC_ERR_PARAM and leaves _jobMode unchanged.
    if (_classAutomatization && mode != 0 && mode != 4)
        fail(ZEL_CAM_RC_ERR_PARAM, "ArchivingJob::setJobMode()",
             "Unable to change JobMode when setClassAutomatization is set", false);
    _jobMode = mode;
    return previous;
}

ZEL_bool_t ArchivingJob::setClassAutomatization(ZEL_bool_t on)
{
    const ZEL_bool_t previous = _classAutomatization;
    // After objects are added, setting the same value again passes; only a change is refused.
    if (on != _classAutomatization && _objectsAdded)
        fail(ZEL_CAM_RC_ERR_PARAM, "ArchivingJob::setClassAutomatization()",
             "Unable to change setClassAutomatization after Object Added", false);
    _classAutomatization = on;
    // Turning it on picks mode 4 when kPostArchivePolicy was among the capacities, and 0
    // otherwise. Turning it off leaves the mode as it was.
    if (on == ZEL_TRUE)
        setJobMode(static_cast<ZEL_JOB_MODE>(_postArchivePolicy ? 4 : 0));
    return previous;
}

ZEL_JOB_MODE ArchivingJob::computeJobMode(int64_t hostNode) const
{
    // A mode that was set (anything but -1) wins. Otherwise the host's kJobModeOfHost capacity
    // decides, and an unset host node gives 0.
    if (_jobMode != -1)
        return _jobMode;
    if (hostNode == kUnsetNode)
        return static_cast<ZEL_JOB_MODE>(0);
    std::unique_ptr<Capacity> capacity(_getParentArchive()->getCapacity(kJobModeOfHost, hostNode));
    const char* value = capacity->getJobValue();
    // The capacity's job value is read as an integer, with a null value read as empty text. The
    // unique_ptr frees the capacity.
    return static_cast<ZEL_JOB_MODE>(valuetext::readInteger<int32_t>(value ? value : ""));
}

const Archive* ArchivingJob::_getParentArchive() const
{
    // Throws ZEL_CAM_RC_ERR_PARAM when no parent archive is set, so computeJobMode can't read a
    // host capacity without one.
    if (_pParentArchive == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    return _pParentArchive;
}

bool ArchivingJob::crossLink() const { return _crossLink; }
void ArchivingJob::setCrossLink(bool crossLink) { _crossLink = crossLink; }
ZEL_JOB_MODE ArchivingJob::getJobMode() const { return _jobMode; }
int32_t ArchivingJob::getDigestTypeOnSelect() const { return _digestTypeOnSelect; }
void ArchivingJob::setDigestTypeOnSelect(int digestType) { _digestTypeOnSelect = digestType; }
bool ArchivingJob::hasPostArchivePolicy() const { return _postArchivePolicy != 0; }
ZEL_bool_t ArchivingJob::getClassAutomatization() const { return _classAutomatization; }
StorageNavigator* ArchivingJob::getStorageNavigator() { return _navigator; }
void ArchivingJob::setStorageNavigator(StorageNavigator* navigator) { _navigator = navigator; }

// ---- Exclusion list -----------------------------------------------------------------

const IStorageObjectList* ArchivingJob::getExclusionList() const { return _exclusionList; }

void ArchivingJob::flushExclusionList()
{
    // The list owns what the walk put in it.
    if (_exclusionList)
        _exclusionList->clear();
}

// ---- Closing -------------------------------------------------------------------------

CamRetCode ArchivingJob::close(ZEL_bool_t* execute, char*** argv, int* argc)
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "ArchivingJob::close()", "");
    // The sources gathered by the storage-class service go out first; a
    // failure is thrown before the job is closed. A class refused without a
    // throw (its host's job mode neither 0 nor 4) leaves its sources out:
    // the job is still closed, so what was sent is archived, but the caller
    // hears of the refusal instead of a success.
    const CamRetCode sent = _classAutomatization ? _asyncSend() : ZEL_CAM_RC_OK;
    // Job::close runs whether or not the send succeeded, and it runs after the send.
    const CamRetCode closed = Job::close(execute, argv, argc);
    // The caller gets close's own result only when every source was sent. Otherwise the send code
    // is pushed, logged and returned in its place.
    if (sent == ZEL_CAM_RC_OK)
        return closed;
    session->pushLastError(sent);
    session->log(CAM_LOG_ERROR, "ArchivingJob::close()", "Storage classes not all sent");
    return sent;
}

std::string ArchivingJob::toString() const { return "ArchivingJob( J_NODE=" + std::to_string(getJobNode()) + " )"; }

// ---- What every job answers ----------------------------------------------------------

int64_t ArchivingJob::getJobNode() const { return Job::getJobNode(); }
// These calls forward straight to Job and add no checks of their own.
CamRetCode ArchivingJob::cancel() { return Job::cancel(); }
CamRetCode ArchivingJob::validate(ZEL_bool_t accept) { return Job::validate(accept); }
CamRetCode ArchivingJob::setPriority(ZEL_JOB_PRIORITY priority) { return Job::setPriority(priority); }
IMetadataList* ArchivingJob::getMetadataList() const { return Job::getMetadataList(); }
void ArchivingJob::refresh() { Job::refresh(); }
ZEL_bool_t ArchivingJob::isActive() const { return Job::isActive(); }
ZEL_bool_t ArchivingJob::isCanceled() const { return Job::isCanceled(); }
ZEL_JOB_STATUS ArchivingJob::getStatus() const { return Job::getStatus(); }
ZEL_JOB_TYPE ArchivingJob::getType() const { return Job::getType(); }
int64_t ArchivingJob::getVolume() const { return Job::getVolume(); }
int64_t ArchivingJob::getExpectedVolume() const { return Job::getExpectedVolume(); }
char const* ArchivingJob::getArchiveName() const { return Job::getArchiveName(); }
char const* ArchivingJob::getHost() const { return Job::getHost(); }
char const* ArchivingJob::getUsername() const { return Job::getUsername(); }
int64_t ArchivingJob::getUpdateDate() const { return Job::getUpdateDate(); }
int64_t ArchivingJob::getSubmmissionDate() const { return Job::getSubmmissionDate(); }
int ArchivingJob::getNbFiles() const { return Job::getNbFiles(); }
int ArchivingJob::getNbFilesExpected() const { return Job::getNbFilesExpected(); }
int ArchivingJob::getNbDirs() const { return Job::getNbDirs(); }
int ArchivingJob::getNbDirsExpected() const { return Job::getNbDirsExpected(); }
int ArchivingJob::getPriority() const { return Job::getPriority(); }
ZEL_SESSION_TYPE ArchivingJob::getSessionType() const { return Job::getSessionType(); }
int ArchivingJob::computePercent() const { return Job::computePercent(); }
double ArchivingJob::getProgression() const { return Job::getProgression(); }
void ArchivingJob::logToServer(char const* objectName, char const* progName, char const* fileName,
                               char const* funcName, int fileLine, CamLogSeverity severity,
                               char const* message) const
{
    Job::logToServer(objectName, progName, fileName, funcName, fileLine, severity, message);
}
IQueueList* ArchivingJob::getQueueList() const { return Job::getQueueList(); }
void ArchivingJob::setMetadataList(IMetadataList const* metadata) const { Job::setMetadataList(metadata); }
void ArchivingJob::setStatusChangeCb(JobStatusChangeCb callback, void* userData)
{
    Job::setStatusChangeCb(callback, userData);
}
void ArchivingJob::waitForStatusChange(uint64_t interval) { Job::waitForStatusChange(interval); }
int64_t ArchivingJob::getGlobalVolume() const { return Job::getGlobalVolume(); }
int64_t ArchivingJob::getGlobalExpectedVolume() const { return Job::getGlobalExpectedVolume(); }
VRS_JOB_ACTION ArchivingJob::getAction() const { return Job::getAction(); }
ZEL_bool_t ArchivingJob::isRestartable() const { return Job::isRestartable(); }
ZEL_bool_t ArchivingJob::getCAState() const { return Job::getCAState(); }
void ArchivingJob::setCAState(ZEL_bool_t state) { Job::setCAState(state); }

} // namespace ZEL
