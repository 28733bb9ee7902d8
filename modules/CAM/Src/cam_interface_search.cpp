// Searches: the rows of cam_interface_search.def defined on the frame builder, and the
// criteria search written by hand (its CAM_OWN row).
#include "cam_interface.h"

#include "cam_interface_search.def"

using namespace cam::frame;

namespace {

// An out parameter read for a value the caller may not want: into the
// caller's variable, or into a local that is dropped. Missing or
// unreadable: the message (level 5, warning) and 5, the variable kept.
template <class T>
CamRetCode required_out(CAMModuleContext* c, const char* name, CamParamType type, T* target,
                        const char* message)
{
    T value = target != nullptr ? *target : T{};
    void* into = &value;
    if (cam_get_out_param_asGivenType(c->session, name, type, &into) != ZEL_CAM_RC_OK) {
        CAM_LOG(c->session, 5, CAM_LOG_WARNING, "%s", message);
        return cam_set_last(c->session, ZEL_CAM_RC_ERR_NOT_FOUND);
    }
    if (target != nullptr)
        *target = value;
    return ZEL_CAM_RC_OK;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMSearchCriteriaAuto(CAMModuleContext* context, int64_t objectNode,
                                                       const char* sqlDir, const char* sqlFilter,
                                                       char** refTables, uint32_t refTableCount,
                                                       const char* searchContent,
                                                       int32_t timerTimeOut, int64_t* taskId,
                                                       int32_t* moreRows, CamListRowCb callback,
                                                       void* userData)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // A null table list that declares tables would go out as an array
    // announcing items it lacks.
    if (f.refused(REFUSE(refTables == nullptr && refTableCount > 0)))
        return f.rc();
    if (!f.send(P_LONG("O_NODE", objectNode), P_STR("SQLDir", sqlDir), P_STR("SQLFilter", sqlFilter),
                P_STRS("RefTableLst", refTables, refTableCount), P_INT("TimerTimeOut", timerTimeOut),
                P_STR("SearchContent", searchContent)))
        return f.rc();
    if (!f.exec(HOUR_LOGGED("search_criteria_auto")))
        return f.rc();
    CamRetCode rc = required_out(context, "TASKID", CAM_TYPE_LONG, taskId,
                                 "impossible to find the TASKID in the server reply");
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    rc = required_out(context, "MOREROW", CAM_TYPE_BOOLEAN, moreRows,
                      "impossible to find the MOREROW in the server reply");
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    return f.finish(R_LIST(OutputLst, "OutputLst", LOOKUP, callback, userData));
}
