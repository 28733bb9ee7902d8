// The walk over an alternate-stream buffer (plain or compressed form),
// record by record: every byte a raw record is said to hold is touched,
// every decoded record freed with its own function.
#include "fuzz_util.h"
#include "zel/fam/fam_altstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FamContext* ctx = famfuzz::context();
    std::vector<uint8_t> buffer(data, data + size);
    // An input the start refuses is not walked at all.
    if (FamStartAlternateStreams(ctx, 2, buffer.data(), static_cast<uint32_t>(buffer.size())) != ZEL_FAM_RC_OK)
        return 0;
    // Volatile keeps the sums, so each byte a record claims is really read and any length beyond
    // its block shows as a bad read.
    volatile uint8_t sum = 0;
    // The 100000 cap ends the run even if the walk never reports an end.
    for (int records = 0; records < 100000; ++records) {
        FamStreamHeader hd;
        void* name = nullptr;
        void* body = nullptr;
        if (FamGetNextStream(ctx, &hd, &name, &body) != ZEL_FAM_RC_OK)
            break;
        // Ids 500 to 503 come back decoded and go to their own free functions. Ids 100, 200, 300
        // and 1000 come back as a stat whose strings FamFreeStatMemory releases. Any other id is
        // raw bytes to be summed.
        switch (hd.streamId) {
        case 500: FamFreeMetaDataList(ctx, reinterpret_cast<FamMetaDataList**>(&body)); break;
        case 501: FamFreeHttpHeadearsList(ctx, reinterpret_cast<FamHttpHeadersList**>(&body)); break;
        case 502: FamFreeOnlineStorageACL(ctx, reinterpret_cast<FamOnlineStorageACL**>(&body)); break;
        case 503: FamFreeObjectLockData(ctx, reinterpret_cast<FamObjectLockData**>(&body)); break;
        case 100:
        case 200:
        case 300:
        case 1000:
            if (body)
                FamFreeStatMemory(ctx, static_cast<FamStat*>(body));
            break;
        default:
            for (uint32_t i = 0; name && i < hd.nameLength; ++i)
                sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(name)[i]);
            for (uint64_t i = 0; body && i < hd.dataLength; ++i)
                sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(body)[i]);
            break;
        }
        FamMemFree(ctx, name);
        FamMemFree(ctx, body);
    }
    void* out = nullptr;
    uint32_t length = 0;
    // Ends the walk after its last record or the cap.
    FamEndAternateStreams(ctx, &out, &length);
    return 0;
}
