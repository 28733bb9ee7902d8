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

/* A new job ("create_job") from the Job record written with jobFields
 * (the record writer's failure passed over) and, when capacityFields and
 * capacities are both given, a table of the capacities (ids 7 CY_NODE
 * and 15 CJ_VALUE only, at most 16 counted; another id 13 and nothing
 * sent). The new node goes into job->J_NODE whatever it is; 32 for 0 or
 * unset. 13 for a null field list or record. */
ZEL_EXPORT CamRetCode CAMCreateJob(CAMModuleContext* context, const uint32_t* jobFields,
                                   CAMStr_Job* job, const uint32_t* capacityFields,
                                   CAMStr_Capacity* capacities, uint32_t capacityCount);
/* Objects to archive in job jobNode ("add_object_on_job_archive"): "jNode",
 * a table of the objects (ids 0 to 6, at most 7), a table of the metadata
 * criteria when both they and their field list are given (ids 5, 12, 13,
 * at most 21), "manageProxyIo". 13 for node 0, a null object list or
 * records, metadata without a field list, or another id (nothing sent). */
ZEL_EXPORT CamRetCode CAMAddObjectOnJobArchive(
    CAMModuleContext* context, int64_t jobNode, const uint32_t* objectFields,
    CAMStr_ObjectOnQueueArchiveClass* objects, uint32_t objectCount,
    const uint32_t* metadataFields, CAMStr_Criterion* metadata, uint32_t metadataCount,
    const char* manageProxyIo);
/* Objects to restore in job jobNode ("add_object_on_job_restitution"):
 * "jNode" and a table of the objects (ids 0 to 2). 13 for a node below 1,
 * a null field list or records, a count of 0, or another id. */
ZEL_EXPORT CamRetCode CAMAddObjectOnJobRestitution(CAMModuleContext* context, int64_t jobNode,
                                                   const uint32_t* fields,
                                                   CAMStr_ObjectOnQueueRestitutionClass* objects,
                                                   uint32_t count);
/* "add_criterion_on_archive": "aNode" and the "objectList" texts. 13 for a
 * null node or names, or a count of 10000 or more. */
ZEL_EXPORT CamRetCode CAMAddCriterionOnArchive(CAMModuleContext* context, const char* archiveNode,
                                               char** names, uint32_t count);
/* "add_criterion_on_template": "tNode" and the "criterionList" texts. 13
 * for node 0 or unset, null criteria, or a count of 10000 or more. */
ZEL_EXPORT CamRetCode CAMAddCriterionOnTask(CAMModuleContext* context, int64_t taskNode,
                                            char** criteria, uint32_t count);
/* "cancel_job" with "node" as given. */
ZEL_EXPORT CamRetCode CAMCancelJob(CAMModuleContext* context, int64_t jobNode);
/* Closes job jobNode ("close_job"; a failure logged "close_job returned
 * error %i" and returned). With all three outputs given: "EXECUTE" into
 * *execute (absent: logged, 0, the flag kept); when it is 1, the texts of
 * line 0 of "ARGV" in column order (a number as its decimal text) and
 * their count; none: a null array and 0. The texts and the array belong
 * to the context until its next command (or to the caller, as the
 * capacity flags say). */
ZEL_EXPORT CamRetCode CAMCloseJob(CAMModuleContext* context, int64_t jobNode, int32_t* execute,
                                  char*** arguments, int32_t* argumentCount);
/* Volume, directory and file counts of the tree under parentNode
 * ("calc_tree_volume_by_onode", with a one-hour time-out for this request
 * alone; a time of 0 goes out nil). Columns "VOL", "NBDIR" and "NBFILES"
 * of line 0 of "CALC_QR", each stored when its address is given; a
 * missing column gives -1 and a cell that is no number 38, what was
 * stored before kept. 13 for node 0 or unset. */
ZEL_EXPORT CamRetCode CAMCalcTreeVolumeByOnode(CAMModuleContext* context, int64_t parentNode,
                                               int64_t time, int64_t* volume,
                                               int32_t* directories, int32_t* files);
/* The host's NAS interface ("check_host_api"): "RET_CODE" and "MSG" by
 * value into the given addresses (null when absent); 0. 13 for node 0 or
 * unset, or a null agent name. */
ZEL_EXPORT CamRetCode CAMCheckHostNasApi(CAMModuleContext* context, int64_t hostNode,
                                         const char* agentName, char** returnCode,
                                         char** message);

/* Browsing. A browse handle (a text from CAMBrOpen) names a browse session
 * on the server until CAMBrClose; the client keeps nothing for it. */

/* Opens a browse session ("br_open": "brType", "node", "param1",
 * "param2"). Each output whose address is given is filled, in this order:
 * "BR_MASK", "BR_HD", "ROOT", "ROOT_NODE", "OS_TYPE", "NAME", "NODE" (the
 * first failure among these ends the command, what was filled before
 * stays), "DISPLAY_NAME", "NODE_RUN", "NODE_REQUESTED" (failures passed
 * over), and, when both addresses are given, the texts of line 0 of
 * "FIELD" with their count (its failure returned). 13 for a browse type or
 * node of 0. */
ZEL_EXPORT CamRetCode CAMBrOpen(CAMModuleContext* context, int32_t browseType, int64_t node,
                                const char* param1, const char* param2, int64_t* mask,
                                char** handle, char** rootPath, int64_t* rootNode,
                                char*** fields, uint32_t* fieldCount, int32_t* osType,
                                char** name, int64_t* nodeOut, char** displayName,
                                int64_t* nodeRun, int64_t* nodeRequested);
/* "br_close" with "hd". 13 for a null handle. */
ZEL_EXPORT CamRetCode CAMBrClose(CAMModuleContext* context, const char* handle);
/* The entries of a path ("br_chdir_ls": "hd", "path", the BrLsObject
 * column list (all 18 for a null list), "Null" nil, "isLikeDir", the
 * criteria), each row of "object" to the callback. 13 for a null handle
 * or path, or criteria that cannot be sent. */
ZEL_EXPORT CamRetCode CAMBrGetObjectListByPath(CAMModuleContext* context, const char* handle,
                                               const char* path, const uint32_t* fields,
                                               int32_t likeDir, CAMStrSearchCriteria** criteria,
                                               CamListRowCb callback, void* userData);
/* The entries of a node ("br_ls_node": "hd", "path" as a long, then as
 * above). 13 for a null handle, node 0 or unset, or criteria that cannot
 * be sent. */
ZEL_EXPORT CamRetCode CAMBrGetObjectListByNode(CAMModuleContext* context, const char* handle,
                                               int64_t node, const uint32_t* fields,
                                               int32_t likeDir, CAMStrSearchCriteria** criteria,
                                               CamListRowCb callback, void* userData);
/* One entry ("br_stat_object": "hd", "fullPath", the column list) into
 * *entry, from the table "stat_object" alone. 13 for a null handle or
 * path. */
ZEL_EXPORT CamRetCode CAMBrStatObject(CAMModuleContext* context, const char* handle,
                                      const char* fullPath, const uint32_t* fields,
                                      CAMStr_BrLsObject* entry);
/* A plain path as a browse path ("br_path_to_brpath", "BR_PATH"), and
 * back ("br_brpath_to_path", "PATH"); nothing read for a null result
 * address, 5 when the reply lacks it. 13 for a null handle or path. */
ZEL_EXPORT CamRetCode CAMBrPathToBrPath(CAMModuleContext* context, const char* handle,
                                        const char* path, char** browsePath);
ZEL_EXPORT CamRetCode CAMBrBrPathToPath(CAMModuleContext* context, const char* handle,
                                        const char* browsePath, char** path);
/* Browse paths to plain paths ("br_brpath_to_path_list"): the texts of
 * line 0 of "PATH_LIST" and their count, read only when both addresses
 * are given. 13 for a null handle or list. */
ZEL_EXPORT CamRetCode CAMBrBrPathToPathList(CAMModuleContext* context, const char* handle,
                                            char** browsePaths, uint32_t count, char*** paths,
                                            uint32_t* pathCount);
/* "br_createfolder" with "hd" and "path". 13 for a null handle or path. */
ZEL_EXPORT CamRetCode CAMBrCreateFolder(CAMModuleContext* context, const char* handle,
                                        const char* path);
/* "br_rename" with "hd", "oType", "brPathOld", "brPathNew". 13 for a null
 * handle or path, or an object type of 0. */
ZEL_EXPORT CamRetCode CAMBrRenamePath(CAMModuleContext* context, const char* handle,
                                      int32_t objectType, const char* oldPath,
                                      const char* newPath);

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

/* Archive report entries of a host ("get_aer_list", "hName"), each row of
 * the table "AER_LIST" (that name alone) to the callback. */
ZEL_EXPORT CamRetCode CAMGetAERList(CAMModuleContext* context, const char* hostName,
                                    CamListRowCb callback, void* userData);
/* Checking jobs of archives ("get_archive_check_job", the criteria), the
 * rows of "archive_job" alone. 13 for null criteria. */
ZEL_EXPORT CamRetCode CAMGetArchiveCheckJob(CAMModuleContext* context,
                                            CAMStrSearchCriteria** criteria,
                                            CamListRowCb callback, void* userData);
/* One archive ("get_archive_info": "kName", "kValue", the column list)
 * into *record. 13 for a null key name, key value or field list. */
ZEL_EXPORT CamRetCode CAMGetArchiveInfo(CAMModuleContext* context, const char* keyName,
                                        const char* keyValue, const uint32_t* fields,
                                        CAMStr_Archive* record);
/* Archives ("get_archive_list": the criteria, null sent as a nil
 * "searchCriteriaList", then the column list), the rows of "Archive".
 * 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetArchiveList(CAMModuleContext* context, const uint32_t* fields,
                                        CamListRowCb callback, void* userData,
                                        CAMStrSearchCriteria** criteria);
/* One archive organisation ("get_archive_organisation_info": "kName",
 * "kValue", the column list, all five columns for a null list). */
ZEL_EXPORT CamRetCode CAMGetArchiveOrganisationInfo(CAMModuleContext* context,
                                                    const char* keyName, const char* keyValue,
                                                    CAMStr_ArchiveOrganisation* record,
                                                    const uint32_t* fields);
/* Archive organisations ("get_archive_organisation_list": the column list,
 * "aoNode", "isSubTree"), the rows of "ArchiveOrg". 13 for a null field
 * list. */
ZEL_EXPORT CamRetCode CAMGetArchiveOrganisationList(CAMModuleContext* context,
                                                    int64_t organisationNode, int32_t subTree,
                                                    const uint32_t* fields,
                                                    CamListRowCb callback, void* userData);
/* A policy and its containers ("get_archive_policy_info": "K_name",
 * "K_value", the column list when a field list is given; a failure logged
 * "get_ArchivePolicy_info returned error %i"). Row 0 of the policy table
 * into *record (a null record only checks the table). With all three
 * outputs given: the container rows as an array of records, an array of
 * as many values (the first 1, the others 0) and the count; no rows give
 * null arrays and 0. The arrays belong to the context until its next
 * command (or to the caller, as the capacity flags say); 2 and
 * "Insufficient memory" when they cannot be had. */
ZEL_EXPORT CamRetCode CAMGetArchivePolicyInfo(CAMModuleContext* context, const char* keyName,
                                              const char* keyValue, const uint32_t* fields,
                                              CAMStr_ArchivePolicy* record,
                                              CAMStr_SmcInfo** containers, uint32_t** values,
                                              uint32_t* count);
/* A policy ("get_archive_policy_info": "kName", "kValue", the column
 * list) into *record when given, then, with a callback, each container
 * row with APC_ORDER renumbered 1, 2, 3, ... per storage manager mode (1
 * and 2) in reply order; another mode keeps the order read and logs "can
 * not get APC_ORDER of SMC_INFO:%s". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetArchivePolicyInfoNew(CAMModuleContext* context, const char* keyName,
                                                 const char* keyValue, const uint32_t* fields,
                                                 CAMStr_ArchivePolicy* record,
                                                 CamListRowCb callback, void* userData);
/* Archive policies ("get_archive_policy_list", the names of the listed
 * columns), the rows of "ArchivePolicy". 13 for a null field list. */
ZEL_EXPORT CamRetCode CAMGetArchivePolicyList(CAMModuleContext* context, CamListRowCb callback,
                                              const uint32_t* fields, void* userData);
/* Archive report entries of a task ("get_archive_report_list",
 * "taskNode"), the rows of "REPORT_LIST" alone. 13 for node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetArchiveReportList(CAMModuleContext* context, int64_t taskNode,
                                              CamListRowCb callback, void* userData);
/* The server's agent services ("get_vrs_agent_list": "serTNum", the
 * column list), the rows of "Get_VRS_Agent_List" under its spellings. 13
 * for a null field list. */
ZEL_EXPORT CamRetCode CAMGetZelAgentList(CAMModuleContext* context, const char* serialNumber,
                                         const uint32_t* fields, CamListRowCb callback,
                                         void* userData);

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
 * request giving ZEL_CAM_RC_ERR_BAD_SML_KEY (55) when the server answered
 * ZEL_SML_BAD_KEY, else the last code (4 when no server could be reached,
 * whatever an earlier reply's server code). */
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

/* One instance ("get_instance_info": "iNode", the column list, all 24
 * columns for a null list) into *record. 13 for node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetInstanceInfo(CAMModuleContext* context, int64_t instanceNode,
                                         const uint32_t* fields, CAMStr_INSTANCE* record);
/* The instances of an object ("get_instance_list": "oNode", the column
 * list), the rows of "INSTANCE". 13 for node 0 or unset, or a null field
 * list. */
ZEL_EXPORT CamRetCode CAMGetInstanceList(CAMModuleContext* context, int64_t objectNode,
                                         CamListRowCb callback, const uint32_t* fields,
                                         void* userData);
/* Whether a directory is empty ("is_directory_empty", "oNode"): *empty
 * (when given) 1 for a non-zero "DIR_INFO", 0 for zero; a failed read
 * returns its code and leaves the flag. */
ZEL_EXPORT CamRetCode CAMGetIsEmptyDirectory(CAMModuleContext* context, int64_t directoryNode,
                                             int32_t* empty);
/* One job ("get_job_info": "node", the column list) into *record. */
ZEL_EXPORT CamRetCode CAMGetJobInfo(CAMModuleContext* context, int64_t jobNode,
                                    const uint32_t* fields, CAMStr_Job* record);
/* Jobs ("get_job_list": the criteria, the column list only with a field
 * list), the rows of "Job", each read for the listed fields alone. 13 for
 * null criteria. */
ZEL_EXPORT CamRetCode CAMGetJobList(CAMModuleContext* context, CamListRowCb callback,
                                    const uint32_t* fields, void* userData,
                                    CAMStrSearchCriteria** criteria);
/* "get_jobs_action_bqn_list" ("kName", "kValue", the column list), the
 * rows of "JobsActionBqn". 13 for a null key or field list. */
ZEL_EXPORT CamRetCode CAMGetJobsActionBqnList(CAMModuleContext* context, const char* keyName,
                                              const char* keyValue, CamListRowCb callback,
                                              const uint32_t* fields, void* userData);
/* The actions of a job ("get_jobs_action_list": "node", the column list),
 * the rows of "JobsAction". 13 for node 0 or unset, or a null field list. */
ZEL_EXPORT CamRetCode CAMGetJobsActionList(CAMModuleContext* context, int64_t jobNode,
                                           CamListRowCb callback, const uint32_t* fields,
                                           void* userData);
/* "get_jobs_action_media_list" ("kName", "kValue", the column list, all
 * columns for a null list), the rows of "JobsActionMedia". */
ZEL_EXPORT CamRetCode CAMGetJobsActionMediaList(CAMModuleContext* context, const char* keyName,
                                                const char* keyValue, CamListRowCb callback,
                                                const uint32_t* fields, void* userData);
/* The node of an object by its path ("get_onode_by_path": "objPath",
 * "aNode"), "O_NODE" into *objectNode when given. 13 for a null path, or
 * archive node 0 or unset. */
ZEL_EXPORT CamRetCode CAMGetONodeByPath(CAMModuleContext* context, const char* objectPath,
                                        int64_t archiveNode, int64_t* objectNode);
/* The archive node and node path of an object ("get_onode_path_by_onode":
 * "O_NODE", "WithRoot"): "A_NODE" into *archiveNode when given; with both
 * path and count given, the nodes of line 0 of "O_NODE_LST" in column
 * order as an array (a text read as its leading decimal digits) and their
 * count; none: a null array and 0. The array belongs to the context until
 * its next command (or to the caller, as the capacity flags say). A cell
 * that is no number gives 38, an array that cannot be had 2, each with
 * the outputs kept. */
ZEL_EXPORT CamRetCode CAMGetONodePathByONode(CAMModuleContext* context, int64_t objectNode,
                                             int32_t withRoot, int64_t* archiveNode,
                                             int64_t** path, uint32_t* count);
/* One object ("get_object_info": "node", the column list) into *record.
 * 13 for node 0 or unset, or a null field list. */
ZEL_EXPORT CamRetCode CAMGetObjectInfo(CAMModuleContext* context, int64_t objectNode,
                                       const uint32_t* fields, CAMStr_Object* record);
/* The links of an object ("list_object_link": "oNode", the column list),
 * the rows of "ObjectLink". 13 for node 0 or unset, or a null field list. */
ZEL_EXPORT CamRetCode CAMGetObjectLinkList(CAMModuleContext* context, int64_t objectNode,
                                           const uint32_t* fields, CamListRowCb callback,
                                           void* userData);
/* The objects of a capacity archive ("get_object_on_capacity":
 * "capacity", "object", "type" "CAPACITY_ARCHIVE"; no column list), the
 * rows of "OBJECT_CAPACITY", read only when both the callback and the
 * field list are given. 13 for a capacity or object node of 0. */
ZEL_EXPORT CamRetCode CAMGetObjectOnCapacityArchive(CAMModuleContext* context,
                                                    int32_t capacityNode, int64_t objectNode,
                                                    CamListRowCb callback,
                                                    const uint32_t* fields, void* userData);
/* The objects under a job's retention ("get_object_on_job_retention":
 * "K_value"; no column list): the rows are counted (a reply without the
 * table gives 5), then, with a callback, handed to it. unusedKey and
 * unusedFields are not read. */
ZEL_EXPORT CamRetCode CAMGetObjectOnJobRetention(CAMModuleContext* context,
                                                 const char* unusedKey, const char* keyValue,
                                                 CamListRowCb callback,
                                                 const uint32_t* unusedFields, void* userData);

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

/* Listing under an object. */

/* The objects under objectNode ("ls": "oNode", the column list
 * "ObjectLstAttribute" of fields, a nil "objectName", "isLikeDir" (the
 * unset boolean -127 goes nil), a nil "old_filters", the criteria; each
 * failure passed over but refused criteria). Each row of "Object" (or
 * "object") is read for the listed members alone and handed to the
 * callback; the field selection is cleared again whatever the read gives.
 * 13 for node 0 or unset, or a null field list. */
ZEL_EXPORT CamRetCode CAM_GetArchiveObjectList(CAMModuleContext* context, int64_t objectNode,
                                               const uint32_t* fields,
                                               CAMStrSearchCriteria** criteria, int32_t isLikeDir,
                                               CamListRowCb callback, void* userData);

/* Searches. */

/* An automatic criteria search ("search_criteria_auto", with a one-hour
 * time-out for this request alone): "O_NODE", "SQLDir", "SQLFilter", the
 * reference tables as "RefTableLst", "TimerTimeOut", "SearchContent" (each
 * failure passed over). A failed run logs "search_criteria_auto returned
 * error %i" (level 10) and returns its code. "TASKID" (a long) into
 * *taskId, then "MOREROW" (a boolean) into *moreRows; a null address
 * reads the value and drops it; either missing or unreadable: "impossible
 * to find the TASKID in the server reply" (or MOREROW; level 5) and 5,
 * a task id already stored staying. With a callback, the rows of
 * "OutputLst". 13 (nothing sent) for null reference tables with a count
 * above 0; a null array with count 0 goes out as an empty table. */
ZEL_EXPORT CamRetCode CAMSearchCriteriaAuto(CAMModuleContext* context, int64_t objectNode,
                                            const char* sqlDir, const char* sqlFilter,
                                            char** refTables, uint32_t refTableCount,
                                            const char* searchContent, int32_t timerTimeOut,
                                            int64_t* taskId, int32_t* moreRows,
                                            CamListRowCb callback, void* userData);
/* A search by manual criteria ("get_node_from_criterion", with a one-hour
 * time-out for this request alone): the values as "coValues", "options",
 * the criterion nodes as "coNodes", in that order whatever the argument
 * order; the rows of "Record" (CAMStr_ManualCriteriaResult). 13 for null
 * nodes, values or options, or a count of 0. */
ZEL_EXPORT CamRetCode CAMSearchByManualCriteria(CAMModuleContext* context, char** criterionNodes,
                                                uint32_t nodeCount, char** criterionValues,
                                                uint32_t valueCount, const char* options,
                                                CamListRowCb callback, void* userData);
/* Metadata of a key by a search string ("search_sml": "SEARCH_STRING",
 * "SA_NODE" as an unsigned 64-bit value, "kName", "kValue", each failure
 * ending the command). A failed run logs "CAMExecCommand returned error
 * %i" (level 10). The cells of line 0 of "SEARCH_RESULT" and their count;
 * 5 when it is missing or no table. 13 (nothing sent) for a null cell
 * array or count address. */
ZEL_EXPORT CamRetCode CAMSearchMetadata(CAMModuleContext* context, const char* searchString,
                                        uint64_t saNode, const char* keyName, const char* keyValue,
                                        CamLineCell** cells, uint32_t* count);
/* Objects by a search string: as CAMSearchMetadata without the key. */
ZEL_EXPORT CamRetCode CAMSearchObject(CAMModuleContext* context, const char* searchString,
                                      uint64_t saNode, CamLineCell** cells, uint32_t* count);

/* Settings. Tables of records: each listed id a column (a field list ends
 * at CAM_FIELD_LIST_END or at the type's field count), one line per
 * record; an id the command does not take refuses it with 13, nothing
 * sent. */

/* Capacity values at a level ("H" host, "A" archive, "U" user, "UG" user
 * group, "GV" group, "T" template; compared whole): "node", the records as
 * "ObjectList" (ids 7 CY_NODE as an int column: the unset node as the null
 * cell, any other node outside 32 bits refused with 13 and logged; 15 to
 * 19 and 23 as texts), "isPartial" (true unless mode is 1). Another level
 * gives -1 with nothing sent. 13: a null level, records or field list,
 * node 0 or unset. The records are an array of pointers. */
ZEL_EXPORT CamRetCode CAMSetCapacityValue(CAMModuleContext* context, const char* level,
                                          int64_t node, CAMStr_CAPACITY_VALUE** records,
                                          uint32_t count, const uint32_t* fields, int32_t mode);
/* The criteria of an item of kind 1 object, 2 job, 3 instance, 4 archive
 * ("set_criterion_object_object", ..._job, ..._instance, ..._archive):
 * with a field list and records (one after the other), "objectList" (ids
 * 5, 8, 11, 14, 20 as longs, 12 as a text, 13 as an int). 13 for another
 * kind (tested after the table), nothing sent. */
ZEL_EXPORT CamRetCode CAMSetCriterionListOnItem(CAMModuleContext* context, uint32_t kind,
                                                const uint32_t* fields, CAMStr_Criterion* records,
                                                uint32_t count);
/* Permissions on an archive (kind 97, 'a') or a host (104, 'h'):
 * "node", the records as "ObjectList" (ids 0 to 9; 10 refused),
 * "resetBefore"; each failure ending the command. 36 for another kind,
 * 13 for null records or field list. The records are an array of
 * pointers. */
ZEL_EXPORT CamRetCode CAMSetPermissions(CAMModuleContext* context, uint32_t kind, int64_t node,
                                        CAMStr_PERMISSIONS** records, uint32_t count,
                                        const uint32_t* fields, int32_t reset);
/* The authentication sources ("set_sap_content"): with records (an array
 * of pointers), "ObjectList" (ids 0 to 8 and 10 to 15; 9 refused);
 * without, the session id alone. 13 for records without a field list. */
ZEL_EXPORT CamRetCode CAMSetSapContent(CAMModuleContext* context, CAMStr_Sap** records,
                                       uint32_t count, const uint32_t* fields);
/* The content of a user group ("set_user_group_content"): "kName",
 * "kValue", the records (an array of pointers) as "objectList" (ids 0, 1
 * and 3; a null field list sends these three), "resetBeforeUse" true. 13
 * for a null key name or value, or null records with a count above 0. */
ZEL_EXPORT CamRetCode CAMSetUserGroupContentList(CAMModuleContext* context, const char* keyName,
                                                 const char* keyValue,
                                                 CAMStr_UserGroupContent** records, uint32_t count,
                                                 const uint32_t* fields);
/* The metadata of an SML stream ("set_sml_metadata_on_stream"): "SA_NODE"
 * (unsigned 64-bit), "SML_ID", with a count above 0 "MetadataList" (count
 * lines of "SMD_NODE", the nodes, and "SMS_VALUE", the values), "Action"
 * (an int, its sign kept); each failure ending the command. A failed run
 * gives 55 when the server answered 368, else the session's last code,
 * logged "set_sml_metadata_on_stream returned error %i" (level 10). 13,
 * nothing sent, for null nodes or values with a count above 0. */
ZEL_EXPORT CamRetCode CAMSetSmlMetadataOnStream(CAMModuleContext* context, const char* smlId,
                                                uint64_t saNode, int16_t action, uint32_t count,
                                                int64_t* nodes, char** values);
/* Tests a user's authentication ("test_sap_content": "user", "password",
 * masked in the spy file): "SAP_ORDER" into *order, or read and dropped
 * for a null address; 5 when it is missing. */
ZEL_EXPORT CamRetCode CAMTestSapContent(CAMModuleContext* context, const char* user,
                                        const char* password, int32_t* order);
/* Tests the mail settings ("test_kvb_smtp_conf"): one line of "KeyName"
 * and "KeyValue" as "userList". 13 for a null key name or value. */
ZEL_EXPORT CamRetCode CAMTestSmtpEmailInfo(CAMModuleContext* context, const char* keyName,
                                           const char* keyValue);
/* Writes the end mark CAM_FIELD_LIST_END into the first count entries of
 * fields; nothing for a null list or a count of 0 or less. No context. */
ZEL_EXPORT void CAMSetZeroParam(uint32_t* fields, int32_t count);

/* Updates. The common form: Update<X>(context, value field list, attribute
 * field list, record): the record's listed members (all for an end mark
 * alone) as the table of X, the column list "<X>LstAttribute", the
 * method; each failure ending the command; 13 for a null record or list. */

ZEL_EXPORT CamRetCode CAMUpdateAppBQN(CAMModuleContext* context, const uint32_t* fields,
                                      const uint32_t* attributes, CAMStr_AppBQN* record);
ZEL_EXPORT CamRetCode CAMUpdateArchiveOrganisation(CAMModuleContext* context,
                                                   const uint32_t* fields,
                                                   const uint32_t* attributes,
                                                   CAMStr_ArchiveOrganisation* record);
/* "update_archive_projet". */
ZEL_EXPORT CamRetCode CAMUpdateArchiveProject(CAMModuleContext* context, const uint32_t* fields,
                                              const uint32_t* attributes, CAMStr_Archive* record);
ZEL_EXPORT CamRetCode CAMUpdateAvidInterplay(CAMModuleContext* context, const uint32_t* fields,
                                             const uint32_t* attributes,
                                             CAMStr_AvidInterplay* record);
ZEL_EXPORT CamRetCode CAMUpdateAvidInterplayProfile(CAMModuleContext* context,
                                                    const uint32_t* fields,
                                                    const uint32_t* attributes,
                                                    CAMStr_AvidInterplayProfile* record);
ZEL_EXPORT CamRetCode CAMUpdateCapacity(CAMModuleContext* context, const uint32_t* fields,
                                        const uint32_t* attributes, CAMStr_Capacity* record);
/* "update_capacity_group", a CapacityGroup record. */
ZEL_EXPORT CamRetCode CAMUpdateCapacityObject(CAMModuleContext* context, const uint32_t* fields,
                                              const uint32_t* attributes,
                                              CAMStr_CapacityGroup* record);
ZEL_EXPORT CamRetCode CAMUpdateCriterionOrganization(CAMModuleContext* context,
                                                     const uint32_t* fields,
                                                     const uint32_t* attributes,
                                                     CAMStr_CriterionOrganization* record);
ZEL_EXPORT CamRetCode CAMUpdateDeduplicationDomain(CAMModuleContext* context,
                                                   const uint32_t* fields,
                                                   const uint32_t* attributes,
                                                   CAMStr_DeduplicationDomain* record);
ZEL_EXPORT CamRetCode CAMUpdateFork(CAMModuleContext* context, const uint32_t* fields,
                                    const uint32_t* attributes, CAMStr_Fork* record);
ZEL_EXPORT CamRetCode CAMUpdateMedia(CAMModuleContext* context, const uint32_t* fields,
                                     const uint32_t* attributes, CAMStr_Media* record);
/* "update_media_usage_custom_rule". */
ZEL_EXPORT CamRetCode CAMUpdateMediaCustomRule(CAMModuleContext* context, const uint32_t* fields,
                                               const uint32_t* attributes,
                                               CAMStr_MediaCustomRule* record);
ZEL_EXPORT CamRetCode CAMUpdateRetention(CAMModuleContext* context, const uint32_t* fields,
                                         const uint32_t* attributes, CAMStr_Retention* record);
ZEL_EXPORT CamRetCode CAMUpdateSmlApplication(CAMModuleContext* context, const uint32_t* fields,
                                              const uint32_t* attributes,
                                              CAMStr_SmlApplication* record);
ZEL_EXPORT CamRetCode CAMUpdateSmlMetadata(CAMModuleContext* context, const uint32_t* fields,
                                           const uint32_t* attributes, CAMStr_SmlMetadata* record);
/* "update_template_organisation". */
ZEL_EXPORT CamRetCode CAMUpdateTaskOrganisation(CAMModuleContext* context, const uint32_t* fields,
                                                const uint32_t* attributes,
                                                CAMStr_TaskOrganisation* record);
ZEL_EXPORT CamRetCode CAMUpdateTrustedDomain(CAMModuleContext* context, const uint32_t* fields,
                                             const uint32_t* attributes,
                                             CAMStr_TrustedDomain* record);
ZEL_EXPORT CamRetCode CAMUpdateUserGroup(CAMModuleContext* context, const uint32_t* fields,
                                         const uint32_t* attributes, CAMStr_UserGroup* record);

/* The members that differ. */

/* The common form, then "comboList": the combo values as a string array,
 * nil for a null array; its failure ends the command. */
ZEL_EXPORT CamRetCode CAMUpdateCriterion(CAMModuleContext* context, const uint32_t* fields,
                                         const uint32_t* attributes, CAMStr_Criterion* record,
                                         char** comboValues, uint32_t comboCount);
/* The common form, then "domainNodeList" as "comboList" is sent. */
ZEL_EXPORT CamRetCode CAMUpdateUser(CAMModuleContext* context, const uint32_t* fields,
                                    const uint32_t* attributes, CAMStr_User* record,
                                    char** domainNodes, uint32_t domainCount);
/* A new name or parent of an object: the common form with the failures of
 * the record and the column list passed over. */
ZEL_EXPORT CamRetCode CAMUpdateObject(CAMModuleContext* context, const uint32_t* fields,
                                      const uint32_t* attributes, CAMStr_Object* record);
/* A job ("update_job"): a null record logs "Input OStr parameter is NULL"
 * and gives 13 before the previous results are released. A null value
 * list sends every member and names every column (CAMAllJobField, the
 * attribute list given ignored). Failures of the record and the column
 * list are passed over; a failed run logs "update_job returned error %i"
 * (level 10). */
ZEL_EXPORT CamRetCode CAMUpdateJob(CAMModuleContext* context, const uint32_t* fields,
                                   const uint32_t* attributes, CAMStr_Job* record);
/* The mail settings ("update_kvb_smtp"): the record's listed members
 * alone (no column list), its failure passed over. 13 for a null record
 * or field list. */
ZEL_EXPORT CamRetCode CAMUpdateEmailSmtpInfo(CAMModuleContext* context, const uint32_t* fields,
                                             CAMStr_EmailSmtpInfo* record);
/* A task lock ("update_task_lock"), the record first: nothing refused; a
 * null record sends the column names of the listed members. */
ZEL_EXPORT CamRetCode CAMUpdateTaskLock(CAMModuleContext* context, CAMStr_TaskLock* record,
                                        const uint32_t* fields, const uint32_t* attributes);
/* A job's status ("update_job_status": "node", "status"). */
ZEL_EXPORT CamRetCode CAMUpdateJobStatus(CAMModuleContext* context, int64_t jobNode,
                                         int32_t status);
/* A queue's monitoring values ("update_queue_monitoring": "qNode",
 * "qNbFileMonitor", "qVolumeMonitor", "qCurSpeed", "qSpeed",
 * "qCurSpeedNbFiles", "qSpeedNbFiles", longs, failures passed over). With
 * a record (between the monitor values and the speeds in the argument
 * order), it is zeroed and row 0 of "QUEUE" (or "queue") read into it;
 * the reader's code. 13 for node 0 or unset. */
ZEL_EXPORT CamRetCode CAMUpdateQueueMonitoring(CAMModuleContext* context, int64_t queueNode,
                                               int64_t nbFileMonitor, int64_t volumeMonitor,
                                               CAMStr_QueueMonitoring* record, int64_t curSpeed,
                                               int64_t speed, int64_t curSpeedNbFiles,
                                               int64_t speedNbFiles);

/* Directory, log and server actions. */

/* One node item of a server log package: 32 bytes. */
typedef struct CamServerLogItem {
    int64_t queueArchiveClassNode;
    int64_t reserved; /* not sent */
    int64_t queueNode;
    int64_t jobNode;
} CamServerLogItem;
/* A server log package, passed by value: the attach key (up to 24 bytes,
 * read no further whether or not it holds an end), its items and their
 * count. */
typedef struct CamServerLogPkg {
    char attachKey[24];
    CamServerLogItem* items;
    int32_t count;
} CamServerLogPkg;
#ifdef __cplusplus
static_assert(sizeof(CamServerLogItem) == 32, "a log item is four 64-bit words");
#else
_Static_assert(sizeof(CamServerLogItem) == 32, "a log item is four 64-bit words");
#endif

/* A client log event with nodes ("log_event_pkg"): "fileName", "funcName",
 * "fileLine", "severity", "message", "pid", "tid" (a long, its sign
 * kept), "object_name", "prog_name", "task_id" (unsigned 64-bit),
 * "ClientHostName"; with items (a count above 0), "attach_key" and the
 * job nodes as the long array "J_NODES", the queue nodes as "Q_NODES"
 * when the key holds "QUEUE", the queue-archive-class nodes as
 * "QAC_NODES" when it holds "ARCHIVE_". Each failure ends the command (an
 * array not added logged "cam_add_int_parameter for %s returned error %i"
 * with the key, level 1; one not allocated "Insufficient memory" and 2).
 * 13, nothing sent, for null items with a count above 0. */
ZEL_EXPORT CamRetCode CAMSetServerLogPkg(CAMModuleContext* context, const char* clientHostName,
                                         int32_t pid, int32_t tid, uint64_t taskId,
                                         const char* objectName, const char* programName,
                                         const char* fileName, const char* functionName,
                                         int32_t fileLine, int32_t severity, const char* message,
                                         CamServerLogPkg package);
/* A client log event ("log_event": "fileName", "fileLine", "severity",
 * "message", each failure ending the command). */
ZEL_EXPORT CamRetCode CAMSetServerLog(CAMModuleContext* context, const char* fileName,
                                      int32_t fileLine, int32_t severity, const char* message);
/* Reads the archive whose A_NODE the record holds ("get_archive_info":
 * "c-CAM1" the text "A_NODE", "c-CAM2" the node, then the listed column
 * names as "Archive"): the reply's one row into the whole record (members
 * absent from it unset). 5 when the reply holds no row or several, the
 * record unchanged. 13 for a null field list or record. */
ZEL_EXPORT CamRetCode CAMOpenArchive(CAMModuleContext* context, const uint32_t* fields,
                                     CAMStr_Archive* record);
/* "ping"; the one command still sent while the network is marked lost. */
ZEL_EXPORT CamRetCode CAMPing(CAMModuleContext* context);
/* Browses a directory ("ldap_browse": "host", "baseSearchPath", "user",
 * "password", "Certificate"; LdapGroup is not sent): the rows of
 * "LDAP_GROUP" or "RESULT" as CAMStr_LdapBrowse. 13 for a null record or
 * reserved pointer. */
ZEL_EXPORT CamRetCode CAMLdapBrowse(CAMModuleContext* context, CAMStr_LdapInfo* ldap,
                                    const void* reserved, CamListRowCb callback, void* userData);
/* Pings a directory ("ldap_ping": "Host", "BaseSearchPath", "User",
 * "Password", "LdapGroup", "Certificate"): "RET_CODE" into *returnCode
 * when given (5 when missing). -1 for a null record. */
ZEL_EXPORT CamRetCode CAMLdapPing(CAMModuleContext* context, CAMStr_LdapInfo* ldap,
                                  int32_t* returnCode);
/* Searches the groups of a directory ("ldap_group_search": "host",
 * "baseSearchPath", "user", "password", "groupFilter", "Certificate"): the
 * cells of line 0 of "RESULT" and their count, when both addresses are
 * given. 13 for a null record or filter. */
ZEL_EXPORT CamRetCode CAMLdapSearch(CAMModuleContext* context, CAMStr_LdapInfo* ldap,
                                    const char* groupFilter, CamLineCell** cells,
                                    uint32_t* count);

ZEL_END_C


#endif /* ZEL_CAM_COMMANDS_H */
