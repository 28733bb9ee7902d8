// A restore on hostile bytes: the input's first byte is the restore flags,
// the rest is what the agent service sends after the request's values. The
// multiplexer restores into a scratch directory; the agent follows the
// blocks it hands over and drains what remains.
//
// Checked after each restore: when the connection is still usable, the
// agent stopped exactly after the end-of-stream block (never reading the
// next request's bytes); a stream whose blocks are sound up to its end
// block never makes the connection unusable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "car_internal.h"
#include "zel/mdm.h"
#include "zel/zel_byteorder.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};
Input gInput;

int32_t readInput(CarConnection*, void* buffer, uint32_t length)
{
    if (length == 0 || gInput.size - gInput.pos < length)
        return -18;
    std::memcpy(buffer, gInput.data + gInput.pos, length);
    gInput.pos += length;
    return static_cast<int32_t>(length);
}

int32_t writeNothing(CarConnection*, void*, uint32_t length) { return static_cast<int32_t>(length); }

ZelRetCode quiet(void*, const char*, uint32_t, ZelLogSeverity, const char*) { return 0; }

struct Scratch {
    std::string dir;
    std::string object;    // local path
    std::string winObject; // the agent's form
    ~Scratch()
    {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
};

const Scratch& scratch()
{
    static Scratch sc = [] {
        Scratch made;
        char dir[] = "/tmp/car_fuzz_restore_XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        made.dir = dir;
        made.object = made.dir + "/object";
        made.winObject = "C:" + made.object;
        for (auto& ch : made.winObject)
            if (ch == '/')
                ch = '\\';
        return made;
    }();
    return sc;
}

CarSession* session()
{
    static CarSession* s = [] {
        CarSession* made = nullptr;
        if (CARInitClient(nullptr, nullptr, nullptr, quiet, writeNothing, readInput, nullptr, nullptr, &made,
                          nullptr, nullptr) != CAR_RC_OK)
            std::abort();
        // Only the restore's own blocks live in the table from now on.
        made->logPath = made->caFile = made->certFile = made->keyFile = nullptr;
        car::memFreeAll(made);
        return made;
    }();
    return s;
}

// Where a sound stream ends (the offset after its end block), or 0 when a
// block the stream cannot hold, or the input's end, comes first.
size_t soundEnd(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (size - at >= 8) {
        uint32_t block = zel_get_be32(data + at);
        uint32_t value = zel_get_be32(data + at + 4);
        at += 8;
        if (block < MDM_BLOCK_START_STREAM || block > MDM_BLOCK_END_STREAM || (block == MDM_BLOCK_DATA && value == 0))
            return 0;
        if (block == MDM_BLOCK_END_STREAM)
            return at;
        if (block == MDM_BLOCK_DATA) {
            if (size - at < value)
                return 0;
            at += value;
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Scratch& sc = scratch();
    CarSession* s = session();
    CarConnection* c = &s->server;
    c->socketUsable = 1;
    gInput = Input{data + 1, size - 1, 0};
    car::restoreObject(s, c, sc.winObject.c_str(), data[0], 1);
    const size_t end = soundEnd(gInput.data, gInput.size);
    if (c->socketUsable == 1 && gInput.pos != end)
        __builtin_trap(); // stopped elsewhere than after the end block
    if (end != 0 && c->socketUsable != 1)
        __builtin_trap(); // a sound stream made the connection unusable
    std::error_code ignored;
    std::filesystem::remove_all(sc.object, ignored);
    car::memFreeAll(s);
    return 0;
}
