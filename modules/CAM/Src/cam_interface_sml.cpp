// Stored objects of the SML agents: the rows of cam_interface_sml.def defined on the frame
// builder, and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_sml.def"

using namespace cam::frame;

extern "C" ZEL_EXPORT CamRetCode CAMSmlGetObjectStatus(CAMModuleContext* context,
                                                       const char* smlId, uint64_t saNode,
                                                       int32_t* status, int32_t** storageManagers,
                                                       uint32_t* count)
{
    // Zeroed before anything is tested, the context included.
    if (status != nullptr)
        *status = 0;
    if (storageManagers != nullptr)
        *storageManagers = nullptr;
    if (count != nullptr)
        *count = 0;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // The outputs are required: a null one is refused rather than written
    // through.
    if (f.refused(REFUSE(NUL(status), NUL(storageManagers), NUL(count))))
        return f.rc();
    if (!f.send(CHECKED(P_STR("SML_ID", smlId)), CHECKED(P_U64("SA_NODE", saNode))))
        return f.rc();
    CamRetCode rc = cam_frame_exec_sml_key(context, "sml_get_object_status", CAM_LOG_WARNING);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    rc = f.finish(R_REQUIRED(int32_t, "STATUS", status, ZEL_CAM_RC_ERR_CREATE_STORAGE_MANAGER,
                             "Unable to find the STATUS in the server reply"));
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // Nodes outside 32 bits are refused rather than cut to other nodes.
    void* nodes = nullptr;
    if ((rc = cam_frame_line_numbers(context, "SM_LST", CAM_LINE_INT_NODES, &nodes, count)) !=
        ZEL_CAM_RC_OK)
        return rc;
    *storageManagers = static_cast<int32_t*>(nodes);
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMSmlDeleteObject(CAMModuleContext* context, const char* smlId,
                                                    uint64_t saNode)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_STR("SML_ID", smlId)), CHECKED(P_U64("SA_NODE", saNode))))
        return f.rc();
    return cam_frame_exec_sml_key(context, "sml_delete_object", CAM_LOG_WARNING);
}

extern "C" ZEL_EXPORT CamRetCode CAMSmlDeleteObjectList(CAMModuleContext* context, char** smlIds,
                                                        uint32_t count, uint64_t saNode,
                                                        int32_t** returnCodes,
                                                        uint32_t* codeCount)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Ids that a null array declares would go out announcing items it
    // lacks; codes handed out without their count would be written through
    // a null count.
    if (f.refused(REFUSE(smlIds == nullptr && count > 0,
                         returnCodes != nullptr && codeCount == nullptr)))
        return f.rc();
    if (!f.send(P_STRS("smlIdList", smlIds, count), P_U64("saNode", saNode)))
        return f.rc();
    if (!f.exec(METHOD("sml_delete_object_list")))
        return f.rc();
    if (returnCodes == nullptr)
        return ZEL_CAM_RC_OK;
    void* codes = nullptr;
    CamRetCode rc = cam_frame_line_numbers(context, "RETLIST", CAM_LINE_INTS, &codes, codeCount);
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    *returnCodes = static_cast<int32_t*>(codes);
    return ZEL_CAM_RC_OK;
}
