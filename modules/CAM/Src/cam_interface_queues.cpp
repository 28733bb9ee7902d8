// Queue queries: the rows of cam_interface_queues.def defined on the frame builder, and the commands
// of the table written by hand (CAM_OWN rows).
#include <bit>

#include "cam_interface.h"

#include "cam_interface_queues.def"

// A queue without a field list or node is refused: a record never read
// must not pass for the queue's state.
extern "C" ZEL_EXPORT CamRetCode CAMGetQueueInfo(CAMModuleContext* context, int64_t node,
                                                 const uint32_t* fields, CAMStr_Queue* record,
                                                 CamLineCell** results, uint32_t* resultCount,
                                                 int32_t* report)
{
    cam::frame::Frame f(context);
    if (!f.begun() || f.refused({NUL(fields), ZERO(node), UNSET_I64(node)}))
        return f.rc();
    if (!f.send(P_LONG("node", node), UNCHECKED(P_COLLIST(Queue, fields))) ||
        !f.exec(METHOD("get_queue_info")))
        return f.rc();
    return f.finish(R_CHAIN(R_INFO(Queue, record), R_LINE("RESULT", results, resultCount),
                            R_OUT_BOOL("GEN_REPORT", report)));
}

// Nothing is read from the reply and neither output is written. With a
// second output, a mask that sets none or several of bits 0 to 13 gives 13
// after the request.
extern "C" ZEL_EXPORT CamRetCode CAMGetQueueStreamStatInfo(
    CAMModuleContext* context, const char* node, int32_t statistic, const char* startTime,
    const char* secondsCount, const char* linesCount, const char* interval, void* first,
    void* second)
{
    cam::frame::Frame f(context);
    if (!f.begun() || f.refused({NUL(node), statistic == 0, statistic == 0xFFFF, NUL(first)}))
        return f.rc();
    if (!f.send(P_STR("node", node), P_INT("statistic", statistic), P_STR("startTime", startTime),
                P_STR("secondsCount", secondsCount), P_STR("linesCount", linesCount),
                P_STR("interval", interval)) ||
        !f.exec(METHOD("get_queue_stat_info")))
        return f.rc();
    if (second == nullptr)
        return ZEL_CAM_RC_OK;
    const unsigned bits = static_cast<uint32_t>(statistic) & 0x3FFFu;
    return std::popcount(bits) == 1 ? ZEL_CAM_RC_OK : ZEL_CAM_RC_ERR_PARAM;
}
