// Listing under an object: the row of cam_interface_lists.def defined on the frame builder.
#include "cam_interface.h"

#include "cam_interface_lists.def"
