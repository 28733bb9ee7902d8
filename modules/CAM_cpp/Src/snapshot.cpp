/*
 * Wraps one host snapshot row. The constructor copies the row's nodes, texts and codes into
 * members, and the getters hand those copies back. Each navigation method builds a new object from
 * a kept node: the creation date, the task, the archiving platform found in a fresh platform list,
 * and the job found through the snapshot's queue. When getJob fails, it pushes last error 1, logs
 * and throws a return code.
 */
#include "zel/camcpp/snapshot.h"

#include <inttypes.h>
#include <stdio.h>

#include <memory>

#include "criterion.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/joblist.h"
#include "zel/camcpp/queue.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/task.h"
#include "zel/camcpp/timedate.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ISnapshot)

namespace {

constexpr ZEL_JOB_FILTER kByJobNode = static_cast<ZEL_JOB_FILTER>(6);

// A null column becomes an empty string, so the text getters always return a readable C string.
std::string text(const char* value) { return value ? value : ""; }

} // namespace

Snapshot::Snapshot(const Session* session, const CAMStr_HostSnapshot* record)
    : ZelAbstract(session),
      _hsNode(rows::required(record).HS_NODE),
      _hNode(record->H_NODE),
      _tNode(record->T_NODE),
      _qNode(record->Q_NODE),
      _name(text(record->H_SNAP_NAME)),
      _id(text(record->H_SNAP_ID)),
      _path(text(record->H_SNAP_PATH)),
      _created(record->H_SNAP_CREATED),
      _aNode(record->A_NODE),
      _oNode(record->O_NODE),
      _sNode(record->S_NODE),
      _type(static_cast<ZEL_SNAPSHOT_TYPE>(record->H_SNAP_TYPE)),
      _globalPath(text(record->H_SNAP_GLOBAL_PATH)),
      _father(record->HS_NODE_FATHER),
      _status(static_cast<ZELServerErrorCode>(record->H_SNAP_STATUS))
{
}

// Copies through the copy constructor, so other must not be null.
Snapshot::Snapshot(const Snapshot* other) : Snapshot(*other) {}

Snapshot::~Snapshot() {}

char const* Snapshot::getName() const { return _name.c_str(); }
char const* Snapshot::getId() const { return _id.c_str(); }
char const* Snapshot::getGlobalPath() const { return _globalPath.c_str(); }
char const* Snapshot::getDirectoryPath() const { return _path.c_str(); }
ZELServerErrorCode Snapshot::getStatus() const { return _status; }
ZEL_SNAPSHOT_TYPE Snapshot::getType() const { return _type; }
int64_t Snapshot::getHSNode() const { return _hsNode; }

// Returns a new object on every call; the snapshot keeps nothing of it.
ITimeDate* Snapshot::getCreationDate() const { return new TimeDate(_created); }

IArchivingPlatform* Snapshot::getArchivingPlatform() const
{
    // The platform list is read fresh on each call and deleted on return.
    std::unique_ptr<IArchivingPlatformList> platforms(getSession()->getArchivingPlatformList());
    return platforms->getArchivingPlatformByNode(_hNode);
}

ITask* Snapshot::getTask() const { return new Task(getSession(), _tNode); }

IJob* Snapshot::getJob() const
{
    Session* session = getSession();
    // The snapshot's queue, read afresh for its job node.
    CAMStr_Queue blank{};
    // Only Q_NODE is set; the other fields stay zeroed until refresh reads the queue.
    blank.Q_NODE = _qNode;
    Queue queue(session, &blank);
    queue.refresh();
    std::unique_ptr<JobList> jobs(new JobList(session));
    jobs->load(kByJobNode, queue.getJobNode());
    // If no job has the queue's job node, this pushes last error 1, logs a line and throws
    // ZEL_CAM_RC_ERR_NOT_FOUND. Otherwise only the first job is returned, and the list is deleted
    // on return.
    if (jobs->getCount() == 0) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "Snapshot::getJob()", "Can't find job");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return jobs->getJobByIndex(0);
}

std::string Snapshot::toString() const
{
    // HS_NODE appears twice, both times from _hsNode. Texts are quoted, and numbers go through
    // decimal, in the row's field order.
    return "Snapshot( _HS_NODE=" + decimal(_hsNode) + " HS_NODE=" + decimal(_hsNode) + " H_NODE=" +
           decimal(_hNode) + " T_NODE=" + decimal(_tNode) + " Q_NODE=" + decimal(_qNode) + " SNAP_NAME=\"" +
           _name + "\" SNAP_ID=\"" + _id + "\" SNAP_PATH=\"" + _path + "\" SNAP_CREATED=" + decimal(_created) +
           " A_NODE=" + decimal(_aNode) + " O_NODE=" + decimal(_oNode) + " S_NODE=" + decimal(_sNode) +
           " SNAP_TYPE=" + decimal(_type) + " SNAP_GLOBAL_PATH=\"" + _globalPath +
           "\" HS_NODE_FATHER=" + decimal(_father) + " SNAP_STATUS=" + decimal(_status) + " )";
}

} // namespace ZEL
