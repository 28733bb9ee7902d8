/*
 * Wraps one job held on the server as a local copy of its record, reloaded by its J_NODE.
 * _setJobInfos stores each record: it moves the three texts a job reads into owned strings and
 * drops every other pointer. Server operations (cancel, close, setPriority, validate) refresh
 * first, check the fresh status and then act, and every failure goes through fail, which logs and
 * throws. Argument arrays returned by close stay owned by the job until it is destroyed. The
 * relation getters build new lists through the session's job filters or through the job's queues.
 */
#include "zel/camcpp/job.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "fields.h"
#include "rowcallback.h"
#include "textcase.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/metadataengine.h"
#include "zel/camcpp/metadatalist.h"
#include "zel/camcpp/queue.h"
#include "zel/camcpp/session.h"
#include "zel/zel_wait.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IJob)

namespace {

const uint32_t kColumns[] = {field::Job::U_NAME,
                             field::Job::J_UPDATE_STAMPS,
                             field::Job::J_VOLUME,
                             field::Job::J_NB_DIR,
                             field::Job::J_NB_FILE_EXPECTED,
                             field::Job::J_STATUS,
                             field::Job::J_STAMPS,
                             field::Job::J_TYPE,
                             field::Job::J_NB_DIR_EXPECTED,
                             field::Job::U_ACTIVE,
                             field::Job::J_VOLUME_EXPECTED,
                             field::Job::A_NODE,
                             field::Job::J_NODE,
                             field::Job::J_PRIORITY,
                             field::Job::A_NAME,
                             field::Job::J_HOST,
                             field::Job::J_NB_FILE,
                             field::Job::J_CAPMASK,
                             field::Job::JA_ACTION,
                             field::Job::Q_NODE_FATHER,
                             field::Job::col_J_VOLUME_DISPLAY,
                             field::Job::col_J_VOLUME_EXPECTED,
                             field::Job::col_J_PROGRESSION,
                             field::Job::J_RESTARTABLE,
                             field::END};
// The column array must hold exactly Job::kColumnCount entries plus its END terminator, so adding
// a column means changing both.
static_assert(sizeof(kColumns) / sizeof(kColumns[0]) == Job::kColumnCount + 1);

// Statuses a job is active in: ON_CREATION, ON_QUEUE, RUNNING, SUSPENDED.
constexpr int32_t kActiveMask = ZEL_JOB_STATUS_ON_CREATION | ZEL_JOB_STATUS_ON_QUEUE | ZEL_JOB_STATUS_RUNNING |
                                ZEL_JOB_STATUS_SUSPENDED;
// Statuses that end a wait: the four final ones and the unnamed 2048.
constexpr int32_t kFinalMask = ZEL_JOB_STATUS_ABORTED | ZEL_JOB_STATUS_REFUSED | ZEL_JOB_STATUS_TERMINATED |
                               ZEL_JOB_STATUS_TERMINATED_ON_ERROR | 2048;
// The item kind of a job for the metadata engine ("set_criterion_object_job").
constexpr int32_t kMetadataItemJob = 2;
// Job list filters: by the father queue, and by the queue a job hangs under.
constexpr ZEL_JOB_FILTER kFilterQueueFather = static_cast<ZEL_JOB_FILTER>(3);
// Values 3 and 4 index JobList's filter name table, picking "Q_NODE_FATHER" and "_Q_NODE_FATHER"
// in turn.
constexpr ZEL_JOB_FILTER kFilterFatherQueue = static_cast<ZEL_JOB_FILTER>(4);
// The shortest pause between two reloads of a wait, in seconds.
constexpr uint64_t kMinWaitSeconds = 5;

// Turns null into "" so that assigning to a std::string never reads a null pointer.
const char* orEmpty(const char* text) { return text ? text : ""; }

// Frees a null-ended array of texts made by close.
void freeArguments(char** arguments)
{
    // A null array is allowed; otherwise each text is freed up to the null end, and then the array
    // itself.
    if (arguments == nullptr)
        return;
    for (char** p = arguments; *p != nullptr; ++p)
        free(*p);
    free(arguments);
}

} // namespace

// Also used by JobList as the column list for CAMGetJobList.
const uint32_t* Job::columns() { return kColumns; }

// A null record falls back to CAMZero_Job, so the job starts with every field at its zero value.
Job::Job(const Session* session, const CAMStr_Job* record) : ZelAbstract(session)
{
    _setJobInfos(record ? record : &CAMZero_Job);
}

// A node of -1 builds an empty job with no server call. Any other node is loaded at once, and
// refresh throws if the server fails.
Job::Job(const Session* session, int64_t node) : ZelAbstract(session)
{
    memset(&_record, 0, sizeof(_record));
    _record.J_NODE = node;
    if (node != -1)
        refresh();
}

// _closeArguments is not copied, so each argument array is freed only by the job that made it.
Job::Job(const Job* other)
    : ZelAbstract(static_cast<const ZelAbstract*>(other)),
      _record(other->_record),
      _archiveName(other->_archiveName),
      _hostName(other->_hostName),
      _userName(other->_userName),
      _canceled(other->_canceled),
      _statusChangeCb(other->_statusChangeCb),
      _statusChangeData(other->_statusChangeData),
      _caState(other->_caState)
{
    // The copy is reloaded from the server when it has a real node, so it reflects the current
    // state rather than the source's cached one; a refresh failure throws out of the constructor.
    if (_record.J_NODE > 0)
        refresh();
}

// Errors from flushSqm are swallowed because a destructor must not throw.
Job::~Job()
{
    if (hasSession()) {
        try {
            getSession()->flushSqm();
        } catch (...) {
        }
    }
    // Any argv handed out by close becomes invalid from here on.
    freeCloseArguments();
}

void Job::freeCloseArguments()
{
    for (char** arguments : _closeArguments)
        freeArguments(arguments);
    _closeArguments.clear();
}

// After this call _record holds no pointer into the server client's buffer. The three kept texts
// live in owned strings, and the others are dropped. It also resets _canceled, so any later
// refresh clears the cancel flag.
void Job::_setJobInfos(const CAMStr_Job* record)
{
    _record = *record;
    _archiveName = orEmpty(record->A_NAME);
    _hostName = orEmpty(record->J_HOST);
    _userName = orEmpty(record->U_NAME);
    _record.A_NAME = nullptr;
    _record.J_HOST = nullptr;
    _record.U_NAME = nullptr;
    // Texts the job does not read are the server client's: never kept.
    _record.U_EMAIL = nullptr;
    _record.U_PASSWORD = nullptr;
    _record.U_LIB = nullptr;
    _record.A_NAME_EXT = nullptr;
    _record.A_CMT = nullptr;
    _record.col_J_PROGRESS_PERCENT = nullptr;
    _record.IsAdmin = nullptr;
    _canceled = ZEL_FALSE;
}

// Only server-side failures push the last error. Every call ends in a throw, so code after a fail
// call in a caller is never reached.
void Job::fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const
{
    Session* session = getSession();
    if (serverFailed)
        session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

// ---- Reading the record ------------------------------------------------------

int64_t Job::getJobNode() const { return _record.J_NODE; }
void Job::setJobNode(int64_t node) { _record.J_NODE = node; }
// True when any of the four active status bits is set.
ZEL_bool_t Job::isActive() const { return (_record.J_STATUS & kActiveMask) ? ZEL_TRUE : ZEL_FALSE; }
ZEL_bool_t Job::isCanceled() const { return _canceled; }
ZEL_JOB_STATUS Job::getStatus() const { return static_cast<ZEL_JOB_STATUS>(_record.J_STATUS); }
ZEL_JOB_TYPE Job::getType() const { return static_cast<ZEL_JOB_TYPE>(_record.J_TYPE); }
int64_t Job::getVolume() const { return _record.J_VOLUME; }
int64_t Job::getExpectedVolume() const { return _record.J_VOLUME_EXPECTED; }
char const* Job::getArchiveName() const { return _archiveName.c_str(); }
char const* Job::getHost() const { return _hostName.c_str(); }
char const* Job::getUsername() const { return _userName.c_str(); }
int64_t Job::getUpdateDate() const { return _record.J_UPDATE_STAMPS; }
int64_t Job::getSubmmissionDate() const { return _record.J_STAMPS; }
int Job::getNbFiles() const { return _record.J_NB_FILE; }
int Job::getNbFilesExpected() const { return _record.J_NB_FILE_EXPECTED; }
int Job::getNbDirs() const { return _record.J_NB_DIR; }
int Job::getNbDirsExpected() const { return _record.J_NB_DIR_EXPECTED; }
int Job::getPriority() const { return _record.J_PRIORITY; }
ZEL_SESSION_TYPE Job::getSessionType() const
{
    // Keeps only the low 32 bits of J_CAPMASK, for example 0x100000003 gives 3.
    return static_cast<ZEL_SESSION_TYPE>(static_cast<int32_t>(static_cast<uint64_t>(_record.J_CAPMASK) & 0xffffffffu));
}
VRS_JOB_ACTION Job::getAction() const { return static_cast<VRS_JOB_ACTION>(_record.JA_ACTION); }
int64_t Job::getGlobalVolume() const { return _record.col_J_VOLUME_DISPLAY; }
int64_t Job::getGlobalExpectedVolume() const { return _record.col_J_VOLUME_EXPECTED; }
ZEL_bool_t Job::isMonitorable() const
{
    const int32_t type = _record.J_TYPE;
    // Only these four J_TYPE values count; computePercent and getProgression throw NOT_SUPP for
    // every other type.
    return (type == 1 || type == 2 || type == 20 || type == 25) ? ZEL_TRUE : ZEL_FALSE;
}
ZEL_bool_t Job::isRestartable() const { return _record.J_RESTARTABLE != 0 ? ZEL_TRUE : ZEL_FALSE; }
ZEL_bool_t Job::getCAState() const { return _caState; }
void Job::setCAState(ZEL_bool_t state) { _caState = state; }

// col_J_PROGRESSION is read in hundredths of a percent and divided down by integer division, for
// example 4567 gives 45. An unset value gives 0.
int Job::computePercent() const
{
    if (!isMonitorable())
        fail(ZEL_CAM_RC_ERR_NOT_SUPP, "Job::computePercent()", "No percentage available for this type of job", false);
    if (_record.col_J_PROGRESSION == CAM_UNSET_INT)
        return 0;
    return _record.col_J_PROGRESSION / 100;
}

// Same scale as computePercent but kept fractional, for example 4567 gives 45.67.
double Job::getProgression() const
{
    if (!isMonitorable())
        fail(ZEL_CAM_RC_ERR_NOT_SUPP, "Job::computePercent()", "No percentage available for this type of job", false);
    if (_record.col_J_PROGRESSION == CAM_UNSET_INT)
        return 0.0;
    return _record.col_J_PROGRESSION / 100.0;
}

// Builds a one-line dump in which booleans print as 0 or 1 and texts are quoted, for example Job(
// J_NODE=12 ... A_NAME="arc" ... ).
std::string Job::toString() const
{
    std::string s = "Job(";
    auto num = [&s](const char* label, long long value) {
        s += label;
        s += std::to_string(value);
    };
    // Each label passed here ends with the opening quote, and this lambda adds the closing one.
    auto text = [&s](const char* label, const std::string& value) {
        s += label;
        s += value;
        s += '"';
    };
    num(" J_NODE=", getJobNode());
    num(" U_ACTIVE=", isActive());
    num(" J_TYPE=", getType());
    num(" J_STATUS=", getStatus());
    text(" A_NAME=\"", _archiveName);
    text(" J_HOST=\"", _hostName);
    num(" J_VOLUME=", getVolume());
    num(" J_VOLUME_EXPECTED=", getExpectedVolume());
    text(" U_NAME=\"", _userName);
    num(" J_STAMPS=", getSubmmissionDate());
    num(" J_UPDATE_STAMPS=", getUpdateDate());
    num(" J_NB_FILE=", getNbFiles());
    num(" J_NB_FILE_EXPECTED=", getNbFilesExpected());
    num(" J_NB_DIR=", getNbDirs());
    num(" J_NB_DIR_EXPECTED=", getNbDirsExpected());
    num(" J_PRIORITY=", getPriority());
    num(" J_CAPMASK=", getSessionType());
    num(" J_RESTARTABLE=", isRestartable());
    s += " )";
    return s;
}

// ---- Server operations -------------------------------------------------------------

void Job::refresh()
{
    // Loads into a fresh zeroed record first, so on failure fail throws before _record is touched
    // and the job keeps its previous values.
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Job::refresh()", "");
    CAMStr_Job record = CAMZero_Job;
    const CamRetCode rc = CAMGetJobInfo(getCamCtx(), _record.J_NODE, kColumns, &record);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, "Job::refresh()", "Can't get job info", true);
    _setJobInfos(&record);
}

CamRetCode Job::cancel()
{
    // The job is reloaded first so the choice below uses its current status. A job still
    // ON_CREATION is cancelled outright, and any other job is set to ABORTED.
    refresh();
    CamRetCode rc;
    if (_record.J_STATUS == ZEL_JOB_STATUS_ON_CREATION)
        rc = CAMCancelJob(getCamCtx(), _record.J_NODE);
    else
        rc = CAMUpdateJobStatus(getCamCtx(), _record.J_NODE, ZEL_JOB_STATUS_ABORTED);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, "Job::cancel()", "Can't cancel job", true);
    // Set only after the server accepted the change; a later refresh clears it again.
    _canceled = ZEL_TRUE;
    return ZEL_CAM_RC_OK;
}

CamRetCode Job::close(ZEL_bool_t* execute, char*** argv, int* argc)
{
    getSession()->log(CAM_LOG_DEBUG, "Job::close()", "");
    // The server client writes the list only when it has one to give:
    // never let the copy below read what the caller left there.
    if (argv != nullptr)
        *argv = nullptr;
    if (argc != nullptr)
        *argc = 0;
    // execute is in and out: its value goes to the server as an int32 and the server's answer is
    // written back, even when the call failed.
    int32_t flag = execute ? static_cast<int32_t>(*execute) : 0;
    const CamRetCode rc = CAMCloseJob(getCamCtx(), _record.J_NODE, execute ? &flag : nullptr, argv, argc);
    if (execute != nullptr)
        *execute = static_cast<ZEL_bool_t>(flag);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, "Job::close()", "Can't close job", true);
    // With no list returned, the job is just reloaded.
    if (argv == nullptr || *argv == nullptr) {
        refresh();
        return ZEL_CAM_RC_OK;
    }
    // A missing or negative argc counts as zero entries.
    const int count = (argc != nullptr && *argc > 0) ? *argc : 0;
    char** const source = *argv;
    *argv = nullptr;
    if (argc != nullptr)
        *argc = 0;
    // count + 1 zeroed slots give the null end that freeArguments relies on. With count 2, slots 0
    // and 1 get copies and slot 2 stays null, so a partial failure frees only what was filled.
    char** copies = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (copies == nullptr)
        fail(ZEL_CAM_RC_ERR_MEM, "Job::close()", "Memory allocation error (1)", false);
    for (int i = 0; i < count; ++i) {
        if (source[i] == nullptr) {
            freeArguments(copies);
            fail(ZEL_CAM_RC_UNDEFINED_ERR, "Job::close()", "Null output argument", false);
        }
        copies[i] = strdup(source[i]);
        if (copies[i] == nullptr) {
            freeArguments(copies);
            fail(ZEL_CAM_RC_ERR_MEM, "Job::close()", "Memory allocation error (2)", false);
        }
    }
    try {
        // The copies are kept until the job is destroyed; the caller must not free them. Each
        // successful close with a list adds one more array.
        _closeArguments.push_back(copies);
    } catch (const std::bad_alloc&) {
        freeArguments(copies);
        fail(ZEL_CAM_RC_ERR_MEM, "Job::close()", "Memory allocation error (1)", false);
    }
    *argv = copies;
    if (argc != nullptr)
        *argc = count;
    refresh();
    return ZEL_CAM_RC_OK;
}

CamRetCode Job::setPriority(ZEL_JOB_PRIORITY priority)
{
    static const uint32_t kFields[] = {field::Job::J_NODE, field::Job::J_PRIORITY, field::END};
    static const uint32_t kAttributes[] = {field::Job::J_PRIORITY, field::END};
    // Only a job that has not started (ON_CREATION, ON_VALIDATION or ON_QUEUE) may change
    // priority. The status is read fresh from the server.
    refresh();
    const int32_t status = _record.J_STATUS;
    if (status != ZEL_JOB_STATUS_ON_CREATION && status != ZEL_JOB_STATUS_ON_VALIDATION &&
        status != ZEL_JOB_STATUS_ON_QUEUE)
        fail(ZEL_CAM_RC_ERR_PERM, "Job::setPriority()", "Can't change job priority, job is running or terminated",
             true);
    // Only J_NODE and J_PRIORITY are filled in, matching kFields; kAttributes names J_PRIORITY
    // alone. _record is not reloaded afterwards, so getPriority shows the old value until the next
    // refresh.
    CAMStr_Job record = CAMZero_Job;
    record.J_NODE = _record.J_NODE;
    record.J_PRIORITY = priority;
    const CamRetCode rc = CAMUpdateJob(getCamCtx(), kFields, kAttributes, &record);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, "Job::setPriority()", "CAMUpdateJob failed", true);
    return ZEL_CAM_RC_OK;
}

CamRetCode Job::validate(ZEL_bool_t accept)
{
    static const char* const kWhere = "Job::validate()";
    // The checks run in this order on a freshly loaded record, and the first one that fails
    // throws.
    refresh();
    if (_record.J_TYPE == ZEL_JOB_TYPE_RESTORE)
        fail(ZEL_CAM_RC_ERR_PERM, kWhere, "Retreival job cannot be on validation", false);
    if (_record.J_TYPE == ZEL_JOB_TYPE_TASK)
        fail(ZEL_CAM_RC_ERR_PERM, kWhere, "Task job cannot be on validation", false);
    if (_record.JA_ACTION != ZEL_JOB_ACTION_VALIDATION)
        fail(ZEL_CAM_RC_ERR_PERM, kWhere, "The job is not on validation stat", false);
    if (_record.J_STATUS != ZEL_JOB_STATUS_ON_QUEUE)
        fail(ZEL_CAM_RC_ERR_PERM, kWhere, "Can't validate a job that is not on queue", false);
    // Any value other than ZEL_TRUE counts as refusal, and the job is set to REFUSED.
    if (accept != ZEL_TRUE) {
        const CamRetCode rc = CAMUpdateJobStatus(getCamCtx(), _record.J_NODE, ZEL_JOB_STATUS_REFUSED);
        if (rc != ZEL_CAM_RC_OK)
            fail(rc, kWhere, "CAMUpdateJobStatus failed", true);
        return ZEL_CAM_RC_OK;
    }
    // 32 bytes hold any int64 in decimal: at most 19 digits, a sign and the terminator. Node 1234
    // is sent as "1234".
    char node[32];
    snprintf(node, sizeof(node), "%" PRId64, _record.J_NODE);
    const CamRetCode rc = CAMSetJobArchiveValidation(getCamCtx(), node, 1, nullptr, 0);
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, kWhere, "CAMSetJobArchiveValidation failed", true);
    return ZEL_CAM_RC_OK;
}

// The callback is run by waitForStatusChange; a true return ends the wait.
void Job::setStatusChangeCb(JobStatusChangeCb callback, void* userData)
{
    _statusChangeCb = callback;
    _statusChangeData = userData;
}

void Job::waitForStatusChange(uint64_t interval)
{
    // Intervals below five seconds are raised to five, so 2 gives 5000 ms and 60 gives 60000 ms.
    const uint64_t seconds = interval < kMinWaitSeconds ? kMinWaitSeconds : interval;
    // In 64 bits and saturating: a long interval never wraps to a short one.
    const int64_t ms = zel::saturatingMul(seconds > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                    : static_cast<int64_t>(seconds),
                                          1000);
    // The wait sleeps before its first reload, so even a job already in a final status costs one
    // interval before the loop returns.
    int32_t remembered = _record.J_STATUS;
    for (;;) {
        zel::waitMs(ms);
        refresh();
        const int32_t status = _record.J_STATUS;
        // On each change the callback, if set, decides whether to stop early; otherwise the new
        // status is remembered. A refresh failure throws out of the loop.
        if (status != remembered) {
            if (_statusChangeCb != nullptr && _statusChangeCb(this, _statusChangeData))
                return;
            remembered = status;
        }
        if (remembered & kFinalMask)
            return;
    }
}

// ---- Relations, side lists and server log lines ------------------------------------

IMetadataList* Job::getMetadataList() const
{
    // The list is looked up by the job's node as decimal text; the caller owns the result.
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Job::getMetadataList()", "");
    MetadataList* list =
        MetadataEngine::getMetadataList(session, "J_NODE", std::to_string(getJobNode()).c_str(), 0, ZEL_FALSE);
    list->setSession(session);
    return list;
}

void Job::setMetadataList(IMetadataList const* metadata) const
{
    static constexpr char kWhere[] = "Job::setMetadataList()";
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, kWhere, "");
    // A null or empty list returns quietly with no server call.
    if (metadata == nullptr || metadata->getCount() == 0)
        return;
    const CamRetCode rc = MetadataEngine::setMetadataList(session, metadata, kMetadataItemJob, getJobNode());
    if (rc != ZEL_CAM_RC_OK)
        fail(rc, kWhere, "Can't set metadata", true);
}

void Job::logToServer(char const* objectName, char const* progName, char const* fileName, char const* funcName,
                      int fileLine, CamLogSeverity severity, char const* message) const
{
    // Passes the job's node along, so the server can tie the line to this job.
    getSession()->logToServerWithJob(objectName, progName, fileName, funcName, fileLine, severity, message,
                                     getJobNode());
}

// The type check uses the cached record, with no refresh. The result gathers the media of every
// queue of the job and then fetches their BQN status. The unique_ptrs free every partial list if
// any step throws.
IMediaList* Job::getMediaList()
{
    static constexpr char kWhere[] = "Job::getMediaList()";
    const int32_t type = _record.J_TYPE;
    if (type != ZEL_JOB_TYPE_BACKUP && type != ZEL_JOB_TYPE_RESTORE)
        fail(ZEL_CAM_RC_ERR_NOT_SUPP, kWhere, "Operation not supported", false);
    std::unique_ptr<MediaList> result(new (std::nothrow) MediaList(getSession()));
    if (!result)
        fail(ZEL_CAM_RC_ERR_MEM, kWhere, "Out of memory", false);
    std::unique_ptr<IQueueList> queues(getQueueList());
    for (size_t i = 0; i < queues->getCount(); ++i) {
        std::unique_ptr<IQueue> queue(queues->getQueue(i));
        // A queue whose action carries no media has no list: passed over.
        std::unique_ptr<MediaList> media(static_cast<Queue*>(queue.get())->getMediaList(false));
        if (media)
            result->append(media.get());
    }
    result->fetchBQNStatus();
    return result.release();
}

// The father is the first job the "_Q_NODE_FATHER" filter finds for this job's father queue. An
// empty result makes getJobByIndex throw NOT_FOUND.
IJob* Job::getFather() const
{
    if (_record.Q_NODE_FATHER == CAM_UNSET_LONG)
        fail(ZEL_CAM_RC_ERR_NOT_FOUND, "Job::getFather()", "Job's father is null", false);
    std::unique_ptr<IJobList> list(getSession()->getJobList(kFilterFatherQueue, _record.Q_NODE_FATHER));
    return list->getJobByIndex(0);
}

// Brothers are the jobs whose Q_NODE_FATHER matches this job's.
IJobList* Job::getBrothers() const
{
    if (_record.Q_NODE_FATHER == CAM_UNSET_LONG)
        fail(ZEL_CAM_RC_ERR_NOT_FOUND, "Job::getBrothers()", "Job has no brothers", false);
    return getSession()->getJobList(kFilterQueueFather, _record.Q_NODE_FATHER);
}

// Only template jobs have children: the jobs whose father queue is the first queue of this job.
IJobList* Job::getChildren() const
{
    static constexpr char kWhere[] = "Job::getChildren()";
    if (_record.JA_ACTION != ZEL_JOB_ACTION_TEMPLATE)
        fail(ZEL_CAM_RC_ERR_NOT_FOUND, kWhere, "Job has no children", false);
    std::unique_ptr<IQueueList> queues;
    try {
        queues.reset(getQueueList());
    } catch (CamRetCode rc) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "Can't get queue list");
        throw;
    }
    std::unique_ptr<IQueue> first(queues->getQueue(0));
    return getSession()->getJobList(kFilterQueueFather, first->getQueueNode());
}
namespace {

namespace QC = field::Queue;
// The columns of the job's queues, in the order they are asked.
const uint32_t kQueueColumns[] = {
    QC::SMC_NODE,         QC::Q_VOLUME,          QC::Q_NB_DIR_EXPECTED,   QC::Q_NODE,
    QC::Q_VOLUME_EXPECTED, QC::Q_STATUS,         QC::J_NODE,              QC::H_NAME,
    QC::Q_NB_FILE_EXPECTED, QC::Q_NB_DIR,        QC::Q_NB_FILE,           QC::JA_ACTION,
    QC::Q_STAMPS,         QC::Q_ARCHIVE_MODE,    QC::Q_MD_STATUS,         QC::Q_VOLUME_DISPLAY,
    QC::Q_NB_FILE_DISPLAY, QC::SMC_NODE_NEEDED,  QC::col_Q_PROGRESSION,   QC::col_Q_SPEED_DISPLAY,
    QC::col_Q_ESTIMATED_END, QC::col_Q_ESTIMATED_LEFT, field::END};

} // namespace

// rows::append adds one Queue per returned row. unique_ptr frees the list if the call fails, and
// on success the caller owns it.
IQueueList* Job::getQueueList() const
{
    Session* session = getSession();
    std::unique_ptr<QueueList> list(new QueueList(session));
    CamRetCode rc = CAMGetQueueList(getCamCtx(), getJobNode(), rows::append<QueueList, Queue, CAMStr_Queue>,
                                    kQueueColumns, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Job::getQueueList()", "Can't get queue list");
        throw rc;
    }
    return list.release();
}

// Returns the input path unchanged unless the service reports it resolved. osType is both in and
// out, and the outputs are written only on success.
std::string Job::resolveRemotePath(const std::string& path, int64_t* hostNode, int* osType) const
{
    std::string result(path);
    try {
        char* text = nullptr;
        int64_t node = CAM_UNSET_LONG;
        int32_t os = osType ? *osType : 0;
        if (SQMResolveRemotePath(getSqmCtx(), path.c_str(), &text, &node, &os) == ZEL_SQM_RC_REMOTE_RESOLVED &&
            text != nullptr) {
            result = text;
            if (hostNode)
                *hostNode = node;
            if (osType)
                *osType = os;
        }
    } catch (CamRetCode) {
        // No Session or no service: nothing resolved.
    }
    return result;
}

// On success the caller's host and OS are saved into prevHostNode and prevOsType before being
// overwritten with the resolved ones.
std::string Job::resolveProxyIO(const std::string& path, int64_t* hostNode, int* osType, int64_t* prevHostNode,
                                int* prevOsType) const
{
    // "cifs@" and two backslashes: a Windows share written in global form.
    static const char kCifsShare[] = "cifs@\\\\";
    constexpr size_t kCifsShareLength = sizeof(kCifsShare) - 1;
    std::string result(path);
    try {
        char* text = nullptr;
        int64_t node = CAM_UNSET_LONG;
        int32_t os = 0;
        if (SQMResolveProxyIOPath(getSqmCtx(), path.c_str(), &text, &node, &os) == ZEL_SQM_RC_PROXY_RESOLVED &&
            text != nullptr) {
            result = text;
            if (prevHostNode)
                *prevHostNode = hostNode ? *hostNode : CAM_UNSET_LONG;
            if (prevOsType)
                *prevOsType = osType ? *osType : 0;
            if (hostNode)
                *hostNode = node;
            if (osType)
                *osType = os;
            return result;
        }
        // Without a resolution, a Unix target on an LWS connection whose path starts with the
        // share prefix, in any case, is switched to Windows. The length check keeps the compare
        // from reading past a shorter path.
        if (osType && *osType == ZEL_OS_TYPE_UNIX && CamGetConnectType(getCamCtx()) == CAM_CONNECT_LWS &&
            path.size() >= kCifsShareLength && textcase::equalNoCase(path.c_str(), kCifsShare, kCifsShareLength))
            *osType = ZEL_OS_TYPE_WINDOWS;
    } catch (CamRetCode) {
        // No Session or no service: nothing resolved.
    }
    return result;
}

} // namespace ZEL
