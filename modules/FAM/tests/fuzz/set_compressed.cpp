// An alternate-stream buffer (plain or compressed form) written onto a new
// object opened for writing, then the close.
// Input: u32 open flags, the buffer.
#include "fuzz_util.h"
#include "zel/fam/fam_altbuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static famfuzz::Sandbox box;
    if (size < 4 || size > (1u << 20))
        return 0;
    FamContext* ctx = famfuzz::context();
    box.fresh();
    FamBarHandle* h = nullptr;
    if (FamBarOpenMB(ctx, famfuzz::kObjectPath, 2, famfuzz::word(data), &h) == ZEL_FAM_RC_OK) {
        FamSetCompressedAlternateStreams(ctx, h, data + 4, static_cast<uint32_t>(size - 4));
        FamBarClose(ctx, h);
    }
    box.check();
    return 0;
}
