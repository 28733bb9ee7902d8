/*
 * Builds and owns a list of Media objects filled from CAM by one of several queries. A list can be
 * built by a search key; by an object, instance, queue, media-stream or job-action node; or by a
 * storage session. Rows arrive through a callback that appends one Media per row. A failed command
 * releases the rows already built, logs and throws its code. A nonzero _status marks the list as
 * still needing BQN status, and fetchBQNStatus then queries each medium's online and allocation
 * state and clears the mark. Lookups return new copies the caller owns, and copying a list
 * deep-copies every medium.
 */
#include "zel/camcpp/medialist.h"

#include <string.h>

#include <memory>
#include <string>

#include "fields.h"
#include "ownedlist.h"
#include "rowcallback.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMediaList)

namespace {

using M = CAMStr_Media;

// The media of a key.
const uint32_t kKeyFields[] = {field::Media::MD_NODE,   field::Media::MD_NAME,    field::Media::MD_TYPE,
                               field::Media::MD_STATUS, field::Media::MD_FORMAT,  field::Media::MD_STAMPS,
                               field::Media::MD_VOLUME, field::Media::SM_NODE,    field::Media::BQN_ONLINE,
                               field::Media::MD_REMAINING_VOLUME, field::Media::MR_TYPE, field::Media::MUR_NODE,
                               field::Media::A_NODE,    field::Media::J_NODE,     field::END};
// The media of a node of kind 0 to 3.
const uint32_t kNodeFields[] = {field::Media::MD_NODE,   field::Media::MD_NAME,    field::Media::MD_TYPE,
                                field::Media::MD_STATUS, field::Media::MD_FORMAT,  field::Media::MD_STAMPS,
                                field::Media::MD_VOLUME, field::Media::SM_NODE,    field::Media::QM_ONLINE,
                                field::Media::MD_REMAINING_VOLUME, field::Media::MR_TYPE, field::Media::MUR_NODE,
                                field::Media::A_NODE,    field::Media::J_NODE,     field::END};
// The media of a storage session.
const uint32_t kSessionFields[] = {field::Media::MD_NODE,   field::Media::MD_NAME,   field::Media::MD_TYPE,
                                   field::Media::MD_STATUS, field::Media::MD_FORMAT, field::Media::MD_STAMPS,
                                   field::Media::MD_VOLUME, field::Media::SM_NODE,
                                   field::Media::MD_REMAINING_VOLUME, field::Media::MR_TYPE,
                                   field::Media::MUR_NODE,  field::Media::A_NODE,    field::Media::J_NODE,
                                   field::END};
// A job action's rows.
const uint32_t kJobActionFields[] = {field::JobsActionMedia::MD_NODE,   field::JobsActionMedia::MD_NAME,
                                     field::JobsActionMedia::SM_NODE,   field::JobsActionMedia::MD_TYPE,
                                     field::JobsActionMedia::MD_STATUS, field::JobsActionMedia::MD_FORMAT,
                                     field::JobsActionMedia::MD_STAMPS, field::JobsActionMedia::MD_VOLUME,
                                     field::JobsActionMedia::MD_REMAINING_VOLUME, field::END};

constexpr char kWhere[] = "MediaList()";
constexpr char kRefusalWhere[] = "MediaList::MediaList()";

// Row callback passed, with this list as user data, to the listing commands below.
const auto appendMedia = rows::append<MediaList, Media, M>;

// Deep copy: each source medium is duplicated through the pointer constructor, so the result
// shares no pointer with the source.
std::vector<Media*> copyOf(const std::vector<Media*>& source)
{
    return owned::copy(source, [](const Media* m) { return new Media(m); });
}

// Without a Session there is nothing to log through.
[[noreturn]] void refuse(const Session* session, const char* text)
{
    if (session)
        session->log(CAM_LOG_ERROR, kRefusalWhere, text);
    throw ZEL_CAM_RC_ERR_PARAM;
}

} // namespace

MediaList::MediaList(const Session* session) : List(session), _status(0) {}

// Lists the media where one key equals a positive value; for example, value 5 becomes the
// criterion {key, "5"} in a null-terminated criteria array. The list is marked for a BQN fetch and
// fetched at once.
MediaList::MediaList(const Session* session, char const* key, int64_t value) : List(session), _status(0)
{
    // A null session or a value below 1 throws ZEL_CAM_RC_ERR_PARAM, logged only when a session
    // exists.
    if (!session || value < 1)
        refuse(session, "Session or value is null");
    _status = 1;
    const std::string text = std::to_string(value);
    CAMStrSearchCriteria criterion{key, text.c_str()};
    CAMStrSearchCriteria* criteria[] = {&criterion, nullptr};
    _load(CAMGetMediaListV2(getCamCtx(), criteria, kKeyFields, appendMedia, this), "Error on CAMGetMediaListV2()");
    _fetchOrRelease();
}

// Kinds outside NODE_OBJECT to NODE_JOB_ACTION throw ZEL_CAM_RC_UNDEFINED_ERR. The Q_NODE
// criterion built here is used by the queue and media-stream queries; the object and instance
// queries take the node directly.
MediaList::MediaList(const Session* session, node_type_t kind, int64_t node, bool fetch) : List(session), _status(0)
{
    if (!session || node < 1)
        refuse(session, "Session or node is null");
    if (kind < NODE_OBJECT || kind > NODE_JOB_ACTION) {
        session->log(CAM_LOG_ERROR, kWhere, "Unknown node");
        throw ZEL_CAM_RC_UNDEFINED_ERR;
    }
    _status = 1;
    const std::string text = std::to_string(node);
    CAMStrSearchCriteria criterion{"Q_NODE", text.c_str()};
    CAMStrSearchCriteria* criteria[] = {&criterion, nullptr};
    CAMModuleContext* cam = getCamCtx();
    CamRetCode rc = ZEL_CAM_RC_OK;
    switch (kind) {
    case NODE_OBJECT:
        rc = CAMGetMediaListByOnode(cam, node, kNodeFields, appendMedia, this);
        break;
    case NODE_INSTANCE:
        rc = CAMGetMediaListByInode(cam, node, kNodeFields, appendMedia, this);
        break;
    case NODE_QUEUE:
        rc = CAMGetQueueMediaList(cam, criteria, kNodeFields, appendMedia, this);
        break;
    case NODE_QUEUE_MEDIA_STREAM:
        rc = CAMGetMediaStreamList(cam, criteria, kNodeFields, appendMedia, this);
        break;
    case NODE_JOB_ACTION: {
        // The rows' media are read once the listing is over: a command run
        // inside the row callback would release the reply being walked.
        std::vector<int64_t> nodes;
        rc = CAMGetJobsActionMediaList(cam, "Q_NODE", text.c_str(), _jobActionRow, kJobActionFields, &nodes);
        // The loop stops at the first failure; the media already added stay until _load releases
        // them.
        for (size_t i = 0; rc == ZEL_CAM_RC_OK && i < nodes.size(); ++i) {
            CAMStr_JobsActionMedia row{};
            row.MD_NODE = nodes[i];
            try {
                add(new Media(session, &row));
            } catch (CamRetCode code) {
                // A Media constructor failure that throws a CAM code ends the loop and is reported
                // through _load below.
                rc = code;
            }
        }
        break;
    }
    }
    _load(rc, "Error on building MediaList");
    // Queue listings clear the fetch mark, so they are never fetched for BQN status, even when
    // fetch is true.
    if (kind == NODE_QUEUE)
        _status = 0;
    // With fetch false, the list keeps its mark and the caller can run fetchBQNStatus later.
    if (fetch)
        _fetchOrRelease();
}

// Lists the media of a storage session node through CAMGetMediaListBySession, then fetches their
// BQN status.
MediaList::MediaList(const Session* session, int64_t sessionNode, int64_t smNode) : List(session), _status(0)
{
    if (!session || smNode < 1)
        refuse(session, "Sessio or sm_node is null");
    _status = 1;
    _load(CAMGetMediaListBySession(getCamCtx(), sessionNode, kSessionFields, appendMedia, this, nullptr),
          "Error on CAMGetMediaListBySession()");
    _fetchOrRelease();
}

// Collects only each row's medium node into the vector passed as user data. An allocation failure
// ends the listing with ZEL_CAM_RC_ERR_MEM.
CamRetCode MediaList::_jobActionRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    try {
        static_cast<std::vector<int64_t>*>(userData)->push_back(
            static_cast<const CAMStr_JobsActionMedia*>(record)->MD_NODE);
    } catch (...) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

// A constructor that fails releases what it built.
void MediaList::_fetchOrRelease()
{
    try {
        fetchBQNStatus();
    } catch (...) {
        owned::release(_media);
        throw;
    }
}

// After a loading command: a refusal releases what was built, logs and
// throws.
void MediaList::_load(CamRetCode rc, char const* text)
{
    if (rc != ZEL_CAM_RC_OK) {
        owned::release(_media);
        getSession()->log(CAM_LOG_ERROR, kWhere, text);
        throw rc;
    }
}

// Copy construction duplicates every medium, so the two lists never share an owned pointer.
MediaList::MediaList(const MediaList& other)
    : List(other), IMediaList(other), _media(copyOf(other._media)), _status(other._status)
{
}

// The source's vector is cleared after the move, so the source's destructor releases nothing.
MediaList::MediaList(MediaList&& other)
    : List(std::move(other)), IMediaList(other), _media(std::move(other._media)), _status(other._status)
{
    other._media.clear();
}

// Copies are made before the old media are released, so a failed copy leaves this list unchanged;
// self-assignment does nothing.
MediaList& MediaList::operator=(const MediaList& other)
{
    if (this != &other) {
        std::vector<Media*> copies = copyOf(other._media);
        owned::release(_media);
        _media = std::move(copies);
        _status = other._status;
        List::operator=(other);
    }
    return *this;
}

// Releases this list's media, then takes the source's through a swap.
MediaList& MediaList::operator=(MediaList&& other)
{
    if (this != &other) {
        owned::release(_media);
        _media.swap(other._media);
        _status = other._status;
        List::operator=(std::move(other));
    }
    return *this;
}

MediaList::~MediaList() { owned::release(_media); }

uint64_t MediaList::getCount() const { return _media.size(); }

// Returns a copy of the first medium whose name matches exactly. A null or unmatched name throws
// ZEL_CAM_RC_ERR_NOT_FOUND.
IMedia* MediaList::getMedia(char const* name) const
{
    if (name)
        for (const Media* m : _media)
            if (strcmp(m->getName(), name) == 0)
                return new Media(m);
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

// An index at or past the count throws ZEL_CAM_RC_ERR_NOT_FOUND. With 3 media, index 3 throws and
// index 2 returns a copy of the last one.
IMedia* MediaList::getMedia(uint64_t index) const
{
    if (index >= _media.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return new Media(_media[index]);
}

// Takes ownership of the medium even if push_back throws, in which case the unique_ptr deletes it.
void MediaList::add(Media* media)
{
    std::unique_ptr<Media> held(media);
    _media.push_back(media);
    held.release();
}

// Media are matched by node only, and a null pointer is never found.
bool MediaList::exists(const Media* media) const
{
    if (!media)
        return false;
    for (const Media* m : _media)
        if (m->getNode() == media->getNode())
            return true;
    return false;
}

// Merges another list by copying each medium whose node is not yet present. A nonzero status on
// the other list is taken over, so the merged list still asks for a BQN fetch.
void MediaList::append(const MediaList* other)
{
    if (!other || other->_media.empty())
        return;
    if (other->_status != 0)
        _status = other->_status;
    for (const Media* m : other->_media)
        if (!exists(m))
            add(new Media(m));
}

void MediaList::fetchBQNStatus()
{
    // Nothing is done when the mark is clear, and an empty list just clears it.
    if (_status == 0)
        return;
    if (_media.empty()) {
        _status = 0;
        return;
    }
    for (Media* m : _media) {
        const std::string node = std::to_string(m->getNode());
        CAMStr_BQNInfoMedia info{};
        CamRetCode rc = CAMGetBQNInfoMedia(getCamCtx(), "MD_NODE", node.c_str(), &info);
        if (rc != ZEL_CAM_RC_OK) {
            getSession()->log(CAM_LOG_ERROR, kWhere, "Error while fetching BQNInfoMedia");
            // A failure on any medium throws with the mark still set, leaving the media already
            // processed updated.
            throw rc;
        }
        // The medium is online when ONLINE is 1, and available only when it is online and its
        // ALLOCATION is 0.
        const bool online = info.ONLINE == 1;
        m->setOnline(online);
        m->setAvailable(online && info.ALLOCATION == 0);
    }
    _status = 0;
}

} // namespace ZEL
