// Fuzz target: the readers of the typed value stream on bytes from a peer.
// The module's Read operation is replaced by one that takes the fuzzer's
// bytes; the first byte chooses the reader. Every value read is released
// again, so LeakSanitizer sees any block a failing read leaves behind.
#include <stdint.h>
#include <string.h>

#include "internal.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
};

KorResult feedRead(KorMgrSocket socket, void* buffer, uint32_t length)
{
    auto* f = reinterpret_cast<Feed*>(socket);
    if (length == 0)
        return KOR_OK;
    if (f->size == 0)
        return KOR_E_SOCKET_CLOSE;
    if (f->size < length) {
        f->size = 0;
        return KOR_E_SOCKET_READ;
    }
    memcpy(buffer, f->data, length);
    f->data += length;
    f->size -= length;
    return KOR_OK;
}

KorMgrModule gModule = nullptr;

} // namespace

// The module is made once, before the first input (a block made during an
// input and kept would read as a leak of that input).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KorInitParam init;
    memset(&init, 0, sizeof(init));
    init.connectionPolicyType = -1;
    KorMgrInitModule(nullptr, nullptr, nullptr, &gModule, &init, nullptr, nullptr, nullptr);
    KorMgrSetLogLevel(gModule, 0); // protocol errors are expected: no lines
    gModule->ops.Read = feedRead;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    KorMgrModule m = gModule;
    Feed feed = {data + 1, size - 1};
    auto* s = reinterpret_cast<KorMgrSocket>(&feed);
    // Read values of the chosen kind until the bytes run out or fail.
    for (int rounds = 0; rounds < 64 && feed.size > 0; ++rounds) {
        KorResult rc;
        switch (data[0] % 9) {
        case 0: { uint8_t v; rc = KorMGr_GetCNextU8(m, s, &v); break; }
        case 1: { uint16_t v; rc = KorMGr_GetCNextU16(m, s, &v); break; }
        case 2: { uint32_t v; rc = KorMGr_GetCNextU32(m, s, &v); break; }
        case 3: { uint64_t v; rc = KorMGr_GetCNextU64(m, s, &v); break; }
        case 4: {
            char* v = nullptr;
            int32_t n = 0;
            rc = KorMgr_GetCNextString(m, s, &v, &n);
            if (rc == KOR_OK) {
                if (strlen(v) > static_cast<size_t>(n))
                    __builtin_trap();
                KorMgrMemFree(m, v);
            }
            break;
        }
        case 5: {
            char** v = nullptr;
            int32_t n = 0;
            rc = KorMgr_GetCNextStringArray(m, s, &v, &n);
            if (rc == KOR_OK) {
                for (int32_t i = 0; i < n; ++i)
                    KorMgrMemFree(m, v[i]);
                KorMgrMemFree(m, v);
            }
            break;
        }
        case 6: { uint16_t* v = nullptr; uint16_t n = 0; rc = KorMGr_GetCNextU16Array(m, s, &v, &n); if (rc == KOR_OK) KorMgrMemFree(m, v); break; }
        case 7: { uint32_t* v = nullptr; uint16_t n = 0; rc = KorMGr_GetCNextU32Array(m, s, &v, &n); if (rc == KOR_OK) KorMgrMemFree(m, v); break; }
        default: { uint64_t* v = nullptr; uint16_t n = 0; rc = KorMGr_GetCNextU64Array(m, s, &v, &n); if (rc == KOR_OK) KorMgrMemFree(m, v); break; }
        }
        if (rc != KOR_OK)
            break;
    }
    return 0;
}
