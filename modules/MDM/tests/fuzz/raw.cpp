// Fuzz entry: raw object lists. The first input byte picks the road:
//   even: the raw writer fed the rest as a native stream (duplication
//         session when bit 1 is set), block size from the second byte;
//   odd:  the raw reader over objects whose formats, read counts and read
//         answers come from the rest of the input, session type from bit 1.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel/mdm.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint8_t take()
    {
        return pos < size ? data[pos++] : 0;
    }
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

MdmRetCode media_write(void*, uint32_t, uint64_t, const void* data, uint32_t size, uint32_t* written, uint32_t)
{
    if (size && !data)
        __builtin_trap();
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < size; i++)
        sink = sink + static_cast<const uint8_t*>(data)[i];
    *written = size;
    return MDM_RC_OK;
}

// The reader's side: objects and read answers from the input.
FamStat g_stat;

MdmRetCode next_object(void* user, MdmObjInfo* info)
{
    Feed* f = static_cast<Feed*>(user);
    if (f->pos >= f->size)
        return 5;
    info->objectId = f->take();
    info->dataFormat = f->take() % 7;
    info->archivePath = "obj";
    g_stat = FamStat{};
    g_stat.type = 1;
    g_stat.size = f->take();
    info->stat = &g_stat;
    info->statValid = 1;
    info->mask |= MDM_OI_OBJECT_ID | MDM_OI_DATA_FORMAT | MDM_OI_PATHS | MDM_OI_STAT_VALID | MDM_OI_STAT_GROUPS;
    return 0;
}

MdmRetCode media_read(void* user, uint32_t, uint64_t, void* buffer, uint32_t size, uint32_t* got, uint32_t)
{
    Feed* f = static_cast<Feed*>(user);
    const uint8_t code = f->take();
    uint32_t n = f->take();
    *got = 0;
    if (code >= 0xf0)
        return code & 0x0f;
    if (n > size)
        n = size;
    memset(buffer, 'r', n);
    *got = n;
    return 0;
}

MdmRetCode consumer(uint32_t, void*, void** data, uint32_t count, uint32_t* done, uint32_t)
{
    if (count && !*data)
        __builtin_trap();
    *done = count;
    return 0;
}

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static MdmContext* ctx = nullptr;
    if (!ctx) {
        uint32_t version = 0;
        if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
            return 0;
        MdmSetLogCb(ctx, quiet, nullptr);
    }
    const uint32_t session = (data[0] >> 1) & 1;
    Feed f{data + 2, size - 2, 0};
    if (data[0] & 1) {
        MultiplexObjectListFromRaw(ctx, nullptr, session, 0, 0, &f, 0, nullptr, consumer, next_object, nullptr,
                                   nullptr, media_read, &f, nullptr, nullptr);
    } else {
        DemultiplexObjectListToRaw(ctx, nullptr, session, 2, nullptr, &f, 0, nullptr, reader, nullptr, nullptr,
                                   nullptr, media_write, nullptr, nullptr, nullptr, 1u + data[1] * 13u);
    }
    MdmFreeInCbList(ctx);
    MdmFreeOutCbList(ctx);
    return 0;
}
