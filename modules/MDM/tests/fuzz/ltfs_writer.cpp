// Fuzz entry: the LTFS writer fed an arbitrary native stream into a fresh
// index. The first two input bytes set the session type (lowest bit) and
// the medium's behaviour: the largest count a write reports, and the write
// call (by number) that answers "medium full"; the rest is the stream, whose
// alternate streams the writer walks for permission records. Every byte
// the writer hands over is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LtfsIndexApi.h"
#include "zel/mdm.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t piece;
    uint32_t fullAt;
    uint32_t calls;
    uint64_t written;
    MdmLtfsPosition position;
};

MdmRetCode reader(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    Feed* f = static_cast<Feed*>(static_cast<MdmCallbackRecord*>(record)->userData);
    size_t n = f->size - f->pos;
    if (n > count)
        n = count;
    memcpy(*data, f->data + f->pos, n);
    f->pos += n;
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

MdmRetCode media_write(void* user, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written, uint32_t)
{
    Feed* f = static_cast<Feed*>(user);
    *written = 0;
    if (f->fullAt && ++f->calls == f->fullAt)
        return MDM_RC_ERR_NO_SPACE;
    // A medium holds 16 MiB: a record may announce any size, and the writer
    // zero-fills an object up to it.
    if (f->written + size > (16u << 20))
        return MDM_RC_ERR_NO_SPACE;
    if (size && !data)
        __builtin_trap();
    uint32_t n = f->piece && size > f->piece ? f->piece : size;
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < n; i++)
        sink = sink + static_cast<const uint8_t*>(data)[i];
    f->written += n;
    *written = n;
    return MDM_RC_OK;
}

MdmRetCode events(void* user, MdmWriterEvent* ev, MdmWriterEvent*, MdmInternalHandle*)
{
    Feed* f = static_cast<Feed*>(user);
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
    Feed f{data + 2, size - 2, 0, uint32_t(data[0] >> 1) * 16u, data[1], 0, 0, MdmLtfsPosition{}};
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
    DemultiplexObjectListToLtfs(ctx, nullptr, session, 3, nullptr, &f, 0, nullptr, reader, nullptr, nullptr, nullptr,
                                media_write, &f, events, &f, 4096, nullptr);
    LtfsIndexDelete(&f.position.index);
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
    return 0;
}
