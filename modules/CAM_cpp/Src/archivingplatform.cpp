/*
 * Wraps one host record from the CAM layer as an archiving platform. The constructor copies every
 * column into owned strings and flags, so the record need not outlive the object. The two browse
 * flags are not in the record: they start false and are set afterwards through their setters, as
 * ArchivingPlatformList::load does from the host OS mask. A pool platform can list its members by
 * querying the host list for its own node, and any platform can build its snapshot list; both
 * return new lists that the caller owns.
 */
#include "zel/camcpp/archivingplatform.h"

#include <memory>
#include <string>

#include "zel/camcpp/archivingplatformlist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/snapshotlist.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IArchivingPlatform)

namespace {
// Null C strings from the record become empty strings, so the string getters never return null.
std::string text(const char* t) { return t ? t : ""; }
} // namespace

ArchivingPlatform::ArchivingPlatform(const Session* session, const CAMStr_Host* record)
    : ZelAbstract(session),
      _name(text(record->H_NAME)),
      _node(record->H_NODE),
      _isPool(static_cast<ZEL_bool_t>(record->H_HOST_IS_POOL)),
      _agentWindows(text(record->H_AGT_VRS_WINDOWS)),
      _agentUnix(text(record->H_AGT_VRS_UNIX)),
      _isWindows(static_cast<ZEL_bool_t>(record->H_TYPE_WINDOWS)),
      _isUnix(static_cast<ZEL_bool_t>(record->H_TYPE_UNIX)),
      _useGateway(static_cast<ZEL_bool_t>(record->H_USE_GATEWAY)),
      _gatewayWindows(text(record->H_GATEWAY_WINDOWS)),
      _gatewayUnix(text(record->H_GATEWAY_UNIX)),
      _nasType(static_cast<ZEL_NAS_TYPE>(record->H_NAS_TYPE)),
      _allowUnixBrowse(ZEL_FALSE),
      _allowWindowsBrowse(ZEL_FALSE),
      _type(record->H_HOST_TYPE)
{
}

// Dereferences other, so it must not be null; every field is copied, the browse flags included.
ArchivingPlatform::ArchivingPlatform(const ArchivingPlatform* other) : ArchivingPlatform(*other) {}
ArchivingPlatform::ArchivingPlatform(const ArchivingPlatform& other) = default;
ArchivingPlatform& ArchivingPlatform::operator=(const ArchivingPlatform& other) = default;
ArchivingPlatform::~ArchivingPlatform() {}

int64_t ArchivingPlatform::getNode() const { return _node; }
char const* ArchivingPlatform::getName() const { return _name.c_str(); }
ZEL_bool_t ArchivingPlatform::isPool() const { return _isPool; }
char const* ArchivingPlatform::getAgentWindows() const { return _agentWindows.c_str(); }
char const* ArchivingPlatform::getAgentUnix() const { return _agentUnix.c_str(); }
ZEL_bool_t ArchivingPlatform::isWindows() const { return _isWindows; }
ZEL_bool_t ArchivingPlatform::isUnix() const { return _isUnix; }
ZEL_bool_t ArchivingPlatform::useGateway() const { return _useGateway; }
char const* ArchivingPlatform::getGatewayWindows() const { return _gatewayWindows.c_str(); }
char const* ArchivingPlatform::getGatewayUnix() const { return _gatewayUnix.c_str(); }
ZEL_NAS_TYPE ArchivingPlatform::getNasType() const { return _nasType; }
ZEL_bool_t ArchivingPlatform::allowUnixBrowse() const { return _allowUnixBrowse; }
ZEL_bool_t ArchivingPlatform::allowWindowsBrowse() const { return _allowWindowsBrowse; }
int ArchivingPlatform::getType() const { return _type; }
void ArchivingPlatform::setAllowUnixBrowse(ZEL_bool_t allow) { _allowUnixBrowse = allow; }
void ArchivingPlatform::setAllowWindowsBrowse(ZEL_bool_t allow) { _allowWindowsBrowse = allow; }

IArchivingPlatformList* ArchivingPlatform::getPoolMembers() const
{
    Session* session = getSession();
    // Only a pool may be asked; any other platform logs and throws ZEL_CAM_RC_ERR_NOT_SUPP.
    if (_isPool != ZEL_TRUE) {
        session->log(CAM_LOG_ERROR, "ArchivingJob::getPoolMembers()", "The Archiving platform is not a pool");
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    }
    // The node text is kept in a local because the criterion holds its c_str pointer until load
    // returns. Node 42 searches H_NODE for "42", and the criteria array ends with a null entry.
    std::string node = std::to_string(_node);
    CAMStrSearchCriteria byNode = {"H_NODE", node.c_str()};
    CAMStrSearchCriteria* criteria[] = {&byNode, nullptr};
    auto members = std::make_unique<ArchivingPlatformList>(session);
    members->load(criteria);
    // The caller owns the returned list; if load throws, the unique_ptr frees it instead.
    return members.release();
}

ISnapshotList* ArchivingPlatform::getSnapshotList(ZEL_bool_t synchronise) const
{
    getSession()->log(CAM_LOG_DEBUG, "ArchivingPlatform::getSnapshotList(ZEL_bool_t)", "");
    std::unique_ptr<SnapshotList> list(new SnapshotList(getSession()));
    // The snapshots are loaded for this node with synchronise passed through, and the node is then
    // recorded on the list.
    list->load("H_NODE", getNode(), synchronise);
    list->setHNode(getNode());
    return list.release();
}

} // namespace ZEL
