/*
 * ZEL::Archive: one archive of the server, the top-level container of
 * archived objects: its identity (node, name, node of its root object "/"),
 * its statistics, loaded together on first use, and the archive settings the
 * server keeps as capacity values (digest on select, post-archive policies,
 * the four include and exclude expressions). Every object an operation
 * returns is new and belongs to the caller.
 */
#ifndef ZEL_CAMCPP_ARCHIVE_H
#define ZEL_CAMCPP_ARCHIVE_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class Capacity;
class IArchiveObject;
class IArchivingJob;
class ICapacityList;
class IJobParam;
class IMediaList;
class IMetadataList;
class IRetrievalJob;

class ZEL_EXPORT IArchive {
public:
    ZEL_INTERFACE(IArchive)
    /*  0 */ virtual int64_t getArchiveNode() const = 0;
    /*  1 */ virtual char const* getArchiveName() const = 0;
    /*  2 */ virtual IArchiveObject* getRootObject() const = 0;
    /*  3 */ virtual IArchiveObject* getObject(char const* path) const = 0;
    /*  4 */ virtual IMetadataList* getMetadataList() const = 0;
    /*  5 */ virtual CamRetCode open() const = 0;
    /*  6 */ virtual IRetrievalJob* createRestoreJob(const IJobParam* param) const = 0;
    /*  7 */ virtual IRetrievalJob* createRestoreJob(const ICapacityList* capacities, ZEL_JOB_RETRIEVAL_MODE mode,
                                                     ZEL_JOB_PRIORITY priority) const = 0;
    /*  8 */ virtual IRetrievalJob* createRestoreJob(ZEL_JOB_RETRIEVAL_MODE mode, ZEL_JOB_PRIORITY priority) const = 0;
    /*  9 */ virtual IArchivingJob* createArchiveJob(const IJobParam* param) const = 0;
    /* 10 */ virtual IArchivingJob* createArchiveJob(const ICapacityList* capacities, ZEL_JOB_MODE mode,
                                                     ZEL_JOB_PRIORITY priority) const = 0;
    /* 11 */ virtual IMediaList* getMediaList() const = 0;
    /* 12 */ virtual int64_t getNbFiles() const = 0;
    /* 13 */ virtual int64_t getNbDirs() const = 0;
    /* 14 */ virtual int64_t getNbFolders() const = 0;
    /* 15 */ virtual int64_t getNbLinks() const = 0;
    /* 16 */ virtual int64_t getVolume() const = 0;
    /* 17 */ virtual char const* getRegExpFileInclude() = 0;
    /* 18 */ virtual char const* getRegExpFileExclude() = 0;
    /* 19 */ virtual char const* getRegExpDirInclude() = 0;
    /* 20 */ virtual char const* getRegExpDirExclude() = 0;
    /* 21 */ virtual ~IArchive();
};

class ZEL_EXPORT Archive : public ZelAbstract, public IArchive {
public:
    // The archive of that name, then its capacity values: the server's code
    // of either load is thrown and no archive results.
    Archive(const Session* session, char const* name);
    // The same by node.
    Archive(const Session* session, int64_t node);
    // From a list row (A_NODE, A_NAME, O_NODE; a null name reads as empty):
    // statistics unset, digest flag unset, the texts empty; sends nothing.
    Archive(const Session* session, const CAMStr_Archive* record);
    // The Session and every member of the other; null: no Session, nodes 0,
    // empty texts, statistics unset, digest flag unset.
    explicit Archive(const Archive* other);
    Archive(const Archive& other);
    Archive(Archive&& other);
    Archive& operator=(const Archive& other);
    Archive& operator=(Archive&& other);
    ~Archive() override;

    int64_t getArchiveNode() const override;
    char const* getArchiveName() const override;
    // A new object for "/", its node asked from the server.
    IArchiveObject* getRootObject() const override;
    // A new object moved (cd) to the path; null: the root object.
    IArchiveObject* getObject(char const* path) const override;
    IMetadataList* getMetadataList() const override;
    // The server's code for opening the archive (0 on success); never throws.
    CamRetCode open() const override;
    // A restore job. From parameters (type 2, else "jobParam must be a
    // Retrieval job" and 13, nothing sent): copies of their capacities and
    // policy capacities, then 81 "0" or "1" for directory creation, their
    // mode and priority; automatized when their async mode is on. From a
    // list: the list's capacities as they are; without: none.
    IRetrievalJob* createRestoreJob(const IJobParam* param) const override;
    IRetrievalJob* createRestoreJob(const ICapacityList* capacities, ZEL_JOB_RETRIEVAL_MODE mode,
                                    ZEL_JOB_PRIORITY priority) const override;
    IRetrievalJob* createRestoreJob(ZEL_JOB_RETRIEVAL_MODE mode, ZEL_JOB_PRIORITY priority) const override;
    IArchivingJob* createArchiveJob(const IJobParam* param) const override;
    IArchivingJob* createArchiveJob(const ICapacityList* capacities, ZEL_JOB_MODE mode,
                                    ZEL_JOB_PRIORITY priority) const override;
    // The media of the archive ("STREAM.A_NODE").
    IMediaList* getMediaList() const override;
    // A statistic, the five loaded together first when this one is unset; a
    // refused load is logged and leaves the unset value.
    int64_t getNbFiles() const override;
    int64_t getNbDirs() const override;
    int64_t getNbFolders() const override;
    int64_t getNbLinks() const override;
    int64_t getVolume() const override;
    // The expression, null when empty.
    char const* getRegExpFileInclude() override;
    char const* getRegExpFileExclude() override;
    char const* getRegExpDirInclude() override;
    char const* getRegExpDirExclude() override;

    // Reloads the digest flag, the post-archive policies and the four
    // expressions (kinds 26, 4, 10, 8, 34, 33); a refusal is logged and
    // thrown, the members read before it keeping their new values.
    void loadEx();
    // Whether jobs of the archive cross links: capacity 66 even or unreadable.
    bool doesCrossLink() const;
    // The digest type on select (capacity 26) and the post-archive
    // policies (capacity 4) as last loaded.
    int32_t getDigestOnSelect() const;
    char const* getPostArchivePolicies() const;
    // A new capacity of the kind at the key (the caller owns it); the
    // server's code thrown unlogged.
    Capacity* getCapacity(ZEL_CAPA kind, char const* refOrder, char const* keyName, char const* keyValue) const;
    // The same at host node ("H_NODE").
    Capacity* getCapacity(ZEL_CAPA kind, int64_t hostNode) const;
    // One statistic, which then counts as loaded.
    void setNbFiles(int64_t value);
    void setNbDirs(int64_t value);
    void setNbFolders(int64_t value);
    void setNbLinks(int64_t value);
    void setVolume(int64_t value);
    // Archive( A_NODE=n A_NAME="name" O_NODE=n )
    std::string toString() const;

private:
    void load(char const* keyName, char const* keyValue);
    void loadStat() const;
    int64_t _getONodeByPath(char const* path) const;
    int64_t _get_O_NODE() const;
    int64_t statistic(const int64_t& member) const;
    static CamRetCode storeStat(CAMModuleContext*, uint32_t, void* record, void* userData);

    int64_t _node;
    std::string _name;
    int64_t _rootNode;
    mutable int64_t _nbFiles;
    mutable int64_t _nbDirs;
    mutable int64_t _nbFolders;
    mutable int64_t _nbLinks;
    mutable int64_t _volume;
    int32_t _digestOnSelect;
    std::string _postArchivePolicies;
    std::string _fileInclude;
    std::string _fileExclude;
    std::string _dirInclude;
    std::string _dirExclude;
};

} // namespace ZEL

#endif
