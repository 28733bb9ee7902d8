// Searches: the rows of cam_interface_search.def defined on the frame builder, and the
// criteria search written by hand (its CAM_OWN row).
#include "cam_interface.h"

#include "cam_interface_search.def"

using namespace cam::frame;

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
    return f.finish(R_TASK_ROWS(taskId, moreRows, callback, userData));
}
