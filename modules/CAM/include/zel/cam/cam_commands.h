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

/* One cell of line 0 of a reply table, as the line outputs of the commands
 * hand it out: the column's name, its CamParamType and the cell's value as
 * the reply holds it (the text for a string, the address of the number
 * otherwise; the null cell is the text "\n"; null when the column has no
 * cell). An array of them, one per column in column order, and its count
 * belong to the context until the next command on it starts. */
typedef struct CamLineCell {
    const char* name;
    int32_t type;
    const void* value;
} CamLineCell;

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

/* Line outputs (a CamLineCell array and its count) are read only when both
 * addresses are given; 5 when the reply lacks their table. A kind code
 * selects capacities: "A", "U" or "G", "J" or "Q", "H", "CG" or "", "T"
 * (whole strings; another code selects none); a null kind is refused. */

/* "get_capacity_group_info": kName, kValue, the CapacityGroup column list
 * (13 for a null field list, before anything is added); row 0 into record
 * when given, then the lines "user", "usergroup", "archive", "host" and
 * "task", in this order, the first failure ending the command. */
ZEL_EXPORT CamRetCode CAMGetCapacityGroupInfo(CAMModuleContext* context, const char* kName,
                                              const char* kValue, const uint32_t* fields,
                                              CAMStr_CapacityGroup* record, CamLineCell** users,
                                              uint32_t* userCount, CamLineCell** userGroups,
                                              uint32_t* userGroupCount, CamLineCell** archives,
                                              uint32_t* archiveCount, CamLineCell** hosts,
                                              uint32_t* hostCount, CamLineCell** tasks,
                                              uint32_t* taskCount);
/* "get_capacity_group_list": the column list (13 for a null field list);
 * rows of "CapacityGroup". */
ZEL_EXPORT CamRetCode CAMGetCapacityGroupList(CAMModuleContext* context, const uint32_t* fields,
                                              CamListRowCb callback, void* userData);
/* "get_capacity_list": the seven "value" ints of the kind (only a failure
 * to add the first ends the command); no column list, fields unused; rows
 * of "Capacity". */
ZEL_EXPORT CamRetCode CAMGetCapacityList(CAMModuleContext* context, const char* kind,
                                         CamListRowCb callback, const uint32_t* fields,
                                         void* userData);
/* "get_capacity_list_value_list": the seven "value" ints, "orderList",
 * "keyNameList", "keyValue" (string arrays; a null array with a count
 * above 0 is refused, with a count of 0 it goes out empty), each failure
 * ending the command, and the CAPACITY_VALUE column list when fields are
 * given; rows of "CAPACITY_VALUE". */
ZEL_EXPORT CamRetCode CAMGetCapacityListValueList(CAMModuleContext* context, const char* kind,
                                                  char** orderList, uint32_t orderCount,
                                                  char** keyNames, uint32_t keyNameCount,
                                                  char** keyValues, uint32_t keyValueCount,
                                                  CamListRowCb callback, const uint32_t* fields,
                                                  void* userData);
/* "get_capacity_value": cyNode, aNode, refOrder, kName, kValue. With an
 * output, the out parameter "CAPACITY": 0 with its text (or null) for a
 * string or null value; 36 with the output set to null for any other
 * type; 5 when absent, the output untouched. */
ZEL_EXPORT CamRetCode CAMGetCapacityValue(CAMModuleContext* context, int64_t cyNode, int64_t aNode,
                                          const char* refOrder, const char* kName,
                                          const char* kValue, char** value);
/* "get_list_capacity_value": "cyNodes", aNode, and nil "order", "keyName",
 * "keyValue" (13 for null capacity nodes); the line "LIST_CAPACITY_VALUE". */
ZEL_EXPORT CamRetCode CAMGetListCapacityValue(CAMModuleContext* context, char** cyNodes,
                                              uint32_t cyNodeCount, int64_t aNode,
                                              CamLineCell** values, uint32_t* valueCount);
/* "get_criterion_info": kName, kValue, the Criterion column list (its
 * failure passed over), appNode; row 0 into record when given, then the
 * rows of "COMBO" and of "ARCHIVE", each only with its callback. */
ZEL_EXPORT CamRetCode CAMGetCriterionInfo(CAMModuleContext* context, const char* kName,
                                          const char* kValue, const char* appNode,
                                          CAMStr_Criterion* record, const uint32_t* fields,
                                          CamListRowCb comboCallback, void* comboUserData,
                                          CamListRowCb archiveCallback, void* archiveUserData);
/* CAMGetCriterionListV2 with the one criterion (name, value), or without
 * criteria for a null name. */
ZEL_EXPORT CamRetCode CAMGetCriterionList(CAMModuleContext* context, const char* name,
                                          const char* value, int32_t subTree,
                                          CamListRowCb callback, const uint32_t* fields,
                                          void* userData, CamListRowCb comboCallback,
                                          void* comboUserData, int32_t application);
/* "get_criterion_list": the criteria, or a nil "filter" without them;
 * "isSubTree" (above 1 refused; the unset -127 goes out nil), the
 * Criterion column list, "isApplication"; the rows of "CRITERION", then of
 * "COMBO", each only with its callback. */
ZEL_EXPORT CamRetCode CAMGetCriterionListV2(CAMModuleContext* context,
                                            CAMStrSearchCriteria** criteria, int32_t subTree,
                                            CamListRowCb callback, const uint32_t* fields,
                                            void* userData, CamListRowCb comboCallback,
                                            void* comboUserData, int32_t application);
/* "get_criterion_object_list": kName, kValue, the Criterion column list
 * when fields are given; rows of "CRITERION" only with both the callback
 * and the field list. */
ZEL_EXPORT CamRetCode CAMGetCriterionObjectList(CAMModuleContext* context, const char* kName,
                                                const char* kValue, CamListRowCb callback,
                                                const uint32_t* fields, void* userData);
/* "get_criterion_organisation_list": the CriterionOrganization column list
 * (13 for a null field list), "coNode", "isSubTree"; rows of
 * "CriterionOrg". */
ZEL_EXPORT CamRetCode CAMGetCriterionOrganistionList(CAMModuleContext* context, int64_t coNode,
                                                     int32_t subTree, const uint32_t* fields,
                                                     CamListRowCb callback, void* userData);
/* "get_criterion_organisation_info": kName, kValue, the column list; row 0
 * into record when given. */
ZEL_EXPORT CamRetCode CAMGetCriterionOrganizationInfo(CAMModuleContext* context, const char* kName,
                                                      const char* kValue,
                                                      CAMStr_CriterionOrganization* record,
                                                      const uint32_t* fields);

/* Database, configuration and event queries. */

/* "get_certificates": the line "certificates". */
ZEL_EXPORT CamRetCode CAMGetCertificatesList(CAMModuleContext* context, CamLineCell** certificates,
                                             uint32_t* certificateCount);
/* "get_constant_list": "keyList" holding the key alone (13 for a null
 * key); with both the field list and the callback, the rows of the reply
 * table named by the key itself. */
ZEL_EXPORT CamRetCode CAMGetConstantList(CAMModuleContext* context, const char* key,
                                         const uint32_t* fields, CamListRowCb callback,
                                         void* userData);
/* "display_current_user": the User column list (13 for a null field list;
 * its failure passed over); row 0 of "user_info" into record when given. */
ZEL_EXPORT CamRetCode CAMGetCurrentUser(CAMModuleContext* context, const uint32_t* fields,
                                        CAMStr_User* record);
/* "get_db_backup_list": rows of "DB_BACKUP_LIST". */
ZEL_EXPORT CamRetCode CAMGetDBBackupList(CAMModuleContext* context, CamListRowCb callback,
                                         void* userData);
/* "get_db_monitor_info": the criteria, or a nil "searchCriteria" (a
 * failure passed over unless the criteria are refused); then the tables
 * "DBMON_GENERAL", "DBMON_DATA", "DBMON_LOG", "DBMON_PARAMETERS",
 * "DBMON_BACKUP_HISTORY", "DBMON_CACHE", "DBMON_HOTSTANDBY" and
 * "DBMON_HSS_NODES" in this order, each read only with its callback, as
 * DBInfo_General, _DataFiles, _Log, _Param, _BackupHist, _Cache,
 * _HotStanby and _HssNodes; the first failure ends the command. */
ZEL_EXPORT CamRetCode CAMGetDBMonitorInfo(
    CAMModuleContext* context, CAMStrSearchCriteria** criteria, CamListRowCb generalCallback,
    void* generalUserData, CamListRowCb dataCallback, void* dataUserData,
    CamListRowCb logCallback, void* logUserData, CamListRowCb parametersCallback,
    void* parametersUserData, CamListRowCb backupHistoryCallback, void* backupHistoryUserData,
    CamListRowCb cacheCallback, void* cacheUserData, CamListRowCb hotStandbyCallback,
    void* hotStandbyUserData, CamListRowCb hssNodesCallback, void* hssNodesUserData);
/* "get_deduplication_domain_info": kName, kValue, the column list (13 for
 * any of them null); row 0 into record when given. */
ZEL_EXPORT CamRetCode CAMGetDeduplicationDomainInfo(CAMModuleContext* context, const char* kName,
                                                    const char* kValue, const uint32_t* fields,
                                                    CAMStr_DeduplicationDomain* record);
/* "get_deduplication_domain_list": the column list (13 for a null field
 * list); rows of "DeduplicationDomain" or else "dedup_domain". */
ZEL_EXPORT CamRetCode CAMGetDeduplicationDomainList(CAMModuleContext* context,
                                                    CamListRowCb callback, const uint32_t* fields,
                                                    void* userData);
/* "get_digest_list_from_instance": "iNode" (0 and unset refused); rows of
 * "DIGEST_LIST". */
ZEL_EXPORT CamRetCode CAMGetDigestListFromInstance(CAMModuleContext* context, int64_t iNode,
                                                   CamListRowCb callback, void* userData);
/* "get_digest_type_list": "filter"; rows of "DIGESTTYPE". */
ZEL_EXPORT CamRetCode CAMGetDigestTypeList(CAMModuleContext* context, int32_t filter,
                                           CamListRowCb callback, void* userData);
/* "get_kvb_smtp_info": the EmailSmtpInfo column list (13 for a null field
 * list; its failure passed over); rows of "smtp". */
ZEL_EXPORT CamRetCode CAMGetEmailSmtpInfo(CAMModuleContext* context, const uint32_t* fields,
                                          CamListRowCb callback, void* userData);
/* "get_event_list": the criteria (a null array as the nil
 * "searchCriteriaList"), the Event column list (13 for a null field list);
 * rows of "Event", only the listed members read. */
ZEL_EXPORT CamRetCode CAMGetEventList(CAMModuleContext* context, CamListRowCb callback,
                                      const uint32_t* fields, void* userData,
                                      CAMStrSearchCriteria** criteria);
/* "get_nas_type_list": the NasType column list (13 for a null field list;
 * its failure passed over); rows of "NASTYPE". */
ZEL_EXPORT CamRetCode CAMGetNasTypeList(CAMModuleContext* context, const uint32_t* fields,
                                        CamListRowCb callback, void* userData);

/* Media and drive queries. */

/* The media lists read only the listed members of each row (every member
 * for a null field list) and leave no field list behind. */

/* "get_drive_activity_history": dmHostName, driveName, the columns
 * ACTION_LOG, LAST_ACTION_ID, STATUS, SUMMARY; then, each only when given
 * and the first failure ending the command: the ints "LAST_ACTION_ID" and
 * "STATUS", the rows of "ACTION_LOG" and of "SUMMARY". */
ZEL_EXPORT CamRetCode CAMGetDriveActivityHistory(CAMModuleContext* context,
                                                 const char* dmHostName, const char* driveName,
                                                 int32_t* lastActionId, int32_t* status,
                                                 CamListRowCb actionLogCallback,
                                                 void* actionLogUserData,
                                                 CamListRowCb summaryCallback,
                                                 void* summaryUserData);
/* "get_drives_activity": "appNode" (0 refused), the criteria or a nil
 * "criteriaList" (a failure passed over unless refused), the column list;
 * then "LIBRARY_DISPLAY" (text), "STATUS", "ADMIN_DISABLED" (ints) and the
 * rows of "DRIVE_LIST", each only when given. */
ZEL_EXPORT CamRetCode CAMGetDrivesActivity(CAMModuleContext* context, int64_t appNode,
                                           CAMStrSearchCriteria** criteria,
                                           const uint32_t* fields, char** libraryDisplay,
                                           int32_t* status, int32_t* adminDisabled,
                                           CamListRowCb callback, void* userData);
/* "get_media_usage_custom_rule_info": kName, kValue, the column list (13
 * for a null field list); record set to zero, then row 0 read into it. */
ZEL_EXPORT CamRetCode CAMGetMediaCustomInfo(CAMModuleContext* context, const char* kName,
                                            const char* kValue, CAMStr_MediaCustomRule* record,
                                            const uint32_t* fields);
/* "get_media_usage_custom_rule_list": the column list (13 for a null field
 * list); rows of "MediaUsageCustomRuleList" or else "MediaUsageCustomRule". */
ZEL_EXPORT CamRetCode CAMGetMediaCustomRuleList(CAMModuleContext* context, const uint32_t* fields,
                                                CamListRowCb callback, void* userData);
/* "get_media_history_list": kName, kValue, the column list (its failure
 * passed over); rows of "MediaHistory". */
ZEL_EXPORT CamRetCode CAMGetMediaHistoryList(CAMModuleContext* context, const char* kName,
                                             const char* kValue, const uint32_t* fields,
                                             CamListRowCb callback, void* userData);
/* "get_media_info": kName, kValue, the Media column list (13 for a null
 * field list); record set to zero, then row 0 read into it. */
ZEL_EXPORT CamRetCode CAMGetMediaInfo(CAMModuleContext* context, const char* kName,
                                      const char* kValue, const uint32_t* fields,
                                      CAMStr_Media* record);
/* "get_media_info_v2": the criteria (a null array as the nil
 * "searchCriteriaList"), the Media column list, failures passed over
 * unless the criteria are refused; as CAMGetMediaInfo. */
ZEL_EXPORT CamRetCode CAMGetMediaInfo2(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                       const uint32_t* fields, CAMStr_Media* record);
/* "get_bqn_installed_instances": hNode, hOsType (13 for either null); rows
 * of "BQN_INSTANCES". */
ZEL_EXPORT CamRetCode CAMGetMediaInstanceList(CAMModuleContext* context, const char* hNode,
                                              const char* hOsType, CamListRowCb callback,
                                              void* userData);
/* "get_media_list": the criteria and the column list, failures passed over
 * unless the criteria are refused (13 for no field list and no criterion);
 * rows of "Media". */
ZEL_EXPORT CamRetCode CAMGetMediaList(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                      const uint32_t* fields, CamListRowCb callback,
                                      void* userData);
/* "get_media_list_by_inode": "iNode", the column list (13 for a null field
 * list, a node 0 or unset); rows of "MEDIA" or else "Media". */
ZEL_EXPORT CamRetCode CAMGetMediaListByInode(CAMModuleContext* context, int64_t iNode,
                                             const uint32_t* fields, CamListRowCb callback,
                                             void* userData);
/* "get_media_list_by_onode": as CAMGetMediaListByInode with "oNode"; a
 * failing column list or request also writes "setSOAP_Array failed !" or
 * "exec command failed !" to standard output. */
ZEL_EXPORT CamRetCode CAMGetMediaListByOnode(CAMModuleContext* context, int64_t oNode,
                                             const uint32_t* fields, CamListRowCb callback,
                                             void* userData);
/* "get_media_by_session": "sessionNode", the column list (13 for a null
 * field list, a node 0 or unset); rows of "Media", then the long
 * "DATA_SIZE", each only when given. */
ZEL_EXPORT CamRetCode CAMGetMediaListBySession(CAMModuleContext* context, int64_t sessionNode,
                                               const uint32_t* fields, CamListRowCb callback,
                                               void* userData, int64_t* dataSize);
/* "get_media_list_v2": the criteria (a null array as the nil
 * "searchCriteriaList"), the column list; rows of "Media". */
ZEL_EXPORT CamRetCode CAMGetMediaListV2(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                        const uint32_t* fields, CamListRowCb callback,
                                        void* userData);
/* "get_media_stream_list": as CAMGetMediaList; rows of "MediaStream". */
ZEL_EXPORT CamRetCode CAMGetMediaStreamList(CAMModuleContext* context,
                                            CAMStrSearchCriteria** criteria,
                                            const uint32_t* fields, CamListRowCb callback,
                                            void* userData);

/* Instance, job and object queries. */

/* Queue queries. */

/* "get_queue_archive_class_info": "node" (0 and unset refused), the column
 * list (13 for a null field list; its failure passed over); rows of
 * "queue_archive_class". */
ZEL_EXPORT CamRetCode CAMGetQueueArchiveClassInfo(CAMModuleContext* context, int64_t node,
                                                  CamListRowCb callback, const uint32_t* fields,
                                                  void* userData);
/* "get_queue_archive_class_list": kName, kValue, the column list (13 for
 * any of them null); rows of "QueueArchiveClass". */
ZEL_EXPORT CamRetCode CAMGetQueueArchiveClassList(CAMModuleContext* context, const char* kName,
                                                  const char* kValue, CamListRowCb callback,
                                                  const uint32_t* fields, void* userData);
/* "get_queue_archive_detail_list": kName, kValue (null keys sent nil), the
 * column list (13 for a null field list); rows of "QueueArchiveDetail". */
ZEL_EXPORT CamRetCode CAMGetQueueArchiveDetailList(CAMModuleContext* context, const char* kName,
                                                   const char* kValue, CamListRowCb callback,
                                                   const uint32_t* fields, void* userData);
/* "get_queue_copy_class_info": "qccNode" (0 and unset refused), the column
 * list (13 for a null field list; its failure passed over); rows of
 * "queue_copy_class". */
ZEL_EXPORT CamRetCode CAMGetQueueCopyClassInfo(CAMModuleContext* context, int64_t node,
                                               const uint32_t* fields, CamListRowCb callback,
                                               void* userData);
/* "get_queue_copy_class_list": as the archive class list; rows of
 * "QueueCopyClass". */
ZEL_EXPORT CamRetCode CAMGetQueueCopyClassList(CAMModuleContext* context, const char* kName,
                                               const char* kValue, CamListRowCb callback,
                                               const uint32_t* fields, void* userData);
/* "get_queue_delete_class_info": "qdcNode", as the copy class info; rows
 * of "queue_delete_class". */
ZEL_EXPORT CamRetCode CAMGetQueueDeleteClassInfo(CAMModuleContext* context, int64_t node,
                                                 const uint32_t* fields, CamListRowCb callback,
                                                 void* userData);
/* "get_queue_delete_class_list": as the archive class list; rows of
 * "QueueDeleteClass". */
ZEL_EXPORT CamRetCode CAMGetQueueDeleteClassList(CAMModuleContext* context, const char* kName,
                                                 const char* kValue, CamListRowCb callback,
                                                 const uint32_t* fields, void* userData);
/* "get_queue_info": "node", the Queue column list (13 for a null field
 * list, a node 0 or unset, nothing sent and the outputs untouched); then,
 * each only when given and the first failure ending the command: row 0
 * into record, the line "RESULT", "GEN_REPORT" as a boolean. */
ZEL_EXPORT CamRetCode CAMGetQueueInfo(CAMModuleContext* context, int64_t node,
                                      const uint32_t* fields, CAMStr_Queue* record,
                                      CamLineCell** results, uint32_t* resultCount,
                                      int32_t* report);
/* "get_queue_list": "jNode" as given, the column list (13 for a null field
 * list); rows of "Queue". */
ZEL_EXPORT CamRetCode CAMGetQueueList(CAMModuleContext* context, int64_t jNode,
                                      CamListRowCb callback, const uint32_t* fields,
                                      void* userData);
/* "get_queue_media_list": the criteria (13 when null or empty), the Media
 * column list (13 for a null field list); rows of "QueueMedia", only the
 * listed members read. */
ZEL_EXPORT CamRetCode CAMGetQueueMediaList(CAMModuleContext* context,
                                           CAMStrSearchCriteria** criteria,
                                           const uint32_t* fields, CamListRowCb callback,
                                           void* userData);
/* "get_queue_restitution_class_info": "node" (0 and unset refused), the
 * column list (its failure passed over); row 0 into record when given. */
ZEL_EXPORT CamRetCode CAMGetQueueRestitutionClassInfo(CAMModuleContext* context, int64_t node,
                                                      const uint32_t* fields,
                                                      CAMStr_QueueRestitutionClass* record);
/* "get_queue_restitution_class_list": as the archive class list; rows of
 * "QueueRestitutionClass". */
ZEL_EXPORT CamRetCode CAMGetQueueRestitutionClassList(CAMModuleContext* context,
                                                      const char* kName, const char* kValue,
                                                      CamListRowCb callback,
                                                      const uint32_t* fields, void* userData);
/* "get_queue_restitution_detail_list": as the archive detail list; rows of
 * "QueueRestitutionDetail". */
ZEL_EXPORT CamRetCode CAMGetQueueRestitutionDetailList(CAMModuleContext* context,
                                                       const char* kName, const char* kValue,
                                                       CamListRowCb callback,
                                                       const uint32_t* fields, void* userData);
/* "get_queue_stat_info": "node", "statistic", "startTime", "secondsCount",
 * "linesCount", "interval" (13 for a null node or first output, a mask of
 * 0 or 0xFFFF). Nothing is read and neither output is written; with a
 * second output the request is followed by 13 unless exactly one of the
 * mask's bits 0 to 13 is set. */
ZEL_EXPORT CamRetCode CAMGetQueueStreamStatInfo(CAMModuleContext* context, const char* node,
                                                int32_t statistic, const char* startTime,
                                                const char* secondsCount, const char* linesCount,
                                                const char* interval, void* first, void* second);
/* "get_queue_stream_list": "qNode" (13 when null); rows of "STREAM_LIST". */
ZEL_EXPORT CamRetCode CAMGetQueueStreamStatList(CAMModuleContext* context, const char* qNode,
                                                CamListRowCb callback, void* userData);

/* Task queries. */

/* Storage manager, session and media queries. */

/* User, group, domain and permission queries. */

/* Server and integration queries. */

/* Statistics, path, capacity and restore commands. */

ZEL_END_C

#endif /* ZEL_CAM_COMMANDS_H */
