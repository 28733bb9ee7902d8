// Media-asset settings, agent and host queries: the rows of cam_interface_hosts.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_hosts.def"

namespace {

using cam::frame::Frame;

// Row 0 of the agent table under the reader's own names into the record;
// without a record only the table's presence is checked (5 without it).
CamRetCode read_agent(CAMModuleContext* c, CAMStr_SML_AGENT* record)
{
    memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
    uint32_t row = 0;
    CamRetCode rc = cam_get_Str_SML_AGENT(c, &row, record, nullptr);
    c->columnCacheValid = 0;
    return rc;
}

} // namespace

// The node text read as CamOsAtoi64 reads it, sent as the one-line table of
// the single column "IN_NODE".
extern "C" ZEL_EXPORT CamRetCode CAMGetAvidInterplayProfileList(CAMModuleContext* context,
                                                                const char* interplayNode,
                                                                const uint32_t* fields,
                                                                CamListRowCb callback,
                                                                void* userData)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({NUL(interplayNode), NUL(fields)}))
        return f.rc();
    CAMStr_AvidInterplay node = CAMZero_AvidInterplay;
    node.IN_NODE = CamOsAtoi64(interplayNode);
    static const uint32_t nodeOnly[] = {0, CAM_FIELD_LIST_END};
    if (!f.send(UNCHECKED(P_RECORD(AvidInterplay, nodeOnly, &node)),
                UNCHECKED(P_COLLIST(AvidInterplayProfile, fields)), P_BOOL("compareTo", 1)))
        return f.rc();
    if (!f.exec(METHOD("get_interplay_profile_list")))
        return f.rc();
    return f.finish(R_LIST(AvidInterplayProfile, "InterplayProfile|AvidProfile", LOOKUP, callback,
                           userData));
}

// A null node array with nodes counted is refused; each failure is logged.
extern "C" ZEL_EXPORT CamRetCode CAMGetBestArchiveSmlAgent(CAMModuleContext* context,
                                                           int64_t* policyNodes, int32_t count,
                                                           const char* hostName,
                                                           CAMStr_SML_AGENT* record)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({policyNodes == nullptr && count > 0}))
        return f.rc();
    CamSession* s = context->session;
    CamRetCode rc = cam_add_long_array_parameter(s, policyNodes, count, "AP_NODE");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_int_parameter for AP_NODE returned error %i", (int)rc);
        return cam_frame_abandon(context, rc);
    }
    rc = cam_add_string_parameter(s, hostName, "Host_NAME");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_string_parameter for Host_NAME returned error %i", (int)rc);
        return cam_frame_abandon(context, rc);
    }
    rc = CAMExecCommand(context, "get_best_archive_sml_agent");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "get_best_sml_agent returned error %i", (int)rc);
        return rc;
    }
    return read_agent(context, record);
}

// A failed request gives 55 when the server answered 368, else the last
// code (cam_frame_sml_key_failure); logged either way.
extern "C" ZEL_EXPORT CamRetCode CAMGetBestRestoreSmlAgent(CAMModuleContext* context,
                                                           const char* objectId,
                                                           const char* hostName,
                                                           CAMStr_SML_AGENT* record)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    CamSession* s = context->session;
    CamRetCode rc = cam_add_string_parameter(s, objectId, "OBJ_ID");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_string_parameter for OBJ_ID returned error %i", (int)rc);
        return cam_frame_abandon(context, rc);
    }
    rc = cam_add_string_parameter(s, hostName, "Host_NAME");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_string_parameter for Host_NAME returned error %i", (int)rc);
        return cam_frame_abandon(context, rc);
    }
    if (CAMExecCommand(context, "get_best_restore_sml_agent") != ZEL_CAM_RC_OK) {
        rc = cam_frame_sml_key_failure(context);
        CAM_LOG(s, 10, CAM_LOG_WARNING, "get_best_restore_sml_agent returned error %i", (int)rc);
        return rc;
    }
    return read_agent(context, record);
}

// With a status address: the status set to 0, then the three values read
// into locals in order (the first failure ends the command) and the status
// set from them; then the device rows, with a callback.
extern "C" ZEL_EXPORT CamRetCode CAMGetFcsDeviceList(CAMModuleContext* context,
                                                     const char* agentNode,
                                                     const char* agentOsType, int32_t* status,
                                                     CamListRowCb callback, void* userData)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({NUL(agentNode), NUL(agentOsType)}))
        return f.rc();
    if (!f.send(P_STR("agentNode", agentNode), P_STR("agentOsType", agentOsType)))
        return f.rc();
    if (!f.exec(METHOD("fcs_get_device_list")))
        return f.rc();
    if (status != nullptr) {
        *status = 0;
        int32_t platform = 0;
        int32_t installed = 0;
        int32_t code = 0;
        CamRetCode rc = f.finish(R_CHAIN(R_OUT_BOOL("FCS_PLATFORM_SUPPORTED", &platform),
                                         R_OUT_BOOL("FCS_INSTALLED", &installed),
                                         R_OUT(int32_t, "FCS_RET_CODE", &code)));
        if (rc != ZEL_CAM_RC_OK)
            return rc;
        if (platform == 0)
            *status = 1;
        else if (installed == 0)
            *status = 2;
        else if (code == 9 || code == 19)
            *status = 3;
        else
            *status = 4;
    }
    return f.finish(R_LIST(FcsDevice, "FCS_DEVICE_LST", LOOKUP, callback, userData));
}
