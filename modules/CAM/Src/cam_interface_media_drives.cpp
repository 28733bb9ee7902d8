// Media and drive queries: the rows of cam_interface_media_drives.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include <cstdio>

#include "cam_interface.h"

#include "cam_interface_media_drives.def"

namespace {

void say(const char* line)
{
    fputs(line, stdout);
    fflush(stdout);
}

} // namespace

// As the list by instance node, and a line on standard output when the
// column list cannot be added or the request fails.
extern "C" ZEL_EXPORT CamRetCode CAMGetMediaListByOnode(CAMModuleContext* context, int64_t oNode,
                                                        const uint32_t* fields,
                                                        CamListRowCb callback, void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun() || f.refused({NUL(fields), ZERO(oNode), UNSET_I64(oNode)}))
        return f.rc();
    if (!f.send(CHECKED(P_LONG("oNode", oNode))))
        return f.rc();
    if (!f.send(P_COLLIST(Media, fields))) {
        say("setSOAP_Array failed !\n");
        return f.rc();
    }
    if (!f.exec(METHOD("get_media_list_by_onode"))) {
        say("exec command failed !\n");
        return f.rc();
    }
    return f.finish(R_LIST_FIELDS(Media, "MEDIA|Media", LOOKUP, callback, userData, fields));
}
