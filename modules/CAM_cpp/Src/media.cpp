/*
 * Describes one storage medium as a copy of the fields of a CAM media record. The record is either
 * handed in or, for a job action, fetched by node through CAMGetMediaInfo. Through the Session,
 * the medium resolves its media rule into an archive, a job or a custom rule. For the scratch
 * request statuses it also looks up the storage manager container. The online, available,
 * request-status and scratch-node fields can be overwritten after construction; MediaList does
 * this for the first two after querying BQN information.
 */
#include "zel/camcpp/media.h"

#include <memory>
#include <string>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/mediarule.h"
#include "zel/camcpp/mediarulelist.h"
#include "zel/camcpp/session.h"
#include "zel/camcpp/storagemanager.h"
#include "zel/camcpp/storagemanagercontainerlist.h"
#include "zel/camcpp/timedate.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMedia)

namespace {

// What a job action's medium is read with.
const uint32_t kJobActionFields[] = {field::Media::MD_NODE,   field::Media::MD_NAME,   field::Media::MD_TYPE,
                                     field::Media::MD_STATUS, field::Media::MD_FORMAT, field::Media::MD_STAMPS,
                                     field::Media::MD_VOLUME, field::Media::MD_REMAINING_VOLUME,
                                     field::Media::SM_NODE,   field::Media::QM_ONLINE, field::Media::MR_TYPE,
                                     field::Media::MUR_NODE,  field::Media::A_NODE,    field::Media::J_NODE,
                                     field::END};

constexpr int32_t kRequestScratch = 3;
constexpr int32_t kRequestScratchOther = 4;

// Logs the refusal and throws ZEL_CAM_RC_ERR_NOT_FOUND. The rule getters call it when the stored
// rule type does not match the one asked for.
void refuseRule(const Session* session, const char* where, const char* text)
{
    session->log(CAM_LOG_ERROR, where, text);
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

} // namespace

// Every numeric field starts at 0 and both flags at false, so a medium built from nothing reads as
// node 0, unnamed and offline.
Media::Media()
    : ZelAbstract(static_cast<const Session*>(nullptr)),
      _node(0), _type(0), _status(0), _format(0), _creationTime(0), _volume(0), _remainingVolume(0), _smNode(0),
      _online(false), _available(false), _ruleType(0), _ruleNode(0), _archiveNode(0), _jobNode(0),
      _requestStatus(0), _scratchSmNode(0)
{
}

// The session is set before the null check so the error can be logged; a null record throws
// ZEL_CAM_RC_ERR_PARAM.
Media::Media(const Session* session, const CAMStr_Media* record) : Media()
{
    setSession(session);
    if (!record) {
        if (session)
            session->log(CAM_LOG_ERROR, "Media::Media()", "CAM Media is null");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    _take(record);
}

// A null job-action record leaves the medium at its defaults without error. Otherwise only the
// record's node is used, and the full medium is read from CAM by that node with kJobActionFields.
Media::Media(const Session* session, const CAMStr_JobsActionMedia* record) : Media()
{
    setSession(session);
    if (!record)
        return;
    const std::string node = std::to_string(record->MD_NODE);
    CAMStr_Media media{};
    CamRetCode rc = CAMGetMediaInfo(getCamCtx(), "MD_NODE", node.c_str(), kJobActionFields, &media);
    if (rc != ZEL_CAM_RC_OK) {
        getSession()->log(CAM_LOG_ERROR, "Media::Media", "CAMGetMediaInfo failed");
        throw rc;
    }
    _take(&media);
}

// A null name becomes an empty string, and the request status is reset to 0 on every load.
void Media::_take(const CAMStr_Media* record)
{
    _node = record->MD_NODE;
    _name = record->MD_NAME ? record->MD_NAME : "";
    _type = record->MD_TYPE;
    _status = record->MD_STATUS;
    _format = record->MD_FORMAT;
    _creationTime = record->MD_STAMPS;
    _volume = static_cast<uint64_t>(record->MD_VOLUME);
    _remainingVolume = static_cast<uint64_t>(record->MD_REMAINING_VOLUME);
    _smNode = record->SM_NODE;
    // QM_ONLINE: 1 online and available, 2 online only; unset or any other
    // value neither.
    _online = record->QM_ONLINE == 1 || record->QM_ONLINE == 2;
    _available = record->QM_ONLINE == 1;
    _ruleType = record->MR_TYPE;
    _ruleNode = record->MUR_NODE;
    _archiveNode = record->A_NODE;
    _jobNode = record->J_NODE;
    _requestStatus = 0;
}

// A null source leaves the defaults. Otherwise every field, the session included, is copied
// through the defaulted assignment.
Media::Media(const Media* other) : Media()
{
    if (other)
        *this = *other;
}

Media::Media(const Media& other) = default;
Media::Media(Media&& other) = default;
Media& Media::operator=(const Media& other) = default;
Media& Media::operator=(Media&& other) = default;
Media::~Media() {}

int64_t Media::getNode() const { return _node; }
char const* Media::getName() const { return _name.c_str(); }
ZEL_MEDIA_TYPE Media::getType() const { return static_cast<ZEL_MEDIA_TYPE>(_type); }
ZEL_MEDIA_STATUS Media::getStatus() const { return static_cast<ZEL_MEDIA_STATUS>(_status); }
ZEL_TAPE_FORMAT Media::getFormat() const { return static_cast<ZEL_TAPE_FORMAT>(_format); }
// Returns a new TimeDate built from the stored creation stamp; the caller owns it.
ITimeDate* Media::getCreationDate() const { return new TimeDate(_creationTime); }
uint64_t Media::getVolume() const { return _volume; }
uint64_t Media::getRemainingVolume() const { return _remainingVolume; }
bool Media::isOnline() const { return _online; }
bool Media::isAvailable() const { return _available; }

// Builds a new StorageManager for the stored SM node on every call; the caller owns it.
IStorageManager* Media::getStorageManager() const
{
    return new StorageManager(getSession(), static_cast<uint64_t>(_smNode));
}

ZEL_MEDIA_RULE Media::getMediaRuleType() const { return static_cast<ZEL_MEDIA_RULE>(_ruleType); }

IArchive* Media::getArchiveFromMediaRule() const
{
    Session* session = getSession();
    if (_ruleType != ZEL_MEDIA_RULE_BY_ARCHIVE)
        refuseRule(session, "Media::getArchiveFromMediaRule()", "MediaRule is not BY_ARCHIVE");
    // The archive of A_NODE is found in the Session's archive list; until
    // archive lists exist the Session refuses to make one (10).
    session->getArchiveList();
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

// Throws through refuseRule unless the rule type is BY_JOB; otherwise the Session looks the job up
// by the stored J_NODE.
IJob* Media::getJobFromMediaRule() const
{
    Session* session = getSession();
    if (_ruleType != ZEL_MEDIA_RULE_BY_JOB)
        refuseRule(session, "Media::getJobFromMediaRule()", "MediaRule is not BY_JOB");
    return session->getJob(_jobNode);
}

// Requires CUSTOM_RULE. Fetches the whole custom rule list from the Session and returns a copy of
// the rule with the stored MUR node. A miss throws ZEL_CAM_RC_ERR_NOT_FOUND, and the unique_ptr
// frees the list either way.
IMediaRule* Media::getCustomMediaRule() const
{
    Session* session = getSession();
    if (_ruleType != ZEL_MEDIA_RULE_CUSTOM_RULE)
        refuseRule(session, "Media::getJobFromMediaRule()", "MediaRule is not CUSTOM_RULE");
    std::unique_ptr<IMediaRuleList> rules(session->getMediaRuleList());
    return rules->getMediaRuleByNode(_ruleNode);
}

ZEL_MEDIA_REQUEST_STATUS Media::getMediaRequestStatus() const
{
    return static_cast<ZEL_MEDIA_REQUEST_STATUS>(_requestStatus);
}

// Only the two scratch request statuses have a container; any other status throws
// ZEL_CAM_RC_ERR_NOT_SUPP. The search uses the node set through
// setStorageManagerContainerNodeScratchNeed and returns the first match, or null when there is
// none.
IStorageManagerContainer* Media::getStorageManagerContainerScratchNeed() const
{
    if (_requestStatus != kRequestScratch && _requestStatus != kRequestScratchOther)
        throw ZEL_CAM_RC_ERR_NOT_SUPP;
    StorageManagerContainerList containers(getSession(), "SM_NODE", _scratchSmNode);
    if (containers.getCount() == 0)
        return nullptr;
    return containers.getStorageManagerContainer(0);
}

int64_t Media::getSmNode() const { return _smNode; }
void Media::setOnline(bool online) { _online = online; }
// Only ZEL_TRUE counts as true; any other ZEL_bool_t value sets the flag to false.
void Media::setOnline(ZEL_bool_t online) { _online = online == ZEL_TRUE; }
void Media::setAvailable(bool available) { _available = available; }
void Media::setAvailable(ZEL_bool_t available) { _available = available == ZEL_TRUE; }
void Media::setMediaRequestStatus(ZEL_MEDIA_REQUEST_STATUS status) { _requestStatus = status; }
void Media::setStorageManagerContainerNodeScratchNeed(int64_t node) { _scratchSmNode = node; }

} // namespace ZEL
