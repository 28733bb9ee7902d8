// The typed value stream: a one-byte tag, then the payload in network
// byte order, through the module's Write and Read operations. What comes
// from the peer is hostile: every length and count is bounded by its 16
// bits, blocks are sized from them before reading, and a read that fails
// leaves nothing allocated and the outputs unwritten.
#include <string.h>

#include "internal.h"
#include "zel/win/winsock.h"

namespace kormgr {
namespace {

// Largest value a 16-bit length or count can carry. Writers refuse anything above it before
// sending, so write16's narrowing never cuts a real length.
constexpr uint32_t kMax16 = 0xFFFF;

// Write-all step: the Write operation until every byte is taken; the first
// non-zero result is returned. A write that takes nothing without an error
// would loop for ever: it counts as a failed write.
KorResult writeAll(KorMgrModule m, KorMgrSocket s, const void* data, uint32_t length)
{
    // Byte cursor that lets the loop resume after a partial write. For example, length 10 with a
    // first write of 6 leaves p at offset 6 and 4 bytes for the next round.
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        int32_t written = 0;
        KorResult rc = m->ops.Write(s, p, length, &written);
        if (rc != KOR_OK)
            return rc;
        // A zero or negative count would loop without progress. A count above what was asked would
        // wrap the unsigned length. Both end the loop as a write failure.
        if (written <= 0 || static_cast<uint32_t>(written) > length)
            return KOR_E_SOCKET_WRITE;
        p += written;
        length -= static_cast<uint32_t>(written);
    }
    return KOR_OK;
}

KorResult writeTag(KorMgrModule m, KorMgrSocket s, KorMgrValueType tag)
{
    // Tags are 1 to 9, so the one-byte cast keeps every KorMgrValueType member intact.
    unsigned char t = static_cast<unsigned char>(tag);
    return writeAll(m, s, &t, 1);
}

KorResult write16(KorMgrModule m, KorMgrSocket s, uint32_t v)
{
    // Only the low 16 bits go out, most significant first. For example, 0x1234 is sent as 12 34.
    uint16_t be = win::htons(static_cast<uint16_t>(v));
    return writeAll(m, s, &be, 2);
}

KorResult write32(KorMgrModule m, KorMgrSocket s, uint32_t v)
{
    // Four bytes, most significant first. For example, 0x01020304 is sent as 01 02 03 04.
    uint32_t be = win::htonl(v);
    return writeAll(m, s, &be, 4);
}

// A U64 goes out as two parts: the high half, then the low half.
KorResult write64(KorMgrModule m, KorMgrSocket s, uint64_t v)
{
    // 0x0000000100000002 goes out as 00 00 00 01 then 00 00 00 02. A failed high half stops before
    // the low half is sent.
    KorResult rc = write32(m, s, static_cast<uint32_t>(v >> 32));
    return rc != KOR_OK ? rc : write32(m, s, static_cast<uint32_t>(v));
}

KorResult writeBytes(KorMgrModule m, KorMgrSocket s, const char* text, uint32_t length)
{
    // The bytes follow the length with no terminator. An empty string is just 00 00, and writeAll
    // is skipped for it.
    KorResult rc = write16(m, s, length);
    return rc != KOR_OK || length == 0 ? rc : writeAll(m, s, text, length);
}

KorResult readTag(KorMgrModule m, KorMgrSocket s, KorMgrValueType expected)
{
    unsigned char t = 0;
    // The byte is consumed even when it does not match. The stream has then moved on, so the same
    // value cannot be read again as another type.
    KorResult rc = m->ops.Read(s, &t, 1);
    if (rc != KOR_OK)
        return rc;
    if (t != expected) {
        KORMGR_LOG(m, 1, ZEL_LOG_SEV_ERROR, "Protocol Error : Needed Type %d, received %d", static_cast<int>(expected),
                   static_cast<int>(t));
        return KOR_ERROR;
    }
    return KOR_OK;
}

KorResult read16(KorMgrModule m, KorMgrSocket s, uint16_t* v)
{
    uint16_t be;
    KorResult rc = m->ops.Read(s, &be, 2);
    // *v is written only on success, so a failed read leaves the caller's value as it was. read32
    // and read64 do the same.
    if (rc == KOR_OK)
        *v = win::ntohs(be);
    return rc;
}

KorResult read32(KorMgrModule m, KorMgrSocket s, uint32_t* v)
{
    uint32_t be;
    KorResult rc = m->ops.Read(s, &be, 4);
    if (rc == KOR_OK)
        *v = win::ntohl(be);
    return rc;
}

KorResult read64(KorMgrModule m, KorMgrSocket s, uint64_t* v)
{
    uint32_t high, low;
    // This mirrors write64: the first word is the high half. Both words must arrive before *v is
    // written.
    KorResult rc = read32(m, s, &high);
    if (rc == KOR_OK)
        rc = read32(m, s, &low);
    if (rc == KOR_OK)
        *v = (uint64_t{high} << 32) | low;
    return rc;
}

// A block for n elements (at least one byte, so that an empty array is
// still a block of its own).
void* allocArray(KorMgrModule m, size_t n, size_t size)
{
    // n comes from a 16-bit count, so n * size is at most 65,535 × 8 and cannot overflow. A zero
    // count still gets a one-byte block, so a successful read always hands back a pointer the
    // caller can free.
    void* block = m->alloc(n ? n * size : 1);
    if (!block)
        KORMGR_LOG(m, 1, ZEL_LOG_SEV_ERROR, "Insufficient memory !");
    return block;
}

// A length-prefixed string of the stream as a zero-terminated copy.
KorResult readString(KorMgrModule m, KorMgrSocket s, bool logNoMemory, char** out, uint16_t* outLength)
{
    uint16_t length;
    KorResult rc = read16(m, s, &length);
    if (rc != KOR_OK)
        return rc;
    // length is at most 65,535, so length + 1 cannot overflow. The extra byte holds the terminator
    // written after the read.
    auto* text = static_cast<char*>(m->alloc(size_t{length} + 1));
    if (!text) {
        // String-array readers pass false, so an allocation failure of one of their elements is
        // returned without a log line.
        if (logNoMemory)
            KORMGR_LOG(m, 1, ZEL_LOG_SEV_ERROR, "Insufficient memory !");
        return KOR_E_MEMORY;
    }
    rc = m->ops.Read(s, text, length);
    // Freeing before the return keeps the rule that a failed read leaves nothing allocated and
    // *out and *outLength unwritten.
    if (rc != KOR_OK) {
        m->free(text);
        return rc;
    }
    text[length] = '\0';
    *out = text;
    *outLength = length;
    return KOR_OK;
}

template <class T> KorResult readElement(KorMgrModule m, KorMgrSocket s, T* v)
{
    // The reader is chosen by element width at compile time. Here T is uint16_t, uint32_t or
    // uint64_t, each matching the pointer type of read16, read32 or read64.
    if constexpr (sizeof(T) == 2)
        return read16(m, s, v);
    else if constexpr (sizeof(T) == 4)
        return read32(m, s, v);
    else
        return read64(m, s, v);
}

template <class T> KorResult writeElement(KorMgrModule m, KorMgrSocket s, T v)
{
    // 16- and 32-bit elements widen to the uint32_t parameter of write16 or write32; 64-bit ones
    // go to write64.
    if constexpr (sizeof(T) == 2)
        return write16(m, s, v);
    else if constexpr (sizeof(T) == 4)
        return write32(m, s, v);
    else
        return write64(m, s, v);
}

template <class T>
KorResult writeArray(KorMgrModule m, KorMgrSocket s, KorMgrValueType tag, const T* values, uint32_t count,
                     bool emptyAllowed)
{
    // Every check comes before the tag, so a refused call sends nothing. With emptyAllowed, a
    // count of 0 sends only the tag and 00 00.
    if (!s || !values || (count == 0 && !emptyAllowed) || count > kMax16)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = writeTag(m, s, tag);
    if (rc == KOR_OK)
        rc = write16(m, s, count);
    // The loop stops at the first failed element. Bytes already sent stay on the wire.
    for (uint32_t i = 0; i < count && rc == KOR_OK; ++i)
        rc = writeElement(m, s, values[i]);
    return rc;
}

template <class T>
KorResult readArray(KorMgrModule m, KorMgrSocket s, KorMgrValueType tag, T** values, uint16_t* count)
{
    if (!s || !values || !count)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(m, s, tag);
    uint16_t n = 0;
    if (rc == KOR_OK)
        rc = read16(m, s, &n);
    if (rc != KOR_OK)
        return rc;
    // The array is sized from the 16-bit count before any element is read. Any element failure
    // below frees it, so *values and *count are written only once every element has arrived.
    auto* array = static_cast<T*>(allocArray(m, n, sizeof(T)));
    if (!array)
        return KOR_E_MEMORY;
    for (uint16_t i = 0; i < n; ++i) {
        rc = readElement(m, s, &array[i]);
        if (rc != KOR_OK) {
            m->free(array);
            return rc;
        }
    }
    *values = array;
    *count = n;
    return KOR_OK;
}

} // namespace
} // namespace kormgr

using namespace kormgr;

// Checks of every writer and reader: the module, then its operation.
#define STREAM_CHECK(m, op)                  \
    do {                                     \
        if (!(m))                            \
            return KORMGR_NULL_MODULE();     \
        if (!(m)->ops.op)                    \
            return KOR_E_NOT_INITIALIZED;    \
    } while (0)

extern "C" {

KorResult KorMGr_SetCNextU8(KorMgrModule module, KorMgrSocket socket, int32_t value)
{
    STREAM_CHECK(module, Write);
    if (!socket)
        return KOR_E_INVALID_ARGUMENT;
    // Only the low byte is kept. For example, 0x1FF is sent as tag 01 then FF.
    unsigned char v = static_cast<unsigned char>(value);
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_U8);
    return rc != KOR_OK ? rc : writeAll(module, socket, &v, 1);
}

KorResult KorMGr_SetCNextU16(KorMgrModule module, KorMgrSocket socket, int32_t value)
{
    STREAM_CHECK(module, Write);
    if (!socket)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_U16);
    // The mask keeps the low 16 bits. For example, -1 is sent as 02 FF FF.
    return rc != KOR_OK ? rc : write16(module, socket, static_cast<uint32_t>(value) & kMax16);
}

KorResult KorMGr_SetCNextU32(KorMgrModule module, KorMgrSocket socket, int32_t value)
{
    STREAM_CHECK(module, Write);
    if (!socket)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_U32);
    // A negative value is sent as its two's-complement bits. For example, -1 goes out as 03 FF FF
    // FF FF.
    return rc != KOR_OK ? rc : write32(module, socket, static_cast<uint32_t>(value));
}

KorResult KorMGr_SetCNextU64(KorMgrModule module, KorMgrSocket socket, uint64_t value)
{
    STREAM_CHECK(module, Write);
    if (!socket)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_U64);
    return rc != KOR_OK ? rc : write64(module, socket, value);
}

KorResult KorMGr_SetCNextString(KorMgrModule module, KorMgrSocket socket, const char* value)
{
    STREAM_CHECK(module, Write);
    if (!socket || !value)
        return KOR_E_INVALID_ARGUMENT;
    // The length is measured before anything is written, so an oversize string fails with no bytes
    // sent.
    size_t length = strlen(value);
    if (length > kMax16)
        return KOR_E_INVALID_ARGUMENT; // its 16-bit length cannot say it
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_STRING);
    return rc != KOR_OK ? rc : writeBytes(module, socket, value, static_cast<uint32_t>(length));
}

KorResult KorMGr_SetCNextStringArray(KorMgrModule module, KorMgrSocket socket, const char* const* values,
                                     uint32_t count)
{
    STREAM_CHECK(module, Write);
    if (!socket || !values || count == 0 || count > kMax16)
        return KOR_E_INVALID_ARGUMENT;
    // The count that goes out is the strings that will follow it.
    uint32_t present = 0;
    // This first pass checks and counts before the tag goes out, so an oversize entry refuses the
    // whole call with nothing sent. For example, {"a", null, "bc"} with count 3 sends 06 00 02 00
    // 01 61 00 02 62 63. If every entry is null, only 06 00 00 goes out.
    for (uint32_t i = 0; i < count; ++i) {
        if (!values[i])
            continue;
        if (strlen(values[i]) > kMax16)
            return KOR_E_INVALID_ARGUMENT;
        ++present;
    }
    KorResult rc = writeTag(module, socket, KORMGR_TYPE_STRING_ARRAY);
    if (rc == KOR_OK)
        rc = write16(module, socket, present);
    // This pass must skip exactly the entries the first pass left uncounted, or the count sent
    // would not match the strings that follow.
    for (uint32_t i = 0; i < count && rc == KOR_OK; ++i) {
        if (!values[i]) {
            KORMGR_LOG(module, 2, ZEL_LOG_SEV_DEBUG, "Incorrect string in tab, skipping");
            continue;
        }
        rc = writeBytes(module, socket, values[i], static_cast<uint32_t>(strlen(values[i])));
    }
    return rc;
}

KorResult KorMGr_SetCNextU16Array(KorMgrModule module, KorMgrSocket socket, const uint16_t* values, uint32_t count)
{
    STREAM_CHECK(module, Write);
    // emptyAllowed is false, so a count of 0 is refused. KorMGr_SetCNextU32Array does the same.
    return writeArray(module, socket, KORMGR_TYPE_U16_ARRAY, values, count, false);
}

KorResult KorMGr_SetCNextU32Array(KorMgrModule module, KorMgrSocket socket, const uint32_t* values, uint32_t count)
{
    STREAM_CHECK(module, Write);
    return writeArray(module, socket, KORMGR_TYPE_U32_ARRAY, values, count, false);
}

KorResult KorMGr_SetCNextU64Array(KorMgrModule module, KorMgrSocket socket, const uint64_t* values, uint32_t count)
{
    STREAM_CHECK(module, Write);
    // This array alone passes emptyAllowed true, so a count of 0 sends 09 00 00.
    return writeArray(module, socket, KORMGR_TYPE_U64_ARRAY, values, count, true);
}

KorResult KorMGr_GetCNextU8(KorMgrModule module, KorMgrSocket socket, uint8_t* value)
{
    STREAM_CHECK(module, Read);
    if (!socket || !value)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_U8);
    // The byte is held in a local and reaches *value only after both the tag and the payload were
    // read.
    uint8_t v;
    if (rc == KOR_OK)
        rc = module->ops.Read(socket, &v, 1);
    if (rc == KOR_OK)
        *value = v;
    return rc;
}

KorResult KorMGr_GetCNextU16(KorMgrModule module, KorMgrSocket socket, uint16_t* value)
{
    STREAM_CHECK(module, Read);
    if (!socket || !value)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_U16);
    return rc != KOR_OK ? rc : read16(module, socket, value);
}

KorResult KorMGr_GetCNextU32(KorMgrModule module, KorMgrSocket socket, uint32_t* value)
{
    STREAM_CHECK(module, Read);
    if (!socket || !value)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_U32);
    return rc != KOR_OK ? rc : read32(module, socket, value);
}

KorResult KorMGr_GetCNextU64(KorMgrModule module, KorMgrSocket socket, uint64_t* value)
{
    STREAM_CHECK(module, Read);
    if (!socket || !value)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_U64);
    return rc != KOR_OK ? rc : read64(module, socket, value);
}

KorResult KorMgr_GetCNextString(KorMgrModule module, KorMgrSocket socket, char** value, int32_t* length)
{
    STREAM_CHECK(module, Read);
    if (!socket || !value || !length)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_STRING);
    // text and n stay local until every step succeeds, so a failed call leaves *value and *length
    // untouched.
    char* text = nullptr;
    uint16_t n = 0;
    if (rc == KOR_OK)
        rc = readString(module, socket, true, &text, &n);
    if (rc != KOR_OK)
        return rc;
    *value = text;
    *length = n;
    return KOR_OK;
}

KorResult KorMgr_GetCNextStringArray(KorMgrModule module, KorMgrSocket socket, char*** values, int32_t* count)
{
    STREAM_CHECK(module, Read);
    if (!socket || !values || !count)
        return KOR_E_INVALID_ARGUMENT;
    KorResult rc = readTag(module, socket, KORMGR_TYPE_STRING_ARRAY);
    uint16_t n = 0;
    if (rc == KOR_OK)
        rc = read16(module, socket, &n);
    if (rc != KOR_OK)
        return rc;
    // There is one pointer slot per string. A count of 0 yields a one-byte block with no strings.
    auto** array = static_cast<char**>(allocArray(module, n, sizeof(char*)));
    if (!array)
        return KOR_E_MEMORY;
    for (uint16_t i = 0; i < n; ++i)
        array[i] = nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t ignored;
        // Each string's length is discarded; the caller gets only the zero-terminated copies.
        rc = readString(module, socket, false, &array[i], &ignored);
        if (rc != KOR_OK) {
            // This frees strings 0 to i-1, the ones read so far. String i was already freed inside
            // readString, or was never allocated.
            for (uint16_t j = 0; j < i; ++j)
                module->free(array[j]);
            module->free(array);
            return rc;
        }
    }
    *values = array;
    *count = n;
    return KOR_OK;
}

KorResult KorMGr_GetCNextU16Array(KorMgrModule module, KorMgrSocket socket, uint16_t** values, uint16_t* count)
{
    STREAM_CHECK(module, Read);
    // The U16, U32 and U64 array readers share readArray and differ only in tag and element width.
    // Their count comes back as uint16_t, while the string array's comes back as int32_t.
    return readArray(module, socket, KORMGR_TYPE_U16_ARRAY, values, count);
}

KorResult KorMGr_GetCNextU32Array(KorMgrModule module, KorMgrSocket socket, uint32_t** values, uint16_t* count)
{
    STREAM_CHECK(module, Read);
    return readArray(module, socket, KORMGR_TYPE_U32_ARRAY, values, count);
}

KorResult KorMGr_GetCNextU64Array(KorMgrModule module, KorMgrSocket socket, uint64_t** values, uint16_t* count)
{
    STREAM_CHECK(module, Read);
    return readArray(module, socket, KORMGR_TYPE_U64_ARRAY, values, count);
}

} // extern "C"
