/*
 * ZEL::ArchiveObjectInstance: one stored version of an archived object as
 * the server describes it (owners, size, times, source paths, digest key),
 * and what is reached from it: its digests, metadata, storage sessions,
 * media and tree volume.
 */
#ifndef ZEL_CAMCPP_ARCHIVEOBJECTINSTANCE_H
#define ZEL_CAMCPP_ARCHIVEOBJECTINSTANCE_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IDigest;
class IDigestList;
class IInstanceSessionList;
class IMediaList;
class IMetadataList;
class ISnapshotList;
class ITimeDate;
class ITreeStat;

class ZEL_EXPORT IArchiveObjectInstance {
public:
    ZEL_INTERFACE(IArchiveObjectInstance)
    /* 0 */ virtual char const* getOsGroupOwner() const = 0;
    /* 1 */ virtual char const* getOsUserOwner() const = 0;
    /* 2 */ virtual int64_t getOsSize() const = 0;
    /* 3 */ virtual ITimeDate* getLastAccessTime() const = 0;
    /* 4 */ virtual ITimeDate* getArchivingDate() const = 0;
    /* 5 */ virtual int64_t getUNode() const = 0;
    /* 6 */ virtual ITimeDate* getCreationTime() const = 0;
    /* 7 */ virtual int64_t getJobNode() const = 0;
    /* 8 */ virtual ITimeDate* getInstanceCreationTime() const = 0;
    /* 9 */ virtual ITimeDate* getLastUpdateTime() const = 0;
    /* 10 */ virtual int64_t getINode() const = 0;
    /* 11 */ virtual int64_t getHsmChecksum() const = 0;
    /* 12 */ virtual int64_t getObjectNode() const = 0;
    /* 13 */ virtual char const* getSrcFullPath() const = 0;
    /* 14 */ virtual char const* getNetFullPath() const = 0;
    /* 15 */ virtual char const* getSrcNetFullPath() const = 0;
    /* 16 */ virtual ZEL_DIGEST_TYPE getDigestKeyType() const = 0;
    /* 17 */ virtual char const* getDigestKeyHash() const = 0;
    /* 18 */ virtual IDigestList* getDigestList() const = 0;
    /* 19 */ virtual IDigest* getDigest() const = 0;
    /* 20 */ virtual ZEL_ASSET_Type getAprType() const = 0;
    /* 21 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 22 */ virtual void setMetadataList(const IMetadataList* list) = 0;
    /* 23 */ virtual IInstanceSessionList* getInstanceSessionList() const = 0;
    /* 24 */ virtual uint64_t getDuration() const = 0;
    /* 25 */ virtual char const* getSymlinkTarget() const = 0;
    /* 26 */ virtual IMediaList* getMediaListFromAllSessions() const = 0;
    /* 27 */ virtual ITreeStat* getTreeStat() const = 0;
    /* 28 */ virtual int32_t getIType() const = 0;
    /* 29 */ virtual ZEL_bool_t allowPartialRetrieval() const = 0;
    /* 30 */ virtual ISnapshotList* getSnapshotList(ZEL_bool_t flag) const = 0;
    /* 31 */ virtual ~IArchiveObjectInstance();
};

class ZEL_EXPORT ArchiveObjectInstance : public ZelAbstract, public IArchiveObjectInstance {
public:
    // The record's columns (null texts read as empty); 13 for a null record.
    ArchiveObjectInstance(const Session* session, const CAMStr_INSTANCE* record);
    // The other's Session and every member.
    explicit ArchiveObjectInstance(const ArchiveObjectInstance* other);
    ArchiveObjectInstance(const ArchiveObjectInstance& other);
    ArchiveObjectInstance(ArchiveObjectInstance&& other);
    ArchiveObjectInstance& operator=(const ArchiveObjectInstance& other);
    ArchiveObjectInstance& operator=(ArchiveObjectInstance&& other);
    ~ArchiveObjectInstance() override;

    char const* getOsGroupOwner() const override;
    char const* getOsUserOwner() const override;
    int64_t getOsSize() const override;
    ITimeDate* getLastAccessTime() const override;
    ITimeDate* getArchivingDate() const override;
    int64_t getUNode() const override;
    ITimeDate* getCreationTime() const override;
    int64_t getJobNode() const override;
    ITimeDate* getInstanceCreationTime() const override;
    ITimeDate* getLastUpdateTime() const override;
    int64_t getINode() const override;
    int64_t getHsmChecksum() const override;
    int64_t getObjectNode() const override;
    char const* getSrcFullPath() const override;
    char const* getNetFullPath() const override;
    char const* getSrcNetFullPath() const override;
    ZEL_DIGEST_TYPE getDigestKeyType() const override;
    char const* getDigestKeyHash() const override;
    // Every digest of the instance ("get_digest_list_from_instance"); the
    // server's code after "Can't get digest list".
    IDigestList* getDigestList() const override;
    // The key digest.
    IDigest* getDigest() const override;
    ZEL_ASSET_Type getAprType() const override;
    // The instance's metadata values.
    IMetadataList* getMetadataList() const override;
    // Stores the list's changes on the instance; the engine's code after
    // "Can't set metadata". A null or empty list does nothing.
    void setMetadataList(const IMetadataList* list) override;
    // The storage sessions, each bound to its storage manager.
    IInstanceSessionList* getInstanceSessionList() const override;
    // The metadata "ZEL_3" as a number of seconds: 0 without it, for a
    // negative number or a text without digits, and after any failure.
    uint64_t getDuration() const override;
    char const* getSymlinkTarget() const override;
    // The media of the instance, their library state fetched.
    IMediaList* getMediaListFromAllSessions() const override;
    // The tree's volume and numbers at the archiving date; the server's
    // code after "Error on CAMCalcTreeVolumeByOnode()".
    ITreeStat* getTreeStat() const override;
    int32_t getIType() const override;
    // True for any APR_TYPE but 0.
    ZEL_bool_t allowPartialRetrieval() const override;
    // Null when no storage session's manager has type 29; snapshot lists
    // themselves are not available yet (10).
    ISnapshotList* getSnapshotList(ZEL_bool_t flag) const override;

    // I_BCK_DATE, the instance's point in time.
    int64_t getQRCTime() const;
    // "ArchiveObjectInstance( I_OS_GROUP_OWNER=... I_SYMLINK_TARGET=... )"
    std::string toString() const;

private:
    std::string _groupOwner;
    std::string _userOwner;
    int64_t _size;
    int64_t _accessTime;
    int64_t _archivingDate;
    int64_t _uNode;
    int64_t _creationTime;
    int64_t _jobNode;
    int64_t _stamps;
    int64_t _modificationTime;
    int64_t _iNode;
    int64_t _hsmChecksum;
    int64_t _oNode;
    std::string _srcFullPath;
    std::string _netFullPath;
    std::string _srcNetFullPath;
    int32_t _digestKeyType;
    std::string _digestKeyHash;
    int32_t _aprType;
    std::string _symlinkTarget;
    int32_t _iType;
};

} // namespace ZEL

#endif
