// The agent's value readers on hostile bytes: the input is what the agent
// service sends; its first byte chooses the order of the readers.
#include <cstdint>
#include <cstring>

#include "car_internal.h"

namespace {

// A cursor over the fuzz input after its first byte.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};
Input gInput;

int32_t readInput(CarConnection*, void* buffer, uint32_t length)
{
    // All or nothing: a request for more than remains, or for zero bytes, fails with -18 and
    // consumes nothing.
    if (length == 0 || gInput.size - gInput.pos < length)
        return -18;
    std::memcpy(buffer, gInput.data + gInput.pos, length);
    gInput.pos += length;
    return static_cast<int32_t>(length);
}

int32_t writeNothing(CarConnection*, void*, uint32_t length) { return static_cast<int32_t>(length); }

CarSession* session()
{
    // Created once and reused for every input; init's result is not checked.
    static CarSession* s = [] {
        CarSession* made = nullptr;
        CARInitClient(nullptr, nullptr, nullptr, nullptr, writeNothing, readInput, nullptr, nullptr, &made,
                      nullptr, nullptr);
        // Only the readers' own blocks live in the table from now on.
        made->logPath = made->caFile = made->certFile = made->keyFile = nullptr;
        // The paths were nulled first because their blocks are freed here.
        car::memFreeAll(made);
        return made;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CarSession* s = session();
    CarConnection* c = &s->server;
    gInput = Input{data + 1, size - 1, 0};
    uint8_t order = data[0];
    // (order + step) % 5 picks the reader for each step. Order 3 runs string, array, u8, u16, u32,
    // then string again, for up to 64 values.
    for (int step = 0; step < 64; ++step) {
        int32_t r;
        switch ((order + step) % 5) {
        case 0: {
            uint8_t v;
            r = CAR_Get_U8(s, c, &v);
            break;
        }
        case 1: {
            uint16_t v;
            r = CAR_Get_Short(s, c, &v);
            break;
        }
        case 2: {
            uint32_t v;
            r = CAR_Get_U32(s, c, &v);
            break;
        }
        case 3: {
            char* text = nullptr;
            uint32_t length = 0;
            r = CAR_Get_String(s, c, &text, &length);
            if (r == CAR_RC_OK && (length == 0 || std::strlen(text) >= length))
                __builtin_trap(); // the length counts the terminator
            break;
        }
        default: {
            char** items = nullptr;
            uint32_t count = 0;
            r = CAR_Get_String_Array(s, c, &items, &count);
            // strlen on each element needs it to be zero-terminated within its block.
            for (uint32_t i = 0; r == CAR_RC_OK && i < count; ++i)
                (void)std::strlen(items[i]);
            break;
        }
        }
        // The first failed read ends this input.
        if (r != CAR_RC_OK)
            break;
    }
    // Frees every block the readers allocated for this input, so the table starts empty on the
    // next one.
    car::memFreeAll(s);
    return 0;
}
