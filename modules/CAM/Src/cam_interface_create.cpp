// Creation from a record: the rows of cam_interface_create.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_create.def"

using namespace cam::frame;

// "A_NODE" is read as a long: a node above 2^31-1 is stored as it is, not
// as its low 32 bits widened. Missing, not a number, or the int unset
// value: the command's line and 27.
extern "C" ZEL_EXPORT CamRetCode CAMCreateArchiveProjet(CAMModuleContext* context,
                                                        const uint32_t* fields,
                                                        CAMStr_Archive* record)
{
    if (early_refused(context, {record == nullptr}))
        return ZEL_CAM_RC_ERR_PARAM;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Default columns: A_NAME, A_CMT, A_OWNER, CG_NODE.
    if (!f.send(UNCHECKED(P_RECORD(Archive, DEFAULT_FIELDS(fields, 9, 17, 5, 7), record))))
        return f.rc();
    if (!f.exec(LOGGED("create_archive_projet")))
        return f.rc();
    const int64_t node = cam_get_out_param_long(context->session, "A_NODE");
    if (node == CAM_UNSET_LONG || node == CAM_UNSET_INT) {
        CAM_LOG(context->session, 5, CAM_LOG_WARNING,
                "impossible to find the A_NODE in the server reply");
        return ZEL_CAM_RC_ERR_CREATE_ARCHIVE_PROJECT;
    }
    record->A_NODE = node;
    return ZEL_CAM_RC_OK;
}

// "QAC_NODE" as a long, else through its text; none, 0 or unset: 33.
extern "C" ZEL_EXPORT CamRetCode CAMCreateQueueArchiveClass(CAMModuleContext* context, int64_t job,
                                                            const uint32_t* fields,
                                                            CAMStr_QueueArchiveClass* record)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused(REFUSE(NUL(fields), NUL(record), ZERO(job), UNSET_I64(job))))
        return f.rc();
    if (!f.send(P_LONG("jNode", job), P_RECORD(QueueArchiveClass, fields, record)))
        return f.rc();
    if (!f.exec(METHOD("create_queue_archive_class")))
        return f.rc();
    record->QAC_NODE = cam_out_long_or_text(context->session, "QAC_NODE");
    if (record->QAC_NODE == 0 || record->QAC_NODE == CAM_UNSET_LONG)
        return ZEL_CAM_RC_ERR_CREATE_QUEUEARCHIVECLASS;
    return ZEL_CAM_RC_OK;
}

// "SA_NODE" (unset: 27), then "SA_UUID" (none: 39), each logged.
extern "C" ZEL_EXPORT CamRetCode CAMCreateSmlApplication(CAMModuleContext* context,
                                                         const uint32_t* fields,
                                                         CAMStr_SmlApplication* record)
{
    if (early_refused(context, {record == nullptr}))
        return ZEL_CAM_RC_ERR_PARAM;
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Default columns: SA_NAME, SA_CMT.
    if (!f.send(UNCHECKED(P_RECORD(SmlApplication, DEFAULT_FIELDS(fields, 0, 2), record))))
        return f.rc();
    if (!f.exec(LOGGED("create_sml_application")))
        return f.rc();
    CamRetCode rc = f.finish(R_VALUE_INTO(SmlApplication, record, SA_NODE, "SA_NODE",
                                          ZEL_CAM_RC_ERR_CREATE_ARCHIVE_PROJECT,
                                          "Unable to find the SA_NODE in the server reply"));
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    record->SA_UUID = cam_get_out_param_string(context->session, "SA_UUID");
    if (record->SA_UUID == nullptr) {
        CAM_LOG(context->session, 5, CAM_LOG_WARNING,
                "Unable to find the SA_UUID in the server reply");
        return ZEL_CAM_RC_ERR_GET_BEST_SML_AGENT;
    }
    return ZEL_CAM_RC_OK;
}
