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

/* Creation from a record. */

/* Creation with row tables. */

/* Deletion, duplication and other actions. */

/* Media-library queries. */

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

/* Capacity and criterion queries. */

/* Database, configuration and event queries. */

/* Media and drive queries. */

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

/* Task queries. */

/* Storage manager, session and media queries. */

/* User, group, domain and permission queries. */

/* Server and integration queries. */

/* Statistics, path, capacity and restore commands. */

ZEL_END_C

#endif /* ZEL_CAM_COMMANDS_H */
