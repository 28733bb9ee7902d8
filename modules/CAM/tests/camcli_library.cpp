// camcli --bqn-media-bench R and --hosts-bench R: round trips of two library
// commands, each reply read into records and summed (the bench of
// bench/cam/library.sh).
#include <cstdio>
#include <cstring>

#include "cam_frame.h"

int64_t camcli_record_sum(const CamRecordDesc* d, const void* record);

namespace {

CamRetCode sum_host(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    *static_cast<int64_t*>(userData) += camcli_record_sum(&cam_record_desc_Host, record);
    return ZEL_CAM_RC_OK;
}

} // namespace

// R media read by key into a record ("get_bqn_info_media").
int camcli_bqn_media_bench(CAMModuleContext* c, int rounds)
{
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CAMStr_BQNInfoMedia media;
        CamRetCode rc = CAMGetBQNInfoMedia(c, "MD_NODE", "4711", &media);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: media bench: %d\n", rc);
            return rc;
        }
        sum += camcli_record_sum(&cam_record_desc_BQNInfoMedia, &media);
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}

// R host lists, every row to a callback ("get_host_list").
int camcli_hosts_bench(CAMModuleContext* c, int rounds)
{
    int64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        CamRetCode rc = CAMGetHostList(c, nullptr, sum_host, CAMAllHostField, &sum);
        if (rc != ZEL_CAM_RC_OK) {
            fprintf(stderr, "camcli: hosts bench: %d\n", rc);
            return rc;
        }
    }
    printf("rounds=%d checksum=%lld\n", rounds, (long long)sum);
    return 0;
}
