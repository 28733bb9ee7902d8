/*
 * The field ids of the server client's records by name, for the field
 * lists that commands send and read: ZEL::field::<Record>::<MEMBER> is the
 * id of that member (ZEL::field::Host::H_NAME is 7), made from the same
 * catalogue as the records themselves (zel/cam/cam_records.def). A list
 * ends with ZEL::field::END.
 *
 *   static const uint32_t kFields[] = {field::Host::H_NAME, field::Host::H_NODE, field::END};
 *
 * Private to the library (and its tests).
 */
#ifndef ZEL_CAMCPP_FIELDS_H
#define ZEL_CAMCPP_FIELDS_H

#include <stdint.h>

#include "zel/cam/cam_records.h"

namespace ZEL {
namespace field {

constexpr uint32_t END = CAM_FIELD_LIST_END;

#define CAM_RECORD(X, N, TABLES, ATTRS) namespace X { enum : uint32_t {
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) MEMBER = (ID),
#define CAM_RECORD_END(X) }; }
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

// The capacity rows that go with "create_job": each capacity's node and its
// job value.
inline constexpr uint32_t kJobCapacityColumns[] = {Capacity::CY_NODE, Capacity::CJ_VALUE, END};

} // namespace field
} // namespace ZEL

#endif
