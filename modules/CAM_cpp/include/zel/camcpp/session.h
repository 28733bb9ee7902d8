/*
 * ZEL::Session: the root object. A caller makes one with new_ISession,
 * gives it a log sink, opens its four module contexts (initModule: the file
 * access layer in UTF-8, the server client, the digest library and the
 * storage-class and path service), connects, asks for root objects, then
 * disconnects, closes and deletes it (the destructor disconnects and closes
 * what the caller left open, and throws nothing).
 *
 * Every other object holds a plain pointer to its Session and reaches the
 * contexts, the sink and the last-error stack through it. A Session and
 * what it made are used by one thread at a time.
 *
 * ISession's operations are in their fixed slot order. The root getters of
 * archives, jobs, navigators, metadata, storage managers, policies,
 * applications, media rules, tasks, copy and one-call jobs and the empty
 * containers are declared in their slots; until their classes exist they
 * send nothing and throw CamRetCode 10 (ZEL_CAM_RC_ERR_NOT_SUPP). Each group
 * lives in a source file of its own (Src/session_<group>.cpp).
 *
 * Failures: one error line through the sink (where "Session::<op>()"),
 * then the code thrown by value (CamRetCode, FamRetCode, DCMRetCode,
 * SqmRetCode). A context asked for before initModule or after closeModule
 * throws CamRetCode 58.
 */
#ifndef ZEL_CAMCPP_SESSION_H
#define ZEL_CAMCPP_SESSION_H

#include <stdint.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/logclass.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IApplication;
class IApplicationList;
class IArchive;
class IArchiveList;
class IArchiveObjectList;
class IArchiveOrganisationList;
class IArchivingPlatform;
class IArchivingPlatformList;
class IArchivingPoliciesList;
class IArchivingPolicy;
class ICapacityList;
class ICopyJob;
class IHostInfo;
class IJob;
class IJobList;
class IJobParam;
class IMediaRuleList;
class IMetadata;
class IMetadataList;
class IMetadataOrganisationList;
class IPartialRetrievalZoneInfo;
class IStorageManager;
class IStorageManagerList;
class IStorageNavigator;
class ITask;
class ITaskFamilyList;
class ITaskList;
class HostInfo;
class ProxyIoList;

class ZEL_EXPORT ISession {
public:
    ZEL_INTERFACE(ISession)
    /*  1 */ virtual void setLogClass(ILogClass* logClass, void const* context) = 0;
    /*  2 */ virtual void logToServer(char const* objectName, char const* progName, char const* fileName,
                                      char const* funcName, int fileLine, CamLogSeverity severity,
                                      char const* message) const = 0;
    /*  3 */ virtual CamRetCode initModule(char const* user, char const* password, char const* domain,
                                           char const* server, int port, char const* database, bool https,
                                           char const* proxyDomain, ZEL_bool_t lwsMode) = 0;
    /*  4 */ virtual CamRetCode closeModule() = 0;
    /*  5 */ virtual CamRetCode connect(char const* applicationName, char const* applicationVersion,
                                        char const* applicationKey) = 0;
    /*  6 */ virtual CamRetCode disconnect() = 0;
    /*  7 */ virtual char const* getClientVersion() const = 0;
    /*  8 */ virtual char const* getServerVersion() = 0;
    /*  9 */ virtual int64_t quickArchive(char const* archiveName, char const* localPath,
                                          char const* archivePath, char const* hostName) = 0;
    /* 10 */ virtual int64_t quickRetrieve(char const* archiveName, char const* localPath,
                                           char const* archivePath, char const* hostName) = 0;
    /* 11 */ virtual IHostInfo* getHostInfo(char const* hostName) const = 0;
    /* 12 */ virtual ZEL_bool_t isConnected() const = 0;
    /* 13 */ virtual IArchiveList* getArchiveList() const = 0;
    /* 14 */ virtual IArchive* getArchive(int node) const = 0;
    /* 15 */ virtual IArchive* getArchive(char const* name) const = 0;
    /* 16 */ virtual char const* getServerName() const = 0;
    /* 17 */ virtual IJobList* getJobList(ZEL_JOB_FILTER filter, int64_t value) const = 0;
    /* 18 */ virtual IJobList* getJobList(ZEL_JOB_STATUS status, int64_t after, ZEL_JOB_FILTER afterColumn,
                                          int64_t before, ZEL_JOB_FILTER beforeColumn) const = 0;
    /* 19 */ virtual IJob* getJob(int64_t node) const = 0;
    /* 20 */ virtual IStorageNavigator* getPrimaryStorageNavigator() = 0;
    /* 21 */ virtual IStorageNavigator* getStorageNavigator(IArchivingPlatform const* platform,
                                                            ZEL_OS_TYPE osType) = 0;
    /* 22 */ virtual IStorageNavigator* getStorageNavigator(IArchivingPlatform const* platform,
                                                            char const* osType) = 0;
    /* 23 */ virtual CamRetCode getLastError(ZELServerErrorCode& serverError) = 0;
    /* 24 */ virtual IMetadataList* getMetadataListV1(ZEL_bool_t flag) const = 0;
    /* 25 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 26 */ virtual IMetadataList* getCustomMetadataList() const = 0;
    /* 27 */ virtual IMetadataList* getCurrentApplicationMetadataList() const = 0;
    /* 28 */ virtual IMetadata* getCustomMetadataByName(char const* name) const = 0;
    /* 29 */ virtual IArchiveObjectList* searchByMetadata(IMetadataList* metadata, char const* options) = 0;
    /* 30 */ virtual IMetadataList* getRootMetadataList() const = 0;
    /* 31 */ virtual IMetadataOrganisationList* getRootMetadataOrganisationList() const = 0;
    /* 32 */ virtual ICapacityList* getEmptyCapacityList() const = 0;
    /* 33 */ virtual IMetadataList* getEmptyMetadataList() const = 0;
    /* 34 */ virtual IPartialRetrievalZoneInfo* getEmptyPartialRetrievalZoneInfo() const = 0;
    /* 35 */ virtual IStorageManagerList* getStorageManagerList() const = 0;
    /* 36 */ virtual IStorageManager* getStorageManager(uint64_t node) const = 0;
    /* 37 */ virtual IStorageManager* getStorageManager(char const* name) const = 0;
    /* 38 */ virtual IArchivingPoliciesList* getArchivingPolicies() const = 0;
    /* 39 */ virtual IArchivingPolicy* getArchivingPolicy(char const* name) const = 0;
    /* 40 */ virtual IApplication* getApplicationByName(char const* name) const = 0;
    /* 41 */ virtual IApplication* getApplicationByKey(char const* key) const = 0;
    /* 42 */ virtual IApplication* getApplicationByNode(int64_t node) const = 0;
    /* 43 */ virtual IApplicationList* getApplicationList() const = 0;
    /* 44 */ virtual IMediaRuleList* getMediaRuleList() const = 0;
    /* 45 */ virtual IArchiveList* getRootArchiveList() const = 0;
    /* 46 */ virtual IArchiveOrganisationList* getRootArchiveOrganisationList() const = 0;
    /* 47 */ virtual IArchivingPlatformList* getArchivingPlatformList() const = 0;
    /* 48 */ virtual ICopyJob* createCopyJob(IJobParam const* parameters) const = 0;
    /* 49 */ virtual ICopyJob* createCopyJob(ICapacityList const* capacities, ZEL_JOB_COPY_MODE mode,
                                             ZEL_JOB_PRIORITY priority) const = 0;
    /* 50 */ virtual ITaskList* getTaskList() const = 0;
    /* 51 */ virtual ITaskList* getTaskListByFamily(ZEL_TASK_FAMILY family) const = 0;
    /* 52 */ virtual ITask* getTaskByName(char* name) const = 0;
    /* 53 */ virtual ITaskFamilyList* getTaskFamilyList() const = 0;
    /* 54 */ virtual ~ISession();
};

class ZEL_EXPORT Session : public ZelAbstract, public ISession {
public:
    // Nothing opened: the host name read, the client version set, its own
    // Session pointer set to itself.
    Session();
    // Detaches and deletes the host cache and the proxy list, then
    // disconnects and closes what is open; throws nothing (a refused
    // disconnection is logged and the modules are closed all the same).
    ~Session() override;

    // ---- Life cycle (session.cpp) ------------------------------------------
    void setLogClass(ILogClass* logClass, void const* context) override;
    // Opens the four contexts; a step that fails closes what the steps
    // before it opened, then throws. A second call closes the first set
    // first. The proxy domain is copied (null stays null); lwsMode 1 selects
    // the lws connection.
    CamRetCode initModule(char const* user, char const* password, char const* domain, char const* server,
                          int port, char const* database, bool https, char const* proxyDomain,
                          ZEL_bool_t lwsMode) override;
    CamRetCode closeModule() override;
    CamRetCode connect(char const* applicationName, char const* applicationVersion,
                       char const* applicationKey) override;
    CamRetCode disconnect() override;
    char const* getClientVersion() const override;
    char const* getServerVersion() override;
    ZEL_bool_t isConnected() const override;
    char const* getServerName() const override;

    // ---- Last errors (session_errors.cpp) ------------------------------------
    CamRetCode getLastError(ZELServerErrorCode& serverError) override;
    // 1: the server's last error word, recorded unless it is 1 (58 before
    // initModule, 43 when not connected, nothing recorded); any other code
    // recorded as it is. 0 when recorded or skipped.
    CamRetCode pushLastError(int code);

    // ---- Logging (session_log.cpp) -------------------------------------------
    // Through the sink: 0 debug (the where text alone), 1 information,
    // 2 warning, 3 error (where and text); nothing without a sink or for
    // another severity.
    void log(CamLogSeverity severity, char const* where, char const* text) const;
    // The same with a text formatted into 256 bytes (cut at 255).
    void logverb(CamLogSeverity severity, char const* where, char const* format, ...) const
        __attribute__((format(printf, 4, 5)));
    // One line into the server's log (nothing while not connected): the
    // local host name, process and thread ids, a warning sent as 5.
    void logToServer(char const* objectName, char const* progName, char const* fileName,
                     char const* funcName, int fileLine, CamLogSeverity severity,
                     char const* message) const override;
    // The same, attached to a job (attach key "JOB").
    void logToServerWithJob(char const* objectName, char const* progName, char const* fileName,
                            char const* funcName, int fileLine, CamLogSeverity severity,
                            char const* message, int64_t jobNode) const;

    // ---- Hosts (session_hosts.cpp) -------------------------------------------
    // A new host record of the name (null: the archive server's own), loaded
    // quietly: 5 when the host is no platform. The caller owns it.
    IHostInfo* getHostInfo(char const* hostName) const override;
    // The platform node of a host through the host cache (0 when none),
    // asked once per name: a record answers by the server's platform name
    // and by the upper-cased name it was asked for.
    int64_t getHostNode(const std::string& hostName);
    // The node of the host that serves a path; throws 5 with the
    // path-inaccessible line when there is none and no proxy serves it.
    int64_t getHNodeFromPath(const std::string& path);
    int64_t getHNodeFromPath_NoThrow(const std::string& path, std::string* hostName, ZEL_bool_t useProxies);
    char const* getHostName() const;
    ZEL_bool_t hostIsPlatform();
    int64_t getHNodeLocal();

    // ---- Proxy list and storage-class service (session_proxies.cpp) ---------
    // A newly loaded list, owned by the caller.
    ProxyIoList* getProxyIoList() const;
    // The Session's own list, loaded on first use (kept only when loaded).
    ProxyIoList* getProxyIoList_Cache();
    // SQMFlushList with the Session's callbacks; never throws.
    void flushSqm();

    // ---- Contexts and flags (session.cpp) ------------------------------------
    CAMModuleContext* getCAMModuleContext() const;
    void setCAMModuleContext(CAMModuleContext* context);
    void* getFamContext() const;
    void* getDcmContext() const;
    s_SQMModuleContext* getSQMModuleContext() const;
    ZEL_bool_t isApplication();
    ZEL_bool_t disableHSMCli();
    // The Interplay settings row of a key (get_interplay_info); the server
    // client's code, never thrown.
    CamRetCode getAvidInterplayInfo(char const* keyName, char const* keyValue,
                                    CAMAvidInterplayParams const* fields, CAMStr_AvidInterplay* record) const;
    // "Session( _bInit:<0|1> bConnected:<0|1> )"
    std::string toString();

    // ---- Archiving platforms (session_platforms.cpp) ---------------------------
    IArchivingPlatformList* getArchivingPlatformList() const override;

    // ---- Browse handles (session_navigators.cpp) ------------------------------
    // One more navigator holds the handle.
    void holdBrowseHandle(const std::string& handle);
    // One holder fewer; the last one's going closes the handle on the
    // server while connected (a refusal is ignored). Throws nothing.
    void releaseBrowseHandle(const std::string& handle) noexcept;

    // ---- Root getters whose classes come later -------------------------------
    // session_archives.cpp
    IArchiveList* getArchiveList() const override;
    IArchive* getArchive(int node) const override;
    IArchive* getArchive(char const* name) const override;
    IArchiveList* getRootArchiveList() const override;
    IArchiveOrganisationList* getRootArchiveOrganisationList() const override;
    // session_jobs.cpp
    int64_t quickArchive(char const* archiveName, char const* localPath, char const* archivePath,
                         char const* hostName) override;
    int64_t quickRetrieve(char const* archiveName, char const* localPath, char const* archivePath,
                          char const* hostName) override;
    IJobList* getJobList(ZEL_JOB_FILTER filter, int64_t value) const override;
    IJobList* getJobList(ZEL_JOB_STATUS status, int64_t after, ZEL_JOB_FILTER afterColumn, int64_t before,
                         ZEL_JOB_FILTER beforeColumn) const override;
    IJob* getJob(int64_t node) const override;
    ICopyJob* createCopyJob(IJobParam const* parameters) const override;
    ICopyJob* createCopyJob(ICapacityList const* capacities, ZEL_JOB_COPY_MODE mode,
                            ZEL_JOB_PRIORITY priority) const override;
    // session_navigators.cpp
    IStorageNavigator* getPrimaryStorageNavigator() override;
    IStorageNavigator* getStorageNavigator(IArchivingPlatform const* platform, ZEL_OS_TYPE osType) override;
    IStorageNavigator* getStorageNavigator(IArchivingPlatform const* platform, char const* osType) override;
    // session_metadata.cpp
    IMetadataList* getMetadataListV1(ZEL_bool_t flag) const override;
    IMetadataList* getMetadataList() const override;
    IMetadataList* getCustomMetadataList() const override;
    IMetadataList* getCurrentApplicationMetadataList() const override;
    IMetadata* getCustomMetadataByName(char const* name) const override;
    IArchiveObjectList* searchByMetadata(IMetadataList* metadata, char const* options) override;
    IMetadataList* getRootMetadataList() const override;
    IMetadataOrganisationList* getRootMetadataOrganisationList() const override;
    IMetadataList* getEmptyMetadataList() const override;
    // session_containers.cpp
    ICapacityList* getEmptyCapacityList() const override;
    IPartialRetrievalZoneInfo* getEmptyPartialRetrievalZoneInfo() const override;
    ICapacityList* getCapacityList() const;
    // session_storage.cpp
    IStorageManagerList* getStorageManagerList() const override;
    IStorageManager* getStorageManager(uint64_t node) const override;
    IStorageManager* getStorageManager(char const* name) const override;
    // session_policies.cpp
    IArchivingPoliciesList* getArchivingPolicies() const override;
    IArchivingPolicy* getArchivingPolicy(char const* name) const override;
    // session_applications.cpp
    IApplication* getApplicationByName(char const* name) const override;
    IApplication* getApplicationByKey(char const* key) const override;
    IApplication* getApplicationByNode(int64_t node) const override;
    IApplicationList* getApplicationList() const override;
    IApplication* getCurrentApplication() const;
    // session_mediarules.cpp
    IMediaRuleList* getMediaRuleList() const override;
    // session_tasks.cpp
    ITaskList* getTaskList() const override;
    ITaskList* getTaskListByFamily(ZEL_TASK_FAMILY family) const override;
    ITask* getTaskByName(char* name) const override;
    ITaskFamilyList* getTaskFamilyList() const override;

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void _logToServer(char const* objectName, char const* progName, char const* fileName,
                      char const* funcName, int fileLine, CamLogSeverity severity, char const* message,
                      int64_t jobNode) const;
    // Records the server's last error word when initialised and connected.
    void recordServerError();
    // Closes every open context (server client, file access, digest,
    // storage-class service), logging the failures of the last three;
    // the server client's result.
    CamRetCode closeContexts();
    // Disconnects (a refusal logged, not thrown) and closes; for the
    // destructor and a second initModule.
    void shutdown() noexcept;

    // A record of the host cache and the upper-cased name it was asked for.
    struct CachedHost {
        std::string requested;
        HostInfo* info;
    };

    CAMModuleContext* _pCamModuleContext;
    void* m_pFamContext;
    uint32_t m_famVersion;
    void* m_pDcmContext;
    s_SQMModuleContext* _pSqmModuleContext;
    std::string m_hostName;
    std::string m_serverName;
    int32_t m_port;
    std::optional<std::string> m_proxyDomain;
    ZEL_bool_t _bInit;
    ZEL_bool_t bConnected;
    ZEL_bool_t m_isApplication;
    // The navigators holding each browse handle.
    std::map<std::string, uint32_t> m_browseHandles;
    std::string m_applicationKey;
    ZEL_bool_t m_lwsMode;
    ZEL_bool_t m_disableHSMCli;
    ILogClass* m_logClass;
    void const* m_logContext;
    std::string m_clientVersion;
    std::string m_serverVersion;
    std::deque<int32_t> m_lastErrors;
    ZEL_bool_t m_hostIsPlatform;
    int64_t m_hNodeLocal;
    std::vector<CachedHost> m_hostCache;
    ProxyIoList* m_pProxyIoList;
};

} // namespace ZEL

// Exported C entry points: the library's process-wide initialisation
// (CamGlobalInit's result: 0, or -1 when the HTTP library cannot start) and
// clean-up, the Session factory, and its deletion (null: nothing).
extern "C" ZEL_EXPORT int32_t ZEL_Library_Init();
extern "C" ZEL_EXPORT int32_t ZEL_Library_Cleanup();
extern "C" ZEL_EXPORT ZEL::ISession* new_ISession();
extern "C" ZEL_EXPORT void delete_ISession(ZEL::ISession* session);

#endif
