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
/* Each creates one object from the caller's record (the field list, or a
 * null list for every member, chooses the columns sent) and writes the new
 * node id into the record's node member; the record is otherwise only read.
 * 58 bad context, 43 not connected, 13 refused, else the request's or the
 * read's code. Commands marked "early" refuse a null record before the
 * previous command's results are released, logging "Input OStr parameter
 * is NULL". */
/* "AO_NODE" into AO_NODE (5 when absent). 13: null record. */
ZEL_EXPORT CamRetCode CAMCreateArchiveOrganisation(CAMModuleContext* context, const uint32_t* fields,
                                                   CAMStr_ArchiveOrganisation* record);
/* A null field list sends A_NAME, A_CMT, A_OWNER, CG_NODE. "A_NODE" (a
 * long) into A_NODE; missing, not a number or the unset int: 27. Early. */
ZEL_EXPORT CamRetCode CAMCreateArchiveProjet(CAMModuleContext* context, const uint32_t* fields,
                                             CAMStr_Archive* record);
/* A null record sends the column names and reads nothing. "IP_NODE". */
ZEL_EXPORT CamRetCode CAMCreateAvidInterplayProfile(CAMModuleContext* context,
                                                    const uint32_t* fields,
                                                    CAMStr_AvidInterplayProfile* record);
/* "CY_NODE"; a failed read: 45. Early. */
ZEL_EXPORT CamRetCode CAMCreateCapacity(CAMModuleContext* context, const uint32_t* fields,
                                        CAMStr_Capacity* record);
/* "CG_NODE"; a failed read: 46. Early. */
ZEL_EXPORT CamRetCode CAMCreateCapacityGroup(CAMModuleContext* context, const uint32_t* fields,
                                             CAMStr_CapacityGroup* record);
/* The combo values (nil "comboList" when null). "C_NODE". 13: null record. */
ZEL_EXPORT CamRetCode CAMCreateCriterion(CAMModuleContext* context, const uint32_t* fields,
                                         CAMStr_Criterion* record, char** combo,
                                         uint32_t comboCount);
/* "CO_NODE". 13: null record. */
ZEL_EXPORT CamRetCode CAMCreateCriterionOrganization(CAMModuleContext* context,
                                                     const uint32_t* fields,
                                                     CAMStr_CriterionOrganization* record);
/* As CAMCreateCriterion, with "isApplication". */
ZEL_EXPORT CamRetCode CAMCreateCriterionV2(CAMModuleContext* context, const uint32_t* fields,
                                           CAMStr_Criterion* record, char** combo,
                                           uint32_t comboCount, int32_t application);
/* A null field list sends DD_NAME, DD_CMT, DD_DIGEST_TYPE. "DD_NODE"; a
 * failed read: 40. Early. */
ZEL_EXPORT CamRetCode CAMCreateDeduplicationDomain(CAMModuleContext* context, const uint32_t* fields,
                                                   CAMStr_DeduplicationDomain* record);
/* "MUR_NODE". 13: null record. */
ZEL_EXPORT CamRetCode CAMCreateMediaCustomRule(CAMModuleContext* context, const uint32_t* fields,
                                               CAMStr_MediaCustomRule* record);
/* "QAC_NODE" as a long, else as a decimal text; none, 0 or unset: 33.
 * 13: null field list or record, job node 0 or unset. */
ZEL_EXPORT CamRetCode CAMCreateQueueArchiveClass(CAMModuleContext* context, int64_t job,
                                                 const uint32_t* fields,
                                                 CAMStr_QueueArchiveClass* record);
/* "QCC_NODE" into *newNode when given (unset when absent); 0 after a
 * successful request. 13 as CAMCreateQueueArchiveClass. */
ZEL_EXPORT CamRetCode CAMCreateQueueCopyClass(CAMModuleContext* context, int64_t job,
                                              const uint32_t* fields, CAMStr_QueueCopyClass* record,
                                              int64_t* newNode);
/* As CAMCreateQueueCopyClass with "QDC_NODE". */
ZEL_EXPORT CamRetCode CAMCreateQueueDeleteClass(CAMModuleContext* context, int64_t job,
                                                const uint32_t* fields,
                                                CAMStr_QueueDeleteClass* record, int64_t* newNode);
/* "QRC_NODE" into QRC_NODE; unset: 34. 13 as CAMCreateQueueArchiveClass. */
ZEL_EXPORT CamRetCode CAMCreateQueueRestitutionClass(CAMModuleContext* context, int64_t job,
                                                     const uint32_t* fields,
                                                     CAMStr_QueueRestitutionClass* record);
/* "R_NODE" (an int) into R_NODE; unset: 5. A null record sends the column
 * names and reads nothing. */
ZEL_EXPORT CamRetCode CAMCreateRetention(CAMModuleContext* context, const uint32_t* fields,
                                         CAMStr_Retention* record);
/* A null field list sends SA_NAME, SA_CMT. "SA_NODE" (unset: 27), then
 * "SA_UUID" (a text valid until the next command; none: 39). Early. */
ZEL_EXPORT CamRetCode CAMCreateSmlApplication(CAMModuleContext* context, const uint32_t* fields,
                                              CAMStr_SmlApplication* record);
/* A null field list sends SMD_NAME, SMD_TYPE, SMD_MODE, SA_NODE.
 * "SMD_NODE"; unset: 27. Early. */
ZEL_EXPORT CamRetCode CAMCreateSmlMetadata(CAMModuleContext* context, const uint32_t* fields,
                                           CAMStr_SmlMetadata* record);
/* "TL_NODE"; a failed read: 53. Early. */
ZEL_EXPORT CamRetCode CAMCreateTaskLock(CAMModuleContext* context, const uint32_t* fields,
                                        CAMStr_TaskLock* record);
/* "TO_NODE". 13: null record. */
ZEL_EXPORT CamRetCode CAMCreateTaskOrganisation(CAMModuleContext* context, const uint32_t* fields,
                                                CAMStr_TaskOrganisation* record);
/* "TD_NODE"; a failed read: 51. Early. */
ZEL_EXPORT CamRetCode CAMCreateTrustedDomain(CAMModuleContext* context, const uint32_t* fields,
                                             CAMStr_TrustedDomain* record);
/* The domains as "domainList", "withArchive". "U_NODE"; a null record
 * sends the column names and reads nothing. 13: null domains with a count
 * above 0. */
ZEL_EXPORT CamRetCode CAMCreateUser(CAMModuleContext* context, const uint32_t* fields,
                                    CAMStr_User* record, int32_t withArchive, char** domains,
                                    uint32_t domainCount);
/* "A_NODE" into the user's A_NODE; a null record reads nothing. */
ZEL_EXPORT CamRetCode CAMCreateUserArchive(CAMModuleContext* context, const uint32_t* fields,
                                           CAMStr_User* record);
/* "UG_NODE"; a failed read: 31. Early. */
ZEL_EXPORT CamRetCode CAMCreateUserGroup(CAMModuleContext* context, const uint32_t* fields,
                                         CAMStr_UserGroup* record);

/* Creation with row tables. */
/* Creations with a second table of rows: each row field list (ended by
 * CAM_FIELD_LIST_END, or read for at most the row type's member count)
 * chooses the table's columns, one line per row; an id the command does
 * not accept gives 13 and nothing is sent. Results as the creations
 * above. */
/* Rows: "smcInfoList" of SMC_NODE (sent as an int: a node outside 32 bits
 * gives 13, the unset node a null cell), R_NODE, APC_ORDER, sent when rows
 * and row field list are given. "AP_NODE". 13: null record or field list,
 * rows counted without a row field list. */
ZEL_EXPORT CamRetCode CAMCreateArchivePolicy(CAMModuleContext* context, const uint32_t* fields,
                                             CAMStr_ArchivePolicy* record, CAMStr_SmcInfo* rows,
                                             uint32_t rowCount, const uint32_t* rowFields);
/* Three parallel arrays as "SmcList" (SMC_NODE as an int, APC_ORDER,
 * R_NODE) when count is not 0; a null field list sends AP_CMT, AP_NAME,
 * R_NODE, SMC_NODE, APC_ORDER, SMC_R_NODE. "AP_NODE"; a failed read: 41.
 * Early; 13: a negative count, a null array with a count above 0. */
ZEL_EXPORT CamRetCode CAMCreateArchivePolicy_OLD(CAMModuleContext* context, const uint32_t* fields,
                                                 CAMStr_ArchivePolicy* record, int64_t* nodes,
                                                 int32_t* orders, int32_t* retentions,
                                                 int32_t count);
/* Aliases and pools as string arrays (nil when null); proxy rows as
 * "proxyIoList" (ROOT_PATH, H_NODE_TARGET, ROOT_PATH_TARGET; nil unless
 * rows and field list are given). "H_NODE"; a failed read: 49. 13: null
 * record. */
ZEL_EXPORT CamRetCode CAMCreateHost(CAMModuleContext* context, const uint32_t* fields,
                                    CAMStr_Host* record, char** aliases, uint32_t aliasCount,
                                    const uint32_t* proxyFields, CAMStr_ProxyIo* proxies,
                                    uint32_t proxyCount, char** pools, uint32_t poolCount);
/* Host rows as "SMAINFO" (all five members; nil unless rows and field
 * list are given); a failing record writer is passed over. "SM_NODE". 13:
 * null record. */
ZEL_EXPORT CamRetCode CAMCreateStorageManager(CAMModuleContext* context, const uint32_t* fields,
                                              CAMStr_StorageManager* record,
                                              const uint32_t* hostFields, CAMStr_SMAInfo* hosts,
                                              uint32_t hostCount);
/* Sets both OS flags of the record to 1 and sends it; access rows as
 * "fsNasAcessList" (all 12 members when the access field list is null;
 * SMC_NODE as an int). "SMC_NODE"; a failed read: 41. 13: null record,
 * null field list (both logged). */
ZEL_EXPORT CamRetCode CAMCreateStorageManagerCont(CAMModuleContext* context,
                                                  const uint32_t* fields,
                                                  CAMStr_StorageManagerCont* record,
                                                  CAMStr_FsNasAccess** accesses,
                                                  uint32_t accessCount,
                                                  const uint32_t* accessFields);
/* User rows as "userList" (ids 0 to 6) when rows and field list are
 * given. "T_NODE". -1: null record. */
ZEL_EXPORT CamRetCode CAMCreateTask(CAMModuleContext* context, CAMStr_Task* record,
                                    const uint32_t* fields, CAMStr_TaskUserEmail** users,
                                    uint32_t userCount, const uint32_t* userFields);
/* Window rows as "TASKWD" (ids 0 to 3, 5, 6), always (no line for no
 * rows). "TW_NODE". 13: null record or window field list, null rows with a
 * count above 0. */
ZEL_EXPORT CamRetCode CAMCreateTaskWindows(CAMModuleContext* context, CAMStr_TaskWindows* record,
                                           const uint32_t* fields, CAMStr_TASKWD** windows,
                                           uint32_t windowCount, const uint32_t* windowFields);

/* Deletion, duplication and other actions. */
/* Actions on existing objects; node ids 0 or unset are refused where
 * said. 58, 43, 13 refused, else the request's code. */
/* "O_NODE" into *newNode when given (as a long, else as a decimal text);
 * none, 0 or unset: 35. 13: parent 0 or unset, null name. */
ZEL_EXPORT CamRetCode CAMCreateFolder(CAMModuleContext* context, int64_t parent, const char* name,
                                      int64_t* newNode, int32_t bundleType);
ZEL_EXPORT CamRetCode CAMCreateObjectLink(CAMModuleContext* context, int64_t object,
                                          int64_t parent);
ZEL_EXPORT CamRetCode CAMCreateObjectRecursive(CAMModuleContext* context, int64_t parent,
                                               const char* path);
/* 13: null name. */
ZEL_EXPORT CamRetCode CAMDBMonitorChangeDBParam(CAMModuleContext* context, const char* name,
                                                const char* value);
/* 13: the unset state. */
ZEL_EXPORT CamRetCode CAMDBMonitorChangeDBState(CAMModuleContext* context, int32_t state);
/* 13: null entries or count 0. */
ZEL_EXPORT CamRetCode CAMDeleteAERList(CAMModuleContext* context, char** entries, uint32_t count);
ZEL_EXPORT CamRetCode CAMDeleteArchiveReportList(CAMModuleContext* context, char** entries,
                                                 uint32_t count);
/* 13: node 0 (the unset node is sent nil), null name. */
ZEL_EXPORT CamRetCode CAMDeleteBqnMediaGroupAsAdmin(CAMModuleContext* context, int64_t application,
                                                    const char* mediaGroup);
/* 13: null archive or criteria, count 10000 or more. */
ZEL_EXPORT CamRetCode CAMDeleteCriterionOnArchive(CAMModuleContext* context, const char* archive,
                                                  char** criteria, uint32_t count);
ZEL_EXPORT CamRetCode CAMDeleteCriterionOnTask(CAMModuleContext* context, int64_t task,
                                               char** criteria, uint32_t count);
/* 13: null nodes or count 0. */
ZEL_EXPORT CamRetCode CAMDeleteHostSnapshot(CAMModuleContext* context, char** nodes,
                                            uint32_t count);
/* The kind (compared byte for byte) chooses the method: "storage_manager_cont",
 * "archive_policy", "user_group", "task_lock", "task_windows",
 * "trusted_domain", "user", "capacity_group", "criterion_organisation",
 * "retention", "archive_organisation", "interplay_profile"; any other: 36,
 * nothing sent. 13: node 0 or unset, null kind. */
ZEL_EXPORT CamRetCode CAMDeleteItemWithNode(CAMModuleContext* context, int64_t node,
                                            const char* kind);
/* "template" or "criterion" with a key pair; any other kind: 36, nothing
 * sent. 13: any null text. */
ZEL_EXPORT CamRetCode CAMDeleteItemWithValues(CAMModuleContext* context, const char* kind,
                                              const char* keyName, const char* keyValue);
/* 13: either node 0 or unset, or both equal. */
ZEL_EXPORT CamRetCode CAMDeleteObject(CAMModuleContext* context, int64_t object, int64_t parent);
/* The copies' names as a table of A_NAME columns (only id 9 accepted) when
 * field list and archives are given. "A_NODE" into *newNode when given. */
ZEL_EXPORT CamRetCode CAMDuplicateArchive(CAMModuleContext* context, int64_t archive,
                                          const uint32_t* fields, CAMStr_Archive* archives,
                                          uint32_t count, int64_t* newNode);
/* 13: null media, container 0 or unset, host 0, parallel index 0 or unset. */
ZEL_EXPORT CamRetCode CAMDuplicateMedia(CAMModuleContext* context, char** media, uint32_t count,
                                        int64_t container, int64_t host, int32_t parallel,
                                        int32_t bestFit);
/* As CAMDuplicateArchive with TEMP_NAME (id 29) and "T_NODE". */
ZEL_EXPORT CamRetCode CAMDuplicateTask(CAMModuleContext* context, int64_t task,
                                       const uint32_t* fields, CAMStr_Task* tasks, uint32_t count,
                                       int64_t* newNode);
/* "J_NODE" into *jobNode when given; 0 after a successful request, read
 * or not. 13: null media with a count above 0. */
ZEL_EXPORT CamRetCode CAMEjectBQNMedia(CAMModuleContext* context, char** media, uint32_t count,
                                       int64_t* jobNode);
ZEL_EXPORT CamRetCode CAMEndTaskBack(CAMModuleContext* context, int64_t taskBack);
/* Unless the agent's platform supports FCS and FCS is installed: 57.
 * Then "FCS_RET_APPLY" into *applyResult when given. 13: any null text. */
ZEL_EXPORT CamRetCode CAMFcsApply(CAMModuleContext* context, const char* agentNode,
                                  const char* agentOsType, const char* deviceId,
                                  const uint32_t* fields, CAMStr_FcsPlistInfo* plist,
                                  int32_t* applyResult);
/* "JOB_NODE" into *jobNode when given. */
ZEL_EXPORT CamRetCode CAMGenAER(CAMModuleContext* context, int64_t host, int64_t* jobNode);

/* Media-library queries. */

/* Archive, report and agent queries. */

/* Media-asset settings, agent and host queries. */

/* Capacity and criterion queries. */

/* Database, configuration and event queries. */

/* Media and drive queries. */

/* Instance, job and object queries. */

/* Queue queries. */

/* Task queries. */

/* Storage manager, session and media queries. */

/* User, group, domain and permission queries. */

/* Server and integration queries. */

/* Statistics, path, capacity and restore commands. */

ZEL_END_C

#endif /* ZEL_CAM_COMMANDS_H */
