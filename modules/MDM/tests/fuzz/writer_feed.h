// The medium and the stream reader of the writers' fuzz entries: the
// stream is the input after its prefix bytes, and the medium reports at
// most `piece` bytes a write, answers "medium full" at write call number
// `fullAt` and beyond 16 MiB, and reads every byte handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

} // namespace
