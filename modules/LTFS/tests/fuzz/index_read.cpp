/* Fuzz target: an LTFS index read from a medium (hostile XML). The bytes
 * are handed to the reader in pieces whose sizes vary, then whatever was
 * built is listed and written back. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel/ltfs/LtfsIndexApi.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    unsigned step;
};

int readPiece(void* ctx, char* buf, int len)
{
    Source* s = static_cast<Source*>(ctx);
    size_t want = static_cast<size_t>(len);
    // Pieces of 1 to 4096 bytes, so that element boundaries fall anywhere.
    size_t piece = 1 + (s->step * 977u) % 4096u;
    s->step++;
    if (want > piece)
        want = piece;
    if (want > s->size - s->pos)
        want = s->size - s->pos;
    std::memcpy(buf, s->data + s->pos, want);
    s->pos += want;
    return static_cast<int>(want);
}

int closeSource(void*)
{
    return 0;
}

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return 0;
}

void onEntry(void*, LtfsObjInfo* info)
{
    // Touch what the entry reports, as a caller listing a volume does.
    if (info && info->name)
        (void)std::strlen(info->name);
}

int discard(void*, const char*, int len)
{
    return len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ltfs_Index* index = nullptr;
    if (LtfsCreateIndex(&index, quiet, nullptr, "00000000-0000-0000-0000-000000000000", "fuzz", 0,
                        nullptr, nullptr, nullptr) != 0)
        return 0;
    Source src{data, size, 0, static_cast<unsigned>(size)};
    if (LtfsIndexRead(index, &src, readPiece, closeSource) == 0) {
        LtfsIndexListCurrentDirectory(index, onEntry, nullptr);
        LtfsIndexWrite(index, nullptr, discard, closeSource);
    }
    LtfsIndexDelete(&index);
    return 0;
}
