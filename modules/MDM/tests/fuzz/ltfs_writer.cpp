// Fuzz entry: the LTFS writer fed an arbitrary native stream into a fresh
// index. The first two input bytes set the session type (lowest bit) and
// the medium's behaviour: the largest count a write reports, and the write
// call (by number) that answers "medium full"; the rest is the stream, whose
// alternate streams the writer walks for permission records. Every byte
// the writer hands over is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel/ltfs/LtfsIndexApi.h"
#include "writer_feed.h"
#include "zel/mdm.h"

namespace {

struct LtfsFeed : Feed {
    MdmLtfsPosition position;
};

MdmRetCode events(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    LtfsFeed* f = static_cast<LtfsFeed*>(user);
    if (ev->type == MDM_WEVENT_LTFS_HANDLE) {
        f->position.startBlock = f->written / 4096;
        ev->extra = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&f->position));
    }
    return MDM_RC_OK;
}

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    LtfsFeed f;
    static_cast<Feed&>(f) = Feed{data + 2, size - 2, 0, uint32_t(data[0] >> 1) * 16u, data[1], 0, 0};
    f.position = MdmLtfsPosition{};
    const uint32_t session = data[0] & 1u;
    if (LtfsCreateIndex(&f.position.index, quiet, nullptr, nullptr, "fuzz", 0, nullptr, nullptr, nullptr) != 0)
        return 0;
    f.position.partition = 1;
    // One context for the whole run: its block pipeline is costly to set up
    // and the writer empties it before every object.
    static MdmContext* ctx = nullptr;
    if (!ctx) {
        uint32_t version = 0;
        if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
            return 0;
        MdmSetLogCb(ctx, quiet, nullptr);
    }
    DemultiplexObjectListToLtfs(ctx, nullptr, session, 3, nullptr, static_cast<Feed*>(&f), 0, nullptr, reader, nullptr,
                                nullptr, nullptr, media_write, static_cast<Feed*>(&f), events, &f, 4096, nullptr);
    LtfsIndexDelete(&f.position.index);
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
    return 0;
}
