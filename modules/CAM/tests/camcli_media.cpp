// camcli --media-bench: rounds of CAMGetMediaListV2 with three criteria and
// a field list of eight Media members (or none: every member), every row of
// the reply handed to a callback that sums the members read (text lengths
// and numbers; a member left unset is not read).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "zel/cam/cam_commands.h"
#include "cam_records_internal.h"

namespace {

struct Sum {
    int64_t total = 0;
};

CamRetCode sum_row(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const CamRecordDesc* d = &cam_record_desc_Media;
    int64_t sum = 0;
    for (uint32_t id = 0; id < d->n; ++id) {
        const char* m = static_cast<const char*>(record) + d->offsets[id];
        const char* z = static_cast<const char*>(d->zero) + d->offsets[id];
        if (d->kinds[id] == CAM_KIND_STRING) {
            const char* t = *reinterpret_cast<const char* const*>(m);
            sum += t != nullptr ? (int64_t)strlen(t) : 0;
        } else if (d->kinds[id] == CAM_KIND_INT64) {
            int64_t v;
            memcpy(&v, m, 8);
            sum += memcmp(m, z, 8) != 0 ? v : 0;
        } else {
            int32_t v;
            memcpy(&v, m, 4);
            sum += memcmp(m, z, 4) != 0 ? v : 0;
        }
    }
    static_cast<Sum*>(userData)->total += sum;
    return ZEL_CAM_RC_OK;
}

} // namespace

// The eight members the bench asks for (ids of CAMStr_Media).
extern const uint32_t camcli_media_fields[] = {0, 1, 2, 3, 9, 14, 40, 60, CAM_FIELD_LIST_END};

int camcli_media_bench(CAMModuleContext* c, int rounds, bool everyMember)
{
    CAMStrSearchCriteria crit[3] = {{"MD_TYPE", "2"}, {"<MD_STAMPS", "9000000000"}, {"MD_NAME", "T*"}};
    CAMStrSearchCriteria* critPtrs[4] = {&crit[0], &crit[1], &crit[2], nullptr};
    Sum sum;
    for (int r = 0; r < rounds; ++r) {
        CamRetCode rc = CAMGetMediaListV2(c, critPtrs, everyMember ? nullptr : camcli_media_fields,
                                          sum_row, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: media bench: %d\n", rc);
            return rc;
        }
    }
    printf("rounds=%d checksum=%" PRId64 "\n", rounds, sum.total);
    return 0;
}
