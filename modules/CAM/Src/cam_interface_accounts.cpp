// User, group, domain and permission queries: the rows of cam_interface_accounts.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_accounts.def"

namespace {

constexpr int32_t kKindArchive = 'a';
constexpr int32_t kKindHost = 'h';

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMGetPermissionsList(CAMModuleContext* context, int32_t kind,
                                                       int64_t node, CamListRowCb callback,
                                                       void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    if (kind != kKindArchive && kind != kKindHost) {
        // A kind of object that has no permissions: nothing sent, the last
        // code as the command found it.
        f.refused({true});
        return ZEL_CAM_RC_ERR_PARAM_TYPE;
    }
    if (!f.send(P_LONG("node", node)))
        return f.rc();
    if (!f.exec(METHOD(kind == kKindArchive ? "get_permission_on_archive_list"
                                            : "get_permission_on_host_list")))
        return f.rc();
    return f.finish(R_LIST(PERMISSIONS, "PERMISSIONS", DIRECT, callback, userData));
}
