/*
 * The record catalogue as the library sees it: one descriptor per record
 * type, which drives the one generic row reader and, later, the request
 * writers. Internal to libzelcam.
 */
#ifndef ZEL_CAM_RECORDS_INTERNAL_H
#define ZEL_CAM_RECORDS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "zel/cam/cam_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Member kinds. */
typedef enum CamRecordKind {
    CAM_KIND_STRING = 0, /* char*, unset NULL */
    CAM_KIND_INT64 = 1,  /* int64_t, unset CAM_UNSET_LONG */
    CAM_KIND_INT32 = 2,  /* int32_t, unset CAM_UNSET_INT */
    CAM_KIND_BOOL32 = 3  /* int32_t, unset CAM_UNSET_BOOL */
} CamRecordKind;

/* One record type. */
typedef struct CamRecordDesc {
    const char* name;             /* X of CAMStr_X, as the log lines name it */
    uint32_t n;                   /* field count, also the column cap */
    uint32_t tableCount;          /* reply table names tried, in order */
    const char* const* tables;
    const uint8_t* kinds;         /* CamRecordKind by field id */
    const uint16_t* offsets;      /* member offset by field id */
    const char* const* columns;   /* CAMNumtoName_X */
    const uint32_t* allFields;    /* CAMAllXField */
    const void* zero;             /* CAMZero_X */
    uint32_t size;                /* sizeof(CAMStr_X) */
    uint32_t columnList;          /* 1: the type has a column-list writer */
} CamRecordDesc;

/* The column-list flag of a type line's attribute group, and a paste that
 * expands its arguments first: CAM_RECORD_PASTE(PREFIX_,
 * CAM_RECORD_COLUMN_LIST(ATTRS)) names PREFIX_0 or PREFIX_1. */
#define CAM_RECORD_COLUMN_LIST(ATTRS) CAM_RECORD_ATTR_FIRST ATTRS
#define CAM_RECORD_ATTR_FIRST(flag) flag
#define CAM_RECORD_PASTE(a, b) CAM_RECORD_PASTE_(a, b)
#define CAM_RECORD_PASTE_(a, b) a##b

/* The descriptor of each type: cam_record_desc_X. */
#define CAM_RECORD(X, N, TABLES, ATTRS) extern const CamRecordDesc cam_record_desc_##X;
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

/* Every record type, in catalogue order. */
extern const CamRecordDesc* const cam_record_descs[];
extern const uint32_t cam_record_desc_count;

/* The descriptor of the type named X (the name behind "CAMStr_"), or NULL. */
const CamRecordDesc* cam_record_find(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CAM_RECORDS_INTERNAL_H */
