/*
 * Types of the object interface that every class shares:
 *  - the enumerations, in namespace ZEL, each a distinct enum type of fixed
 *    32-bit signed type (so that every 32-bit value is one of its values),
 *    made from its table in enums/ (see enums/enums.def);
 *  - the codes the interface throws, by value: CamRetCode (the server client
 *    and the interface's own checks), FamRetCode (the file access layer; a
 *    uint32_t), and later DCMRetCode and SqmRetCode;
 *  - ZEL_bool_t (zel/zel_common.h): 0 false, 1 true.
 */
#ifndef ZEL_CAMCPP_TYPES_H
#define ZEL_CAMCPP_TYPES_H

#include <stdint.h>

#include "zel/zel_common.h"
#include "zel/cam/cam.h"
#include "zel/fam/fam_types.h"

namespace ZEL {

#define ZEL_ENUM_BEGIN(type) enum type : int32_t {
#define ZEL_ENUM_VALUE(name, value) name = (value),
#define ZEL_ENUM_END(type) };
#include "zel/camcpp/enums/enums.def"
#undef ZEL_ENUM_BEGIN
#undef ZEL_ENUM_VALUE
#undef ZEL_ENUM_END

} // namespace ZEL

#endif
