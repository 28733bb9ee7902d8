// Archive, report and agent queries: the rows of cam_interface_archives.def defined on the frame builder,
// and the commands of the table written by hand (CAM_OWN rows).
#include "cam_interface.h"

#include "cam_interface_archives.def"

#include <cinttypes>
#include <cstring>

namespace {

// Zeroes every entry of the context's column cache, so the row reads that follow start with no
// cached columns.
void clear_column_cache(CAMModuleContext* c)
{
    memset(c->columnCache, 0, sizeof(CamColumnCacheEntry) * CAM_COLUMN_CACHE_SIZE);
}

// Row 0 of the policy table into the record (the reader's own names); a
// null record only checks that the table is there.
CamRetCode read_policy(CAMModuleContext* c, CAMStr_ArchivePolicy* record)
{
    // The cache is cleared before this read and marked invalid after it, so no later reader reuses
    // columns found for the policy table.
    clear_column_cache(c);
    uint32_t row = 0;
    // The counter starts at 0, so the policy is taken from the reply's first row.
    CamRetCode rc = cam_get_Str_ArchivePolicy(c, &row, record, nullptr);
    c->columnCacheValid = 0;
    return rc;
}

} // namespace

extern "C" ZEL_EXPORT CamRetCode CAMGetArchivePolicyInfo(CAMModuleContext* context,
                                                         const char* keyName,
                                                         const char* keyValue,
                                                         const uint32_t* fields,
                                                         CAMStr_ArchivePolicy* record,
                                                         CAMStr_SmcInfo** containers,
                                                         uint32_t** values, uint32_t* count)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    // With null fields no column list is sent and the reply carries whatever columns the command
    // chooses.
    if (!f.send(P_STR("K_name", keyName), P_STR("K_value", keyValue),
                ONLY_WHEN(fields != nullptr, UNCHECKED(P_COLLIST(ArchivePolicy, fields)))))
        return f.rc();
    CamSession* s = context->session;
    // The command runs through CAMExecCommand here; a failing code is logged and returned before
    // anything is read.
    CamRetCode rc = CAMExecCommand(context, "get_archive_policy_info");
    if (rc != ZEL_CAM_RC_OK) {
        CAM_LOG(s, 10, CAM_LOG_WARNING, "get_ArchivePolicy_info returned error %i", (int32_t)rc);
        return rc;
    }
    if ((rc = read_policy(context, record)) != ZEL_CAM_RC_OK)
        return rc;
    // If any of the three outputs is missing, the policy alone is the result and no container rows
    // are read.
    if (containers == nullptr || values == nullptr || count == nullptr)
        return ZEL_CAM_RC_OK;
    *count = 0;
    uint32_t n = 0;
    // Read with a null record, the call leaves the number of rows in n, which becomes the count
    // and the loop bound.
    if ((rc = cam_get_Str_SmcInfo(context, &n, nullptr, nullptr)) != ZEL_CAM_RC_OK)
        return rc;
    *count = n;
    // With zero rows both arrays come back null, nothing is allocated, and the call succeeds.
    if (n == 0) {
        *containers = nullptr;
        *values = nullptr;
        return ZEL_CAM_RC_OK;
    }
    // Handed out as the capacity flags say (the caller's under "own").
    auto* rows = static_cast<CAMStr_SmcInfo*>(
        cam_mem_alloc_request(s, (uint64_t)n * sizeof(CAMStr_SmcInfo), 0));
    // The second block is asked for only when the first was granted, so a null here covers both
    // failures; rows may be null when it is dropped.
    auto* numbers = static_cast<uint32_t*>(
        rows != nullptr ? cam_mem_alloc_request(s, (uint64_t)n * sizeof(uint32_t), 0) : nullptr);
    if (numbers == nullptr) {
        cam_frame_drop_request_block(s, rows);
        CAM_LOG(s, 1, CAM_LOG_ERROR, "Insufficient memory");
        return cam_set_last(s, ZEL_CAM_RC_ERR_MEM);
    }
    memset(numbers, 0, (size_t)n * sizeof(uint32_t));
    clear_column_cache(context);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t row = i;
        // Each row is read by its own index into the matching slot of the array.
        if ((rc = cam_get_Str_SmcInfo(context, &row, &rows[i], nullptr)) != ZEL_CAM_RC_OK) {
            context->columnCacheValid = 0;
            // The rows read so far go with the array: their texts too.
            for (uint32_t j = 0; j < i; ++j)
                cam_drop_record_texts(s, &cam_record_desc_SmcInfo, &rows[j]);
            // The failing row's texts are dropped only when cam_row_read_reset reports that for
            // this code.
            if (cam_row_read_reset(rc))
                cam_drop_record_texts(s, &cam_record_desc_SmcInfo, &rows[i]);
            cam_frame_drop_request_block(s, numbers);
            cam_frame_drop_request_block(s, rows);
            return rc;
        }
        numbers[0] = 1;
    }
    // Reached only on success; the failure path above marks the cache invalid itself.
    context->columnCacheValid = 0;
    *containers = rows;
    *values = numbers;
    return ZEL_CAM_RC_OK;
}

// Unlike CAMGetArchivePolicyInfo, fields is required, record is optional, and container rows are
// passed one by one to the callback instead of copied out.
extern "C" ZEL_EXPORT CamRetCode CAMGetArchivePolicyInfoNew(CAMModuleContext* context,
                                                            const char* keyName,
                                                            const char* keyValue,
                                                            const uint32_t* fields,
                                                            CAMStr_ArchivePolicy* record,
                                                            CamListRowCb callback,
                                                            void* userData)
{
    cam::frame::Frame f(context);
    if (!f.begun())
        return f.rc();
    // A null column list is refused before any parameter is sent.
    if (f.refused({NUL(fields)}))
        return f.rc();
    if (!f.send(CHECKED(P_STR("kName", keyName)), CHECKED(P_STR("kValue", keyValue)),
                P_COLLIST(ArchivePolicy, fields)))
        return f.rc();
    if (!f.exec(METHOD("get_archive_policy_info")))
        return f.rc();
    CamRetCode rc = ZEL_CAM_RC_OK;
    if (record != nullptr && (rc = read_policy(context, record)) != ZEL_CAM_RC_OK)
        return rc;
    // Without a callback the policy is the whole result.
    if (callback == nullptr)
        return ZEL_CAM_RC_OK;
    uint32_t n = 0;
    if ((rc = cam_get_Str_SmcInfo(context, &n, nullptr, nullptr)) != ZEL_CAM_RC_OK)
        return rc;
    CamSession* s = context->session;
    clear_column_cache(context);
    // The containers of each mode numbered 1, 2, 3, ... in reply order.
    int32_t order[2] = {1, 1};
    // One row buffer is reused for every read and is never handed to the caller.
    CAMStr_SmcInfo row = CAMZero_SmcInfo;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = i;
        if ((rc = cam_get_Str_SmcInfo(context, &at, &row, nullptr)) != ZEL_CAM_RC_OK) {
            // The row buffer is the command's own: the row reaches nobody.
            if (cam_row_read_reset(rc))
                cam_drop_record_texts(s, &cam_record_desc_SmcInfo, &row);
            // Breaking keeps the read failure in rc, and it is returned after the cache is marked
            // invalid.
            break;
        }
        // Mode 1 counts with order[0] and mode 2 with order[1]; for modes 1, 2, 1 the rows get
        // APC_ORDER 1, 1, 2. Other modes keep the APC_ORDER the read left and only log a warning.
        if (row.SM_MODE == 1 || row.SM_MODE == 2) {
            row.APC_ORDER = order[row.SM_MODE - 1]++;
        } else {
            char node[32];
            // Thirty-two bytes hold any int64 in decimal, which is at most 20 characters with the
            // sign.
            snprintf(node, sizeof node, "%" PRId64, row.SM_NODE);
            CAM_LOG(s, 1, CAM_LOG_WARNING, "can not get APC_ORDER of SMC_INFO:%s", node);
        }
        // The release count is noted before the callback so a release made inside it can be
        // detected afterwards.
        const uint32_t released = s->releaseCount;
        // A callback code other than OK ends the loop and is the command's result.
        if ((rc = callback(context, i, &row, userData)) != ZEL_CAM_RC_OK)
            break;
        if (s->releaseCount != released) {
            // The rows pointed into the reply that the callback released.
            CAM_LOG(s, 1, CAM_LOG_ERROR, "the reply was released during the row callback");
            rc = ZEL_CAM_RC_ERR_PARAM;
            break;
        }
    }
    context->columnCacheValid = 0;
    return rc;
}
