// Updates with attached tables: the rows of cam_interface_updates_tables.def defined on the
// frame builder, and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_updates_tables.def"

using namespace cam::frame;

extern "C" ZEL_EXPORT CamRetCode CAMUpdateArchivePolicy_OLD(CAMModuleContext* context,
                                                            const uint32_t* fields,
                                                            const uint32_t* attributes,
                                                            CAMStr_ArchivePolicy* record,
                                                            int64_t* nodes, int32_t* orders,
                                                            int32_t* retentions, int32_t count)
{
    if (early_refused(context, {record == nullptr}))
        return ZEL_CAM_RC_ERR_PARAM;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Arrays a count above 0 declares would be read through when null.
    if (f.refused(REFUSE(count > 0 && (nodes == nullptr || orders == nullptr ||
                                       retentions == nullptr))))
        return f.rc();
    // A null value list: every member, and every column whatever list came.
    const uint32_t* values = fields != nullptr ? fields : CAMAllArchivePolicyField;
    const uint32_t* columns = fields != nullptr ? attributes : CAMAllArchivePolicyField;
    if (!f.send(UNCHECKED(P_RECORD(ArchivePolicy, values, record))))
        return f.rc();
    if (count > 0) {
        // With containers the column list's failure is passed over.
        if (!f.send(UNCHECKED(P_COLLIST(ArchivePolicy, columns))))
            return f.rc();
        CamRetCode rc = cam_frame_add_smc_list(context, nodes, orders, retentions,
                                               (uint32_t)count);
        if (rc != ZEL_CAM_RC_OK)
            return cam_frame_abandon(context, rc);
    } else if (!f.send(P_COLLIST(ArchivePolicy, columns))) {
        return f.rc();
    }
    if (!f.exec(LOGGED("update_archive_policy")))
        return f.rc();
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMUpdateStorageManagerCont(CAMModuleContext* context,
                                                             const uint32_t* fields,
                                                             const uint32_t* attributes,
                                                             CAMStr_StorageManagerCont* record,
                                                             CAMStr_FsNasAccess** accesses,
                                                             uint32_t accessCount,
                                                             const uint32_t* accessFields)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(NUL(record))))
        return f.rc();
    // Set in the caller's record, whatever the command then gives.
    record->SMC_TYPE_WINDOWS = 1;
    record->SMC_TYPE_UNIX = 1;
    // Null lists: every member, every column, every access column.
    if (!f.send(P_RECORD(StorageManagerCont,
                         fields != nullptr ? fields : CAMAllStorageManagerContField, record),
                P_COLLIST(StorageManagerCont,
                          attributes != nullptr ? attributes : CAMAllStorageManagerContField),
                P_NAS_ACCESSES(accesses, accessCount, accessFields)))
        return f.rc();
    if (!f.exec(METHOD("update_storage_manager_cont")))
        return f.rc();
    return ZEL_CAM_RC_OK;
}
