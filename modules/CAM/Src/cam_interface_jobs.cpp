// Job content and job control: the rows of cam_interface_jobs.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

namespace {

// A field list naming the member count among its first n ids: such an id
// is no member, and the commands refuse it rather than read it as the
// list's end.
bool names_member_count(const uint32_t* fields, uint32_t n)
{
    for (uint32_t i = 0; fields != nullptr && i < n && fields[i] != CAM_FIELD_LIST_END; ++i)
        if (fields[i] == n)
            return true;
    return false;
}

} // namespace

#include "cam_interface_jobs.def"

#include <cstring>

namespace {

// A column of line 0 read as a number into *target (when given), or the
// command's end: -1 for a missing column, the cell reader's code for a
// cell of another type; what was stored before stays.
CamRetCode store_column(const CamLineCell* cells, uint32_t count, const char* name,
                        int64_t* value)
{
    for (uint32_t i = 0; i < count; ++i)
        if (cells[i].name != nullptr && strcmp(cells[i].name, name) == 0)
            return cam_cell_number(&cells[i], value);
    return ZEL_CAM_RC_UNDEFINED_ERR;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMCloseJob(CAMModuleContext* context, int64_t jobNode,
                                             int32_t* execute, char*** arguments,
                                             int32_t* argumentCount)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_LONG("J_NODE", jobNode))))
        return f.rc();
    CamSession* s = context->session;
    CamRetCode rc = CAMExecCommand(context, "close_job");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "close_job returned error %i", (int32_t)rc);
        return rc;
    }
    if (execute == nullptr || arguments == nullptr || argumentCount == nullptr)
        return ZEL_CAM_RC_OK;
    int32_t flag = *execute;
    void* into = &flag;
    rc = cam_get_out_param_asGivenType(s, "EXECUTE", CAM_TYPE_BOOLEAN, &into);
    if (rc == ZEL_CAM_RC_ERR_NOT_FOUND) {
        CAM_LOG(s, 20, CAM_LOG_WARNING, "close_job did not set the execute parameter");
        return ZEL_CAM_RC_OK;
    }
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_get_out_param_asGivenType returned error %i",
                (int32_t)rc);
        return rc;
    }
    *execute = flag;
    if (flag != 1)
        return ZEL_CAM_RC_OK;
    // The arguments: the texts of line 0 in column order (a table without
    // columns or without a line: none).
    char** texts = nullptr;
    uint32_t count = 0;
    rc = cam::frame::text_line(context, "ARGV", &texts, &count);
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "cam_get_out_param_asGivenType returned error %i",
                (int32_t)rc);
        return rc;
    }
    *arguments = texts;
    *argumentCount = (int32_t)count;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMCalcTreeVolumeByOnode(CAMModuleContext* context,
                                                          int64_t parentNode, int64_t time,
                                                          int64_t* volume, int32_t* directories,
                                                          int32_t* files)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({ZERO(parentNode), UNSET_I64(parentNode)}))
        return f.rc();
    if (!f.send(CHECKED(P_LONG("PNode", parentNode)),
                CHECKED(NIL_WHEN_ZERO(P_LONG("QRCTime", time)))))
        return f.rc();
    if (!f.exec(HOUR("calc_tree_volume_by_onode")))
        return f.rc();
    CamLineCell* cells = nullptr;
    uint32_t count = 0;
    CamRetCode rc = cam_read_value_line(context, &cells, &count, "CALC_QR");
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    // Each column stored right after it is read; no output is written
    // whose address is null, but every column is still looked for.
    int64_t v = 0;
    if ((rc = store_column(cells, count, "VOL", &v)) != ZEL_CAM_RC_OK)
        return rc;
    if (volume != nullptr)
        *volume = v;
    if ((rc = store_column(cells, count, "NBDIR", &v)) != ZEL_CAM_RC_OK)
        return rc;
    if (directories != nullptr)
        *directories = (int32_t)v;
    if ((rc = store_column(cells, count, "NBFILES", &v)) != ZEL_CAM_RC_OK)
        return rc;
    if (files != nullptr)
        *files = (int32_t)v;
    return ZEL_CAM_RC_OK;
}
