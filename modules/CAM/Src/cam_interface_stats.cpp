// Statistics, path, capacity and restore commands: the rows of cam_interface_stats.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_stats.def"

// Runs four server commands (volume report history, path by object node, capacity value, restore)
// and hands their replies back to the caller. Each one opens a Frame on the context and returns
// the frame's code as soon as begun() fails. It then adds the request parameters, runs the named
// server command, and reads the reply's out parameters from context->session, in that order.
// Reading must come after exec, because the out parameters belong to the reply just received. The
// history command passes its rows to one of two row callbacks, and the other commands copy single
// out values into the caller's storage.
extern "C" ZEL_EXPORT CamRetCode CAMGetVolumeReportHistory(
    CAMModuleContext* context, CAMStrSearchCriteria** criteria, const uint32_t* primaryFields,
    const uint32_t* secondaryFields, char** sortFields, uint32_t sortCount, char** historyNodes,
    uint32_t historyCount, CamListRowCb primaryCallback, void* primaryData,
    CamListRowCb secondaryCallback, void* secondaryData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    // A primary field list wins when both lists are given: with both non-null, primary is true,
    // secondary is false and statType is "PRIMARY_STAT". With neither list, statType gets a null
    // text and "params" is sent nil.
    const bool primary = primaryFields != nullptr;
    const bool secondary = !primary && secondaryFields != nullptr;
    // Only refused criteria end the command here; no other failure of
    // these additions is looked at.
    if (!f.send(P_STR("statType", primary ? "PRIMARY_STAT" : secondary ? "SECONDARY_STAT" : nullptr),
                UNCHECKED(P_CRIT(criteria)),
                ONLY_WHEN(sortFields != nullptr, P_STRS("fieldSort", sortFields, sortCount)),
                ONLY_WHEN(sortFields == nullptr, P_NIL("fieldSort")),
                ONLY_WHEN(primary, UNCHECKED(P_COLLIST(StatHistory_PrimaryStat, primaryFields))),
                ONLY_WHEN(secondary, UNCHECKED(P_COLLIST(StatHistory_SecondaryStat, secondaryFields))),
                ONLY_WHEN(!primary && !secondary, P_NIL("params")),
                ONLY_WHEN(historyNodes != nullptr,
                          P_STRS("statHistNodeLst", historyNodes, historyCount)),
                ONLY_WHEN(historyNodes == nullptr, P_NIL("statHistNodeLst"))))
        return f.rc();
    if (!f.exec(METHOD("get_volume_report_history")))
        return f.rc();
    // The rows are read with the primary layout whenever a primary callback is given, whichever
    // field list was sent. Otherwise the secondary callback and layout are used.
    if (primaryCallback != nullptr)
        return f.finish(R_LIST(StatHistory_PrimaryStat, "StatList", LOOKUP, primaryCallback, primaryData));
    return f.finish(
        R_LIST(StatHistory_SecondaryStat, "StatList", LOOKUP, secondaryCallback, secondaryData));
}

extern "C" ZEL_EXPORT CamRetCode CAMGetPathByONode(CAMModuleContext* context, int64_t objectNode,
                                                   char** path, int64_t* archiveNode)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    CamSession* s = context->session;
    // The one input parameter: if adding it fails, the frame is abandoned with that code before
    // any command is run.
    CamRetCode rc = cam_add_long_parameter(s, objectNode, "O_NODE");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "cam_add_long_parameter returned error %i", rc);
        return cam_frame_abandon(context, rc);
    }
    rc = CAMExecCommand(context, "get_path_by_onode");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "CAMExecCommand(get_path_by_onode) returned error %i", rc);
        return rc;
    }
    // Without the caller's storage the values are read into local ones:
    // the same codes, nothing handed back, nothing kept by the context.
    char* pathLocal = nullptr;
    // into points at the caller's char* when one is given, else at pathLocal, so the reader always
    // has somewhere to write.
    void* into = path != nullptr ? static_cast<void*>(path) : static_cast<void*>(&pathLocal);
    rc = cam_get_out_param_asGivenType(s, "O_PATH", CAM_TYPE_STRING, &into);
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "cam_get_out_param_asGivenType(O_PATH) returned error %i", rc);
        return rc;
    }
    // A text read only into pathLocal is given back at once. Under capacity bit 4 it is a plain
    // block that nobody else would free. Otherwise it stays in per-request memory.
    if (path == nullptr)
        cam_drop_out_text(s, pathLocal);
    int64_t nodeLocal = 0;
    // Same scheme for A_NODE: without archiveNode the value lands in nodeLocal and is dropped. If
    // O_PATH failed earlier, A_NODE is never read and *archiveNode is left as it was.
    into = archiveNode != nullptr ? static_cast<void*>(archiveNode) : static_cast<void*>(&nodeLocal);
    rc = cam_get_out_param_asGivenType(s, "A_NODE", CAM_TYPE_LONG, &into);
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "cam_get_out_param_asGivenType(A_NODE) returned error %i", rc);
        return rc;
    }
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMGetRegexCapacityValue(CAMModuleContext* context,
                                                          int64_t capacityNode, int64_t archiveNode,
                                                          const char* referenceOrder,
                                                          const char* keyName, const char* keyValue,
                                                          char** capacityValue)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    // All five inputs are checked additions, so any refused one ends the command before exec.
    if (!f.send(CHECKED(P_LONG("CY_NODE", capacityNode)), CHECKED(P_LONG("A_NODE", archiveNode)),
                CHECKED(P_STR("RefOrder", referenceOrder)), CHECKED(P_STR("keyName", keyName)),
                CHECKED(P_STR("keyValue", keyValue))))
        return f.rc();
    if (!f.exec(METHOD("get_regex_capacity_value")))
        return f.rc();
    CamSession* s = context->session;
    // The type is looked at before anything is handed out: a value of
    // another type handed out under capacity bit 4 would be a block that
    // nobody receives.
    int32_t at = 0;
    // The parameter is looked up first so that its type is known before any value is fetched.
    const CamOutParam* p = cam_find_out_param(s, "CAPACITY", &at);
    CamParamType type = p != nullptr ? p->type : CAM_TYPE_NULL;
    void* value = nullptr;
    // A missing CAPACITY also records ZEL_CAM_RC_ERR_NOT_FOUND as the session's last code.
    CamRetCode rc = p == nullptr ? cam_set_last(s, ZEL_CAM_RC_ERR_NOT_FOUND) : ZEL_CAM_RC_OK;
    // Only a string or null-typed CAPACITY is fetched. For example, a CAM_TYPE_LONG one skips this
    // call with rc still OK, then fails the type test below.
    if (rc == ZEL_CAM_RC_OK && (type == CAM_TYPE_STRING || type == CAM_TYPE_NULL))
        rc = cam_get_out_paramType(s, "CAPACITY", &value, &type);
    // On every failure path *capacityValue is set to null, so the caller never keeps a stale
    // pointer.
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "impossible to find the CAPACITY in the server reply");
        if (capacityValue != nullptr)
            *capacityValue = nullptr;
        return rc;
    }
    if (type != CAM_TYPE_STRING && type != CAM_TYPE_NULL) {
        CAM_LOG(s, 5, CAM_LOG_WARNING,
                " the CAPACITY out param in the server reply has type %i instead of %i", type,
                CAM_TYPE_STRING);
        if (capacityValue != nullptr)
            *capacityValue = nullptr;
        // A wrongly typed CAPACITY returns ZEL_CAM_RC_ERR_PARAM_TYPE without fetching its value.
        return ZEL_CAM_RC_ERR_PARAM_TYPE;
    }
    if (capacityValue != nullptr)
        *capacityValue = static_cast<char*>(value);
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMHsmRestoreJnode(CAMModuleContext* context,
                                                    const char* instanceNode, const char* hostName,
                                                    const char* sourcePath, const char* networkPath,
                                                    const char* hsmChecksum, const char* backupDate,
                                                    int64_t* jobNode)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_STR("I_NODE", instanceNode)), CHECKED(P_STR("HostName", hostName)),
                CHECKED(P_STR("SrcPath", sourcePath)), CHECKED(P_STR("INetPath", networkPath)),
                CHECKED(P_STR("I_HSM_CHECKSUM", hsmChecksum)),
                CHECKED(P_STR("I_BCK_DATE", backupDate))))
        return f.rc();
    if (!f.exec(METHOD("hsm_restore_v1")))
        return f.rc();
    // Without jobNode the reply is not read at all; a successful exec is enough.
    if (jobNode == nullptr)
        return ZEL_CAM_RC_OK;
    // Read into a local value: nothing is kept by the context per call.
    CamSession* s = context->session;
    int64_t node = 0;
    void* into = &node;
    // The reply may name the job node JNODE or J_NODE. J_NODE is tried only when JNODE is not
    // found, and any other failure of the first read stops here.
    CamRetCode rc = cam_get_out_param_asGivenType(s, "JNODE", CAM_TYPE_LONG, &into);
    if (rc == ZEL_CAM_RC_ERR_NOT_FOUND)
        rc = cam_get_out_param_asGivenType(s, "J_NODE", CAM_TYPE_LONG, &into);
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 5, CAM_LOG_WARNING, "impossible to find the JNODE in the server reply");
        // Every read failure is reported as ZEL_CAM_RC_ERR_HSM_RESTOREV1; the reader's own code is
        // not returned.
        return ZEL_CAM_RC_ERR_HSM_RESTOREV1;
    }
    *jobNode = node;
    return ZEL_CAM_RC_OK;
}
