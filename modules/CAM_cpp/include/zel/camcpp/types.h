/*
 * Types of the object interface that every class shares:
 *  - the enumerations, in namespace ZEL, each a distinct enum type of fixed
 *    32-bit signed type (so that every 32-bit value is one of its values),
 *    made from its table in enums/ (see enums/enums.def);
 *  - the enumerations whose tables come with their own classes, declared
 *    (opaque, of the same fixed type) so that interfaces can name them: a
 *    table added to enums/ later completes the declaration;
 *  - the codes the interface throws, by value, each a type of its own so
 *    that no handler catches another's: CamRetCode (the server client and
 *    the interface's own checks), FamRetCode (the file access layer; a
 *    uint32_t), DCMRetCode (the digest library; an int32_t) and SqmRetCode
 *    (the storage-class and path service);
 *  - ZEL_bool_t (zel/zel_common.h): 0 false, 1 true;
 *  - CAMAvidInterplayParams: a field id of the Interplay settings record.
 */
#ifndef ZEL_CAMCPP_TYPES_H
#define ZEL_CAMCPP_TYPES_H

#include <stdint.h>

#include "zel/zel_common.h"
#include "zel/cam/cam.h"
#include "zel/dcm.h"
#include "zel/fam/fam_types.h"
#include "zel/sqm.h"

/* A field list of the Interplay settings record (CAMStr_AvidInterplay):
 * field ids ended by CAM_FIELD_LIST_END. */
typedef uint32_t CAMAvidInterplayParams;

// The server client's command header names one server error as a macro of
// its own (ZEL_SML_BAD_KEY, 368); the enumeration names it too, whatever
// the order the two headers are included in.
#pragma push_macro("ZEL_SML_BAD_KEY")
#undef ZEL_SML_BAD_KEY

namespace ZEL {

#define ZEL_ENUM_BEGIN(type) enum type : int32_t {
#define ZEL_ENUM_VALUE(name, value) name = (value),
#define ZEL_ENUM_END(type) };
#include "zel/camcpp/enums/enums.def"
#undef ZEL_ENUM_BEGIN
#undef ZEL_ENUM_VALUE
#undef ZEL_ENUM_END

enum ZEL_ASSET_Type : int32_t;
enum ZEL_CAPA : int32_t;
enum ZEL_JOB_COPY_MODE : int32_t;
enum ZEL_JOB_FILTER : int32_t;
enum ZEL_JOB_MODE : int32_t;
enum ZEL_JOB_PRIORITY : int32_t;
enum ZEL_JOB_RETRIEVAL_MODE : int32_t;
enum ZEL_MEDIA_REQUEST_STATUS : int32_t;
enum ZEL_NAS_TYPE : int32_t;
enum ZEL_SESSION_TYPE : int32_t;
enum ZEL_TASK_FAMILY : int32_t;

} // namespace ZEL

#pragma pop_macro("ZEL_SML_BAD_KEY")

#endif
