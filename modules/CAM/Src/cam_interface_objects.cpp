// Instance, job and object queries: the rows of cam_interface_objects.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_objects.def"

#include <cstring>

// Reports whether a directory node is empty; a null output still runs the request and reads the
// reply, so a missing flag is reported either way.
extern "C" ZEL_EXPORT CamRetCode CAMGetIsEmptyDirectory(CAMModuleContext* context,
                                                        int64_t directoryNode, int32_t* empty)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_LONG("oNode", directoryNode))))
        return f.rc();
    if (!f.exec(METHOD("is_directory_empty")))
        return f.rc();
    // Read into a local: the flag is written only from a value read.
    int32_t value = 0;
    CamRetCode rc = f.finish(R_OUT_ALWAYS(int32_t, "DIR_INFO", &value));
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // Any nonzero value read becomes 1; for example 7 gives 1 and 0 gives 0.
    if (empty != nullptr)
        *empty = value != 0 ? 1 : 0;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMGetONodePathByONode(CAMModuleContext* context,
                                                        int64_t objectNode, int32_t withRoot,
                                                        int64_t* archiveNode, int64_t** path,
                                                        uint32_t* count)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    CamSession* s = context->session;
    // These parameters are added by hand, so a failure here abandons the frame instead of
    // returning through it.
    CamRetCode rc = cam_add_long_parameter(s, objectNode, "O_NODE");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 3, CAM_LOG_WARNING, "cam_add_long_parameter returned error %i", (int32_t)rc);
        return cam_frame_abandon(context, rc);
    }
    if ((rc = cam_add_boolean_parameter(s, withRoot, "WithRoot")) != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 3, CAM_LOG_WARNING, "cam_add_boolean_parameter returned error %i", (int32_t)rc);
        return cam_frame_abandon(context, rc);
    }
    // A failed command returns its code as is, without abandoning the frame.
    if ((rc = CAMExecCommand(context, "get_onode_path_by_onode")) != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 3, CAM_LOG_WARNING,
                "CAMExecCommand(get_onode_path_by_onode) returned error %i", (int32_t)rc);
        return rc;
    }
    // The archive node is read before the path; a failure here leaves the path outputs unwritten.
    if ((rc = f.finish(R_OUT(int64_t, "A_NODE", archiveNode))) != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 3, CAM_LOG_WARNING,
                "cam_get_out_param_asGivenType(A_NODE) returned error %i", (int32_t)rc);
        return rc;
    }
    // Both path outputs are needed. With either one null, only the archive node is given back.
    if (path == nullptr || count == nullptr)
        return ZEL_CAM_RC_OK;
    // The nodes of line 0 in column order: a text as its leading decimal
    // digits, a number as it is.
    CamLineCell* cells = nullptr;
    uint32_t n = 0;
    if ((rc = cam_read_value_line(context, &cells, &n, "O_NODE_LST")) != ZEL_CAM_RC_OK)
        return rc;
    int64_t* nodes = nullptr;
    // An empty line gives a null path with count 0, and no allocation is made.
    if (n > 0) {
        // The size is computed in 64 bits, so a large count such as 2^31 cells does not wrap in
        // the multiplication.
        nodes = static_cast<int64_t*>(cam_mem_alloc_request(s, (uint64_t)n * sizeof(int64_t), 0));
        if (nodes == nullptr) {
            CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
            return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
        }
        for (uint32_t i = 0; i < n; ++i) {
            if ((rc = cam_cell_number(&cells[i], &nodes[i])) != ZEL_CAM_RC_OK) {
                // On a cell that is not a number, the block is released through the session's free
                // callback when CAM_CAP_OWN is set, otherwise to request memory. Neither output is
                // written.
                if ((s->capacities & CAM_CAP_OWN) != 0)
                    s->freeCb(nodes);
                else
                    cam_mem_free_request(s, nodes);
                return cam_set_last(s, rc);
            }
        }
    }
    *path = nodes;
    *count = n;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMGetObjectOnCapacityArchive(CAMModuleContext* context,
                                                               int32_t capacityNode,
                                                               int64_t objectNode,
                                                               CamListRowCb callback,
                                                               const uint32_t* fields,
                                                               void* userData)
{
    // Shares the capacity lookup, with "CAPACITY_ARCHIVE" choosing the archive variant.
    return cam_get_object_on_capacity(context, capacityNode, objectNode, "CAPACITY_ARCHIVE",
                                      callback, fields, userData);
}

// Only the key value goes out; the key name and field list are accepted and ignored.
extern "C" ZEL_EXPORT CamRetCode CAMGetObjectOnJobRetention(CAMModuleContext* context,
                                                            const char* /*unusedKey*/,
                                                            const char* keyValue,
                                                            CamListRowCb callback,
                                                            const uint32_t* /*unusedFields*/,
                                                            void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_STR("K_value", keyValue))))
        return f.rc();
    if (!f.exec(METHOD("get_object_on_job_retention")))
        return f.rc();
    // The rows are counted first, with or without a callback: a reply
    // without the table gives the reader's code.
    uint32_t n = 0;
    // Passing no record and no callback makes the reader count the rows only, which checks that
    // the table is present.
    CamRetCode rc = cam_get_Str_ObjectOnJobRetention(context, &n, nullptr, nullptr);
    if (rc != ZEL_CAM_RC_OK || callback == nullptr)
        return rc;
    CAMStr_ObjectOnJobRetention row;
    // The row starts zeroed so that fields the reader leaves unset hold no stale data.
    memset(&row, 0, sizeof row);
    return cam_read_list(context, &row, cam_get_Str_ObjectOnJobRetention, nullptr, callback,
                         userData);
}
