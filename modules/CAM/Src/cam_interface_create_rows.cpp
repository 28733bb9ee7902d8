// Creation with row tables: the rows of cam_interface_create_rows.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_create_rows.def"
