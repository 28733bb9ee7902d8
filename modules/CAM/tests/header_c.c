/* The public header of the server client compiles as C. */
#include "zel/cam/cam.h"

int cam_header_compiles_as_c(void);
int cam_header_compiles_as_c(void)
{
    CamArray table = {0, 0, NULL};
    return (int)table.nbColumns + (int)ZEL_CAM_RC_ERR_NETWORK_LOST;
}
