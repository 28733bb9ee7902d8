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

/* Scans a library for unknown media ("Tpl_library_scan"); the job node
 * from "J_NODE" when the address is given. 13: node 0 or unset, a null
 * library name. */
ZEL_EXPORT CamRetCode CAMBQNLibraryScanUnknownMedia(CAMModuleContext* context, int64_t appNode,
                                                    const char* libraryName, int32_t drivesToUse,
                                                    int64_t* jobNode);
/* Mounts media on a drive ("Tpl_mount_media"); the job node from "J_NODE"
 * when the address is given. 13: node 0 or unset, null media names. */
ZEL_EXPORT CamRetCode CAMBqnMountMedia(CAMModuleContext* context, int64_t appNode,
                                       const char* driveName, const char* dmName,
                                       char** mediaNames, uint32_t count, int64_t* jobNode);
/* The next four read their job node also for a null address: 5 when the
 * reply lacks it. A null drive array with a count above 0 is refused (13);
 * with count 0 it goes out as the empty array. */
ZEL_EXPORT CamRetCode CAMBqnUnmountDriveAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                const char* driveName, int64_t* jobNode);
ZEL_EXPORT CamRetCode CAMBqnDriveTestAsAdmin(CAMModuleContext* context, int64_t appNode,
                                             const char* hostName, char** driveNames,
                                             uint32_t count, int64_t* jobNode);
ZEL_EXPORT CamRetCode CAMBqnDrivePerf(CAMModuleContext* context, int64_t appNode,
                                      const char* hostName, char** driveNames, uint32_t count,
                                      int64_t blockSize, int64_t roundSize, int64_t rounds,
                                      int32_t readTest, int64_t* jobNode);
ZEL_EXPORT CamRetCode CAMBqnScranDevice(CAMModuleContext* context, const char* hostName,
                                        int64_t* jobNode);
/* Forces an eject or inject; a null map goes out as "#". */
ZEL_EXPORT CamRetCode CAMBqnForceEjectInject(CAMModuleContext* context, int64_t appNode,
                                             const char* libName, const char* map);
/* Registers media for ejection (a null map as "#"). 13: node 0, null
 * names; the unset node goes out as nil. */
ZEL_EXPORT CamRetCode CAMBqnRegisterMediaForEjectAsAdmin(CAMModuleContext* context,
                                                         int64_t appNode, char** mediaNames,
                                                         uint32_t count, const char* map);
/* Marks media as scratch, or as not to be used. 13: node 0 or unset,
 * null names. */
ZEL_EXPORT CamRetCode CAMBqnScratchMediaListAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                    char** mediaNames, uint32_t count);
ZEL_EXPORT CamRetCode CAMBqnPreventUseMediaListAsAdmin(CAMModuleContext* context,
                                                       int64_t appNode, char** mediaNames,
                                                       uint32_t count, int32_t preventUse);
/* Rescans a library. 13: node 0 or unset, a null or empty name. */
ZEL_EXPORT CamRetCode CAMBqnRescanLibrary(CAMModuleContext* context, int64_t appNode,
                                          const char* libraryName);
/* The drives of an application, CAMStr_BqnDriveInfo rows of "DRIVE_LIST"
 * (looked up) to the callback; no column list; null criteria go out as the
 * nil "searchCriteria", refused criteria give 13. 13: node 0 or unset. */
ZEL_EXPORT CamRetCode CAMBqnDriveListAsAdmin(CAMModuleContext* context, int64_t appNode,
                                             CAMStrSearchCriteria** criteria,
                                             CamListRowCb callback, void* userData);
/* A host's devices, CAMStr_BqnHostDevice rows of "DEVICE_LIST" (that name
 * only). 13: a null host name. */
ZEL_EXPORT CamRetCode CAMBqnHostDeviveList(CAMModuleContext* context, const char* hostName,
                                           CamListRowCb callback, void* userData);
/* Creates a media group. 13: node 0, a null name; the unset node goes out
 * as nil. */
ZEL_EXPORT CamRetCode CAMCreateBqnMediaGroupAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                    const char* mediaGroupName);
/* Registers an application: the record's listed members (all for a null
 * list) as the one-line table "AppBQN"; the new node from "APP_NODE" into
 * the record's APP_NODE. Without a record the column names are sent and
 * nothing is read back. A failing record writer ends it, nothing sent. */
ZEL_EXPORT CamRetCode CAMCreateAppBQN(CAMModuleContext* context, const uint32_t* fields,
                                      CAMStr_AppBQN* record);

/* Creation from a record. */

/* Creation with row tables. */

/* Deletion, duplication and other actions. */

/* Media-library queries. Lists named below are read under that name only
 * (no look-up): a reply without it gives 5 when a callback is given;
 * without a callback (or record) the command returns 0 after the
 * request. Refused criteria (a name that is not an XML name, more than
 * 256) give 13 with nothing sent. */

/* The applications, CAMStr_BQNAppList rows of "APPLICATION_LIST". */
ZEL_EXPORT CamRetCode CAMGetBQNApplicationList(CAMModuleContext* context, int64_t appNode,
                                               CamListRowCb callback, void* userData);
/* A drive, CAMStr_BqnInfoDrive rows of "DRIVE_INFO"; the node as text. */
ZEL_EXPORT CamRetCode CAMGetBQNDriveInfoAsAdmin(CAMModuleContext* context, const char* appNode,
                                                const char* name, CamListRowCb callback,
                                                void* userData);
/* The library tree: "LIBRARY_LIST" (CAMStr_BqnInfoLibrary), "DRIVE_LIST"
 * (CAMStr_BqnInfoDrive) and "HOST_LIST" (CAMStr_BqnInfoHost), in this
 * order, each to its callback with the common user data; a null callback
 * skips its table; the first failure ends the command. 13: node 0 or
 * unset. */
ZEL_EXPORT CamRetCode CAMGetBQNGlobalTreeAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                 CamListRowCb libraryCallback,
                                                 CamListRowCb driveCallback,
                                                 CamListRowCb hostCallback, void* userData);
/* A host by drive or by library, CAMStr_BqnInfoHost rows of "HOST_INFO". */
ZEL_EXPORT CamRetCode CAMGetBQNHostInfoByDrive(CAMModuleContext* context, const char* appNode,
                                               const char* hostName, const char* driveName,
                                               CamListRowCb callback, void* userData);
ZEL_EXPORT CamRetCode CAMGetBQNHostInfoByLibrary(CAMModuleContext* context, const char* appNode,
                                                 const char* hostName, const char* libName,
                                                 CamListRowCb callback, void* userData);
/* A medium by key ("kName", "kvalue"), row 0 of "media" into the record. */
ZEL_EXPORT CamRetCode CAMGetBQNInfoMedia(CAMModuleContext* context, const char* keyName,
                                         const char* keyValue, CAMStr_BQNInfoMedia* record);
/* A library, CAMStr_BqnInfoLibrary rows of "LIBRARY_INFO". */
ZEL_EXPORT CamRetCode CAMGetBQNLibInfAsAdmin(CAMModuleContext* context, const char* appNode,
                                             const char* libName, CamListRowCb callback,
                                             void* userData);
/* A library's properties, rows of "PROPERTY_LIST"; the column list is
 * passed over when it fails. 13: node 0 or unset, a null or empty name. */
ZEL_EXPORT CamRetCode CAMGetBQNLibraryInfoProperties(CAMModuleContext* context, int64_t appNode,
                                                     const char* libName, const uint32_t* fields,
                                                     CamListRowCb callback, void* userData);
/* Libraries of a storage manager or of an application, rows of
 * "LIBRARY_LIST"; null criteria go out as the nil "searchCriteria". The
 * column list is passed over when it fails in the first, not in the
 * second. */
ZEL_EXPORT CamRetCode CAMGetBQNLibraryList(CAMModuleContext* context, int64_t smNode,
                                           CAMStrSearchCriteria** criteria, const uint32_t* fields,
                                           CamListRowCb callback, void* userData);
ZEL_EXPORT CamRetCode CAMGetBQNLibraryListAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                  CAMStrSearchCriteria** criteria,
                                                  const uint32_t* fields, CamListRowCb callback,
                                                  void* userData);
/* Import/export maps ("MAP_LIST"), libraries ("LIBRARIES_INFO"), media
 * groups ("BQN_MEDIAGROUP"). */
ZEL_EXPORT CamRetCode CAMGetBQNLibraryMapList(CAMModuleContext* context, int64_t appNode,
                                              const char* libName, CamListRowCb callback,
                                              void* userData);
ZEL_EXPORT CamRetCode CAMGetBQNLibsInfo(CAMModuleContext* context, int64_t appNode,
                                        CamListRowCb callback, void* userData);
ZEL_EXPORT CamRetCode CAMGetBQNMediaGroupAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                 CamListRowCb callback, void* userData);
/* An application: the names of the listed columns (all six for a null
 * list) as the string array "AppBQN", row 0 of "bqn" into the record. 13:
 * node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetBqnAppInfo(CAMModuleContext* context, int64_t appNode,
                                       const uint32_t* fields, CAMStr_AppBQN* record);
/* History entries, rows of "HISTORY"; null criteria go out as the nil
 * "searchCriteriaList". */
ZEL_EXPORT CamRetCode CAMGetBqnHistory(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                       CamListRowCb callback, void* userData);
ZEL_EXPORT CamRetCode CAMGetBqnHistoryAsAdmin(CAMModuleContext* context,
                                              CAMStrSearchCriteria** criteria,
                                              CamListRowCb callback, void* userData);
/* Hosts with a library server, rows of "host"; the first argument after
 * the context is not read. */
ZEL_EXPORT CamRetCode CAMGetBqnHostList(CAMModuleContext* context, int64_t unused, int32_t flag,
                                        CamListRowCb callback, void* userData);
/* Log events, rows of "BQN_LOGS"; null criteria go out as the nil
 * "searchCriteria". 13: node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetBqnLogEventList(CAMModuleContext* context, int64_t appNode,
                                            CAMStrSearchCriteria** criteria,
                                            CamListRowCb callback, void* userData);
/* A media type, row 0 of "Media_Type_Info". 13: a null or empty id. */
ZEL_EXPORT CamRetCode CAMGetBqnMediaTypeInfo(CAMModuleContext* context, const char* mediaTypeId,
                                             const uint32_t* fields, CAMStr_BQNMediaType* record);
/* Media types, rows of "Media_Type"; a null field list goes out as the nil
 * "params". The callback comes before the field list. */
ZEL_EXPORT CamRetCode CAMGetBqnMediaTypeList(CAMModuleContext* context, int64_t appNode,
                                             const char* libName, int32_t smType,
                                             CamListRowCb callback, const uint32_t* fields,
                                             void* userData);
/* Applications, CAMStr_AppBQN rows of "bqn"; the column names as the string
 * array "AppBQN"; null criteria go out as the nil "searchCriteriaList". */
ZEL_EXPORT CamRetCode CAMGetAppBqnList(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                       const uint32_t* fields, CamListRowCb callback,
                                       void* userData);

/* Archive, report and agent queries. */

/* Media-asset settings, agent and host queries. */

/* The server's error code for an unknown key of the agent look-up. */
#define ZEL_SML_BAD_KEY 368

/* The archive profile chosen for a path: row 0 of "profile" (that name
 * only) into the record; no column list. 13: a null path. */
ZEL_EXPORT CamRetCode CAMGetAvidBestInterplayProfile(CAMModuleContext* context, const char* path,
                                                     CAMStr_AvidInterplayProfile* record);
/* An Interplay server by key: the keys (their failure ends it), a null
 * field list refused (13, nothing sent), the column list; the record set
 * to zero, then row 0 read into it. */
ZEL_EXPORT CamRetCode CAMGetAvidInterplayInfo(CAMModuleContext* context, const char* keyName,
                                              const char* keyValue, const uint32_t* fields,
                                              CAMStr_AvidInterplay* record);
/* The Interplay servers, rows of "Interplay"; the nil "searchCriteriaList"
 * goes out. 13: a null field list. */
ZEL_EXPORT CamRetCode CAMGetAvidInterplayList(CAMModuleContext* context, const uint32_t* fields,
                                              CamListRowCb callback, void* userData);
/* A server's archive profiles: the node text read as CamOsAtoi64 reads it
 * and sent as the one-line table of the single column "IN_NODE", the
 * column list, "compareTo" true; rows of "InterplayProfile" (or
 * "AvidProfile"). 13: a null node text or field list. */
ZEL_EXPORT CamRetCode CAMGetAvidInterplayProfileList(CAMModuleContext* context,
                                                     const char* interplayNode,
                                                     const uint32_t* fields,
                                                     CamListRowCb callback, void* userData);
/* The best archiving agent for a host and archive policies: "AP_NODE" as a
 * long array, "Host_NAME"; each failure logged and returned; row 0 of the
 * agent table into the record, or, without a record, 0 when the table is
 * there and 5 when not. 13: null nodes with a count above 0. */
ZEL_EXPORT CamRetCode CAMGetBestArchiveSmlAgent(CAMModuleContext* context, int64_t* policyNodes,
                                                int32_t count, const char* hostName,
                                                CAMStr_SML_AGENT* record);
/* The best restore agent for an object and a host; as above, a failed
 * request giving ZEL_CAM_RC_ERR_BAD_SML_KEY (55) for the server's
 * ZEL_SML_BAD_KEY, else the last code. */
ZEL_EXPORT CamRetCode CAMGetBestRestoreSmlAgent(CAMModuleContext* context, const char* objectId,
                                                const char* hostName, CAMStr_SML_AGENT* record);
/* An agent's FCS devices. With a status address: status 0, then
 * "FCS_PLATFORM_SUPPORTED", "FCS_INSTALLED" (booleans) and "FCS_RET_CODE"
 * (int) read in order, the first failure ending the command (5 when
 * missing); then the status: 1 platform not supported, 2 not installed, 3
 * return code 9 or 19, else 4. Then, with a callback, CAMStr_FcsDevice rows
 * of "FCS_DEVICE_LST". 13: a null agent node or OS type. */
ZEL_EXPORT CamRetCode CAMGetFcsDeviceList(CAMModuleContext* context, const char* agentNode,
                                          const char* agentOsType, int32_t* status,
                                          CamListRowCb callback, void* userData);
/* A fork by key (a null field list asks for every column; the column list
 * passed over when it fails). 13: a null key name or value. */
ZEL_EXPORT CamRetCode CAMGetForkInfo(CAMModuleContext* context, const char* keyName,
                                     const char* keyValue, const uint32_t* fields,
                                     CAMStr_Fork* record);
/* The forks, rows of "Fork"; the callback comes before the field list. */
ZEL_EXPORT CamRetCode CAMGetForkList(CAMModuleContext* context, CamListRowCb callback,
                                     const uint32_t* fields, void* userData);
/* A host by key, read in this order, each part skipped when its outputs
 * are not all given, the first failure ending the command: row 0 into the
 * record; the aliases, line 0 of "alias" as texts (a number as its decimal
 * text; the array in per-request memory); the CAMStr_ProxyIo rows of
 * "proxy_io" (that name only) to the proxy callback; the pools, line 0 of
 * "host_pool" as texts. A table without columns or line gives a null array
 * and count 0; a missing one 5. */
ZEL_EXPORT CamRetCode CAMGetHostInfo(CAMModuleContext* context, const char* keyName,
                                     const char* keyValue, const uint32_t* fields,
                                     CAMStr_Host* record, char*** aliases, uint32_t* aliasCount,
                                     CamListRowCb proxyCallback, void* proxyUserData,
                                     char*** pools, uint32_t* poolCount);
/* A host by criteria (null criteria: the nil "searchCriteriaList"). */
ZEL_EXPORT CamRetCode CAMGetHostInfoV2(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                       const uint32_t* fields, CAMStr_Host* record);
/* The hosts, rows of "Host"; null criteria go out as the nil "filter". 13:
 * a null field list. */
ZEL_EXPORT CamRetCode CAMGetHostList(CAMModuleContext* context, CAMStrSearchCriteria** criteria,
                                     CamListRowCb callback, const uint32_t* fields,
                                     void* userData);
/* The hosts of a drive, CAMStr_BQNHost rows of "HOST_LIST" (that name
 * only). 13: node 0 or unset, a null drive name. */
ZEL_EXPORT CamRetCode CAMGetHostListByDriveAsAdmin(CAMModuleContext* context, int64_t appNode,
                                                   const char* driveName, int32_t usableDM,
                                                   CamListRowCb callback, void* userData);
/* A host's OS mask from "OS_MASK", when the address is given (5 when
 * missing). 13: node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetHostOsType(CAMModuleContext* context, int64_t hostNode,
                                       int32_t* osMask);
/* Host snapshots, rows of "host_snapshot"; "isSynchro" after the column
 * list. 13: null criteria or field list. */
ZEL_EXPORT CamRetCode CAMGetHostSnapshotList(CAMModuleContext* context,
                                             CAMStrSearchCriteria** criteria, int32_t synchronous,
                                             const uint32_t* fields, CamListRowCb callback,
                                             void* userData);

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
