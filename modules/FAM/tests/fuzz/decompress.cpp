// The plain form of an alternate-stream buffer.
#include "fuzz_util.h"
#include "zel/fam/fam_altbuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FamContext* ctx = famfuzz::context();
    std::vector<uint8_t> buffer(data, data + size);
    void* plain = nullptr;
    uint32_t plainLength = 0, allocated = 0;
    if (FamDecompressAltStreams(ctx, buffer.data(), static_cast<uint32_t>(buffer.size()), &plain, &plainLength,
                                &allocated) == ZEL_FAM_RC_OK) {
        // Every byte of the plain form is there to be read.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < plainLength; ++i)
            sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(plain)[i]);
        if (allocated)
            FamMemFree(ctx, plain);
    }
    return 0;
}
