// The restore side of backup handles: a record sequence (and the standard
// data after it) written onto a new object, in pieces whose sizes come from
// the input, with open flags from the input, then the close.
// Input: u32 flags, u32 seed of the piece sizes, the bytes to write.
#include "fuzz_util.h"
#include "zel/fam/fam_bar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static famfuzz::Sandbox box;
    if (size < 8 || size > (1u << 20))
        return 0;
    FamContext* ctx = famfuzz::context();
    box.fresh();
    // Create-at-open aside, a handle opens nothing before its records: the
    // flags are taken as they come.
    const uint32_t flags = famfuzz::word(data);
    famfuzz::Chunks chunks{famfuzz::word(data + 4)};
    data += 8;
    size -= 8;
    FamBarHandle* h = nullptr;
    if (FamBarOpenMB(ctx, famfuzz::kObjectPath, 2, flags, &h) == ZEL_FAM_RC_OK) {
        size_t at = 0;
        bool streams = true;
        while (at < size) {
            uint32_t give = chunks.next(static_cast<uint32_t>(std::min<size_t>(size - at, 1u << 20))), used = 0;
            FamRetCode rc = streams ? FamBarWriteAlternateStreams(ctx, h, data + at, give, &used)
                                    : FamBarWriteStandardData(ctx, h, data + at, give, nullptr, &used);
            if (rc != ZEL_FAM_RC_OK || (!streams && used == 0))
                break;
            if (streams && used < give)
                streams = false; // the end record went in: the rest is standard data
            at += used;
        }
        FamBarClose(ctx, h);
    }
    box.check();
    return 0;
}
