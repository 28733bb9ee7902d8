// The network form of the stat record, of the length the input has.
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FamContext* ctx = famfuzz::context();
    // A block of exactly the input's size: any byte read past it is seen.
    std::vector<uint8_t> form(data, data + size);
    FamStat st;
    std::memset(&st, 0, sizeof st);
    ntohStat(ctx, reinterpret_cast<const FamStatNet*>(form.data()), form.size(), &st);
    FamFreeStatMemory(ctx, &st);
    return 0;
}
