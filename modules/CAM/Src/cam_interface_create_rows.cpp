// Creation with row tables: the rows of cam_interface_create_rows.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_create_rows.def"

using namespace cam::frame;

namespace {

// "SmcList": one line per index, columns SMC_NODE (the node as an int:
// the unset node as the null cell, a node outside 32 bits refused),
// APC_ORDER and R_NODE; each failure logged.
CamRetCode add_smc_list(CAMModuleContext* c, const int64_t* nodes, const int32_t* orders,
                        const int32_t* retentions, uint32_t count)
{
    CamSession* s = c->session;
    CamArray* table = cam_frame_create_array(s, 3, count);
    if (table == nullptr)
        return (CamRetCode)s->lastRetCode;
    // Both buffers hold count entries: cells gives each row's cell pointer for the column being
    // set, and narrowed gives the int form of each node. cells is reused for all three columns.
    auto* cells = static_cast<const void**>(cam_mem_alloc(s, (uint64_t)count * sizeof(void*)));
    auto* narrowed = static_cast<int32_t*>(cam_mem_alloc(s, (uint64_t)count * sizeof(int32_t)));
    CamRetCode rc = ZEL_CAM_RC_OK;
    // On a failed allocation rc becomes the memory error, so both loops are skipped and control
    // falls through to the frees below.
    if (cells == nullptr || narrowed == nullptr) {
        CAM_DEFAULT_LINE(CAM_LOG_ERROR, "Insufficient memory");
        rc = cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    // The first node that cam_node_int_cell refuses stops the loop with the parameter error. Later
    // rows are not narrowed, and no column is set.
    for (uint32_t i = 0; rc == ZEL_CAM_RC_OK && i < count; ++i)
        if (!cam_node_int_cell(s, nodes[i], "SMC_NODE", &narrowed[i], &cells[i]))
            rc = ZEL_CAM_RC_ERR_PARAM;
    // SMC_NODE has no values, so column 0 keeps the cells from the narrowing loop. Each later
    // column points every cell into orders or retentions. This is why the columns must run in this
    // order.
    const struct {
        const char* name;
        const int32_t* values;
    } columns[] = {{"SMC_NODE", nullptr}, {"APC_ORDER", orders}, {"R_NODE", retentions}};
    for (int32_t col = 0; rc == ZEL_CAM_RC_OK && col < 3; ++col) {
        for (uint32_t i = 0; columns[col].values != nullptr && i < count; ++i)
            cells[i] = &columns[col].values[i];
        // col is also the column's position in the three-column table.
        rc = cam_arraySetColumn(s, table, (int32_t)count, cells, columns[col].name, CAM_TYPE_INT,
                                col);
        if (rc != ZEL_CAM_RC_OK)
            CAM_LOG(s, 3, CAM_LOG_ERROR, "cam_arraySetColumn returned error %i", (int32_t)rc);
    }
    // The table is added as a parameter only when all three columns were set.
    if (rc == ZEL_CAM_RC_OK) {
        rc = cam_add_array_parameter(s, table);
        if (rc != ZEL_CAM_RC_OK)
            CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_add_array_parameter returned error %i",
                    (int32_t)rc);
    }
    // Both buffers are freed on every path, including failures. The table is not freed here.
    cam_mem_free(s, narrowed);
    cam_mem_free(s, cells);
    return rc;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMCreateArchivePolicy_OLD(CAMModuleContext* context,
                                                            const uint32_t* fields,
                                                            CAMStr_ArchivePolicy* record,
                                                            int64_t* nodes, int32_t* orders,
                                                            int32_t* retentions, int32_t count)
{
    // A null record is refused before any frame is begun.
    if (early_refused(context, {record == nullptr}))
        return ZEL_CAM_RC_ERR_PARAM;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // The three arrays are needed only when count is above 0. Null arrays with count 0 are
    // accepted, and a negative count is refused.
    const bool arrays = nodes != nullptr && orders != nullptr && retentions != nullptr;
    if (f.refused(REFUSE(count < 0, count > 0 && !arrays)))
        return f.rc();
    // Default columns: AP_CMT, AP_NAME, R_NODE, SMC_NODE, APC_ORDER, SMC_R_NODE.
    if (!f.send(P_RECORD(ArchivePolicy, DEFAULT_FIELDS(fields, 1, 2, 3, 7, 8, 9), record)))
        return f.rc();
    if (count > 0) {
        // On failure the frame is abandoned, so the record parameters already sent do not go out
        // with the next command.
        CamRetCode rc = add_smc_list(context, nodes, orders, retentions, (uint32_t)count);
        if (rc != ZEL_CAM_RC_OK)
            return cam_frame_abandon(context, rc);
    }
    if (!f.exec(LOGGED("create_archive_policy")))
        return f.rc();
    // The reply's AP_NODE goes into the record. The storage-manager creation code and a level 5
    // warning cover its absence.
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
    // Unlike the other creators, a null record is logged and refused only after the frame has
    // begun.
    if (record == nullptr) {
        CAM_LOG(context->session, 2, CAM_LOG_ERROR, "Input OStr parameter is NULL\n");
        f.refused({true});
        return f.rc();
    }
    // Both type flags are set in the caller's record before the field list is checked. A call
    // refused for a null field list still leaves them at 1.
    record->SMC_TYPE_WINDOWS = 1;
    record->SMC_TYPE_UNIX = 1;
    // There is no default field list here: a null list is refused.
    if (fields == nullptr) {
        CAM_LOG(context->session, 3, CAM_LOG_ERROR,
                "Input Field List is NULL, field list must be set for CAMCreateStorageManagerCont !\n");
        f.refused({true});
        return f.rc();
    }
    // The access table is sent only with an access array. Without access fields it uses every
    // FsNasAccess field.
    if (!f.send(P_RECORD(StorageManagerCont, fields, record),
                ONLY_WHEN(accesses != nullptr,
                          P_RECPTRTABLE_WIRED(FsNasAccess, "fsNasAcessList",
                                              accessFields != nullptr ? accessFields
                                                                      : CAMAllFsNasAccessField,
                                              accesses, accessCount, AS_INT(0), 1, 2, 3, 4, 5, 6,
                                              7, 8, 9, 10, 11))))
        return f.rc();
    if (!f.exec(LOGGED("create_storage_manager_cont")))
        return f.rc();
    return f.finish(R_INTO_OR(StorageManagerCont, record, SMC_NODE, "SMC_NODE",
                              ZEL_CAM_RC_ERR_CREATE_STORAGE_MANAGER, 5, CAM_LOG_WARNING,
                              "impossible to find the SMC_NODE in the server reply"));
}
