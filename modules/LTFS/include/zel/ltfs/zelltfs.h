/*
 * Flat interface of the LTFS library.
 */
#ifndef ZELLTFS_H
#define ZELLTFS_H

#include <zel/zel_common.h>

#include "LtfsIndexApi.h"
#include "LtfsVolumeApi.h"

ZEL_BEGIN_C

/* Does nothing; kept for callers that initialise the package explicitly. */
ZEL_EXPORT void LtfsInitPackage(void);

ZEL_END_C

#endif
