/* Entry points of the codec library and the digest library used here. */
#ifndef ZEL_BMM_EXT_H
#define ZEL_BMM_EXT_H

#include <zel/cdmm.h>
#include <zel/dcm.h>

typedef CDMMContext CDMMHandle;

#endif
