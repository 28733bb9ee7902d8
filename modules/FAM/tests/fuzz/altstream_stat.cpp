// The stat record and the owner and group names read out of an
// alternate-stream buffer (plain or compressed form).
#include "fuzz_util.h"
#include "zel/fam/fam_altbuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FamContext* ctx = famfuzz::context();
    std::vector<uint8_t> buffer(data, data + size);
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    FamStat st;
    std::memset(&st, 0, sizeof st);
    FamGetStatFromAlternateStreams(ctx, length, buffer.data(), &st);
    FamFreeStatMemory(ctx, &st);
    char* owner = nullptr;
    char* group = nullptr;
    FamGetUserInfoFromAlternateStreams(ctx, length, buffer.data(), &owner, &group);
    FamMemFree(ctx, owner);
    FamMemFree(ctx, group);
    return 0;
}
