// Fuzz entry: the native stream demultiplexer fed arbitrary bytes, with the
// reader's delivery sizes and the consumer's takings taken from the input,
// the reader copying its bytes or lending their address, whole streams and
// sessions of objects.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel/mdm.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t piece;  // largest delivery of the reader (0: as asked)
    uint32_t take;   // largest taking of the consumer (0: all)
    uint32_t failAt; // consumer call that fails (0: none)
    uint32_t calls;
    bool lend;       // the reader hands out the address of its own bytes
};

Feed* feed_of(void* record)
{
    return static_cast<Feed*>(static_cast<MdmCallbackRecord*>(record)->userData);
}

MdmRetCode reader(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    Feed* f = feed_of(record);
    size_t n = f->size - f->pos;
    if (n > count)
        n = count;
    if (f->piece && n > f->piece)
        n = f->piece;
    if (f->lend && n)
        *data = const_cast<uint8_t*>(f->data + f->pos);
    else
        memcpy(*data, f->data + f->pos, n);
    f->pos += n;
    *done = static_cast<uint32_t>(n);
    return MDM_RC_OK;
}

MdmRetCode consumer(uint32_t, void* record, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    Feed* f = feed_of(record);
    if (f->failAt && ++f->calls == f->failAt)
        return 5;
    if (count && !*data)
        __builtin_trap();
    uint32_t n = count;
    if (f->take && n > f->take)
        n = f->take;
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < n; i += 4096)
        sink = sink + static_cast<const uint8_t*>(*data)[i];
    *done = n;
    return MDM_RC_OK;
}

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Feed f{data + 4, size - 4, 0, uint32_t(data[0] % 16), uint32_t(data[1] % 8),
           uint32_t(data[2] % 32), 0, (data[3] & 2) != 0};
    const bool session = data[3] & 1;
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 0;
    MdmSetLogCb(ctx, quiet, nullptr);
    MdmSetBufferSize(ctx, 4096);
    RegisterInCallback(ctx, 0, reader);
    RegisterOutCallback(ctx, 1, consumer);
    MdmCallbackRecord rec{ctx, nullptr, &f};
    uint32_t id = 0, status = 0;
    if (!session) {
        Demultiplex(ctx, &rec, &id, &status, nullptr);
    } else if (MdmStartDemultiplexSession(ctx, &rec) == MDM_RC_OK) {
        MdmRetCode rc;
        int objects = 0;
        do
            rc = Demultiplex(ctx, &rec, &id, &status, nullptr);
        while (rc == MDM_RC_OBJECT_READ && ++objects < 1000);
        MdmEndDemultiplexSession(ctx, &rec);
    }
    MdmCloseModule(&ctx);
    return 0;
}
