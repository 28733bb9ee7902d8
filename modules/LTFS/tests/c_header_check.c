/* Compiled as C: the flat index header must stay usable from C. */
#include "LtfsIndexApi.h"

LtfsRetCode (*const ltfsCHeaderCheck)(Ltfs_Index*, const char*, int32_t, const char*) =
    LtfsSetPermissionAttribute;
