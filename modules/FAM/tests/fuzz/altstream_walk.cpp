// The walk over an alternate-stream buffer (plain or compressed form),
// record by record, touching every byte each record is said to hold.
#include "fuzz_util.h"
#include "zel/fam/fam_altstreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FamContext* ctx = famfuzz::context();
    std::vector<uint8_t> buffer(data, data + size);
    if (FamStartAlternateStreams(ctx, 2, buffer.data(), static_cast<uint32_t>(buffer.size())) != ZEL_FAM_RC_OK)
        return 0;
    volatile uint8_t sum = 0;
    for (int records = 0; records < 100000; ++records) {
        FamStreamHeader hd;
        void* name = nullptr;
        void* body = nullptr;
        if (FamGetNextStream(ctx, &hd, &name, &body) != ZEL_FAM_RC_OK)
            break;
        for (uint32_t i = 0; name && i < hd.nameLength; ++i)
            sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(name)[i]);
        for (uint64_t i = 0; body && i < hd.dataLength; ++i)
            sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(body)[i]);
    }
    void* out = nullptr;
    uint32_t length = 0;
    FamEndAternateStreams(ctx, &out, &length);
    return 0;
}
