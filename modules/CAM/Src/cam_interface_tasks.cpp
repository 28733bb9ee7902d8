// Task queries: the rows of cam_interface_tasks.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_tasks.def"

// Reads the task windows of the item chosen by a key name and value. It sends kName and kValue,
// then either the requested TaskWindows columns or a nil "params". After get_task_windows_info
// runs, one chain reads the reply: the info into the caller's record, then the schedule rows
// through scheduleCallback.
extern "C" ZEL_EXPORT CamRetCode CAMGetTaskWindowsInfo(CAMModuleContext* context,
                                                       const char* keyName, const char* keyValue,
                                                       const uint32_t* fields,
                                                       CAMStr_TaskWindows* record,
                                                       CamListRowCb scheduleCallback,
                                                       const uint32_t* scheduleFields,
                                                       void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (!f.send(CHECKED(P_STR("kName", keyName)), CHECKED(P_STR("kValue", keyValue)),
                ONLY_WHEN(fields != nullptr, P_COLLIST(TaskWindows, fields)),
                ONLY_WHEN(fields == nullptr, CHECKED(P_NIL("params")))))
        return f.rc();
    if (!f.exec(METHOD("get_task_windows_info")))
        return f.rc();
    // An empty schedule list, where scheduleFields[0] is CAM_FIELD_LIST_END, counts as no
    // schedule. The loop then gets a null callback.
    const bool schedule = scheduleCallback != nullptr && scheduleFields != nullptr &&
                          scheduleFields[0] != CAM_FIELD_LIST_END;
    // The record is filled only when columns were asked for; with fields null it is passed as
    // null.
    return f.finish(R_CHAIN(R_INFO(TaskWindows, fields != nullptr ? record : nullptr),
                            R_OWN_LOOP(TASKWD, schedule ? scheduleCallback : nullptr, userData)));
}
