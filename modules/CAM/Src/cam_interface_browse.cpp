// Browsing: the rows of cam_interface_browse.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_browse.def"

extern "C" ZEL_EXPORT CamRetCode CAMBrOpen(CAMModuleContext* context, int32_t browseType,
                                           int64_t node, const char* param1, const char* param2,
                                           int64_t* mask, char** handle, char** rootPath,
                                           int64_t* rootNode, char*** fields, uint32_t* fieldCount,
                                           int32_t* osType, char** name, int64_t* nodeOut,
                                           char** displayName, int64_t* nodeRun,
                                           int64_t* nodeRequested)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (f.refused({ZERO(browseType), ZERO(node)}))
        return f.rc();
    if (!f.send(P_INT("brType", browseType), P_LONG("node", node), P_STR("param1", param1),
                P_STR("param2", param2)))
        return f.rc();
    if (!f.exec(METHOD("br_open")))
        return f.rc();
    // Outputs 1 to 7: the first failure ends the command, what was filled
    // before stays; 8 to 10: failures passed over; then the field line.
    CamRetCode rc = f.finish(R_CHAIN(R_OUT(int64_t, "BR_MASK", mask), R_OUT(char*, "BR_HD", handle),
                                     R_OUT(char*, "ROOT", rootPath),
                                     R_OUT(int64_t, "ROOT_NODE", rootNode),
                                     R_OUT(int32_t, "OS_TYPE", osType), R_OUT(char*, "NAME", name),
                                     R_OUT(int64_t, "NODE", nodeOut)));
    if (rc != ZEL_CAM_RC_OK)
        return rc;
    f.finish(R_OUT(char*, "DISPLAY_NAME", displayName));
    f.finish(R_OUT(int64_t, "NODE_RUN", nodeRun));
    f.finish(R_OUT(int64_t, "NODE_REQUESTED", nodeRequested));
    return f.finish(R_TEXT_LINE("FIELD", fields, fieldCount));
}
