/*
 * The request writers: per record type X, the column-list writer
 * cam_add_Str_<X>_attribute_list (the string array "<X>LstAttribute" of the
 * wanted column names; not for the four types without one), the record
 * writer cam_add_Str_<X>_n and its wrapper cam_add_Str_<X>, each a one-line
 * wrapper over a generic writer driven by the type's descriptor. Internal
 * to libzelcam; the command functions call them.
 *
 * A field-id list names members by id (0 to N-1); it ends at
 * CAM_FIELD_LIST_END or at an id equal to N, and at most N ids are taken.
 * CAM_FIELD_NULL_COLUMN goes out as the column "NullParam". A null list
 * stands for every member in id order (the record writer with a null list
 * adds nothing and gives 0).
 *
 * Every writer first checks the context (1 for a bad one, not the
 * commands' 58) and the connection (43), releases the previous reply's
 * results, and adds SES_ID once per request. An id that is neither a
 * member nor CAM_FIELD_NULL_COLUMN is refused with 13 and "Invalid Member
 * of Str_<X> %i", the list not added. Allocation failures give 2 and
 * "Insufficient memory". Names are rewritten only in the record writer
 * given a record: "sup_..." to ">_...", "inf_..." to "<_...",
 * "UNDERSCORE..." to "_".
 */
#ifndef ZEL_CAM_STRUCT_H
#define ZEL_CAM_STRUCT_H

#include "cam_records_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The null column of a field-id list. */
#define CAM_FIELD_NULL_COLUMN 0x100001u

/* The generic writers. */
CamRetCode cam_struct_add_column_list(const CamRecordDesc* d, CAMModuleContext* context,
                                      const uint32_t* fields);
CamRetCode cam_struct_add_record_n(const CamRecordDesc* d, CAMModuleContext* context,
                                   const uint32_t* fields, uint32_t count, const void* record);
CamRetCode cam_struct_add_record(const CamRecordDesc* d, CAMModuleContext* context,
                                 const uint32_t* fields, const void* record);

#define CAM_RECORD(X, N, TABLES, ATTRS)                                                          \
    CamRetCode cam_add_Str_##X##_n(CAMModuleContext* context, const uint32_t* fields,            \
                                   uint32_t count, const CAMStr_##X* record);                    \
    CamRetCode cam_add_Str_##X(CAMModuleContext* context, const uint32_t* fields,                \
                               const CAMStr_##X* record);                                        \
    CAM_RECORD_PASTE(CAM_STRUCT_COLUMN_LIST_DECL_, CAM_RECORD_COLUMN_LIST(ATTRS))(X)
#define CAM_STRUCT_COLUMN_LIST_DECL_0(X)
#define CAM_STRUCT_COLUMN_LIST_DECL_1(X)                                                         \
    CamRetCode cam_add_Str_##X##_attribute_list(CAMModuleContext* context, const uint32_t* fields);
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CAM_STRUCT_H */
