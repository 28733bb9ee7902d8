// User, group, domain and permission queries: the rows of cam_interface_accounts.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_accounts.def"
