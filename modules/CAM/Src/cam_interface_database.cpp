// Database, configuration and event queries: the rows of cam_interface_database.def defined on the
// frame builder, and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_database.def"

// The key goes out as a one-item "keyList"; its rows come back in the reply
// table named by the key itself, read only with both the field list and the
// callback.
extern "C" ZEL_EXPORT CamRetCode CAMGetConstantList(CAMModuleContext* context, const char* key,
                                                    const uint32_t* fields,
                                                    CamListRowCb callback, void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun() || f.refused({NUL(key)}))
        return f.rc();
    char* keys[1] = {const_cast<char*>(key)};
    if (!f.send(CHECKED(P_STRS("keyList", keys, 1))) || !f.exec(METHOD("get_constant_list")))
        return f.rc();
    return f.finish(
        R_LIST(ConstantType, key, DIRECT, fields != nullptr ? callback : nullptr, userData));
}
