/*
 * ZEL::ArchivingJob: a job that archives local or remote objects into one
 * archive of the server, behind ZEL::IArchivingJob. The constructor creates
 * the job on the server ("create_job") with the capacities given; the
 * caller then chooses how objects go out (the job mode, and class
 * automation: sources handed to the storage-class service until close)
 * and closes it. What every job kind shares (record, status, reload,
 * cancel, validation, priority, waiting) is ZEL::Job's.
 *
 * The job mode -1 means "not set": the mode is then asked of the archive
 * per host (capacity 45 at the host's node). Modes 0 and 4 let the client
 * walk directories itself; any other mode sends each given object alone.
 *
 * Adding objects (slots 0 and 1): the source's path is resolved to the
 * host that holds it, one queue archive class is created for it and the
 * source, with every entry below it in the modes that let the client walk
 * (0 and 4), goes out in one "add_object_on_job_archive" request. Entries
 * the client cannot read (delete as well, under a post-archive policy) go
 * to the exclusion list; entries the archive's expressions reject are
 * left out (the excludes counted); stubs are passed over; local files get
 * the archive's digest. A directory reached again through a link to the
 * source or to a directory being walked above it is recorded, not walked
 * again. With class automation on, sources go to the Session's
 * storage-class service instead and are sent, one queue archive class per
 * storage class, when the job is closed.
 *
 * Failures record the server's error in the Session where a server command
 * failed, write one error line and throw the code as a CamRetCode value.
 */
#ifndef ZEL_CAMCPP_ARCHIVINGJOB_H
#define ZEL_CAMCPP_ARCHIVINGJOB_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/job.h"

namespace ZEL {

class Archive;
class IArchiveObject;
class ICapacityList;
class IMetadataList;
class IQueueList;
class IStorageNavigator;
class IStorageObjectList;
class StorageNavigator;
class StorageObjectList;
class StorageStat;
}

struct s_SQMClass;

namespace ZEL {

class ZEL_EXPORT IArchivingJob {
public:
    ZEL_INTERFACE(IArchivingJob)
    /*  0 */ virtual CamRetCode addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target,
                                               const IMetadataList* metadata) = 0;
    /*  1 */ virtual CamRetCode addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target,
                                               int64_t hostNode, const IMetadataList* metadata) = 0;
    /*  2 */ virtual ZEL_JOB_MODE setJobMode(ZEL_JOB_MODE mode) = 0;
    /*  3 */ virtual ZEL_bool_t setClassAutomatization(ZEL_bool_t on) = 0;
    /*  4 */ virtual int64_t getJobNode() const = 0;
    /*  5 */ virtual CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) = 0;
    /*  6 */ virtual CamRetCode cancel() = 0;
    /*  7 */ virtual CamRetCode validate(ZEL_bool_t accept) = 0;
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
    /* 35 */ virtual int64_t getGlobalVolume() const = 0;
    /* 36 */ virtual int64_t getGlobalExpectedVolume() const = 0;
    /* 37 */ virtual VRS_JOB_ACTION getAction() const = 0;
    /* 38 */ virtual ZEL_bool_t isRestartable() const = 0;
    /* 39 */ virtual const IStorageObjectList* getExclusionList() const = 0;
    /* 40 */ virtual void flushExclusionList() = 0;
    /* 41 */ virtual ZEL_bool_t getCAState() const = 0;
    /* 42 */ virtual void setCAState(ZEL_bool_t state) = 0;
    /* 43 */ virtual ~IArchivingJob();
};

class ZEL_EXPORT ArchivingJob : public Job, public IArchivingJob {
public:
    // The digest type "unset" that a job has until one is given.
    static constexpr int32_t kDigestUnset = static_cast<int32_t>(0x80000001u);
    static constexpr size_t kReadBufferSize = 131072;

    // Creates the job on the server: the archive's node, the Session's host
    // name, the priority, type 1, and the capacities (kind and job value)
    // when a list is given. 13 without an archive (nothing logged: no
    // Session yet); a refusal: "Can't create archiving job", error pushed,
    // the server client's code.
    ArchivingJob(const Archive* archive, const ICapacityList* capacities, ZEL_JOB_MODE mode,
                 ZEL_JOB_PRIORITY priority);
    // An empty job of the Session: node -1, no archive, no exclusion list;
    // sends nothing.
    explicit ArchivingJob(const Session* session);
    ArchivingJob(const ArchivingJob&) = delete;
    ArchivingJob& operator=(const ArchivingJob&) = delete;
    ~ArchivingJob() override;

    CamRetCode addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target,
                              const IMetadataList* metadata) override;
    CamRetCode addObjectOnJob(const IStorageNavigator* navigator, const IArchiveObject* target, int64_t hostNode,
                              const IMetadataList* metadata) override;
    // The previous mode. With class automation on only 0 and 4: "Unable to
    // change JobMode when setClassAutomatization is set", 13, unchanged.
    ZEL_JOB_MODE setJobMode(ZEL_JOB_MODE mode) override;
    // The previous setting. A change after an object was added: "Unable to
    // change setClassAutomatization after Object Added", 13. Switching on
    // sets the mode: 4 with the post-archive policy flag, else 0.
    ZEL_bool_t setClassAutomatization(ZEL_bool_t on) override;
    int64_t getJobNode() const override;
    // With class automation on, sends the storage classes first; then
    // closes as every job does. A class refused without a throw still lets
    // the job close, and its code (the first such) is returned instead of 0,
    // with "Storage classes not all sent" logged.
    CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) override;
    CamRetCode cancel() override;
    CamRetCode validate(ZEL_bool_t accept) override;
    CamRetCode setPriority(ZEL_JOB_PRIORITY priority) override;
    IMetadataList* getMetadataList() const override;
    void refresh() override;
    ZEL_bool_t isActive() const override;
    ZEL_bool_t isCanceled() const override;
    ZEL_JOB_STATUS getStatus() const override;
    ZEL_JOB_TYPE getType() const override;
    int64_t getVolume() const override;
    int64_t getExpectedVolume() const override;
    char const* getArchiveName() const override;
    char const* getHost() const override;
    char const* getUsername() const override;
    int64_t getUpdateDate() const override;
    int64_t getSubmmissionDate() const override;
    int getNbFiles() const override;
    int getNbFilesExpected() const override;
    int getNbDirs() const override;
    int getNbDirsExpected() const override;
    int getPriority() const override;
    ZEL_SESSION_TYPE getSessionType() const override;
    int computePercent() const override;
    double getProgression() const override;
    void logToServer(char const* objectName, char const* progName, char const* fileName, char const* funcName,
                     int fileLine, CamLogSeverity severity, char const* message) const override;
    IQueueList* getQueueList() const override;
    void setMetadataList(IMetadataList const* metadata) const override;
    void setStatusChangeCb(JobStatusChangeCb callback, void* userData) override;
    void waitForStatusChange(uint64_t interval) override;
    int64_t getGlobalVolume() const override;
    int64_t getGlobalExpectedVolume() const override;
    VRS_JOB_ACTION getAction() const override;
    ZEL_bool_t isRestartable() const override;
    // The list itself (null for a job built from a Session alone).
    const IStorageObjectList* getExclusionList() const override;
    // Empties the list, destroying the navigators it holds.
    void flushExclusionList() override;
    ZEL_bool_t getCAState() const override;
    void setCAState(ZEL_bool_t state) override;

    // "ArchivingJob( J_NODE=n )".
    std::string toString() const override;

    bool crossLink() const;
    void setCrossLink(bool crossLink);
    // The mode field as it stands (-1: asked per host).
    ZEL_JOB_MODE getJobMode() const;
    int32_t getDigestTypeOnSelect() const;
    void setDigestTypeOnSelect(int digestType);
    // Whether the capacities given at creation held kind 4.
    bool hasPostArchivePolicy() const;
    ZEL_bool_t getClassAutomatization() const;
    // The job's navigator (not a copy; null until the first add).
    StorageNavigator* getStorageNavigator();
    // Stores the pointer and owns it; the previous one is not deleted.
    void setStorageNavigator(StorageNavigator* navigator);
    // The mode for objects of a host: the mode field unless it is -1; then
    // 0 for the unset node, else the archive's capacity 45 at the host's
    // node read as a decimal number (0 when it is not one).
    ZEL_JOB_MODE computeJobMode(int64_t hostNode) const;
    // The archive the job was created on; 13 when it has none.
    const Archive* _getParentArchive() const;

    // The direct add: one queue archive class for the source and one
    // request of its records (the walk's too in modes 0 and 4). 1 without
    // sending anything when the source is a stub; 0 when sent. Failures
    // are thrown.
    CamRetCode addObjectOnJobAsync(const IStorageNavigator* navigator, const IArchiveObject* target,
                                   int64_t hostNode, const IMetadataList* metadata);
    // One storage class of the service: its queue archive class, then one
    // request per source of the class. 13, nothing sent, when the mode for
    // the class's host lets the client walk nothing.
    CamRetCode addObjectOnJobWithClass(s_SQMClass* pClass);
    // Where a source of a storage class is read: the class's source path
    // (local navigators) or its network path, followed by the whole
    // relative path (which starts with its separator). The record names
    // the source by the relative path without that first character.
    static std::string classObjectPath(char const* sourcePath, char const* networkPath, bool local,
                                       char const* relativePath);
    // Excluded by the archive's expressions during the last add.
    int64_t getExcludedFileCount() const;
    int64_t getExcludedDirCount() const;

    // The archive's four expressions, each compiled once for an add.
    struct Filters;
    // The records of one request; they own their texts.
    struct Records;

private:
    [[noreturn]] void fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const;

    // Records rc in the Session, writes the line and throws rc.
    [[noreturn]] void addFailed(CamRetCode rc, char const* where, char const* text) const;
    // The texts of a source's failures: the context of the steps, the
    // context of the closing line, the line of a first record that cannot
    // be made, and the closing line.
    struct SendTexts {
        char const* where;
        char const* misspelt;
        char const* firstFailed;
        char const* failed;
    };
    // The source's record, the walk below it when `walk` and the source is
    // a directory, and one request of them all with the criteria of
    // `metadata`. Failures are recorded in the Session, closed with
    // texts.failed and thrown.
    void sendSource(int64_t classNode, StorageNavigator* navigator, const std::string& path,
                    const std::string& relative, const StorageStat* stat, bool walk, const IMetadataList* metadata,
                    const Filters& filters, const SendTexts& texts);
    CamRetCode addToStorageClasses(const StorageNavigator* navigator, const IArchiveObject* target, int64_t hostNode,
                                   const IMetadataList* metadata);
    // Sends every class the service hands out; the first non-zero result
    // of a class, 0 when all were sent or none came.
    CamRetCode _asyncSend();
    CamRetCode _AddObjectRecursive(int64_t classNode, StorageNavigator* directory, char const* relativePath,
                                   Records& records, bool crossLink, const Filters& filters,
                                   std::vector<std::string>& walking);
    ZEL_bool_t checkIsAddObjectToJob(char const* fullPath, ZEL_OBJECT type, const Filters& filters);
    CamRetCode _skipStub(Session* session, const StorageStat* stat) const;
    // A local FIFO, socket or device node holds no data the job can
    // archive: it goes to the exclusion list (a copy of the navigator) with
    // a warning naming it, and true is returned; anything else gives false.
    bool excludeSpecialObject(const StorageNavigator* navigator, const StorageStat* stat, char const* where);
    // famFlags: the file access layer's read flags (times left as they
    // were; a recall for offline data taken).
    CamRetCode _computeDigest(char const* path, uint32_t type, uint32_t format,
                              CAMStr_ObjectOnQueueArchiveClass* record, uint32_t famFlags);
    // Fills the record's digest columns under the job's rule; a failure
    // logs "compute digest failed" with the caller's context and gives the
    // digest's code.
    CamRetCode digestOf(char const* path, ZEL_BROWSE_TYPE kind, const StorageStat* stat,
                        CAMStr_ObjectOnQueueArchiveClass* record, char const* where);
    int64_t createQueueArchiveClass(int64_t parentNode, int objectType, char const* name, char const* resolvedPath,
                                    char const* navigatorPath, int64_t hostNode, int osType, int64_t originHostNode,
                                    int originOsType, int archiveMode);
    static uint32_t setupMetadaList(CAMStr_Criterion*& criteria, const IMetadataList* metadata);
    static void cleanUpMetadataList(CAMStr_Criterion*& criteria, uint32_t count);

    const Archive* _pParentArchive = nullptr;
    ZEL_JOB_MODE _jobMode;
    ZEL_bool_t _classAutomatization = ZEL_FALSE;
    bool _crossLink = true;
    int32_t _objectsAdded = 0;
    StorageNavigator* _navigator = nullptr;
    StorageObjectList* _exclusionList = nullptr;
    int32_t _postArchivePolicy = 0;
    int64_t _excludedFiles = 0;
    int64_t _excludedDirs = 0;
    // The entries of the last walk passed over because their stat failed.
    int64_t _unreadable = 0;
    int32_t _digestTypeOnSelect = kDigestUnset;
    // The block buffer and the result of the file digests.
    unsigned char _readBuffer[kReadBufferSize];
    unsigned char _digestResult[256];
    uint64_t _digestLength = 0;
    void* _famContext = nullptr;
    void* _dcmContext = nullptr;
};

} // namespace ZEL

#endif
