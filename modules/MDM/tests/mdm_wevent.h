// The medium writers' test drivers report every writer event on standard
// error as "wevent KIND value=V offset=O id=I extra=E" (id signed, as the
// object id 0xffffffff prints -1). A stream of many small objects sends
// several events per object, so the line is put together here rather than
// formatted by printf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zel/mdm.h"
#include "zel/zel_decimal.h"

namespace mdmio {

// The digits of value, two at a time (offsets have nine or more).
inline char* put_decimal(char* p, uint64_t value)
{
    static const char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                 "8081828384858687888990919293949596979899";
    char digits[ZEL_DECIMAL_MAX];
    char* d = digits + sizeof digits;
    while (value >= 100) {
        d -= 2;
        std::memcpy(d, kPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        d -= 2;
        std::memcpy(d, kPairs + 2 * value, 2);
    } else {
        *--d = static_cast<char>('0' + value);
    }
    const size_t n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, n);
    return p + n;
}

inline char* put_text(char* p, const char* text)
{
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

inline void print_wevent(FILE* out, const MdmWriterEvent& ev, uint64_t extra)
{
    char line[128];
    char* p = put_text(line, "wevent ");
    p = put_decimal(p, ev.type);
    p = put_text(p, " value=");
    p = put_decimal(p, ev.value);
    p = put_text(p, " offset=");
    p = put_decimal(p, ev.offset);
    p = put_text(p, " id=");
    const int32_t id = static_cast<int32_t>(ev.objectId);
    if (id < 0)
        *p++ = '-';
    p = put_decimal(p, id < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(id)) : static_cast<uint64_t>(id));
    p = put_text(p, " extra=");
    p = put_decimal(p, extra);
    *p++ = '\n';
    fwrite_unlocked(line, 1, static_cast<size_t>(p - line), out);
}

} // namespace mdmio
