/*
 * ZEL::Media: one medium as the server lists it (a file of a file-system
 * storage or a tape): identity, kind, state, volumes, its storage manager
 * and the usage rule that ties it to an archive, a job or a custom rule,
 * with its online and availability state from the media library.
 */
#ifndef ZEL_CAMCPP_MEDIA_H
#define ZEL_CAMCPP_MEDIA_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IArchive;
class IJob;
class IMediaRule;
class IStorageManager;
class IStorageManagerContainer;
class ITimeDate;

class ZEL_EXPORT IMedia {
public:
    ZEL_INTERFACE(IMedia)
    /* 0 */ virtual int64_t getNode() const = 0;
    /* 1 */ virtual char const* getName() const = 0;
    /* 2 */ virtual ZEL_MEDIA_TYPE getType() const = 0;
    /* 3 */ virtual ZEL_MEDIA_STATUS getStatus() const = 0;
    /* 4 */ virtual ZEL_TAPE_FORMAT getFormat() const = 0;
    /* 5 */ virtual ITimeDate* getCreationDate() const = 0;
    /* 6 */ virtual uint64_t getVolume() const = 0;
    /* 7 */ virtual uint64_t getRemainingVolume() const = 0;
    /* 8 */ virtual bool isOnline() const = 0;
    /* 9 */ virtual bool isAvailable() const = 0;
    /* 10 */ virtual IStorageManager* getStorageManager() const = 0;
    /* 11 */ virtual ZEL_MEDIA_RULE getMediaRuleType() const = 0;
    /* 12 */ virtual IArchive* getArchiveFromMediaRule() const = 0;
    /* 13 */ virtual IJob* getJobFromMediaRule() const = 0;
    /* 14 */ virtual IMediaRule* getCustomMediaRule() const = 0;
    /* 15 */ virtual ZEL_MEDIA_REQUEST_STATUS getMediaRequestStatus() const = 0;
    /* 16 */ virtual IStorageManagerContainer* getStorageManagerContainerScratchNeed() const = 0;
    /* 17 */ virtual ~IMedia();
};

class ZEL_EXPORT Media : public ZelAbstract, public IMedia {
public:
    // The record's columns (a null name reads as empty); online and
    // available from QM_ONLINE (1: both, 2: online only). 13 for a null
    // record ("CAM Media is null").
    Media(const Session* session, const CAMStr_Media* record);
    // Reads the medium of the row's MD_NODE ("get_media_info") and takes
    // its columns; a null record leaves everything zero or empty. The
    // server's code after "CAMGetMediaInfo failed".
    Media(const Session* session, const CAMStr_JobsActionMedia* record);
    // Every member and the Session, the scratch storage-manager node
    // included (a queue's medium keeps the node its queue set); a null
    // other gives an empty medium without Session.
    explicit Media(const Media* other);
    Media(const Media& other);
    Media(Media&& other);
    Media& operator=(const Media& other);
    Media& operator=(Media&& other);
    ~Media() override;

    int64_t getNode() const override;
    char const* getName() const override;
    ZEL_MEDIA_TYPE getType() const override;
    ZEL_MEDIA_STATUS getStatus() const override;
    ZEL_TAPE_FORMAT getFormat() const override;
    ITimeDate* getCreationDate() const override;
    uint64_t getVolume() const override;
    uint64_t getRemainingVolume() const override;
    bool isOnline() const override;
    bool isAvailable() const override;
    // The manager of SM_NODE, read from the server.
    IStorageManager* getStorageManager() const override;
    ZEL_MEDIA_RULE getMediaRuleType() const override;
    // Rule type 1 only (else 5, "MediaRule is not BY_ARCHIVE"): the archive
    // of A_NODE among the Session's archives.
    IArchive* getArchiveFromMediaRule() const override;
    // Rule type 3 only (else 5, "MediaRule is not BY_JOB"): the Session's
    // job of J_NODE.
    IJob* getJobFromMediaRule() const override;
    // Rule type 2 only (else 5, "MediaRule is not CUSTOM_RULE"): the
    // Session's custom rule of MUR_NODE.
    IMediaRule* getCustomMediaRule() const override;
    ZEL_MEDIA_REQUEST_STATUS getMediaRequestStatus() const override;
    // Request status 3 or 4 only (else 10): a copy of the first container
    // of the scratch storage-manager node, or null when it has none.
    IStorageManagerContainer* getStorageManagerContainerScratchNeed() const override;

    int64_t getSmNode() const;
    void setOnline(bool online);
    void setOnline(ZEL_bool_t online);
    void setAvailable(bool available);
    void setAvailable(ZEL_bool_t available);
    void setMediaRequestStatus(ZEL_MEDIA_REQUEST_STATUS status);
    void setStorageManagerContainerNodeScratchNeed(int64_t node);

private:
    Media();
    void _take(const CAMStr_Media* record);

    int64_t _node;
    std::string _name;
    int32_t _type;
    int32_t _status;
    int32_t _format;
    int64_t _creationTime;
    uint64_t _volume;
    uint64_t _remainingVolume;
    int64_t _smNode;
    bool _online;
    bool _available;
    int32_t _ruleType;
    int64_t _ruleNode;
    int64_t _archiveNode;
    int64_t _jobNode;
    int32_t _requestStatus;
    int64_t _scratchSmNode;
};

} // namespace ZEL

#endif
