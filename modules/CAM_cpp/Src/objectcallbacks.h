/*
 * The row callbacks that fill an object list (user data: the
 * ZEL::ArchiveObjectList, whose parent object names the children):
 * CAM_ObjectLst_CB takes "Object" rows of a listing, CAM_OutputLst_CB
 * "OutputLst" rows of a search below the parent. Each returns 0, 13 for a
 * list without parent ("Invalid params" / "Invalid param" through the
 * list's Session), 2 when memory runs out, or the CamRetCode thrown while
 * the object was made. Private to the library.
 */
#ifndef ZEL_CAMCPP_OBJECTCALLBACKS_H
#define ZEL_CAMCPP_OBJECTCALLBACKS_H

#include <stdint.h>

#include "zel/cam/cam.h"

namespace ZEL {

CamRetCode CAM_ObjectLst_CB(CAMModuleContext* context, uint32_t row, void* record, void* userData);
CamRetCode CAM_OutputLst_CB(CAMModuleContext* context, uint32_t row, void* record, void* userData);

} // namespace ZEL

#endif
