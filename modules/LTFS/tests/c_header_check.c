/* Compiled as C: the flat index header must stay usable from C. */
#include <uchar.h> /* char16_t, which the stat record header uses */

#include "zel/ltfs/LtfsIndexApi.h"

LtfsRetCode (*const ltfsCHeaderCheck)(Ltfs_Index*, const char*, int32_t, const char*) =
    LtfsSetPermissionAttribute;

#include "zel/ltfs/zelltfs.h"

LtfsRetCode (*const ltfsCVolumeCheck)(ZelLtfsContext, const char*, char) = LtfsVolumeMkDir;
