// Creation with row tables: the rows of cam_interface_create_rows.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_create_rows.def"

using namespace cam::frame;

extern "C" ZEL_EXPORT CamRetCode CAMCreateArchivePolicy_OLD(CAMModuleContext* context,
                                                            const uint32_t* fields,
                                                            CAMStr_ArchivePolicy* record,
                                                            int64_t* nodes, int32_t* orders,
                                                            int32_t* retentions, int32_t count)
{
    if (early_refused(context, {record == nullptr}))
        return ZEL_CAM_RC_ERR_PARAM;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    const bool arrays = nodes != nullptr && orders != nullptr && retentions != nullptr;
    if (f.refused(REFUSE(count < 0, count > 0 && !arrays)))
        return f.rc();
    // Default columns: AP_CMT, AP_NAME, R_NODE, SMC_NODE, APC_ORDER, SMC_R_NODE.
    if (!f.send(P_RECORD(ArchivePolicy, DEFAULT_FIELDS(fields, 1, 2, 3, 7, 8, 9), record)))
        return f.rc();
    if (count > 0) {
        CamRetCode rc = cam_frame_add_smc_list(context, nodes, orders, retentions, (uint32_t)count);
        if (rc != ZEL_CAM_RC_OK)
            return cam_frame_abandon(context, rc);
    }
    if (!f.exec(LOGGED("create_archive_policy")))
        return f.rc();
    return f.finish(R_INTO_OR(ArchivePolicy, record, AP_NODE, "AP_NODE",
                              ZEL_CAM_RC_ERR_CREATE_STORAGE_MANAGER, 5, CAM_LOG_WARNING,
                              "impossible to find the AP_NODE in the server reply"));
}

extern "C" ZEL_EXPORT CamRetCode CAMCreateStorageManagerCont(CAMModuleContext* context,
                                                             const uint32_t* fields,
                                                             CAMStr_StorageManagerCont* record,
                                                             CAMStr_FsNasAccess** accesses,
                                                             uint32_t accessCount,
                                                             const uint32_t* accessFields)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (record == nullptr) {
        CAM_LOG(context->session, 2, CAM_LOG_ERROR, "Input OStr parameter is NULL\n");
        f.refused({true});
        return f.rc();
    }
    record->SMC_TYPE_WINDOWS = 1;
    record->SMC_TYPE_UNIX = 1;
    if (fields == nullptr) {
        CAM_LOG(context->session, 3, CAM_LOG_ERROR,
                "Input Field List is NULL, field list must be set for CAMCreateStorageManagerCont !\n");
        f.refused({true});
        return f.rc();
    }
    if (!f.send(P_RECORD(StorageManagerCont, fields, record),
                P_NAS_ACCESSES(accesses, accessCount, accessFields)))
        return f.rc();
    if (!f.exec(LOGGED("create_storage_manager_cont")))
        return f.rc();
    return f.finish(R_INTO_OR(StorageManagerCont, record, SMC_NODE, "SMC_NODE",
                              ZEL_CAM_RC_ERR_CREATE_STORAGE_MANAGER, 5, CAM_LOG_WARNING,
                              "impossible to find the SMC_NODE in the server reply"));
}
