/*
 * Record types of the server client: one plain structure CAMStr_<X> per kind
 * of server row, and the three catalogue tables that describe each type,
 * exported as data:
 *
 *   CAMAll<X>Field    the field ids 0 to N-1 in order, then CAM_FIELD_LIST_END
 *                     (unsigned 32-bit, as every field id);
 *   CAMNumtoName_<X>  the N reply column names, indexed by field id, then a
 *                     null entry (constant text);
 *   CAMZero_<X>       the record with every member unset.
 *
 * Members follow the field ids; by kind a member is int32_t (unset
 * CAM_UNSET_INT), int64_t (unset CAM_UNSET_LONG), a 32-bit boolean int32_t
 * (1 true, 0 false, unset CAM_UNSET_BOOL) or a NUL-terminated string (unset
 * NULL). Every type is listed once in cam_records.def; this header expands
 * it. C and C++.
 *
 * The readers of the records (cam_get_Str_<X>, of type CAMStrReaderCb) are
 * internal to the library.
 */
#ifndef ZEL_CAM_RECORDS_H
#define ZEL_CAM_RECORDS_H

#include <stdint.h>

#include "zel/cam/cam.h"
#include "zel/zel_common.h"

/* End of a field-id list. */
#define CAM_FIELD_LIST_END 0x100000

/* Member type by kind. */
#define CAM_RECORD_CTYPE_STRING char*
#define CAM_RECORD_CTYPE_INT64 int64_t
#define CAM_RECORD_CTYPE_INT32 int32_t
#define CAM_RECORD_CTYPE_BOOL32 int32_t

/* The structures. */
#define CAM_RECORD(X, N, TABLES, ATTRS) typedef struct CAMStr_##X {
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND) CAM_RECORD_CTYPE_##KIND MEMBER;
#define CAM_RECORD_END(X) } CAMStr_##X;
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

ZEL_BEGIN_C

/* A record reader: (context, address of a row index or of a row count,
 * record or null, reply table name or null) -> result. */
typedef CamRetCode (*CAMStrReaderCb)(CAMModuleContext* context, uint32_t* rowOrCount, void* record,
                                     const char* tableName);

/* The exported catalogue tables. */
#define CAM_RECORD(X, N, TABLES, ATTRS)                          \
    extern ZEL_EXPORT const uint32_t CAMAll##X##Field[(N) + 1];  \
    extern ZEL_EXPORT const char* const CAMNumtoName_##X[(N) + 1]; \
    extern ZEL_EXPORT const CAMStr_##X CAMZero_##X;
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END
ZEL_END_C

#endif /* ZEL_CAM_RECORDS_H */
