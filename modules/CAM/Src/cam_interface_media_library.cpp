// Media-library and media commands: the rows of cam_interface_media_library.def defined on
// the frame builder, and the drive properties written by hand (its CAM_OWN row).
#include <cstddef>

#include "cam_interface.h"

#include "cam_interface_media_library.def"

using namespace cam::frame;

// A drive properties record is its one text: an array of texts is an array
// of such records one after the other, which the record-table rule reads as
// it reads any other.
static_assert(sizeof(CAMStr_BQNDrivePropertiesEdit) == sizeof(char*) &&
              offsetof(CAMStr_BQNDrivePropertiesEdit, ALIAS) == 0);

extern "C" ZEL_EXPORT CamRetCode CAMSetBqnDriveProperties(CAMModuleContext* context,
                                                          int64_t appNode, const char* driveName,
                                                          const uint32_t* fields, char** values,
                                                          uint32_t count)
{
    Frame f(context);
    if (!f.begun())
        return f.rc();
    // Ids: the list ends at 1 (the field count), at the end mark, or after
    // one id; any id but 0 refused. {1} sends a table of no column.
    const RecordTable properties{&cam_record_desc_BQNDrivePropertiesEdit, fields, values, 0, count,
                                 CAM_ACCEPTED_IDS(0)};
    if (!f.send(P_LONG("appNode", appNode), P_STR("driveName", driveName),
                ONLY_WHEN(fields != nullptr && values != nullptr, properties)))
        return f.rc();
    if (!f.exec(METHOD("set_bqn_drive_properties")))
        return f.rc();
    return ZEL_CAM_RC_OK;
}
