/*
 * ZEL::RetrievalJob: a restore job of the archive server (type 2) made on
 * one archive, to which archived objects or instances are given, each with
 * a target directory (a storage navigator), a host node, an optional
 * partial-retrieval zone and an optional new name. Made by the archive's
 * createRestoreJob; every operation of ZEL::Job applies.
 *
 * Two ways of sending:
 * - immediate (the default): each object becomes a queue restitution class
 *   of its own at once ("create_queue_restitution_class");
 * - automatized (setAutomatization): objects are only collected, grouped
 *   by target host and OS type ("<host>|<os>") and then by target path,
 *   both in the text order of their keys; close sends, for each target
 *   path, one class without an object and its objects in batches of 2048
 *   ("add_object_on_job_restitution"), one batch array per group reused for
 *   each batch. After each batch the server took, the status callback (when
 *   set) is told the host, the target path and the count sent so far. A
 *   group is dropped once it was sent whole, so nothing goes twice.
 *
 * A failing request records the server's error in the Session, writes one
 * error line and throws the code as a CamRetCode value; what close sent
 * before a failure stays on the server and the job is not closed.
 */
#ifndef ZEL_CAMCPP_RETRIEVALJOB_H
#define ZEL_CAMCPP_RETRIEVALJOB_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "zel/camcpp/job.h"

namespace ZEL {

class Archive;
class IArchiveObject;
class IArchiveObjectInstance;
class ICapacityList;
class IPartialRetrievalZoneInfo;
class IStorageNavigator;
class PartialRetrievalZoneInfo;
class StorageNavigator;

// Called after each batch of objects a group sent: the group's host node,
// its target path, the count of its objects sent so far and the user data.
typedef void (*RetrieveCommandStatusCb)(uint64_t hostNode, char const* targetPath, uint64_t count, void* userData);

// One object waiting in a group of an automatized job. Only the object
// node and the new name are sent.
struct ZEL_EXPORT QRC_Item {
    int64_t objectNode = 0;
    int64_t instanceNode = 0; // 0 for an object
    int32_t objectType = 0;   // the object's type; 1 for an instance
    int64_t date = 0;         // backup date, or the instance's QRC time
    std::string newName;      // empty: the object keeps its name
};

class ZEL_EXPORT IRetrievalJob {
public:
    ZEL_INTERFACE(IRetrievalJob)
    /*  0 */ virtual CamRetCode retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object,
                                               int64_t hostNode, const IPartialRetrievalZoneInfo* zone,
                                               char const* newName) = 0;
    /*  1 */ virtual CamRetCode retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object,
                                               const IPartialRetrievalZoneInfo* zone, char const* newName) = 0;
    /*  2 */ virtual CamRetCode retrieveObjectInstance(const IStorageNavigator* navigator,
                                                       const IArchiveObjectInstance* instance, int64_t hostNode,
                                                       const IPartialRetrievalZoneInfo* zone,
                                                       char const* newName) = 0;
    /*  3 */ virtual CamRetCode retrieveObjectInstance(const IStorageNavigator* navigator,
                                                       const IArchiveObjectInstance* instance,
                                                       const IPartialRetrievalZoneInfo* zone,
                                                       char const* newName) = 0;
    /*  4 */ virtual ZEL_JOB_RETRIEVAL_MODE setJobMode(ZEL_JOB_RETRIEVAL_MODE mode) = 0;
    /*  5 */ virtual int64_t getJobNode() const = 0;
    /*  6 */ virtual CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) = 0;
    /*  7 */ virtual CamRetCode cancel() = 0;
    /*  8 */ virtual CamRetCode setPriority(ZEL_JOB_PRIORITY priority) = 0;
    /*  9 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 10 */ virtual void refresh() = 0;
    /* 11 */ virtual ZEL_bool_t isActive() const = 0;
    /* 12 */ virtual ZEL_bool_t isCanceled() const = 0;
    /* 13 */ virtual ZEL_JOB_STATUS getStatus() const = 0;
    /* 14 */ virtual ZEL_JOB_TYPE getType() const = 0;
    /* 15 */ virtual int64_t getVolume() const = 0;
    /* 16 */ virtual int64_t getExpectedVolume() const = 0;
    /* 17 */ virtual char const* getArchiveName() const = 0;
    /* 18 */ virtual char const* getHost() const = 0;
    /* 19 */ virtual char const* getUsername() const = 0;
    /* 20 */ virtual int64_t getUpdateDate() const = 0;
    /* 21 */ virtual int64_t getSubmmissionDate() const = 0;
    /* 22 */ virtual int getNbFiles() const = 0;
    /* 23 */ virtual int getNbFilesExpected() const = 0;
    /* 24 */ virtual int getNbDirs() const = 0;
    /* 25 */ virtual int getNbDirsExpected() const = 0;
    /* 26 */ virtual int getPriority() const = 0;
    /* 27 */ virtual ZEL_SESSION_TYPE getSessionType() const = 0;
    /* 28 */ virtual int computePercent() const = 0;
    /* 29 */ virtual double getProgression() const = 0;
    /* 30 */ virtual void logToServer(char const* objectName, char const* progName, char const* fileName,
                                      char const* funcName, int fileLine, CamLogSeverity severity,
                                      char const* message) const = 0;
    /* 31 */ virtual IQueueList* getQueueList() const = 0;
    /* 32 */ virtual void setMetadataList(IMetadataList const* metadata) const = 0;
    /* 33 */ virtual void setStatusChangeCb(JobStatusChangeCb callback, void* userData) = 0;
    /* 34 */ virtual void waitForStatusChange(uint64_t interval) = 0;
    /* 35 */ virtual void setAutomatization(bool on) = 0;
    /* 36 */ virtual void setRetrieveCommandStatusCb(RetrieveCommandStatusCb callback, void* userData) = 0;
    /* 37 */ virtual IMediaList* getMediaList() = 0;
    /* 38 */ virtual int64_t getGlobalVolume() const = 0;
    /* 39 */ virtual int64_t getGlobalExpectedVolume() const = 0;
    /* 40 */ virtual VRS_JOB_ACTION getAction() const = 0;
    /* 41 */ virtual ZEL_bool_t isRestartable() const = 0;
    /* 42 */ virtual ZEL_bool_t getCAState() const = 0;
    /* 43 */ virtual void setCAState(ZEL_bool_t state) = 0;
    /* 44 */ virtual ~IRetrievalJob();
};

class ZEL_EXPORT RetrievalJob : public Job, public IRetrievalJob {
public:
    // Creates the job on the server ("create_job": the archive's node, the
    // Session's host name, the priority, J_TYPE 2). Capacities: 41 with the
    // mode first unless the mode is -1, then the list's, in order (81 with a
    // value beginning with "1" turns on directory creation); none at all
    // sends no capacity table. A refusal logs "Can't create retrieval job"
    // and throws the server's code. The record is not reloaded.
    RetrievalJob(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_RETRIEVAL_MODE mode,
                 ZEL_JOB_PRIORITY priority);
    RetrievalJob(const Archive* archive, ZEL_JOB_RETRIEVAL_MODE mode, ZEL_JOB_PRIORITY priority);
    RetrievalJob(const RetrievalJob&) = delete;
    RetrievalJob& operator=(const RetrievalJob&) = delete;
    ~RetrievalJob() override;

    // The host node given (0: unset), or found from the navigator's browse
    // type (-1 this host, 2 and 6 the navigator's platform, another 10).
    // The target is resolved (remote form, then proxy rules); an unknown
    // host with the CA state off throws 5; without directory creation the
    // target must exist. Immediate: one class now. Automatized: collected;
    // a zone is refused (1), thrown by retrieveObject, returned by
    // retrieveObjectInstance. A zone given to retrieveObject but never
    // set: 13. A navigator, object, instance or zone of another class: 13.
    CamRetCode retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object, int64_t hostNode,
                              const IPartialRetrievalZoneInfo* zone, char const* newName) override;
    CamRetCode retrieveObject(const IStorageNavigator* navigator, const IArchiveObject* object,
                              const IPartialRetrievalZoneInfo* zone, char const* newName) override;
    CamRetCode retrieveObjectInstance(const IStorageNavigator* navigator, const IArchiveObjectInstance* instance,
                                      int64_t hostNode, const IPartialRetrievalZoneInfo* zone,
                                      char const* newName) override;
    CamRetCode retrieveObjectInstance(const IStorageNavigator* navigator, const IArchiveObjectInstance* instance,
                                      const IPartialRetrievalZoneInfo* zone, char const* newName) override;
    // The previous mode; nothing sent.
    ZEL_JOB_RETRIEVAL_MODE setJobMode(ZEL_JOB_RETRIEVAL_MODE mode) override;
    // Sends the pending groups, then closes the job.
    CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) override;
    void setAutomatization(bool on) override;
    void setRetrieveCommandStatusCb(RetrieveCommandStatusCb callback, void* userData) override;

    ZEL_JOB_RETRIEVAL_MODE getRetrievalMode() const;
    bool getAutomatization() const;
    bool getCreateDirectory() const;
    // The objects waiting in automatized mode.
    size_t pendingCount() const;
    // "RetrievalJob( J_NODE=<node> )".
    std::string toString() const override;

    ZEL_JOB_FORWARDERS
    IMetadataList* getMetadataList() const override { return Job::getMetadataList(); }
    char const* getArchiveName() const override { return Job::getArchiveName(); }
    void setMetadataList(IMetadataList const* metadata) const override { Job::setMetadataList(metadata); }
    IMediaList* getMediaList() override { return Job::getMediaList(); }

private:
    // What one retrieval needs of an object or an instance.
    struct Source;
    // The objects of one target path: its resolved path (the last given
    // wins) and its items in the order added.
    struct PendingGroup {
        std::string resolvedPath;
        std::vector<QRC_Item> items;
    };
    using Groups = std::map<std::string, std::map<std::string, PendingGroup>>;

    void create(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_PRIORITY priority);
    int64_t hostOfNavigator(const IStorageNavigator* navigator) const;
    CamRetCode retrieve(const IStorageNavigator* navigator, const Source& source, int64_t hostNode,
                        const PartialRetrievalZoneInfo* zone, char const* newName, bool instance);
    bool addItem(const std::string& targetPath, const std::string& resolvedPath, const Source& source,
                 int64_t hostNode, int osType, char const* newName);
    void createQueueRestitutionClass(const std::string& targetPath, const std::string& resolvedPath,
                                     const Source& source, int64_t hostNode, int osType,
                                     const PartialRetrievalZoneInfo* zone, char const* newName);
    void createQueueRestitutionClass(int64_t hostNode, int osType, const std::string& targetPath,
                                     const PendingGroup& group);
    int osTypeOfHost(int64_t hostNode) const;
    [[noreturn]] void fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const;

    ZEL_JOB_RETRIEVAL_MODE _mode;
    bool _automatization = false;
    bool _createDirectory = false;
    Groups _groups;
    RetrieveCommandStatusCb _statusCb = nullptr;
    void* _statusCbData = nullptr;
};

} // namespace ZEL

#endif
