/*
 * ZEL::CopyJob: a copy job of the archive server (type 17), to which pairs
 * of a source and a target location are added, each given as a storage
 * navigator; each pair becomes one queue copy class of the job
 * ("create_queue_copy_class"). Made by the Session's createCopyJob; every
 * operation of ZEL::Job applies (a copy job is not monitorable).
 *
 * A location's host node, OS type and path: a navigator on an archiving
 * platform (browse types 2 and 6) gives the platform's node and its global
 * path; any other gives the Session's own host node (unset when the server
 * does not know it) and its full path as the storage-class service resolves
 * it; then the proxy rules may move it to a proxy's host and path, the
 * first pair kept as the location's origin.
 */
#ifndef ZEL_CAMCPP_COPYJOB_H
#define ZEL_CAMCPP_COPYJOB_H

#include <stdint.h>

#include <string>

#include "zel/camcpp/job.h"

namespace ZEL {

class ICapacityList;
class IStorageNavigator;

class ZEL_EXPORT ICopyJob {
public:
    ZEL_INTERFACE(ICopyJob)
    /*  0 */ virtual CamRetCode addObjectOnJob(const IStorageNavigator* source, const IStorageNavigator* target) = 0;
    /*  1 */ virtual ZEL_JOB_COPY_MODE setJobMode(ZEL_JOB_COPY_MODE mode) = 0;
    /*  2 */ virtual int64_t getJobNode() const = 0;
    /*  3 */ virtual CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) = 0;
    /*  4 */ virtual CamRetCode cancel() = 0;
    /*  5 */ virtual CamRetCode validate(ZEL_bool_t accept) = 0;
    /*  6 */ virtual CamRetCode setPriority(ZEL_JOB_PRIORITY priority) = 0;
    /*  7 */ virtual void refresh() = 0;
    /*  8 */ virtual ZEL_bool_t isActive() const = 0;
    /*  9 */ virtual ZEL_bool_t isCanceled() const = 0;
    /* 10 */ virtual ZEL_JOB_STATUS getStatus() const = 0;
    /* 11 */ virtual ZEL_JOB_TYPE getType() const = 0;
    /* 12 */ virtual int64_t getVolume() const = 0;
    /* 13 */ virtual int64_t getExpectedVolume() const = 0;
    /* 14 */ virtual char const* getHost() const = 0;
    /* 15 */ virtual char const* getUsername() const = 0;
    /* 16 */ virtual int64_t getUpdateDate() const = 0;
    /* 17 */ virtual int64_t getSubmmissionDate() const = 0;
    /* 18 */ virtual int getNbFiles() const = 0;
    /* 19 */ virtual int getNbFilesExpected() const = 0;
    /* 20 */ virtual int getNbDirs() const = 0;
    /* 21 */ virtual int getNbDirsExpected() const = 0;
    /* 22 */ virtual int getPriority() const = 0;
    /* 23 */ virtual ZEL_SESSION_TYPE getSessionType() const = 0;
    /* 24 */ virtual int computePercent() const = 0;
    /* 25 */ virtual double getProgression() const = 0;
    /* 26 */ virtual void logToServer(char const* objectName, char const* progName, char const* fileName,
                                      char const* funcName, int fileLine, CamLogSeverity severity,
                                      char const* message) const = 0;
    /* 27 */ virtual IQueueList* getQueueList() const = 0;
    /* 28 */ virtual void setStatusChangeCb(JobStatusChangeCb callback, void* userData) = 0;
    /* 29 */ virtual void waitForStatusChange(uint64_t interval) = 0;
    /* 30 */ virtual int64_t getGlobalVolume() const = 0;
    /* 31 */ virtual int64_t getGlobalExpectedVolume() const = 0;
    /* 32 */ virtual VRS_JOB_ACTION getAction() const = 0;
    /* 33 */ virtual ZEL_bool_t isRestartable() const = 0;
    /* 34 */ virtual ZEL_bool_t getCAState() const = 0;
    /* 35 */ virtual void setCAState(ZEL_bool_t state) = 0;
    /* 36 */ virtual ~ICopyJob();
};

class ZEL_EXPORT CopyJob : public Job, public ICopyJob {
public:
    // Creates the job on the server ("create_job": J_TYPE 17, J_OS_TYPE 2,
    // the Session's host name, the priority, and each capacity's node and
    // job value); a refusal logs "Can't create copy job" and throws the
    // server's code. The record is not reloaded.
    CopyJob(const Session* session, const ICapacityList* capacities, ZEL_JOB_COPY_MODE mode,
            ZEL_JOB_PRIORITY priority);
    // The job base's copy (reloaded) and the three fields.
    CopyJob(const CopyJob& other);
    CopyJob& operator=(const CopyJob&) = delete;
    ~CopyJob() override;

    // A navigator null or of another class: "Parameters error" and 13.
    // A side on this host while the CA state is off and the server does not
    // know this host, or a target other than a directory: 10 before any
    // request. Otherwise addObjectOnJobAsync; its 0 marks objects added.
    CamRetCode addObjectOnJob(const IStorageNavigator* source, const IStorageNavigator* target) override;
    // The previous mode; nothing sent.
    ZEL_JOB_COPY_MODE setJobMode(ZEL_JOB_COPY_MODE mode) override;
    CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) override;

    // One queue copy class of the pair: 10 with a line for an unknown host
    // that the CA state or the synchronization flag refuses; otherwise the
    // server client's code as it is (never thrown).
    CamRetCode addObjectOnJobAsync(const IStorageNavigator* source, const IStorageNavigator* target);

    // "CopyJob( J_NODE=<node> )".
    std::string toString() const override;

    ZEL_JOB_FORWARDERS
    CamRetCode validate(ZEL_bool_t accept) override { return Job::validate(accept); }

private:
    // One side of a pair as it is sent.
    struct Side {
        int64_t hostNode;
        int osType;
        int64_t previousHostNode;
        int previousOsType;
        std::string fullPath;
        std::string resolvedPath;
    };
    Side locate(const IStorageNavigator* navigator) const;

    ZEL_JOB_COPY_MODE _mode;
    bool _objectsAdded = false;
    bool _synchronization = false;
};

} // namespace ZEL

#endif
