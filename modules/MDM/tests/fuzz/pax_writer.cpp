// Fuzz entry: the PAX writer fed an arbitrary native stream. The first two
// input bytes set the medium's behaviour: the largest count a write
// reports, and the write call (by number) that answers "medium full"; the
// rest is the stream. Every byte the writer hands over is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "writer_feed.h"
#include "zel/mdm.h"

namespace {

MdmRetCode events(void*, MdmWriterEvent*, MdmWriterEvent*, MdmInternalHandle*) { return MDM_RC_OK; }

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Feed f{data + 2, size - 2, 0, data[0] ? uint32_t(data[0]) * 16u : 0u, data[1], 0, 0};
    // One context for the whole run: its block pipeline is costly to set up
    // and the writer empties it before every object.
    static MdmContext* ctx = nullptr;
    if (!ctx) {
        uint32_t version = 0;
        if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
            return 0;
        MdmSetLogCb(ctx, quiet, nullptr);
    }
    DemultiplexObjectListToPax(ctx, nullptr, 0, 3, nullptr, &f, 0, nullptr, reader, nullptr, nullptr, nullptr,
                               media_write, &f, events, nullptr, 10240, nullptr);
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
    return 0;
}
