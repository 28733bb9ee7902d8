/*
 * Wraps a server queue record as an IQueue, and QueueList owns such queues. A Queue copies the
 * record's figures once and keeps its own strdup'ed host name. refresh() re-reads only the columns
 * in kRefreshColumns. Before answering, the getters for volume, files, progress and media status
 * check the action code against the sets below. The class-list and media-list getters build new
 * lists keyed by the queue node, and the caller owns what they return.
 */
#include "zel/camcpp/queue.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>

#include "criterion.h"
#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/medialist.h"
#include "zel/camcpp/queueclasses.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/timedate.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IQueue)
ZEL_INTERFACE_BODY(IQueueList)

namespace {

namespace Q = field::Queue;
// These are exactly the fields refresh() writes back. Every other field keeps its construction
// value.
const uint32_t kRefreshColumns[] = {Q::H_STAMPS,         Q::Q_STAMPS,          Q::Q_MD_STATUS,
                                    Q::Q_STATUS,         Q::Q_VOLUME_DISPLAY,  Q::Q_NB_FILE_DISPLAY,
                                    Q::col_Q_PROGRESSION, Q::J_NODE,           field::END};
namespace QAC = field::QueueArchiveClass;
// The columns read for each archive class row that rows::append adds to the list.
const uint32_t kArchiveClassColumns[] = {QAC::I_SRC_FULL_PATH, QAC::Q_NODE,    QAC::I_NET_FULL_PATH, QAC::QAC_PNODE,
                                         QAC::O_NAME,          QAC::QAC_STAMPS, QAC::O_TYPE,         QAC::P_NODE,
                                         QAC::QAC_NODE,        QAC::O_FULL_NAME_DEST, QAC::Q_OS_TYPE_FIRST,
                                         field::END};
namespace QRC = field::QueueRestitutionClass;
const uint32_t kRestitutionClassColumns[] = {QRC::I_SRC_FULL_PATH, QRC::Q_NODE,   QRC::I_NET_FULL_PATH, QRC::QRC_PNODE,
                                             QRC::IS_FULL_NAME,    QRC::QRC_NODE, QRC::S_NODE,
                                             QRC::QRC_TIME_INODE,  QRC::O_NODE,   QRC::O_FULL_NAME_SRC,
                                             QRC::QRC_PR_TYPE,     field::END};

// isActive is true when _status has any bit of this mask set.
constexpr int32_t kActiveBits = 0x1D;

// A heap copy released with free(). Null stays null.
char* own(const char* text) { return text ? strdup(text) : nullptr; }

bool oneOf(int32_t action, std::initializer_list<int32_t> allowed)
{
    for (int32_t a : allowed)
        if (a == action)
            return true;
    return false;
}

// Actions whose volume and file count can be read. Any other action throws
// ZEL_CAM_RC_ERR_NOT_SUPP.
bool carriesFigures(int32_t action) { return oneOf(action, {1, 2, 5, 6, 7, 8}); }
// Actions whose progression can be read.
bool carriesProgress(int32_t action) { return oneOf(action, {1, 2, 20, 25}); }
// Actions with a media request status and a media list: 1, 2 and 7 through 12.
bool carriesMedia(int32_t action) { return action == 1 || action == 2 || (action >= 7 && action <= 12); }

} // namespace

// Reads r without a null check. The host text is copied, so the record may be released once the
// constructor returns.
Queue::Queue(const Session* session, const CAMStr_Queue* r)
    : ZelAbstract(session), _jobNode(r->J_NODE), _queueNode(r->Q_NODE), _status(r->Q_STATUS),
      _action(r->JA_ACTION), _archiveMode(r->Q_ARCHIVE_MODE), _volume(r->Q_VOLUME_DISPLAY),
      _expectedVolume(r->Q_VOLUME_EXPECTED), _files(r->Q_NB_FILE_DISPLAY), _expectedFiles(r->Q_NB_FILE_EXPECTED),
      _dirs(r->Q_NB_DIR), _expectedDirs(r->Q_NB_DIR_EXPECTED), _host(own(r->H_NAME)), _hostStamps(r->H_STAMPS),
      _stamps(r->Q_STAMPS), _mediaStatus(r->Q_MD_STATUS), _containerNeeded(r->SMC_NODE_NEEDED),
      _speed(r->col_Q_SPEED_DISPLAY), _estimatedEnd(r->col_Q_ESTIMATED_END),
      _estimatedLeft(r->col_Q_ESTIMATED_LEFT), _progression(r->col_Q_PROGRESSION)
{
}

// The host is duplicated again, so each copy frees only its own buffer.
Queue::Queue(const Queue* o)
    : ZelAbstract(o), IQueue(*o), _jobNode(o->_jobNode), _queueNode(o->_queueNode), _status(o->_status),
      _action(o->_action), _archiveMode(o->_archiveMode), _volume(o->_volume), _expectedVolume(o->_expectedVolume),
      _files(o->_files), _expectedFiles(o->_expectedFiles), _dirs(o->_dirs), _expectedDirs(o->_expectedDirs),
      _host(own(o->_host)), _hostStamps(o->_hostStamps), _stamps(o->_stamps), _mediaStatus(o->_mediaStatus),
      _containerNeeded(o->_containerNeeded), _speed(o->_speed), _estimatedEnd(o->_estimatedEnd),
      _estimatedLeft(o->_estimatedLeft), _progression(o->_progression)
{
}

Queue::~Queue() { free(_host); }

int64_t Queue::getJobNode() const { return _jobNode; }
int64_t Queue::getQueueNode() const { return _queueNode; }
int32_t Queue::getStatus() const { return _status; }
VRS_JOB_ACTION Queue::getAction() const { return static_cast<VRS_JOB_ACTION>(_action); }
int32_t Queue::getArchiveMode() const { return _archiveMode; }
int64_t Queue::getExpectedVolume() const { return _expectedVolume; }
int32_t Queue::getNbFilesExpected() const { return _expectedFiles; }
int32_t Queue::getNbDirs() const { return _dirs; }
int32_t Queue::getNbDirsExpected() const { return _expectedDirs; }
char const* Queue::getHost() const { return _host; }
ITimeDate* Queue::getStamps() const { return new TimeDate(_stamps); }
ZEL_bool_t Queue::isActive() const { return (_status & kActiveBits) ? ZEL_TRUE : ZEL_FALSE; }
int64_t Queue::getSpeed() const { return _speed; }
int64_t Queue::getEstimatedEnd() const { return _estimatedEnd; }
int64_t Queue::getEstimatedLeft() const { return _estimatedLeft; }

int64_t Queue::getVolume() const
{
    // The check is made and logged on every call, and the stored figure is never changed for such
    // actions.
    if (!carriesFigures(_action)) {
        getSession()->log(CAM_LOG_ERROR, "Queue::getVolume()", "No volume available for this type of Queue");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    return _volume;
}

int64_t Queue::getNbFiles() const
{
    if (!carriesFigures(_action)) {
        getSession()->log(CAM_LOG_ERROR, "Queue::getNbFiles()", "No File Count available for this type of Queue");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    return _files;
}

// The progression in whole per cent, truncated toward zero; an unset
// progression (no figure from the server) counts as 0.
int32_t Queue::percent(const char* where) const
{
    if (!carriesProgress(_action)) {
        getSession()->log(CAM_LOG_ERROR, where, "No progress available for this type of Queue");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // Example: a stored progression of 4567 gives 45, and 99 gives 0.
    return _progression == CAM_UNSET_INT ? 0 : _progression / 100;
}

int32_t Queue::computePercent() const { return percent("Queue::computePercent()"); }
// Gives the same whole per cent as computePercent, as a double, so 45 comes back as 45.0 and never
// 45.67.
double Queue::getProgression() const { return percent("Queue::getProgression()"); }

ZEL_MEDIA_REQUEST_STATUS Queue::getMediaRequestStatus() const
{
    if (!carriesMedia(_action)) {
        getSession()->log(CAM_LOG_ERROR, "Queue::getMediaRequestStatus()",
                          "No media request status available for this type of Queue");
        // Unlike volume or progress, an unsupported action is not thrown: it is logged and status
        // 0 is returned.
        return static_cast<ZEL_MEDIA_REQUEST_STATUS>(0);
    }
    return static_cast<ZEL_MEDIA_REQUEST_STATUS>(_mediaStatus);
}

void Queue::refresh()
{
    Session* session = getSession();
    session->log(CAM_LOG_DEBUG, "Queue::refresh()", "");
    // Zero-initialised, so the columns that are not asked for hold no garbage.
    CAMStr_Queue r{};
    CamRetCode rc = CAMGetQueueInfo(getCamCtx(), _queueNode, kRefreshColumns, &r, nullptr, nullptr, nullptr);
    // The fields are written only after success, so a failure leaves this queue as it was.
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Queue::refresh()", "Can't get queue info");
        throw rc;
    }
    _hostStamps = r.H_STAMPS;
    _stamps = r.Q_STAMPS;
    _mediaStatus = r.Q_MD_STATUS;
    _status = r.Q_STATUS;
    _volume = r.Q_VOLUME_DISPLAY;
    _files = r.Q_NB_FILE_DISPLAY;
    _progression = r.col_Q_PROGRESSION;
    _jobNode = r.J_NODE;
}

IQueueArchiveClassList* Queue::getQueueArchiveClassList() const
{
    // Any action other than 1 returns null without throwing, after a line on standard error.
    if (_action != 1) {
        std::cerr << "Current queue is not a backup queue" << std::endl;
        return nullptr;
    }
    Session* session = getSession();
    std::unique_ptr<QueueArchiveClassList> list(new QueueArchiveClassList(session));
    // The server call filters by column name and text value, so the node is passed as decimal
    // text.
    std::string node = decimal(_queueNode);
    CamRetCode rc = CAMGetQueueArchiveClassList(
        getCamCtx(), "Q_NODE", node.c_str(),
        rows::append<QueueArchiveClassList, QueueArchiveClass, CAMStr_QueueArchiveClass>, kArchiveClassColumns,
        list.get());
    if (rc != ZEL_CAM_RC_OK) {
        // Deletes the list, with any rows already appended, before the error is thrown.
        list.reset();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Queue::getQueueArchiveClassList()", "Can't get queue archive class list");
        throw rc;
    }
    return list.release();
}

IQueueRestitutionClassList* Queue::getQueueRestitutionClassList() const
{
    if (_action != 2) {
        std::cerr << "Current queue is not a restitution queue" << std::endl;
        return nullptr;
    }
    Session* session = getSession();
    std::unique_ptr<QueueRestitutionClassList> list(new QueueRestitutionClassList(session));
    std::string node = decimal(_queueNode);
    CamRetCode rc = CAMGetQueueRestitutionClassList(
        getCamCtx(), "Q_NODE", node.c_str(),
        rows::append<QueueRestitutionClassList, QueueRestitutionClass, CAMStr_QueueRestitutionClass>,
        kRestitutionClassColumns, list.get());
    if (rc != ZEL_CAM_RC_OK) {
        list.reset();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Queue::getQueueRestitutionClassList()",
                     "Can't get queue restitution class list");
        throw rc;
    }
    return list.release();
}

IMediaList* Queue::getMediaList() const { return getMediaList(true); }

MediaList* Queue::getMediaList(bool fetchStatus) const
{
    MediaList::node_type_t kind;
    // Picks the list kind from the action. An action outside 1, 2 and 7 to 12 gets null.
    if (_action == 1)
        kind = MediaList::NODE_QUEUE_MEDIA_STREAM;
    else if (_action == 2)
        kind = MediaList::NODE_QUEUE;
    else if (_action >= 7 && _action <= 12)
        kind = MediaList::NODE_JOB_ACTION;
    else
        return nullptr;
    std::unique_ptr<MediaList> list(new MediaList(getSession(), kind, _queueNode, fetchStatus));
    // Only job-action lists receive this queue's media status and needed container node.
    if (kind == MediaList::NODE_JOB_ACTION)
        list->setQueueRequest(static_cast<ZEL_MEDIA_REQUEST_STATUS>(_mediaStatus), _containerNeeded);
    return list.release();
}

QueueList::QueueList(const Session* session) : List(session) {}
QueueList::~QueueList() { owned::release(_queues); }
size_t QueueList::getCount() const { return _queues.size(); }

void QueueList::add(Queue* queue)
{
    // If push_back throws, the unique_ptr deletes the queue, so ownership passes either way.
    std::unique_ptr<Queue> held(queue);
    _queues.push_back(queue);
    held.release();
}

IQueue* QueueList::getQueue(size_t index) const
{
    // An index equal to the count is already out of range, and an empty list rejects every index.
    if (index >= _queues.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "QueueList::getQueue()", "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // A new copy that the caller owns. Deleting it leaves the stored queue untouched.
    return new Queue(_queues[index]);
}

} // namespace ZEL
