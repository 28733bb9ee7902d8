/* Fuzz target: the two labels a volume reads from a medium, the LTFS label
 * (XML) and the 80-byte VOL1 label, both hostile. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel/ltfs/LtfsVolumeApi.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Copies up to len bytes from pos and advances it. At the end it returns fewer bytes, then 0 once
// the input is used up. pos never passes size, so the subtraction cannot wrap.
int readAll(void* ctx, char* buf, int len)
{
    Source* s = static_cast<Source*>(ctx);
    size_t want = static_cast<size_t>(len);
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

// Claims every byte as written, so writing the label back succeeds with no output kept.
int discard(void*, const char*, int len)
{
    return len;
}

// Drops every log line; the fuzzer needs none.
ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ltfs_Label* label = nullptr;
    // Both the return code and a non-null label are required before the label is used.
    if (LtfsCreateLTFSLabel(&label, quiet, nullptr, nullptr, 0, 0) == 0 && label) {
        Source src{data, size, 0};
        if (LtfsReadLTFSLabel(label, &src, readAll, closeSource) == 0) {
            // All outputs start at zero, so they hold defined values even if the getter leaves
            // some unset.
            uint32_t version = 0, location = 0, ip = 0, dp = 0, bs = 0, comp = 0;
            const char* creator = nullptr;
            const char* uuid = nullptr;
            uint64_t formatTime = 0;
            LtfsGetPropertiesLTFSLabel(label, &version, &creator, &formatTime, &uuid, &location,
                                       &ip, &dp, &bs, &comp);
            LtfsWriteLTFSLabel(label, nullptr, discard, closeSource);
        }
        LtfsDeleteLTFSLabel(&label);
    }

    Ltfs_VolumeLabel* vol1 = nullptr;
    if (LtfsCreateVolumeLabel(&vol1, quiet, nullptr, nullptr, nullptr) == 0 && vol1) {
        // The length is passed as uint32_t, so larger inputs skip the VOL1 load instead of being
        // cut short.
        if (size <= UINT32_MAX &&
            LtfsVolumeLabelLoad(vol1, reinterpret_cast<const char*>(data),
                                static_cast<uint32_t>(size)) == 0) {
            const char* text = nullptr;
            uint32_t length = 0;
            // Save and the property getters run only after a successful load, on whatever the
            // label kept from the hostile bytes.
            LtfsVolumeLabelSave(vol1, &text, &length);
            const char* id = nullptr;
            const char* owner = nullptr;
            LtfsVolumeLabelGetProperties(vol1, &id, &owner);
        }
        LtfsVolumeLabelDelete(&vol1);
    }
    return 0;
}
