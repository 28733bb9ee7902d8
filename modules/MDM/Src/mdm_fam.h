/*
 * The callbacks of the file access road (archive readers, restore writers)
 * and the writer hooks of the list restore. Internal: the static copy gives
 * them to the tests.
 */
#ifndef ZEL_MDM_FAM_H
#define ZEL_MDM_FAM_H

#include "mdm_internal.h"

#define MDM_UNIT_FAM "modules/MDM/Src/mdm_fam"

/* MdmInternalHandle.altStreamsFetched */
enum {
    MDM_ALT_NOT_FETCHED = 0,
    MDM_ALT_FETCHED = 1,
    MDM_ALT_FETCH_FAILED = 2,
    MDM_ALT_RELEASED = 3
};

/* Archive side: IN callbacks of the data tag and of tag 100, the side path,
 * and the pipeline's read callback of the conversion path. */
MdmRetCode mdm_fam_read_standard_data(uint32_t tag, void* record, void** data, uint32_t wanted,
                                      uint32_t* delivered, uint32_t mode);
MdmRetCode mdm_fam_read_alt_streams(uint32_t tag, void* record, void** data, uint32_t wanted,
                                    uint32_t* delivered, uint32_t mode);
MdmRetCode mdm_fam_send_alt_streams(MdmCallbackRecord* rec);
int32_t mdm_fam_bmm_read_data(void* record, void* area, uint64_t wanted, uint64_t* got);

/* Restore side: OUT callbacks of the data tags and of tag 100, the side
 * path (drainOnly: read the side callback without applying), and the
 * pipeline's write callback. */
MdmRetCode mdm_fam_write_standard_data(uint32_t tag, void* record, void** data, uint32_t size,
                                       uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_write_alt_streams(uint32_t tag, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_receive_alt_streams(MdmCallbackRecord* rec, uint32_t objectId, bool drainOnly);
int32_t mdm_fam_bmm_write_data(void* record, void* block, uint64_t size, uint64_t* written,
                               uint32_t flushEnd, uint32_t dataEnd, void** freed,
                               uint32_t* freedCount);

/* Stat flags of the list archive under the extended-stat list flags. */
#define MDM_LIST_STAT_EXTENDED 0xEFFEu

/* Writers of the list restore: tag 50, the end of each stream object, and
 * the close of its object. */
MdmRetCode mdm_fam_write_object_info(uint32_t tag, void* record, void** data, uint32_t size,
                                     uint32_t* taken, uint32_t mode);
MdmRetCode mdm_fam_post_process(void* userData, MdmEvent* event, uint32_t objectStatus);
MdmRetCode mdm_fam_close_object(MdmContext* ctx, MdmInternalHandle* h);

/* Retries of an open or a write answered 22 under list flag 0x1000. */
#define MDM_RETRY_WAIT_US 100000ull
#define MDM_RETRY_COUNT 3000u

#endif /* ZEL_MDM_FAM_H */
