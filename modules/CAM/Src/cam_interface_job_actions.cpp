// Job and task actions: the rows of cam_interface_job_actions.def defined on the frame
// builder, and the commands of the table written by hand (CAM_OWN rows).
#include <algorithm>

#include "cam_interface.h"

#include "cam_interface_job_actions.def"

using namespace cam::frame;

extern "C" ZEL_EXPORT CamRetCode CAMSetJobAction(CAMModuleContext* context,
                                                 CAMStrSearchCriteria** criteria, int32_t action,
                                                 uint32_t* count, int64_t** jobNodes,
                                                 int32_t** returnCodes)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // An array handed out without its count would be written through a
    // null count.
    if (f.refused(REFUSE(NUL(criteria),
                         count == nullptr && (jobNodes != nullptr || returnCodes != nullptr))))
        return f.rc();
    if (!f.send(P_CRIT(criteria), CHECKED(P_INT("Action", action))))
        return f.rc();
    if (!f.exec(METHOD("sml_set_job_action")))
        return f.rc();
    void* numbers = nullptr;
    uint32_t n = 0;
    CamRetCode rc;
    if (jobNodes != nullptr) {
        if ((rc = cam_frame_line_numbers(context, "JOBLST", CAM_LINE_LONGS, &numbers, &n)) !=
            ZEL_CAM_RC_OK)
            return rc;
        *jobNodes = static_cast<int64_t*>(numbers);
        *count = n;
    }
    if (returnCodes == nullptr)
        return ZEL_CAM_RC_OK;
    const uint32_t nodeCount = n;
    if ((rc = cam_frame_line_numbers(context, "RETLIST", CAM_LINE_INTS, &numbers, &n)) !=
        ZEL_CAM_RC_OK)
        return rc;
    *returnCodes = static_cast<int32_t*>(numbers);
    // With both arrays, the count holds for both: the shorter line.
    *count = jobNodes != nullptr ? std::min(nodeCount, n) : n;
    return ZEL_CAM_RC_OK;
}

extern "C" ZEL_EXPORT CamRetCode CAMHsmRestoreV1(CAMModuleContext* context,
                                                 const char* instanceNode, const char* hostName,
                                                 const char* sourcePath, const char* networkPath,
                                                 const char* hsmChecksum, const char* backupDate)
{
    return CAMHsmRestoreJnode(context, instanceNode, hostName, sourcePath, networkPath,
                              hsmChecksum, backupDate, nullptr);
}
