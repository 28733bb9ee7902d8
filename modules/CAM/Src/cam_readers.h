/*
 * The record readers: one generic reader driven by a type's descriptor, and
 * one cam_get_Str_<X> per type, of type CAMStrReaderCb, over it. Internal to
 * libzelcam (the commands, the tests and camcli reach them through the
 * static copy).
 *
 * Count mode (record null): *rowOrCount receives the rows of the type's
 * reply table. Row mode: *rowOrCount is a row index and the record receives
 * that row. The reply table is the out parameter tableName, or, when it is
 * null, the first of the type's names that the last reply holds.
 *
 * Callers keep one calling order per table: optionally a count call; clear
 * the context's column cache; rows 0, 1, ... with the same table name and
 * requested field list; then clear the cache's valid flag. The first row
 * read fixes, for the whole table, which column serves each field.
 */
#ifndef ZEL_CAM_READERS_H
#define ZEL_CAM_READERS_H

#include "cam_records_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The generic reader for the type d (see above). Results: 0; 58 for a bad
 * context; 43 when it is not connected; 13 for a null rowOrCount or a
 * requested field that is not one of the type's; the look-up's code (5 when
 * no table is found); 30 when a cell does not convert to its member. */
CamRetCode cam_record_read(const CamRecordDesc* d, CAMModuleContext* context,
                           uint32_t* rowOrCount, void* record, const char* tableName);

/* The readers. */
#define CAM_RECORD(X, N, TABLES, ATTRS)                                                      \
    CamRetCode cam_get_Str_##X(CAMModuleContext* context, uint32_t* rowOrCount, void* record, \
                               const char* tableName);
#define CAM_FIELD(X, ID, MEMBER, COLUMN, KIND)
#define CAM_RECORD_END(X)
#include "zel/cam/cam_records.def"
#undef CAM_RECORD
#undef CAM_FIELD
#undef CAM_RECORD_END

/* Every type's descriptor with its reader, in catalogue order. */
typedef struct CamRecordReader {
    const CamRecordDesc* desc;
    CAMStrReaderCb read;
} CamRecordReader;
extern const CamRecordReader cam_record_readers[];
extern const uint32_t cam_record_reader_count;

/* The reader of the type named X, or NULL. */
CAMStrReaderCb cam_record_reader_find(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_CAM_READERS_H */
