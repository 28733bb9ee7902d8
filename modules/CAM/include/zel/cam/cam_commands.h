/*
 * Command layer of the server client: the types that commands share, the
 * field-list functions, the commands that are not supported, and the
 * monitor information. C and C++; fixed-width types, texts as const char*.
 *
 * Every command takes the context first and returns a CamRetCode: 0, 58
 * for a bad context ("Bad CAM Context" on the default log line), 43 when
 * the context is not connected, 13 for a refused argument (nothing
 * logged, the session's last code unchanged), or the code of the step that
 * failed. What a command hands back belongs to the context until the next
 * command on it starts.
 */
#ifndef ZEL_CAM_COMMANDS_H
#define ZEL_CAM_COMMANDS_H

#include <stdint.h>

#include "zel/cam/cam.h"
#include "zel/cam/cam_records.h"
#include "zel/zel_common.h"

ZEL_BEGIN_C

/* The column "NullParam" in a field list. */
#define CAM_FIELD_NULL_PARAM 0x100001u

/* One search criterion: a column name (a first ">" or "<" stands for
 * "greater than" or "less than"), and its value. Commands take a
 * null-terminated array of pointers to criteria, at most 256. */
typedef struct CAMStrSearchCriteria {
    const char* name;
    const char* value;
} CAMStrSearchCriteria;

/* The per-row callback of the list commands: (context, row index from 0,
 * the row record, user data); any result but 0 ends the list with it. The
 * record is reused for the next row. */
typedef CamRetCode (*CamListRowCb)(CAMModuleContext* context, uint32_t row, void* record,
                                   void* userData);

/* ---- Field lists: no context, no log ----------------------------------------- */

/* Appends id to a list ended by CAM_FIELD_LIST_END: 1 when the end mark
 * stands at i and i + 1 is below capacity (id written at i, the end mark
 * at i + 1), else 0 with the list unchanged; 0 for a capacity below 1. */
ZEL_EXPORT int32_t CAMAddParam(uint32_t id, uint32_t* list, int32_t capacity);
/* Appends the id of the column name, looked up byte for byte among the
 * first capacity entries of names (stopping at its null entry), as
 * CAMAddParam does: 1 appended, 0 not found or no room (or a capacity
 * below 1), -1 for a null name. */
ZEL_EXPORT int32_t CAMAddParamNamed(const char* name, const char* const* names, uint32_t* list,
                                    int32_t capacity);
/* 1 when id stands in the list before its end mark and within the first
 * capacity entries (CAM_FIELD_LIST_END finds the end mark itself), else 0;
 * 0 for a capacity below 1. */
ZEL_EXPORT int32_t CAMHasParam(uint32_t id, const uint32_t* list, int32_t capacity);

/* ---- Not supported: 10 at once, whatever the arguments ------------------------ */

ZEL_EXPORT CamRetCode CAMAddCriterionObjectArchive(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMAddCriterionObjectJob(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMAddCriterionObjectObject(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMCreateJobsDetail(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMGetBestArchiveSmlAgentOld(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMGetCapacityInfo(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMGetEncryptionList(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMGetObjectOnJobArchive(CAMModuleContext* context, ...);
ZEL_EXPORT CamRetCode CAMOpenUserArchive(CAMModuleContext* context, ...);

/* ---- Monitor information ------------------------------------------------------ */

/* Info types 0 to 73. */
#define CAM_MONITOR_INFO_TYPES 74

/* One monitor value, in the session's managed memory. Kind 0: text (a
 * block the item owns, null until filled); 1, 3, 5, 6: int32; 2, 4: int64.
 * An item not yet filled holds its kind's unset value. */
typedef struct VelnorCAMMonitorInfo {
    int32_t infoType;
    int32_t kind;
    union {
        char* text;
        int32_t i32;
        int64_t i64;
    } value;
} VelnorCAMMonitorInfo;

/* A growable list of items, in the session's managed memory. */
typedef struct CamMonitorInfoList {
    uint32_t capacity;
    uint32_t step;
    uint32_t count;
    VelnorCAMMonitorInfo** items;
} CamMonitorInfoList;

/* The kind of an info type: 0, or 13 for a null address or a type
 * outside 0 to 73. No context. */
ZEL_EXPORT CamRetCode CAMGetMonitorInfoType(int32_t infoType, int32_t* kind);
/* A new item of the type (58, 13 as above; 2 when it cannot be
 * allocated, last code 2). The connection is not tested. */
ZEL_EXPORT CamRetCode CAMCreateMonitorInfo(CAMModuleContext* context, VelnorCAMMonitorInfo** item,
                                           int32_t infoType);
/* A new empty list: capacity and step 0 mean 10 (58; 13 for a null
 * address; 2 when it cannot be allocated, last code 2). */
ZEL_EXPORT CamRetCode CAMCreateMonitorInfoList(CAMModuleContext* context, CamMonitorInfoList** list,
                                               uint32_t capacity, uint32_t step);
/* Appends an item, which the list takes (58; 13 for a null list or item;
 * 2 when the array cannot grow, the list unchanged). */
ZEL_EXPORT CamRetCode CAMAddMonitorInfoList(CAMModuleContext* context, CamMonitorInfoList* list,
                                            VelnorCAMMonitorInfo* item);
/* Fetches the values of the list's types ("get_monitor_info"), or, for an
 * empty list, every value the server reports, one new item per value. */
ZEL_EXPORT CamRetCode CAMGetMonitorInfoList(CAMModuleContext* context, CamMonitorInfoList* list);
/* Frees the items, their texts, the item array and the list, and sets
 * *list to null (58; 13 for a null address; 0 for a null list). */
ZEL_EXPORT CamRetCode CAMReleaseMonitorInfoList(CAMModuleContext* context,
                                                CamMonitorInfoList** list);

/* The commands, one section per command table. */

/* Job content and job control. */

/* Browsing. */

/* Media-library actions. */

/* Creation from a record. */

/* Creation with row tables. */

/* Deletion, duplication and other actions. */

/* Media-library queries. */

/* Archive, report and agent queries. */

/* Media-asset settings, agent and host queries. */

/* Capacity and criterion queries. */

/* Database, configuration and event queries. */

/* Media and drive queries. */

/* Instance, job and object queries. */

/* Queue queries. */

/* Task queries. */
/* Task families: the TaskFamille column list, then the criteria (a null
 * array as a nil "searchCriteriaList"); the rows read under the type's own
 * table names ("TFAMILLE", "tfamille"), 5 when the reply has none. 13 for a
 * null field list. */
ZEL_EXPORT CamRetCode CAMGetTaskFamilyList(CAMModuleContext* context,
                                           CAMStrSearchCriteria** criteria,
                                           const uint32_t* fields, CamListRowCb callback,
                                           void* userData);
/* One task by key ("K_name", "K_value"); the column list only with a field
 * list. A failed run is logged "get_template_info returned error %i". A
 * null record reads nothing, 0 when the reply holds the table, else 5. */
ZEL_EXPORT CamRetCode CAMGetTaskInfo(CAMModuleContext* context, const char* keyName,
                                     const char* keyValue, const uint32_t* fields,
                                     CAMStr_Task* record);
/* Tasks: the column list, then the criteria; rows of "Template". 13 for a
 * null field list. */
ZEL_EXPORT CamRetCode CAMGetTaskList(CAMModuleContext* context, const uint32_t* fields,
                                     CAMStrSearchCriteria** criteria, CamListRowCb callback,
                                     void* userData);
/* One task lock by key, as CAMGetTaskInfo ("get_task_lock_info"). */
ZEL_EXPORT CamRetCode CAMGetTaskLockInfo(CAMModuleContext* context, const char* keyName,
                                         const char* keyValue, const uint32_t* fields,
                                         CAMStr_TaskLock* record);
/* Task locks, rows under the type's own names ("TLOCK", "tlock", "taskl");
 * the column list only with a field list. */
ZEL_EXPORT CamRetCode CAMGetTaskLockList(CAMModuleContext* context, CamListRowCb callback,
                                         const uint32_t* fields, void* userData);
/* One folder of the task organisation ("kName", "kValue", the column list,
 * every column for a null field list), read from "template_org" only. */
ZEL_EXPORT CamRetCode CAMGetTaskOrganisationInfo(CAMModuleContext* context,
                                                 const char* keyName, const char* keyValue,
                                                 CAMStr_TaskOrganisation* record,
                                                 const uint32_t* fields);
/* Folders under a folder: the column list (its failure passed over),
 * "toNode", "isSubTree"; rows of the table named exactly "TemplateOrg". */
ZEL_EXPORT CamRetCode CAMGetTaskOrganisationList(CAMModuleContext* context, int64_t folderNode,
                                                 int32_t subTree, const uint32_t* fields,
                                                 CamListRowCb callback, void* userData);
/* The users and groups a task notifies: "get_template_info" with "params"
 * ["USER"]; rows of "USER" (or "user"). */
ZEL_EXPORT CamRetCode CAMGetTaskUserList(CAMModuleContext* context, const char* keyName,
                                         const char* keyValue, CamListRowCb callback,
                                         void* userData);
/* One task window: "kName", "kValue", and the column list, or a nil
 * "params" for a null field list, each ending the command when it fails.
 * The record is read only when a field list is given; the schedule rows
 * (TASKWD, under the type's own names) only with a schedule callback and a
 * schedule field list that does not begin with the end mark (that list is
 * not sent). */
ZEL_EXPORT CamRetCode CAMGetTaskWindowsInfo(CAMModuleContext* context, const char* keyName,
                                            const char* keyValue, const uint32_t* fields,
                                            CAMStr_TaskWindows* record,
                                            CamListRowCb scheduleCallback,
                                            const uint32_t* scheduleFields, void* userData);
/* Task windows, rows under the type's own names ("TWINDOWS", "twindows",
 * "taskw"); the column list only with a field list. */
ZEL_EXPORT CamRetCode CAMGetTaskWindowsList(CAMModuleContext* context, CamListRowCb callback,
                                            const uint32_t* fields, void* userData);

/* Storage manager, session and media queries. */
/* One retention by key ("K_name", "K_value"); the column list only with a
 * field list. A failed run is logged "get_retention_info returned error
 * %i". A null record reads nothing, 0 when the reply holds the table, else
 * 5. */
ZEL_EXPORT CamRetCode CAMGetRetentionInfo(CAMModuleContext* context, const char* keyName,
                                          const char* keyValue, const uint32_t* fields,
                                          CAMStr_Retention* record);
/* Retentions: the wanted column names sent as the text array "Retention";
 * rows of "Retention". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetRetentionList(CAMModuleContext* context, const uint32_t* fields,
                                          CamListRowCb callback, void* userData);
/* Sessions of an instance ("I_NODE"), rows under the type's own names
 * ("SESSION", "session"); the column list only with a field list. */
ZEL_EXPORT CamRetCode CAMGetSESSIONList(CAMModuleContext* context, int64_t instanceNode,
                                        CamListRowCb callback, const uint32_t* fields,
                                        void* userData);
/* Scratch media pools of a storage manager given as text ("smNode"); rows
 * of "BQN_SCRATCH_POOLS". 13 for a null node. The reserved pointer is not
 * read. */
ZEL_EXPORT CamRetCode CAMGetScratchMediaList(CAMModuleContext* context,
                                             const char* storageManagerNode,
                                             const void* reserved, CamListRowCb callback,
                                             void* userData);
/* One session: "S_NODE" (the text "S_NODE"), "sNode", the column list,
 * "iNode" when the instance node is set; the record, then the rows of
 * "SKEY_INFO" (5 when missing, the record filled). 13 for a null field
 * list. */
ZEL_EXPORT CamRetCode CAMGetSessionInfo(CAMModuleContext* context, int64_t sessionNode,
                                        int64_t instanceNode, const uint32_t* fields,
                                        CAMStr_SESSION* record, CamListRowCb callback,
                                        void* userData);
/* Shared file-system types; rows of "SHAREDFSTYPE". 13 for a null field
 * list. */
ZEL_EXPORT CamRetCode CAMGetSharedFsTypeList(CAMModuleContext* context, const uint32_t* fields,
                                             CamListRowCb callback, void* userData);
/* One storage manager container: "kName", "kValue", the column list or a
 * nil "params"; the record, then the "FS_ACCESS" rows (FsNasAccess) and the
 * "POLICY" rows (SMCAPPolicy), each only when its selector and its callback
 * are both given (the selectors are only tested against null). */
ZEL_EXPORT CamRetCode CAMGetStorageManagerContInfo(
    CAMModuleContext* context, const char* keyName, const char* keyValue,
    const uint32_t* fields, CAMStr_StorageManagerCont* record, const void* accessSelector,
    CamListRowCb accessCallback, void* accessData, const void* policySelector,
    CamListRowCb policyCallback, void* policyData);
/* Containers: the criteria, then the column list; rows of
 * "StorageManagerCont". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetStorageManagerContList(CAMModuleContext* context,
                                                   CamListRowCb callback,
                                                   const uint32_t* fields,
                                                   CAMStrSearchCriteria** criteria,
                                                   void* userData);
/* One storage manager: the record, then the host rows of the table named
 * exactly "SMA_INFO" (SMAInfo). 13 for a null key name, key value or field
 * list. */
ZEL_EXPORT CamRetCode CAMGetStorageManagerInfo(CAMModuleContext* context, const char* keyName,
                                               const char* keyValue, const uint32_t* fields,
                                               CAMStr_StorageManager* record,
                                               CamListRowCb callback, void* userData);
/* Storage managers: the criteria, then the column list; rows of
 * "StorageManager". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetStorageManagerList(CAMModuleContext* context, CamListRowCb callback,
                                               const uint32_t* fields, void* userData,
                                               CAMStrSearchCriteria** criteria);
/* Storage manager types of a mode ("smMode"), rows under the type's own
 * names ("SMTYPE", "smtype"); the column list only with a field list. */
ZEL_EXPORT CamRetCode CAMGetStorageManagerTypeList(CAMModuleContext* context, const char* mode,
                                                   CamListRowCb callback,
                                                   const uint32_t* fields, void* userData);
/* Catalogues of a backup instance behind an agent; rows of
 * "QUOR_CATALOGS". 13 for a null agent name, instance name or field list. */
ZEL_EXPORT CamRetCode CAMGetQuorCatalogList(CAMModuleContext* context, const char* agentName,
                                            const char* instanceName, const uint32_t* fields,
                                            CamListRowCb callback, void* userData);
/* Installed backup instances of an agent; rows of "QUOR_INSTANCES". 13 for
 * a null agent name or field list. */
ZEL_EXPORT CamRetCode CAMGetQuorEnvironmentList(CAMModuleContext* context,
                                                const char* agentName, const uint32_t* fields,
                                                CamListRowCb callback, void* userData);
/* Backup folders of a storage manager ("SM_NODE"), rows under the type's
 * own names. The reserved pointer is not read. */
ZEL_EXPORT CamRetCode CAMGetQuorFolderList(CAMModuleContext* context,
                                           int64_t storageManagerNode, CamListRowCb callback,
                                           const void* reserved, void* userData);
/* Backup pools of a storage manager ("smNode", the column list); rows of
 * "QuorPoolLst". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetQuorPoolList(CAMModuleContext* context, int64_t storageManagerNode,
                                         CamListRowCb callback, const uint32_t* fields,
                                         void* userData);

/* User, group, domain and permission queries. */
/* Permission entries on an archive (kind 97, 'a') or a host (kind 104,
 * 'h'): "node"; with a callback, the rows of the table named exactly
 * "PERMISSIONS". Any other kind gives 36, nothing sent, the last code
 * unchanged. */
ZEL_EXPORT CamRetCode CAMGetPermissionsList(CAMModuleContext* context, int32_t kind,
                                            int64_t node, CamListRowCb callback, void* userData);
/* Authentication sources: the criteria (a nil "searchCriteriaList" when
 * null; refused criteria 13); rows of "Sap". The reserved pointer is not
 * read. */
ZEL_EXPORT CamRetCode CAMGetSapContentList(CAMModuleContext* context,
                                           CAMStrSearchCriteria** criteria,
                                           CamListRowCb callback, const void* reserved,
                                           void* userData);
/* One trusted domain by key ("K_name", "K_value"); the column list only
 * with a field list. A failed run is logged "get_trusted_domain_info
 * returned error %i". A null record reads nothing, 0 when the reply holds
 * the table, else 5. */
ZEL_EXPORT CamRetCode CAMGetTrustedDomainInfo(CAMModuleContext* context, const char* keyName,
                                              const char* keyValue, const uint32_t* fields,
                                              CAMStr_TrustedDomain* record);
/* Trusted domains, rows under the type's own names ("TrustedDomain",
 * "trusteddomain", "trusted_domain", "TDdomain"); the column list only with
 * a field list. */
ZEL_EXPORT CamRetCode CAMGetTrustedDomainList(CAMModuleContext* context, CamListRowCb callback,
                                              const uint32_t* fields, void* userData);
/* Members of a user group by key ("kName", "kValue", the column list);
 * rows of "UserGroupContent". 13 for a null key name, key value or field
 * list. */
ZEL_EXPORT CamRetCode CAMGetUserGroupContentList(CAMModuleContext* context,
                                                 const char* keyName, const char* keyValue,
                                                 const uint32_t* fields, CamListRowCb callback,
                                                 void* userData);
/* One user group by key, as CAMGetTrustedDomainInfo
 * ("get_user_group_info"). */
ZEL_EXPORT CamRetCode CAMGetUserGroupInfo(CAMModuleContext* context, const char* keyName,
                                          const char* keyValue, const uint32_t* fields,
                                          CAMStr_UserGroup* record);
/* User groups: the criteria (refused criteria 13), or a nil "filter" when
 * null, then the column list; rows of "UserGroup". 13 for a null field
 * list. */
ZEL_EXPORT CamRetCode CAMGetUserGroupList(CAMModuleContext* context,
                                          CAMStrSearchCriteria** criteria,
                                          CamListRowCb callback, const uint32_t* fields,
                                          void* userData);
/* The connected user's permission on a host ("hNode"): "PERMISSION" into
 * *permission when given (5 when absent, *permission kept). 13 for a host
 * node of 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetUserHostPermission(CAMModuleContext* context, int64_t hostNode,
                                               int64_t* permission);
/* One user by key: "kName", "kValue", the User column list, the Domain
 * column list (every column for a null domain field list); the record,
 * then the "Domain" rows to the domain callback. 13 for a null key name,
 * key value or field list. */
ZEL_EXPORT CamRetCode CAMGetUserInfo(CAMModuleContext* context, const char* keyName,
                                     const char* keyValue, const uint32_t* fields,
                                     CAMStr_User* record, const uint32_t* domainFields,
                                     CamListRowCb domainCallback, void* userData);
/* Users: the criteria (a nil "searchCriteriaList" when null), the column
 * list; rows of "User", "user" or "User_info". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetUserList(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                     const uint32_t* fields, CamListRowCb callback,
                                     void* userData);
/* The connected user's permission on an archive ("aNode"), as
 * CAMGetUserHostPermission. */
ZEL_EXPORT CamRetCode CAMGetUserPermission(CAMModuleContext* context, int64_t archiveNode,
                                           int64_t* permission);

/* Server and integration queries. */
/* The databases a server offers, asked before any session exists: only
 * the context itself is checked (58), not the connection; the previous
 * results are released; "get_servers_info" goes out with "Mode" "Windev"
 * and "BOOL" false and no session id, also on a context whose network is
 * marked lost. "db_default" (5 when absent) is stored in *defaultDb, when
 * given, only when 0 is returned. With a callback, the rows of "db_list"
 * (CAMStr_db_list), a row's "isDefaultDb" set to 1 when its "DbName" is the
 * default name and to 0 when it differs, unless the server already marks
 * it 1 or either name is missing. The connected flag is as the command
 * found it afterwards. The reserved value is not read. */
ZEL_EXPORT CamRetCode CAMGetServersInfo(CAMModuleContext* context, int32_t reserved,
                                        CamListRowCb callback, void* userData,
                                        char** defaultDb);
/* The server engines; rows of "KVB_SERVER". The reserved pointer is not
 * read. */
ZEL_EXPORT CamRetCode CAMGetKvbServer(CAMModuleContext* context, CamListRowCb callback,
                                      const void* reserved, void* userData);
/* The engine's processes: the rows of "KVB_SESSION" (the field list is
 * required, 13 when null, but not sent), then "KVB_CURRENT_SESSION" into
 * *currentSession when given (5 when absent). */
ZEL_EXPORT CamRetCode CAMGetServerProcessList(CAMModuleContext* context, const uint32_t* fields,
                                              CamListRowCb callback, void* userData,
                                              int64_t* currentSession);
/* Client sessions of the server: the column list; rows of "TSESSION". 13
 * for a null field list. */
ZEL_EXPORT CamRetCode CAMGetServerSessionList(CAMModuleContext* context, const uint32_t* fields,
                                              CamListRowCb callback, void* userData);
/* One server application: "kName", "kvalue", the column list; read from
 * "application" only. 13 for a null key name, key value or field list. */
ZEL_EXPORT CamRetCode CAMGetServerApplicationInfo(CAMModuleContext* context,
                                                  const char* keyName, const char* keyValue,
                                                  const uint32_t* fields, CAMStr_Sapp* record);
/* Server applications: the criteria (the field list is required, 13 when
 * null, but not sent); rows of "Application". */
ZEL_EXPORT CamRetCode CAMGetServerApplicationList(CAMModuleContext* context,
                                                  CamListRowCb callback, const uint32_t* fields,
                                                  void* userData,
                                                  CAMStrSearchCriteria** criteria);
/* One SML application by key ("K_name", "K_value"); the column list only
 * with a field list. A failed run is logged "get_sml_application_info
 * returned error %i". The record is set to zero, then row 0 read (5 without
 * the table, the record left zero). A null record reads nothing, 0 when the
 * reply holds the table, else 5. */
ZEL_EXPORT CamRetCode CAMGetSmlApplicationInfo(CAMModuleContext* context, const char* keyName,
                                               const char* keyValue, const uint32_t* fields,
                                               CAMStr_sml_application* record);
/* SML applications: the criteria, the column list only with a field list;
 * rows of "SmlApplication". */
ZEL_EXPORT CamRetCode CAMGetSmlApplicationList(CAMModuleContext* context, CamListRowCb callback,
                                               const uint32_t* fields, void* userData,
                                               CAMStrSearchCriteria** criteria);
/* One SML metadata definition, as CAMGetSmlApplicationInfo
 * ("get_sml_metadata_info"). */
ZEL_EXPORT CamRetCode CAMGetSmlMetadataInfo(CAMModuleContext* context, const char* keyName,
                                            const char* keyValue, const uint32_t* fields,
                                            CAMStr_sml_metadata* record);
/* SML metadata definitions: the criteria (refused criteria 13, other
 * failures passed over), the column list only with a field list; rows of
 * "SmlMetadata". */
ZEL_EXPORT CamRetCode CAMGetSmlMetadataList(CAMModuleContext* context, CamListRowCb callback,
                                            const uint32_t* fields, void* userData,
                                            CAMStrSearchCriteria** criteria);
/* Proxy I/O path mappings: "hNode" (0 sent unset), "domain" ("" sent nil);
 * rows of "PROXYIO_LIST". The field list is not sent. */
ZEL_EXPORT CamRetCode CAMGetProxyIoList(CAMModuleContext* context, int64_t hostNode,
                                        const char* domain, const uint32_t* fields,
                                        CamListRowCb callback, void* userData);
/* Proxy I/O translation lines: "domain"; the rows of the table named
 * exactly "PROXYIO_LIST", then "MTIME" into *modificationTime when given.
 * The reserved pointer is not read. */
ZEL_EXPORT CamRetCode CAMGetProxyIOConfList(CAMModuleContext* context, const char* domain,
                                            const void* reserved, CamListRowCb callback,
                                            void* userData, int64_t* modificationTime);

/* Statistics, path, capacity and restore commands. */
/* Primary statistics by key: "kName", "kValue", a nil "sortKey", the
 * column list (its failure passed over) or a nil "params" for a null field
 * list; rows of "PrimaryStat". */
ZEL_EXPORT CamRetCode CAMGetPrimaryStat(CAMModuleContext* context, const char* keyName,
                                        const char* keyValue, const uint32_t* fields,
                                        CamListRowCb callback, void* userData);
/* Secondary statistics by key: "kName", "kValue", a nil "sortKey", never a
 * column list; rows of "SecondaryStat". */
ZEL_EXPORT CamRetCode CAMGetSecondaryStat(CAMModuleContext* context, const char* keyName,
                                          const char* keyValue, CamListRowCb callback,
                                          void* userData);
/* Statistics snapshots: the criteria (refused criteria 13, other failures
 * passed over); rows of "stat_hist". */
ZEL_EXPORT CamRetCode CAMGetStatHistoryList(CAMModuleContext* context,
                                            CAMStrSearchCriteria** criteria,
                                            CamListRowCb callback, void* userData);
/* Volume report over snapshots: "statType" ("PRIMARY_STAT" with a primary
 * field list, else "SECONDARY_STAT" with a secondary one, else nil), the
 * criteria (refused criteria 13), "fieldSort" (nil for a null array,
 * whatever its count), the primary or secondary history column list or a
 * nil "params", "statHistNodeLst" (as "fieldSort"); failures of these
 * additions are passed over. The rows of "StatList" are read as primary
 * history lines when a primary callback is given, else as secondary lines
 * with a secondary callback, else not at all. */
ZEL_EXPORT CamRetCode CAMGetVolumeReportHistory(
    CAMModuleContext* context, CAMStrSearchCriteria** criteria, const uint32_t* primaryFields,
    const uint32_t* secondaryFields, char** sortFields, uint32_t sortCount, char** historyNodes,
    uint32_t historyCount, CamListRowCb primaryCallback, void* primaryData,
    CamListRowCb secondaryCallback, void* secondaryData);
/* Path and archive of an object ("O_NODE"): "O_PATH" into *path, then
 * "A_NODE" into *archiveNode; each failure (the parameter, the run, either
 * read) is logged (level 5, warning) and returned, a path already handed
 * back staying. A null pointer has its value read into a local one, the
 * codes unchanged. */
ZEL_EXPORT CamRetCode CAMGetPathByONode(CAMModuleContext* context, int64_t objectNode,
                                        char** path, int64_t* archiveNode);
/* The capacity value that applies by regular expression ("CY_NODE",
 * "A_NODE", "RefOrder", "keyName", "keyValue", each ending the command when
 * it fails): "CAPACITY" as a text (a nil one as an empty text) into
 * *capacityValue. Missing: "impossible to find the CAPACITY in the server
 * reply" and 5; another type: 36; *capacityValue null in both cases. */
ZEL_EXPORT CamRetCode CAMGetRegexCapacityValue(CAMModuleContext* context, int64_t capacityNode,
                                               int64_t archiveNode, const char* referenceOrder,
                                               const char* keyName, const char* keyValue,
                                               char** capacityValue);
/* Starts an HSM restore of one instance ("hsm_restore_v1": "I_NODE",
 * "HostName", "SrcPath", "INetPath", "I_HSM_CHECKSUM", "I_BCK_DATE", texts,
 * null ones nil, each ending the command when it fails). With a job node
 * pointer, "JNODE" (or "J_NODE" when "JNODE" is missing) as a 64-bit
 * integer; neither readable: "impossible to find the JNODE in the server
 * reply" and 37, *jobNode kept. */
ZEL_EXPORT CamRetCode CAMHsmRestoreJnode(CAMModuleContext* context, const char* instanceNode,
                                         const char* hostName, const char* sourcePath,
                                         const char* networkPath, const char* hsmChecksum,
                                         const char* backupDate, int64_t* jobNode);

ZEL_END_C

#endif /* ZEL_CAM_COMMANDS_H */
