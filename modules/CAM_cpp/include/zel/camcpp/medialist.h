/*
 * ZEL::MediaList: the media of an archive, an archive organisation, a
 * storage manager, an object, an instance, a storage session, a queue or a
 * job action, owned, in the server's order, with their online and
 * availability state completed from the media library (fetchBQNStatus).
 * Its getters hand out new copies; copying the list copies its media.
 */
#ifndef ZEL_CAMCPP_MEDIALIST_H
#define ZEL_CAMCPP_MEDIALIST_H

#include <stdint.h>

#include <vector>

#include "zel/camcpp/list.h"
#include "zel/camcpp/media.h"

namespace ZEL {

class ZEL_EXPORT IMediaList {
public:
    ZEL_INTERFACE(IMediaList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual IMedia* getMedia(char const* name) const = 0;
    /* 2 */ virtual IMedia* getMedia(uint64_t index) const = 0;
    /* 3 */ virtual ~IMediaList();
};

class ZEL_EXPORT MediaList : public List, public IMediaList {
public:
    // The kind of node of the node constructor.
    enum node_type_t : int32_t {
        NODE_OBJECT = 0,
        NODE_INSTANCE = 1,
        NODE_QUEUE = 2,
        NODE_QUEUE_MEDIA_STREAM = 3,
        NODE_JOB_ACTION = 4,
    };

    // Empty, nothing to fetch.
    explicit MediaList(const Session* session);
    // The media of one criterion, key = value ("get_media_list_v2"), then
    // their media library state. 13 without Session or for a value below 1.
    MediaList(const Session* session, char const* key, int64_t value);
    // The media of a node by its kind; the media library state only when
    // fetch is true (never for a queue). 13 without Session or for a node
    // below 1; -1 for an unknown kind.
    MediaList(const Session* session, node_type_t kind, int64_t node, bool fetch);
    // The media written by one storage session ("get_media_by_session"),
    // then their media library state. 13 without Session or for a storage
    // manager node below 1 (which is not sent).
    MediaList(const Session* session, int64_t sessionNode, int64_t smNode);
    MediaList(const MediaList& other);
    MediaList(MediaList&& other);
    MediaList& operator=(const MediaList& other);
    MediaList& operator=(MediaList&& other);
    ~MediaList() override;

    uint64_t getCount() const override;
    // A copy of the first medium of that name (exact); 5 when none.
    IMedia* getMedia(char const* name) const override;
    // A copy of the medium at the index; 5 at or past the count.
    IMedia* getMedia(uint64_t index) const override;

    // Takes the medium over and appends it.
    void add(Media* media);
    // Copies of the other's media whose node this list lacks, in order; the
    // other's pending media library state becomes this list's.
    void append(const MediaList* other);
    // Whether a medium of the list has the other's node (false for null).
    bool exists(const Media* media) const;
    // Once while pending: each medium's online and available state from the
    // media library ("get_bqn_info_media"), in order. A refusal throws after
    // "Error while fetching BQNInfoMedia", the media before it updated, and
    // leaves the state pending.
    void fetchBQNStatus();

private:
    // A job action's row: its MD_NODE, kept until the listing is over.
    static CamRetCode _jobActionRow(CAMModuleContext*, uint32_t, void* record, void* userData);
    void _load(CamRetCode rc, char const* text);
    void _fetchOrRelease();

    std::vector<Media*> _media;
    int32_t _status;
    std::vector<int64_t> _pendingNodes;
};

} // namespace ZEL

#endif
