/*
 * Holds Snapshot objects loaded from the server's host snapshot list. Each load sends criteria to
 * CAMGetHostSnapshotList, with kAddRow as the row callback and this list as its user data.
 * synchronize picks one of three node filters set beforehand and reloads, putting the old contents
 * back if the load throws. Lookups return new copies, and removals delete the snapshot on the
 * server first and only then from the list. Failures push last error 1, log and throw a return
 * code. The refusal to remove a SNAPSTOR snapshot is the exception: it only logs and throws.
 */
#include "zel/camcpp/snapshotlist.h"

#include <string.h>

#include <memory>

#include "criterion.h"
#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(ISnapshotList)

namespace {

namespace HS = field::HostSnapshot;
// Lists every column of a row, for the key-and-value load. kKeptColumns below is the same set
// without H_SNAP_STAMPS and is used for loads by a caller's criteria.
const uint32_t kAllColumns[] = {HS::HS_NODE, HS::H_NODE, HS::T_NODE, HS::Q_NODE, HS::H_SNAP_NAME, HS::H_SNAP_ID,
                                HS::H_SNAP_PATH, HS::H_SNAP_CREATED, HS::H_SNAP_STAMPS, HS::A_NODE, HS::O_NODE,
                                HS::S_NODE, HS::H_SNAP_TYPE, HS::H_SNAP_GLOBAL_PATH, HS::HS_NODE_FATHER,
                                HS::H_SNAP_STATUS, field::END};
const uint32_t kKeptColumns[] = {HS::HS_NODE, HS::H_NODE, HS::T_NODE, HS::Q_NODE, HS::H_SNAP_NAME, HS::H_SNAP_ID,
                                 HS::H_SNAP_PATH, HS::H_SNAP_CREATED, HS::A_NODE, HS::O_NODE, HS::S_NODE,
                                 HS::H_SNAP_TYPE, HS::H_SNAP_GLOBAL_PATH, HS::HS_NODE_FATHER, HS::H_SNAP_STATUS,
                                 field::END};
// Called for each row, with this list as user data.
constexpr CamListRowCb kAddRow = rows::append<SnapshotList, Snapshot, CAMStr_HostSnapshot>;
constexpr char kRefused[] = "Removing a snapshot of type ZEL_SNAPSHOT_TYPE_SNAPSTOR is not allowed";

// CAM_UNSET_LONG marks a node filter as not chosen; the constructor starts all three that way.
bool isSet(int64_t node) { return node != CAM_UNSET_LONG; }

} // namespace

SnapshotList::SnapshotList(const Session* session)
    : List(session), _hNode(CAM_UNSET_LONG), _tNode(CAM_UNSET_LONG), _sNode(CAM_UNSET_LONG)
{
}

SnapshotList::~SnapshotList()
{
    owned::release(_snapshots);
    owned::release(_previous);
}

size_t SnapshotList::getCount() const { return _snapshots.size(); }

// The unique_ptr deletes the snapshot if push_back throws. Once stored, the vector holds it until
// release or removal.
void SnapshotList::add(Snapshot* snapshot)
{
    std::unique_ptr<Snapshot> held(snapshot);
    _snapshots.push_back(snapshot);
    held.release();
}

void SnapshotList::setHNode(int64_t node) { _hNode = node; }
void SnapshotList::setTNode(int64_t node) { _tNode = node; }
void SnapshotList::setSNode(int64_t node) { _sNode = node; }

void SnapshotList::send(CAMStrSearchCriteria** criteria, ZEL_bool_t synchronise, const uint32_t* columns)
{
    CamRetCode rc = CAMGetHostSnapshotList(getCamCtx(), criteria, synchronise, columns, kAddRow, this);
    // load itself leaves _snapshots as the callback left it; only synchronize puts the old
    // contents back.
    if (rc != ZEL_CAM_RC_OK) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "SnapshotList::load()", "Can't get snapshot list");
        throw rc;
    }
}

void SnapshotList::load(char const* keyName, int64_t value, ZEL_bool_t synchronise)
{
    NumberCriterion criterion(keyName, value);
    send(criterion.array(), synchronise, kAllColumns);
}

void SnapshotList::load(CAMStrSearchCriteria** criteria, ZEL_bool_t synchronise)
{
    send(criteria, synchronise, kKeptColumns);
}

void SnapshotList::synchronize()
{
    // Exactly three combinations pass: host alone, task alone, or host with storage. Any other
    // combination, such as task with storage, all three or none, throws ZEL_CAM_RC_UNDEFINED_ERR
    // before the list is touched.
    const bool host = isSet(_hNode), task = isSet(_tNode), storage = isSet(_sNode);
    enum { kByHost, kByTask, kByHostAndStorage } by;
    if (host && !task && !storage)
        by = kByHost;
    else if (!host && task && !storage)
        by = kByTask;
    else if (host && !task && storage)
        by = kByHostAndStorage;
    else
        throw ZEL_CAM_RC_UNDEFINED_ERR;

    // The old snapshots wait in _previous while the reload appends into an empty _snapshots. On
    // success the old ones are released; on failure the partial reload is released and the old
    // ones come back.
    owned::release(_previous);
    _previous.swap(_snapshots);
    try {
        if (by == kByHost) {
            load("H_NODE", _hNode, ZEL_TRUE);
        } else if (by == kByTask) {
            load("T_NODE", _tNode, ZEL_TRUE);
        } else {
            NumberCriterion storageNode("S_NODE", _sNode);
            NumberCriterion hostNode("H_NODE", _hNode);
            // A null-terminated array of both criteria, which stay alive until load returns.
            CAMStrSearchCriteria* criteria[] = {storageNode.array()[0], hostNode.array()[0], nullptr};
            load(criteria, ZEL_TRUE);
        }
    } catch (...) {
        owned::release(_snapshots);
        _snapshots.swap(_previous);
        throw;
    }
    owned::release(_previous);
}

ISnapshot* SnapshotList::getSnapshotByIndex(size_t index) const
{
    constexpr char kWhere[] = "SnapshotList::getSnapshotByIndex()";
    Session* session = getSession();
    // Logs an empty debug line on every call.
    session->log(CAM_LOG_DEBUG, kWhere, "");
    if (index >= _snapshots.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // Returns a copy; the list keeps its own snapshot.
    return new Snapshot(_snapshots[index]);
}

ISnapshot* SnapshotList::getSnapshotByGlobalPath(char const* path) const
{
    // A null path, or no matching global path, ends in ZEL_CAM_RC_ERR_NOT_FOUND; the first match
    // wins.
    if (path)
        for (const Snapshot* s : _snapshots)
            if (strcmp(s->getGlobalPath(), path) == 0)
                return new Snapshot(s);
    Session* session = getSession();
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, "SnapshotList::getSnapshotByGlobalPath()", "Can't find snapshot");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

void SnapshotList::removeSnapshotByIndex(size_t index)
{
    constexpr char kWhere[] = "SnapshotList::removeSnapshotByIndex()";
    Session* session = getSession();
    if (index >= _snapshots.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Value out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    Snapshot* target = _snapshots[index];
    // Refused before the server is asked, and without pushing a last error.
    if (target->getType() == ZEL_SNAPSHOT_TYPE_SNAPSTOR) {
        session->log(CAM_LOG_ERROR, kWhere, kRefused);
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // The server takes nodes as decimal text, so HS node 42 is sent as "42" in a one-item array.
    std::string node = std::to_string(target->getHSNode());
    char* nodes[] = {node.data()};
    CamRetCode rc = CAMDeleteHostSnapshot(getCamCtx(), nodes, 1);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, kWhere, "Can't remove snapshot from list");
        throw rc;
    }
    // Reached only after the server has deleted the snapshot, so a failed delete leaves the list
    // as it was.
    _snapshots.erase(_snapshots.begin() + static_cast<std::ptrdiff_t>(index));
    delete target;
}

void SnapshotList::removeSnapshotById(char const* id)
{
    constexpr char kWhere[] = "SnapshotList::removeSnapshotById()";
    Session* session = getSession();
    // A null id skips the loop and ends in not found; the first snapshot with the id is the one
    // removed.
    for (size_t i = 0; id && i < _snapshots.size(); ++i) {
        if (strcmp(_snapshots[i]->getId(), id) != 0)
            continue;
        if (_snapshots[i]->getType() == ZEL_SNAPSHOT_TYPE_SNAPSTOR) {
            session->log(CAM_LOG_ERROR, kWhere, kRefused);
            throw ZEL_CAM_RC_ERR_NOT_SUPP;
        }
        // i is known to be in range here, so this call can only fail on the server's answer.
        removeSnapshotByIndex(i);
        return;
    }
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, kWhere, "Can't find snapshot in list");
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

std::string SnapshotList::toString() const
{
    // Joins the names with ", "; an empty list gives "SnapshotList(  )".
    std::string out = "SnapshotList( ";
    for (size_t i = 0; i < _snapshots.size(); ++i) {
        if (i)
            out += ", ";
        out += _snapshots[i]->getName();
    }
    return out + " )";
}

} // namespace ZEL
