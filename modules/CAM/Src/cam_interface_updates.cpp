// Updates: the rows of cam_interface_updates.def defined on the frame builder.
#include "cam_interface.h"

#include "cam_interface_updates.def"
