/*
 * ZEL::Job: the client's image of one job of the archive server, a copy of
 * its job row (CAMStr_Job) and a few fields of the client's own, behind
 * ZEL::IJob: reading the row, reloading it ("get_job_info"), acting on the
 * job (cancel, close, priority, validation) and waiting until its status
 * changes. The job kinds (archiving, retrieval, copy) derive from it.
 *
 * Every reload asks for the 24 columns of Job::columns(), in that order.
 * The three texts of the row (A_NAME, J_HOST, U_NAME) are kept in strings
 * of the job's own (the server client's texts live until its next
 * command); a missing text reads as empty.
 *
 * A failing operation records the server's last error in the Session when
 * a server command failed, writes one error line through the Session and
 * throws the code as a CamRetCode value.
 *
 * Path resolution (resolveRemotePath, then resolveProxyIO on its result)
 * goes through the Session's storage-class service; the texts the service
 * answers are copied at once (it keeps them until its next flush). Neither
 * helper throws: a path the service does not resolve, or a job without a
 * Session or service, leaves the path and the caller's values unchanged.
 *
 * Beyond its own record: its queues and the media of its queues (backup
 * and restore jobs; the media library state asked once for the whole
 * list), its metadata by "J_NODE", its father (the job owning the queue
 * Q_NODE_FATHER), its brothers (the jobs of that father queue), its
 * children (a template job's: the jobs of its first queue) and lines of the
 * server's log attached to it.
 */
#ifndef ZEL_CAMCPP_JOB_H
#define ZEL_CAMCPP_JOB_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IJob;
class IJobList;
class IMediaList;
class IMetadataList;
class IQueueList;

// Called by waitForStatusChange when the status changed: the job and the
// user data given with it; true ends the wait.
typedef bool (*JobStatusChangeCb)(const IJob* job, void* userData);

class ZEL_EXPORT IJob {
public:
    ZEL_INTERFACE(IJob)
    /*  0 */ virtual int64_t getJobNode() const = 0;
    /*  1 */ virtual CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) = 0;
    /*  2 */ virtual CamRetCode cancel() = 0;
    /*  3 */ virtual CamRetCode setPriority(ZEL_JOB_PRIORITY priority) = 0;
    /*  4 */ virtual IMetadataList* getMetadataList() const = 0;
    /*  5 */ virtual void refresh() = 0;
    /*  6 */ virtual ZEL_bool_t isActive() const = 0;
    /*  7 */ virtual ZEL_bool_t isCanceled() const = 0;
    /*  8 */ virtual ZEL_JOB_STATUS getStatus() const = 0;
    /*  9 */ virtual ZEL_JOB_TYPE getType() const = 0;
    /* 10 */ virtual int64_t getVolume() const = 0;
    /* 11 */ virtual int64_t getExpectedVolume() const = 0;
    /* 12 */ virtual char const* getArchiveName() const = 0;
    /* 13 */ virtual char const* getHost() const = 0;
    /* 14 */ virtual char const* getUsername() const = 0;
    /* 15 */ virtual int64_t getUpdateDate() const = 0;
    /* 16 */ virtual int64_t getSubmmissionDate() const = 0;
    /* 17 */ virtual int getNbFiles() const = 0;
    /* 18 */ virtual int getNbFilesExpected() const = 0;
    /* 19 */ virtual int getNbDirs() const = 0;
    /* 20 */ virtual int getNbDirsExpected() const = 0;
    /* 21 */ virtual int getPriority() const = 0;
    /* 22 */ virtual ZEL_SESSION_TYPE getSessionType() const = 0;
    /* 23 */ virtual VRS_JOB_ACTION getAction() const = 0;
    /* 24 */ virtual int computePercent() const = 0;
    /* 25 */ virtual double getProgression() const = 0;
    /* 26 */ virtual CamRetCode validate(ZEL_bool_t accept) = 0;
    /* 27 */ virtual void logToServer(char const* objectName, char const* progName, char const* fileName,
                                      char const* funcName, int fileLine, CamLogSeverity severity,
                                      char const* message) const = 0;
    /* 28 */ virtual IQueueList* getQueueList() const = 0;
    /* 29 */ virtual void setMetadataList(IMetadataList const* metadata) const = 0;
    /* 30 */ virtual void setStatusChangeCb(JobStatusChangeCb callback, void* userData) = 0;
    /* 31 */ virtual void waitForStatusChange(uint64_t interval) = 0;
    /* 32 */ virtual IMediaList* getMediaList() = 0;
    /* 33 */ virtual IJob* getFather() const = 0;
    /* 34 */ virtual IJobList* getBrothers() const = 0;
    /* 35 */ virtual IJobList* getChildren() const = 0;
    /* 36 */ virtual int64_t getGlobalVolume() const = 0;
    /* 37 */ virtual int64_t getGlobalExpectedVolume() const = 0;
    /* 38 */ virtual ZEL_bool_t isMonitorable() const = 0;
    /* 39 */ virtual ZEL_bool_t isRestartable() const = 0;
    /* 40 */ virtual ZEL_bool_t getCAState() const = 0;
    /* 41 */ virtual void setCAState(ZEL_bool_t state) = 0;
    /* 42 */ virtual ~IJob();
};

class ZEL_EXPORT Job : public ZelAbstract, public virtual IJob {
public:
    // The columns every reload and every job list ask for, in order (24
    // field ids, then CAM_FIELD_LIST_END).
    static const uint32_t* columns();
    static constexpr size_t kColumnCount = 24;

    // From a row a job list delivered (loaded as a reload loads it); no
    // request. A null row gives an empty record.
    Job(const Session* session, const CAMStr_Job* record);
    // A cleared record of that node, reloaded unless the node is -1.
    Job(const Session* session, int64_t node);
    // The record, the names, the canceled flag, the callback and the CA
    // state, without the close arguments; reloaded when the node is above 0.
    Job(const Job* other);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Flushes the Session's storage-class lists, frees the close arguments
    // (of every close).
    ~Job() override;

    int64_t getJobNode() const override;
    CamRetCode close(ZEL_bool_t* execute, char*** argv, int* argc) override;
    CamRetCode cancel() override;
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
    VRS_JOB_ACTION getAction() const override;
    int computePercent() const override;
    double getProgression() const override;
    CamRetCode validate(ZEL_bool_t accept) override;
    void logToServer(char const* objectName, char const* progName, char const* fileName, char const* funcName,
                     int fileLine, CamLogSeverity severity, char const* message) const override;
    IQueueList* getQueueList() const override;
    void setMetadataList(IMetadataList const* metadata) const override;
    void setStatusChangeCb(JobStatusChangeCb callback, void* userData) override;
    void waitForStatusChange(uint64_t interval) override;
    IMediaList* getMediaList() override;
    IJob* getFather() const override;
    IJobList* getBrothers() const override;
    IJobList* getChildren() const override;
    int64_t getGlobalVolume() const override;
    int64_t getGlobalExpectedVolume() const override;
    ZEL_bool_t isMonitorable() const override;
    ZEL_bool_t isRestartable() const override;
    ZEL_bool_t getCAState() const override;
    void setCAState(ZEL_bool_t state) override;

    void setJobNode(int64_t node);

    // The global form of a path another host serves: on the service's 4
    // the caller's host node and OS type take the service's and its text
    // is returned; otherwise the path as given, the values untouched.
    std::string resolveRemotePath(const std::string& path, int64_t* hostNode, int* osType) const;
    // The path as a proxy rule moves it: on the service's 7 the caller's
    // pair goes into the previous pair, the caller's pair takes the
    // service's and its text is returned. Otherwise the path as given; a
    // "cifs@" share path ("cifs@" and two backslashes, any case) of OS
    // type 1 under a light-weight connection (connect type 0x80000) then
    // takes OS type 2.
    std::string resolveProxyIO(const std::string& path, int64_t* hostNode, int* osType, int64_t* prevHostNode,
                               int* prevOsType) const;
    // "Job( J_NODE=... J_RESTARTABLE=... )".
    virtual std::string toString() const;

private:
    void _setJobInfos(const CAMStr_Job* record);
    void freeCloseArguments();
    // Records the server's word, logs the error line and throws rc.
    [[noreturn]] void fail(CamRetCode rc, char const* where, char const* text, bool serverFailed) const;

    CAMStr_Job _record;
    std::string _archiveName;
    std::string _hostName;
    std::string _userName;
    ZEL_bool_t _canceled = ZEL_FALSE;
    JobStatusChangeCb _statusChangeCb = nullptr;
    void* _statusChangeData = nullptr;
    ZEL_bool_t _caState = ZEL_FALSE;
    // Every array close handed out, kept until the job goes.
    std::vector<char**> _closeArguments;
};

} // namespace ZEL

// A job kind whose own interface repeats operations of ZEL::IJob (ICopyJob,
// IRetrievalJob) answers them all through ZEL::Job: ZEL_JOB_FORWARDERS, in
// its class body, declares those it shares with every such kind, each one
// line calling the Job member of that name (inline, overriding Job's slot
// and the kind interface's alike). A kind adds the others it repeats.
#define ZEL_JOB_FORWARDERS                                                                                      \
    int64_t getJobNode() const override { return Job::getJobNode(); }                                           \
    CamRetCode cancel() override { return Job::cancel(); }                                                      \
    CamRetCode setPriority(ZEL_JOB_PRIORITY priority) override { return Job::setPriority(priority); }           \
    void refresh() override { Job::refresh(); }                                                                 \
    ZEL_bool_t isActive() const override { return Job::isActive(); }                                            \
    ZEL_bool_t isCanceled() const override { return Job::isCanceled(); }                                        \
    ZEL_JOB_STATUS getStatus() const override { return Job::getStatus(); }                                      \
    ZEL_JOB_TYPE getType() const override { return Job::getType(); }                                            \
    int64_t getVolume() const override { return Job::getVolume(); }                                             \
    int64_t getExpectedVolume() const override { return Job::getExpectedVolume(); }                             \
    char const* getHost() const override { return Job::getHost(); }                                             \
    char const* getUsername() const override { return Job::getUsername(); }                                     \
    int64_t getUpdateDate() const override { return Job::getUpdateDate(); }                                     \
    int64_t getSubmmissionDate() const override { return Job::getSubmmissionDate(); }                           \
    int getNbFiles() const override { return Job::getNbFiles(); }                                               \
    int getNbFilesExpected() const override { return Job::getNbFilesExpected(); }                               \
    int getNbDirs() const override { return Job::getNbDirs(); }                                                 \
    int getNbDirsExpected() const override { return Job::getNbDirsExpected(); }                                 \
    int getPriority() const override { return Job::getPriority(); }                                             \
    ZEL_SESSION_TYPE getSessionType() const override { return Job::getSessionType(); }                          \
    int computePercent() const override { return Job::computePercent(); }                                       \
    double getProgression() const override { return Job::getProgression(); }                                    \
    void logToServer(char const* objectName, char const* progName, char const* fileName, char const* funcName,  \
                     int fileLine, CamLogSeverity severity, char const* message) const override                 \
    {                                                                                                           \
        Job::logToServer(objectName, progName, fileName, funcName, fileLine, severity, message);                \
    }                                                                                                           \
    IQueueList* getQueueList() const override { return Job::getQueueList(); }                                   \
    void setStatusChangeCb(JobStatusChangeCb callback, void* userData) override                                 \
    {                                                                                                           \
        Job::setStatusChangeCb(callback, userData);                                                             \
    }                                                                                                           \
    void waitForStatusChange(uint64_t interval) override { Job::waitForStatusChange(interval); }                \
    int64_t getGlobalVolume() const override { return Job::getGlobalVolume(); }                                 \
    int64_t getGlobalExpectedVolume() const override { return Job::getGlobalExpectedVolume(); }                 \
    VRS_JOB_ACTION getAction() const override { return Job::getAction(); }                                      \
    ZEL_bool_t isRestartable() const override { return Job::isRestartable(); }                                  \
    ZEL_bool_t getCAState() const override { return Job::getCAState(); }                                        \
    void setCAState(ZEL_bool_t state) override { Job::setCAState(state); }

#endif
