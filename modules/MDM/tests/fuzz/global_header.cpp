// Fuzz entry: the global-header decoder on an arbitrary medium. The first
// input byte shapes the read function's answers (bit 0: report one byte more
// than asked on the second read; bits 1-2: answer 7 or 3 on that read);
// the rest is the medium.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel/mdm.h"

namespace {

struct Medium {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint8_t shape;
    uint32_t reads;
};

MdmRetCode media_read(void* user, uint32_t, uint64_t, void* buffer, uint32_t size, uint32_t* read, uint32_t)
{
    Medium* m = static_cast<Medium*>(user);
    *read = 0;
    const bool second = ++m->reads == 2;
    if (second && (m->shape & 6) == 2)
        return MDM_RC_OBJECT_READ;
    if (second && (m->shape & 6) == 4)
        return 3;
    size_t n = m->size - m->pos;
    if (n > size)
        n = size;
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    *read = static_cast<uint32_t>(n) + (second && (m->shape & 1) && n == size ? 1u : 0u);
    return MDM_RC_OK;
}

void* u_alloc(void*, uint32_t n) { return malloc(n ? n : 1); }
void* u_realloc(void*, void* p, uint32_t n) { return realloc(p, n ? n : 1); }
void u_free(void*, void* p) { free(p); }

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Medium m{data + 1, size - 1, 0, data[0], 0};
    MdmContext* ctx = nullptr;
    uint32_t version = 0;
    if (MdmInitModule(nullptr, nullptr, nullptr, &ctx, &version) != MDM_RC_OK)
        return 0;
    MdmSetLogCb(ctx, quiet, nullptr);
    uint32_t sequence = 0;
    MdmObjAttributeList list{};
    if (MdmDecodeGlobalHeader(ctx, media_read, &m, u_realloc, u_alloc, u_free, nullptr, &sequence, &list) ==
        MDM_RC_OK) {
        volatile size_t sum = 0;
        for (uint32_t i = 0; i < list.count; i++) {
            sum = sum + strlen(list.attributes[i].name);
            const uint8_t* v = static_cast<const uint8_t*>(list.attributes[i].value);
            for (uint32_t k = 0; k <= list.attributes[i].valueLength; k++) // its NUL too
                sum = sum + v[k];
            free(const_cast<char*>(list.attributes[i].name));
            free(const_cast<void*>(list.attributes[i].value));
        }
        free(list.attributes);
    } else if (list.attributes || list.count) {
        __builtin_trap(); // a failure hands nothing over
    }
    MdmCloseModule(&ctx);
    return 0;
}
