// The typed value stream of the agent protocol: a one-byte type tag and a
// big-endian payload per value, each part through the session's write or
// read callback, every value flushed on its own.
#include <cstring>

#include "car_internal.h"
#include "zel/kormgr.h"
#include "zel/zel_byteorder.h"

namespace car {

namespace {

// Encodes and decodes the agent protocol's typed values. A send writes a one-byte tag, then a
// big-endian payload, through the session's write callback, and flushes only after every part went
// out. A get reads the tag, checks it against the expected one, then reads the payload through the
// read callback. The low helpers put, get and getTag clear the connection's socketUsable flag on
// any failure. Strings and string arrays carry 16-bit lengths and counts, and received text is
// allocated from session memory and terminated. The two default callbacks map these reads and
// writes onto the network manager's socket calls.
enum : uint8_t { kTagU8 = 1, kTagU16 = 2, kTagU32 = 3, kTagString = 4, kTagU64 = 5,
                 kTagStringArray = 6, kTagU32Array = 8 };

// The connection keeps the manager's module and sockets as void pointers, and these casts give
// back the manager's types.
KorMgrModule moduleOf(CarConnection* c) { return static_cast<KorMgrModule>(c->module); }
KorMgrSocket writeSocketOf(CarConnection* c) { return static_cast<KorMgrSocket>(c->writeSocket); }
KorMgrSocket readSocketOf(CarConnection* c) { return static_cast<KorMgrSocket>(c->readSocket); }

// One part of a value. A failure marks the connection unusable before its
// message is logged, so that a failing log connection never logs into
// itself.
int32_t put(CarSession* s, CarConnection* c, const void* data, uint32_t length)
{
    // The callback type takes a non-const buffer, so the const of the data is dropped for the call
    // only.
    int32_t r = s->writeCb(c, const_cast<void*>(data), length);
    if (r < 0) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to write to soket, error %i", r);
        return fail(s, CAR_RC_WRITE);
    }
    return CAR_RC_OK;
}

// Sends what the connection's writer holds: the value leaves at once.
int32_t flush(CarSession* s, CarConnection* c)
{
    KorResult r = KorMgr_Flush(moduleOf(c), writeSocketOf(c));
    if (r != KOR_OK) {
        c->socketUsable = 0;
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Unable to flush write socket, retcode=%d\n", (int)r);
        // The flush code 0x7fffffff is stored in lastCode and returned directly, not through fail.
        s->lastCode = CAR_RC_FLUSH;
        return CAR_RC_FLUSH;
    }
    return ok(s);
}

int32_t putTag(CarSession* s, CarConnection* c, uint8_t tag) { return put(s, c, &tag, 1); }

int32_t put16(CarSession* s, CarConnection* c, uint16_t v)
{
    uint8_t b[2];
    zel_put_be16(b, v);
    return put(s, c, b, 2);
}

int32_t put32(CarSession* s, CarConnection* c, uint32_t v)
{
    uint8_t b[4];
    zel_put_be32(b, v);
    return put(s, c, b, 4);
}

// One part read: the callback must deliver the whole length.
int32_t get(CarSession* s, CarConnection* c, void* data, uint32_t length)
{
    int32_t r = s->readCb(c, data, length);
    // The test r < 1 catches both a negative callback code and a zero count, and any short read
    // fails as well: asking 4 bytes and getting 3 is a read failure. It also means a zero length
    // can never succeed here, which is why getText skips the call for empty strings.
    if (r < 1 || static_cast<uint32_t>(r) != length) {
        c->socketUsable = 0;
        return fail(s, CAR_RC_READ);
    }
    return CAR_RC_OK;
}

// The tag; a wrong one fails the value, with a message only where asked.
int32_t getTag(CarSession* s, CarConnection* c, uint8_t expected, bool say)
{
    uint8_t tag = 0;
    int32_t r = get(s, c, &tag, 1);
    if (r != CAR_RC_OK)
        return r;
    if (tag != expected) {
        c->socketUsable = 0;
        // The fixed-width getters pass false and the string getters pass true, so only a wrong
        // string tag is logged.
        if (say)
            CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Received type data %i instead of %i", tag, expected);
        return fail(s, CAR_RC_READ);
    }
    return CAR_RC_OK;
}

int32_t get16(CarSession* s, CarConnection* c, uint16_t* v)
{
    uint8_t b[2];
    int32_t r = get(s, c, b, 2);
    if (r == CAR_RC_OK)
        *v = zel_get_be16(b);
    return r;
}

// A string body of the given length into session memory. Length 0 is the
// empty string, read without calling the callback.
int32_t getText(CarSession* s, CarConnection* c, uint16_t length, char** out)
{
    // One extra byte holds the terminator: a length of 5 allocates 6 bytes, the body fills bytes 0
    // to 4, and text[5] becomes 0.
    char* text = static_cast<char*>(memAlloc(s, size_t(length) + 1));
    if (!text) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return failMemory(s);
    }
    if (length) {
        int32_t r = get(s, c, text, length);
        if (r != CAR_RC_OK) {
            // The block is freed on a failed read, so the caller gets nothing to release.
            memFree(s, text);
            return r;
        }
    }
    text[length] = 0;
    *out = text;
    return CAR_RC_OK;
}

// A length is sent as 16 bits, so a longer text would be cut short by the uint16_t casts in the
// senders; rejecting it here keeps the length prefix true.
bool tooLong(const char* text) { return std::strlen(text) > kMaxStringLength; }

} // namespace

} // namespace car

using namespace car;

extern "C" {

int32_t CARfwriteDefault(CarConnection* c, void* buffer, uint32_t length)
{
    int32_t written = 0;
    KorResult r = KorMgr_Write(moduleOf(c), writeSocketOf(c), buffer, length, &written);
    // On success the callback gives the byte count the manager reports. On failure it gives the
    // manager's code negated, so that put treats any result below zero as a failure.
    return r == KOR_OK ? written : -static_cast<int32_t>(r);
}

int32_t CARfreadDefault(CarConnection* c, void* buffer, uint32_t length)
{
    KorResult r = KorMgr_Read(moduleOf(c), readSocketOf(c), buffer, length);
    // The manager's read reports no count, so success is given as the full length asked, which get
    // then accepts.
    return r == KOR_OK ? static_cast<int32_t>(length) : -static_cast<int32_t>(r);
}

int32_t CAR_Send_U8(CarSession* s, CarConnection* c, uint8_t value)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = putTag(s, c, kTagU8);
    if (r == CAR_RC_OK)
        r = put(s, c, &value, 1);
    // If a part fails, its own code comes back and the flush is skipped.
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_Short(CarSession* s, CarConnection* c, uint16_t value)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = putTag(s, c, kTagU16);
    if (r == CAR_RC_OK)
        r = put16(s, c, value);
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_U32(CarSession* s, CarConnection* c, uint32_t value)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = putTag(s, c, kTagU32);
    if (r == CAR_RC_OK)
        r = put32(s, c, value);
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_U64(CarSession* s, CarConnection* c, uint64_t value)
{
    if (!s)
        return noSession();
    enter(s);
    int32_t r = putTag(s, c, kTagU64);
    // The high word goes first, so the eight bytes are big-endian overall: 0x0000000100000002 goes
    // out as 00 00 00 01 00 00 00 02.
    if (r == CAR_RC_OK)
        r = put32(s, c, static_cast<uint32_t>(value >> 32));
    if (r == CAR_RC_OK)
        r = put32(s, c, static_cast<uint32_t>(value));
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_String(CarSession* s, CarConnection* c, const char* text)
{
    if (!s)
        return noSession();
    enter(s);
    // The text is checked before the tag goes out, so a rejected string leaves the stream
    // untouched.
    if (!text || tooLong(text))
        return fail(s, CAR_RC_INVALID);
    uint16_t n = static_cast<uint16_t>(std::strlen(text));
    int32_t r = putTag(s, c, kTagString);
    if (r == CAR_RC_OK)
        r = put16(s, c, n);
    // For an empty string only the zero length is sent, matching getText, which reads no body for
    // length 0.
    if (r == CAR_RC_OK && n)
        r = put(s, c, text, n);
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_String_Array(CarSession* s, CarConnection* c, const char* const* array, uint16_t count)
{
    if (!s)
        return noSession();
    enter(s);
    if (!array && count)
        return fail(s, CAR_RC_INVALID);
    // Every element is checked before anything is written, so one bad element out of many writes
    // no bytes at all.
    for (uint16_t i = 0; i < count; ++i)
        if (!array[i] || tooLong(array[i]))
            return fail(s, CAR_RC_INVALID);
    int32_t r = putTag(s, c, kTagStringArray);
    if (r == CAR_RC_OK)
        r = put16(s, c, count);
    // The wire shape is tag 6, then the count, then each element as its 16-bit length followed by
    // its body. The loop stops at the first failed part.
    for (uint16_t i = 0; r == CAR_RC_OK && i < count; ++i) {
        uint16_t n = static_cast<uint16_t>(std::strlen(array[i]));
        r = put16(s, c, n);
        if (r == CAR_RC_OK && n)
            r = put(s, c, array[i], n);
    }
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Send_Long_Array(CarSession* s, CarConnection* c, const uint64_t* array, uint16_t count)
{
    if (!s)
        return noSession();
    enter(s);
    if (!array && count)
        return fail(s, CAR_RC_INVALID);
    int32_t r = putTag(s, c, kTagU32Array);
    if (r == CAR_RC_OK)
        r = put16(s, c, count);
    // Only the low 32 bits of each element are sent: 0x100000005 goes out as 00 00 00 05.
    for (uint16_t i = 0; r == CAR_RC_OK && i < count; ++i)
        r = put32(s, c, static_cast<uint32_t>(array[i]));
    return r == CAR_RC_OK ? flush(s, c) : r;
}

int32_t CAR_Get_U8(CarSession* s, CarConnection* c, uint8_t* value)
{
    if (!s)
        return noSession();
    enter(s);
    if (!value)
        return fail(s, CAR_RC_INVALID);
    int32_t r = getTag(s, c, kTagU8, false);
    // The value is read into a local, so *value keeps its old contents when the tag or the byte
    // fails.
    uint8_t b = 0;
    if (r == CAR_RC_OK)
        r = get(s, c, &b, 1);
    if (r != CAR_RC_OK)
        return r;
    *value = b;
    return ok(s);
}

int32_t CAR_Get_Short(CarSession* s, CarConnection* c, uint16_t* value)
{
    if (!s)
        return noSession();
    enter(s);
    if (!value)
        return fail(s, CAR_RC_INVALID);
    int32_t r = getTag(s, c, kTagU16, false);
    uint16_t v = 0;
    if (r == CAR_RC_OK)
        r = get16(s, c, &v);
    if (r != CAR_RC_OK)
        return r;
    *value = v;
    return ok(s);
}

int32_t CAR_Get_U32(CarSession* s, CarConnection* c, uint32_t* value)
{
    if (!s)
        return noSession();
    enter(s);
    if (!value)
        return fail(s, CAR_RC_INVALID);
    int32_t r = getTag(s, c, kTagU32, false);
    uint8_t b[4];
    if (r == CAR_RC_OK)
        r = get(s, c, b, 4);
    if (r != CAR_RC_OK)
        return r;
    *value = zel_get_be32(b);
    return ok(s);
}

int32_t CAR_Get_String(CarSession* s, CarConnection* c, char** text, uint32_t* length)
{
    if (!s)
        return noSession();
    enter(s);
    if (!text)
        return fail(s, CAR_RC_INVALID);
    int32_t r = getTag(s, c, kTagString, true);
    uint16_t n = 0;
    if (r == CAR_RC_OK)
        r = get16(s, c, &n);
    char* out = nullptr;
    if (r == CAR_RC_OK)
        r = getText(s, c, n, &out);
    if (r != CAR_RC_OK)
        return r;
    *text = out;
    if (length)
        *length = uint32_t(n) + 1;
    return ok(s);
}

int32_t CAR_Get_String_Array(CarSession* s, CarConnection* c, char*** array, uint32_t* count)
{
    if (!s)
        return noSession();
    enter(s);
    if (!array)
        return fail(s, CAR_RC_INVALID);
    int32_t r = getTag(s, c, kTagStringArray, true);
    uint16_t n = 0;
    if (r == CAR_RC_OK)
        r = get16(s, c, &n);
    if (r != CAR_RC_OK)
        return r;
    // A count of 0 still allocates one pointer slot, so memAlloc is never asked for zero bytes.
    // That slot is never filled, and the caller gets a count of 0.
    auto** items = static_cast<char**>(memAlloc(s, (size_t(n) ? n : 1) * sizeof(char*)));
    if (!items) {
        CAR_LOG(s, 1, ZEL_LOG_SEV_ERROR, "Insufficient memory");
        return failMemory(s);
    }
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t len = 0;
        r = get16(s, c, &len);
        if (r == CAR_RC_OK)
            r = getText(s, c, len, &items[i]);
        // On a failure partway through, *array and *count are left unset.
        if (r != CAR_RC_OK)
            return r;
    }
    *array = items;
    // The count output is optional, while the array output is required by the check above.
    if (count)
        *count = n;
    return ok(s);
}

} // extern "C"
